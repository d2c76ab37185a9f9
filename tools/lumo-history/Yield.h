#pragma once
// The yield of a history, grouped: rows, failures, their share and the most frequent reasons.
#include <string>
#include <utility>
#include <vector>

#include "tools/lumo-history/HistoryRecords.h"

namespace lumo::history {

enum class YieldBy { Port, Day, Hour, Image, Station };

struct YieldGroup {
    std::string key;
    long long rows = 0;
    long long failed = 0;  // every result but OK
    long long histories = 0;  // histories the rows come from (several under one station name: a name shared)
    double FailureShare() const { return rows ? static_cast<double>(failed) / static_cast<double>(rows) : 0.0; }
    std::vector<std::pair<std::string, long long>> reasons;  // most frequent first, at most three
};

// Groups in key order (ports by their digit runs as numbers).
std::vector<YieldGroup> Yield(const std::vector<Record>& records, YieldBy by);

bool ParseYieldBy(const std::string& text, YieldBy* by);

}  // namespace lumo::history
