#include "tool/history/HistorySchema.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace lumo::history {
namespace {

// Version 1, the first: every later version is reached from it by migrate(), so a new file and a
// migrated one have the same tables, columns in the same order.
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

// Version 2: the history's own id (random, 128 bits), made once; the host each row was written
// on. migrated_upto is the last row a history of the first schema had when it got its id: rows up
// to it may be on a fleet's server under the station's name alone. Every transaction of ours
// counts itself in writes, so every log we leave holds the history's row, and with it its id.
constexpr const char* kToVersion2 = R"sql(
ALTER TABLE result ADD COLUMN host TEXT NOT NULL DEFAULT '';
CREATE TABLE history (id TEXT NOT NULL, created_utc TEXT NOT NULL, migrated_upto INTEGER NOT NULL,
  writes INTEGER NOT NULL DEFAULT 0);
INSERT INTO history (id, created_utc, migrated_upto)
  SELECT lower(hex(randomblob(16))), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), coalesce((SELECT max(id) FROM result), 0);
CREATE TABLE upload_refused (server TEXT NOT NULL, id INTEGER NOT NULL, reason TEXT NOT NULL,
  PRIMARY KEY (server, id));
UPDATE schema_version SET version = 2;
)sql";

// The columns of the first version's result table, which every later one keeps.
const char* const kFirstColumns[] = {"id",         "station",     "started_utc",  "ended_utc",         "camera",
                                     "port",       "serial",      "vid_pid",      "usb_release",       "chip",
                                     "rom_kind",   "rom_size",    "image",        "image_size",        "image_crc16",
                                     "image_sha256", "plan",      "verify",       "result",            "reason",
                                     "first_bad_address", "seconds", "version"};
constexpr int kFirstColumnCount = static_cast<int>(sizeof kFirstColumns / sizeof kFirstColumns[0]);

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

// The first row's first column of a query as an integer; -1 when there is none.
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

std::string permissionText(const std::string& file, const char* what) {
    struct stat st {};
    char mode[64] = "";
    if (::stat(file.c_str(), &st) == 0)
        std::snprintf(mode, sizeof mode, " (mode %04o, owner uid %u)", static_cast<unsigned>(st.st_mode & 07777),
                      static_cast<unsigned>(st.st_uid));
    return file + ": permission denied: this user may not " + what + " it" + mode;
}

// Whether this user may open file as asked; a permission problem is told as one, naming the file.
bool mayOpen(const std::string& file, bool write, std::string* error) {
    const int fd = ::open(file.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == ENOENT) return true;  // gone meanwhile: whoever needs it says so
    if (errno == EACCES || errno == EPERM) return fail(error, permissionText(file, write ? "write" : "read"));
    if (errno == EROFS) return fail(error, file + ": on a read-only file system");
    return fail(error, file + ": " + std::strerror(errno));
}

// The file's own first bytes, read before SQLite sees it: a file that is not a database is
// refused without a byte written (SQLite would take an empty file for a new database, which
// it is, but anything else must carry its header).
bool looksLikeSqlite(const std::string& path, bool* empty, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) return fail(error, permissionText(path, "read"));
        return fail(error, path + ": " + std::strerror(errno));
    }
    char head[16] = {};
    const auto n = ::read(fd, head, sizeof head);
    ::close(fd);
    *empty = n == 0;
    if (*empty) return true;
    if (n != 16 || std::memcmp(head, "SQLite format 3", 16) != 0)
        return fail(error, path + ": not an SQLite database (left as it is)");
    return true;
}

// Whether a connection of another process has the database open now: it holds SQLite's lock on
// the dead-man-switch byte of the shared index (the -shm), which SQLite's Unix file system layer
// keeps while a connection uses the log.
bool inUseByAnotherProcess(const std::string& shm) {
    const int fd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 128;
    lock.l_len = 1;
    const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

bool fileExists(const std::string& file, long long* size = nullptr) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    if (size) *size = static_cast<long long>(st.st_size);
    return true;
}

