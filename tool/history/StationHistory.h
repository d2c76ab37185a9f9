#pragma once
// The station's history in SQLite: one transaction per row, opened at the first row.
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
    // The id the last Append gave its row.
    long long LastId() const { return m_lastId; }

private:
    bool OpenLocked(std::string* error);
    void CloseLocked();

    std::mutex m_mutex;
    std::string m_path;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    long long m_lastId = 0;
};

}  // namespace lumo::history
