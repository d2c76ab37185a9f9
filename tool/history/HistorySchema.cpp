#include "tool/history/HistorySchema.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace lumo::history {
namespace {

// Version 1. A later version adds its steps to migrate(), from the version a file has.
constexpr const char* kCreate = R"sql(
CREATE TABLE schema_version (version INTEGER NOT NULL);
CREATE TABLE result (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  station TEXT NOT NULL,
  started_utc TEXT NOT NULL,
  ended_utc TEXT NOT NULL,
  camera INTEGER,
  port TEXT NOT NULL,
  serial TEXT NOT NULL,
  vid_pid TEXT NOT NULL,
  usb_release TEXT NOT NULL,
  chip TEXT NOT NULL,
  rom_kind TEXT NOT NULL,
  rom_size INTEGER,
  image TEXT NOT NULL,
  image_size INTEGER NOT NULL,
  image_crc16 TEXT NOT NULL,
  image_sha256 TEXT NOT NULL,
  plan TEXT NOT NULL,
  verify INTEGER NOT NULL,
  result TEXT NOT NULL,
  reason TEXT NOT NULL,
  first_bad_address TEXT NOT NULL,
  seconds REAL NOT NULL,
  version TEXT NOT NULL
);
CREATE INDEX result_serial ON result (serial);
CREATE INDEX result_ended ON result (ended_utc);
CREATE TABLE upload (server TEXT PRIMARY KEY, last_id INTEGER NOT NULL);
INSERT INTO schema_version (version) VALUES (1);
)sql";

struct Db {
    sqlite3* db = nullptr;
    ~Db() {
        if (db) sqlite3_close_v2(db);
    }
    sqlite3* release() {
        sqlite3* d = db;
        db = nullptr;
        return d;
    }
};

bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// The first row's first column of a query as an integer; nullopt-like -1 when there is none.
bool queryInt(sqlite3* db, const char* sql, long long* value, std::string* error) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return fail(error, sqlite3_errmsg(db));
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) *value = sqlite3_column_int64(st, 0);
    const bool ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    if (!ok) fail(error, sqlite3_errmsg(db));
    sqlite3_finalize(st);
    if (rc == SQLITE_DONE) *value = -1;
    return ok;
}

// The file's own first bytes, read before SQLite sees it: a file that is not a database is
// refused without a byte written (SQLite would take an empty file for a new database, which
// it is, but anything else must carry its header).
bool looksLikeSqlite(const std::string& path, bool* empty, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(error, std::strerror(errno));
    char head[16] = {};
    in.read(head, sizeof head);
    *empty = in.gcount() == 0;
    if (*empty) return true;
    if (in.gcount() != 16 || std::memcmp(head, "SQLite format 3", 16) != 0)
        return fail(error, "not an SQLite database (left as it is)");
    return true;
}

bool quickCheck(sqlite3* db, std::string* error) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &st, nullptr) != SQLITE_OK)
        return fail(error, std::string("damaged or not a database: ") + sqlite3_errmsg(db) + " (left as it is)");
    const int rc = sqlite3_step(st);
    std::string verdict = rc == SQLITE_ROW && sqlite3_column_text(st, 0)
                              ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0))
                              : sqlite3_errmsg(db);
    sqlite3_finalize(st);
    if (verdict == "ok") return true;
    return fail(error, "damaged: " + verdict + " (left as it is)");
}

bool migrate(sqlite3* db, long long from, std::string* error) {
    // Version 1 is the first: nothing older exists yet.
    (void)db;
    if (from == kSchemaVersion) return true;
    return fail(error, "schema version " + std::to_string(from) + " cannot be migrated");
}

}  // namespace

const char* const kColumns[] = {"id",     "station",    "started_utc",       "ended_utc",    "camera",   "port",
                                "serial", "vid_pid",    "usb_release",       "chip",         "rom_kind", "rom_size",
                                "image",  "image_size", "image_crc16",       "image_sha256", "plan",     "verify",
                                "result", "reason",     "first_bad_address", "seconds",      "version"};