bool quickCheck(sqlite3* db, const std::string& path, std::string* error) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &st, nullptr) != SQLITE_OK)
        return fail(error, path + ": damaged or not a database: " + sqlite3_errmsg(db) + " (left as it is)");
    const int rc = sqlite3_step(st);
    std::string verdict = rc == SQLITE_ROW && sqlite3_column_text(st, 0)
                              ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0))
                              : sqlite3_errmsg(db);
    sqlite3_finalize(st);
    if (verdict == "ok") return true;
    return fail(error, path + ": damaged: " + verdict + " (left as it is)");
}

// The result table's columns as the file has them.
std::vector<std::string> resultColumns(sqlite3* db) {
    std::vector<std::string> names;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA table_info(result)", -1, &st, nullptr) != SQLITE_OK) return names;
    while (sqlite3_step(st) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    sqlite3_finalize(st);
    return names;
}

bool tableExists(sqlite3* db, const char* name) {
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?", -1, &st, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
        found = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
    return found;
}

// A history of ours of the given version: its tables, the result table's columns in order.
bool isOurs(sqlite3* db, long long version) {
    if (!tableExists(db, "schema_version") || !tableExists(db, "upload")) return false;
    const auto columns = resultColumns(db);
    const int want = version >= 2 ? kColumnCount : kFirstColumnCount;
    if (static_cast<int>(columns.size()) != want) return false;
    for (int i = 0; i < want; ++i)
        if (columns[static_cast<std::size_t>(i)] != (version >= 2 ? kColumns[i] : kFirstColumns[i])) return false;
    return version < 2 || (tableExists(db, "history") && tableExists(db, "upload_refused"));
}

bool exec(sqlite3* db, const char* sql, std::string* error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    const std::string why = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return fail(error, why);
}

// Every row of the first columns up to `upTo`, in id order, as one text per row.
std::vector<std::string> firstRows(sqlite3* db, long long upTo) {
    std::string sql = "SELECT ";
    for (int i = 0; i < kFirstColumnCount; ++i) sql += std::string(i ? ", " : "") + "quote(" + kFirstColumns[i] + ")";
    sql += " FROM result WHERE id <= " + std::to_string(upTo) + " ORDER BY id";
    std::vector<std::string> rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return {"(unreadable)"};
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < kFirstColumnCount; ++i) {
            const auto* t = sqlite3_column_text(st, i);
            row += std::string(t ? reinterpret_cast<const char*>(t) : "") + '\x1f';
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) rows.emplace_back("(unreadable)");
    return rows;
}

struct View {
    bool ok = false;
    std::string id;  // the history's id; empty for the first schema
    long long last = 0;
    std::vector<std::string> rows;
};

View viewOf(sqlite3* db, long long upTo) {
    View v;
    long long version = 0;
    std::string why;
    if (!tableExists(db, "schema_version") || !queryInt(db, "SELECT max(version) FROM schema_version", &version, &why))
        return v;
    if (!isOurs(db, version)) return v;
    if (version >= 2) v.id = HistoryId(db);
    queryInt(db, "SELECT coalesce(max(id), 0) FROM result", &v.last, &why);
    v.rows = firstRows(db, upTo < 0 ? v.last : upTo);
    v.ok = true;
    return v;
}

