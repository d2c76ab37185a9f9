// The continuous line against an operator who does what the orderly shift never does: swaps a
// camera during its reset, plugs several into a port before its cycle is free, plugs in bursts,
// fills the registry, stops while a slow camera crawls. Every plug on a served port gets exactly
// one row, OK only when its ROM holds the image.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/tool/LineEmuFixture.h"

namespace lumo::tool::test {
namespace {

class HostileLine : public Line {
protected:
    // A camera stuck in one of its requests until the test lets it go; a watchdog lets it go after
    // a minute of the machine's time so a line that waits for it cannot hang the test, and says so.
    struct Held {
        EmuWorld* world = nullptr;
        std::size_t camera = 0;
        std::atomic<bool> released{false}, byWatchdog{false};
        std::thread watchdog;
        void release() {
            released = true;
            world->camera(camera).releaseHold();
        }
        ~Held() {
            released = true;
            if (watchdog.joinable()) watchdog.join();
        }
    };
    void hold(Held& h, std::size_t camera) {
        h.world = m_world.get();
        h.camera = camera;
        h.watchdog = std::thread([&h] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!h.released && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!h.released) {
                h.byWatchdog = true;
                h.world->camera(h.camera).releaseHold();
            }
        });
    }
    std::size_t count(const std::string& serial) { return rowsOf(serial).size(); }
    // Plugs a camera that stops in its write (its 60th request) until h lets it go.
    std::size_t plugHeldInItsWrite(Held& h, const std::string& name, const std::string& port,
                                   const std::string& serial) {
        CameraConfig c = at(name, port, serial);
        c.faults.holdRequest = 60;
        const std::size_t cam = plug(c);
        hold(h, cam);
        EXPECT_TRUE(serveUntil([&] { return m_world->camera(cam).requestCount() >= 59; }));
        return cam;
    }
    // Serves the window thread (verdicts, events) without letting the world's time run on to its
    // next notice: a camera away for its reset stays away meanwhile.
    bool serveWindowUntil(const std::function<bool()>& pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < end) {
            while (layer->Pump()) {
            }
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return pred();
    }
};

// A good camera taken away during its reset and another one put into its port: the newcomer, with
// the same serial or none, is not the camera coming back. It is written and has its own row.
TEST_F(HostileLine, ACameraSwappedDuringTheResetIsWrittenAndHasItsRow) {
    for (const char* serial : {"S1", ""}) {
        SCOPED_TRACE(std::string("serial \"") + serial + "\"");
        TearDown();
        SetUp();
        startLine("Reset=1\n");
        const std::size_t first = plug(at("a", "1-1", serial));
        // Its verdict, then its reset: it is away from the bus and the operator takes it.
        ASSERT_TRUE(serveWindowUntil([&] { return rows().size() == 1 && !m_world->camera(first).present(); }));
        m_world->release(first);
        m_clock->advanceUs(3'000'000);
        const std::size_t second = plug(at("b", "1-1", serial));
        quiet();
        ASSERT_EQ(rows().size(), 2u);
        EXPECT_EQ(rows()[0].eOutcome, Outcome::Ok) << rows()[0].szReason;
        EXPECT_EQ(rows()[1].eOutcome, Outcome::Ok) << rows()[1].szReason;
        EXPECT_TRUE(holdsImage(second));
        EXPECT_EQ(csvRows().size(), 2u);
    }
}

// The camera back from its reset proves itself by its ROM: read back as the image, it keeps its
// verdict and is not written again; one whose ROM changed while it was away (another camera of
// the same serial, as far as the line can tell) is a new plug, written and given its own row.
TEST_F(HostileLine, AReturningCameraKeepsItsVerdictOnlyWhenItsRomHoldsTheImage) {
    startLine("Reset=1\n");
    const std::size_t cam = plug(at("a", "1-1", "R1"));
    ASSERT_TRUE(serveWindowUntil([&] { return rows().size() == 1 && !m_world->camera(cam).present(); }));
    // Away for its reset, and its ROM is not the image any more when it is back.
    m_world->camera(cam).writeRom(0x100, {0x00, 0x11});
    quiet();
    ASSERT_TRUE(m_world->camera(cam).present());
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_EQ(rows()[1].eOutcome, Outcome::Ok) << rows()[1].szReason;
    EXPECT_TRUE(holdsImage(cam));
}

