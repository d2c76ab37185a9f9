// The continuous line on emulated cameras: every fixture port its own cycle, exactly one row per
// plug, OK only when the camera's ROM holds the image. The operator here is the test: it plugs
// and unplugs cameras between the line's steps, so each case is the same on every machine.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "platform/emu/EmuShift.h"
#include "tests/tool/LineEmuFixture.h"
#include "tool/ContinuousLine.h"
#include "tool/ControlIds.h"

namespace lumo::tool::test {
namespace {

// A camera plugged while another port writes is flashed in its own cycle; both get one row each.
TEST_F(Line, ACameraPluggedWhileAnotherWritesIsFlashed) {
    startLine();
    CameraConfig slow = at("a", "1-1", "A1");
    slow.latencyUs = 200;  // keeps its port writing while the next camera comes
    const std::size_t a = plug(slow);
    const std::size_t b = plug(at("b", "1-2", "B1"));
    quiet();
    ASSERT_EQ(rows().size(), 2u);
    for (const char* serial : {"A1", "B1"}) {
        const auto r = rowsOf(serial);
        ASSERT_EQ(r.size(), 1u) << serial;
        EXPECT_EQ(r[0].eOutcome, Outcome::Ok) << serial << ": " << r[0].szReason;
    }
    EXPECT_TRUE(holdsImage(a));
    EXPECT_TRUE(holdsImage(b));
    EXPECT_EQ(csvRows().size(), 2u);
    // Each port shows its verdict until its camera leaves.
    ASSERT_EQ(view.tiles.size(), 2u);
    EXPECT_EQ(view.tiles[0].eState, CycleState::Verdict);
    EXPECT_EQ(view.tiles[1].eState, CycleState::Verdict);
    unplug(a);
    quiet();
    EXPECT_EQ(view.tiles[0].eState, CycleState::Empty);
    EXPECT_EQ(view.tiles[1].eState, CycleState::Verdict);
}

// A camera that leaves mid-write fails with the reason, and a new camera plugged in its place at
// once gets a cycle of its own.
TEST_F(Line, ACameraLeavingMidWriteAndANewOneInItsPlace) {
    startLine();
    CameraConfig leaving = at("a", "1-1", "A1");
    leaving.faults.vanishAtRequest = 40;
    plug(leaving);
    const std::size_t next = plug(at("b", "1-1", "B1"));
    quiet();
    const auto a = rowsOf("A1"), b = rowsOf("B1");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].eOutcome, Outcome::Failed);
    EXPECT_EQ(a[0].szReason, "left during the write");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].eOutcome, Outcome::Ok) << b[0].szReason;
    EXPECT_TRUE(holdsImage(next));
    EXPECT_EQ(rows().size(), 2u);
}

// A camera taken away mid-write leaves its failure on show at its port until the next camera
// comes: the operator holding it must see that it was not flashed.
TEST_F(Line, APortShowsTheFailureOfACameraTakenAwayMidWrite) {
    startLine();
    CameraConfig leaving = at("a", "1-1", "A1");
    leaving.faults.vanishAtRequest = 40;
    plug(leaving);
    quiet();
    ASSERT_EQ(rows().size(), 1u);
    ASSERT_EQ(view.tiles.size(), 1u);
    EXPECT_EQ(view.tiles[0].eState, CycleState::Verdict);
    EXPECT_EQ(view.tiles[0].result.eOutcome, Outcome::Failed);
    EXPECT_EQ(view.tiles[0].result.szReason, "left during the write");
    const std::size_t next = plug(at("b", "1-1", "B1"));
    quiet();
    EXPECT_EQ(view.tiles[0].eState, CycleState::Verdict);
    EXPECT_EQ(view.tiles[0].result.eOutcome, Outcome::Ok) << view.tiles[0].result.szReason;
    EXPECT_TRUE(holdsImage(next));
    unplug(next);
    quiet();
    EXPECT_EQ(view.tiles[0].eState, CycleState::Empty);
}

