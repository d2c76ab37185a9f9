#pragma once
// The station's history in SQLite, opened at the first row. A row is written whole or not at
// all, and Append returns once it is on the disk (WAL, synced at each commit). Rows that come
// while another is being written (cameras ending at once) are committed together, in the next
// transaction: one sync for all of them instead of one each, and none of their writers returns
// before its row is in. A crash loses only rows whose Append had not returned.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "tool/ResultHistory.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lumo::history {

class CStationHistory final : public lumo::tool::IResultHistory {
public:
    explicit CStationHistory(std::string path) : m_path(std::move(path)) {}
    ~CStationHistory() override;
    CStationHistory(const CStationHistory&) = delete;
    CStationHistory& operator=(const CStationHistory&) = delete;

    bool Append(const lumo::tool::MP_HISTORY_ROW& row, std::string* error) override;
    void Prepare() override;
    // The id the last Append gave its row.
    long long LastId() const { return m_lastId; }

private:
    struct Pending {
        const lumo::tool::MP_HISTORY_ROW* row;
        bool done = false;
        bool ok = false;
        long long id = 0;
        std::string error;
    };
    // Called by one thread at a time (m_writing), without m_mutex.
    bool Open(std::string* error);
    void Close();
    void WriteBatch(std::deque<std::shared_ptr<Pending>>& batch);
    bool Insert(const lumo::tool::MP_HISTORY_ROW& row, std::string* error);

    std::mutex m_mutex;
    std::condition_variable m_written;
    std::deque<std::shared_ptr<Pending>> m_queue;  // rows waiting for the next transaction
    bool m_writing = false;

    std::string m_path;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    long long m_lastId = 0;
};

}  // namespace lumo::history