const int kColumnCount = static_cast<int>(sizeof kColumns / sizeof kColumns[0]);

std::string DefaultStation() {
    char name[256] = "";
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "station";
    return name;
}

sqlite3* OpenHistory(const std::string& path, OpenMode mode, std::string* error) {
    std::string why;
    const auto refuse = [&](const std::string& text) {
        if (error) *error = path + ": " + text;
        return nullptr;
    };
    bool empty = true;
    if (::access(path.c_str(), F_OK) == 0) {
        if (!looksLikeSqlite(path, &empty, &why)) return refuse(why);
    } else if (mode == OpenMode::Read) {
        return refuse("no history there");
    }
    if (mode == OpenMode::Read && empty) return refuse("empty file, no history yet");

    Db h;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (mode == OpenMode::Write ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &h.db, flags, nullptr) != SQLITE_OK)
        return refuse(h.db ? sqlite3_errmsg(h.db) : "cannot open");
    sqlite3_extended_result_codes(h.db, 1);
    // Several LumoMP processes and the uploader share the file: a writer waits for another.
    sqlite3_busy_timeout(h.db, 10000);

    long long tables = 0;
    if (!queryInt(h.db, "SELECT count(*) FROM sqlite_schema", &tables, &why))
        return refuse("damaged or not a database: " + why + " (left as it is)");
    if (tables > 0) {
        if (!quickCheck(h.db, &why)) return refuse(why);
        long long known = 0;
        if (!queryInt(h.db, "SELECT count(*) FROM sqlite_schema WHERE type='table' AND name='schema_version'", &known,
                      &why))
            return refuse(why);
        if (known == 0) return refuse("an SQLite database, but not a LumoMP history (left as it is)");
        long long version = 0;
        if (!queryInt(h.db, "SELECT max(version) FROM schema_version", &version, &why)) return refuse(why);
        if (version > kSchemaVersion)
            return refuse("history of schema version " + std::to_string(version) + ", newer than this program's (" +
                          std::to_string(kSchemaVersion) + "); left as it is");
        if (version < 1) return refuse("history without a schema version (left as it is)");
        if (version < kSchemaVersion && mode == OpenMode::Read)
            return refuse("history of an older schema: a run of LumoMP migrates it");
        if (version < kSchemaVersion && !migrate(h.db, version, &why)) return refuse(why);
    } else if (mode == OpenMode::Read) {
        return refuse("empty database, no history yet");
    }
    if (mode == OpenMode::Read) return h.release();

    // Write-ahead log: a writer killed at any point leaves the last committed row and the file
    // whole; FULL syncs the log at every commit, so a power cut loses no committed row either.
    char* message = nullptr;
    if (sqlite3_exec(h.db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, &message) !=
        SQLITE_OK) {
        why = message ? message : sqlite3_errmsg(h.db);
        sqlite3_free(message);
        return refuse(why);
    }
    if (tables == 0) {
        // Two processes may create the file at once: the second finds the tables made.
        if (sqlite3_exec(h.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return refuse(sqlite3_errmsg(h.db));
        long long made = 0;
        bool ok = queryInt(h.db, "SELECT count(*) FROM sqlite_schema WHERE name='schema_version'", &made, &why);
        if (ok && made == 0 && sqlite3_exec(h.db, kCreate, nullptr, nullptr, &message) != SQLITE_OK) {
            why = message ? message : sqlite3_errmsg(h.db);
            sqlite3_free(message);
            ok = false;
        }
        if (!ok) {
            sqlite3_exec(h.db, "ROLLBACK", nullptr, nullptr, nullptr);
            return refuse(why);
        }
        if (sqlite3_exec(h.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return refuse(sqlite3_errmsg(h.db));
    }
    return h.release();
}

}  // namespace lumo::history
