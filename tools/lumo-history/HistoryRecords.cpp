/*
 * Reads rows of the result table into Records and renders their values as text. LoadRecords builds
 * one SELECT over the columns of kColumns, in that order. It adds a bound condition for each
 * filter field that is set, and ReadRecord keeps each column's SQLite storage type as a variant
 * alternative. ValueText and Record::text render those values, while KindOf and ColumnIndex map
 * between column positions, names and kinds.
 */
#include "tools/lumo-history/HistoryRecords.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "tool/HistoryRow.h"
#include "tool/history/HistorySchema.h"

namespace lumo::history {

std::string Record::text(int column) const {
    // A NULL value becomes the empty string, so at this level it cannot be told from empty text.
    return ValueText(at(column)).value_or("");
}

ColumnKind KindOf(int column) {
    static const char* const integers[] = {"id", "camera", "rom_size", "image_size", "verify"};
    // column must be a valid index into kColumns; nothing here checks it.
    const std::string name = kColumns[column];
    if (name == "seconds") return ColumnKind::Real;
    for (const char* i : integers)
        if (name == i) return ColumnKind::Integer;
    return ColumnKind::Text;
}

int ColumnIndex(const std::string& name) {
    for (int i = 0; i < kColumnCount; ++i)
        if (name == kColumns[i]) return i;
    // -1 for a name that is not among the columns; the comparison is exact and case-sensitive.
    return -1;
}

std::optional<std::string> ValueText(const Value& v) {
    if (std::holds_alternative<long long>(v)) return std::to_string(std::get<long long>(v));
    if (std::holds_alternative<double>(v)) {
        // Seconds are milliseconds over 1000: three places say them exactly.
        char s[64];
        // For example, 1.5 becomes "1.500".
        std::snprintf(s, sizeof s, "%.3f", std::get<double>(v));
        return s;
    }
    if (std::holds_alternative<std::string>(v)) return std::get<std::string>(v);
    return std::nullopt;
}

Record ReadRecord(sqlite3_stmt* st) {
    Record r;
    r.values.reserve(static_cast<std::size_t>(kColumnCount));
    for (int i = 0; i < kColumnCount; ++i) {
        switch (sqlite3_column_type(st, i)) {
            case SQLITE_NULL:
                r.values.emplace_back(std::monostate{});
                break;
            case SQLITE_INTEGER:
                r.values.emplace_back(static_cast<long long>(sqlite3_column_int64(st, i)));
                break;
            case SQLITE_FLOAT:
                r.values.emplace_back(sqlite3_column_double(st, i));
                break;
            // Text and blob values both land here and are read as exactly sqlite3_column_bytes
            // bytes before ValidText.
            default:
                r.values.emplace_back(lumo::tool::ValidText(
                    std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                     static_cast<std::size_t>(sqlite3_column_bytes(st, i)))));
        }
    }
    return r;
}

bool LoadRecords(sqlite3* db, const Filter& f, std::vector<Record>* out, std::string* error) {
    std::string sql = "SELECT ";
    for (int i = 0; i < kColumnCount; ++i) sql += std::string(i ? ", " : "") + kColumns[i];
    // WHERE 1 is always true, so each filter can be appended as an " AND …" clause.
    sql += " FROM result WHERE 1";
    std::vector<std::string> args;
    const auto cond = [&](const std::optional<std::string>& v, const char* clause) {
        if (!v) return;
        sql += clause;
        // Each clause and its value are appended together, so args stay in the same order as the ?
        // placeholders.
        args.push_back(*v);
    };
    cond(f.serial, " AND serial = ?");
    cond(f.since, " AND ended_utc >= ?");
    cond(f.until, " AND ended_utc < ?");
    cond(f.station, " AND station = ?");
    cond(f.result, " AND result = ?");
    sql += " ORDER BY id";
    // The history id is read once and stamped on every record this call loads.
    const std::string history = HistoryId(db);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        if (error) *error = sqlite3_errmsg(db);
        return false;
    }
    for (std::size_t i = 0; i < args.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        out->push_back(ReadRecord(st));
        out->back().history = history;
    }
    // Any end other than SQLITE_DONE counts as failure. Records already appended stay in out,
    // which is never cleared here.
    const bool ok = rc == SQLITE_DONE;
    if (!ok && error) *error = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return ok;
}

}  // namespace lumo::history