// A camera that is not admitted, plugged into a port whose camera left mid-write and whose worker
// is still wrapping up, has its own row.
TEST_F(HostileLine, ACameraNotAdmittedBehindAWriteBeingWrappedUpHasItsRow) {
    startLine();
    CameraConfig slow = at("a", "1-1", "A1");
    slow.faults.holdRequest = 60;  // in its write
    const std::size_t a = plug(slow);
    Held h;
    hold(h, a);
    ASSERT_TRUE(serveUntil([&] { return m_world->camera(a).requestCount() >= 59; }));
    m_world->unplug(a);
    CameraConfig broken = at("b", "1-1", "B1");
    broken.faults.failRequest = 1;
    plug(broken);
    quiet();
    EXPECT_FALSE(h.byWatchdog);
    ASSERT_EQ(count("A1"), 1u);
    EXPECT_EQ(rowsOf("A1")[0].szReason, "left during the write");
    ASSERT_EQ(count("B1"), 1u);
    EXPECT_EQ(rowsOf("B1")[0].eOutcome, Outcome::Failed);
    EXPECT_EQ(rowsOf("B1")[0].szReason.rfind(kLineNotAdmitted, 0), 0u) << rowsOf("B1")[0].szReason;
    EXPECT_EQ(rows().size(), 2u);
}

// Fourteen cameras plugged at once, three of which drop off the bus during their enumeration:
// their ports were told when they arrived, so each of the three has its row there.
TEST_F(HostileLine, ABurstWithCamerasLeavingDuringEnumerationGivesEachPlugARow) {
    startLine();
    std::vector<std::size_t> cams;
    for (int i = 1; i <= 14; ++i) {
        CameraConfig c = at("c" + std::to_string(i), "1-" + std::to_string(i), "S" + std::to_string(i));
        if (i % 5 == 0) c.faults.vanishAtRequest = 3;  // 5, 10: early in the identification
        if (i == 13) c.faults.vanishAtRequest = 9;
        cams.push_back(m_world->addCamera(c));
    }
    notices();
    quiet();
    EXPECT_EQ(rows().size(), 14u);
    for (int i = 1; i <= 14; ++i) {
        const auto r = rowsOf("S" + std::to_string(i));
        ASSERT_EQ(r.size(), 1u) << i;
        EXPECT_EQ(r[0].szPort, "1-" + std::to_string(i));
        const bool vanishing = i % 5 == 0 || i == 13;
        EXPECT_EQ(r[0].eOutcome == Outcome::Ok, !vanishing) << i << ": " << r[0].szReason;
        EXPECT_EQ(holdsImage(cams[i - 1]), !vanishing) << i;
    }
}

// A neighbour stuck in its enumeration holds up no other port: a camera plugged beside it is
// written and has its verdict while the neighbour is still stuck.
TEST_F(HostileLine, ANeighbourStuckInItsEnumerationDelaysNoOtherPort) {
    startLine();
    CameraConfig stuck = at("n", "1-1", "N1");
    stuck.faults.holdRequest = 2;
    Held h;
    const std::size_t n = plug(stuck);
    hold(h, n);
    const std::size_t good = plug(at("g", "1-2", "G1"));
    const bool verdictFirst = serveUntil([&] { return count("G1") == 1 || h.byWatchdog; }) && !h.byWatchdog;
    EXPECT_TRUE(verdictFirst) << "the good camera's verdict waited for the stuck neighbour";
    EXPECT_TRUE(holdsImage(good));
    h.release();
    quiet();
    EXPECT_EQ(count("N1"), 1u);
    EXPECT_EQ(count("G1"), 1u);
}

