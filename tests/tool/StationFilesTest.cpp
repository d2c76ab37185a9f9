// A station's files: which of them any user could change, and where a station folder puts them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "tool/StationFiles.h"

namespace lumo::tool::test {
namespace {

#if !defined(_WIN32)
class StationFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir =
            std::filesystem::temp_directory_path() / ("lumo-station-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir / "station");
        std::filesystem::permissions(m_dir, std::filesystem::perms(0755));
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::filesystem::path m_dir;
};

TEST_F(StationFiles, AFileAnyUserCanChangeIsNamedWithItsFix) {
    namespace fs = std::filesystem;
    const fs::path file = m_dir / "station" / "fw.bin";
    struct Case {
        const char* name;
        unsigned fileMode, dirMode;
        const char* wrong;  // part of the answer; nullptr: nothing wrong
    };
    const Case cases[] = {
        {"owner's files", 0644, 0755, nullptr},
        {"group-writable", 0664, 0775, nullptr},
        {"world-writable file", 0666, 0755, "can be changed by any user: chmod o-w"},
        {"world-writable folder", 0644, 0777, "which any user may write: chmod o-w"},
        {"world-writable folder with the sticky bit", 0644, 01777, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file) << "x";
        fs::permissions(file, fs::perms(c.fileMode));
        fs::permissions(m_dir / "station", fs::perms(c.dirMode));
        const std::string answer = ChangeableByAnyUser(file.string());
        if (c.wrong == nullptr) {
            EXPECT_EQ(answer, "");
        } else {
            EXPECT_NE(answer.find(c.wrong), std::string::npos) << answer;
            EXPECT_EQ(answer.rfind(file.string(), 0), 0u) << answer;
        }
        fs::permissions(m_dir / "station", fs::perms(0755));
    }
    EXPECT_EQ(ChangeableByAnyUser((m_dir / "station" / "none.minisig").string()), "");
    // A name that leads through a link into a folder anyone may write is judged where it leads.
    fs::create_directories(m_dir / "open");
    fs::permissions(m_dir / "open", fs::perms(0777));
    std::ofstream(m_dir / "open" / "fw.bin") << "x";
    fs::permissions(m_dir / "open" / "fw.bin", fs::perms(0644));
    fs::create_symlink(m_dir / "open" / "fw.bin", m_dir / "station" / "link.bin");
    EXPECT_NE(ChangeableByAnyUser((m_dir / "station" / "link.bin").string()).find("open"), std::string::npos);
}

TEST(StationFolder, PutsTheStationsFilesInItsFolder) {
    SetStationFolder(L"");
    ::unsetenv("LUMO_STATION");
    EXPECT_EQ(StationModulePath(L"/usr/bin/LumoMP"), L"/usr/bin/LumoMP");
    ::setenv("LUMO_STATION", "/srv/line1", 1);
    EXPECT_EQ(StationModulePath(L"/usr/bin/LumoMP"), L"/srv/line1/LumoMP");
    SetStationFolder(L"/srv/line2/");  // --station wins over the environment
    EXPECT_EQ(StationModulePath(L"/usr/bin/LumoMP"), L"/srv/line2/LumoMP");
    SetStationFolder(L"");
    ::unsetenv("LUMO_STATION");
}
#endif

}  // namespace
}  // namespace lumo::tool::test