// With Reset=1 a good camera is reset; it comes back on its port as the same camera (same serial,
// or none within the re-enumeration time) and is not written again. A re-plug is a new cycle.
TEST_F(Line, AResetCameraComingBackKeepsItsVerdictAndAReplugIsANewCycle) {
    for (const char* serial : {"S1", ""}) {
        SCOPED_TRACE(std::string("serial \"") + serial + "\"");
        TearDown();
        SetUp();
        startLine("Reset=1\n");
        const std::size_t cam = plug(at("a", "1-1", serial));
        quiet();
        ASSERT_EQ(rows().size(), 1u);
        EXPECT_EQ(rows()[0].eOutcome, Outcome::Ok) << rows()[0].szReason;
        ASSERT_TRUE(m_world->camera(cam).present());  // back from its reset
        // Every write of the line has its row: one row, so one write.
        quiet();
        EXPECT_EQ(rows().size(), 1u);
        EXPECT_EQ(view.tiles.at(0).eState, CycleState::Verdict);
        EXPECT_NE(
            std::find_if(view.events.begin(), view.events.end(),
                         [](const std::string& e) { return e.find("back after its reset") != std::string::npos; }),
            view.events.end());

        // Unplugged and plugged again: a new cycle, written again, a second row.
        unplug(cam);
        quiet();
        m_world->plug(cam);
        quiet();
        ASSERT_EQ(rows().size(), 2u);
        EXPECT_EQ(rows()[1].eOutcome, Outcome::Ok) << rows()[1].szReason;
        EXPECT_EQ(csvRows().size(), 2u);
    }
}

// A failing port beside good ones: its failure is its own; the others are OK.
TEST_F(Line, AFailingPortBesideGoodOnes) {
    startLine();
    std::vector<std::size_t> cams;
    for (int i = 1; i <= 4; ++i) {
        CameraConfig c = at("c" + std::to_string(i), "1-" + std::to_string(i), "S" + std::to_string(i));
        if (i == 2) c.faults.failRequest = 30;
        cams.push_back(plug(c));
    }
    quiet();
    ASSERT_EQ(rows().size(), 4u);
    for (int i = 1; i <= 4; ++i) {
        const auto r = rowsOf("S" + std::to_string(i));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].eOutcome == Outcome::Ok, i != 2) << i << ": " << r[0].szReason;
        EXPECT_EQ(holdsImage(cams[i - 1]), i != 2) << i;
    }
    // Stopping: exit code 1, any camera failed.
    dlg->StopLine();
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(RunExitCode(*summary), 1);
}

// Stop during writes: the writing cycles end with their verdict, none is left half-written, and a
// camera plugged afterwards is not written.
TEST_F(Line, StopDuringWritesFinishesThemAndStartsNoNewCycle) {
    startLine();
    std::vector<std::size_t> cams;
    for (int i = 1; i <= 3; ++i) {
        CameraConfig c = at("c" + std::to_string(i), "1-" + std::to_string(i), "S" + std::to_string(i));
        c.latencyUs = 100;
        cams.push_back(plug(c));
    }
    dlg->StopLine();
    EXPECT_FALSE(dlg->Line()->Running());
    EXPECT_FALSE(dlg->Line()->Writing());
    ASSERT_EQ(rows().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rows()[i].eOutcome, Outcome::Ok) << rows()[i].szReason;
        EXPECT_TRUE(holdsImage(cams[i]));
    }
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(RunExitCode(*summary), 0);
    const std::size_t late = plug(at("late", "1-4", "L1"));
    quiet();
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_TRUE(untouched(late));
}

// With "Fixture" only its ports are served; a camera elsewhere is named and not written.
TEST_F(Line, TheFixtureSettingDecidesWhichPortsAreServed) {
    startLine("Fixture=1-1,1-2\n");
    const std::size_t in = plug(at("in", "1-2", "I1"));
    const std::size_t out = plug(at("out", "1-3", "O1"));
    quiet();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].szSerial, "I1");
    EXPECT_TRUE(holdsImage(in));
    EXPECT_TRUE(untouched(out));
    EXPECT_NE(std::find_if(view.events.begin(), view.events.end(),
                           [](const std::string& e) { return e.find("1-3 (serial O1): not on the fixture") == 5; }),
              view.events.end());
    // The tiles are the fixture's ports, in its order.
    ASSERT_EQ(view.tiles.size(), 2u);
    EXPECT_EQ(view.tiles[0].szPort, "1-1");
    EXPECT_EQ(view.tiles[1].szPort, "1-2");
}

