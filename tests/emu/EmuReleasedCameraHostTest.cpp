// A host that still holds a camera the line took away (its section removed from the line file):
// the camera is released, every call on it fails cleanly while the host's registry keeps it, the
// other cameras go on; also when the camera is taken away in the middle of a read of its code memory.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "platform/emu/EmuWorld.h"
#include "sdk/LumoSDK.h"
#include "tests/support/EmuWorldFixture.h"

namespace {

using lumo::os::emu::followLine;
using lumo::os::emu::LineDescription;

class ReleasedCameraHost : public lumo::testsupport::EmuWorldFixture {
protected:
    void SetUp() override {
        EmuWorldFixture::SetUp();
        TAVIX_SetKeepDevIndices(1);
        add();
        add();
        m_world->settle();
        ASSERT_EQ(TAVIX_EnumDevs(), 1);
        std::uint8_t count = 0;
        TAVIX_GetDevCount(&count);
        ASSERT_EQ(count, 2);
    }
    void TearDown() override {
        TAVIX_FreeDevs();
        TAVIX_SetKeepDevIndices(0);
        EmuWorldFixture::TearDown();
    }
    // The line file edited so that only the second camera's section is left.
    void removeFirstSection() {
        LineDescription line;
        line.cameras.push_back(m_world->camera(1).config());
        followLine(*m_world, line);
    }
};

TEST_F(ReleasedCameraHost, EveryCallOnATakenCameraFailsAndTheOthersGoOn) {
    std::array<std::uint8_t, 256> buffer{};
    ASSERT_EQ(TAVIX_RegRead(0x0020, 1, buffer.data(), 0), 1);
    removeFirstSection();
    m_world->settle();
    EXPECT_TRUE(m_world->camera(0).rom().empty()) << "the world released it";
    EXPECT_TRUE(m_world->camera(0).requests().empty());

    struct Call {
        const char* what;
        std::function<std::int32_t()> call;
    };
    auto* b = buffer.data();
    const Call calls[] = {
        {"ExtRomRead", [&] { return TAVIX_ExtRomRead(0, 64, b, 0); }},
        {"ExtRomWrite", [&] { return TAVIX_ExtRomWrite(0, 64, b, 0); }},
        {"RegRead", [&] { return TAVIX_RegRead(0x0020, 1, b, 0); }},
        {"RegWrite", [&] { return TAVIX_RegWrite(0x0020, 1, b, 0); }},
        {"SensorRegRead", [&] { return TAVIX_SensorRegRead(0x0000, 2, b, 0); }},
        {"McuDataRead", [&] { return TAVIX_McuDataRead(0x0020, 1, b, 0); }},
        {"McuCodeRead", [&] { return TAVIX_McuCodeRead(0x0000, 16, b, 0); }},
        {"ExtRomWriteEnable", [&] { return TAVIX_ExtRomWriteEnable(1, 0); }},
        {"EraseAll", [&] { return TAVIX_EraseAll(0); }},
        {"SpiCmdSectorEraseById", [&] { return TAVIX_SpiCmdSectorEraseById(0, 0); }},
        {"SpiWaitBusReady", [&] { return TAVIX_SpiWaitBusReady(100, 0); }},
        {"QueryDevExtRom", [&] { return TAVIX_QueryDevExtRom(0); }},
        {"OsdEnableGet", [&] { return TAVIX_OsdEnableGet(b, 0); }},
    };
    for (const Call& c : calls) EXPECT_EQ(c.call(), 0) << c.what;
    TAVIX_DeviceReset(0);  // answers nothing; must not bring anything back
    m_world->settle();
    EXPECT_FALSE(m_world->camera(0).present());
    EXPECT_TRUE(m_world->camera(0).rom().empty());

    EXPECT_EQ(TAVIX_RegRead(0x0020, 1, b, 1), 1) << "the other camera goes on";
    EXPECT_EQ(TAVIX_DevsDelByIndex(0), 1) << "the host lets go of it";
}

// The camera is taken away while a host's read of its ROM is under way on another thread: the read
// ends (with a failure when it was cut), nothing of the released camera is touched after it went.
TEST_F(ReleasedCameraHost, ATakenCameraInTheMiddleOfARead) {
    m_world->camera(0).setLatencyUs(100);  // a real bus time, so the read is still going on
    std::atomic<bool> done{false};
    std::int32_t result = -1;
    std::thread reader([&] {
        std::vector<std::uint8_t> rom(0x10000);
        result = TAVIX_McuCodeRead(0, 0x8000, rom.data(), 0);
        done = true;
    });
    // a bound only so that a broken world ends the test with a failure instead of a hang
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_world->camera(0).requestCount() < 50 && !done && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    const std::uint64_t before = m_world->camera(0).requestCount();
    removeFirstSection();
    reader.join();
    std::printf("released after %llu requests; the read returned %d\n", static_cast<unsigned long long>(before), result);
    EXPECT_NE(result, -1);
    EXPECT_TRUE(m_world->camera(0).rom().empty());
    EXPECT_TRUE(m_world->camera(0).requests().empty()) << "nothing logged on the released camera";
    std::uint8_t gpio = 0;
    EXPECT_EQ(TAVIX_RegRead(0x0020, 1, &gpio, 1), 1);
}

}  // namespace