// A port may see several cameras before its cycle is free (the removal of one told after the
// arrival of the next): each is accounted for, in order, and written in its turn.
TEST_F(HostileLine, SeveralArrivalsAtABusyPortAreEachServedInOrder) {
    startLine();
    Held h;
    plugHeldInItsWrite(h, "a", "1-1", "A1");
    const std::size_t b = plug(at("b", "1-1", "B1"));
    const std::size_t c = plug(at("c", "1-1", "C1"));
    h.release();
    quiet();
    EXPECT_FALSE(h.byWatchdog);
    for (const char* serial : {"A1", "B1", "C1"}) EXPECT_EQ(count(serial), 1u) << serial;
    ASSERT_EQ(rows().size(), 3u);
    EXPECT_EQ(rows()[0].szSerial, "A1");
    EXPECT_EQ(rows()[1].szSerial, "B1");
    EXPECT_EQ(rows()[2].szSerial, "C1");
    EXPECT_EQ(rowsOf("B1")[0].eOutcome, Outcome::Ok) << rowsOf("B1")[0].szReason;
    EXPECT_EQ(rowsOf("C1")[0].eOutcome, Outcome::Ok) << rowsOf("C1")[0].szReason;
    EXPECT_TRUE(holdsImage(b));
    EXPECT_TRUE(holdsImage(c));
}

// A camera whose verdict is on show and the next one plugged into its port before its removal
// is told: the next one is written, not refused.
TEST_F(HostileLine, TheNextCameraIsWrittenWhileThePortStillShowsAVerdict) {
    startLine();
    plug(at("a", "1-1", "A1"));
    quiet();
    ASSERT_EQ(rows().size(), 1u);
    const std::size_t b = plug(at("b", "1-1", "B1"));
    quiet();
    ASSERT_EQ(count("B1"), 1u);
    EXPECT_EQ(rowsOf("B1")[0].eOutcome, Outcome::Ok) << rowsOf("B1")[0].szReason;
    EXPECT_TRUE(holdsImage(b));
}

// 256 cameras at the start: the registry holds 255. The last one waits for a slot and then has
// its one cycle: one row, never a "registry full" failure and an OK as well.
TEST_F(HostileLine, ACameraRefusedForAFullRegistryHasOneCycleOnce) {
    writeImage(m_img, "Continuous=1\n");
    std::vector<std::size_t> cams;
    for (int i = 0; i < 256; ++i)
        cams.push_back(
            m_world->addCamera(at("c" + std::to_string(i), "2-" + std::to_string(i + 1), "F" + std::to_string(i + 1))));
    openWindow();
    dlg->SetLineView(&view);
    view.keepEvents = false;
    dlg->OnBnClickedButtonUpgradeFwMp();
    ASSERT_NE(dlg->Line(), nullptr);
    quiet();
    // A slot frees when the operator takes a camera away.
    unplug(cams[0]);
    quiet();
    EXPECT_EQ(rows().size(), 256u);
    for (int i = 1; i <= 256; ++i) EXPECT_EQ(count("F" + std::to_string(i)), 1u) << i;
    const auto last = rowsOf("F256");
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].eOutcome, Outcome::Ok) << last[0].szReason;
    EXPECT_TRUE(holdsImage(cams[255]));
}

