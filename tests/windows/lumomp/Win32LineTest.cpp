// The continuous line in the Win32 window, on the library and an emulated world on a virtual
// clock: the world's device-change notices reach the dialog's window as WM_DEVICECHANGE (the
// window is the recipient the program registers), the line takes them while it runs, and the
// fixture view shows it. An emulated operator plugs and takes away cameras on 16 ports while
// other ports write; every camera gets exactly one row, OK only when its ROM holds the image.
// With LUMO_LINE_SHOT the window is saved as a PNG mid-shift (tiles writing, OK and FAIL).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/NoticeWindow.h"
#include "platform/emu/EmuShift.h"
#include "tests/tool/ToolEmuFixture.h"
#include "tool/ControlIds.h"
#include "tool/LumoMPDlg.h"
#include "tool/win32/Win32DialogLayer.h"
#include "tool/win32/Win32LineTiles.h"
#include "tool/win32/Win32Window.h"
#include "tool/win32/WindowShot.h"

namespace lumo::tool::test {
namespace {

using Outcome = MP_CAMERA_RESULT::Outcome;

class Win32Line : public ToolEmu {
protected:
    void SetUp() override {
        ToolEmu::SetUp();
        m_img = makeImage(2048, "ED", 2048);
        writeImage(m_img, "Continuous=1\n");
        winLayer = std::make_unique<CWin32DialogLayer>(window, programPath());
        winDlg = std::make_unique<CLumoMPDlg>(*winLayer);
        winDlg->SetRunEndedHandler([this](const MP_RUN_SUMMARY& s) { ended = s; });
        window.Attach(winDlg.get());
        window.SetStopLineQuestion([this] {
            ++questions;
            return stopAnswer;
        });
    }
    void TearDown() override {
        window.Attach(nullptr);
        winDlg.reset();  // stops a line still running, which tells the view
        tiles.reset();
        winLayer.reset();
        ToolEmu::TearDown();
    }
    // The window as the program makes it on a continuous line: the fixture view beside it.
    INT_PTR run(const std::function<void()>& afterInit) {
        const INT_PTR code = window.RunModal([&] {
            winDlg->OnInitDialog();
            tiles = std::make_unique<CWin32LineTiles>(window);
            tiles->SetSource([this](std::vector<LINE_TILE>& t, LINE_COUNTERS& c) {
                if (!winDlg->Line()) return false;
                t = winDlg->Line()->Tiles();
                c = winDlg->Line()->Counters();
                return true;
            });
            winDlg->SetLineView(tiles.get());
            // A modal dialog shows itself once its queue has run empty; these tests keep it busy.
            ::ShowWindow(window.Hwnd(), SW_SHOWNORMAL);
            afterInit();
        });
        if (code == -1) ADD_FAILURE() << "the window could not be made (error " << ::GetLastError() << ")";
        return code;
    }
    void clickButton() {
        ::SendMessageW(window.Hwnd(), WM_COMMAND, MAKEWPARAM(IDC_BUTTON_UPGRADE_FW, BN_CLICKED),
                       reinterpret_cast<LPARAM>(window.Control(IDC_BUTTON_UPGRADE_FW)));
    }
    std::wstring itemText(int id) {
        wchar_t text[256] = L"";
        ::GetDlgItemTextW(window.Hwnd(), id, text, 256);
        return text;
    }
    // The world delivers its notices: each is sent to the window, which serves it meanwhile; the
    // window logic handles them from the dialog's loop.
    void deliver() {
        lumo::os::runServingSentMessages([this] { m_world->settle(); });
    }
    bool holdsImage(std::size_t camera) {
        const auto rom = m_world->camera(camera).rom();
        return rom.size() >= m_img.size() && std::equal(m_img.begin(), m_img.end(), rom.begin());
    }
    std::size_t csvRows() {
        std::ifstream in(m_dir / "LumoMP-results.csv");
        std::size_t lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines > 0 ? lines - 1 : 0;  // the header
    }

