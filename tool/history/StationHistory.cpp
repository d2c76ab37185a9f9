#include "tool/history/StationHistory.h"

#include <sqlite3.h>

#include "tool/history/HistorySchema.h"

namespace lumo::history {
namespace {

constexpr const char* kInsert =
    "INSERT INTO result (station, started_utc, ended_utc, camera, port, serial, vid_pid, usb_release, chip, "
    "rom_kind, rom_size, image, image_size, image_crc16, image_sha256, plan, verify, result, reason, "
    "first_bad_address, seconds, version) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

void bindText(sqlite3_stmt* st, int i, const std::string& text) {
    sqlite3_bind_text(st, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

CStationHistory::~CStationHistory() {
    CloseLocked();
}

void CStationHistory::CloseLocked() {
    if (m_insert) sqlite3_finalize(m_insert);
    if (m_db) sqlite3_close_v2(m_db);
    m_insert = nullptr;
    m_db = nullptr;
}

bool CStationHistory::OpenLocked(std::string* error) {
    if (m_db) return true;
    m_db = OpenHistory(m_path, OpenMode::Write, error);
    if (!m_db) return false;
    if (sqlite3_prepare_v3(m_db, kInsert, -1, SQLITE_PREPARE_PERSISTENT, &m_insert, nullptr) != SQLITE_OK) {
        if (error) *error = m_path + ": " + sqlite3_errmsg(m_db);
        CloseLocked();
        return false;
    }
    return true;
}

bool CStationHistory::Append(const lumo::tool::MP_HISTORY_ROW& row, std::string* error) {
    std::lock_guard lock(m_mutex);
    if (!OpenLocked(error)) return false;
    sqlite3_stmt* st = m_insert;
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    int i = 1;
    bindText(st, i++, row.szStation);
    bindText(st, i++, row.szStartedUtc);
    bindText(st, i++, row.szEndedUtc);
    if (row.nCamera)
        sqlite3_bind_int(st, i++, *row.nCamera);
    else
        sqlite3_bind_null(st, i++);
    bindText(st, i++, row.szPort);
    bindText(st, i++, row.szSerial);
    bindText(st, i++, row.szVidPid);
    bindText(st, i++, row.szRelease);
    bindText(st, i++, row.szChip);
    bindText(st, i++, row.szRomKind);
    if (row.nRomSize)
        sqlite3_bind_int64(st, i++, *row.nRomSize);
    else
        sqlite3_bind_null(st, i++);
    bindText(st, i++, row.szImage);
    sqlite3_bind_int64(st, i++, row.nImageSize);
    bindText(st, i++, row.szImageCrc16);
    bindText(st, i++, row.szImageSha256);
    bindText(st, i++, row.szPlan);
    sqlite3_bind_int(st, i++, row.bVerify ? 1 : 0);
    bindText(st, i++, row.szResult);
    bindText(st, i++, row.szReason);
    bindText(st, i++, row.szFirstBadAddress);
    sqlite3_bind_double(st, i++, row.dSeconds);
    bindText(st, i++, row.szVersion);
    // One statement in autocommit: the row is its own transaction, in the log whole or not at all.
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc == SQLITE_DONE) {
        m_lastId = sqlite3_last_insert_rowid(m_db);
        return true;
    }
    if (error) *error = m_path + ": " + sqlite3_errmsg(m_db);
    // The next row opens the file afresh (a file replaced or a disk that came back).
    CloseLocked();
    return false;
}

}  // namespace lumo::history

namespace lumo::tool {

std::unique_ptr<IResultHistory> OpenResultHistory(const std::string& path) {
    return std::make_unique<lumo::history::CStationHistory>(path);
}

}  // namespace lumo::tool
