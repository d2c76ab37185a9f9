#include "tool/win32/Win32Window.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "platform/MessageBox.h"
#include "platform/TextConv.h"
#include "tool/ControlIds.h"
#include "tool/LumoMPDlg.h"
#include "tool/ResultText.h"
#include "tool/ResultsArea.h"

namespace lumo::tool {
namespace {

constexpr int kIdOk = 1;      // the dialog's Enter
constexpr int kIdCancel = 2;  // the dialog's Escape and Close
constexpr int kIconResource = 129;
constexpr UINT_PTR kEndTimer = 1;  // checks a pending end every 50 ms
constexpr COLORREF kOkText = RGB(0x1B, 0x5E, 0x20), kOkBack = RGB(0xC8, 0xE6, 0xC9);
constexpr COLORREF kFailText = RGB(0xB0, 0x00, 0x20), kFailBack = RGB(0xFF, 0xCD, 0xD2);
constexpr const wchar_t* kAskStopLine =
    L"The line is running. Stop it and close?\n\nThe cameras being written get their verdict first.";

// A rectangle in pixels, converted as the dialog manager converts a template's control:
// position and size each on their own.
RECT dialogRect(HWND hwnd, int x, int y, int cx, int cy) {
    RECT r{x, y, cx, cy};
    ::MapDialogRect(hwnd, &r);
    return {r.left, r.top, r.left + r.right, r.top + r.bottom};
}

// The window's dots per inch: its monitor's where the system tells (Windows 10 1607 on), else
// the system's.
int windowDpi(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow) {
        if (const UINT dpi = getDpiForWindow(hwnd)) return static_cast<int>(dpi);
    }
    const HDC dc = ::GetDC(hwnd);
    const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
    ::ReleaseDC(hwnd, dc);
    return dpi;
}

bool fits(HDC dc, HFONT font, const RECT& box) {
    const HGDIOBJ old = ::SelectObject(dc, font);
    bool ok = true;
    for (const wchar_t* text : kStatusTexts) {
        SIZE size{};
        ::GetTextExtentPoint32W(dc, text, static_cast<int>(std::wcslen(text)), &size);
        ok = ok && size.cx <= box.right - box.left && size.cy <= box.bottom - box.top;
    }
    ::SelectObject(dc, old);
    return ok;
}

// Each column as wide as its widest text, header included; the reason, last, takes what is left.
// The columns never go beyond the table's width, so it never scrolls sideways: where they would,
// the widest columns give up what is too much, down to their header's width (a cut cell shows
// its whole text when the pointer rests on it).
void fitColumns(HWND table, const std::vector<std::vector<std::string>>& rows) {
    const HDC dc = ::GetDC(table);
    const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(table, WM_GETFONT, 0, 0)));
    auto width = [dc](const std::string& text) {
        const std::wstring w = lumo::os::fromUtf8(text);
        SIZE size{};
        ::GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &size);
        return static_cast<int>(size.cx);
    };
    const int padding = 12;
    const int columns = static_cast<int>(std::size(kResultColumns));
    RECT client{};
    ::GetClientRect(table, &client);
    int room = static_cast<int>(client.right);
    // The vertical scroll bar comes once the rows fill the table (the client may not tell yet).
    if ((::GetWindowLongPtrW(table, GWL_STYLE) & WS_VSCROLL) == 0 &&
        static_cast<int>(rows.size()) > ListView_GetCountPerPage(table))
        room -= ::GetSystemMetrics(SM_CXVSCROLL);
    std::vector<int> want(columns), least(columns);
    for (int col = 0; col < columns; ++col) {
        least[col] = want[col] = width(kResultColumns[col]) + padding;
        for (const auto& cells : rows) want[col] = std::max(want[col], width(cells[col]) + padding);
    }
    // The reason takes what is left, at least its header's width.
    const int last = columns - 1;
    want[last] = least[last];
    int total = 0;
    for (int cx : want) total += cx;
    while (total > room) {
        int widest = -1;
        for (int col = 0; col < last; ++col)
            if (want[col] > least[col] && (widest < 0 || want[col] > want[widest])) widest = col;
        if (widest < 0) break;  // every column at its header's width: the table is too narrow
        --want[widest];
        --total;
    }
    want[last] += std::max(0, room - total);
    for (int col = 0; col < columns; ++col) ListView_SetColumnWidth(table, col, want[col]);
    ::SelectObject(dc, old);
    ::ReleaseDC(table, dc);
}

}  // namespace

