#include "tools/lumo-history/Upload.h"

#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/digest/Sha256.h"
#include "tool/history/HistorySchema.h"

namespace lumo::history {
namespace {

// The server's tables: the rows of every station, keyed by station and the station's row id.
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

struct Pg {
    PGconn* conn = nullptr;
    ~Pg() { close(); }
    void close() {
        if (conn) PQfinish(conn);
        conn = nullptr;
    }
};

bool exec(PGconn* conn, const char* sql, std::string* error) {
    PGresult* r = PQexec(conn, sql);
    const auto status = PQresultStatus(r);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok && error) *error = PQerrorMessage(conn);
    PQclear(r);
    return ok;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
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

// Creates the tables (once, whichever station comes first) and refuses a newer schema.
bool prepareServer(PGconn* conn, std::string* error) {
    std::string why;
    if (!exec(conn, "BEGIN", &why) || !exec(conn, kServerSchema, &why)) {
        exec(conn, "ROLLBACK", nullptr);
        if (error) *error = "server tables: " + trimmed(why);
        return false;
    }
    PGresult* r = PQexec(conn, "SELECT max(version) FROM lumo_schema_version");
    const int version = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? std::atoi(PQgetvalue(r, 0, 0)) : 0;
    PQclear(r);
    if (version > kSchemaVersion) {
        exec(conn, "ROLLBACK", nullptr);
        if (error)
            *error = "server tables of schema version " + std::to_string(version) + ", newer than this program's";
        return false;
    }
    if (!exec(conn, "COMMIT", &why)) {
        if (error) *error = "server tables: " + trimmed(why);
        return false;
    }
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

// One batch in one server transaction: the rows go by COPY into a scratch table, and from
// there into the table, where a row the server has already (a batch sent again) is left alone.
bool sendBatch(PGconn* conn, const std::vector<Record>& rows, std::string* error) {
    std::string why;
    const auto fail = [&](const std::string& text) {
        exec(conn, "ROLLBACK", nullptr);
        if (error) *error = "server: " + trimmed(text);
        return false;
    };
    if (!exec(conn, "BEGIN", &why) ||
        !exec(
            conn,
            "CREATE TEMP TABLE IF NOT EXISTS lumo_incoming (LIKE lumo_result INCLUDING DEFAULTS) ON COMMIT DELETE ROWS",
            &why))
        return fail(why);
    std::string sql = "COPY lumo_incoming (";
    for (int i = 0; i < kColumnCount; ++i) sql += std::string(i ? ", " : "") + kColumns[i];
    sql += ") FROM STDIN";
    PGresult* r = PQexec(conn, sql.c_str());
    const bool copying = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!copying) return fail(PQerrorMessage(conn));
    std::string data;
    for (const Record& rec : rows) {
        for (int i = 0; i < kColumnCount; ++i) {
            if (i) data += '\t';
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
        copied = copied && PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!copied) why = PQerrorMessage(conn);
        PQclear(r);
    }
    if (!copied) return fail(why);
    if (!exec(conn, "INSERT INTO lumo_result SELECT * FROM lumo_incoming ON CONFLICT (station, id) DO NOTHING", &why))
        return fail(why);
    if (!exec(conn, "COMMIT", &why)) {
        if (error) *error = "server: " + trimmed(why);
        return false;
    }
    return true;
}

struct Station {
    sqlite3* db = nullptr;
    ~Station() {
        if (db) sqlite3_close_v2(db);
    }
};

bool queryLong(sqlite3* db, const std::string& sql, const std::string& arg, long long* value) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st);
    *value = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_finalize(st);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// The rows after the last one the server confirmed.
bool nextRows(sqlite3* db, long long after, int limit, std::vector<Record>* out, std::string* error) {
    std::string sql = "SELECT ";
    for (int i = 0; i < kColumnCount; ++i) sql += std::string(i ? ", " : "") + kColumns[i];
    sql += " FROM result WHERE id > " + std::to_string(after) + " ORDER BY id LIMIT " + std::to_string(limit);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        if (error) *error = sqlite3_errmsg(db);
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        out->push_back(ReadRecord(st));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE && error) *error = sqlite3_errmsg(db);
    return rc == SQLITE_DONE;
}

