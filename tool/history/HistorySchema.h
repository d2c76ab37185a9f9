#pragma once
// The history database's schema: what a file must be before we read or write it, and the
// tables of this version. A file is checked before anything is written to it, so a file that
// is not a history of ours (not SQLite, cut short, another program's, of a newer program) stays
// as it was. Every message names the file it is about (the history, its -wal or its -shm), and
// a file the user may not read or write is told as a permission problem, never as damage.
#include <string>

struct sqlite3;

namespace lumo::history {

constexpr int kSchemaVersion = 2;
constexpr const char* kFileName = "LumoMP-history.sqlite";

// The result table's columns, in the order of the schema (and of every SELECT * reader).
extern const char* const kColumns[];
extern const int kColumnCount;

// Read: a history that exists (one of the first schema is read as it is, its host empty and
// without an id). Write: creates the file and its tables when it is new or empty, and migrates
// an older schema. Update: writes a history that exists, never creates one.
enum class OpenMode { Write, Read, Update };

// Opens path; nullptr with the reason otherwise. notice, when given, receives what was done to
// let the history be used that the user should know (a log that did not belong, set aside).
sqlite3* OpenHistory(const std::string& path, OpenMode mode, std::string* error, std::string* notice = nullptr);

// The history's own id: 32 lower-case hex digits, made at random when the file was made (or
// first written by a program that gives ids); empty for a history of the first schema read as
// it is.
std::string HistoryId(sqlite3* db);

// The station's name by default: the host name.
std::string DefaultStation();

}  // namespace lumo::history
