#include "tools/lumo-history/Upload.h"

#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "common/digest/Sha256.h"
#include "tool/history/HistorySchema.h"

namespace lumo::history {
namespace {

// The server's tables, first as the first version made them: every later version is reached
// from there by kServerToVersion2, so a new server and a migrated one are alike.
constexpr const char* kServerSchema = R"sql(
SELECT pg_advisory_xact_lock(7307071);
CREATE TABLE IF NOT EXISTS lumo_schema_version (version INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS lumo_result (
  id BIGINT NOT NULL,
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
  rom_size BIGINT,
  image TEXT NOT NULL,
  image_size BIGINT NOT NULL,
  image_crc16 TEXT NOT NULL,
  image_sha256 TEXT NOT NULL,
  plan TEXT NOT NULL,
  verify INTEGER NOT NULL,
  result TEXT NOT NULL,
  reason TEXT NOT NULL,
  first_bad_address TEXT NOT NULL,
  seconds DOUBLE PRECISION NOT NULL,
  version TEXT NOT NULL,
  PRIMARY KEY (station, id)
);
CREATE INDEX IF NOT EXISTS lumo_result_serial ON lumo_result (serial);
CREATE INDEX IF NOT EXISTS lumo_result_ended ON lumo_result (ended_utc);
INSERT INTO lumo_schema_version (version) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM lumo_schema_version);
)sql";

// Version 2: rows keyed by their history's id. Rows sent before histories had ids keep the
// station's name as their history ("legacy:" and the name): nothing is lost, and a station that
// sends such a row again under its id, equal in every column, takes it over instead of adding a
// second copy.
constexpr const char* kServerToVersion2 = R"sql(
ALTER TABLE lumo_result ADD COLUMN host TEXT NOT NULL DEFAULT '';
ALTER TABLE lumo_result ADD COLUMN history_id TEXT;
UPDATE lumo_result SET history_id = 'legacy:' || station;
ALTER TABLE lumo_result ALTER COLUMN history_id SET NOT NULL;
ALTER TABLE lumo_result DROP CONSTRAINT lumo_result_pkey;
ALTER TABLE lumo_result ADD PRIMARY KEY (history_id, id);
CREATE INDEX lumo_result_station ON lumo_result (station);
CREATE TABLE lumo_conflict (LIKE lumo_result, row_digest TEXT NOT NULL,
  received_utc TIMESTAMPTZ NOT NULL DEFAULT now(), PRIMARY KEY (history_id, id, row_digest));
UPDATE lumo_schema_version SET version = 2;
)sql";

constexpr long long kCheckRange = 1000;

struct Pg {
    PGconn* conn = nullptr;
    ~Pg() { close(); }
    void close() {
        if (conn) PQfinish(conn);
        conn = nullptr;
    }
};

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

bool exec(PGconn* conn, const std::string& sql, std::string* error) {
    PGresult* r = PQexec(conn, sql.c_str());
    const auto status = PQresultStatus(r);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok && error) *error = trimmed(PQerrorMessage(conn));
    PQclear(r);
    return ok;
}

// A query's rows, NULLs as empty text; false with the reason.
bool query(PGconn* conn, const std::string& sql, const std::vector<std::string>& args,
           std::vector<std::vector<std::string>>* rows, std::string* error, std::string* state = nullptr) {
    std::vector<const char*> params;
    for (const auto& a : args) params.push_back(a.c_str());
    PGresult* r = PQexecParams(conn, sql.c_str(), static_cast<int>(params.size()), nullptr, params.data(), nullptr,
                               nullptr, 0);
    const auto status = PQresultStatus(r);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) {
        if (error) *error = trimmed(PQerrorMessage(conn));
        if (state) {
            const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            *state = s ? s : "";
        }
    } else if (rows) {
        rows->clear();
        for (int i = 0; i < PQntuples(r); ++i) {
            std::vector<std::string> row;
            for (int j = 0; j < PQnfields(r); ++j) row.emplace_back(PQgetvalue(r, i, j));
            rows->push_back(std::move(row));
        }
    }
    PQclear(r);
    return ok;
}

