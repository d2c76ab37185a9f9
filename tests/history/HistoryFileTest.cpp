// The history file: what a row holds, the schema a file must have, and files that are refused
// without a byte of them changed.
#include <sys/wait.h>

#include <atomic>
#include <set>
#include <thread>

#include "common/digest/Sha256.h"
#include "tests/history/HistoryTestSupport.h"
#include "tool/RunReport.h"
#include "tool/history/HistorySchema.h"
#include "tool/history/StationHistory.h"

namespace lumo::history::test {
namespace {

// UtcText takes milliseconds since the epoch and keeps them as three digits, so the trailing 123
// of 1796944574123 shows as ".123"; the digest is checked as 64 lowercase hex characters.
TEST(HistoryRowText, TimesAreUtcWithMillisecondsAndTheDigestIsSha256) {
    EXPECT_EQ(lumo::tool::UtcText(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(lumo::tool::UtcText(1796944574123), "2026-12-10T23:16:14.123Z");
    const std::string abc = "abc";
    EXPECT_EQ(lumo::digest::Sha256Hex(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A camera no worker served has no camera data; its start is its end less its time.
TEST(HistoryRowText, ALineOfItsOwnHasNoCameraColumns) {
    lumo::tool::MP_CAMERA_RESULT c;
    c.bServed = false;
    c.szPort = "1-4";
    c.eOutcome = lumo::tool::MP_CAMERA_RESULT::Outcome::Failed;
    c.szReason = "not admitted";
    c.dwMs = 1500;
    const auto row = lumo::tool::HistoryRow({"x", "st", "v1", false}, {"fw.bin", 4096, 0xBEEF, "ab", ""}, c, 1796944574123);
    EXPECT_FALSE(row.nCamera);
    EXPECT_FALSE(row.nRomSize);
    EXPECT_EQ(row.szVidPid, "");
    EXPECT_EQ(row.szRomKind, "");
    // The start is the end less dwMs: 1796944574123 - 1500 = 1796944572623, which is 23:16:12.623,
    // one and a half seconds before the end time above.
    EXPECT_EQ(row.szStartedUtc, "2026-12-10T23:16:12.623Z");
    // The CRC-16 is written as "0x" followed by uppercase hex, so 0xBEEF stays "0xBEEF".
    EXPECT_EQ(row.szImageCrc16, "0xBEEF");
    EXPECT_EQ(row.szResult, "FAIL");
    EXPECT_FALSE(row.bVerify);
}

TEST_F(HistoryDir, ANewFileIsAWalHistoryOfThisSchemaAndKeepsEveryColumn) {
    CStationHistory h(path());
    std::string error;
    // Each Append takes the next id, so after rows 1 to 3 the last id is 3.
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(h.Append(sampleRow(n), &error)) << error;
    EXPECT_EQ(h.LastId(), 3);
    sqlite3* db = OpenHistory(path(), OpenMode::Read, &error);
    ASSERT_NE(db, nullptr) << error;
    const auto rows = dumpRows(db);
    ASSERT_EQ(rows.size(), 3u);
    // dumpRows joins a row's columns with '|'; columns with no value, such as the first bad
    // address and the reason of an OK row, show as nothing between two bars.
    EXPECT_EQ(rows[0],
              "1|station-a|2026-12-01T10:00:01.000Z|2026-12-01T10:00:11.250Z|1|1-2|SN1|2E1A:7421|0100|QT7421|SPI|"
              "65536|fw-1.bin|4097|0x1234|" +
                  std::string(64, 'a') + "|whole erase|0|OK|||2.25|v4.0.1000.0|");
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT version FROM schema_version", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), kSchemaVersion);
    sqlite3_finalize(st);
    // A new file is switched to write-ahead logging, which the several-writer tests below rely on.
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Several writers (LumoMP processes of one station folder) share the file: every row lands once.
TEST_F(HistoryDir, WritersOfSeveralProcessesEachLandEveryRow) {
    // Four processes of 25 rows each must leave exactly 100 rows; serials start at w * 1000, so no
    // two writers share a serial.
    constexpr int kWriters = 4, kRows = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves with _exit so that it never returns into the test framework of the
        // parent; exit code 1 marks a refused Append.
        if (pid == 0) {
            CStationHistory h(path());
            std::string error;
            for (int n = 0; n < kRows; ++n)
                if (!h.Append(sampleRow(w * 1000 + n), &error)) ::_exit(1);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string error;
    sqlite3* db = OpenHistory(path(), OpenMode::Read, &error);
    ASSERT_NE(db, nullptr) << error;
    EXPECT_EQ(dumpRows(db).size(), static_cast<std::size_t>(kWriters * kRows));
    sqlite3_close(db);
}

// The workers of one run end at once: rows that wait share a commit, and each lands once.
TEST_F(HistoryDir, WorkersEndingAtOnceEachLandTheirRows) {
    // Sixteen threads share one CStationHistory; the serial t * 100 + n is distinct because n
    // stays below 100, so 160 distinct serials are expected.
    constexpr int kThreads = 16, kRows = 10;
    CStationHistory h(path());
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < kRows; ++n) {
                std::string error;
                if (!h.Append(sampleRow(t * 100 + n), &error)) ++failed;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    std::string error;
    sqlite3* db = OpenHistory(path(), OpenMode::Read, &error);
    ASSERT_NE(db, nullptr) << error;
    auto rows = dumpRows(db);
    sqlite3_close(db);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kThreads * kRows));
    std::set<std::string> serials;
    for (const auto& r : rows)
        serials.insert(r.substr(r.find("|SN") + 1, r.find('|', r.find("|SN") + 1) - r.find("|SN") - 1));
    EXPECT_EQ(serials.size(), rows.size());
}

// name labels the case in the trace, make returns the bytes to put in place of the history given a
// scratch path, and told is text the refusal must contain.
struct BadFile {
    const char* name;
    std::string (*make)(const std::string& scratch);
    const char* told;
};

// Removes the scratch file first so the SQL runs on an empty database, then returns the bytes
// SQLite left on disk.
std::string sqliteFile(const std::string& scratch, const char* sql) {
    std::filesystem::remove(scratch);
    sqlite3* db = nullptr;
    sqlite3_open(scratch.c_str(), &db);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return fileBytes(scratch);
}

const BadFile kBadFiles[] = {
    {"text", [](const std::string&) { return std::string("date_time,host\n2026,h\n"); }, "not an SQLite database"},
    {"short header", [](const std::string&) { return std::string("SQLite for"); }, "not an SQLite database"},
    {"another program's database",
     [](const std::string& s) { return sqliteFile(s, "CREATE TABLE notes (t TEXT); INSERT INTO notes VALUES ('x');"); },
     "not a LumoMP history"},
    {"newer schema",
     [](const std::string& s) {
         // A schema_version of 3 with a result table looks like a history but is newer than this
         // program's version 2, as the expected message says.
         return sqliteFile(s,
                           "CREATE TABLE schema_version (version INTEGER NOT NULL);"
                           "INSERT INTO schema_version VALUES (3); CREATE TABLE result (id INTEGER PRIMARY KEY);");
     },
     "schema version 3, newer than this program's (2)"},
    {"truncated",
     [](const std::string& s) {
         {
             CStationHistory h(s);  // closed at the end of the block: the log is folded into the file
             std::string error;
             // Three hundred rows make a file of many pages, so that halving it cuts into its data
             // while the header stays whole, which reads as damage rather than as a foreign file.
             for (int n = 0; n < 300; ++n) h.Append(sampleRow(n), &error);
         }
         const std::string whole = fileBytes(s);
         return whole.substr(0, whole.size() / 2);
     },
     "damaged"},
};

// Refused for writing and for reading, with the reason, and left byte for byte as it was.
TEST_F(HistoryDir, AFileThatIsNotAHistoryOfOursIsRefusedAndLeftAsItIs) {
    for (const auto& bad : kBadFiles) {
        SCOPED_TRACE(bad.name);
        // The bad file is built at a scratch path and then copied byte for byte to the history
        // path, so the history path holds nothing but those bytes.
        const std::string bytes = bad.make(path("scratch.sqlite"));
        std::filesystem::remove(path());
        std::ofstream(path(), std::ios::binary) << bytes;
        for (OpenMode mode : {OpenMode::Write, OpenMode::Read}) {
            std::string error;
            // Both modes must refuse, and the error names both the reason and the file.
            sqlite3* db = OpenHistory(path(), mode, &error);
            EXPECT_EQ(db, nullptr);
            if (db) sqlite3_close(db);
            EXPECT_NE(error.find(bad.told), std::string::npos) << error;
            EXPECT_NE(error.find(path()), std::string::npos) << error;
        }
        // The writer refuses too, and no log or rollback journal may appear beside the file
        // afterwards.
        CStationHistory h(path());
        std::string error;
        EXPECT_FALSE(h.Append(sampleRow(1), &error));
        EXPECT_EQ(fileBytes(path()), bytes);
        EXPECT_FALSE(std::filesystem::exists(path() + "-wal"));
        EXPECT_FALSE(std::filesystem::exists(path() + "-journal"));
    }
}

// Reading wants a history that is there; an empty file is a new history for a writer.
TEST_F(HistoryDir, AMissingOrEmptyFileIsNoHistoryToReadButANewOneToWrite) {
    std::string error;
    // Reading a file that does not exist fails with "no history" and does not create the file.
    EXPECT_EQ(OpenHistory(path(), OpenMode::Read, &error), nullptr);
    EXPECT_NE(error.find("no history"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(path()));
    std::ofstream(path()).close();
    // An empty file is still nothing to read, yet a writer turns it into a new history.
    EXPECT_EQ(OpenHistory(path(), OpenMode::Read, &error), nullptr);
    CStationHistory h(path());
    EXPECT_TRUE(h.Append(sampleRow(1), &error)) << error;
}

}  // namespace
}  // namespace lumo::history::test
