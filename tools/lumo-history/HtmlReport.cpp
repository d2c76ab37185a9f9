/*
 * Turns a set of history records into one standalone HTML page of yield figures. HtmlReport groups
 * the records three ways through Yield (by port, by hour, by station), then writes the totals, a
 * legend, and a section per grouping. Ports and hours each get an SVG bar chart from chart and a
 * table from table; stations get only a table. Every text that comes from the records or the title
 * passes through escape before it enters the markup.
 */
#include "tools/lumo-history/HtmlReport.h"

#include <algorithm>
#include <cstdio>

#include "tools/lumo-history/Yield.h"

namespace lumo::history {
namespace {

// Replaces the four characters that could end an element or an attribute value. A single quote
// passes through unchanged, so escaped text belongs in element content or in double-quoted
// attributes, as it is used here.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A share of 0.873 prints as "87.3 %"; the doubled %% gives the literal percent sign.
std::string percent(double share) {
    char s[64];
    std::snprintf(s, sizeof s, "%.1f %%", 100.0 * share);
    return s;
}

// Stacked bars, one per group: OK rows at the bottom, failures above, scaled to the largest
// group; each bar 48 px wide in a 64 px slot from x = 48, the plot 200 px high from y = 20.
std::string chart(const std::vector<YieldGroup>& groups, const std::string& id) {
    constexpr int kLeft = 48, kSlot = 64, kBar = 48, kTop = 20, kHeight = 200;
    // Starting at 1 keeps the divisions below away from zero when there are no groups or every
    // group has zero rows.
    long long most = 1;
    for (const auto& g : groups) most = std::max(most, g.rows);
    // For example, three groups give 48 + 3 × 64 + 16 = 256 px.
    const int width = kLeft + kSlot * static_cast<int>(groups.size()) + 16;
    std::string svg = "<svg id=\"" + id + "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
                      "\" height=\"" + std::to_string(kTop + kHeight + 60) + "\">\n";
    svg += "<line x1=\"" + std::to_string(kLeft - 4) + "\" y1=\"" + std::to_string(kTop + kHeight) + "\" x2=\"" +
           std::to_string(width - 8) + "\" y2=\"" + std::to_string(kTop + kHeight) + "\" stroke=\"#444\"/>\n";
    svg +=
        "<text x=\"4\" y=\"" + std::to_string(kTop + 8) + "\" font-size=\"11\">" + std::to_string(most) + "</text>\n";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& g = groups[i];
        const int x = kLeft + kSlot * static_cast<int>(i);
        // Multiplying before dividing keeps the integer arithmetic exact enough. With rows 30,
        // failed 7 and most 120: total = 6000/120 = 50 px, failed = 1400/120 = 11 px, and ok is
        // the remaining 39 px. Because both are rounded down separately, ok absorbs the rounding.
        const int total = static_cast<int>(kHeight * g.rows / most);
        const int failed = static_cast<int>(kHeight * g.failed / most);
        const int ok = total - failed;
        const std::string label = escape(g.key);
        // The title element makes the browser show the exact counts when the pointer rests on the
        // bar.
        svg += "<g><title>" + label + ": " + std::to_string(g.rows) + " rows, " + std::to_string(g.failed) +
               " failed</title>";
        // The OK part stands on the baseline at y = 220, reaching up by ok pixels.
        svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(kTop + kHeight - ok) + "\" width=\"" +
               std::to_string(kBar) + "\" height=\"" + std::to_string(ok) + "\" fill=\"" + kOkColour + "\"/>";
        // The failed part starts at the top of the whole bar and ends exactly where the OK part
        // begins.
        svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(kTop + kHeight - total) + "\" width=\"" +
               std::to_string(kBar) + "\" height=\"" + std::to_string(failed) + "\" fill=\"" + kFailColour + "\"/>";
        svg += "</g>\n<text x=\"" + std::to_string(x + kBar / 2) + "\" y=\"" + std::to_string(kTop + kHeight + 16) +
               "\" font-size=\"11\" text-anchor=\"middle\">" + label + "</text>\n";
        svg += "<text x=\"" + std::to_string(x + kBar / 2) + "\" y=\"" + std::to_string(kTop + kHeight + 32) +
               "\" font-size=\"11\" text-anchor=\"middle\">" + percent(1.0 - g.FailureShare()) + "</text>\n";
    }
    return svg + "</svg>\n";
}

std::string table(const std::vector<YieldGroup>& groups, const char* what) {
    std::string html = "<table><tr><th>" + std::string(what) +
                       "</th><th>rows</th><th>failed</th><th>yield</th><th>most frequent reasons</th></tr>\n";
    for (const auto& g : groups) {
        std::string reasons;
        // Reasons are joined in the group's own order, for example "timeout (3); verify (1)".
        for (const auto& [reason, n] : g.reasons)
            reasons += (reasons.empty() ? "" : "; ") + escape(reason) + " (" + std::to_string(n) + ")";
        html += "<tr><td>" + escape(g.key) + "</td><td>" + std::to_string(g.rows) + "</td><td>" +
                std::to_string(g.failed) + "</td><td>" + percent(1.0 - g.FailureShare()) + "</td><td>" + reasons +
                "</td></tr>\n";
    }
    return html + "</table>\n";
}

}  // namespace

std::string HtmlReport(const std::vector<Record>& records, const std::string& title) {
    const auto ports = Yield(records, YieldBy::Port);
    const auto hours = Yield(records, YieldBy::Hour);
    const auto stations = Yield(records, YieldBy::Station);
    long long failed = 0;
    // The failure total is summed over the port groups rather than by counting records again.
    for (const auto& g : ports) failed += g.failed;
    const long long rows = static_cast<long long>(records.size());
    // With no records, the yield shown is 0.0 % instead of a division by zero.
    const double share = rows ? static_cast<double>(rows - failed) / static_cast<double>(rows) : 0.0;
    std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>" + escape(title) +
        "</title>\n<style>\nbody{font-family:sans-serif;margin:16px;background:#fff;color:#111}\n"
        "table{border-collapse:collapse;margin:8px 0 20px}\ntd,th{border:1px solid #bbb;padding:3px 8px;"
        "text-align:left;font-size:13px}\nh2{font-size:16px;margin:18px 0 4px}\n.legend span{display:inline-block;"
        "width:12px;height:12px;margin:0 4px 0 12px;vertical-align:middle}\n</style></head><body>\n";
    html += "<h1>" + escape(title) + "</h1>\n";
    html += "<p id=\"totals\">" + std::to_string(rows) + " rows, " + std::to_string(failed) + " failed, yield " +
            percent(share) + "; stations: " + std::to_string(stations.size()) + "</p>\n";
    html += std::string("<p class=\"legend\"><span style=\"background:") + kOkColour + "\"></span>OK<span " +
            "style=\"background:" + kFailColour + "\"></span>failed</p>\n";
    html += "<h2>Yield per port</h2>\n" + chart(ports, "ports") + table(ports, "port");
    // Hours are labelled short under their bars ("12-01 08h"); the table keeps the whole time.
    auto hourBars = hours;
    for (auto& g : hourBars)
        if (g.key.size() >= 13) g.key = g.key.substr(5, 5) + " " + g.key.substr(11, 2) + "h";
    html += "<h2>Yield per hour (UTC)</h2>\n" + chart(hourBars, "hours") + table(hours, "hour");
    // Stations get no chart, only their table.
    html += "<h2>Yield per station</h2>\n" + table(stations, "station");
    return html + "</body></html>\n";
}

}  // namespace lumo::history
