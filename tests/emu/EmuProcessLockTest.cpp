// Two processes on one line file: a camera whose ROM file they share is held by one at a time,
// as the real world's device node is. (Linux only: the second process is a fork.)
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/emu/EmuWorld.h"

namespace lumo::os::emu::test {
namespace {

constexpr std::uint32_t kOpened = 0;

// A second process on the same line file that opens the first camera exclusively when asked,
// answers with the open's error (kOpened when it got it) and closes it again at once.
class OtherProcess {
public:
    explicit OtherProcess(const std::string& lineFile) {
        int ask[2], answer[2];
        if (::pipe(ask) != 0 || ::pipe(answer) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ask[1]);
            ::close(answer[0]);
            serve(lineFile, ask[0], answer[1]);
        }
        ::close(ask[0]);
        ::close(answer[1]);
        m_ask = ask[1];
        m_answer = answer[0];
    }
    ~OtherProcess() {
        ::close(m_ask);  // the child's end of file: it leaves
        ::close(m_answer);
        int status = 0;
        if (m_pid > 0) ::waitpid(m_pid, &status, 0);
    }

    // The error of its exclusive open of the first camera; -1 when it did not answer.
    std::int64_t tryOpen() {
        const char go = 'o';
        std::uint32_t error = 0;
        if (::write(m_ask, &go, 1) != 1 || ::read(m_answer, &error, sizeof error) != sizeof error) return -1;
        return error;
    }

private:
    [[noreturn]] static void serve(const std::string& lineFile, int ask, int answer) {
        std::string loadError;
        auto world = loadLineFile(lineFile, &loadError);
        char go;
        while (world && ::read(ask, &go, 1) == 1) {
            std::uint32_t error = kOpened;
            if (world->CreateFile(world->camera(0).devicePath(), 0xC0000000u, 0, 0, &error)) error = kOpened;
            if (::write(answer, &error, sizeof error) != sizeof error) break;
        }
        world.reset();
        ::_exit(0);
    }

    pid_t m_pid = -1;
    int m_ask = -1, m_answer = -1;
};

class EmuProcessLockT : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("lumo-emulock-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::filesystem::path m_dir;
};

// Held by this process through an exclusive handle, then let go by closing it, and by the
// camera leaving the bus while the handle still exists; a camera without a ROM file is this
// process's alone, as before.
TEST_F(EmuProcessLockT, ACameraWhoseRomIsSharedIsHeldByOneProcessAtATime) {
    struct Case {
        const char* name;
        const char* line;
        std::int64_t whileHeld;  // the other process's open while this one holds the camera
    };
    const Case cases[] = {
        {"ROM file in the romdir", "[line]\nromdir = roms\n[camera 1]\nchip = QT7421\n", ERROR_SHARING_VIOLATION},
        {"ROM in memory", "[camera 1]\nchip = QT7421\n", kOpened},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string lineFile = (m_dir / "line.ini").string();
        std::ofstream(lineFile) << c.line;
        OtherProcess other(lineFile);  // forked before this process starts the world's thread
        std::string error;
        auto world = loadLineFile(lineFile, &error);
        ASSERT_TRUE(world) << error;
        const std::wstring path = world->camera(0).devicePath();
        std::uint32_t lastError = 0;

        auto held = world->CreateFile(path, 0xC0000000u, 0, 0, &lastError);
        ASSERT_TRUE(held) << lastError;
        EXPECT_EQ(other.tryOpen(), c.whileHeld) << "while this process holds it";
        held.reset();
        EXPECT_EQ(other.tryOpen(), kOpened) << "once the handle is closed";

        held = world->CreateFile(path, 0xC0000000u, 0, 0, &lastError);
        ASSERT_TRUE(held) << lastError;
        EXPECT_EQ(other.tryOpen(), c.whileHeld) << "held again";
        world->unplug(0);
        world->plug(0);
        EXPECT_EQ(other.tryOpen(), kOpened) << "once the camera left the bus, its old handle still here";
        held.reset();
        world.reset();
        std::filesystem::remove_all(m_dir / "roms");
    }
}

}  // namespace
}  // namespace lumo::os::emu::test
