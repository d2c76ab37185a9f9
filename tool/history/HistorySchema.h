#pragma once
// The history database's schema: what a file must be before we read or write it, and the
// tables of this version. A file is checked before anything is written to it, so a file that
// is not a history of ours (not SQLite, cut short, of a newer program) stays as it was.
#include <string>

struct sqlite3;

namespace lumo::history {

constexpr int kSchemaVersion = 1;
constexpr const char* kFileName = "LumoMP-history.sqlite";

// The result table's columns, in the order of the schema (and of every SELECT * reader).
extern const char* const kColumns[];
extern const int kColumnCount;

enum class OpenMode { Write, Read };

// Opens path: Write creates the file and its tables when it is new or empty, and migrates an
// older schema; Read wants a history that exists. nullptr with the reason otherwise.
sqlite3* OpenHistory(const std::string& path, OpenMode mode, std::string* error);

// The station's name by default: the host name.
std::string DefaultStation();

}  // namespace lumo::history
