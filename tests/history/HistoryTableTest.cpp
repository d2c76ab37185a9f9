// What a station meets in the field and the history must survive: text that is not UTF-8, cells a
// spreadsheet would run, a write-ahead log or shared index that does not belong to the file,
// another program's database, permissions, another process holding the write lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

#include "tests/history/HistoryTestSupport.h"
#include "tool/RunReport.h"
#include "tool/history/HistorySchema.h"
#include "tool/history/StationHistory.h"

namespace lumo::history::test {
namespace {

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool validUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (n < 0 || i + static_cast<std::size_t>(n) >= s.size()) return false;
        unsigned cp = n == 0 ? c : c & (0x3Fu >> n);
        for (int k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        static const unsigned least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<std::size_t>(n) + 1;
    }
    return true;
}

// Runs fn in a child process as an unprivileged user (nobody, when the tests run as root, whom
// file modes do not bind); the child's answer comes back as text.
std::string asUnprivileged(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        const std::string answer = fn();
        const auto written = ::write(fds[1], answer.data(), answer.size());
        ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 4);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + std::to_string(status);
    return answer;
}

std::vector<std::string> rowsOf(const std::string& file) {
    std::string error;
    sqlite3* db = OpenHistory(file, OpenMode::Read, &error);
    if (!db) return {"cannot read: " + error};
    auto rows = dumpRows(db);
    sqlite3_close(db);
    return rows;
}

class HistoryTable : public HistoryDir {
protected:
    void SetUp() override {
        HistoryDir::SetUp();
        std::filesystem::permissions(m_dir, std::filesystem::perms::all);  // the unprivileged child writes here too
    }
    void write(const std::string& file, int from, int to) {
        CStationHistory h(file);
        std::string error;
        for (int n = from; n <= to; ++n) ASSERT_TRUE(h.Append(sampleRow(n), &error)) << error;
    }
};

// Row 6: a program's name (or a serial, a port) that is not UTF-8 is stored as UTF-8, the
// invalid bytes replaced; the CSV line says the same.
TEST(HistoryText, TextFromOutsideIsStoredAsValidUtf8) {
    lumo::tool::MP_CAMERA_RESULT c;
    c.bServed = true;
    c.szPort = "1-\xff";
    c.szSerial = "SN\xc3\x28";
    c.szPartNo = "QT\xed\xa0\x80";  // a surrogate
    c.szPlan = "whole erase";
    c.szReason = "in use by another program: \xe2\x82\xac-ok \xf0\x9f\x98\x80-ok \xfe\xff" "cam";
    c.eOutcome = lumo::tool::MP_CAMERA_RESULT::Outcome::Failed;
    const lumo::tool::MP_IMAGE_INFO image{"fw\x80.bin", 4096, 0x1234, "ab", "release \xc0\xaf"};
    const auto row = lumo::tool::HistoryRow({"x", "st\xff", "v1", true}, image, c, 1796944574123);
    for (const std::string* text : {&row.szPort, &row.szSerial, &row.szChip, &row.szReason, &row.szImage,
                                    &row.szStation})
        EXPECT_TRUE(validUtf8(*text)) << *text;
    // Valid sequences stay as they were; each invalid byte becomes one U+FFFD.
    EXPECT_EQ(row.szReason, "in use by another program: \xe2\x82\xac-ok \xf0\x9f\x98\x80-ok "
                            "\xef\xbf\xbd\xef\xbf\xbd" "cam");
    const std::string line = lumo::tool::CRunReport::Line("2026-12-14 08:00:00", "host\xff", image, c);
    EXPECT_TRUE(validUtf8(line)) << line;
}

// Row 7: a cell that a spreadsheet would read as a formula gets a leading quote, in every text
// column of the run report; numbers are left as they are.
TEST(HistoryText, CellsASpreadsheetWouldRunAreQuoted) {
    const struct {
        const char* serial;
        const char* cell;
    } cases[] = {
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"+1+1", "'+1+1"},
        {"-2+3", "'-2+3"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"SN=1", "SN=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        lumo::tool::MP_CAMERA_RESULT r;
        r.bServed = true;
        r.szSerial = c.serial;
        r.szPort = "1-1";
        r.eOutcome = lumo::tool::MP_CAMERA_RESULT::Outcome::Ok;
        const std::string line = lumo::tool::CRunReport::Line("2026-12-14 08:00:00", "h", {"fw.bin", 4096, 1, "", ""}, r);
        EXPECT_NE(line.find(",1-1," + std::string(c.cell) + ","), std::string::npos) << line;
    }
}

