#pragma once
// A continuous line on emulated cameras, on the virtual clock: the test is the operator, plugging
// and unplugging cameras between the line's steps, so each case is the same on every machine.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/tool/ToolEmuFixture.h"
#include "tool/ContinuousLine.h"
#include "tool/ControlIds.h"

namespace lumo::tool::test {

using Outcome = MP_CAMERA_RESULT::Outcome;

struct RecordingLineView : ILineView {
    std::vector<std::string> events;
    std::vector<LINE_TILE> tiles;
    LINE_COUNTERS counters;
    bool keepEvents = true;
    void LineEvent(const std::string& text) override {
        if (keepEvents) events.push_back(text);
    }
    void LineFixture(const std::vector<LINE_TILE>& t, const LINE_COUNTERS& c) override {
        tiles = t;
        counters = c;
    }
};

class Line : public ToolEmu {
protected:
    void SetUp() override {
        ToolEmu::SetUp();
        m_img = makeImage(2048, "ED", 2048);
    }
    CameraConfig at(const std::string& name, const std::string& port, const std::string& serial = {}) {
        CameraConfig c = eeprom(name, 2048);
        c.port = port;
        c.serial = serial;
        return c;
    }
    void startLine(const std::string& settings = "") {
        writeImage(m_img, "Continuous=1\n" + settings);
        openWindow();
        dlg->SetLineView(&view);
        ASSERT_EQ(text(IDC_BUTTON_UPGRADE_FW), kButtonStartLine);
        ASSERT_TRUE(layer->enabled[IDC_BUTTON_UPGRADE_FW]);
        dlg->OnBnClickedButtonUpgradeFwMp();
        ASSERT_NE(dlg->Line(), nullptr);
        ASSERT_TRUE(dlg->Line()->Running());
        ASSERT_EQ(text(IDC_BUTTON_UPGRADE_FW), kButtonStopLine);
    }
    // Serves notices and the line's workers until nothing is pending.
    // Bounded: a line that never comes to rest (a camera waiting for ever) fails the test here
    // instead of hanging it.
    void quiet() {
        for (int turn = 0; turn < 100'000; ++turn) {
            settle();
            layer->ServeCallsUntil([this] { return !dlg->Line()->Writing(); });
            const bool served = layer->Pump();
            m_world->settle();
            if (!served && !layer->Pump() && !dlg->Line()->Writing()) return;
        }
        ADD_FAILURE() << "the line did not come to rest";
    }
    // Serves notices and verdicts until pred holds, without waiting for every worker (a camera
    // may be held on purpose). A minute of the machine's time is the guard against a line that
    // never gets there: that is a failure, never a pass.
    bool serveUntil(const std::function<bool()>& pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < end) {
            settle();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return pred();
    }
    // Lets the notices come and the workers start, without waiting for them.
    void notices() { settle(); }
    std::size_t plug(const CameraConfig& c) {
        const std::size_t i = m_world->addCamera(c);
        notices();
        return i;
    }
    void unplug(std::size_t camera) {
        m_world->unplug(camera);
        notices();
    }
    bool holdsImage(std::size_t camera) {
        const auto rom = m_world->camera(camera).rom();
        if (rom.size() < m_img.size()) return false;
        return std::equal(m_img.begin(), m_img.end(), rom.begin());
    }
    std::vector<MP_CAMERA_RESULT> rows() { return dlg->Line()->Rows(); }
    std::vector<MP_CAMERA_RESULT> rowsOf(const std::string& serial) {
        std::vector<MP_CAMERA_RESULT> out;
        for (const auto& r : rows())
            if (r.szSerial == serial) out.push_back(r);
        return out;
    }
    // A camera's ROM as it came: blank.
    bool untouched(std::size_t camera) {
        const auto rom = m_world->camera(camera).rom();
        return std::all_of(rom.begin(), rom.end(), [](std::uint8_t b) { return b == 0xFF; });
    }
    std::vector<std::string> csvRows() {
        std::ifstream in(m_dir / "LumoMP-results.csv");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (!lines.empty()) lines.erase(lines.begin());  // the header
        return lines;
    }

    std::vector<std::uint8_t> m_img;
    RecordingLineView view;
};

}  // namespace lumo::tool::test
