/*
 * Tests the trace facility: the on-disk form of a record, the prefix and conversions of a
 * formatted record, how the switches come from TvDbgCfg.ini and the per-user registry, and file
 * output when writes fail or many threads write at once. TraceFixture gives each test its own
 * folder and, off Windows, points XDG_CONFIG_HOME at that folder's cfg, so the registry file it
 * writes is the one that is read. It resets trace state before and after each test. A test writes
 * the ini and registry first, then calls start() to read them, then traces and reads the log back
 * raw or through decodeLog.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/trace/DEdura.h"
#include "common/trace/DEduraInternal.h"
#include "platform/MessageBox.h"
#include "tools/dedura-cat/DeduraDecode.h"

namespace fs = std::filesystem;
using lumo::trace::fileForm;

namespace {

// On Windows the per-user registry is HKEY_CURRENT_USER itself, which these tests cannot give
// a private copy of, and there is no /dev.
#if defined(_WIN32)
constexpr bool kOnWindows = true;
#else
constexpr bool kOnWindows = false;
#endif

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A private executable directory with its TvDbgCfg.ini and a private per-user registry.
class TraceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep runs and tests apart, and remove_all clears
        // anything a previous run left behind.
        m_dir = fs::temp_directory_path() / ("lumo-trace-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "cfg" / "lumo");
#if !defined(_WIN32)  // on Windows the per-user registry is the system's, not a file
        ::setenv("XDG_CONFIG_HOME", (m_dir / "cfg").c_str(), 1);
#endif
        // Clears switches and the log path so nothing from an earlier test carries over.
        lumo::trace::reset();
    }
    void TearDown() override {
        lumo::trace::reset();
        // Removes any message-box hook a test installed, so later tests use the default.
        lumo::os::installMessageBox(nullptr);
        fs::remove_all(m_dir);
    }
    // Every body is placed under the [OUTPUT] section header.
    void ini(const std::string& body) { std::ofstream(m_dir / "TvDbgCfg.ini") << "[OUTPUT]\n" << body; }
    void registry(const std::string& body) {
        // Writes the text registry form, with the body's values under HKEY_CURRENT_USER\DEdura.
        std::ofstream(m_dir / "cfg" / "lumo" / "registry.reg") << "REGEDIT4\n\n[HKEY_CURRENT_USER\\DEdura]\n" << body;
    }
    // Passes the folder with a trailing slash plus the ini's name; calling it again re-reads both
    // sources.
    void start() { lumo::trace::initializeIn(m_dir.string() + "/", L"TvDbgCfg.ini"); }
    std::string log() { return slurp(lumo::trace::logFilePath()); }

    fs::path m_dir;
};

}  // namespace

TEST(TraceFileForm, ShiftWrapLineFeedAndEnding) {
    struct Case {
        const char* name;
        std::string text;
        std::string form;
    } const cases[] = {
        {"plain", "AB C\n", std::string("\x81\x82 \x83\r\n ", 7)},
        {"wrap 0xC0-0xFF to 0x00-0x3F", "\xC0\xFF\n", std::string("\x00\x3F\r\n ", 5)},
        {"own line feed: shifted before it only", "A\nB C\n", std::string("\x81\nB C\r\n ", 8)},
        {"no line feed: last byte becomes CR", "ABC", std::string("\x81\x82\r\n ", 5)},
    };
    // Each case traces the byte map: 'A' (0x41) becomes 0x81, so 0x40 is added; 0xC0 wraps to 0x00
    // and 0xFF to 0x3F; a blank stays. Text that ends in a line feed gets CR LF plus a blank. Text
    // without one has its last byte replaced by CR. An embedded line feed stays, with only the
    // bytes before it shifted.
    for (const auto& c : cases) {
        const std::string f = fileForm(c.text);
        EXPECT_EQ(f, c.form) << c.name;
        // In every case the file form is exactly two bytes longer than the text.
        EXPECT_EQ(f.size(), c.text.size() + 2) << c.name;  // n + 1 with n counting the terminator
    }
}

TEST(TraceFormat, PrefixAlignmentAndWideStrings) {
    // A variadic lambda builds a real va_list to pass to formatRecord.
    auto fmt = [](const wchar_t* file, int line, const char* f, ...) {
        va_list a;
        va_start(a, f);
        std::string s = lumo::trace::formatRecord(file, line, f, a);
        va_end(a);
        return s;
    };
    // 12-character name at line 123: eight blanks, the name, (0123), " : ".
    EXPECT_EQ(fmt(L".\\abcdefgh.cpp", 123, "%s ===>", "X::Y"), "        abcdefgh.cpp(0123) : X::Y ===>\n");
    // The name is right-aligned in 20 columns (".\a.cpp" leaves "a.cpp" with 15 blanks). Line
    // numbers are padded to four digits, and a five-digit one is printed in full.
    EXPECT_EQ(fmt(L".\\a.cpp", 12345, "v"), "               a.cpp(12345) : v\n");
    // %ws and %S both take wide strings, a width pads them on the left, and %% gives a literal
    // percent.
    EXPECT_EQ(fmt(L".\\a.cpp", 1, "%ws|%S|%5ws|%%ws", L"wide", L"caps", L"r"),
              "               a.cpp(0001) : wide|caps|    r|%ws\n");
    // Wide text comes out as UTF-8: U+00E9 as C3 A9 and U+4E2D as E4 B8 AD.
    EXPECT_EQ(fmt(L".\\a.cpp", 1, "%ws", L"\u00e9\u4e2d"), "               a.cpp(0001) : \xC3\xA9\xE4\xB8\xAD\n");
    // 5000 characters of argument are cut to a 4095-byte record, which leaves no room for the line
    // feed.
    const std::string cut = fmt(L".\\a.cpp", 1, "%s", std::string(5000, 'q').c_str());
    EXPECT_EQ(cut.size(), 4095u);
    EXPECT_EQ(cut.back(), 'q');  // no room left for the line feed
    // With no line feed, the last 'q' becomes CR. The byte before it is 'q' (0x71) shifted to
    // 0xB1, followed by CR, LF and the blank, at offsets 4093 to 4096.
    EXPECT_EQ(fileForm(cut).substr(4093), std::string("\xB1\r\n ", 4));
}

TEST_F(TraceFixture, RecordLandsByteForByte) {
    ini("FILE=1\n");
    start();
    ASSERT_FALSE(lumo::trace::logFilePath().empty());
    // The object is built with file, line and level, then called like printf.
    xtracing_output_debug_string(L".\\abcdefgh.cpp", 123, 0)("%s=%d", "k", 7);
    const std::string text = "        abcdefgh.cpp(0123) : k=7\n";
    // The log holds exactly one record's file form, and decoding gives it back without its line
    // feed.
    EXPECT_EQ(log(), fileForm(text));
    EXPECT_EQ(lumo::trace::decodeLog(log()), std::vector<std::string>{text.substr(0, text.size() - 1)});
}

TEST_F(TraceFixture, NothingBeforeStartUpOrWithBothOutputsOff) {
    int evaluated = 0;
    // The counter shows whether the macro evaluated its arguments; zero means it did not, both
    // before start-up and with both outputs off.
    auto arg = [&] { return ++evaluated; };
    XTRACE(0)("%d", arg());  // before start-up
    ini("FILE=0\nVIEW=0\nLEVEL_0=1\n");
    start();
    for (int level = 0; level <= 4; ++level) XTRACE(level)("%d", arg());
    EXPECT_EQ(evaluated, 0);
    EXPECT_TRUE(lumo::trace::logFilePath().empty());
    // With the file output off, there is no log path and nothing is written into the per-user
    // config folder.
    EXPECT_TRUE(fs::is_empty(m_dir / "cfg" / "lumo"));
}

TEST_F(TraceFixture, DefaultsAndLevelXAloneOff) {
    // With no ini file, the switches fall back to both outputs off and all five levels on.
    start();  // no ini: both outputs off, every level on
    auto sw = lumo::trace::switches();
    EXPECT_EQ(sw.file, 0);
    EXPECT_EQ(sw.view, 0);
    for (int l = 0; l < 5; ++l) EXPECT_EQ(sw.level[l], 1);

    // LEVEL_X turns off level 4 alone; levels outside 0 to 4 are never enabled.
    ini("FILE=1\nLEVEL_X=0\n");
    start();
    for (int l = 0; l < 4; ++l) EXPECT_TRUE(xtracing_enabled(l)) << l;
    EXPECT_FALSE(xtracing_enabled(4));
    EXPECT_FALSE(xtracing_enabled(5));
    EXPECT_FALSE(xtracing_enabled(-1));
    XTRACE(4)("failure XXXXXXXXXX");
    XTRACE(2)("kept");
    // Only the level-2 record reaches the file, because the level-4 one is dropped.
    const auto recs = lumo::trace::decodeLog(log());
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_NE(recs[0].find("kept"), std::string::npos);
}

TEST_F(TraceFixture, RegistryOverridesIniAndAbsentValuesLeaveIt) {
    if (kOnWindows) GTEST_SKIP() << "the per-user registry is the system's; windows_os_tests read it";
    ini("FILE=0\nLEVEL_1=0\nLEVEL_2=0\n");
    // LOGFILE sets the file switch. A one-byte value supplies only the low byte. A value longer
    // than four bytes is ignored. A string is read as its raw UTF-16 bytes.
    registry(
        "\"LOGFILE\"=dword:00000001\n"
        "\"LEVEL_0\"=hex:00\n"              // one byte: the low byte only
        "\"LEVEL_2\"=hex:01,00,00,00,00\n"  // larger than 4 bytes: ignored
        "\"LEVEL_3\"=\"x\"\n");             // a 4-byte UTF-16 string, read as raw bytes
    start();
    const auto sw = lumo::trace::switches();
    EXPECT_EQ(sw.file, 1);
    EXPECT_EQ(sw.view, 0);
    EXPECT_EQ(sw.level[0], 0);
    EXPECT_EQ(sw.level[1], 0);  // absent in the registry: the ini's value stands
    EXPECT_EQ(sw.level[2], 0);
    // "x" with its terminator is the bytes 78 00 00 00, which reads as 0x78.
    EXPECT_EQ(sw.level[3], 0x78);
    EXPECT_EQ(sw.level[4], 1);
    // Because the registry turned the file output on, start-up created the log file.
    EXPECT_TRUE(fs::exists(lumo::trace::logFilePath()));
}

TEST_F(TraceFixture, GarbledConfigurationGivesDefaults) {
    if (kOnWindows) GTEST_SKIP() << "the per-user registry is the system's; windows_os_tests read it";
    // Malformed ini and registry text must parse to defaults, not fail start-up.
    std::ofstream(m_dir / "TvDbgCfg.ini") << "\x01\xff[OUTPUT\n=\n[[]]\nFILE\n";
    std::ofstream(m_dir / "cfg" / "lumo" / "registry.reg") << "[HKEY_CURRENT_USER\\DEdura\n\"VIEW\"=dword:zz\n\"";
    start();
    const auto sw = lumo::trace::switches();
    EXPECT_EQ(sw.file, 0);
    EXPECT_EQ(sw.view, 0);
    EXPECT_EQ(sw.level[4], 1);
}

// A program folder whose name is outside ASCII: its settings are read and its log lands there.
TEST_F(TraceFixture, ProgramFolderOutsideAscii) {
    // Paths through UTF-8, which both systems convert without the process locale.
    const fs::path folder = m_dir / fs::path(u8"\u7a0b\u5f0f-\u00e9");
    fs::create_directories(folder);
    std::ofstream(folder / "TvDbgCfg.ini") << "[OUTPUT]\nFILE=1\n";
    const std::u8string folderUtf8 = folder.u8string();
    // The folder is passed to initializeIn as UTF-8 bytes in a narrow string.
    lumo::trace::initializeIn(std::string(folderUtf8.begin(), folderUtf8.end()) + "/", L"TvDbgCfg.ini");
    XTRACE(1)("record in %ws", L"\u00e9");
    const std::string logUtf8 = lumo::trace::logFilePath();
    // The log path comes back as UTF-8 too, so it is rebuilt through u8string so that it compares
    // with folder.
    const fs::path file(std::u8string(logUtf8.begin(), logUtf8.end()));
    EXPECT_EQ(file.parent_path(), folder);
    const auto recs = lumo::trace::decodeLog(slurp(file));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_NE(recs[0].find("record in \xC3\xA9"), std::string::npos) << recs[0];
}

TEST_F(TraceFixture, AppendsToAnExistingFile) {
    ini("FILE=1\n");
    start();
    { std::ofstream(lumo::trace::logFilePath(), std::ios::binary) << "old"; }
    start();  // the same second: the same name, kept
    XTRACE(1)("new");
    const std::string content = log();
    ASSERT_GE(content.size(), 3u);
    // The old bytes stay in front, and the new record is added after them.
    EXPECT_EQ(content.substr(0, 3), "old");
    EXPECT_GT(content.size(), 10u);
}

TEST_F(TraceFixture, UnwritableDirectoryDropsFileRecords) {
    ini("FILE=1\n");
    start();
    // Points the log into a folder that does not exist, so opening it fails.
    lumo::trace::setLogFilePath((m_dir / "no-such-dir" / "x.log").string());
    static int boxes = 0;
    boxes = 0;
    // The hook captures nothing, so its count lives in a static that is reset just above.
    lumo::os::installMessageBox([](std::uint64_t, const std::wstring&, const std::wstring&, std::uint32_t) {
        ++boxes;
        return lumo::os::IDOK;
    });
    XTRACE(0)("dropped");
    // A failed open drops the record without a box and without creating the folder.
    EXPECT_EQ(boxes, 0);
    EXPECT_FALSE(fs::exists(m_dir / "no-such-dir"));
}

TEST_F(TraceFixture, FailedWriteShowsTheMessageBox) {
    if (kOnWindows) GTEST_SKIP() << "Windows has no always-full device like /dev/full";
    ini("FILE=1\n");
    start();
    // /dev/full opens, but each write fails with no space, which reaches the write-failure path.
    lumo::trace::setLogFilePath("/dev/full");
    static std::wstring text, caption;
    static std::uint32_t type = 0;
    lumo::os::installMessageBox([](std::uint64_t, const std::wstring& t, const std::wstring& c, std::uint32_t ty) {
        text = t;
        caption = c;
        type = ty;
        return lumo::os::IDOK;
    });
    XTRACE(0)("lost");
    EXPECT_EQ(text, L"WriteFile Fail");
    EXPECT_EQ(caption, L"xtracing_output_debug_string::operator");
    EXPECT_EQ(type, lumo::os::MB_OK | lumo::os::MB_ICONSTOP);
}

TEST_F(TraceFixture, ManyThreadsAppendWholeRecords) {
    ini("FILE=1\n");
    start();
    // 8 threads each write 300 records, each with 100 to 399 trailing 'z's, so records differ in
    // length.
    constexpr int kThreads = 8, kRecords = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int r = 0; r < kRecords; ++r)
                XTRACE(1)("thread %d record %d %s", t, r, std::string(100 + r, 'z').c_str());
        });
    for (auto& th : threads) th.join();
    const auto recs = lumo::trace::decodeLog(log());
    ASSERT_EQ(recs.size(), static_cast<std::size_t>(kThreads * kRecords));
    std::vector<int> next(kThreads, 0);
    for (const auto& rec : recs) {
        int t = -1, r = -1;
        const auto at = rec.find(" : thread ");
        ASSERT_NE(at, std::string::npos) << rec;
        ASSERT_EQ(std::sscanf(rec.c_str() + at, " : thread %d record %d", &t, &r), 2) << rec;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // Each thread's record numbers must arrive in order, 0 upward.
        EXPECT_EQ(r, next[t]++);  // every record whole, each thread's in order
        // The run of 'z's after the last blank must be 100 + r long, which shows the record
        // arrived whole and unmixed.
        EXPECT_EQ(rec.size() - rec.rfind(' ') - 1, static_cast<std::size_t>(100 + r)) << rec;
    }
}