    std::vector<std::uint8_t> m_img;
    CWin32Window window;
    std::unique_ptr<CWin32DialogLayer> winLayer;
    std::unique_ptr<CLumoMPDlg> winDlg;
    std::unique_ptr<CWin32LineTiles> tiles;
    std::optional<MP_RUN_SUMMARY> ended;
    int questions = 0;       // closes asked about while the line ran
    bool stopAnswer = true;  // the operator's answer
};

TEST_F(Win32Line, AShiftOnTheWindowsNoticesGivesEveryCameraExactlyOneVerdict) {
    lumo::os::emu::ShiftSetup setup;
    for (int i = 1; i <= 16; ++i) setup.ports.push_back("1-" + std::to_string(i));
    setup.cameras = 64;
    setup.faultPercent = 12;
    setup.seed = 36;
    setup.handlingMs = 3000;
    setup.removalMs = 1500;

    std::map<std::string, std::size_t> rowCount;
    std::size_t seen = 0;
    auto verdictShown = [&](const std::string& serial) {
        const auto all = winDlg->Line()->Rows();
        for (; seen < all.size(); ++seen) ++rowCount[all[seen].szSerial];
        return rowCount.count(serial) != 0;
    };
    std::unique_ptr<lumo::os::emu::EmuShiftOperator> op;
    std::map<std::size_t, bool> holdsImageWhenTaken;
    std::wstring buttonWhileRunning;
    std::size_t steps = 0;
    std::vector<LINE_TILE> lastTiles;
    LINE_COUNTERS lastCounters;

    // One look of the operator at the fixture per turn of the dialog's loop, so the window
    // handles the notices, the workers' calls and its painting in between.
    std::function<void()> step = [&] {
        if (op->Step() && ++steps < 100'000) {
            deliver();
            lumo::os::Sleep(100);
            window.Calls().Post(step);
            return;
        }
        EXPECT_LT(steps, 100'000u) << "the shift does not end: a camera has no verdict";
        clickButton();  // "Stop line": the cameras being written get their verdict
        verdictShown("");
        lastTiles = tiles->Tiles();
        lastCounters = tiles->Counters();
        window.End(1);
    };
    run([&] {
        EXPECT_EQ(itemText(IDC_BUTTON_UPGRADE_FW), kButtonStartLine);
        clickButton();
        ASSERT_NE(winDlg->Line(), nullptr);
        ASSERT_TRUE(winDlg->Line()->Running());
        buttonWhileRunning = itemText(IDC_BUTTON_UPGRADE_FW);
        // the operator releases a camera it takes away: its ROM is looked at then
        op = std::make_unique<lumo::os::emu::EmuShiftOperator>(
            *m_world, setup, verdictShown,
            [&](std::size_t n, lumo::os::emu::EmuCamera&) { holdsImageWhenTaken[n] = holdsImage(op->WorldIndex(n)); });
        window.Calls().Post(step);
    });
    EXPECT_EQ(buttonWhileRunning, kButtonStopLine);

    ASSERT_NE(winDlg->Line(), nullptr);
    const auto rows = winDlg->Line()->Rows();
    ASSERT_EQ(rows.size(), setup.cameras);
    EXPECT_EQ(csvRows(), setup.cameras);
    std::map<std::string, MP_CAMERA_RESULT> bySerial;
    for (const auto& r : rows) bySerial[r.szSerial] = r;
    std::size_t faulty = 0;
    for (std::size_t n = 0; n < op->Cameras().size(); ++n) {
        const auto& cam = op->Cameras()[n];
        SCOPED_TRACE(cam.config.serial + " " + cam.fault);
        ASSERT_EQ(rowCount[cam.config.serial], 1u);
        const MP_CAMERA_RESULT& r = bySerial[cam.config.serial];
        EXPECT_EQ(r.szPort, cam.config.port);
        if (r.eOutcome == Outcome::Ok) {
            const auto taken = holdsImageWhenTaken.find(n);
            EXPECT_TRUE(taken != holdsImageWhenTaken.end() ? taken->second : holdsImage(op->WorldIndex(n)));
        }
        if (cam.fault.empty()) {
            EXPECT_EQ(r.eOutcome, Outcome::Ok) << r.szReason;
        } else {
            ++faulty;
        }
    }
    EXPECT_GE(faulty * 100, setup.cameras * 5u);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(RunExitCode(*ended), faulty ? 1 : 0);

    // The fixture view: a tile per port in the fixture's order, the shift's counters, and the
    // counts per port adding up to them.
    ASSERT_EQ(lastTiles.size(), setup.ports.size());
    std::uint32_t ok = 0, failed = 0;
    for (std::size_t i = 0; i < lastTiles.size(); ++i) {
        EXPECT_EQ(lastTiles[i].szPort, setup.ports[i]);
        ok += lastTiles[i].dwOk;
        failed += lastTiles[i].dwFailed;
    }
    EXPECT_EQ(lastCounters.dwOk + lastCounters.dwFailed, setup.cameras);
    EXPECT_EQ(ok, lastCounters.dwOk);
    EXPECT_EQ(failed, lastCounters.dwFailed);
}

// Closing the window while the line writes stops the line as its button does: the cameras being
// written get their verdict first, then the window ends.
TEST_F(Win32Line, ClosingWhileTheLineWritesFinishesTheWritesFirst) {
    std::vector<std::size_t> cams;
    const INT_PTR code = run([&] {
        clickButton();
        ASSERT_NE(winDlg->Line(), nullptr);
        for (int i = 1; i <= 4; ++i) {
            CameraConfig c = eeprom("c" + std::to_string(i), 2048);
            c.port = "1-" + std::to_string(i);
            c.serial = "S" + std::to_string(i);
            c.latencyUs = 200;
            cams.push_back(m_world->addCamera(c));
        }
        deliver();
        // Once the loop has handed the notices to the line (its workers started), Close: the
        // operator says no, the line goes on; then yes.
        window.Calls().Post([&] {
            EXPECT_TRUE(window.IsCloseEnabled()) << "a running line can be closed";
            stopAnswer = false;
            ::SendMessageW(window.Hwnd(), WM_CLOSE, 0, 0);
            EXPECT_EQ(questions, 1);
            EXPECT_TRUE(::IsWindow(window.Hwnd()));
            EXPECT_TRUE(winDlg->Line()->Running()) << "no: the line goes on";
            EXPECT_FALSE(window.IsEndPending());
            stopAnswer = true;
            ::SendMessageW(window.Hwnd(), WM_CLOSE, 0, 0);
        });
    });
    EXPECT_EQ(code, 2);
    EXPECT_EQ(questions, 2);
    ASSERT_NE(winDlg->Line(), nullptr);
    EXPECT_FALSE(winDlg->Line()->Running());
    EXPECT_FALSE(winDlg->Line()->Writing());
    const auto rows = winDlg->Line()->Rows();
    ASSERT_EQ(rows.size(), cams.size()) << "every camera the line took has its verdict";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].eOutcome, Outcome::Ok) << rows[i].szPort << ": " << rows[i].szReason;
    }
    for (std::size_t cam : cams) EXPECT_TRUE(holdsImage(cam));
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(RunExitCode(*ended), 0);
}