// A camera seen on a served port but not admitted gets its row, with the reason.
TEST_F(Line, ACameraNotAdmittedHasARowWithTheReason) {
    startLine();
    CameraConfig c = at("x", "1-1", "X1");
    c.faults.failRequest = 2;
    plug(c);
    quiet();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].eOutcome, Outcome::Failed);
    EXPECT_EQ(rows()[0].szReason.rfind(kLineNotAdmitted, 0), 0u) << rows()[0].szReason;
}

// Each camera is checked against the image as it comes: one whose ROM is not the one the image's
// header names fails at its port, untouched, and the camera beside it is written.
TEST_F(Line, ACameraTheImageDoesNotFitFailsUntouched) {
    startLine();
    CameraConfig big = eeprom("big", 32768);
    big.port = "1-1";
    big.serial = "B1";
    const std::size_t misfit = plug(big);
    const std::size_t good = plug(at("g", "1-2", "G1"));
    quiet();
    ASSERT_EQ(rows().size(), 2u);
    const auto r = rowsOf("B1");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].eOutcome, Outcome::Failed);
    EXPECT_NE(r[0].szReason.find("image is for a 2 KB EEPROM"), std::string::npos) << r[0].szReason;
    EXPECT_TRUE(untouched(misfit));
    EXPECT_TRUE(holdsImage(good));
}

// A report that cannot be written is told when it happens, not at the shift's end; the verdict
// stands.
TEST_F(Line, AReportThatCannotBeWrittenIsToldAtOnce) {
    std::filesystem::create_directory(m_dir / "LumoMP-results.csv");  // no file opens under this name
    startLine();
    plug(at("a", "1-1", "A1"));
    quiet();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].eOutcome, Outcome::Ok) << rows()[0].szReason;
    EXPECT_EQ(std::count_if(view.events.begin(), view.events.end(),
                            [](const std::string& e) { return e.rfind("run report not written: ", 0) == 0; }),
              1);
}

// A history that cannot be written is an event the moment a row misses it, not a message
// after the shift: the line goes on, the CSV keeps every row.
TEST_F(Line, AHistoryThatCannotBeWrittenIsToldAtOnce) {
    std::ofstream(m_dir / "LumoMP-history.sqlite") << "not a database\n";
    startLine();
    plug(at("a", "1-1", "A1"));
    quiet();
    plug(at("b", "1-2", "B1"));
    quiet();
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_EQ(csvRows().size(), 2u);
    EXPECT_EQ(std::count_if(view.events.begin(), view.events.end(),
                            [](const std::string& e) {
                                return e.rfind("history not written: ", 0) == 0 &&
                                       e.find("LumoMP-history.sqlite") != std::string::npos;
                            }),
              1);
    // And it stays on the fixture's header.
    EXPECT_NE(view.counters.szRecordProblem.find("LumoMP-history.sqlite"), std::string::npos);
}

// A shift that wrote no camera proved nothing: stopping it is not a good shift (exit code 1).
TEST_F(Line, AShiftWithoutACameraIsNotAGoodOne) {
    startLine();
    quiet();
    dlg->StopLine();
    ASSERT_TRUE(summary.has_value());
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(RunExitCode(*summary), 1);
    EXPECT_NE(std::find(view.events.begin(), view.events.end(), "line stopped: no camera had a verdict in this shift"),
              view.events.end());
}

// DevSelect chooses one camera of a batch; a line must not take it for "every camera": it does
// not start, and a camera on the fixture is not written.
TEST_F(Line, DevSelectDoesNotStartALine) {
    const std::size_t cam = m_world->addCamera(at("a", "1-1", "A1"));
    writeImage(m_img, "Continuous=1\nDevSelect=1\n");
    openWindow();
    dlg->OnBnClickedButtonUpgradeFwMp();
    layer->Pump();
    EXPECT_EQ(dlg->Line(), nullptr);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(RunExitCode(*summary), 2);
    EXPECT_TRUE(untouched(cam));
    ASSERT_EQ(layer->boxes.size(), 1u);
    EXPECT_NE(layer->boxes[0].text.find(L"DevSelect is 1"), std::wstring::npos);
}

