#pragma once
// The rows of a history as lumo-history reads them, from the station's SQLite file or from the
// fleet's server: one value per column of the schema, in its order.
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace lumo::history {

using Value = std::variant<std::monostate, long long, double, std::string>;

struct Record {
    std::vector<Value> values;  // kColumns order
    std::string history;        // the history's id ("legacy:" and the station for a server's row sent before ids)
    const Value& at(int column) const { return values[static_cast<std::size_t>(column)]; }
    std::string text(int column) const;  // "" for NULL
};

enum class ColumnKind { Integer, Real, Text };
ColumnKind KindOf(int column);
int ColumnIndex(const std::string& name);  // -1 when unknown

// What list, show and the reports choose: all given conditions hold.
struct Filter {
    std::optional<std::string> serial;
    std::optional<std::string> since;  // ended_utc >= since (a day "2026-12-01" or a full time)
    std::optional<std::string> until;  // ended_utc < until
    std::optional<std::string> station;
    std::optional<std::string> result;
};

// The row a statement stands on, every column of the schema in its order; text that is not
// valid UTF-8 (written by an older program, or by another) comes with each invalid byte replaced.
Record ReadRecord(sqlite3_stmt* st);

// The rows that pass, in id order; false with the reason.
bool LoadRecords(sqlite3* db, const Filter& filter, std::vector<Record>* out, std::string* error);

// A value as text of its kind (how the CSV and the server take it); NULL is nullopt.
std::optional<std::string> ValueText(const Value& v);

}  // namespace lumo::history
