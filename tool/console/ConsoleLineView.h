#pragma once
// The continuous line on the console: one line per event, and after every verdict a compact
// fixture table, one cell per port in the fixture's order ("1-1 OK", "1-2 W 45%", "1-3 --",
// "1-4 FAIL"), with the shift's counters and rate.
#include <string>
#include <vector>

#include "tool/ContinuousLine.h"
#include "tool/console/ConsoleDialogLayer.h"

namespace lumo::tool {

class CConsoleLineView final : public ILineView {
public:
    explicit CConsoleLineView(CConsoleDialogLayer& layer) : m_layer(layer) {}
    void LineEvent(const std::string& text) override;
    void LineFixture(const std::vector<LINE_TILE>& tiles, const LINE_COUNTERS& counters) override;

    // The table as printed: cells of the tiles, then the counters.
    static std::string Table(const std::vector<LINE_TILE>& tiles, const LINE_COUNTERS& counters);

private:
    CConsoleDialogLayer& m_layer;
    std::uint32_t m_lastCount = ~0u;
    std::string m_lastProblem;
};

}  // namespace lumo::tool