// A write-ahead log that no connection has open was left by a writer that ended without
// folding it in (a crash: its rows are the history's and must be applied), or was put there
// from elsewhere: another database's, or the log of a history that was deleted or replaced while
// a program had it open (SQLite leaves that log behind, under the same name). Ours only add rows
// and each of our transactions writes the history's own row: with the log applied, the history
// has the same id and every row the file alone has, unchanged, and passes the check. One that
// does not is set aside under a name that says so, never applied.
bool logBelongs(const std::string& path, std::string* why) {
    View alone, applied;
    {
        Db d;
        const std::string uri = "file:" + path + "?immutable=1";
        if (sqlite3_open_v2(uri.c_str(), &d.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
            *why = "the history cannot be read without it";
            return false;
        }
        alone = viewOf(d.db, -1);
    }
    if (!alone.ok) return true;  // the file alone is no history of ours: the checks after this tell it
    {
        Db d;
        if (sqlite3_open_v2(path.c_str(), &d.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            *why = "the history with it applied cannot be read";
            return false;
        }
        std::string check;
        if (!quickCheck(d.db, path, &check)) {
            *why = "with it applied the history is damaged";
            return false;
        }
        applied = viewOf(d.db, alone.last);
    }
    if (!applied.ok) *why = "with it applied the file is no history";
    else if (!alone.id.empty() && applied.id != alone.id) *why = "it is the log of another history";
    else if (applied.rows != alone.rows) *why = "it would change rows the history has";
    else return true;
    return false;
}

bool setAside(const std::string& file, std::string* aside) {
    for (int i = 1; i < 1000; ++i) {
        const std::string name = file + ".not-applied" + (i == 1 ? "" : "-" + std::to_string(i));
        if (fileExists(name)) continue;
        if (::rename(file.c_str(), name.c_str()) != 0) return false;
        *aside = name;
        return true;
    }
    return false;
}

bool migrate(sqlite3* db, long long from, std::string* error) {
    if (from >= kSchemaVersion) return true;
    if (!exec(db, "BEGIN IMMEDIATE", error)) return false;
    long long now = 0;
    std::string why;
    // Another writer may have migrated it meanwhile.
    bool ok = queryInt(db, "SELECT max(version) FROM schema_version", &now, &why);
    if (ok && now < 2) ok = exec(db, kToVersion2, &why);
    if (!ok || !exec(db, "COMMIT", &why)) {
        exec(db, "ROLLBACK", nullptr);
        return fail(error, "cannot give the history its id: " + why);
    }
    return true;
}

}  // namespace

const char* const kColumns[] = {"id",     "station",    "started_utc",       "ended_utc",    "camera",   "port",
                                "serial", "vid_pid",    "usb_release",       "chip",         "rom_kind", "rom_size",
                                "image",  "image_size", "image_crc16",       "image_sha256", "plan",     "verify",
                                "result", "reason",     "first_bad_address", "seconds",      "version",  "host"};
const int kColumnCount = static_cast<int>(sizeof kColumns / sizeof kColumns[0]);

std::string DefaultStation() {
    char name[256] = "";
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "station";
    return name;
}

std::string HistoryId(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    std::string id;
    if (sqlite3_prepare_v2(db, "SELECT id FROM history", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        id = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return id;
}

sqlite3* OpenHistory(const std::string& path, OpenMode mode, std::string* error, std::string* notice) {
    std::string why;
    const auto refuse = [&](const std::string& text) {
        if (error) *error = text;
        return nullptr;
    };
    const bool writes = mode != OpenMode::Read;
    const std::string wal = path + "-wal", shm = path + "-shm";
    bool empty = true;
    if (fileExists(path)) {
        if (!looksLikeSqlite(path, &empty, &why)) return refuse(why);
        if (writes && !mayOpen(path, true, &why)) return refuse(why);
    } else if (mode != OpenMode::Write) {
        return refuse(path + ": no history there");
    }
    if (mode == OpenMode::Read && empty) return refuse(path + ": empty file, no history yet");

    // The log and the shared index beside the file: this user must be able to use them, and a
    // log must be this history's.
    const bool live = fileExists(shm) && inUseByAnotherProcess(shm);
    for (const std::string& file : {wal, shm})
        if (fileExists(file) && !mayOpen(file, writes, &why)) {
            // A shared index nobody holds is rebuilt from the log by whoever opens the file next:
            // one left read-only (the history was read-only once) must not block it for ever.
            if (file == shm && !live && ::unlink(shm.c_str()) == 0) continue;
            return refuse(why);
        }
    long long walSize = 0;
    // A log beside no history (the file is missing or empty: SQLite writes the first page to the
    // file itself before any log) was left by one that is gone: it would make the new file.
    if (!live && fileExists(wal, &walSize) && walSize > 0 &&
        (empty ? (why = "the history it was written for is gone", true) : !logBelongs(path, &why))) {
        std::string aside;
        if (!setAside(wal, &aside))
            return refuse(wal + ": does not belong to this history (" + why + ") and cannot be set aside: " +
                          std::strerror(errno));
        ::unlink(shm.c_str());
        if (notice) *notice = wal + " did not belong to this history (" + why + "): not applied, set aside as " + aside;
    }

    Db h;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (mode == OpenMode::Write ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &h.db, flags, nullptr) != SQLITE_OK) {
        why = h.db ? sqlite3_errmsg(h.db) : "cannot open";
        if (!mayOpen(path, writes, &why)) return refuse(why);
        return refuse(path + ": " + why);
    }
    sqlite3_extended_result_codes(h.db, 1);
    // Another process (LumoMP of the same folder, the uploader) may hold the write lock a while:
    // a writer waits for it briefly, never for long (the station's writer keeps its rows in
    // memory meanwhile).
    sqlite3_busy_timeout(h.db, 2000);

    long long tables = 0;
    if (!queryInt(h.db, "SELECT count(*) FROM sqlite_schema", &tables, &why)) {
        const int code = sqlite3_extended_errcode(h.db);
        if ((code & 0xFF) == SQLITE_CANTOPEN || (code & 0xFF) == SQLITE_READONLY || (code & 0xFF) == SQLITE_PERM) {
            // SQLite could not open the log or the index: name which, and why.
            for (const std::string& file : {path, wal, shm})
                if (!mayOpen(file, writes, &why)) return refuse(why);
            const std::string folder = path.substr(0, path.find_last_of('/') + 1);
            if (::access((folder.empty() ? "." : folder).c_str(), W_OK) != 0)
                return refuse(permissionText(folder.empty() ? "." : folder, "make the history's -wal and -shm in"));
            return refuse(path + ": " + why);
        }
        return refuse(path + ": damaged or not a database: " + why + " (left as it is)");
    }
    if (tables > 0) {
        if (!quickCheck(h.db, path, &why)) return refuse(why);
        long long version = 0;
        if (!tableExists(h.db, "schema_version"))
            return refuse(path + ": an SQLite database, but not a LumoMP history (left as it is)");
        if (!queryInt(h.db, "SELECT max(version) FROM schema_version", &version, &why)) return refuse(path + ": " + why);
        if (version > kSchemaVersion)
            return refuse(path + ": history of schema version " + std::to_string(version) +
                          ", newer than this program's (" + std::to_string(kSchemaVersion) + "); left as it is");
        if (version < 1) return refuse(path + ": history without a schema version (left as it is)");
        // A table of that name alone makes no history: every table and column must be ours
        // before anything (the journal mode included) is changed.
        if (!isOurs(h.db, version)) return refuse(path + ": an SQLite database, but not a LumoMP history (left as it is)");
        if (version < kSchemaVersion && mode == OpenMode::Read) {
            // Read as it is: the columns a later version added are empty.
            if (!exec(h.db, "CREATE TEMP VIEW result AS SELECT *, '' AS host FROM main.result", &why))
                return refuse(path + ": " + why);
            return h.release();
        }
    } else if (mode != OpenMode::Write) {
        return refuse(path + ": empty database, no history yet");
    }
    if (mode == OpenMode::Read) return h.release();

    // Write-ahead log: a writer killed at any point leaves the last committed row and the file
    // whole; FULL syncs the log at every commit, so a power cut loses no committed row either.
    if (!exec(h.db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", &why)) return refuse(path + ": " + why);
    if (tables == 0) {
        // Two processes may create the file at once: the second finds the tables made.
        if (!exec(h.db, "BEGIN IMMEDIATE", &why)) return refuse(path + ": " + why);
        long long made = 0;
        bool ok = queryInt(h.db, "SELECT count(*) FROM sqlite_schema WHERE name='schema_version'", &made, &why);
        if (ok && made == 0) ok = exec(h.db, kCreate, &why) && exec(h.db, kToVersion2, &why);
        if (!ok) {
            exec(h.db, "ROLLBACK", nullptr);
            return refuse(path + ": " + why);
        }
        if (!exec(h.db, "COMMIT", &why)) return refuse(path + ": " + why);
    } else {
        long long version = 0;
        if (!queryInt(h.db, "SELECT max(version) FROM schema_version", &version, &why) ||
            !migrate(h.db, version, &why))
            return refuse(path + ": " + why);
    }
    return h.release();
}

}  // namespace lumo::history
