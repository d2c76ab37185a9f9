/*
 * Shows a continuous line's events and fixture state on the console through the dialog layer's
 * PrintLine. Events pass straight through with a "line: " prefix. The fixture table is printed
 * only when the verdict count or the record-problem text changes.
 */
#include "tool/console/ConsoleLineView.h"

#include <cstdio>

namespace lumo::tool {

void CConsoleLineView::LineEvent(const std::string& text) {
    m_layer.PrintLine("line: " + text);
}

void CConsoleLineView::LineFixture(const std::vector<LINE_TILE>& tiles, const LINE_COUNTERS& counters) {
    // Once per verdict (or change of the record's state): the table would otherwise repeat
    // itself at every arrival and removal.
    const std::uint32_t count = counters.dwOk + counters.dwFailed;
    // The count is ok + failed, so arrivals and removals alone leave it unchanged: 3 OK and 1 FAIL
    // give 4 until the next verdict. m_lastCount starts at ~0u, so the first call prints.
    if (count == m_lastCount && counters.szRecordProblem == m_lastProblem) return;
    m_lastCount = count;
    m_lastProblem = counters.szRecordProblem;
    m_layer.PrintLine(Table(tiles, counters));
}

std::string CConsoleLineView::Table(const std::vector<LINE_TILE>& tiles, const LINE_COUNTERS& counters) {
    std::string text = "fixture:";
    for (const LINE_TILE& t : tiles) {
        text += " [" + t.szPort + " ";
        switch (t.eState) {
            case CycleState::Empty:
            // An empty port and a departed camera look the same in the table.
            case CycleState::Gone:
                text += "--";
                break;
            case CycleState::Admitted:
                text += "IN";
                break;
            case CycleState::Writing:
                // A writing camera shows its progress, for example "W 45%".
                text += "W " + std::to_string(t.wProgress) + "%";
                break;
            case CycleState::Verdict:
                text += t.result.eOutcome == MP_CAMERA_RESULT::Outcome::Ok ? "OK" : "FAIL";
                break;
        }
        text += "]";
    }
    char tail[128];
    // The rate is rounded to a whole number by %.0f.
    std::snprintf(tail, sizeof tail, "  OK %u, FAIL %u, %.0f cameras/h", static_cast<unsigned>(counters.dwOk),
                  static_cast<unsigned>(counters.dwFailed), counters.CamerasPerHour());
    text += tail;
    if (!counters.szRecordProblem.empty()) text += "  NOT RECORDED: " + counters.szRecordProblem;
    return text;
}

}  // namespace lumo::tool
