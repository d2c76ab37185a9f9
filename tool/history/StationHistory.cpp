/*
 * Writes result rows into the station's SQLite history through one prepared INSERT, one
 * transaction per batch. Append queues its row, and the first caller to find no write under way
 * takes the whole queue. WriteWithWaiting puts rows held back by another process's lock ahead of
 * the new ones, then drops m_mutex while Write runs, with m_writing set so Open, Write and the
 * connection are used by one thread at a time. A Held outcome parks rows in m_waiting and starts
 * the Retry thread, which tries again every kRetryPause. The destructor stops that thread, flushes
 * with a longer busy timeout and closes.
 */
#include "tool/history/StationHistory.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "tool/history/HistorySchema.h"

namespace lumo::history {
namespace {

// 23 placeholders in column order; Insert binds them by counting i up from 1, so a column added
// here needs its bind at the same position there.
constexpr const char* kInsert =
    "INSERT INTO result (station, started_utc, ended_utc, camera, port, serial, vid_pid, usb_release, chip, "
    "rom_kind, rom_size, image, image_size, image_crc16, image_sha256, plan, verify, result, reason, "
    "first_bad_address, seconds, version, host) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// How long the thread that writes held rows waits between two tries.
constexpr auto kRetryPause = std::chrono::milliseconds(200);

void bindText(sqlite3_stmt* st, int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the row's strings need not outlive the
    // bind; the size is passed rather than -1.
    sqlite3_bind_text(st, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string rowsText(std::size_t n) {
    // For example, 1 gives "1 row", and 0 or 3 give "0 rows" or "3 rows".
    return std::to_string(n) + (n == 1 ? " row" : " rows");
}

}  // namespace

// m_stop is set under the lock so Retry's wait predicate sees it, and the thread is joined before
// Flush so the two never write at once.
CStationHistory::~CStationHistory() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_retry.joinable()) m_retry.join();
    // What waits for another process's lock gets a last while to go in.
    if (!Flush(10000)) {
        std::lock_guard lock(m_mutex);
        std::fprintf(stderr, "LumoMP: history %s: %s not written: another process holds its lock\n", m_path.c_str(),
                     rowsText(m_waiting.size()).c_str());
    }
    Close();
}

void CStationHistory::Close() {
    // The statement is finalized before its connection is closed; both pointers are nulled so the
    // next Open starts afresh.
    if (m_insert) sqlite3_finalize(m_insert);
    if (m_db) sqlite3_close_v2(m_db);
    m_insert = nullptr;
    m_db = nullptr;
}

bool CStationHistory::Open(std::string* error) {
    // Already open: nothing to do, so Write can call this before every transaction.
    if (m_db) return true;
    std::string notice;
    m_db = OpenHistory(m_path, OpenMode::Write, error, &notice);
    if (!notice.empty()) Notice(notice);
    if (!m_db) return false;
    struct stat st {};
    // Device and inode of the file just opened, compared in Write to tell a replaced or deleted
    // history.
    if (::stat(m_path.c_str(), &st) == 0) {
        m_dev = st.st_dev;
        m_ino = st.st_ino;
    }
    // Persistent because the one statement is reset and reused for every row until Close.
    if (sqlite3_prepare_v3(m_db, kInsert, -1, SQLITE_PREPARE_PERSISTENT, &m_insert, nullptr) != SQLITE_OK) {
        if (error) *error = m_path + ": " + sqlite3_errmsg(m_db);
        Close();
        return false;
    }
    return true;
}

void CStationHistory::Notice(const std::string& text) {
    std::lock_guard lock(m_mutex);
    // Notices pile up until taken: "a" then "b" gives "a; b".
    m_notice += (m_notice.empty() ? "" : "; ") + text;
}

std::string CStationHistory::TakeNotice() {
    std::lock_guard lock(m_mutex);
    // The text is emptied as it is taken, so each notice is handed out once.
    return std::exchange(m_notice, std::string());
}

std::size_t CStationHistory::Waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting.size();
}

bool CStationHistory::Insert(const lumo::tool::MP_HISTORY_ROW& row, std::string* error) {
    sqlite3_stmt* st = m_insert;
    // Reset and cleared so nothing of the previous row's bindings carries into this one.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    int i = 1;
    bindText(st, i++, row.szStation);
    bindText(st, i++, row.szStartedUtc);
    bindText(st, i++, row.szEndedUtc);
    // An absent camera or ROM size is stored as NULL, not as 0.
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
    bindText(st, i++, row.szHost);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc == SQLITE_DONE) return true;
    if (error) *error = m_path + ": " + sqlite3_errmsg(m_db);
    return false;
}

