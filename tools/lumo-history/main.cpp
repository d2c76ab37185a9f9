// lumo-history [--file PATH] [--json] COMMAND: the station's history of flashed cameras, asked
// from the command line (show, list, yield, export, report) and sent to the fleet's server
// (upload). Exit status 0 on success; 1 with the reason on stderr otherwise; 2 for a command
// line it cannot read (an unknown option, a time that is no ISO 8601, a result no run gives).
// With --json, a failure is one JSON object on stdout ({"error": ...}), whatever failed.
#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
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

// Failure ends the program with status 1, Usage with status 2; both carry the text for stderr and
// for the JSON error.
struct Failure {
    std::string why;
};
struct Usage {
    std::string why;
};

// JSON text of any value: text that is not UTF-8 is replaced, never a reason to stop.
std::string dump(const json& j) {
    // Compact output (indent -1) keeps each answer on one line.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The station folder, where LumoMP keeps its settings and its history: $LUMO_STATION, else the
// folder the programs run from.
std::string stationFolder() {
    // An empty station folder falls back to the program's own folder.
    std::string dir = lumo::os::toUtf8(lumo::tool::StationFolder());
    if (dir.empty()) dir = lumo::os::GetModuleDirectory();
    // The trailing slash lets file names be appended directly.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

// Reads the key from the SETTING section of the station folder's LumoMP.ini, with an empty default
// and up to 4096 characters.
std::string setting(const wchar_t* key) {
    return lumo::os::toUtf8(lumo::os::GetPrivateProfileStringW(
        L"SETTING", key, L"", lumo::os::fromUtf8(stationFolder() + "LumoMP.ini"), 4096));
}

// Holds the history opened read-only for one load; a failed open throws Failure with OpenHistory's
// reason, and the destructor closes the handle however load leaves.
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
    // The error is prefixed with the file's path so the message says which history failed.
    if (!LoadRecords(db.db, filter, &records, &error)) throw Failure{path + ": " + error};
    return records;
}

// Each of the kColumnCount columns maps by its stored kind: null, integer, real or text.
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
    // verify is stored as a number and shown as a JSON boolean: any value but 0 is true.
    if (o["verify"].is_number()) o["verify"] = o["verify"].get<long long>() != 0;
    return o;
}

void printRecords(const std::vector<Record>& records, bool asJson) {
    if (asJson) {
        json rows = json::array();
        for (const auto& r : records) rows.push_back(recordJson(r));
        std::printf("%s\n", dump(json{{"rows", rows}}).c_str());
        return;
    }
    // Empty text is printed as "-" so the space-separated columns keep their places.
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
                           {"histories", g.histories},
                           {"failed", g.failed},
                           {"failureShare", g.FailureShare()},
                           {"reasons", reasons}});
        }
        std::printf("%s\n", dump(json{{"by", by}, {"groups", out}}).c_str());
        return;
    }
    // The first header column is named after the grouping (port, day...) and padded to 24
    // characters like the keys below.
    std::printf("%-24s %8s %8s %8s  %s\n", by.c_str(), "rows", "failed", "share", "most frequent reasons");
    for (const auto& g : groups) {
        std::string reasons;
        for (const auto& [reason, n] : g.reasons)
            reasons += (reasons.empty() ? "" : "; ") + reason + " (" + std::to_string(n) + ")";
        // One station name, several histories: cloned stations, or a history made anew.
        if (by == "station" && g.histories > 1)
            reasons += (reasons.empty() ? "" : "; ") + std::string("the name is shared by ") +
                       std::to_string(g.histories) + " histories";
        // The share is a percentage: 3 failed of 40 rows prints 7.5%.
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
        // strptime reads the UTC text up to the seconds and ignores what follows; timegm takes it
        // as UTC and localtime_r turns it into this machine's time. Text that does not parse is
        // written as it stands.
        if (::strptime(when.c_str(), "%Y-%m-%dT%H:%M:%S", &utc)) {
            const std::time_t t = ::timegm(&utc);
            std::tm local{};
            char s[32] = "";
            if (::localtime_r(&t, &local)) std::strftime(s, sizeof s, "%Y-%m-%d %H:%M:%S", &local);
            // If localtime_r fails, s stays empty and so does the field.
            when = s;
        }
        char seconds[400];
        // Seconds are written with two decimals; a value that is not a real, such as null, is
        // written as 0.00.
        std::snprintf(
            seconds, sizeof seconds, "%.2f",
            std::holds_alternative<double>(r.at(col("seconds"))) ? std::get<double>(r.at(col("seconds"))) : 0.0);
        const std::string fields[] = {when,
                                      r.text(col("host")),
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
        // Each field goes through CRunReport::Field before the commas are added.
        for (std::size_t i = 0; i < std::size(fields); ++i) line += (i ? "," : "") + CRunReport::Field(fields[i]);
        std::printf("%s\n", line.c_str());
    }
}

