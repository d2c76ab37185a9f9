/*
 * Gives each history test its own empty scratch folder and helpers to build rows and read back
 * what was written. The fixture names the folder after the process id and the current test, under
 * /dev/shm when that directory exists. It wipes the folder before the test and again after.
 * sampleRow derives every column from its argument, so rows can be told apart. dumpRows reads the
 * `result` table back as one pipe-joined text per row, for comparing whole tables.
 */
#pragma once
// A scratch folder per test and the rows the tests write.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tool/HistoryRow.h"

namespace lumo::history::test {

class HistoryDir : public ::testing::Test {
protected:
    void SetUp() override {
        // In memory where the system has it: every row is synced, and the tests write many.
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        // The process id and test name keep parallel runs, and tests within one run, out of each
        // other's folders.
        m_dir = base / ("lumo-history-" + std::to_string(::getpid()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run with the same process id and test name left behind, so each test
        // starts empty.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        // The error_code overload keeps teardown from throwing when the folder cannot be removed.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string path(const char* name = "LumoMP-history.sqlite") const { return (m_dir / name).string(); }
    std::filesystem::path m_dir;
};

// A row whose every column tells which row it is.
inline lumo::tool::MP_HISTORY_ROW sampleRow(int n) {
    lumo::tool::MP_HISTORY_ROW r;
    const std::string s = std::to_string(n);
    r.szStation = "station-a";
    // n % 10 keeps the seconds a single digit; n = 12 gives a start of 10:00:02.000Z and an end of
    // 10:00:12.250Z, the same as n = 2.
    r.szStartedUtc = "2026-12-01T10:00:0" + std::to_string(n % 10) + ".000Z";
    r.szEndedUtc = "2026-12-01T10:00:1" + std::to_string(n % 10) + ".250Z";
    r.nCamera = n % 16;
    r.szPort = "1-" + std::to_string(1 + n % 16);
    r.szSerial = "SN" + s;
    r.szVidPid = "2E1A:7421";
    r.szRelease = "0100";
    r.szChip = "QT7421";
    r.szRomKind = "SPI";
    r.nRomSize = 65536;
    r.szImage = "fw-" + s + ".bin";
    r.nImageSize = 4096 + n;
    r.szImageCrc16 = "0x1234";
    r.szImageSha256 = std::string(64, 'a');
    r.szPlan = "whole erase";
    // Rows alternate verify on and off. Every fifth row (n % 5 == 0) fails, with a reason holding
    // a comma and double quotes; other rows leave reason and address empty.
    r.bVerify = n % 2 == 0;
    r.szResult = n % 5 == 0 ? "FAIL" : "OK";
    r.szReason = n % 5 == 0 ? "read-back differs at 0x0100, \"quoted\"" : "";
    r.szFirstBadAddress = n % 5 == 0 ? "0x0100" : "";
    r.dSeconds = 1.25 + n;
    r.szVersion = "v4.0.1000.0";
    return r;
}

inline std::string fileBytes(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every column of every row, one text per row, in id order.
inline std::vector<std::string> dumpRows(sqlite3* db) {
    std::vector<std::string> rows;
    sqlite3_stmt* st = nullptr;
    // A failed prepare, such as a missing table, returns no rows, the same as an empty table.
    if (sqlite3_prepare_v2(db, "SELECT * FROM result ORDER BY id", -1, &st, nullptr) != SQLITE_OK) return rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const auto* t = sqlite3_column_text(st, i);
            // Columns are joined by "|", and an SQL NULL is shown as the text NULL.
            row += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(st);
    return rows;
}

}  // namespace lumo::history::test