// A request failing in the identification leaves the camera not admitted, with its row. The next
// walk of the library (another camera plugged) identifies it again, and now it answers: it is
// still the same plug, already told, and is neither written nor given a second row.
TEST_F(Line, ACameraNotAdmittedStaysToldWhenALaterWalkAdmitsIt) {
    std::size_t notAdmittedCount = 0;
    for (std::uint64_t k = 2; k <= 16; ++k) {  // requests 2 to 10 identify, 11 to 14 ask the parameters
        SCOPED_TRACE("fail_request " + std::to_string(k));
        TearDown();
        SetUp();
        startLine();
        CameraConfig c = at("x", "1-1", "X1");
        c.faults.failRequest = k;
        const std::size_t x = plug(c);
        quiet();
        const auto before = rowsOf("X1");
        ASSERT_EQ(before.size(), 1u);
        const bool notAdmitted = before[0].szReason.rfind(kLineNotAdmitted, 0) == 0;
        plug(at("y", "1-2", "Y1"));
        quiet();
        EXPECT_EQ(rowsOf("X1").size(), 1u);
        EXPECT_EQ(rowsOf("Y1").size(), 1u);
        if (notAdmitted) {
            EXPECT_TRUE(untouched(x));
            ++notAdmittedCount;
        }
    }
    EXPECT_GE(notAdmittedCount, 9u);
}

// A camera plugged and pulled before the line handled its arrival cannot be placed any more (the
// system places present cameras only): it is not written, and the operator is told; plugged again,
// it is a new cycle and written.
TEST_F(Line, ACameraPulledBeforeItsArrivalWasHandledIsTold) {
    startLine();
    const std::size_t cam = m_world->addCamera(at("a", "1-1", "A1"));
    m_world->unplug(cam);
    quiet();
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(untouched(cam));
    EXPECT_EQ(std::count(view.events.begin(), view.events.end(),
                         "a camera arrived and left before its port could be told: it was not written"),
              1);
    m_world->plug(cam);
    quiet();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].eOutcome, Outcome::Ok) << rows()[0].szReason;
    EXPECT_TRUE(holdsImage(cam));
}

// The image is refused: the line does not start (exit code 2).
TEST_F(Line, ARefusedImageDoesNotStartTheLine) {
    writeIni("[SETTING]\nBinFile=missing.bin\nContinuous=1\n");
    openWindow();
    dlg->OnBnClickedButtonUpgradeFwMp();
    layer->Pump();
    EXPECT_EQ(dlg->Line(), nullptr);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(RunExitCode(*summary), 2);
}

