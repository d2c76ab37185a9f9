#pragma once
// The per-camera results area that the window front ends add below template 102's controls
// (the template itself stays as it is): where it sits, in dialog units, and its columns.
namespace lumo::tool {

// Below the template's lowest controls (y 168, 8 high); the window grows by its height.
inline constexpr int kResultsTop = 184;
inline constexpr int kResultsHeight = 112;
struct ResultsRect {
    int x, y, cx, cy;
};
// The frame, the run's headline and the table of cameras inside it.
inline constexpr ResultsRect kResultsGroupRect = {4, kResultsTop, 292, kResultsHeight - 4};
inline constexpr ResultsRect kResultsHeadlineRect = {12, kResultsTop + 11, 276, 10};
inline constexpr ResultsRect kResultsTableRect = {12, kResultsTop + 23, 278, kResultsHeight - 31};
inline constexpr const wchar_t* kResultsTitle = L"Last Run";
inline constexpr const wchar_t* kResultsNoRun = L"No run yet";
// One row a camera; the cells come from ResultCells (tool/ResultText.h).
inline constexpr const char* kResultColumns[] = {"Port",   "Serial", "#",   "VID:PID", "Part No",
                                                 "Plan",   "Result", "Sec", "Reason"};
inline constexpr int kResultColumnOutcome = 6;  // the column that is coloured by the verdict

// The window's height in dialog units: the template's area and the results area.
inline constexpr int kWindowHeightUnits = kResultsTop + kResultsHeight;

}  // namespace lumo::tool