// Row 9: a write-ahead log left beside the history by another database is not applied: the
// history keeps its rows, and the log is set aside under a name that says so.
TEST_F(HistoryTable, AWriteAheadLogOfAnotherDatabaseIsNotApplied) {
    write(path(), 1, 3);
    const auto before = rowsOf(path());
    ASSERT_EQ(before.size(), 3u);
    // Another database of the same page size, its log left behind while it was open.
    const std::string other = path("other.sqlite");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
                               "CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('other');"
                               "CREATE TABLE u (y TEXT); INSERT INTO u VALUES (zeroblob(9000));",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::filesystem::copy_file(other + "-wal", path() + "-wal");
    sqlite3_close(db);
    for (OpenMode mode : {OpenMode::Read, OpenMode::Write}) {
        std::string error;
        sqlite3* h = OpenHistory(path(), mode, &error);
        if (h) {
            EXPECT_EQ(dumpRows(h), before);
            sqlite3_close(h);
        } else {
            EXPECT_NE(error.find(path() + "-wal"), std::string::npos) << error;
        }
    }
    write(path(), 4, 4);
    const auto after = rowsOf(path());
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 3), before);
}

// Row 10: another program's database that happens to have a schema_version table is no history:
// refused before anything in it changes (its journal mode included).
TEST_F(HistoryTable, AnotherProgramsDatabaseWithASchemaVersionTableIsLeftAsItIs) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE schema_version (version INTEGER NOT NULL); INSERT INTO schema_version "
                               "VALUES (1); CREATE TABLE accounts (name TEXT, balance INTEGER);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const std::string bytes = fileBytes(path());
    std::string error;
    EXPECT_EQ(OpenHistory(path(), OpenMode::Write, &error), nullptr);
    EXPECT_NE(error.find("not a LumoMP history"), std::string::npos) << error;
    CStationHistory h(path());
    EXPECT_FALSE(h.Append(sampleRow(1), &error));
    EXPECT_EQ(fileBytes(path()), bytes);
    EXPECT_FALSE(std::filesystem::exists(path() + "-wal"));
}