bool connect(Pg& pg, const std::string& server, std::string* error) {
    pg.close();
    pg.conn = PQconnectdb(server.c_str());
    if (PQstatus(pg.conn) != CONNECTION_OK) {
        if (error) *error = "server: " + trimmed(PQerrorMessage(pg.conn));
        pg.close();
        return false;
    }
    PQsetNoticeProcessor(
        pg.conn, [](void*, const char*) {}, nullptr);
    return true;
}

// Creates the tables (once, whichever station comes first), migrates them, and refuses a newer
// schema.
bool prepareServer(PGconn* conn, std::string* error) {
    std::string why;
    std::vector<std::vector<std::string>> rows;
    const auto fail = [&](const std::string& text) {
        exec(conn, "ROLLBACK", nullptr);
        if (error) *error = "server tables: " + text;
        return false;
    };
    if (!exec(conn, "BEGIN", &why) || !exec(conn, kServerSchema, &why)) return fail(why);
    if (!query(conn, "SELECT max(version) FROM lumo_schema_version", {}, &rows, &why)) return fail(why);
    const int version = rows.size() == 1 ? std::atoi(rows[0][0].c_str()) : 0;
    if (version > kSchemaVersion)
        return fail("of schema version " + std::to_string(version) + ", newer than this program's");
    if (version < 2 && !exec(conn, kServerToVersion2, &why)) return fail(why);
    if (!exec(conn, "COMMIT", &why)) return fail(why);
    return true;
}

// COPY's text form of a value: NULL as \N, backslash, tab and line breaks escaped.
void copyField(std::string& out, const std::optional<std::string>& v) {
    if (!v) {
        out += "\\N";
        return;
    }
    for (char c : *v) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
}

// Seconds go as their shortest exact text, so the server's double is the station's.
std::optional<std::string> serverText(const Value& v) {
    if (std::holds_alternative<double>(v)) {
        char s[64];
        std::snprintf(s, sizeof s, "%.17g", std::get<double>(v));
        return s;
    }
    return ValueText(v);
}

std::string columnList(const char* prefix = "") {
    std::string s;
    for (int i = 0; i < kColumnCount; ++i) s += std::string(i ? ", " : "") + prefix + kColumns[i];
    return s;
}

// What the server made of rows sent.
struct Taken {
    long long taken = 0, already = 0;
    std::vector<long long> conflicts;
    std::vector<std::pair<long long, std::string>> refused;
};

// SQLSTATE classes of a row the server will not take as it is (bad data, a constraint): the
// other rows of its batch go on without it.
bool rowRefused(const std::string& state) {
    return state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0;
}