// A short shift: 16 ports, 500 cameras, some of them faulty, plugged and taken away by the emulated
// operator while other ports write. Every camera has exactly one row (window, report), OK only when
// its ROM holds the image, and every good camera is OK: no port harms another.
TEST_F(Line, AShiftGivesEveryCameraExactlyOneVerdict) {
    lumo::os::emu::ShiftSetup setup;
    for (int i = 1; i <= 16; ++i) setup.ports.push_back("1-" + std::to_string(i));
    setup.cameras = 500;
    setup.faultPercent = 8;
    setup.seed = 36;
    setup.handlingMs = 3000;
    setup.removalMs = 1500;
    startLine();
    std::map<std::string, std::size_t> rowCount;
    std::size_t seen = 0;
    auto verdictShown = [&](const std::string& serial) {
        const auto all = rows();
        for (; seen < all.size(); ++seen) ++rowCount[all[seen].szSerial];
        return rowCount.count(serial) != 0;
    };
    // the operator releases a camera it takes away: its ROM is looked at then
    std::map<std::size_t, bool> holdsImageWhenTaken;
    lumo::os::emu::EmuShiftOperator op(*m_world, setup, verdictShown, [&](std::size_t n, lumo::os::emu::EmuCamera&) {
        holdsImageWhenTaken[n] = holdsImage(op.WorldIndex(n));
    });
    std::size_t steps = 0;
    while (op.Step()) {
        notices();
        lumo::os::Sleep(100);
        ASSERT_LT(++steps, 200'000u) << "the shift does not end: a camera has no verdict";
    }
    quiet();
    dlg->StopLine();
    verdictShown("");

    std::size_t faulty = 0;
    const auto all = rows();
    ASSERT_EQ(all.size(), setup.cameras);
    EXPECT_EQ(csvRows().size(), setup.cameras);
    std::map<std::string, MP_CAMERA_RESULT> bySerial;
    for (const auto& r : all) bySerial[r.szSerial] = r;
    for (std::size_t n = 0; n < op.Cameras().size(); ++n) {
        const auto& cam = op.Cameras()[n];
        const std::string& serial = cam.config.serial;
        SCOPED_TRACE(serial + " " + cam.fault);
        ASSERT_EQ(rowCount[serial], 1u);
        const MP_CAMERA_RESULT& r = bySerial[serial];
        EXPECT_EQ(r.szPort, cam.config.port);
        ASSERT_EQ(holdsImageWhenTaken.count(n), 1u);
        if (r.eOutcome == Outcome::Ok) {
            EXPECT_TRUE(holdsImageWhenTaken[n]);
        }
        if (cam.fault.empty()) {
            EXPECT_EQ(r.eOutcome, Outcome::Ok) << r.szReason;
        } else {
            ++faulty;
        }
    }
    EXPECT_GE(faulty * 100, setup.cameras * 5u);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(RunExitCode(*summary), 1);
}

// A shift described in a line file plays by itself: the operator plugs and takes away the cameras
// on the verdicts the line announces, nobody else drives it. Every camera gets one row, OK only
// with the image in its ROM (looked at when it is taken away), every good camera OK.
TEST_F(Line, AShiftFromALineFilePlaysByItself) {
    std::ofstream(m_dir / "shift.ini") << "[shift]\nports = 4\ncameras = 40\nhandling_ms = 3000\nremoval_ms = 1000\n"
                                          "fault_percent = 20\nseed = 7\nserial_prefix = LF\n";
    lumo::os::emu::LineDescription line;
    std::string error;
    ASSERT_TRUE(lumo::os::emu::parseLineFile((m_dir / "shift.ini").string(), &line, &error)) << error;
    ASSERT_TRUE(line.shift.has_value());
    startLine();
    std::mutex mu;
    std::map<std::string, bool> holdsImageWhenTaken;  // by serial
    {
        lumo::os::emu::EmuShiftPlayer player(m_world, *line.shift, [&](std::size_t, lumo::os::emu::EmuCamera& cam) {
            const auto rom = cam.rom();
            std::lock_guard lock(mu);
            holdsImageWhenTaken[cam.config().serial] =
                rom.size() >= m_img.size() && std::equal(m_img.begin(), m_img.end(), rom.begin());
        });
        std::size_t steps = 0;
        while (!player.Done()) {
            notices();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_LT(++steps, 200'000u) << "the shift does not end: a camera has no verdict";
        }
        quiet();
        dlg->StopLine();
        std::size_t faulty = 0;
        const auto all = rows();
        ASSERT_EQ(all.size(), line.shift->cameras);
        std::lock_guard lock(mu);
        ASSERT_EQ(holdsImageWhenTaken.size(), line.shift->cameras);
        for (const auto& cam : player.Operator().Cameras()) {
            SCOPED_TRACE(cam.config.serial + " " + cam.fault);
            const auto r = rowsOf(cam.config.serial);
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0].szPort, cam.config.port);
            if (r[0].eOutcome == Outcome::Ok) {
                EXPECT_TRUE(holdsImageWhenTaken[cam.config.serial]);
            }
            if (cam.fault.empty()) {
                EXPECT_EQ(r[0].eOutcome, Outcome::Ok) << r[0].szReason;
            }
            faulty += cam.fault.empty() ? 0 : 1;
        }
        EXPECT_GT(faulty, 0u);
    }
}

