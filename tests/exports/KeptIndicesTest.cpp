// A line admits and removes cameras while others are being written: with indexes kept, no
// camera changes under its index, a vacated index is told by its key, and the camera behind a
// removal's path is found before anything lets go of it. The last case runs the registry's
// changes beside a thread that reads its own camera's ROM (the ThreadSanitizer build checks it).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/emu/EmuWorld.h"
#include "sdk/LumoSDK.h"
#include "tests/support/EmuWorldFixture.h"

namespace {

class KeptIndices : public lumo::testsupport::EmuWorldFixture {
protected:
    void SetUp() override {
        EmuWorldFixture::SetUp();
        TAVIX_SetKeepDevIndices(1);
    }
    void TearDown() override {
        TAVIX_FreeDevs();
        TAVIX_SetKeepDevIndices(0);
        EmuWorldFixture::TearDown();
    }
    std::uint8_t count() {
        std::uint8_t n = 0;
        TAVIX_GetDevCount(&n);
        return n;
    }
    std::uint32_t key(std::uint8_t index) {
        std::uint32_t k = 0;
        return TAVIX_GetDevKey(&k, index) != 0 ? k : 0;
    }
    std::string port(std::uint8_t index) {
        char text[TAVIX_PLACE_TEXT_SIZE] = "";
        return TAVIX_GetDevPort(text, sizeof text, index) != 0 ? text : "";
    }
    std::uint8_t indexOf(std::size_t camera) {
        std::uint8_t index = 0xEE;
        return TAVIX_GetDevIndexOfPath(&index, m_world->camera(camera).devicePath().c_str()) != 0 ? index : 0xEE;
    }
};

TEST_F(KeptIndices, ARemovalLeavesItsIndexVacantAndAnAdmissionTakesIt) {
    for (int i = 0; i < 3; ++i) add();
    ASSERT_EQ(TAVIX_EnumDevs(), 1);
    ASSERT_EQ(count(), 3);
    const std::uint32_t k0 = key(0), k2 = key(2);
    EXPECT_EQ(indexOf(1), 1);
    m_world->unplug(1);
    ASSERT_EQ(TAVIX_DevsDelByIndex(indexOf(1)), 1);
    // Camera 2 stays on index 2; index 1 is vacant and every call on it fails.
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(key(0), k0);
    EXPECT_EQ(key(2), k2);
    EXPECT_EQ(key(1), 0u);
    std::uint32_t rom = 0;
    EXPECT_EQ(TAVIX_GetFlashSize(&rom, 1), 0);
    EXPECT_EQ(port(2), "1-3");
    // A new camera takes the vacant index, with a key of its own.
    add();
    ASSERT_EQ(TAVIX_EnumDevs(), 1);
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(indexOf(3), 1);
    EXPECT_NE(key(1), 0u);
    EXPECT_NE(key(1), k0);
    EXPECT_NE(key(1), k2);
    EXPECT_EQ(TAVIX_QueryDevExtRom(1), 1);
    EXPECT_EQ(TAVIX_GetFlashSize(&rom, 1), 1);
    EXPECT_EQ(rom, 65536u);
    // The last index removed: the count shrinks to the highest index held.
    ASSERT_EQ(TAVIX_DevsDelByIndex(2), 1);
    EXPECT_EQ(count(), 2);
}

TEST_F(KeptIndices, CamerasComeAndGoWhileAnotherIsRead) {
    add();
    ASSERT_EQ(TAVIX_EnumDevs(), 1);
    ASSERT_EQ(TAVIX_QueryDevExtRom(0), 1);
    const std::uint32_t k0 = key(0);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread reader([&] {
        std::vector<std::uint8_t> buf(1024);
        while (!stop.load()) {
            if (TAVIX_ExtRomRead(0, 1024, buf.data(), 0) == 0) failures.fetch_add(1);
        }
    });
    for (int round = 0; round < 20; ++round) {
        const std::size_t cam = add();
        TAVIX_EnumDevs();
        const std::uint8_t index = indexOf(cam);
        ASSERT_NE(index, 0xEE);
        EXPECT_NE(index, 0);
        m_world->unplug(cam);
        TAVIX_DevsDelByIndex(index);
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(key(0), k0);
}

}  // namespace