// One batch in one server transaction: the rows go by COPY into a scratch table, and from
// there into the table: a row the server has already, equal (a batch sent again), is left
// alone; one it has with other content is kept aside; a row of the history's first schema that
// the server has under the station's name alone is taken over by the history.
bool sendOnce(PGconn* conn, const std::string& history, long long migratedUpto, const std::vector<Record>& rows,
              Taken* out, std::string* error, std::string* state) {
    std::string why;
    const auto fail = [&](const std::string& text) {
        exec(conn, "ROLLBACK", nullptr);
        if (error) *error = "server: " + trimmed(text);
        return false;
    };
    if (!exec(conn, "BEGIN", &why) ||
        !exec(conn,
              "CREATE TEMP TABLE IF NOT EXISTS lumo_incoming (LIKE lumo_result INCLUDING DEFAULTS) ON COMMIT DELETE "
              "ROWS",
              &why))
        return fail(why);
    PGresult* r = PQexec(conn, ("COPY lumo_incoming (history_id, " + columnList() + ") FROM STDIN").c_str());
    const bool copying = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!copying) return fail(PQerrorMessage(conn));
    std::string data;
    for (const Record& rec : rows) {
        copyField(data, history);
        for (int i = 0; i < kColumnCount; ++i) {
            data += '\t';
            copyField(data, serverText(rec.at(i)));
        }
        data += '\n';
        if (data.size() > (1u << 20)) {
            if (PQputCopyData(conn, data.data(), static_cast<int>(data.size())) != 1) return fail(PQerrorMessage(conn));
            data.clear();
        }
    }
    if ((!data.empty() && PQputCopyData(conn, data.data(), static_cast<int>(data.size())) != 1) ||
        PQputCopyEnd(conn, nullptr) != 1)
        return fail(PQerrorMessage(conn));
    bool copied = true;
    while ((r = PQgetResult(conn)) != nullptr) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK && copied) {
            copied = false;
            why = PQerrorMessage(conn);
            const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            if (state) *state = s ? s : "";
        }
        PQclear(r);
    }
    if (!copied) return fail(why);
    std::string equal = "(";
    for (int i = 0; i < kColumnCount; ++i) equal += std::string(i ? ", " : "") + "r." + kColumns[i];
    equal += ") IS NOT DISTINCT FROM (";
    for (int i = 0; i < kColumnCount; ++i) equal += std::string(i ? ", " : "") + "i." + kColumns[i];
    equal += ")";
    std::vector<std::vector<std::string>> result;
    if (migratedUpto > 0 &&
        !query(conn,
               "UPDATE lumo_result r SET history_id = i.history_id FROM lumo_incoming i WHERE r.history_id = 'legacy:' "
               "|| i.station AND r.id = i.id AND i.id <= " +
                   std::to_string(migratedUpto) + " AND " + equal +
                   " AND NOT EXISTS (SELECT 1 FROM lumo_result x WHERE x.history_id = i.history_id AND x.id = i.id)",
               {}, nullptr, &why, state))
        return fail(why);
    if (!query(conn,
               "WITH t AS (INSERT INTO lumo_result (history_id, " + columnList() + ") SELECT history_id, " +
                   columnList() + " FROM lumo_incoming ON CONFLICT (history_id, id) DO NOTHING RETURNING 1) "
                                  "SELECT count(*) FROM t",
               {}, &result, &why, state))
        return fail(why);
    out->taken = std::atoll(result.at(0).at(0).c_str());
    const std::string differing = "FROM lumo_incoming i JOIN lumo_result r ON r.history_id = i.history_id AND r.id = "
                                  "i.id WHERE NOT " +
                                  equal;
    if (!query(conn,
               "INSERT INTO lumo_conflict (history_id, " + columnList() + ", row_digest) SELECT i.history_id, " +
                   columnList("i.") + ", md5(ROW(i.*)::text) " + differing + " ON CONFLICT DO NOTHING",
               {}, nullptr, &why, state) ||
        !query(conn, "SELECT i.id " + differing + " ORDER BY i.id", {}, &result, &why, state))
        return fail(why);
    out->conflicts.clear();
    for (const auto& row : result) out->conflicts.push_back(std::atoll(row[0].c_str()));
    if (!exec(conn, "COMMIT", &why)) return fail(why);
    out->already = static_cast<long long>(rows.size()) - out->taken - static_cast<long long>(out->conflicts.size());
    return true;
}

// A batch; when the server refuses a row of it, each row on its own, so the others go in.
bool sendRows(PGconn* conn, const std::string& history, long long migratedUpto, const std::vector<Record>& rows,
              Taken* out, std::string* error) {
    std::string state;
    Taken t;
    if (sendOnce(conn, history, migratedUpto, rows, &t, error, &state)) {
        out->taken += t.taken;
        out->already += t.already;
        out->conflicts.insert(out->conflicts.end(), t.conflicts.begin(), t.conflicts.end());
        return true;
    }
    if (PQstatus(conn) != CONNECTION_OK || !rowRefused(state)) return false;
    for (const Record& row : rows) {
        Taken one;
        std::string why;
        state.clear();
        if (sendOnce(conn, history, migratedUpto, {row}, &one, &why, &state)) {
            out->taken += one.taken;
            out->already += one.already;
            out->conflicts.insert(out->conflicts.end(), one.conflicts.begin(), one.conflicts.end());
        } else if (PQstatus(conn) == CONNECTION_OK && rowRefused(state)) {
            out->refused.emplace_back(std::get<long long>(row.at(0)), why);
        } else {
            if (error) *error = why;
            return false;
        }
    }
    return true;
}