// Two to four digits at text[at..], as a number; -1 when they are not all digits.
int digits(const std::string& text, std::size_t at, std::size_t n) {
    if (at + n > text.size()) return -1;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// An ISO 8601 date, or date and time (T or a space between, seconds and their fraction
// optional) with an offset (Z, +hh:mm, +hhmm, +hh) or without one (local time), as the UTC text
// the history compares with. A date alone is its start, or for an end bound the start of the
// next day. Anything else is a usage error naming the option.
std::string timeBound(const std::string& option, const std::string& text, bool end) {
    // Every rejected form throws the same message, which names the option and gives examples of
    // accepted forms.
    const auto bad = [&]() -> Usage {
        return Usage{option + " \"" + text +
                     "\": not an ISO 8601 date or time (2026-12-01, 2026-12-01T08:05, 2026-12-01 08:05:30, "
                     "2026-12-01T08:05+01:00)"};
    };
    std::tm tm{};
    // Only the month's range is checked here; a day past the month's end, such as 31 in April, is
    // caught by the round trip below.
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || text.size() < 10 || text[4] != '-' || text[7] != '-')
        throw bad();
    int hour = 0, minute = 0, second = 0, millis = 0;
    std::size_t at = 10;
    // Exactly ten characters is a date alone; anything longer must go on with T or a space and
    // hh:mm.
    bool dayOnly = text.size() == 10;
    if (!dayOnly) {
        if (text[10] != 'T' && text[10] != ' ') throw bad();
        hour = digits(text, 11, 2);
        minute = digits(text, 14, 2);
        if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || text.size() < 16 || text[13] != ':') throw bad();
        at = 16;
        // Seconds are optional: after "08:05" at stays 16, after "08:05:30" it moves to 19.
        if (at < text.size() && text[at] == ':') {
            second = digits(text, at + 1, 2);
            if (second < 0 || second > 59) throw bad();
            at += 3;
            if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
                std::size_t n = 0;
                std::string fraction;
                // Every digit of the fraction is consumed, but only the first three count: ".5"
                // gives 500 ms, ".12345" gives 123 ms.
                while (at + 1 + n < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1 + n]))) {
                    fraction += text[at + 1 + n];
                    ++n;
                }
                if (n == 0) throw bad();
                millis = std::atoi((fraction + "00").substr(0, 3).c_str());
                at += 1 + n;
            }
        }
    }
    std::optional<int> offsetMinutes;
    if (at < text.size()) {
        // An offset after a date alone, such as "2026-12-01Z", is refused.
        if (dayOnly) throw bad();
        const char sign = text[at];
        if (sign == 'Z' && at + 1 == text.size()) {
            offsetMinutes = 0;
        } else if ((sign == '+' || sign == '-') && (text.size() - at == 3 || text.size() - at == 5 || text.size() - at == 6)) {
            const int oh = digits(text, at + 1, 2);
            const std::size_t mAt = text.size() - at == 6 ? at + 4 : at + 3;
            if (text.size() - at == 6 && text[at + 3] != ':') throw bad();
            const int om = text.size() - at == 3 ? 0 : digits(text, mAt, 2);
            if (oh < 0 || oh > 23 || om < 0 || om > 59) throw bad();
            // Seen from UTC the offset is subtracted: "08:05+01:00" gives 60 minutes and ends as
            // 07:05Z.
            offsetMinutes = (sign == '-' ? -1 : 1) * (oh * 60 + om);
        } else {
            throw bad();
        }
    }
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    // For --until with a date alone the bound is the next midnight; timegm or mktime normalise day
    // 32 of December to 1 January.
    tm.tm_mday = day + (dayOnly && end ? 1 : 0);
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // The day must exist: a normalised date that moved (30 February) was none.
    std::tm check = tm;
    // The check uses the given day, not the end bound's next day. "2026-02-30" normalises to 2
    // March, whose tm_mday 2 is not 30, so it is refused.
    check.tm_mday = day;
    const std::time_t asUtc = ::timegm(&check);
    std::tm back{};
    ::gmtime_r(&asUtc, &back);
    if (back.tm_mday != day || back.tm_mon != month - 1) throw bad();
    std::time_t t;
    if (offsetMinutes) {
        t = ::timegm(&tm) - static_cast<std::time_t>(*offsetMinutes) * 60;
    } else {
        // With no offset the time is local; -1 lets mktime decide whether summer time applies at
        // that date.
        tm.tm_isdst = -1;
        t = std::mktime(&tm);
    }
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char s[64];
    // Milliseconds come from the text, not from t. The fixed-width form keeps text order equal to
    // time order, e.g. "2026-12-01T07:05:00.000Z".
    std::snprintf(s, sizeof s, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return s;
}

