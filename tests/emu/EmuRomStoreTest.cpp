// The ROM backing file under two programs of one line: the file another store maps is never
// truncated or rewritten (its mapping would end the program with a bus error), and a new file
// appears whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/emu/EmuRomStore.h"

namespace lumo::os::emu {
namespace {

namespace fs = std::filesystem;

class EmuRomStoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("lumo-romstore-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = (m_dir / "camera-1.rom").string();
    }
    void TearDown() override { fs::remove_all(m_dir); }
    static ino_t inode(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    fs::path m_dir;
    std::string m_path;
};

TEST_F(EmuRomStoreFile, ASecondStoreOfTheSameSizeSharesTheFile) {
    std::string error;
    EmuRomStore first(m_path, 2048, {0x11, 0x22}, 0x00, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(fs::file_size(m_path), 2049u);
    const ino_t before = inode(m_path);
    first.bytes()[100] = 0x5A;
    EmuRomStore second(m_path, 2048, {0x33}, 0x00, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(inode(m_path), before);
    EXPECT_EQ(second.bytes()[0], 0x11) << "the existing ROM was written afresh";
    EXPECT_EQ(second.bytes()[100], 0x5A);
    // Nothing of the making is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

// A line whose camera now has another ROM size gets a new file; a store that maps the old one
// keeps all of its bytes (a truncation would make this read fault).
TEST_F(EmuRomStoreFile, AFileOfAnotherSizeIsReplacedNeverShrunk) {
    std::string error;
    EmuRomStore first(m_path, 32768, {0x11}, 0x00, &error);
    ASSERT_EQ(error, "");
    std::fill_n(first.bytes(), 32768, 0x77);
    EmuRomStore second(m_path, 2048, {0x22}, 0x00, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(fs::file_size(m_path), 2049u);
    EXPECT_EQ(second.bytes()[0], 0x22);
    EXPECT_EQ(std::count(first.bytes(), first.bytes() + 32768, 0x77), 32768);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace lumo::os::emu