struct Station {
    sqlite3* db = nullptr;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string history;
    long long migratedUpto = 0;
    std::string notice;  // what opening it did (a log that did not belong, set aside)
    ~Station() { close(); }
    void close() {
        if (db) sqlite3_close_v2(db);
        db = nullptr;
    }
};

bool queryLong(sqlite3* db, const std::string& sql, const std::string& arg, long long* value) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
    if (sqlite3_bind_parameter_count(st) > 0) sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st);
    *value = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_finalize(st);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool openStation(Station& s, const std::string& path, std::string* error) {
    s.close();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        s.dev = st.st_dev;
        s.ino = st.st_ino;
    }
    // The station's own file, written by LumoMP too: opened as a writer (WAL, waits for locks),
    // but never made: a history that is not there is an error naming the path.
    s.notice.clear();
    s.db = OpenHistory(path, OpenMode::Update, error, &s.notice);
    if (!s.db) return false;
    s.history = HistoryId(s.db);
    queryLong(s.db, "SELECT migrated_upto FROM history", "", &s.migratedUpto);
    return true;
}

// Whether the file at path is another than the one open (replaced, made anew).
bool replaced(const Station& s, const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_dev != s.dev || st.st_ino != s.ino);
}

// Rows of the history, in id order: after `after`, at most limit (or those of the ids given).
bool readRows(sqlite3* db, const std::string& where, int limit, std::vector<Record>* out, std::string* error) {
    std::string sql = "SELECT " + columnList() + " FROM result WHERE " + where + " ORDER BY id";
    if (limit > 0) sql += " LIMIT " + std::to_string(limit);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        if (error) *error = sqlite3_errmsg(db);
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) out->push_back(ReadRecord(st));
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE && error) *error = sqlite3_errmsg(db);
    return rc == SQLITE_DONE;
}

