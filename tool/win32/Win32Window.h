#pragma once
// The LumoMP window on Win32: a modal dialog from template 102, grown at start-up by the
// per-camera results area (which the template does not hold), laid out in dialog units and its
// own fonts made for its monitor's scale (again when the window moves to a monitor of another
// scale), with the dialog's close rules:
// the greyed Close item refuses the close, and an end asked for during a run (Enter, Escape,
// Close) waits for the run's end. The window logic (CLumoMPDlg) is attached to it; the dialog
// layer (CWin32DialogLayer) drives its controls.
#include <functional>
#include <string>
#include <vector>

#include "tool/RunResult.h"
#include "tool/win32/Win32Ui.h"
#include "tool/win32/Win32WindowCalls.h"

namespace lumo::tool {

class CLumoMPDlg;

class CWin32Window {
public:
    // Ids of the results area's controls.
    static constexpr int kIdResultsGroup = 1100;
    static constexpr int kIdResultsHeadline = 1101;
    static constexpr int kIdResultsTable = 1102;

    CWin32Window();
    ~CWin32Window();
    CWin32Window(const CWin32Window&) = delete;
    CWin32Window& operator=(const CWin32Window&) = delete;

    // Runs the dialog modally; onInit runs on its initialisation, once the window and the
    // results area exist. The dialog's end code, or -1 when the window could not be made.
    INT_PTR RunModal(std::function<void()> onInit);
    HWND Hwnd() const { return m_hwnd; }
    HWND Control(int id) const { return ::GetDlgItem(m_hwnd, id); }
    CWin32WindowCalls& Calls() { return m_calls; }

    // The window logic that clicks and the close rules go to (may be null).
    void Attach(CLumoMPDlg* dlg) { m_dlg = dlg; }

    // The Close item of the system menu (and the caption's close button).
    void SetCloseEnabled(bool enable);
    bool IsCloseEnabled() const { return m_closeEnabled; }
    // Ends the dialog at once, or, while a run is active, as soon as it has ended.
    void End(int result);
    bool IsEndPending() const { return m_endPending; }

    // Gives a control this face at this size; where the face is not installed, the substitute
    // is made small enough that every status text fits the control.
    void SetControlFont(int id, const std::wstring& face, int pointTenths);
    // The last run's verdict per camera, kept until the next run starts.
    void ShowRunResults(const MP_RUN_SUMMARY& summary);
    // A view beside the template's controls and the results area, as tall as they are and
    // widthUnits dialog units wide (the fixture view of a continuous line): the window grows by
    // its width, at every scale.
    void AddSidePanel(HWND panel, int widthUnits);
    // Closing while a continuous line runs asks the operator first (a Yes/No box unless another
    // question is given: a run that nobody watches answers yes), then stops the line: the
    // cameras being written get their verdict.
    void SetStopLineQuestion(std::function<bool()> ask) { m_stopLineQuestion = std::move(ask); }
    // The dots per inch the window's own fonts are made for: its monitor's (the program is aware
    // of each monitor's scale, see LumoMP.manifest).
    int Dpi() const { return m_dpi; }

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void OnInit();
    void AddResultsArea();
    HWND AddControl(const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int cx, int cy);
    LRESULT OnResultsCustomDraw(NMLVCUSTOMDRAW* draw) const;
    bool OnPaintMinimised();
    void OnDeviceChangeMessage(WPARAM eventType, LPARAM data);
    void OnDpiChanged(int dpi, const RECT& suggested);
    void PlaceResultsArea();
    void MakeResultsFonts();
    bool RunActive() const;
    bool LineRunning() const;
    void CheckPendingEnd();

    HWND m_hwnd = nullptr;
    HICON m_hIcon = nullptr;       // resource 129, large
    HICON m_hIconSmall = nullptr;  // resource 129, small
    CWin32WindowCalls m_calls;
    CLumoMPDlg* m_dlg = nullptr;
    std::function<void()> m_onInit;
    bool m_closeEnabled = true;
    bool m_endPending = false;
    int m_endResult = 0;
    std::vector<HFONT> m_fonts;  // fonts this window made, freed with it
    HFONT m_boldFont = nullptr;
    HFONT m_tableFont = nullptr;
    int m_dpi = 96;
    struct ItemFont {
        int id;
        std::wstring face;
        int pointTenths;
    };
    std::vector<ItemFont> m_itemFonts;  // made again for a new scale
    COLORREF m_headlineColour;
    std::vector<MP_CAMERA_RESULT::Outcome> m_rowOutcomes;  // of the results table's rows
    HWND m_sidePanel = nullptr;
    int m_sidePanelUnits = 0;
    std::function<bool()> m_stopLineQuestion;
};

}  // namespace lumo::tool
