/*
 * Yield walks the records once and puts each under a key chosen by keyOf. The key is the port
 * text, the first ten characters of ended_utc, the first thirteen plus ":00Z", the image, or the
 * station. For each key it counts rows, results other than OK and distinct history ids, and
 * tallies the reason of each failure. It then keeps the three most frequent reasons of each group.
 * Groups leave in the std::map's byte order of keys; ports are then sorted again with portLess.
 * ParseYieldBy turns the command line's names into the enum.
 */
#include "tools/lumo-history/Yield.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace lumo::history {
namespace {

// "1-10" after "1-9": runs of digits compare as numbers.
bool portLess(const std::string& a, const std::string& b) {
    // i and j move apart because equal numbers may be written with different lengths. "COM9"
    // against "COM10" matches "COM", then compares the runs "9" and "10". With leading zeros cut
    // they are one and two digits long, so "COM9" comes first.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            const std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
            // Leading zeros are dropped, so "007" and "7" tie and the walk goes on. An all-zero
            // run becomes empty and ties with any other zero run.
            const auto ta = na.find_first_not_of('0'), tb = nb.find_first_not_of('0');
            const std::string sa = ta == std::string::npos ? "" : na.substr(ta);
            const std::string sb = tb == std::string::npos ? "" : nb.substr(tb);
            if (sa.size() != sb.size()) return sa.size() < sb.size();
            if (sa != sb) return sa < sb;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // When one side runs out, the side with less text left is the smaller: "1-2" comes before
    // "1-2a".
    return a.size() - i < b.size() - j;
}

std::string keyOf(const Record& r, YieldBy by) {
    static const int port = ColumnIndex("port"), ended = ColumnIndex("ended_utc"), image = ColumnIndex("image"),
                     station = ColumnIndex("station");
    switch (by) {
        case YieldBy::Port:
            return r.text(port);
        case YieldBy::Day:
            // A day key is the date part of the UTC text, e.g. "2026-12-01".
            return r.text(ended).substr(0, 10);
        case YieldBy::Hour:
            // "2026-12-01T08:41:07Z" becomes "2026-12-01T08:00Z".
            return r.text(ended).substr(0, 13) + ":00Z";
        case YieldBy::Image:
            return r.text(image);
        case YieldBy::Station:
            // Station breaks out to the return below, which is reached for no other case.
            break;
    }
    return r.text(station);
}

}  // namespace

bool ParseYieldBy(const std::string& text, YieldBy* by) {
    static const std::pair<const char*, YieldBy> names[] = {{"port", YieldBy::Port},
                                                            {"day", YieldBy::Day},
                                                            {"hour", YieldBy::Hour},
                                                            {"image", YieldBy::Image},
                                                            {"station", YieldBy::Station}};
    for (const auto& [name, value] : names)
        if (text == name) {
            *by = value;
            return true;
        }
    return false;
}

std::vector<YieldGroup> Yield(const std::vector<Record>& records, YieldBy by) {
    static const int result = ColumnIndex("result"), reason = ColumnIndex("reason");
    std::map<std::string, YieldGroup> groups;
    std::map<std::string, std::map<std::string, long long>> reasons;
    std::map<std::string, std::set<std::string>> histories;
    for (const Record& r : records) {
        const std::string key = keyOf(r, by);
        YieldGroup& g = groups[key];
        g.key = key;
        ++g.rows;
        histories[key].insert(r.history);
        if (r.text(result) != "OK") {
            ++g.failed;
            // A failure with no reason text is tallied under its result instead, e.g. "NOT RUN".
            ++reasons[key][r.text(reason).empty() ? r.text(result) : r.text(reason)];
        }
    }
    std::vector<YieldGroup> out;
    for (auto& [key, g] : groups) {
        std::vector<std::pair<std::string, long long>> rs(reasons[key].begin(), reasons[key].end());
        // The stable sort keeps tied counts in the map's alphabetical order of reasons.
        std::stable_sort(rs.begin(), rs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        if (rs.size() > 3) rs.resize(3);
        g.reasons = std::move(rs);
        g.histories = static_cast<long long>(histories[key].size());
        out.push_back(std::move(g));
    }
    if (by == YieldBy::Port)
        std::stable_sort(out.begin(), out.end(),
                         [](const YieldGroup& a, const YieldGroup& b) { return portLess(a.key, b.key); });
    return out;
}

}  // namespace lumo::history