bool execLocal(sqlite3* db, const std::string& sql, const std::vector<std::string>& args, std::string* error) {
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK;
    for (std::size_t i = 0; ok && i < args.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
    if (ok) ok = sqlite3_step(st) == SQLITE_DONE;
    if (!ok && error) *error = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return ok;
}

// Notes what the server has committed; a failure here only sends the batch again later.
bool recordSent(sqlite3* db, const std::string& key, long long last, const Taken& t, std::string* error) {
    bool ok = execLocal(db, "BEGIN IMMEDIATE", {}, error);
    ok = ok && execLocal(db,
                         "INSERT INTO upload (server, last_id) VALUES (?, " + std::to_string(last) +
                             ") ON CONFLICT (server) DO UPDATE SET last_id = max(last_id, excluded.last_id)",
                         {key}, error);
    // The history's own row in every transaction (see HistorySchema: a log left behind is known by it).
    ok = ok && execLocal(db, "UPDATE history SET writes = writes + 1", {}, error);
    // A row under a key the server holds with other content stays in question until the server's
    // row goes: sent again (harmlessly) by every upload, which fails naming it each time.
    for (long long id : t.conflicts)
        ok = ok && execLocal(db,
                             "INSERT OR REPLACE INTO upload_refused (server, id, reason) VALUES (?, " +
                                 std::to_string(id) + ", 'the server holds this row with other content')",
                             {key}, error);
    for (const auto& [id, reason] : t.refused)
        ok = ok && execLocal(db,
                             "INSERT OR REPLACE INTO upload_refused (server, id, reason) VALUES (?, " +
                                 std::to_string(id) + ", ?)",
                             {key, reason}, error);
    ok = ok && execLocal(db, "COMMIT", {}, error);
    if (!ok) execLocal(db, "ROLLBACK", {}, nullptr);
    return ok;
}

// A row's text for the digests of --check, the same on both sides: every column in the
// schema's order, NULL as \N, seconds as whole milliseconds.
std::string canonical(const Record& r) {
    std::string s;
    for (int i = 0; i < kColumnCount; ++i) {
        if (i) s += '\x1f';
        const Value& v = r.at(i);
        if (std::holds_alternative<double>(v))
            s += std::to_string(std::llround(std::get<double>(v) * 1000));
        else
            s += ValueText(v).value_or("\\N");
    }
    return s;
}

std::string serverCanonical() {
    std::string s = "concat_ws(chr(31)";
    for (int i = 0; i < kColumnCount; ++i) {
        const std::string c = kColumns[i];
        if (c == "seconds")
            s += ", round(seconds * 1000)::bigint::text";
        else if (KindOf(i) == ColumnKind::Text)
            s += ", " + c;
        else
            s += ", coalesce(" + c + "::text, '\\N')";
    }
    return s + ")";
}

// The ranges of ids whose rows differ between the station and the server (counts, digests).
bool differingRanges(sqlite3* db, PGconn* conn, const std::string& history, std::vector<long long>* ranges,
                     std::string* error) {
    std::map<long long, std::pair<long long, std::string>> local;
    {
        std::vector<Record> rows;
        if (!readRows(db, "1", 0, &rows, error)) return false;
        std::map<long long, std::string> text;
        for (const Record& r : rows) {
            const long long range = std::get<long long>(r.at(0)) / kCheckRange;
            auto& t = text[range];
            if (!t.empty()) t += '\x1e';
            t += canonical(r);
            ++local[range].first;
        }
        for (auto& [range, t] : text)
            local[range].second = digest::Sha256Hex(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
    }
    std::vector<std::vector<std::string>> server;
    if (!query(conn,
               "SELECT id / " + std::to_string(kCheckRange) + ", count(*), encode(sha256(convert_to(string_agg(" +
                   serverCanonical() +
                   ", chr(30) ORDER BY id), 'UTF8')), 'hex') FROM lumo_result WHERE history_id = $1 GROUP BY 1",
               {history}, &server, error))
        return false;
    std::map<long long, std::pair<long long, std::string>> remote;
    for (const auto& row : server) remote[std::atoll(row[0].c_str())] = {std::atoll(row[1].c_str()), row[2]};
    for (const auto& [range, mine] : local)
        if (remote.find(range) == remote.end() || remote[range] != mine) ranges->push_back(range);
    return true;
}

// For the test of a kill between the server's commit and the station's note: LUMO_HISTORY_DIE_AFTER_COMMIT=n
// ends the process, as kill -9 would, right after the n-th commit.
void dieAfterCommitForTest(int commits) {
    static const char* when = std::getenv("LUMO_HISTORY_DIE_AFTER_COMMIT");
    if (when && std::atoi(when) == commits) ::raise(SIGKILL);
}

std::string rowList(const std::vector<long long>& ids) {
    std::string s;
    for (std::size_t i = 0; i < ids.size() && i < 5; ++i) s += (i ? ", " : "") + std::to_string(ids[i]);
    if (ids.size() > 5) s += ", ...";
    return s;
}

}  // namespace

UploadOutcome Upload(const UploadOptions& o) {
    UploadOutcome out;
    std::string error;
    Station station;
    if (!openStation(station, o.historyPath, &error)) {
        out.error = error;
        return out;
    }
    out.history = station.history;
    if (!station.notice.empty() && !o.quiet) std::fprintf(stderr, "lumo-history: %s\n", station.notice.c_str());
    // The server's key in the station's note: the connection text's digest, so no password
    // given on a command line lands in the file.
    const std::string key = digest::Sha256Hex(reinterpret_cast<const std::uint8_t*>(o.server.data()), o.server.size());
    Pg pg;
    int failures = 0, commits = 0;
    int pause = o.firstPauseMs;
    bool checked = !o.check, refusedTried = false;
    std::vector<long long> conflicts;
    std::vector<std::pair<long long, std::string>> refusedNow;
    const auto say = [&](const std::string& text) {
        if (!o.quiet) std::fprintf(stderr, "lumo-history: %s\n", text.c_str());
    };
    const auto account = [&](const Taken& t) {
        out.sent += t.taken;
        out.already += t.already;
        out.conflicts += static_cast<long long>(t.conflicts.size());
        conflicts.insert(conflicts.end(), t.conflicts.begin(), t.conflicts.end());
        refusedNow.insert(refusedNow.end(), t.refused.begin(), t.refused.end());
        if (!t.conflicts.empty())
            say("history " + station.history + ": the server holds row " + std::to_string(t.conflicts.front()) +
                " with other content (a copy of this history elsewhere?); kept aside on the server: rows " +
                rowList(t.conflicts));
        for (const auto& [id, reason] : t.refused)
            say("history " + station.history + ": the server refused row " + std::to_string(id) + ": " + reason +
                " (kept, sent again next time)");
    };
    for (;;) {
        bool failed = false;
        if (o.follow && replaced(station, o.historyPath)) {
            say(o.historyPath + " was replaced: reading the new file");
            if (!openStation(station, o.historyPath, &error)) {
                failed = true;
            } else {
                if (!station.notice.empty()) say(station.notice);
                out.history = station.history;
                refusedTried = false;
                checked = !o.check;
            }
        }
        long long last = 0, pending = 0;
        if (!failed) {
            queryLong(station.db, "SELECT coalesce(max(last_id), 0) FROM upload WHERE server = ?", key, &last);
            queryLong(station.db, "SELECT count(*) FROM result WHERE id > " + std::to_string(last), "", &pending);
            out.pending = pending;
        }
        long long refusedWaiting = 0;
        if (!failed) queryLong(station.db, "SELECT count(*) FROM upload_refused WHERE server = ?", key, &refusedWaiting);
        const bool work = pending > 0 || !checked || (!refusedTried && refusedWaiting > 0);
        if (!failed && work && !pg.conn && (!connect(pg, o.server, &error) || !prepareServer(pg.conn, &error))) {
            failed = true;
            pg.close();
        }
        if (!failed && !refusedTried && refusedWaiting > 0) {
            // Rows the server refused before go first, each on its own.
            std::vector<Record> rows;
            Taken t;
            if (!readRows(station.db,
                          "id IN (SELECT id FROM upload_refused WHERE server = '" + key + "')", 0, &rows, &error) ||
                !sendRows(pg.conn, station.history, station.migratedUpto, rows, &t, &error)) {
                failed = true;
                pg.close();
            } else {
                std::string why;
                execLocal(station.db, "DELETE FROM upload_refused WHERE server = ?", {key}, &why);
                recordSent(station.db, key, 0, t, &why);
                account(t);
                refusedTried = true;
            }
        }
        if (!failed) refusedTried = true;  // once a call (once an interval with --follow)
        if (!failed && !checked) {
            // The server may have lost rows it had (a restore from an older backup): every range
            // of ids that differs goes again; the server keeps what it has.
            std::vector<long long> ranges;
            if (!differingRanges(station.db, pg.conn, station.history, &ranges, &error)) {
                failed = true;
                pg.close();
            }
            for (std::size_t i = 0; !failed && i < ranges.size(); ++i) {
                std::vector<Record> rows;
                Taken t;
                const std::string where = "id >= " + std::to_string(ranges[i] * kCheckRange) + " AND id < " +
                                          std::to_string((ranges[i] + 1) * kCheckRange);
                if (!readRows(station.db, where, 0, &rows, &error) ||
                    !sendRows(pg.conn, station.history, station.migratedUpto, rows, &t, &error)) {
                    failed = true;
                    pg.close();
                } else {
                    std::string why;
                    recordSent(station.db, key, 0, t, &why);
                    account(t);
                }
            }
            if (!failed) checked = true;
        }
        if (!failed && pending > 0) {
            std::vector<Record> rows;
            Taken t;
            if (!readRows(station.db, "id > " + std::to_string(last), o.batch, &rows, &error)) {
                failed = true;
            } else if (!sendRows(pg.conn, station.history, station.migratedUpto, rows, &t, &error)) {
                failed = true;
                pg.close();  // a connection that failed once is made again
            } else {
                dieAfterCommitForTest(++commits);
                account(t);
                const long long upTo = std::get<long long>(rows.back().at(0));
                if (!recordSent(station.db, key, upTo, t, &error)) failed = true;
                failures = 0;
                pause = o.firstPauseMs;
                if (!failed) continue;
            }
        }
        if (failed) {
            ++failures;
            out.error = error;
            say(error + "; again in " + std::to_string(pause) + " ms");
            if (!o.follow && failures >= o.attempts) return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            pause = std::min(o.maxPauseMs, pause * 2);
            continue;
        }
        out.error.clear();
        out.refused = static_cast<long long>(refusedNow.size());
        if (!conflicts.empty() || !refusedNow.empty()) {
            std::string why;
            if (!conflicts.empty())
                why = "history " + station.history + ": row " + std::to_string(conflicts.front()) +
                      " and " + std::to_string(conflicts.size() - 1) +
                      " more are on the server with other content (kept aside in lumo_conflict)";
            if (!refusedNow.empty())
                why += std::string(why.empty() ? "" : "; ") + "history " + station.history + ": the server refused row " +
                       std::to_string(refusedNow.front().first) + ": " + refusedNow.front().second +
                       (refusedNow.size() > 1 ? " (and " + std::to_string(refusedNow.size() - 1) + " more)" : "");
            if (!o.follow) {
                out.error = why;
                return out;
            }
            conflicts.clear();
            refusedNow.clear();
        }
        if (!o.follow) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(o.intervalMs));
        refusedTried = false;
    }
}

