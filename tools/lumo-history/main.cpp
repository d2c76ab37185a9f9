// lumo-history [--file PATH] [--json] COMMAND: the station's history of flashed cameras, asked
// from the command line (show, list, yield, export, report) and sent to the fleet's server
// (upload). Exit status 0 on success; 1 with the reason on stderr otherwise.
#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "platform/ExePath.h"
#include "platform/ProfileFile.h"
#include "platform/TextConv.h"
#include "tool/RunReport.h"
#include "tool/StationFiles.h"
#include "tool/history/HistorySchema.h"
#include "tools/lumo-history/HistoryRecords.h"
#include "tools/lumo-history/HtmlReport.h"
#include "tools/lumo-history/Upload.h"
#include "tools/lumo-history/Yield.h"

namespace {

using namespace lumo::history;
using nlohmann::json;

struct Failure {
    std::string why;
};

// The station folder, where LumoMP keeps its settings and its history: $LUMO_STATION, else the
// folder the programs run from.
std::string stationFolder() {
    std::string dir = lumo::os::toUtf8(lumo::tool::StationFolder());
    if (dir.empty()) dir = lumo::os::GetModuleDirectory();
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

std::string setting(const wchar_t* key) {
    return lumo::os::toUtf8(lumo::os::GetPrivateProfileStringW(
        L"SETTING", key, L"", lumo::os::fromUtf8(stationFolder() + "LumoMP.ini"), 4096));
}

struct Db {
    sqlite3* db = nullptr;
    explicit Db(const std::string& path) {
        std::string error;
        db = OpenHistory(path, OpenMode::Read, &error);
        if (!db) throw Failure{error};
    }
    ~Db() { sqlite3_close_v2(db); }
};

std::vector<Record> load(const std::string& path, const Filter& filter) {
    Db db(path);
    std::vector<Record> records;
    std::string error;
    if (!LoadRecords(db.db, filter, &records, &error)) throw Failure{path + ": " + error};
    return records;
}

json recordJson(const Record& r) {
    json o = json::object();
    for (int i = 0; i < kColumnCount; ++i) {
        const Value& v = r.at(i);
        if (std::holds_alternative<std::monostate>(v))
            o[kColumns[i]] = nullptr;
        else if (std::holds_alternative<long long>(v))
            o[kColumns[i]] = std::get<long long>(v);
        else if (std::holds_alternative<double>(v))
            o[kColumns[i]] = std::get<double>(v);
        else
            o[kColumns[i]] = std::get<std::string>(v);
    }
    if (o["verify"].is_number()) o["verify"] = o["verify"].get<long long>() != 0;
    return o;
}

void printRecords(const std::vector<Record>& records, bool asJson) {
    if (asJson) {
        json rows = json::array();
        for (const auto& r : records) rows.push_back(recordJson(r));
        std::printf("%s\n", json{{"rows", rows}}.dump().c_str());
        return;
    }
    static const char* const shown[] = {"id",    "ended_utc", "station", "port",  "serial",
                                        "image", "plan",      "result",  "reason"};
    for (const auto& r : records) {
        std::string line;
        for (const char* c : shown) {
            std::string t = r.text(ColumnIndex(c));
            line += (line.empty() ? "" : "  ") + (t.empty() ? std::string("-") : t);
        }
        std::printf("%s\n", line.c_str());
    }
    std::printf("%zu row%s\n", records.size(), records.size() == 1 ? "" : "s");
}

void printYield(const std::vector<YieldGroup>& groups, const std::string& by, bool asJson) {
    if (asJson) {
        json out = json::array();
        for (const auto& g : groups) {
            json reasons = json::array();
            for (const auto& [reason, n] : g.reasons) reasons.push_back({{"reason", reason}, {"count", n}});
            out.push_back({{"key", g.key},
                           {"rows", g.rows},
                           {"failed", g.failed},
                           {"failureShare", g.FailureShare()},
                           {"reasons", reasons}});
        }
        std::printf("%s\n", json{{"by", by}, {"groups", out}}.dump().c_str());
        return;
    }
    std::printf("%-24s %8s %8s %8s  %s\n", by.c_str(), "rows", "failed", "share", "most frequent reasons");
    for (const auto& g : groups) {
        std::string reasons;
        for (const auto& [reason, n] : g.reasons)
            reasons += (reasons.empty() ? "" : "; ") + reason + " (" + std::to_string(n) + ")";
        std::printf("%-24s %8lld %8lld %7.1f%%  %s\n", g.key.c_str(), g.rows, g.failed, 100.0 * g.FailureShare(),
                    reasons.c_str());
    }
}

// The CSV of LumoMP's run report, its date and time in the local time of this machine.
void exportCsv(const std::vector<Record>& records) {
    using lumo::tool::CRunReport;
    std::printf("%s\n", CRunReport::HeaderLine().c_str());
    const auto col = [](const char* name) { return ColumnIndex(name); };
    for (const auto& r : records) {
        std::string when = r.text(col("ended_utc"));
        std::tm utc{};
        if (::strptime(when.c_str(), "%Y-%m-%dT%H:%M:%S", &utc)) {
            const std::time_t t = ::timegm(&utc);
            std::tm local{};
            char s[32] = "";
            if (::localtime_r(&t, &local)) std::strftime(s, sizeof s, "%Y-%m-%d %H:%M:%S", &local);
            when = s;
        }
        char seconds[400];
        std::snprintf(
            seconds, sizeof seconds, "%.2f",
            std::holds_alternative<double>(r.at(col("seconds"))) ? std::get<double>(r.at(col("seconds"))) : 0.0);
        const std::string fields[] = {when,
                                      r.text(col("station")),
                                      r.text(col("image")),
                                      r.text(col("image_size")),
                                      r.text(col("image_crc16")),
                                      r.text(col("image_sha256")),
                                      // The history does not keep the signature's comment.
                                      std::string(),
                                      r.text(col("camera")),
                                      r.text(col("port")),
                                      r.text(col("serial")),
                                      r.text(col("vid_pid")),
                                      r.text(col("usb_release")),
                                      r.text(col("chip")),
                                      r.text(col("rom_kind")),
                                      r.text(col("rom_size")),
                                      r.text(col("plan")),
                                      r.text(col("result")),
                                      r.text(col("reason")),
                                      r.text(col("first_bad_address")),
                                      seconds};
        std::string line;
        for (std::size_t i = 0; i < std::size(fields); ++i) line += (i ? "," : "") + CRunReport::Field(fields[i]);
        std::printf("%s\n", line.c_str());
    }
}

// A day alone means from its start; an end day is taken whole.
std::optional<std::string> timeBound(const std::string& text, bool end) {
    if (text.empty()) return std::nullopt;
    if (text.size() == 10 && end) {
        std::tm day{};
        if (!::strptime(text.c_str(), "%Y-%m-%d", &day)) throw Failure{"bad day \"" + text + "\""};
        const std::time_t next = ::timegm(&day) + 86400;
        std::tm n{};
        ::gmtime_r(&next, &n);
        char s[16];
        std::strftime(s, sizeof s, "%Y-%m-%d", &n);
        return std::string(s);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"lumo-history: the station's history of flashed cameras (LumoMP-history.sqlite)."};
    app.require_subcommand(1);
    std::string file = stationFolder() + kFileName;
    bool asJson = false;
    app.add_option("--file", file, "the history database (default: the station folder's)");
    app.add_flag("--json", asJson, "machine-readable output");
    app.set_version_flag("--version", std::string("lumo-history ") + LUMO_PRODUCT_VERSION);

    Filter filter;
    std::string since, until, station, result, serial;
    auto* show = app.add_subcommand("show", "every flash of one camera");
    show->add_option("--serial", serial, "the camera's USB serial number")->required();
    auto* list = app.add_subcommand("list", "the rows of a time, a station, a result");
    list->add_option("--since", since, "from this UTC time or day (2026-12-01, 2026-12-01T08:00)");
    list->add_option("--until", until, "before this UTC time, or to the end of this day");
    list->add_option("--station", station, "of this station");
    list->add_option("--result", result, "OK, FAIL or NOT RUN");

    std::string by = "port", server;
    auto* yield = app.add_subcommand("yield", "rows, failures and their most frequent reasons, grouped");
    yield->add_option("--by", by, "port, day, hour, image or station")
        ->check(CLI::IsMember({"port", "day", "hour", "image", "station"}));
    yield->add_option("--server", server, "ask the fleet's server (libpq connection string) instead of the file");
    yield->add_option("--since", since, "from this UTC time or day");
    yield->add_option("--until", until, "before this UTC time, or to the end of this day");
    yield->add_option("--station", station, "of this station");

    auto* exportCmd = app.add_subcommand("export", "the rows as LumoMP's CSV run report");
    bool csv = false;
    exportCmd->add_flag("--csv", csv, "as CSV (the only form)");

    std::string htmlFile, title = "LumoMP yield";
    auto* report = app.add_subcommand("report", "a one-page yield report for a browser");
    report->add_option("--html", htmlFile, "the page to write")->required();
    report->add_option("--title", title, "its title");
    report->add_option("--since", since, "from this UTC time or day");
    report->add_option("--until", until, "before this UTC time, or to the end of this day");
    report->add_option("--station", station, "of this station");

    UploadOptions up;
    auto* upload = app.add_subcommand("upload", "send the rows not yet sent to the fleet's PostgreSQL server");
    upload->add_option("--server", up.server, "libpq connection string (default: the HistoryServer setting)");
    upload->add_flag("--follow", up.follow, "keep sending as rows come, retrying for ever (a service)");
    upload->add_option("--batch", up.batch, "rows per server transaction")->check(CLI::Range(1, 100000));
    upload->add_option("--attempts", up.attempts, "without --follow: failures in a row before giving up")
        ->check(CLI::Range(1, 1000));
    upload->add_option("--retry-pause", up.firstPauseMs, "first pause after a failure, ms (doubles up to 60 s)")
        ->check(CLI::Range(1, 60000));
    upload->add_option("--interval", up.intervalMs, "--follow: ms between looks for new rows")
        ->check(CLI::Range(1, 3600000));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    try {
        filter.since = timeBound(since, false);
        filter.until = timeBound(until, true);
        if (!station.empty()) filter.station = station;
        if (!result.empty()) filter.result = result;
        if (*show) {
            filter.serial = serial;
            printRecords(load(file, filter), asJson);
        } else if (*list) {
            printRecords(load(file, filter), asJson);
        } else if (*yield) {
            YieldBy how{};
            ParseYieldBy(by, &how);
            std::vector<Record> records;
            if (!server.empty()) {
                std::string error;
                if (!LoadServerRecords(server, filter, &records, &error)) throw Failure{error};
            } else {
                records = load(file, filter);
            }
            printYield(Yield(records, how), by, asJson);
        } else if (*exportCmd) {
            if (asJson)
                printRecords(load(file, filter), true);
            else
                exportCsv(load(file, filter));
        } else if (*report) {
            const std::string page = HtmlReport(load(file, filter), title);
            std::ofstream out(htmlFile, std::ios::binary | std::ios::trunc);
            if (!(out << page) || !out.flush()) throw Failure{htmlFile + ": cannot write"};
            if (asJson) std::printf("%s\n", json{{"html", htmlFile}, {"bytes", page.size()}}.dump().c_str());
        } else if (*upload) {
            up.historyPath = file;
            if (up.server.empty()) up.server = setting(L"HistoryServer");
            if (up.server.empty()) throw Failure{"no server: give --server or the HistoryServer setting"};
            up.quiet = asJson;
            const UploadOutcome o = Upload(up);
            if (asJson) {
                json j = {{"sent", o.sent}, {"pending", o.pending}};
                if (!o.error.empty()) j["error"] = o.error;
                std::printf("%s\n", j.dump().c_str());
            } else {
                std::printf("%lld row%s sent, %lld pending\n", o.sent, o.sent == 1 ? "" : "s", o.pending);
            }
            if (!o.error.empty()) throw Failure{o.error};
        }
    } catch (const Failure& f) {
        std::fprintf(stderr, "lumo-history: %s\n", f.why.c_str());
        if (asJson) std::printf("%s\n", json{{"error", f.why}}.dump().c_str());
        return 1;
    }
    return 0;
}
