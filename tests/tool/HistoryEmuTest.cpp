// The station's history as a run writes it: a row per camera beside the CSV line, and a history
// file that cannot be used never turns a verdict or costs the CSV its line.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "common/digest/Sha256.h"
#include "tests/support/BitwiseCrc16.h"
#include "tests/tool/ToolEmuFixture.h"

namespace lumo::tool::test {
namespace {

using Row = std::map<std::string, std::string>;

// Opens the file read-only and returns every row of table result, in id order, as a map from
// column name to text. A NULL column becomes the text "NULL". A file that cannot be opened or has
// no such table gives no rows. The handle is closed even after a failed open because SQLite can
// return one on error.
std::vector<Row> historyRows(const std::filesystem::path& file) {
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT * FROM result ORDER BY id", -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            Row row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* t = sqlite3_column_text(st, i);
                row[sqlite3_column_name(st, i)] = t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// Reads the file as raw bytes, with no newline conversion, so it can be compared byte for byte. A
// missing file gives an empty string.
std::string fileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts the lines after the header line. A missing or empty file gives 0, not a wrapped-around
// count.
std::size_t csvRows(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n ? n - 1 : 0;
}

TEST_F(ToolEmu, EveryCameraOfARunIsARowOfTheHistory) {
    m_world->addCamera(spi("cam0"));
    m_world->addCamera(spi("cam1"));
    const auto img = makeImage(4096, "ED");
    writeImage(img, "Station=line-3\n");
    openWindow();
    ASSERT_TRUE(runUpgrade().bSuccess);
    auto rows = historyRows(m_dir / "LumoMP-history.sqlite");
    ASSERT_EQ(rows.size(), 2u);
    // The workers end in any order: their rows are taken in camera order.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.at("camera") < b.at("camera"); });
    // The ids are 1 and 2, but which camera got which depends on which worker finished first, so
    // they are compared as a set.
    const std::set<std::string> ids = {rows[0].at("id"), rows[1].at("id")};
    EXPECT_EQ(ids, (std::set<std::string>{"1", "2"}));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.at("station"), "line-3");
        EXPECT_EQ(r.at("port"), "1-" + std::to_string(i + 1));
        EXPECT_EQ(r.at("vid_pid"), "2E1A:7421");
        EXPECT_EQ(r.at("chip"), "QT7421");
        EXPECT_EQ(r.at("image"), "fw.bin");
        EXPECT_EQ(r.at("image_size"), "4096");
        char crc[16];
        // Expected text is "0x" and four uppercase hex digits of the CRC-16, computed by the
        // bitwise reference over the whole image.
        std::snprintf(crc, sizeof crc, "0x%04X", lumo::test::bitwiseCrc16(img.data(), img.size()));
        EXPECT_EQ(r.at("image_crc16"), crc);
        EXPECT_EQ(r.at("image_sha256"), lumo::digest::Sha256Hex(img.data(), img.size()));
        // A SHA-256 is 32 bytes, so its hex text is 64 characters.
        EXPECT_EQ(r.at("image_sha256").size(), 64u);
        EXPECT_EQ(r.at("verify"), "1");
        EXPECT_EQ(r.at("result"), "OK");
        EXPECT_EQ(r.at("reason"), "");
        EXPECT_EQ(r.at("rom_kind"), "SPI");
        EXPECT_EQ(r.at("rom_size"), "65536");
        EXPECT_EQ(r.at("camera"), std::to_string(i));
        // Comparing the times as strings orders them only because both have one fixed 24-character
        // form, which the next line checks.
        EXPECT_LE(r.at("started_utc"), r.at("ended_utc"));
        EXPECT_EQ(r.at("ended_utc").size(), 24u) << r.at("ended_utc");
    }
    // A usable history gives the operator no box that mentions it.
    for (const auto& box : layer->boxes) EXPECT_EQ(box.text.find(L"History"), std::wstring::npos);
}

// A history that cannot be used is told at the run's end and left as it was; the cameras are
// flashed and the CSV gets its lines all the same.
TEST_F(ToolEmu, AHistoryFileThatCannotBeUsedCostsNeitherTheVerdictNorTheCsv) {
    std::string newer;
    {
        // A history written by a later program: a schema version this one does not know.
        const auto path = m_dir / "newer.sqlite";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
        // Version 99 is above any this program knows. Only the file's bytes are kept, and the file
        // is removed so nothing else opens it.
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE schema_version (version INTEGER NOT NULL);"
                               "INSERT INTO schema_version VALUES (99);"
                               "CREATE TABLE result (id INTEGER PRIMARY KEY);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        newer = fileBytes(path);
        std::filesystem::remove(path);
    }
    std::string valid;
    {
        // A history of this program with rows enough to span pages, then cut short.
        const auto path = m_dir / "full.sqlite";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
        // 400 rows of 200-digit padding make roughly 80 KB across many pages. Cutting it in half
        // then leaves a file whose header still promises pages that are gone.
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE schema_version (version INTEGER NOT NULL);"
                               "INSERT INTO schema_version VALUES (1);"
                               "CREATE TABLE result (id INTEGER PRIMARY KEY, pad TEXT);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400) "
                               "INSERT INTO result (pad) SELECT printf('%0200d', i) FROM n;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        valid = fileBytes(path);
        std::filesystem::remove(path);
    }
    // Each case gives the bytes placed as the history file and a phrase the end-of-run box must
    // contain.
    const struct {
        const char* name;
        std::string bytes;
        const wchar_t* told;
    } cases[] = {
        {"not SQLite", "date_time,host,image\n2026-01-01,h,fw.bin\n", L"not an SQLite database"},
        {"newer schema", newer, L"newer than this program's"},
        {"truncated", valid.substr(0, valid.size() / 2), L"damaged"},
    };
    m_world->addCamera(spi("cam0"));
    writeImage(makeImage(4096, "ED"));
    const auto history = m_dir / "LumoMP-history.sqlite";
    const auto csv = m_dir / "LumoMP-results.csv";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The CSV is removed each round, so csvRows counts only this run's line.
        std::filesystem::remove(csv);
        std::ofstream(history, std::ios::binary) << c.bytes;
        openWindow();
        ASSERT_TRUE(runUpgrade().bSuccess);
        EXPECT_EQ(csvRows(csv), 1u);
        // The history file is left byte for byte as written, with no repair and no rewrite.
        EXPECT_EQ(fileBytes(history), c.bytes);
        EXPECT_FALSE(std::filesystem::exists(m_dir / "LumoMP-history.sqlite-wal"));
        bool told = false;
        for (const auto& box : layer->boxes)
            told = told || (box.text.find(L"History not written") != std::wstring::npos &&
                            box.text.find(c.told) != std::wstring::npos);
        EXPECT_TRUE(told);
        // The window is closed each round, so the next openWindow meets the next case's history
        // afresh.
        closeWindow();
    }
}

}  // namespace
}  // namespace lumo::tool::test