bool LoadServerRecords(const std::string& server, const Filter& f, std::vector<Record>* out, std::string* error) {
    Pg pg;
    if (!connect(pg, server, error)) return false;
    std::string sql = "SELECT " + columnList() + ", history_id FROM lumo_result WHERE true";
    std::vector<std::string> args;
    const auto cond = [&](const std::optional<std::string>& v, const char* column, const char* op) {
        if (!v) return;
        args.push_back(*v);
        sql += std::string(" AND ") + column + " " + op + " $" + std::to_string(args.size());
    };
    cond(f.serial, "serial", "=");
    cond(f.since, "ended_utc", ">=");
    cond(f.until, "ended_utc", "<");
    cond(f.station, "station", "=");
    cond(f.result, "result", "=");
    sql += " ORDER BY station, history_id, id";
    std::vector<const char*> params;
    for (const auto& a : args) params.push_back(a.c_str());
    PGresult* r = PQexecParams(pg.conn, sql.c_str(), static_cast<int>(params.size()), nullptr, params.data(), nullptr,
                               nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        if (error) *error = "server: " + trimmed(PQerrorMessage(pg.conn));
        PQclear(r);
        return false;
    }
    for (int row = 0; row < PQntuples(r); ++row) {
        Record rec;
        for (int i = 0; i < kColumnCount; ++i) {
            if (PQgetisnull(r, row, i)) {
                rec.values.emplace_back(std::monostate{});
                continue;
            }
            const std::string v = PQgetvalue(r, row, i);
            switch (KindOf(i)) {
                case ColumnKind::Integer:
                    rec.values.emplace_back(std::stoll(v));
                    break;
                case ColumnKind::Real:
                    rec.values.emplace_back(std::stod(v));
                    break;
                case ColumnKind::Text:
                    rec.values.emplace_back(v);
            }
        }
        rec.history = PQgetvalue(r, row, kColumnCount);
        out->push_back(std::move(rec));
    }
    PQclear(r);
    return true;
}

}  // namespace lumo::history
