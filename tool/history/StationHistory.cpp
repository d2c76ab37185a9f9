#include "tool/history/StationHistory.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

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
    Close();
}

void CStationHistory::Close() {
    if (m_insert) sqlite3_finalize(m_insert);
    if (m_db) sqlite3_close_v2(m_db);
    m_insert = nullptr;
    m_db = nullptr;
}

bool CStationHistory::Open(std::string* error) {
    if (m_db) return true;
    m_db = OpenHistory(m_path, OpenMode::Write, error);
    if (!m_db) return false;
    if (sqlite3_prepare_v3(m_db, kInsert, -1, SQLITE_PREPARE_PERSISTENT, &m_insert, nullptr) != SQLITE_OK) {
        if (error) *error = m_path + ": " + sqlite3_errmsg(m_db);
        Close();
        return false;
    }
    return true;
}

bool CStationHistory::Insert(const lumo::tool::MP_HISTORY_ROW& row, std::string* error) {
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
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc == SQLITE_DONE) return true;
    if (error) *error = m_path + ": " + sqlite3_errmsg(m_db);
    return false;
}

// The rows waiting, in one transaction: all of them in, or none.
void CStationHistory::WriteBatch(std::deque<std::shared_ptr<Pending>>& batch) {
    std::string error;
    bool ok = Open(&error);
    if (ok && sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = m_path + ": " + sqlite3_errmsg(m_db);
        ok = false;
    }
    std::vector<long long> ids;
    for (std::size_t i = 0; ok && i < batch.size(); ++i) {
        ok = Insert(*batch[i]->row, &error);
        if (ok) ids.push_back(sqlite3_last_insert_rowid(m_db));
    }
    if (ok && sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = m_path + ": " + sqlite3_errmsg(m_db);
        ok = false;
    }
    if (!ok && m_db) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        // The next row opens the file afresh (a file replaced, a disk that came back).
        Close();
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        batch[i]->ok = ok;
        batch[i]->error = error;
        if (ok) batch[i]->id = ids[i];
    }
}

void CStationHistory::Prepare() {
    std::unique_lock lock(m_mutex);
    if (m_writing || m_db) return;
    m_writing = true;  // the file is this thread's until it is open
    lock.unlock();
    Open(nullptr);
    lock.lock();
    m_writing = false;
    m_written.notify_all();
}

bool CStationHistory::Append(const lumo::tool::MP_HISTORY_ROW& row, std::string* error) {
    auto pending = std::make_shared<Pending>();
    pending->row = &row;
    std::unique_lock lock(m_mutex);
    m_queue.push_back(pending);
    while (!pending->done) {
        if (m_writing) {
            m_written.wait(lock);
            continue;
        }
        // This writer commits every row waiting, its own among them.
        m_writing = true;
        std::deque<std::shared_ptr<Pending>> batch;
        batch.swap(m_queue);
        lock.unlock();
        WriteBatch(batch);
        lock.lock();
        for (auto& p : batch) p->done = true;
        if (batch.back()->ok) m_lastId = batch.back()->id;
        m_writing = false;
        m_written.notify_all();
    }
    if (!pending->ok && error) *error = pending->error;
    if (pending->ok) m_lastId = std::max(m_lastId, pending->id);
    return pending->ok;
}

}  // namespace lumo::history

namespace lumo::tool {

std::unique_ptr<IResultHistory> OpenResultHistory(const std::string& path) {
    return std::make_unique<lumo::history::CStationHistory>(path);
}

}  // namespace lumo::tool