CWin32Window::CWin32Window() : m_headlineColour(::GetSysColor(COLOR_WINDOWTEXT)) {
    INITCOMMONCONTROLSEX icc{sizeof icc, 0xFF};  // every classic common control, the progress bar among them
    ::InitCommonControlsEx(&icc);
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    m_hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                              ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
    m_hIconSmall = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                   ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
}

CWin32Window::~CWin32Window() {
    for (HFONT f : m_fonts) ::DeleteObject(f);
    if (m_hIcon) ::DestroyIcon(m_hIcon);
    if (m_hIconSmall) ::DestroyIcon(m_hIconSmall);
}

INT_PTR CWin32Window::RunModal(std::function<void()> onInit) {
    m_onInit = std::move(onInit);
    return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_LUMOMP_DIALOG), nullptr,
                             &CWin32Window::DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CWin32Window::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CWin32Window*>(lParam);
        ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->m_hwnd = hwnd;
        self->m_calls.SetWindow(hwnd);
        self->OnInit();
        return TRUE;  // the dialog manager sets the default focus
    }
    auto* self = reinterpret_cast<CWin32Window*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    return self ? self->OnMessage(msg, wParam, lParam) : FALSE;
}

void CWin32Window::OnInit() {
    m_dpi = windowDpi(m_hwnd);
    ::SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    ::SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIconSmall));
    AddResultsArea();
    if (m_onInit) m_onInit();
}

HWND CWin32Window::AddControl(const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int cx,
                              int cy) {
    const RECT r = dialogRect(m_hwnd, x, y, cx, cy);
    const HWND h = ::CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                                     r.bottom - r.top, m_hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                     ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(h, WM_SETFONT, ::SendMessageW(m_hwnd, WM_GETFONT, 0, 0), FALSE);
    return h;
}

// The window grows below the template's controls by the results area; template 102 itself
// keeps its size and controls.
void CWin32Window::AddResultsArea() {
    const auto& g = kResultsGroupRect;
    AddControl(L"BUTTON", kResultsTitle, BS_GROUPBOX, kIdResultsGroup, g.x, g.y, g.cx, g.cy);
    const auto& h = kResultsHeadlineRect;
    AddControl(L"STATIC", kResultsNoRun, SS_LEFT | SS_NOPREFIX, kIdResultsHeadline, h.x, h.y, h.cx, h.cy);
    const auto& t = kResultsTableRect;
    const HWND table = AddControl(WC_LISTVIEWW, L"", WS_BORDER | LVS_REPORT | LVS_NOSORTHEADER | LVS_SINGLESEL,
                                  kIdResultsTable, t.x, t.y, t.cx, t.cy);
    ListView_SetExtendedListViewStyle(table, LVS_EX_GRIDLINES | LVS_EX_LABELTIP);
    MakeResultsFonts();
    PlaceResultsArea();
    int col = 0;
    for (const char* name : kResultColumns) {
        std::wstring text = lumo::os::fromUtf8(name);
        LVCOLUMNW c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        c.pszText = text.data();
        c.cx = 40;
        c.iSubItem = col;
        ::SendMessageW(table, LVM_INSERTCOLUMNW, col++, reinterpret_cast<LPARAM>(&c));
    }
    fitColumns(table, {});
}