// A stop while a camera crawls (2 s a request): the line stops within the bound it states; the
// camera gets "the line was stopped during its write", its ROM unproven.
TEST_F(HostileLine, AStopIsBoundedWhileASlowCameraIsWritten) {
    startLine();
    CameraConfig slow = at("s", "1-1", "S1");
    slow.requestUs = 2'000'000;
    slow.faults.holdRequest = 60;  // still in its write when the stop comes
    const std::size_t s = plug(slow);
    Held h;
    hold(h, s);
    const std::size_t fast = plug(at("f", "1-2", "F1"));
    ASSERT_TRUE(serveUntil([&] { return count("F1") == 1 && m_world->camera(s).requestCount() >= 59; }));
    std::thread releaser([&h] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        h.release();
    });
    const std::uint64_t before = m_clock->nowUs();
    dlg->StopLine();
    releaser.join();
    const std::uint64_t stoppedAfterMs = (m_clock->nowUs() - before) / 1000;
    EXPECT_FALSE(dlg->Line()->Writing());
    ASSERT_EQ(count("S1"), 1u);
    EXPECT_EQ(rowsOf("S1")[0].eOutcome, Outcome::Failed);
    EXPECT_EQ(rowsOf("S1")[0].szReason, "the line was stopped during its write");
    // The bound, a grace for the cancelled worker's next step, and one of its requests.
    EXPECT_LE(stoppedAfterMs, dlg->Line()->StopBoundMs() + 10'000u);
    EXPECT_GT(dlg->Line()->StopBoundMs(), 0u);
    EXPECT_TRUE(holdsImage(fast));
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(RunExitCode(*summary), 1);
}

// A second stop while the first waits ends at once: every camera in flight gets that row.
TEST_F(HostileLine, ASecondStopEndsAtOnce) {
    startLine();
    Held h;
    plugHeldInItsWrite(h, "s", "1-1", "S1");
    // The operator asks again from another thread (a signal, a key) while the first stop waits.
    std::thread again([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        dlg->LineToStop()->StopNow();
    });
    dlg->StopLine();
    again.join();
    EXPECT_FALSE(h.byWatchdog) << "the second stop waited for the held camera";
    ASSERT_EQ(count("S1"), 1u);
    EXPECT_EQ(rowsOf("S1")[0].szReason, "the line was stopped during its write");
    h.release();
}

// A camera waiting behind a writing one when the line stops is not written, and has its row.
TEST_F(HostileLine, ACameraWaitingBehindAWriteIsNotWrittenAfterAStop) {
    startLine();
    Held h;
    plugHeldInItsWrite(h, "a", "1-1", "A1");
    const std::size_t b = plug(at("b", "1-1", "B1"));
    std::thread releaser([&h] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        h.release();
    });
    dlg->StopLine();
    releaser.join();
    quiet();
    EXPECT_TRUE(untouched(b));
    ASSERT_EQ(count("B1"), 1u);
    EXPECT_EQ(rowsOf("B1")[0].eOutcome, Outcome::Failed);
    EXPECT_EQ(count("A1"), 1u);
}

}  // namespace
}  // namespace lumo::tool::test

namespace lumo::tool::test {
namespace {

// The camera back from its reset before its port's worker was done with it (the reset's removal
// and return told before its verdict): it proves itself by its ROM all the same.
TEST_F(HostileLine, ACameraBackBeforeItsVerdictWasHandledKeepsIt) {
    startLine("Reset=1\n");
    const std::size_t cam = m_world->addCamera(at("a", "1-1", "R1"));
    m_world->settle();
    while (layer->Pump()) {
    }
    // Its worker writes and resets it; the world tells the removal and the return at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (m_world->camera(cam).present() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    m_world->settle();
    quiet();
    ASSERT_TRUE(m_world->camera(cam).present());
    ASSERT_EQ(rows().size(), 1u) << (rows().size() > 1 ? rows()[1].szReason : "");
    EXPECT_EQ(rows()[0].eOutcome, Outcome::Ok) << rows()[0].szReason;
    EXPECT_NE(std::find_if(view.events.begin(), view.events.end(),
                           [](const std::string& e) { return e.find("its ROM holds the image") != std::string::npos; }),
              view.events.end());
}

}  // namespace
}  // namespace lumo::tool::test
