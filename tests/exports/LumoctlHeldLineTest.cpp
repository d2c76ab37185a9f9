// Two programs on one line file whose ROMs they share: while this process's registry holds the
// line's cameras, lumoctl in another process sees them but cannot admit them, as another
// program on real cameras; once this one lets them go, it admits them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/DeviceWorld.h"
#include "platform/emu/EmuWorld.h"
#include "platform/emu/VirtualClock.h"
#include "sdk/LumoSDK.h"
#include "tests/support/LumoctlRunner.h"

namespace {

class LumoctlHeldLine : public lumo::testsupport::LumoctlRunner {
protected:
    void SetUp() override {
        // Each camera names its port, so the ports "1-1" and "1-2" are what the test looks for
        // later in lumoctl's JSON output.
        makeLine("lumoctl-held-",
                 "[line]\nromdir = roms\n"
                 "[camera 1]\nchip = QT7421\nport = 1-1\n"
                 "[camera 2]\nchip = QT7421\nrom = eeprom:4096\nport = 1-2\n");
        std::string error;
        m_world = lumo::os::emu::loadLineFile((m_dir / "line.ini").string(), &error);
        ASSERT_TRUE(m_world) << error;
        m_clock = lumo::os::emu::VirtualClock::install();
        lumo::os::installDeviceWorld(m_world);
    }
    void TearDown() override {
        // Teardown runs in the reverse order of SetUp: the registry lets go of the cameras, then
        // the world is removed, then the clock.
        TAVIX_FreeDevs();
        lumo::os::installDeviceWorld(nullptr);
        m_world.reset();
        lumo::os::installClock(nullptr);
        LumoctlRunner::TearDown();
    }
    // Counts matches that do not overlap, because each search resumes past the previous match; for
    // example, "aa" occurs once in "aaa".
    static std::size_t occurrences(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
        return n;
    }
    std::shared_ptr<lumo::os::emu::VirtualClock> m_clock;
    std::shared_ptr<lumo::os::emu::EmuWorld> m_world;
};

TEST_F(LumoctlHeldLine, AnotherProgramSeesTheHeldCamerasNotAdmitted) {
    // Enumerating here makes this process's registry hold both cameras before lumoctl runs.
    TAVIX_EnumDevs();
    std::uint8_t held = 0;
    TAVIX_GetDevCount(&held);
    ASSERT_EQ(held, 2);
    std::string out;
    ASSERT_EQ(run("--json list", &out), 0) << err();
    // rfind at position 0 checks a prefix: the output must begin with an empty cameras array.
    EXPECT_EQ(out.rfind("{\"cameras\":[],", 0), 0u) << "admitted cameras this process holds: " << out;
    EXPECT_NE(out.find("{\"port\":\"1-1\","), std::string::npos) << out;
    EXPECT_NE(out.find("{\"port\":\"1-2\","), std::string::npos) << out;
    // Each held camera gets its own not-admitted entry naming another program, so there are
    // exactly two.
    EXPECT_EQ(occurrences(out, "another program"), 2u) << out;

    TAVIX_FreeDevs();
    ASSERT_EQ(run("--json list", &out), 0) << err();
    // Index 1 exists only when both cameras, at indices 0 and 1, are admitted.
    EXPECT_NE(out.find("\"index\":1,"), std::string::npos) << "both cameras admitted once let go: " << out;
    EXPECT_NE(out.find("\"notAdmitted\":[]}"), std::string::npos) << out;
}

}  // namespace