// OK, FAIL or NOT RUN, in any case.
std::string resultName(const std::string& text) {
    std::string upper;
    // Uppercasing lets "not run" match "NOT RUN"; the canonical spelling is what the filter gets.
    for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* known : {"OK", "FAIL", "NOT RUN"})
        if (upper == known) return upper;
    throw Usage{"--result \"" + text + "\": OK, FAIL or NOT RUN"};
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"lumo-history: the station's history of flashed cameras (LumoMP-history.sqlite)."};
    // Exactly one subcommand must be given, so only one of the branches below runs.
    app.require_subcommand(1);
    // The default is set before parsing, so --file replaces it.
    std::string file = stationFolder() + kFileName;
    bool asJson = false;
    app.add_option("--file", file, "the history database (default: the station folder's)");
    app.add_flag("--json", asJson, "machine-readable output");
    app.set_version_flag("--version", std::string("lumo-history ") + LUMO_PRODUCT_VERSION);

    Filter filter;
    // These variables are shared by the subcommands that take the same options; only the parsed
    // subcommand fills them.
    std::string since, until, station, result, serial;
    auto* show = app.add_subcommand("show", "every flash of one camera");
    show->add_option("--serial", serial, "the camera's USB serial number")->required();
    auto* list = app.add_subcommand("list", "the rows of a time, a station, a result");
    list->add_option("--since", since,
                     "from this ISO 8601 time or day (2026-12-01, 2026-12-01T08:00, 2026-12-01T08:00+01:00; local time "
                     "without an offset)");
    list->add_option("--until", until, "before this time, or to the end of this day");
    list->add_option("--station", station, "of this station");
    list->add_option("--result", result, "OK, FAIL or NOT RUN (any case)");

    std::string by = "port", server;
    auto* yield = app.add_subcommand("yield", "rows, failures and their most frequent reasons, grouped");
    yield->add_option("--by", by, "port, day, hour, image or station")
        ->check(CLI::IsMember({"port", "day", "hour", "image", "station"}));
    yield->add_option("--server", server, "ask the fleet's server (libpq connection string) instead of the file");
    yield->add_option("--since", since, "from this ISO 8601 time or day (local time without an offset)");
    yield->add_option("--until", until, "before this time, or to the end of this day");
    yield->add_option("--station", station, "of this station");

    auto* exportCmd = app.add_subcommand("export", "the rows as LumoMP's CSV run report");
    bool csv = false;
    // The flag changes nothing: export writes CSV unless --json is given.
    exportCmd->add_flag("--csv", csv, "as CSV (the only form)");

    std::string htmlFile, title = "LumoMP yield";
    auto* report = app.add_subcommand("report", "a one-page yield report for a browser");
    report->add_option("--html", htmlFile, "the page to write")->required();
    report->add_option("--title", title, "its title");
    report->add_option("--since", since, "from this ISO 8601 time or day (local time without an offset)");
    report->add_option("--until", until, "before this time, or to the end of this day");
    report->add_option("--station", station, "of this station");

    UploadOptions up;
    auto* upload = app.add_subcommand("upload", "send the rows not yet sent to the fleet's PostgreSQL server");
    upload->add_option("--server", up.server, "libpq connection string (default: the HistoryServer setting)");
    upload->add_flag("--follow", up.follow, "keep sending as rows come, retrying for ever (a service)");
    upload->add_flag("--check", up.check,
                     "first compare the history with the server (counts and digests per range of ids) and send what it "
                     "lacks");
    // The ranges are checked while parsing, so a value outside them is a usage error with status
    // 2.
    upload->add_option("--batch", up.batch, "rows per server transaction")->check(CLI::Range(1, 100000));
    upload->add_option("--attempts", up.attempts, "without --follow: failures in a row before giving up")
        ->check(CLI::Range(1, 1000));
    upload->add_option("--retry-pause", up.firstPauseMs, "first pause after a failure, ms (doubles up to 60 s)")
        ->check(CLI::Range(1, 60000));
    upload->add_option("--interval", up.intervalMs, "--follow: ms between looks for new rows")
        ->check(CLI::Range(1, 3600000));

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // --help and --version arrive as CLI::Success; app.exit prints them and gives their
        // status.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // asJson may not be parsed yet: the command line says whether the answer is JSON.
        bool wantsJson = false;
        // Any "--json" word on the line counts, even one given after a subcommand or beside an
        // unknown option.
        for (int i = 1; i < argc; ++i) wantsJson = wantsJson || std::string(argv[i]) == "--json";
        std::fprintf(stderr, "lumo-history: %s\n", e.what());
        if (wantsJson) std::printf("%s\n", dump(json{{"error", e.what()}}).c_str());
        return 2;
    }
    try {
        // Bounds and the result are turned into filters after parsing; their errors are thrown as
        // Usage and also end with status 2.
        if (!since.empty()) filter.since = timeBound("--since", since, false);
        if (!until.empty()) filter.until = timeBound("--until", until, true);
        if (!station.empty()) filter.station = station;
        if (!result.empty()) filter.result = resultName(result);
        // A subcommand pointer tests true only when that subcommand was the one given.
        if (*show) {
            filter.serial = serial;
            printRecords(load(file, filter), asJson);
        } else if (*list) {
            printRecords(load(file, filter), asJson);
        } else if (*yield) {
            YieldBy how{};
            ParseYieldBy(by, &how);
            std::vector<Record> records;
            // With --server the rows come from the fleet's server through the same filter, and the
            // local file is not opened.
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
            // The page replaces any earlier file; a failed write or flush is reported as a
            // Failure.
            std::ofstream out(htmlFile, std::ios::binary | std::ios::trunc);
            if (!(out << page) || !out.flush()) throw Failure{htmlFile + ": cannot write"};
            if (asJson) std::printf("%s\n", dump(json{{"html", htmlFile}, {"bytes", page.size()}}).c_str());
        } else if (*upload) {
            up.historyPath = file;
            // Without --server, the HistoryServer setting of LumoMP.ini is used.
            if (up.server.empty()) up.server = setting(L"HistoryServer");
            if (up.server.empty()) throw Failure{"no server: give --server or the HistoryServer setting"};
            // Quiet under --json so the one JSON object below is the whole of stdout.
            up.quiet = asJson;
            const UploadOutcome o = Upload(up);
            // One answer, whatever happened: the counts, and the failure in the same object.
            if (asJson) {
                json j = {{"history", o.history}, {"sent", o.sent},         {"already", o.already},
                          {"conflicts", o.conflicts}, {"refused", o.refused}, {"pending", o.pending}};
                if (!o.error.empty()) j["error"] = o.error;
                std::printf("%s\n", dump(j).c_str());
            } else {
                std::printf("%lld row%s sent, %lld already there, %lld pending", o.sent, o.sent == 1 ? "" : "s",
                            o.already, o.pending);
                if (o.conflicts) std::printf(", %lld kept aside (other content under their key)", o.conflicts);
                if (o.refused) std::printf(", %lld refused", o.refused);
                std::printf("\n");
            }
            // Counts are printed even when the upload failed; the error then goes to stderr and
            // the status is 1.
            if (!o.error.empty()) {
                std::fprintf(stderr, "lumo-history: %s\n", o.error.c_str());
                return 1;
            }
        }
    } catch (const Usage& u) {
        // With --json the error goes to stdout as well as stderr.
        std::fprintf(stderr, "lumo-history: %s\n", u.why.c_str());
        if (asJson) std::printf("%s\n", dump(json{{"error", u.why}}).c_str());
        return 2;
    } catch (const Failure& f) {
        std::fprintf(stderr, "lumo-history: %s\n", f.why.c_str());
        if (asJson) std::printf("%s\n", dump(json{{"error", f.why}}).c_str());
        return 1;
    }
    return 0;
}