// Notes what the server has committed; a failure here only sends the batch again later.
bool recordSent(sqlite3* db, const std::string& key, long long last, std::string* error) {
    sqlite3_stmt* st = nullptr;
    const char* sql =
        "INSERT INTO upload (server, last_id) VALUES (?, ?) "
        "ON CONFLICT (server) DO UPDATE SET last_id = max(last_id, excluded.last_id)";
    bool ok = sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, last);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    if (!ok && error) *error = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return ok;
}

// For the test of a kill between the server's commit and the station's note: LUMO_HISTORY_DIE_AFTER_COMMIT=n
// ends the process, as kill -9 would, right after the n-th commit.
void dieAfterCommitForTest(int commits) {
    static const char* when = std::getenv("LUMO_HISTORY_DIE_AFTER_COMMIT");
    if (when && std::atoi(when) == commits) ::raise(SIGKILL);
}

}  // namespace

UploadOutcome Upload(const UploadOptions& o) {
    UploadOutcome out;
    std::string error;
    Station station;
    // The station's own file: written by LumoMP too, so opened as a writer (WAL, waits for locks).
    station.db = OpenHistory(o.historyPath, OpenMode::Write, &error);
    if (!station.db) {
        out.error = error;
        return out;
    }
    // The server's key in the station's note: the connection text's digest, so no password
    // given on a command line lands in the file.
    const std::string key = digest::Sha256Hex(reinterpret_cast<const std::uint8_t*>(o.server.data()), o.server.size());
    Pg pg;
    int failures = 0, commits = 0;
    int pause = o.firstPauseMs;
    for (;;) {
        long long last = 0, pending = 0;
        queryLong(station.db, "SELECT last_id FROM upload WHERE server = ?", key, &last);
        queryLong(
            station.db,
            "SELECT count(*) FROM result WHERE id > (SELECT coalesce(max(last_id), 0) FROM upload WHERE server = ?)",
            key, &pending);
        out.pending = pending;
        bool failed = false;
        if (pending > 0) {
            std::vector<Record> rows;
            if (!pg.conn && (!connect(pg, o.server, &error) || !prepareServer(pg.conn, &error))) {
                failed = true;
                pg.close();
            } else if (!nextRows(station.db, last, o.batch, &rows, &error)) {
                failed = true;
            } else if (!sendBatch(pg.conn, rows, &error)) {
                failed = true;
                pg.close();  // a connection that failed once is made again
            } else {
                dieAfterCommitForTest(++commits);
                const long long upTo = std::get<long long>(rows.back().at(0));
                // Sent: the server has them, whether or not the note below lands.
                out.sent += static_cast<long long>(rows.size());
                if (!recordSent(station.db, key, upTo, &error)) failed = true;
                failures = 0;
                pause = o.firstPauseMs;
                if (!failed) continue;
            }
        }
        if (failed) {
            ++failures;
            out.error = error;
            if (!o.quiet) std::fprintf(stderr, "lumo-history: %s; again in %d ms\n", error.c_str(), pause);
            if (!o.follow && failures >= o.attempts) return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            pause = std::min(o.maxPauseMs, pause * 2);
            continue;
        }
        out.error.clear();
        if (!o.follow) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(o.intervalMs));
    }
}

bool LoadServerRecords(const std::string& server, const Filter& f, std::vector<Record>* out, std::string* error) {
    Pg pg;
    if (!connect(pg, server, error)) return false;
    std::string sql = "SELECT ";
    for (int i = 0; i < kColumnCount; ++i) sql += std::string(i ? ", " : "") + kColumns[i];
    sql += " FROM lumo_result WHERE true";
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
    sql += " ORDER BY station, id";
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
        out->push_back(std::move(rec));
    }
    PQclear(r);
    return true;
}

}  // namespace lumo::history
