// A shift described in a line file, and the emulated operator that plays it: the [shift] section's
// keys with strict errors, a camera taken away releasing what it holds, and a shift played by
// itself on the verdicts a host announces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/Clock.h"
#include "platform/VerdictNotice.h"
#include "platform/emu/EmuShift.h"
#include "platform/emu/EmuWorld.h"
#include "platform/emu/VirtualClock.h"

namespace lumo::os::emu::test {
namespace {

// Each test gets its own empty directory, named by process id and test name, so two runs or two
// tests never share a line file; every call to write replaces the same line.ini.
class ShiftFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir =
            std::filesystem::temp_directory_path() / ("lumo-shift-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removed before it is created, so a directory left by an earlier run with the same
        // process id and test name starts empty.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // The temporary ofstream truncates the file and is closed at the end of the statement, so the
    // whole text is on disk before the returned path reaches parseLineFile.
    std::string write(const std::string& text) {
        const auto p = dir / "line.ini";
        std::ofstream(p) << text;
        return p.string();
    }
    std::filesystem::path dir;
};

// Each case is a [shift] section alone, parsed and compared field by field with what it should
// give, including the defaults for keys left out.
TEST_F(ShiftFile, GoodSectionsGiveTheShift) {
    struct Case {
        const char* text;
        std::vector<std::string> ports;
        std::uint32_t cameras, handlingMs, removalMs, faultPercent, seed, eepromBytes, latencyUs;
        const char* flashName;
        const char* prefix;
    } cases[] = {
        // the defaults: an EEPROM of 2 KB, 4 s to plug, 2 s to take away, no faults
        {"[shift]\nports = 1-1, 1-2\ncameras = 10\n", {"1-1", "1-2"}, 10, 4000, 2000, 0, 1, 2048, 0, "", "SN"},
        {"[shift]\nports = 3\ncameras = 1\n", {"1-1", "1-2", "1-3"}, 1, 4000, 2000, 0, 1, 2048, 0, "", "SN"},
        {"; a whole line\n[shift]\nPorts = 2-1.1,2-1.2\ncameras = 0x10\nhandling_ms = 0\nremoval_ms = 3600000\n"
         "fault_percent = 100\nseed = 0xFFFFFFFF\nrom = eeprom:32768\nlatency_us = 250\nserial_prefix = L-7_a.\n",
         {"2-1.1", "2-1.2"},
         16,
         0,
         3'600'000,
         100,
         0xFFFFFFFF,
         32768,
         250,
         "",
         "L-7_a."},
        {"[shift]\nrom = spi\nports = 1\ncameras = 2\n", {"1-1"}, 2, 4000, 2000, 0, 1, 0, 0, "", "SN"},
        {"[shift]\nrom = spi:winbond w25x10cl\nports = 1\ncameras = 2\n",
         {"1-1"},
         2,
         4000,
         2000,
         0,
         1,
         0,
         0,
         "WINBOND W25X10CL",
         "SN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LineDescription line;
        std::string error;
        ASSERT_TRUE(parseLineFile(write(c.text), &line, &error)) << error;
        ASSERT_TRUE(line.shift.has_value());
        const ShiftSetup& s = *line.shift;
        EXPECT_EQ(s.ports, c.ports);
        EXPECT_EQ(s.cameras, c.cameras);
        EXPECT_EQ(s.handlingMs, c.handlingMs);
        EXPECT_EQ(s.removalMs, c.removalMs);
        EXPECT_EQ(s.faultPercent, c.faultPercent);
        EXPECT_EQ(s.seed, c.seed);
        EXPECT_EQ(s.eepromBytes, c.eepromBytes);
        EXPECT_EQ(s.latencyUs, c.latencyUs);
        EXPECT_EQ(s.flashName, c.flashName);
        EXPECT_EQ(s.serialPrefix, c.prefix);
        // A [shift] section makes no [camera] entries of its own.
        EXPECT_TRUE(line.cameras.empty());
    }
    // A line without [shift] has none; a shift beside cameras in other ports is fine.
    LineDescription line;
    std::string error;
    ASSERT_TRUE(parseLineFile(write("[camera 1]\n"), &line, &error)) << error;
    EXPECT_FALSE(line.shift.has_value());
    // The shift's port 2-1 and the camera's port 2-2 differ; the last bad case shows the clash
    // when a camera keeps its default port 1-1.
    ASSERT_TRUE(parseLineFile(write("[shift]\nports = 2-1\ncameras = 1\n[camera 1]\nport = 2-2\n"), &line, &error))
        << error;
    EXPECT_TRUE(line.shift.has_value());
    EXPECT_EQ(line.cameras.size(), 1u);
}

// Each error must begin with the file's path and ":N: ", where N is the line of the offending key
// or of a second [shift] header, or 1, the header's line, when a needed key is missing; the
// message must also name the key or the problem.
TEST_F(ShiftFile, BadSectionsNameTheLineAndTheKey) {
    struct Case {
        const char* text;
        const char* where;
        const char* what;
    } cases[] = {
        {"[shift]\nports = 1\ncameras = 0\n", ":3: ", "cameras"},
        {"[shift]\nports = 1\ncameras = 100001\n", ":3: ", "cameras"},
        {"[shift]\nports = 1\ncameras = ten\n", ":3: ", "cameras"},
        {"[shift]\nports = 0\ncameras = 1\n", ":2: ", "ports"},
        {"[shift]\nports = 257\ncameras = 1\n", ":2: ", "ports"},
        {"[shift]\nports = 1-1,,1-2\ncameras = 1\n", ":2: ", "ports"},
        {"[shift]\nports = 1-1, 1-1\ncameras = 1\n", ":2: ", "named twice"},
        {"[shift]\nports =\ncameras = 1\n", ":2: ", "ports"},
        {"[shift]\nports = 1\ncameras = 1\nhandling_ms = -1\n", ":4: ", "handling_ms"},
        {"[shift]\nports = 1\ncameras = 1\nremoval_ms = 3600001\n", ":4: ", "removal_ms"},
        {"[shift]\nports = 1\ncameras = 1\nfault_percent = 101\n", ":4: ", "fault_percent"},
        {"[shift]\nports = 1\ncameras = 1\nseed = 0x100000000\n", ":4: ", "seed"},
        {"[shift]\nports = 1\ncameras = 1\nrom = eeprom:1000\n", ":4: ", "rom"},
        {"[shift]\nports = 1\ncameras = 1\nrom = spi:NOBODY X1\n", ":4: ", "rom"},
        {"[shift]\nports = 1\ncameras = 1\nrom = flash\n", ":4: ", "rom"},
        {"[shift]\nports = 1\ncameras = 1\nlatency_us = 1000001\n", ":4: ", "latency_us"},
        {"[shift]\nports = 1\ncameras = 1\nserial_prefix = A B\n", ":4: ", "serial_prefix"},
        {"[shift]\nports = 1\ncameras = 1\nserial_prefix =\n", ":4: ", "serial_prefix"},
        {"[shift]\nports = 1\ncameras = 1\noperators = 2\n", ":4: ", "unknown key 'operators' in [shift]"},
        {"[shift]\ncameras = 1\n", ":1: ", "[shift] needs ports"},
        {"[shift]\nports = 4\n", ":1: ", "[shift] needs cameras"},
        {"[shift]\nports = 1\ncameras = 1\n[shift]\n", ":4: ", "[shift] appears twice"},
        {"[shift]\nports = 1-1\ncameras = 1\n[camera 1]\n", ":4: ", "port 1-1"},  // the camera's default port
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LineDescription line;
        std::string error;
        const std::string path = write(c.text);
        EXPECT_FALSE(parseLineFile(path, &line, &error));
        // rfind with a start of 0 only matches at the beginning, so this checks that the error
        // starts with the path and line.
        EXPECT_EQ(error.rfind(path + c.where, 0), 0u) << error;
        EXPECT_NE(error.find(c.what), std::string::npos) << error;
    }
}

// The sample is read from the source tree through LUMO_SOURCE_DIR, so it only has to load and
// carry 16 ports with faults turned on.
TEST_F(ShiftFile, TheSampleShiftLoads) {
    LineDescription line;
    std::string error;
    ASSERT_TRUE(parseLineFile(std::string(LUMO_SOURCE_DIR) + "/samples/shift16.ini", &line, &error)) << error;
    ASSERT_TRUE(line.shift.has_value());
    EXPECT_EQ(line.shift->ports.size(), 16u);
    EXPECT_GT(line.shift->faultPercent, 0u);
}

// The virtual clock is installed before the world is made; TearDown drops the world before
// uninstalling the clock, the reverse of that order.
class Shift : public ::testing::Test {
protected:
    void SetUp() override {
        clock = VirtualClock::install();
        world = std::make_shared<EmuWorld>();
    }
    void TearDown() override {
        world.reset();
        installClock(nullptr);
    }
    std::shared_ptr<VirtualClock> clock;
    std::shared_ptr<EmuWorld> world;
};

// A camera taken away for good drops its ROM, its memories and its log; its index stays, and
// neither a plug nor the end of a reset brings it back.
TEST_F(Shift, AReleasedCameraHoldsNothingAndStaysAway) {
    CameraConfig c;
    c.name = "a";
    c.rom = RomKind::Eeprom;
    c.eepromBytes = 2048;
    // The config is reused for the second camera; the later check that the first is still named
    // "a" requires each camera to keep its own config.
    const std::size_t a = world->addCamera(c);
    c.name = "b";
    const std::size_t b = world->addCamera(c);
    world->settle();
    // Something is written first, so the empty ROM after release shows the release dropped it.
    world->camera(a).writeRom(0, {1, 2, 3});
    world->release(a);
    EXPECT_FALSE(world->camera(a).present());
    EXPECT_TRUE(world->camera(a).rom().empty());
    EXPECT_EQ(world->camera(a).romSize(), 0u);
    EXPECT_TRUE(world->camera(a).requests().empty());
    EXPECT_EQ(world->camera(a).reg(0x0026), 0u);
    // Writes and a plug after the release must not bring anything back: the camera stays absent
    // and keeps only its config.
    world->camera(a).setReg(0x0026, 1);
    world->camera(a).writeRom(0, {1});
    world->plug(a);
    world->settle();
    EXPECT_FALSE(world->camera(a).present());
    EXPECT_EQ(world->camera(a).config().name, "a");
    // the other camera is untouched
    EXPECT_TRUE(world->camera(b).present());
    EXPECT_EQ(world->camera(b).romSize(), 2048u);
    // The other camera still answers to its name at the same index.
    EXPECT_EQ(*world->findCamera("b"), b);
}

// The operator on its own thread plays a shift on the verdicts a host announces: one camera per
// port at a time, each taken away only after its verdict, every camera plugged and taken away.
TEST_F(Shift, APlayerPlaysTheShiftOnTheAnnouncedVerdicts) {
    // 20 cameras through 3 ports, so each port takes several cameras in turn.
    ShiftSetup setup;
    setup.ports = {"1-1", "1-2", "1-3"};
    setup.cameras = 20;
    setup.handlingMs = 1000;
    setup.removalMs = 500;
    // Both maps are guarded by mu: the callback writes takenAway on the player's thread while the
    // loop below writes announced.
    std::map<std::string, int> takenAway;  // by serial; the player's thread
    std::map<std::string, bool> announced;
    std::mutex mu;
    // Called on the player's thread each time a camera is taken away; it counts the removal and
    // fails if no verdict had been announced for that serial yet.
    EmuShiftPlayer player(world, setup, [&](std::size_t, EmuCamera& camera) {
        std::lock_guard lock(mu);
        ++takenAway[camera.config().serial];
        EXPECT_TRUE(announced[camera.config().serial]) << "taken away before its verdict";
    });
    std::size_t steps = 0;
    // Plays the host: each pass announces a verdict for every present camera and checks that no
    // port holds two at once.
    while (!player.Done()) {
        // the host: the verdict of every present camera, on show as soon as it is there
        std::map<std::string, int> perPort;
        for (std::size_t i = 0; i < world->cameraCount(); ++i) {
            EmuCamera& cam = world->camera(i);
            if (!cam.present()) continue;
            EXPECT_EQ(++perPort[cam.config().port], 1) << "two cameras in port " << cam.config().port;
            {
                std::lock_guard lock(mu);
                announced[cam.config().serial] = true;
            }
            // The notice the player waits for before it takes this camera away.
            noteVerdictShown(cam.config().port, cam.config().serial);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A bound in passes, so a player that never finishes fails the test instead of hanging it.
        ASSERT_LT(++steps, 100'000u) << "the shift does not end";
    }
    // The player added exactly the shift's number of cameras, each taken away once and each
    // holding no ROM afterwards.
    EXPECT_EQ(world->cameraCount(), setup.cameras);
    std::lock_guard lock(mu);
    ASSERT_EQ(takenAway.size(), setup.cameras);
    for (const auto& [serial, n] : takenAway) EXPECT_EQ(n, 1) << serial;
    for (std::size_t i = 0; i < world->cameraCount(); ++i) EXPECT_TRUE(world->camera(i).rom().empty());
}

}  // namespace
}  // namespace lumo::os::emu::test