// The soak (scripts/soak.sh, not part of the test command): a whole shift of LUMO_SOAK_CAMERAS
// cameras (10,000 by default) on 16 ports with the same assertions, and the process's resident
// memory, open descriptors and threads at the start, the middle and the end.
struct ProcessFigures {
    long rssKb = 0, threads = 0, fds = 0;
};
ProcessFigures processFigures() {
    ProcessFigures f;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) f.rssKb = std::stol(line.substr(6));
        if (line.rfind("Threads:", 0) == 0) f.threads = std::stol(line.substr(8));
    }
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++f.fds;
    }
    return f;
}

TEST_F(Line, DISABLED_SoakAWholeShift) {
    lumo::os::emu::ShiftSetup setup;
    for (int i = 1; i <= 16; ++i) setup.ports.push_back("1-" + std::to_string(i));
    const char* n = std::getenv("LUMO_SOAK_CAMERAS");
    setup.cameras = n ? static_cast<std::uint32_t>(std::stoul(n)) : 10'000;
    setup.faultPercent = 6;
    setup.seed = 10'000;
    startLine();
    view.keepEvents = false;  // the test's own record would grow with the shift
    const auto began = std::chrono::steady_clock::now();
    // The operator takes a camera away on the verdict the line announces; its ROM is looked at then.
    std::vector<char> holdsImageWhenTaken(setup.cameras, 0);
    lumo::os::emu::EmuShiftOperator op(*m_world, setup, {}, [&](std::size_t k, lumo::os::emu::EmuCamera&) {
        holdsImageWhenTaken[k] = holdsImage(op.WorldIndex(k)) ? 1 : 0;
    });
    std::vector<std::pair<std::string, ProcessFigures>> figures{{"start", processFigures()}};
    bool middle = false;
    while (op.Step()) {
        notices();
        lumo::os::Sleep(100);
        if (!middle && op.TakenAway() >= setup.cameras / 2) {
            figures.emplace_back("middle", processFigures());
            middle = true;
        }
    }
    quiet();
    dlg->StopLine();
    figures.emplace_back("end", processFigures());
    for (const auto& [when, f] : figures)
        std::printf("soak %-6s after %6zu cameras: RSS %ld KB, threads %ld, descriptors %ld\n", when.c_str(),
                    when == "start"    ? std::size_t{0}
                    : when == "middle" ? setup.cameras / 2
                                       : std::size_t{setup.cameras},
                    f.rssKb, f.threads, f.fds);
    std::printf("soak: %u cameras in %.1f s\n", setup.cameras,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    const auto all = rows();
    std::map<std::string, std::size_t> rowCount;
    std::set<std::string> okSerials;
    for (const auto& r : all) {
        ++rowCount[r.szSerial];
        if (r.eOutcome == Outcome::Ok) okSerials.insert(r.szSerial);
    }
    for (const auto& [serial, count] : rowCount)
        if (count != 1)
            for (const auto& r : all)
                if (r.szSerial == serial)
                    ADD_FAILURE() << "\"" << serial << "\" at " << r.szPort << ": "
                                  << (r.eOutcome == Outcome::Ok ? "OK" : "FAIL ") << r.szReason;
    ASSERT_EQ(all.size(), setup.cameras);
    for (std::size_t i = 0; i < op.Cameras().size(); ++i) {
        const auto& cam = op.Cameras()[i];
        ASSERT_EQ(rowCount[cam.config.serial], 1u) << cam.config.serial;
        if (cam.fault.empty()) {
            ASSERT_EQ(okSerials.count(cam.config.serial), 1u) << cam.config.serial;
        }
        if (okSerials.count(cam.config.serial) != 0) {
            ASSERT_TRUE(holdsImageWhenTaken[i]) << cam.config.serial;
        }
    }
    ASSERT_EQ(figures.size(), 3u);
    // Descriptors and threads do not grow with the cameras served. Memory grows by what the shift
    // keeps of each camera (its row, and the world's index of a camera taken away: a few KB), not
    // by what a camera holds while it is plugged (its controller's memories alone are 256 KB).
    EXPECT_LE(figures[2].second.fds, figures[1].second.fds);
    EXPECT_LE(figures[2].second.threads, figures[1].second.threads);
    EXPECT_LE(figures[2].second.rssKb - figures[1].second.rssKb, 16L * (setup.cameras - setup.cameras / 2));
}

}  // namespace
}  // namespace lumo::tool::test
