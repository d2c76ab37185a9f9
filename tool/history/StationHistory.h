#pragma once
// The station's history in SQLite, opened at the first row. A row is written whole or not at
// all, and Append returns once it is on the disk (WAL, synced at each commit). Rows that come
// while another is being written (cameras ending at once) are committed together, in the next
// transaction: one sync for all of them instead of one each, and none of their writers returns
// before its row is in. A crash loses only rows whose Append had not returned.
//
// Another process may hold the file's write lock (a second LumoMP of the folder, the uploader, a
// reader that locked it): a writer waits for it briefly, never for long. Rows that cannot go in
// then are kept in memory, in order (at most kMaxWaiting), and written by a thread of the history
// as soon as the lock frees, before any later row; Append returns at once with them taken, and
// the notice says so once. What is still waiting when the history is destroyed is written then,
// if the lock frees within a while; otherwise it is told, never dropped unsaid.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tool/ResultHistory.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lumo::history {

class CStationHistory final : public lumo::tool::IResultHistory {
public:
    static constexpr std::size_t kMaxWaiting = 100000;

    explicit CStationHistory(std::string path) : m_path(std::move(path)) {}
    ~CStationHistory() override;
    CStationHistory(const CStationHistory&) = delete;
    CStationHistory& operator=(const CStationHistory&) = delete;

    bool Append(const lumo::tool::MP_HISTORY_ROW& row, std::string* error) override;
    // Rows in one transaction: all of them in, or none (and false with the reason).
    bool AppendBatch(const std::vector<lumo::tool::MP_HISTORY_ROW>& rows, std::string* error);
    void Prepare() override;
    std::string TakeNotice() override;
    std::size_t Waiting() const override;
    // Writes what waits, waiting for the lock up to ms; true when nothing waits any more.
    bool Flush(int ms) override;
    // The id the last Append gave its row.
    long long LastId() const { return m_lastId; }

private:
    enum class Outcome { Written, Held, Failed };
    struct Pending {
        const lumo::tool::MP_HISTORY_ROW* row = nullptr;
        bool done = false;
        bool ok = false;
        std::string error;
    };
    // Called by one thread at a time (m_writing), without m_mutex.
    bool Open(std::string* error);
    void Close();
    Outcome Write(const std::vector<lumo::tool::MP_HISTORY_ROW>& rows, std::vector<long long>* ids, std::string* error);
    bool Insert(const lumo::tool::MP_HISTORY_ROW& row, std::string* error);
    // Writes the rows waiting and those given in one transaction; with m_mutex held on entry and
    // exit, released while writing.
    Outcome WriteWithWaiting(std::unique_lock<std::mutex>& lock, std::vector<lumo::tool::MP_HISTORY_ROW> rows,
                             std::vector<long long>* ids, std::string* error);
    void Retry();
    void Notice(const std::string& text);

    mutable std::mutex m_mutex;
    std::condition_variable m_written;
    bool m_writing = false;
    std::vector<std::shared_ptr<Pending>> m_queue;  // rows waiting for the next transaction
    std::deque<lumo::tool::MP_HISTORY_ROW> m_waiting;  // held back by another process's lock, in order
    std::string m_notice;
    bool m_heldTold = false;
    bool m_stop = false;
    std::condition_variable m_wake;
    std::thread m_retry;

    std::string m_path;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    unsigned long long m_dev = 0, m_ino = 0;  // the file that is open, to tell it replaced
    int m_busyMs = 250;
    long long m_lastId = 0;
};

}  // namespace lumo::history
