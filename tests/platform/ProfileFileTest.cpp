/*
 * Tests the settings-file reader and writer against real files in the temp folder. Each test lays
 * down raw bytes through the fixture's write(), then calls GetPrivateProfileIntW,
 * GetPrivateProfileStringW or WritePrivateProfileStringW on the file's wide path. It checks the
 * values read, the exact bytes left, and the file's inode and permissions. The fixture names one
 * file per process and removes it after every test, so each test starts with no file until it
 * writes one. The writer is held to the reader: a write may change only what the reader reports
 * for that one key.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <utility>

#include "platform/ProfileFile.h"
#include "platform/TextConv.h"

namespace fs = std::filesystem;
using namespace lumo::os;

namespace {

class ProfileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel test binaries from sharing a file.
        m_path = fs::temp_directory_path() / ("lumo-profile-" + std::to_string(::getpid()) + ".ini");
    }
    void TearDown() override { fs::remove(m_path); }
    // Binary mode keeps CR, LF, NUL and stray bytes exactly as the case gives them.
    void write(const std::string& body) { std::ofstream(m_path, std::ios::binary) << body; }
    std::wstring path() const { return fromUtf8(m_path.string()); }
    fs::path m_path;
};

}  // namespace

// The expected values follow the cases. Leading blanks and a sign are taken, and digits stop at
// the first non-digit, so "12abc" gives 12 and "0x10" gives 0. The result wraps modulo 2^32:
// 4294967297 is 2^32+1 and gives 1, and 2147483648 is 2^31 and gives INT32_MIN. An empty value
// gives the default, 99.
TEST_F(ProfileFixture, IntegersAsTheWindowsReaderTakesThem) {
    struct Case {
        const char* value;
        std::int32_t expected;
    } const cases[] = {
        {"12", 12},
        {"  12  ", 12},
        {"+7", 7},
        {"-5", -5},
        {"12abc", 12},
        {"abc", 0},
        {"", 99},
        {"0x10", 0},
        {"007", 7},
        {"1 2", 1},
        {"-", 0},
        {"4294967297", 1},
        {"2147483648", INT32_MIN},
        {"\"5\"", 5},
    };
    for (const auto& c : cases) {
        // One key per file, rewritten for each case, so no value can leak from the case before.
        write(std::string("[S]\r\nK=") + c.value + "\r\n");
        EXPECT_EQ(GetPrivateProfileIntW(L"S", L"K", 99, path()), c.expected) << "value '" << c.value << "'";
    }
}

TEST_F(ProfileFixture, MissingFileSectionOrKeyGivesTheDefault) {
    EXPECT_EQ(GetPrivateProfileIntW(L"S", L"K", 42, path()), 42);  // no file
    // The leading mark and the comment line are skipped. The later "[S]" with K=6 is never
    // reached, and the ";K=4" line counts as a comment rather than a key.
    write("\xEF\xBB\xBF; comment\n[Other]\nK=1\n[s]\n  k = 3 \n;K=4\nJ=5\n[S]\nK=6\n");
    EXPECT_EQ(GetPrivateProfileIntW(L"S", L"K", 42, path()), 3);  // case-free, first section wins
    EXPECT_EQ(GetPrivateProfileIntW(L"S", L"Nope", 42, path()), 42);
    EXPECT_EQ(GetPrivateProfileIntW(L"Nope", L"K", 42, path()), 42);
    // Section names match regardless of case, so "OTHER" finds "[Other]".
    EXPECT_EQ(GetPrivateProfileIntW(L"OTHER", L"K", 42, path()), 1);
}

// A FIFO or a device named as the settings file reads as a missing file, at once: the reader
// must not wait for a writer that never comes, nor read a device that never ends.
TEST_F(ProfileFixture, FifoOrDeviceReadsAsMissingAtOnce) {
    ASSERT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
    // The FIFO blocks on open, /dev/zero never ends, and /dev/null is a device that ends at once;
    // all three must give the default.
    for (const std::wstring& file : {path(), std::wstring(L"/dev/zero"), std::wstring(L"/dev/null")}) {
        // The reader runs on its own thread so that a blocked call can be timed out instead of
        // hanging the test.
        auto query = std::async(std::launch::async, [&] { return GetPrivateProfileIntW(L"S", L"K", 42, file); });
        if (query.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Become the FIFO's writer so that the test fails instead of hanging.
            const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
            query.wait();
            if (fd >= 0) ::close(fd);
            ADD_FAILURE() << "the reader blocked on " << toUtf8(file);
            continue;
        }
        // This line is reached only when the reader returned within ten seconds.
        EXPECT_EQ(query.get(), 42) << toUtf8(file);
    }
}

TEST_F(ProfileFixture, StringsAreCutToTheBuffer) {
    write("[SETTING]\nBinFile = \"C:\\fw\\a.bin\" \nName=\xE4\xB8\xAD\xE6\x96\x87\n");
    EXPECT_EQ(GetPrivateProfileStringW(L"SETTING", L"BinFile", L"", path(), 260), L"C:\\fw\\a.bin");
    // The size counts the terminating character, as on Windows, so 5 leaves four characters:
    // "C:\f".
    EXPECT_EQ(GetPrivateProfileStringW(L"SETTING", L"BinFile", L"", path(), 5), L"C:\\f");
    // A size of 0 leaves no room even for the terminator, so the result is empty rather than the
    // default.
    EXPECT_EQ(GetPrivateProfileStringW(L"SETTING", L"BinFile", L"", path(), 0), L"");
    // The value's UTF-8 bytes come back decoded as wide characters.
    EXPECT_EQ(GetPrivateProfileStringW(L"SETTING", L"Name", L"", path(), 260), L"\u4e2d\u6587");
    EXPECT_EQ(GetPrivateProfileStringW(L"SETTING", L"None", L"dflt", path(), 260), L"dflt");
}

TEST_F(ProfileFixture, WriteAddsOrReplacesAndKeepsTheRest) {
    // With no file yet, this first write must create one; write() then replaces it with the file
    // the rest of the test uses.
    ASSERT_TRUE(WritePrivateProfileStringW(L"SETTING", L"Reset", L"1", path()));
    write("[SETTING]\nReset=0\n\n[OTHER]\nX=9\n");
    // Section and key match regardless of case, so this replaces the existing Reset=0 line rather
    // than adding a second one.
    ASSERT_TRUE(WritePrivateProfileStringW(L"setting", L"RESET", L"1", path()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"SETTING", L"DevSelect", L"2", path()));
    // A section the file lacks is added to it.
    ASSERT_TRUE(WritePrivateProfileStringW(L"NEW", L"A", L"b", path()));
    EXPECT_EQ(GetPrivateProfileIntW(L"SETTING", L"Reset", 0, path()), 1);
    EXPECT_EQ(GetPrivateProfileIntW(L"SETTING", L"DevSelect", 0, path()), 2);
    EXPECT_EQ(GetPrivateProfileIntW(L"OTHER", L"X", 0, path()), 9);
    EXPECT_EQ(GetPrivateProfileStringW(L"NEW", L"A", L"", path(), 10), L"b");
    // The write fails rather than creating the missing folders.
    EXPECT_FALSE(WritePrivateProfileStringW(L"S", L"K", L"v", L"/no/such/dir/x.ini"));
}

// The tool's settings file: a spaced section name, blanks around keys and values, and the
// unsigned integers the tool keeps (a negative value is its two's complement).
TEST_F(ProfileFixture, TheToolsSettingsFile) {
    write(
        "; comment\n[other]\nReset=7\n"
        "[ setting ]\n  reset = 12abc \nNeg=-1\nBig=4294967297\n"
        "Hex=0x10\nBinFile = \"my fw.bin\" \nEmpty=\n");
    // The reader's int is cast to uint32_t as the tool keeps it: -1 becomes 0xFFFFFFFF. An empty
    // value falls back to the default 5, just like a missing key.
    const std::pair<const wchar_t*, std::uint32_t> ints[] = {{L"Reset", 12}, {L"Neg", 0xFFFFFFFFu}, {L"Big", 1},
                                                             {L"Hex", 0},    {L"Empty", 5},         {L"Missing", 5}};
    for (const auto& [key, want] : ints)
        EXPECT_EQ(static_cast<std::uint32_t>(GetPrivateProfileIntW(L"SETTING", key, 5, path())), want) << key;
    EXPECT_EQ(GetPrivateProfileIntW(L"SETTING", L"Reset", 5, L"/nonexistent/LumoMP.ini"), 5);

    EXPECT_EQ(GetPrivateProfileStringW(L"SETTING", L"BinFile", L"0", path(), 260), L"my fw.bin");
    // A size of 4 leaves three characters, "my ", counting the blank inside the quotes.
    EXPECT_EQ(GetPrivateProfileStringW(L"SETTING", L"BinFile", L"0", path(), 4), L"my ");
    EXPECT_EQ(GetPrivateProfileStringW(L"SETTING", L"Nope", L"0", path(), 260), L"0");
    EXPECT_EQ(GetPrivateProfileStringW(L"Missing", L"BinFile", L"0", path(), 260), L"0");
}

namespace {

// Returns the file's raw bytes, so the writer's output can be compared byte for byte.
std::string readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a file says through the reader, over the keys the cases below use.
std::wstring everyValue(const std::wstring& file) {
    std::wstring all;
    for (const auto& [section, key] : {std::pair{L"SETTING", L"BinFile"},
                                       {L"SETTING", L"Reset"},
                                       {L"OTHER", L"X"},
                                       {L"A", L"X"},
                                       {L"SETTING", L"Note"}})
        all += GetPrivateProfileStringW(section, key, L"-", file, 1u << 20) + L'|';
    return all;
}

}  // namespace

// The writer changes the one line the reader takes the key from (or adds one where the reader
// will find it) and keeps every other byte, so whatever else the file said, it still says.
TEST_F(ProfileFixture, WriterAndReaderAgreeOnAwkwardFiles) {
    using namespace std::string_literals;
    // The long line exercises reading and writing a line far longer than a typical buffer.
    const std::string longLine(100000, 'x');
    struct Case {
        const char* shape;
        std::string before;
        // shape names the case in the trace, before is the file as written, and after is the exact
        // bytes expected once BinFile is set.
        std::string after;
    } const cases[] = {
        {"two marks at the start", std::string("\xEF\xBB\xBF\xEF\xBB\xBF[SETTING]\nBinFile=fw[O\xA4"),
         "\xEF\xBB\xBF\xEF\xBB\xBF[SETTING]\nBinFile=fw.bin"},
        {"a mark inside the file", "[A]\r\nX=1\r\n\xEF\xBB\xBF[SETTING]\r\nReset=1\r\n",
         "[A]\r\nX=1\r\n\xEF\xBB\xBF[SETTING]\r\nReset=1\r\nBinFile=fw.bin\r\n"},
        {"CR/LF and LF mixed", "[SETTING]\r\nReset=1\nBinFile=old\r\n[OTHER]\nX=2",
         "[SETTING]\r\nReset=1\nBinFile=fw.bin\r\n[OTHER]\nX=2"},
        {"lone CRs inside one line", "[SETTING]\rBinFile=old\r", "[SETTING]\rBinFile=old\r\r\nBinFile=fw.bin\r\n"},
        {"a section named twice", "[SETTING]\nReset=1\n\n[OTHER]\nX=2\n[setting]\nBinFile=second\n",
         "[SETTING]\nReset=1\nBinFile=fw.bin\n\n[OTHER]\nX=2\n[setting]\nBinFile=second\n"},
        {"a key before any section", "BinFile=top\n[SETTING]\n", "BinFile=top\n[SETTING]\nBinFile=fw.bin\n"},
        {"a very long line", "[SETTING]\nNote=" + longLine + "\nBinFile=a\n",
         "[SETTING]\nNote=" + longLine + "\nBinFile=fw.bin\n"},
        {"NUL bytes", "[SET\0TING]\nBinFile=a\n[SETTING]\nBinFile=b\0c\n"s,
         "[SET\0TING]\nBinFile=a\n[SETTING]\nBinFile=fw.bin\n"s},
        {"invalid UTF-8", "[SETTING]\n\xFF\xFE=junk\nReset=\xC3\n\n[OTHER]\nX=\xE4\n",
         "[SETTING]\n\xFF\xFE=junk\nReset=\xC3\nBinFile=fw.bin\n\n[OTHER]\nX=\xE4\n"},
        {"an empty file", "", "[SETTING]\r\nBinFile=fw.bin\r\n"},
        {"a comment without a line break", "; only a comment", "; only a comment\r\n[SETTING]\r\nBinFile=fw.bin\r\n"},
        {"blanks, quotes and case", "[ setting ]\n  binfile = \"old\"  \n", "[ setting ]\nBinFile=fw.bin\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        write(c.before);
        // The expectation is what the reader says before the write, with only the first field,
        // BinFile, swapped for "fw.bin"; the other four values must not change.
        std::wstring expected = everyValue(path());
        expected.replace(0, expected.find(L'|'), L"fw.bin");
        ASSERT_TRUE(WritePrivateProfileStringW(L"SETTING", L"BinFile", L"fw.bin", path()));
        // Exact bytes: line endings, marks, NULs and invalid UTF-8 around the changed line must
        // survive as they were.
        EXPECT_EQ(readBytes(m_path), c.after);
        EXPECT_EQ(everyValue(path()), expected);
    }
}

#if !defined(_WIN32)
// A settings file that is read-only to its user is not written, even in a folder that user may
// write (where a new file renamed over it would replace it). As root, the writer runs as nobody.
TEST_F(ProfileFixture, AFileItsUserMayNotWriteIsLeftAlone) {
    const std::string before = "[SETTING]\nBinFile=fw.bin\n";
    write(before);
    // Read-only for everyone; the inode is recorded next so that a replacement of the file shows
    // up.
    ASSERT_EQ(::chmod(m_path.c_str(), 0444), 0);
    struct stat st0 {};
    ASSERT_EQ(::stat(m_path.c_str(), &st0), 0);
    auto attempt = [this] { return WritePrivateProfileStringW(L"SETTING", L"Fixture", L"1-1", path()); };
    bool wrote = false;
    // Root ignores permission bits, so the attempt runs in a child that drops to group and user
    // 65534.
    if (::geteuid() == 0) {
        const fs::path dir = fs::temp_directory_path() / ("lumo-profile-dir-" + std::to_string(::getpid()));
        // A folder anyone may write lets the dropped user create a file there and rename it over
        // the read-only one; the write must still be refused.
        fs::create_directory(dir);
        ::chmod(dir.c_str(), 0777);
        const fs::path inDir = dir / "LumoMP.ini";
        fs::rename(m_path, inDir);
        m_path = inDir;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
            ::_exit(!dropped ? 2 : attempt() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 2) << "could not become nobody";
        wrote = WEXITSTATUS(status) == 1;
    } else {
        wrote = attempt();
    }
    EXPECT_FALSE(wrote);
    std::ifstream f(m_path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), before);
    struct stat st1 {};
    ASSERT_EQ(::stat(m_path.c_str(), &st1), 0);
    // The same inode shows the file was neither replaced by rename nor recreated.
    EXPECT_EQ(st1.st_ino, st0.st_ino) << "the file was replaced";
    // Only the root path moved the file into its own folder; TearDown does not remove that folder.
    if (m_path.parent_path() != fs::temp_directory_path()) {
        fs::remove(m_path);
        fs::remove(m_path.parent_path());
    }
}
#endif

// A setting that would not read back as written is refused, and the file is left alone.
TEST_F(ProfileFixture, WritesThatWouldNotReadBackAreRefused) {
    struct Case {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* value;
    } const cases[] = {
        {L"SETTING", L"BinFile", L"a\nb"}, {L"SETTING", L"BinFile", L"a\rb"},  {L"SET]TING", L"BinFile", L"x"},
        {L"SETTING", L"Bin=File", L"x"},   {L"SETTING", L";BinFile", L"x"},    {L"SETTING", L"", L"x"},
        {L"SETTING", L"BinFile", L" x "},  {L"SETTING", L"BinFile", L"\"x\""}, {L"S\nT", L"BinFile", L"x"},
        {L"SETTING", L"[K]", L"x"},
    };
    write("[SETTING]\nBinFile=old\n");
    for (const auto& c : cases) {
        EXPECT_FALSE(WritePrivateProfileStringW(c.section, c.key, c.value, path()))
            << toUtf8(c.section) << " " << toUtf8(c.key) << " " << toUtf8(c.value);
        // The file is checked after every case, so one refused write cannot hide a change made by
        // another.
        EXPECT_EQ(readBytes(m_path), "[SETTING]\nBinFile=old\n");
    }
}

// A file larger than the reader reads is not rewritten from its first part; an existing file
// keeps its permissions, and a link stays a link to the file that changed.
TEST_F(ProfileFixture, WritingKeepsWhatTheFileIs) {
    // A 5 MiB comment line makes the file larger than the reader takes in; rewriting from only its
    // first part would lose the rest.
    const std::string big = "[SETTING]\nBinFile=old\n; " + std::string(5u << 20, 'x') + "\n";
    write(big);
    EXPECT_FALSE(WritePrivateProfileStringW(L"SETTING", L"BinFile", L"fw.bin", path()));
    EXPECT_EQ(readBytes(m_path).size(), big.size());

    write("[SETTING]\nBinFile=old\n");
    // Permissions of 0640 must survive the write.
    fs::permissions(m_path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::path link = m_path.string() + ".link";
    fs::remove(link);
    fs::create_symlink(m_path, link);
    // The write goes through the link; afterwards the link must still be a link, and its target
    // must hold the new value.
    ASSERT_TRUE(WritePrivateProfileStringW(L"SETTING", L"BinFile", L"fw.bin", fromUtf8(link.string())));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readBytes(m_path), "[SETTING]\nBinFile=fw.bin\n");
    EXPECT_EQ(fs::status(m_path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::remove(link);
}
