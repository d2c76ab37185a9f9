#pragma once
// The one-page yield report for a supervisor's browser: totals, the yield per port and per hour
// as bar charts drawn in the page (inline SVG: no script, no file, nothing from the network),
// and the tables behind them.
#include <string>
#include <vector>

#include "tools/lumo-history/HistoryRecords.h"

namespace lumo::history {

// Bar colours, fixed so a rendering of the page can be checked by its pixels.
constexpr const char* kOkColour = "#2e7d32";    // (46,125,50)
constexpr const char* kFailColour = "#c62828";  // (198,40,40)

std::string HtmlReport(const std::vector<Record>& records, const std::string& title);

}  // namespace lumo::history