// Row 11: a history made read-only is refused as such, and once writable again it is written:
// no read-only shared index is left to block it.
TEST_F(HistoryTable, AHistoryMadeReadOnlyAndWritableAgainIsWritten) {
    write(path(), 1, 2);
    std::filesystem::permissions(path(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    const std::string p = path();
    const std::string told = asUnprivileged([p] {
        CStationHistory h(p);
        std::string error;
        return h.Append(sampleRow(3), &error) ? std::string("written") : error;
    });
    EXPECT_NE(told.find("ermission"), std::string::npos) << told;
    EXPECT_NE(told.find(p), std::string::npos) << told;
    std::filesystem::permissions(path(), std::filesystem::perms::all);
    const std::string again = asUnprivileged([p] {
        CStationHistory h(p);
        std::string error;
        return h.Append(sampleRow(3), &error) ? std::string("written") : error;
    });
    EXPECT_EQ(again, "written");
}

// Row 17: a history the user may not read is named as a permission problem, never as damage.
TEST_F(HistoryTable, AHistoryTheUserMayNotReadIsAPermissionProblem) {
    write(path(), 1, 2);
    const std::string p = path();
    const struct {
        const char* name;
        std::function<void()> make;
        std::string file;
    } cases[] = {
        {"the file", [&] { std::filesystem::permissions(p, std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write); },
         p},
        {"its log", [&] {
             std::filesystem::permissions(p, std::filesystem::perms::all);
             std::ofstream(p + "-wal").close();
             std::filesystem::permissions(p + "-wal", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
         },
         p + "-wal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        for (OpenMode mode : {OpenMode::Read, OpenMode::Write}) {
            const std::string told = asUnprivileged([p, mode] {
                std::string error;
                sqlite3* db = OpenHistory(p, mode, &error);
                if (db) sqlite3_close(db);
                return db ? std::string("opened") : error;
            });
            EXPECT_NE(told.find("ermission"), std::string::npos) << told;
            EXPECT_EQ(told.find("damaged"), std::string::npos) << told;
            EXPECT_NE(told.find(c.file), std::string::npos) << told;
        }
    }
}

// Row 12: another process holds the history's write lock. Every row is taken at once, kept in
// memory, and written once the lock frees; none is lost.
TEST_F(HistoryTable, RowsWaitInMemoryWhileAnotherProcessHoldsTheLock) {
    write(path(), 1, 1);
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(path().c_str(), &db);
        const bool held = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        char c = held ? 'h' : 'x';
        if (::write(go[1], &c, 1) != 1) ::_exit(1);
        if (::read(done[0], &c, 1) != 1) ::_exit(1);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(go[0], &c, 1), 1);
    ASSERT_EQ(c, 'h');
    {
        CStationHistory h(path());
        std::vector<std::thread> cameras;
        std::atomic<int> taken{0};
        for (int n = 2; n <= 5; ++n)
            cameras.emplace_back([&, n] {
                std::string error;
                if (h.Append(sampleRow(n), &error)) ++taken;
            });
        for (auto& t : cameras) t.join();
        // Every Append has returned while the lock is still held: none waited for it.
        EXPECT_EQ(taken.load(), 4);
        EXPECT_EQ(rowsOf(path()).size(), 1u);
        ASSERT_EQ(::write(done[1], "r", 1), 1);
        int status = 0;
        ::waitpid(holder, &status, 0);
    }  // the history writes what waits before it goes
    EXPECT_EQ(rowsOf(path()).size(), 5u);
}

// Row 2 at the station: a history deleted and made anew while LumoMP has it open. The next rows
// go into the new file, and the log the old one leaves behind under the same name is not applied
// to it.
TEST_F(HistoryTable, AHistoryReplacedWhileOpenGetsTheNextRows) {
    CStationHistory h(path());
    std::string error;
    ASSERT_TRUE(h.Append(sampleRow(1), &error)) << error;
    ASSERT_TRUE(h.Append(sampleRow(2), &error)) << error;
    write(path("new.sqlite"), 11, 13);
    std::filesystem::rename(path("new.sqlite"), path());
    ASSERT_TRUE(h.Append(sampleRow(3), &error)) << error;
    const auto rows = rowsOf(path());
    ASSERT_EQ(rows.size(), 4u) << (rows.empty() ? "" : rows[0]);
    EXPECT_NE(rows[3].find("|SN3|"), std::string::npos) << rows[3];
    EXPECT_NE(rows[0].find("|SN11|"), std::string::npos) << rows[0];
}

// Deleted while open: the next row makes a new history there, the old log set aside.
TEST_F(HistoryTable, AHistoryDeletedWhileOpenIsMadeAnew) {
    CStationHistory h(path());
    std::string error;
    ASSERT_TRUE(h.Append(sampleRow(1), &error)) << error;
    ASSERT_TRUE(h.Append(sampleRow(2), &error)) << error;
    std::filesystem::remove(path());
    ASSERT_TRUE(h.Append(sampleRow(3), &error)) << error;
    const auto rows = rowsOf(path());
    ASSERT_EQ(rows.size(), 1u) << (rows.empty() ? "" : rows[0]);
    EXPECT_NE(rows[0].find("|SN3|"), std::string::npos) << rows[0];
}

// Row 14: the CSV line and the history row of a camera carry one time and one host.
TEST_F(HistoryTable, TheCsvAndTheHistoryCarryOneTimeAndOneHost) {
    lumo::tool::CRunReport report;
    report.SetPath(path("LumoMP-results.csv"));
    report.SetHistory({path(), "line-3", "v1", true});
    lumo::tool::MP_CAMERA_RESULT c;
    c.bServed = true;
    c.szPort = "1-1";
    c.eOutcome = lumo::tool::MP_CAMERA_RESULT::Outcome::Ok;
    constexpr int kRows = 150;
    for (int i = 0; i < kRows; ++i) {
        std::string error;
        ASSERT_TRUE(report.Append({"fw.bin", 4096, 1, "", ""}, c, &error)) << error;
    }
    std::ifstream csv(path("LumoMP-results.csv"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(csv, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRows + 1));
    std::string error;
    sqlite3* db = OpenHistory(path(), OpenMode::Read, &error);
    ASSERT_NE(db, nullptr) << error;
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ended_utc, host FROM result ORDER BY id", -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    for (int i = 1; sqlite3_step(st) == SQLITE_ROW; ++i) {
        const std::string ended = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const std::string host = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        std::tm utc{};
        ASSERT_TRUE(::strptime(ended.c_str(), "%Y-%m-%dT%H:%M:%S", &utc)) << ended;
        const std::time_t t = ::timegm(&utc);
        std::tm local{};
        ::localtime_r(&t, &local);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
        EXPECT_EQ(lines[static_cast<std::size_t>(i)].substr(0, lines[static_cast<std::size_t>(i)].find(',', 20)),
                  std::string(when) + "," + host)
            << "row " << i;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace
}  // namespace lumo::history::test