// The window's size and the results area's controls, in dialog units of the dialog's font.
void CWin32Window::PlaceResultsArea() {
    RECT client = dialogRect(m_hwnd, 0, 0, kDialogWidth + m_sidePanelUnits, kWindowHeightUnits);
    const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(m_hwnd, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE));
    ::AdjustWindowRectEx(&client, style, FALSE, exStyle);
    ::SetWindowPos(m_hwnd, nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const struct {
        int id;
        const ResultsRect& r;
    } places[] = {{kIdResultsGroup, kResultsGroupRect},
                  {kIdResultsHeadline, kResultsHeadlineRect},
                  {kIdResultsTable, kResultsTableRect}};
    for (const auto& p : places) {
        const RECT r = dialogRect(m_hwnd, p.r.x, p.r.y, p.r.cx, p.r.cy);
        ::SetWindowPos(Control(p.id), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (m_sidePanel) {
        const RECT r = dialogRect(m_hwnd, kDialogWidth, 4, m_sidePanelUnits - 4, kWindowHeightUnits - 8);
        ::SetWindowPos(m_sidePanel, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        ::InvalidateRect(m_sidePanel, nullptr, FALSE);
    }
}

void CWin32Window::AddSidePanel(HWND panel, int widthUnits) {
    m_sidePanel = panel;
    m_sidePanelUnits = widthUnits;
    PlaceResultsArea();
}

// The headline's bold font and the table's font, at the window's scale.
void CWin32Window::MakeResultsFonts() {
    LOGFONTW lf{};
    ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(m_hwnd, WM_GETFONT, 0, 0)), sizeof lf, &lf);
    lf.lfWeight = FW_BOLD;
    m_boldFont = ::CreateFontIndirectW(&lf);
    m_fonts.push_back(m_boldFont);
    // A point smaller than the dialog, so that a reason fits beside the other columns.
    lf.lfWeight = FW_NORMAL;
    lf.lfHeight = -::MulDiv(kDialogFontPoints - 1, m_dpi, 72);
    m_tableFont = ::CreateFontIndirectW(&lf);
    m_fonts.push_back(m_tableFont);
    ::SendMessageW(Control(kIdResultsTable), WM_SETFONT, reinterpret_cast<WPARAM>(m_tableFont), TRUE);
    // The headline keeps its kind of font: bold for a verdict, the dialog's during a run.
    const HWND headline = Control(kIdResultsHeadline);
    const auto shown = reinterpret_cast<HFONT>(::SendMessageW(headline, WM_GETFONT, 0, 0));
    const bool bold = shown != nullptr && shown != reinterpret_cast<HFONT>(::SendMessageW(m_hwnd, WM_GETFONT, 0, 0));
    ::SendMessageW(headline, WM_SETFONT,
                   bold ? reinterpret_cast<WPARAM>(m_boldFont) : ::SendMessageW(m_hwnd, WM_GETFONT, 0, 0), TRUE);
}

// The window moved to a monitor of another scale (or the scale changed). The dialog manager
// scales the template's controls and the dialog's font itself (per-monitor awareness, version
// 2); the window takes the size the system suggests, and the results area and the fonts this
// window made are made again for the new scale once the dialog manager is done.
void CWin32Window::OnDpiChanged(int dpi, const RECT& suggested) {
    m_dpi = dpi;
    ::SetWindowPos(m_hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                   suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    m_calls.Post([this] {
        std::vector<HFONT> old;
        old.swap(m_fonts);
        const std::vector<ItemFont> itemFonts = m_itemFonts;
        m_itemFonts.clear();
        for (const ItemFont& f : itemFonts) SetControlFont(f.id, f.face, f.pointTenths);
        MakeResultsFonts();
        PlaceResultsArea();
        for (HFONT f : old) ::DeleteObject(f);  // no control shows them any more
        ::InvalidateRect(m_hwnd, nullptr, TRUE);
    });
}

void CWin32Window::ShowRunResults(const MP_RUN_SUMMARY& summary) {
    const bool failed = !summary.bInProgress && !summary.bSuccess;
    m_headlineColour = summary.bInProgress ? ::GetSysColor(COLOR_WINDOWTEXT) : failed ? kFailText : kOkText;
    // A verdict in bold, as the Qt window shows it; a run in progress in the dialog's font.
    const HFONT font = summary.bInProgress ? reinterpret_cast<HFONT>(::SendMessageW(m_hwnd, WM_GETFONT, 0, 0)) : m_boldFont;
    ::SendMessageW(Control(kIdResultsHeadline), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ::SetDlgItemTextW(m_hwnd, kIdResultsHeadline, lumo::os::fromUtf8(ResultHeadline(summary)).c_str());
    ::InvalidateRect(Control(kIdResultsHeadline), nullptr, TRUE);

    const HWND table = Control(kIdResultsTable);
    ::SendMessageW(table, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(table);
    m_rowOutcomes.clear();
    std::vector<std::vector<std::string>> rows;
    int row = 0;
    for (const auto& c : summary.cameras) {
        const std::vector<std::string>& cells = rows.emplace_back(ResultCells(c));
        for (int col = 0; col < static_cast<int>(cells.size()); ++col) {
            std::wstring text = lumo::os::fromUtf8(cells[col]);
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = row;
            item.iSubItem = col;
            item.pszText = text.data();
            ::SendMessageW(table, col == 0 ? LVM_INSERTITEMW : LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
        m_rowOutcomes.push_back(c.eOutcome);
        ++row;
    }
    fitColumns(table, rows);
    ::SendMessageW(table, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(table, nullptr, TRUE);
}

// A camera's row is coloured by its verdict, as the Qt window colours the verdict: green for
// OK, red for a failure. (Whole rows: the list keeps a cell's colours for the cells after it.)
LRESULT CWin32Window::OnResultsCustomDraw(NMLVCUSTOMDRAW* draw) const {
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (draw->nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return CDRF_DODEFAULT;
    const auto row = static_cast<std::size_t>(draw->nmcd.dwItemSpec);
    const auto outcome = row < m_rowOutcomes.size() ? m_rowOutcomes[row] : MP_CAMERA_RESULT::Outcome::NotRun;
    if (outcome != MP_CAMERA_RESULT::Outcome::Ok && outcome != MP_CAMERA_RESULT::Outcome::Failed) return CDRF_DODEFAULT;
    const bool ok = outcome == MP_CAMERA_RESULT::Outcome::Ok;
    draw->clrText = ok ? kOkText : kFailText;
    draw->clrTextBk = ok ? kOkBack : kFailBack;
    return CDRF_NEWFONT;
}

void CWin32Window::SetControlFont(int id, const std::wstring& face, int pointTenths) {
    const HWND control = Control(id);
    if (!control) return;
    m_itemFonts.push_back({id, face, pointTenths});
    const HDC dc = ::GetDC(control);
    LOGFONTW lf{};
    lf.lfHeight = -::MulDiv(pointTenths, m_dpi, 720);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    std::wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    HFONT font = ::CreateFontIndirectW(&lf);

    // A substitute for the face (or a face of other widths) would cut "Upgrade FW Fail" off at
    // the control's edges: the font is made smaller until every status text fits.
    RECT box{};
    ::GetClientRect(control, &box);
    while (!fits(dc, font, box) && lf.lfHeight < -8) {
        ::DeleteObject(font);
        lf.lfHeight += 1;
        font = ::CreateFontIndirectW(&lf);
    }
    ::ReleaseDC(control, dc);
    m_fonts.push_back(font);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void CWin32Window::SetCloseEnabled(bool enable) {
    m_closeEnabled = enable;
    ::EnableMenuItem(::GetSystemMenu(m_hwnd, FALSE), SC_CLOSE,
                     MF_BYCOMMAND | (enable ? MF_ENABLED : (MF_GRAYED | MF_DISABLED)));
}

bool CWin32Window::RunActive() const {
    return m_dlg && !m_dlg->IsRunIdle();
}

bool CWin32Window::LineRunning() const {
    return m_dlg && m_dlg->Line() && m_dlg->Line()->Running();
}

void CWin32Window::End(int result) {
    // Closing while the line runs asks first; then the line stops as its button stops it: the
    // cameras being written get their verdict, no new one is written.
    if (LineRunning() && !m_endPending) {
        const UINT question = lumo::os::MB_YESNO | lumo::os::MB_ICONQUESTION | MB_DEFBUTTON2;
        const bool stop = m_stopLineQuestion
                              ? m_stopLineQuestion()
                              : ::MessageBoxW(m_hwnd, kAskStopLine, kTemplateCaption, question) == lumo::os::IDYES;
        if (!stop) return;
        if (LineRunning()) m_dlg->StopLine();
    }
    // Closing during a run waits for the run: no camera is freed under a worker.
    if (RunActive()) {
        if (!m_endPending) m_endResult = result;
        m_endPending = true;
        ::SetTimer(m_hwnd, kEndTimer, 50, nullptr);
        return;
    }
    m_endPending = false;
    ::KillTimer(m_hwnd, kEndTimer);
    ::EndDialog(m_hwnd, result);
}

void CWin32Window::CheckPendingEnd() {
    if (m_endPending && !RunActive()) End(m_endResult);
}

bool CWin32Window::OnPaintMinimised() {
    if (!::IsIconic(m_hwnd)) return false;
    PAINTSTRUCT ps;
    const HDC dc = ::BeginPaint(m_hwnd, &ps);
    ::SendMessageW(m_hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT r;
    ::GetClientRect(m_hwnd, &r);
    const int x = (r.right - r.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (r.bottom - r.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon);
    ::EndPaint(m_hwnd, &ps);
    return true;
}

void CWin32Window::OnDeviceChangeMessage(WPARAM eventType, LPARAM data) {
    // The device-interface broadcast record: size, device type, reserved, class GUID, then the
    // interface path in place; read within the size it gives, valid during this message only.
    constexpr std::size_t kNameOffset = 28;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (!m_dlg || !bytes || (eventType != TAVIX_DBT_DEVICEARRIVAL && eventType != TAVIX_DBT_DEVICEREMOVECOMPLETE))
        return;
    TAVIX_DEVICE_INTERFACE_NOTICE notice{};
    std::memcpy(&notice.dbcc_size, bytes, 4);
    std::memcpy(&notice.dbcc_devicetype, bytes + 4, 4);
    if (notice.dbcc_devicetype != TAVIX_DBT_DEVTYP_DEVICEINTERFACE || notice.dbcc_size < kNameOffset) return;
    std::memcpy(&notice.dbcc_reserved, bytes + 8, 4);
    std::memcpy(notice.dbcc_classguid, bytes + 12, 16);
    const auto* name = reinterpret_cast<const wchar_t*>(bytes + kNameOffset);
    const std::wstring path(name, ::wcsnlen(name, (notice.dbcc_size - kNameOffset) / sizeof(wchar_t)));
    notice.dbcc_name = path.c_str();
    m_dlg->OnDeviceChangeNotice(static_cast<std::uint32_t>(eventType), &notice);
}

INT_PTR CWin32Window::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (m_calls.Handle(msg, lParam)) return TRUE;
    switch (msg) {
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            if (id == kIdOk || id == kIdCancel) {
                End(id);
                return TRUE;
            }
            if (code == BN_CLICKED && m_dlg && id == IDC_BUTTON_UPGRADE_FW) {
                m_dlg->OnBnClickedButtonUpgradeFwMp();
                return TRUE;
            }
            if (code == BN_CLICKED && m_dlg && id == IDC_CHECK_SPEC_SECTOR) {
                m_dlg->OnBnClickedCheckSpecSector();
                return TRUE;
            }
            return FALSE;
        }
        case WM_SYSCOMMAND:
            // The greyed Close item refuses the close, Alt+F4 included.
            if ((wParam & 0xFFF0) == SC_CLOSE && !m_closeEnabled) return TRUE;
            return FALSE;
        case WM_CLOSE:
            if (m_closeEnabled) End(kIdCancel);
            return TRUE;
        case WM_TIMER:
            if (wParam != kEndTimer) return FALSE;
            CheckPendingEnd();
            return TRUE;
        case WM_PAINT:
            return OnPaintMinimised() ? TRUE : FALSE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(m_hIcon);
        case WM_CTLCOLORSTATIC:
            if (reinterpret_cast<HWND>(lParam) != Control(kIdResultsHeadline)) return FALSE;
            ::SetTextColor(reinterpret_cast<HDC>(wParam), m_headlineColour);
            ::SetBkColor(reinterpret_cast<HDC>(wParam), ::GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_BTNFACE));
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lParam);
            if (hdr->idFrom != kIdResultsTable || hdr->code != NM_CUSTOMDRAW) return FALSE;
            ::SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, OnResultsCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(lParam)));
            return TRUE;
        }
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            if (suggested) OnDpiChanged(HIWORD(wParam), *suggested);
            return FALSE;  // the dialog manager scales the template's controls and font
        }
        case WM_DEVICECHANGE:
            OnDeviceChangeMessage(wParam, lParam);
            ::SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, TRUE);
            return TRUE;
        case WM_DESTROY:
            ::KillTimer(m_hwnd, kEndTimer);
            m_calls.DropPosted();
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace lumo::tool