// The rows in one transaction: all of them in, or none.
CStationHistory::Outcome CStationHistory::Write(const std::vector<lumo::tool::MP_HISTORY_ROW>& rows,
                                                std::vector<long long>* ids, std::string* error) {
    // A history deleted or replaced while it was open: rows go to the file now at the path (a
    // new history when there is none), not into the one that is gone.
    struct stat st {};
    // stat failing (deleted) or another device/inode (replaced) closes the old connection; Open
    // then opens, or in Write mode creates, the file now at the path.
    if (m_db && (::stat(m_path.c_str(), &st) != 0 || st.st_dev != m_dev || st.st_ino != m_ino)) {
        Close();
        Notice(m_path + ": the history was replaced or deleted while open: rows go to the file now there");
    }
    if (!Open(error)) return Outcome::Failed;
    // Set before every transaction so Flush's longer wait takes effect; otherwise m_busyMs is 250
    // ms.
    sqlite3_busy_timeout(m_db, m_busyMs);
    const int begun = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    // IMMEDIATE takes the write lock at once, so another process's lock shows here, before any
    // row; the mask also catches SQLITE_BUSY's extended codes. Held leaves the connection open.
    if ((begun & 0xFF) == SQLITE_BUSY) return Outcome::Held;
    bool ok = begun == SQLITE_OK;
    if (!ok && error) *error = m_path + ": " + sqlite3_errmsg(m_db);
    for (std::size_t i = 0; ok && i < rows.size(); ++i) {
        ok = Insert(rows[i], error);
        // One id per row, in the order of rows.
        if (ok) ids->push_back(sqlite3_last_insert_rowid(m_db));
    }
    // The history's own row in every transaction: a log left behind is known by it (HistorySchema).
    if (ok && sqlite3_exec(m_db, "UPDATE history SET writes = writes + 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
        ok = false;
        if (error) *error = m_path + ": " + sqlite3_errmsg(m_db);
    }
    if (ok) {
        const int committed = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        // Busy at commit: rolled back so all the rows are held again, none half in.
        if ((committed & 0xFF) == SQLITE_BUSY) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            ids->clear();
            return Outcome::Held;
        }
        ok = committed == SQLITE_OK;
        if (!ok && error) *error = m_path + ": " + sqlite3_errmsg(m_db);
    }
    if (ok) return Outcome::Written;
    // On failure no ids are returned, the transaction is undone and the connection closed.
    ids->clear();
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    // The next row opens the file afresh (a file replaced, a disk that came back).
    Close();
    return Outcome::Failed;
}

CStationHistory::Outcome CStationHistory::WriteWithWaiting(std::unique_lock<std::mutex>& lock,
                                                           std::vector<lumo::tool::MP_HISTORY_ROW> rows,
                                                           std::vector<long long>* ids, std::string* error) {
    // Rows held back go first: the history keeps the order the verdicts came in.
    const std::size_t held = m_waiting.size();
    // For example, 2 held and 1 new make one transaction of 3 rows.
    rows.insert(rows.begin(), m_waiting.begin(), m_waiting.end());
    // While the lock is released, m_writing keeps other writers off the connection; they wait on
    // m_written.
    m_writing = true;
    lock.unlock();
    std::vector<long long> all;
    const Outcome outcome = Write(rows, &all, error);
    lock.lock();
    m_writing = false;
    if (outcome == Outcome::Written) {
        m_waiting.erase(m_waiting.begin(), m_waiting.begin() + static_cast<std::ptrdiff_t>(held));
        // Continuing the example, ids [10, 11, 12] drop the 2 held rows from m_waiting and hand
        // back [12], the caller's own.
        ids->assign(all.begin() + static_cast<std::ptrdiff_t>(held), all.end());
        if (held > 0) {
            m_notice += std::string(m_notice.empty() ? "" : "; ") + m_path + ": the lock is free again: " +
                        rowsText(held) + " kept in memory written";
            m_heldTold = false;
        }
        if (!all.empty()) m_lastId = std::max(m_lastId, all.back());
    } else if (outcome == Outcome::Held) {
        const std::size_t mine = rows.size() - held;
        // Over the cap, the new rows are refused; those already waiting stay.
        if (held + mine > kMaxWaiting) {
            if (error)
                *error = m_path + ": another process has held the history's lock for " + rowsText(held) +
                         "; no more rows are kept in memory, this one is not written";
            m_written.notify_all();
            return Outcome::Failed;
        }
        // Only the new rows are added; the held ones are still at the front of m_waiting.
        m_waiting.insert(m_waiting.end(), rows.begin() + static_cast<std::ptrdiff_t>(held), rows.end());
        if (!m_heldTold) {
            m_heldTold = true;
            m_notice += std::string(m_notice.empty() ? "" : "; ") + m_path +
                        ": another process holds the history's lock: rows are kept in memory and written when it "
                        "frees";
        }
        // Started once, and not after the destructor has set m_stop.
        if (!m_retry.joinable() && !m_stop) m_retry = std::thread([this] { Retry(); });
        m_wake.notify_all();
    }
    m_written.notify_all();
    return outcome;
}

