// The console front end on the stand-in of the library: its exit codes, the result lines, and
// the operator's keys while a run is on.
#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
// On Windows, pipe maps to _pipe with a 64 KB buffer in binary mode, so the POSIX-style calls
// below work unchanged.
#define pipe(fds) _pipe((fds), 65536, _O_BINARY)
#endif

#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "tests/tool/FakeFixture.h"
#include "tool/console/ConsoleFrontEnd.h"
#include "tool/console/ConsoleLineView.h"

namespace lumo::tool::test {
namespace {

using fake::Camera;
using fake::Sdk;

// The front end on its own thread, its keys through a pipe and its output collected.
class Console : public ToolFake {
protected:
    // Order matters: closing the key pipe first ends the key input, then the front end's future is
    // awaited, and only then is the reader joined, because the reader's read loop returns only
    // once the front end has closed its screen pipe.
    void TearDown() override {
        if (m_keys) std::fclose(m_keys);
        if (m_front.valid()) m_front.wait();
        if (m_reader.joinable()) m_reader.join();
        ToolFake::TearDown();
    }

    // Two pipes are used: in carries the test's keys to the front end, and out carries the front
    // end's screen output to the reader thread. run chooses between a run that starts by itself
    // and one that waits for a key.
    void start(bool run) {
        int in[2], out[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(out), 0);
        m_keys = ::fdopen(in[1], "w");
        std::FILE* keysIn = ::fdopen(in[0], "r");
        std::FILE* screen = ::fdopen(out[1], "w");
        const int outRead = out[0];
        // Reads until read returns 0, when the screen's write end is closed, or an error. Appends
        // under the mutex because output() reads the text concurrently from the test thread.
        m_reader = std::thread([this, outRead] {
            char buf[4096];
            for (ssize_t n; (n = ::read(outRead, buf, sizeof buf)) > 0;) {
                std::lock_guard lock(m_mutex);
                m_output.append(buf, static_cast<std::size_t>(n));
            }
            ::close(outRead);
        });
        ConsoleOptions options;
        options.run = run;
        options.modulePath = programPath();
        // The options and the FILE pointers are captured by value, so the async task does not
        // depend on this frame once start returns.
        m_front = std::async(std::launch::async, [options, keysIn, screen] {
            const int code = RunConsoleFrontEnd(options, keysIn, screen, false);
            std::fclose(screen);  // the reader sees the end; keysIn stays with the detached key reader
            return code;
        });
    }
    // The flush is needed so the key line reaches the pipe at once; left in the stdio buffer, the
    // front end would never see it.
    void key(const char* line) {
        std::fputs(line, m_keys);
        std::fflush(m_keys);
    }
    void closeKeys() {
        std::fclose(m_keys);
        m_keys = nullptr;
    }
    int exitCode() {
        // Waits up to 60 s. On timeout it records a failure and releases held writes, so a run
        // stuck on a held write can end and get() does not block forever.
        if (m_front.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the front end did not end";
            Sdk::get().holdWrites = false;
        }
        const int code = m_front.get();
        // Joining the reader makes the collected output complete before the caller inspects it.
        m_reader.join();
        return code;
    }
    std::string output() {
        std::lock_guard lock(m_mutex);
        return m_output;
    }
    // Polls every 10 ms, 6000 times, giving about 60 s before giving up.
    bool waitForOutput(const std::string& text) {
        for (int i = 0; i < 6000; ++i) {
            if (output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::FILE* m_keys = nullptr;
    std::future<int> m_front;
    std::thread m_reader;
    std::mutex m_mutex;
    std::string m_output;
};

// One exit scenario: loadOk is passed to setImage, failWriteAt goes to the second camera, ini is
// appended to the SETTING section, and code and line are the expected exit code and output text.
struct ExitCase {
    const char* name;
    bool loadOk;
    int failWriteAt;
    const char* ini;
    int code;
    const char* line;
};

TEST_F(Console, RunExitsWithTheRunsCode) {
    const ExitCase cases[] = {
        {"ok", true, -1, "", 0, "Run result: Upgrade OK, 2 of 2 cameras OK"},
        {"fail", true, 0x0040, "", 1, "Run result: Upgrade FW Fail, 1 of 2 cameras failed"},
        {"load-refused", false, -1, "", 2, "Run refused: nothing was written."},
        {"count-refused", true, -1, "ExpectedCount=3\n", 2, "ERROR: LumoMP: ExpectedCount is 3, but 2 cameras"},
        // the camera off the fixture is named and left alone; the fixture's own camera is OK
        {"off-fixture", true, 0x0040, "Fixture=1-1\n", 0,
         "ERROR: LumoMP: Not on the fixture, not written:\n  1-2\n"},
        {"fixture-port-empty", true, -1, "Fixture=1-1,1-2,1-3\n", 1,
         "  port 1-3       -                                                FAIL  no camera"},
    };
    // Each case starts from a reset SDK and empty output. Clearing m_output needs no lock here,
    // because the previous case's reader was joined in exitCode.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sdk::get().reset();
        m_output.clear();
        Sdk::get().addCamera(cam());
        Camera second = cam();
        second.failWriteAt = c.failWriteAt;
        Sdk::get().addCamera(second);
        Sdk::get().setImage(makeImage(4096), c.loadOk);
        writeIni(std::string("[SETTING]\n") + c.ini);
        start(true);
        EXPECT_EQ(exitCode(), c.code);
        EXPECT_NE(output().find(c.line), std::string::npos) << output();
        // With code 2 the run is refused and nothing is written, so no camera line is expected.
        if (c.code != 2) {
            EXPECT_NE(output().find("port 1-1       -            camera 0   1234:5678  TV5640    whole erase  OK"),
                      std::string::npos)
                << output();
        }
        // Closing the keys and resetting the future leaves nothing for the next start or TearDown
        // to close or await twice.
        closeKeys();
        m_front = {};
    }
}

TEST_F(Console, EnterDuringARunOnlySaysThatTheRunIsInProgress) {
    Sdk::get().addCamera(cam());
    Sdk::get().setImage(makeImage(4096));
    // Held writes keep the run in progress, so the Enter key is sure to arrive mid-run.
    Sdk::get().holdWrites = true;
    start(true);
    ASSERT_TRUE(waitForOutput("Status: Upgrade FW"));
    key("\n");
    ASSERT_TRUE(waitForOutput("A run is in progress"));
    Sdk::get().holdWrites = false;
    EXPECT_EQ(exitCode(), 0);
    EXPECT_NE(output().find("Run result: Upgrade OK"), std::string::npos) << output();
    EXPECT_EQ(output().find("not available"), std::string::npos) << output();
}

TEST_F(Console, QDuringARunWaitsForItsEndAndExitsWithItsCode) {
    for (bool run : {true, false}) {
        SCOPED_TRACE(run ? "--run" : "keys");
        Sdk::get().reset();
        m_output.clear();
        Camera bad = cam();
        bad.failWriteAt = 0x0100;
        Sdk::get().addCamera(bad);
        Sdk::get().setImage(makeImage(4096));
        Sdk::get().holdWrites = true;
        start(run);
        // Without run, the front end waits at the ready prompt until Enter starts the click.
        if (!run) {
            ASSERT_TRUE(waitForOutput("Upgrade FW: ready"));
            key("\n");
        }
        ASSERT_TRUE(waitForOutput("Status: Upgrade FW"));
        key("q\n");
        ASSERT_TRUE(waitForOutput("waiting for the run to end"));
        Sdk::get().holdWrites = false;
        // The single camera fails its write at 0x0100, so q waits for the run to end and exits
        // with the run's code, 1.
        EXPECT_EQ(exitCode(), 1);
        EXPECT_NE(output().find("Run result: Upgrade FW Fail"), std::string::npos) << output();
        EXPECT_NE(output().find("write failed at 0x0100"), std::string::npos) << output();
        closeKeys();
        m_front = {};
    }
}

// Without --run the program exits with the code of the last click: one that found no camera
// ready is no success.
TEST_F(Console, ALastClickThatFoundNoCameraExitsTwo) {
    // No camera is added, so the click finds none ready.
    start(false);
    ASSERT_TRUE(waitForOutput("Status:"));
    key("\n");
    ASSERT_TRUE(waitForOutput("no camera is ready"));
    key("q\n");
    EXPECT_EQ(exitCode(), 2);
}

TEST_F(Console, ClosingWithoutAClickExitsZero) {
    Sdk::get().addCamera(cam());
    start(false);
    ASSERT_TRUE(waitForOutput("MPtool Ready"));
    key("q\n");
    EXPECT_EQ(exitCode(), 0);
}

// The continuous line's compact fixture table: one cell per port in the fixture's order, what
// each port shows, then the shift's counters and rate.
TEST(ConsoleLineTable, ShowsEveryPortAndTheCounters) {
    std::vector<LINE_TILE> tiles(4);
    const char* ports[] = {"1-1", "1-2", "1-10", "2-1"};
    for (int i = 0; i < 4; ++i) tiles[i].szPort = ports[i];
    tiles[1].eState = CycleState::Writing;
    tiles[1].wProgress = 45;
    tiles[2].eState = CycleState::Verdict;
    tiles[2].result.eOutcome = MP_CAMERA_RESULT::Outcome::Ok;
    tiles[3].eState = CycleState::Verdict;
    tiles[3].result.eOutcome = MP_CAMERA_RESULT::Outcome::Failed;
    // Worked rate: 90 OK plus 10 failed is 100 cameras in 1,800,000 ms, which is half an hour, so
    // 200 cameras per hour. Tile 0 keeps its default state and shows as "--".
    LINE_COUNTERS c;
    c.dwOk = 90;
    c.dwFailed = 10;
    c.dwStartTick = 1000;
    c.dwNowTick = 1000 + 3'600'000 / 2;  // half an hour: 200 cameras an hour
    EXPECT_EQ(CConsoleLineView::Table(tiles, c),
              "fixture: [1-1 --] [1-2 W 45%] [1-10 OK] [2-1 FAIL]  OK 90, FAIL 10, 200 cameras/h");
    c.dwNowTick = c.dwStartTick + 59'999;  // no rate before a minute has passed
    EXPECT_NE(CConsoleLineView::Table(tiles, c).find("0 cameras/h"), std::string::npos);
}

}  // namespace
}  // namespace lumo::tool::test