// The fixture view mid-shift: the fixture's 16 ports in its order, eight OK, two FAIL with their
// reasons, four writing (slow cameras) and two empty, under the shift's counters. With
// LUMO_LINE_SHOT the window is saved as a PNG while the four write.
TEST_F(Win32Line, TheFixtureViewShowsEveryPortMidShift) {
    std::string ports;
    for (int i = 1; i <= 16; ++i) ports += (i > 1 ? "," : "") + std::string("1-") + std::to_string(i);
    writeImage(m_img, "Continuous=1\nFixture=" + ports + "\n");
    auto camera = [](int port) {
        CameraConfig c = eeprom("c" + std::to_string(port), 2048);
        c.port = "1-" + std::to_string(port);
        c.serial = "SN" + std::to_string(4700 + port);
        return c;
    };
    const char* shot = std::getenv("LUMO_LINE_SHOT");
    bool shotTaken = false;
    std::vector<std::size_t> cams;
    std::vector<LINE_TILE> midTiles;
    LINE_COUNTERS midCounters;
    std::function<void()> waitForVerdicts, waitForWrites;
    // The first ten have their verdicts; a minute later (the rate is shown) four slow cameras come.
    std::size_t steps = 0;
    waitForVerdicts = [&] {
        if (winDlg->Line()->Rows().size() < 10 && ++steps < 100'000) {
            deliver();
            lumo::os::Sleep(100);
            window.Calls().Post(waitForVerdicts);
            return;
        }
        lumo::os::Sleep(60'000);
        for (int port = 11; port <= 14; ++port) {
            CameraConfig c = camera(port);
            c.latencyUs = 2000;  // real time per request: the window sees them writing
            cams.push_back(m_world->addCamera(c));
        }
        deliver();
        window.Calls().Post(waitForWrites);
    };
    // Once two of them are well on their way (or all four are done), the view is looked at.
    waitForWrites = [&] {
        int writing = 0;
        for (const LINE_TILE& t : winDlg->Line()->Tiles())
            writing += t.eState == CycleState::Writing && t.wProgress >= 20 && t.wProgress < 100;
        if (writing < 2 && winDlg->Line()->Rows().size() < 14) {
            ::MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, 0);
            window.Calls().Post(waitForWrites);
            return;
        }
        tiles->LineFixture(winDlg->Line()->Tiles(), winDlg->Line()->Counters());
        ::UpdateWindow(tiles->Hwnd());
        midTiles = tiles->Tiles();
        midCounters = tiles->Counters();
        if (shot) shotTaken = SaveWindowShot(window.Hwnd(), lumo::os::fromUtf8(shot));
        clickButton();  // "Stop line"
        window.End(1);
    };
    run([&] {
        clickButton();
        ASSERT_NE(winDlg->Line(), nullptr);
        for (int port = 1; port <= 10; ++port) {
            CameraConfig c = camera(port);
            if (port == 4) c.faults.failRequest = 30;
            if (port == 7) c.faults.failRequest = 90;
            cams.push_back(m_world->addCamera(c));
        }
        deliver();
        window.Calls().Post(waitForVerdicts);
    });
    // The picture is for the documentation: a machine too quick for it is no failure.
    if (shot) std::printf("picture %s: %s\n", shot, shotTaken ? "saved" : "not taken");

    ASSERT_EQ(midTiles.size(), 16u);
    for (std::size_t i = 0; i < midTiles.size(); ++i) {
        const LINE_TILE& t = midTiles[i];
        SCOPED_TRACE(t.szPort);
        EXPECT_EQ(t.szPort, "1-" + std::to_string(i + 1));
        const int port = static_cast<int>(i) + 1;
        if (port <= 10) {
            ASSERT_EQ(t.eState, CycleState::Verdict);
            EXPECT_EQ(t.result.eOutcome == Outcome::Ok, port != 4 && port != 7) << t.result.szReason;
            EXPECT_EQ(t.dwOk + t.dwFailed, 1u);
        } else if (port >= 15) {
            EXPECT_EQ(t.eState, CycleState::Empty);
        }
    }
    EXPECT_EQ(midTiles[3].result.szReason.empty(), false);
    EXPECT_EQ(midTiles[6].result.szReason.empty(), false);
    EXPECT_GE(midCounters.dwOk, 8u);
    EXPECT_EQ(midCounters.dwFailed, 2u);
    EXPECT_GT(midCounters.CamerasPerHour(), 0.0);

    // Stopped: the slow four were written whole, each camera has exactly one row.
    const auto rows = winDlg->Line()->Rows();
    ASSERT_EQ(rows.size(), 14u);
    std::map<std::string, int> perSerial;
    for (const auto& r : rows) ++perSerial[r.szSerial];
    for (std::size_t n = 0; n < cams.size(); ++n) {
        const std::size_t port = n + 1;  // cameras 1 to 14 on ports 1-1 to 1-14
        const std::string serial = "SN" + std::to_string(4700 + port);
        EXPECT_EQ(perSerial[serial], 1) << serial;
        const bool good = port != 4 && port != 7;
        EXPECT_EQ(holdsImage(cams[n]), good) << serial;
    }
}

}  // namespace
}  // namespace lumo::tool::test
