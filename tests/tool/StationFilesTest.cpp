// A station's files: which of them any user could change, and where a station folder puts them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "tool/StationFiles.h"

namespace lumo::tool::test {
namespace {

#if !defined(_WIN32)
// Each test gets its own scratch folder, named by process id and test name so that runs side by
// side do not collide, with a "station" folder inside where the files under judgement live.
class StationFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir =
            std::filesystem::temp_directory_path() / ("lumo-station-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir / "station");
        // The scratch root is set to 0755 so that it never counts as a folder any user may write;
        // then only the modes each case sets decide the answer.
        std::filesystem::permissions(m_dir, std::filesystem::perms(0755));
    }
    // remove_all without an error_code throws if removal fails, unlike the report fixture's
    // TearDown, which ignores errors.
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
    // Group write is accepted in both file and folder. A world-writable folder fails unless the
    // sticky bit (01777) is set, since with it other users cannot rename or delete files they do
    // not own.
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
        // Both modes are set before the call, so each case judges exactly the pair it names.
        fs::permissions(m_dir / "station", fs::perms(c.dirMode));
        const std::string answer = ChangeableByAnyUser(file.string());
        if (c.wrong == nullptr) {
            EXPECT_EQ(answer, "");
        } else {
            EXPECT_NE(answer.find(c.wrong), std::string::npos) << answer;
            // A failing answer starts with the very name given, followed by what is wrong and the
            // chmod that would put it right.
            EXPECT_EQ(answer.rfind(file.string(), 0), 0u) << answer;
        }
        // The folder goes back to 0755 so one case's folder mode never carries into the next.
        fs::permissions(m_dir / "station", fs::perms(0755));
    }
    // A name with no file behind it yields an empty answer, not a complaint.
    EXPECT_EQ(ChangeableByAnyUser((m_dir / "station" / "none.minisig").string()), "");
    // A name that leads through a link into a folder anyone may write is judged where it leads.
    fs::create_directories(m_dir / "open");
    fs::permissions(m_dir / "open", fs::perms(0777));
    std::ofstream(m_dir / "open" / "fw.bin") << "x";
    fs::permissions(m_dir / "open" / "fw.bin", fs::perms(0644));
    fs::create_symlink(m_dir / "open" / "fw.bin", m_dir / "station" / "link.bin");
    // The link itself sits in the 0755 station folder, yet the answer names "open", the folder it
    // points into.
    EXPECT_NE(ChangeableByAnyUser((m_dir / "station" / "link.bin").string()).find("open"), std::string::npos);
}

// The path is judged as the kernel walks it, link by link: a link whose next hop lies in a folder
// any user may write lets that user re-point it, wherever the name given and the file reached lie.
TEST_F(StationFiles, EveryFolderOnTheWayOfEveryLinkIsJudged) {
    namespace fs = std::filesystem;
    const fs::path safe = m_dir / "safe", open = m_dir / "open", station = m_dir / "station";
    fs::create_directories(safe);
    fs::create_directories(open);
    std::ofstream(safe / "LumoMP.ini") << "[SETTING]\n";
    fs::permissions(safe / "LumoMP.ini", fs::perms(0644));
    struct Case {
        const char* name;
        unsigned openMode;
        // make builds a case's links only after the loop has cleared those of every earlier case,
        // and returns the name to judge.
        std::function<fs::path()> make;  // the name the program is given
        const char* wrong;               // part of the answer; nullptr: nothing wrong
    };
    const Case cases[] = {
        {"a link whose next hop lies in an open folder", 0777,
         [&] {
             fs::create_symlink(safe / "LumoMP.ini", open / "hop");
             fs::create_symlink(open / "hop", station / "LumoMP.ini");
             return station / "LumoMP.ini";
         },
         "open"},
        {"the same with the sticky bit", 01777,
         [&] {
             fs::create_symlink(safe / "LumoMP.ini", open / "hop");
             fs::create_symlink(open / "hop", station / "LumoMP.ini");
             return station / "LumoMP.ini";
         },
         nullptr},
        {"a relative link into an open folder", 0777,
         [&] {
             fs::create_symlink("../safe/LumoMP.ini", open / "hop");
             fs::create_symlink("../open/hop", station / "LumoMP.ini");
             return station / "LumoMP.ini";
         },
         "open"},
        {"a linked folder in an open folder", 0777,
         [&] {
             fs::create_symlink(safe, open / "dir");
             fs::create_symlink(open / "dir", station / "conf");
             return station / "conf" / "LumoMP.ini";
         },
         "open"},
        {"a folder further up, open without the sticky bit", 0777,
         [&] {
             fs::create_directories(open / "deep" / "er");
             std::ofstream(open / "deep" / "er" / "LumoMP.ini") << "x";
             fs::permissions(open / "deep" / "er" / "LumoMP.ini", fs::perms(0644));
             return open / "deep" / "er" / "LumoMP.ini";
         },
         "open"},
        {"a link through safe folders only", 0755,
         [&] {
             fs::create_symlink(safe / "LumoMP.ini", open / "hop");
             fs::create_symlink(open / "hop", station / "LumoMP.ini");
             return station / "LumoMP.ini";
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The open folder is reset to 0755 before the links are cleared and rebuilt; the case's
        // own mode is applied only after make has run.
        fs::permissions(open, fs::perms(0755));
        // fs::remove on a path that does not exist returns false without throwing, so every case's
        // leftovers can be cleared whichever case ran before.
        for (const fs::path& p : {open / "hop", open / "dir", station / "LumoMP.ini", station / "conf"})
            fs::remove(p);
        fs::remove_all(open / "deep");
        const fs::path given = c.make();
        fs::permissions(open, fs::perms(c.openMode));
        const std::string answer = ChangeableByAnyUser(given.string());
        if (c.wrong == nullptr) {
            EXPECT_EQ(answer, "");
        } else {
            // The message must hold the full path of the offending folder, for example
            // <scratch>/open, followed by ", which any user may write".
            EXPECT_NE(answer.find((m_dir / c.wrong).string() + ", which any user may write"), std::string::npos)
                << answer;
            // Even when the trouble lies at a link's target, the answer still opens with the name
            // the program was given.
            EXPECT_EQ(answer.rfind(given.string(), 0), 0u) << answer;
        }
    }
    fs::permissions(open, fs::perms(0755));
}

TEST(StationFolder, PutsTheStationsFilesInItsFolder) {
    // Both the set folder and LUMO_STATION are process-wide, so each is cleared before the checks
    // and again at the end, keeping other tests free of a station folder.
    SetStationFolder(L"");
    ::unsetenv("LUMO_STATION");
    // With neither set, the module path comes back unchanged.
    EXPECT_EQ(StationModulePath(L"/usr/bin/LumoMP"), L"/usr/bin/LumoMP");
    ::setenv("LUMO_STATION", "/srv/line1", 1);
    EXPECT_EQ(StationModulePath(L"/usr/bin/LumoMP"), L"/srv/line1/LumoMP");
    // The trailing slash in "/srv/line2/" does not double the separator: the result is
    // "/srv/line2/LumoMP".
    SetStationFolder(L"/srv/line2/");  // --station wins over the environment
    EXPECT_EQ(StationModulePath(L"/usr/bin/LumoMP"), L"/srv/line2/LumoMP");
    SetStationFolder(L"");
    ::unsetenv("LUMO_STATION");
}
#endif

}  // namespace
}  // namespace lumo::tool::test