// The thread of held rows: tries again while rows wait, until the history goes.
void CStationHistory::Retry() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        // Returns after kRetryPause, or at once when m_stop is set.
        m_wake.wait_for(lock, kRetryPause, [this] { return m_stop; });
        if (m_stop) break;
        // This pass gives no new rows, so only held rows are written, and only when no other write
        // is under way.
        if (m_waiting.empty() || m_writing) continue;
        std::vector<long long> ids;
        std::string error;
        WriteWithWaiting(lock, {}, &ids, &error);
    }
}

bool CStationHistory::Flush(int ms) {
    std::unique_lock lock(m_mutex);
    // An ongoing write finishes first, so the held rows are not written twice.
    m_written.wait(lock, [this] { return !m_writing; });
    if (m_waiting.empty()) return true;
    const int before = m_busyMs;
    m_busyMs = ms;
    std::vector<long long> ids;
    std::string error;
    WriteWithWaiting(lock, {}, &ids, &error);
    // The longer busy timeout applies to this one try only.
    m_busyMs = before;
    return m_waiting.empty();
}

void CStationHistory::Prepare() {
    std::unique_lock lock(m_mutex);
    // Skipped when already open or when another thread is writing; the file is then opened by that
    // thread or the next write.
    if (m_writing || m_db) return;
    m_writing = true;  // the file is this thread's until it is open
    lock.unlock();
    // Errors are not reported here; the next write opens again and gives its reason, while a
    // notice is still recorded.
    Open(nullptr);
    lock.lock();
    m_writing = false;
    m_written.notify_all();
}

bool CStationHistory::AppendBatch(const std::vector<lumo::tool::MP_HISTORY_ROW>& rows, std::string* error) {
    std::unique_lock lock(m_mutex);
    m_written.wait(lock, [this] { return !m_writing; });
    std::vector<long long> ids;
    // Held counts as success: the rows are kept in memory and written later.
    return WriteWithWaiting(lock, rows, &ids, error) != Outcome::Failed;
}

bool CStationHistory::Append(const lumo::tool::MP_HISTORY_ROW& row, std::string* error) {
    // Cameras ending at once: the first to find the file free writes every row that has come
    // meanwhile, its own among them, in one transaction; the others wait for that commit.
    auto pending = std::make_shared<Pending>();
    // A pointer to the caller's row, valid because the caller stays in this function until its row
    // is done.
    pending->row = &row;
    std::unique_lock lock(m_mutex);
    m_queue.push_back(pending);
    while (!pending->done) {
        // Another thread writing may take this row in its batch; when it returns, done tells
        // whether it did.
        if (m_writing) {
            m_written.wait(lock);
            continue;
        }
        std::vector<std::shared_ptr<Pending>> batch;
        batch.swap(m_queue);
        std::vector<lumo::tool::MP_HISTORY_ROW> rows;
        for (const auto& p : batch) rows.push_back(*p->row);
        std::vector<long long> ids;
        std::string why;
        const Outcome outcome = WriteWithWaiting(lock, std::move(rows), &ids, &why);
        for (const auto& p : batch) {
            p->done = true;
            // Every row of the batch shares one outcome and one message, as they share one
            // transaction.
            p->ok = outcome != Outcome::Failed;
            p->error = why;
        }
        m_written.notify_all();
    }
    if (!pending->ok && error) *error = pending->error;
    return pending->ok;
}

}  // namespace lumo::history

namespace lumo::tool {

std::unique_ptr<IResultHistory> OpenResultHistory(const std::string& path) {
    // The file is not opened here but at the first write or Prepare.
    return std::make_unique<lumo::history::CStationHistory>(path);
}

}  // namespace lumo::tool
