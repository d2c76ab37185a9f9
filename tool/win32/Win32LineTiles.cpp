/*
 * Draws the fixture view as a child window of the dialog, registering its window class once per
 * process and joining the dialog as its side panel. A 250 ms timer calls Refresh, which pulls
 * tiles and counters from the source and hands them to LineFixture; the line can also call
 * LineFixture and LineEvent directly. Each of these stores the data, invalidates the window and,
 * for a fixture, tells the shown handler. WM_PAINT draws off screen: Paint lays out the counters,
 * the last event and the tile grid, and PaintTile fills each tile. Fonts are made at paint time
 * for the window's current DPI and made again when it changes.
 */
#include "tool/win32/Win32LineTiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>

#include "platform/TextConv.h"
#include "tool/win32/Win32Window.h"

namespace lumo::tool {
namespace {

constexpr wchar_t kClassName[] = L"LumoLineTiles";
// The timer's id, checked in WM_TIMER; at 250 ms the view refreshes four times a second.
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 250;

constexpr COLORREF kPanelBack = RGB(0xF5, 0xF5, 0xF5);
constexpr COLORREF kEmptyBack = RGB(0xE0, 0xE0, 0xE0), kEmptyText = RGB(0x61, 0x61, 0x61);
constexpr COLORREF kBusyBack = RGB(0xE3, 0xF2, 0xFD), kBusyText = RGB(0x0D, 0x47, 0xA1);
constexpr COLORREF kBarBack = RGB(0xFF, 0xFF, 0xFF), kBarFill = RGB(0x19, 0x76, 0xD2);
constexpr COLORREF kVerdictText = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kOkCount = RGB(0x1B, 0x5E, 0x20), kFailCount = RGB(0xB0, 0x00, 0x20);
constexpr COLORREF kText = RGB(0x21, 0x21, 0x21);

void fill(HDC dc, const RECT& r, COLORREF colour) {
    const HBRUSH brush = ::CreateSolidBrush(colour);
    ::FillRect(dc, &r, brush);
    ::DeleteObject(brush);
}

void frame(HDC dc, const RECT& r, COLORREF colour) {
    const HBRUSH brush = ::CreateSolidBrush(colour);
    ::FrameRect(dc, &r, brush);
    ::DeleteObject(brush);
}

// Draws text in a box with this font and colour; returns the height it took.
int text(HDC dc, HFONT font, COLORREF colour, const std::wstring& s, RECT box, UINT format) {
    const HGDIOBJ old = ::SelectObject(dc, font);
    ::SetTextColor(dc, colour);
    const int h = ::DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &box, format | DT_NOPREFIX);
    ::SelectObject(dc, old);
    return h;
}

int textWidth(HDC dc, HFONT font, const std::wstring& s) {
    const HGDIOBJ old = ::SelectObject(dc, font);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
    ::SelectObject(dc, old);
    return size.cx;
}

int lineHeight(HDC dc, HFONT font) {
    const HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    ::SelectObject(dc, old);
    return tm.tmHeight;
}

// What the tile says in large type.
const wchar_t* stateWord(const LINE_TILE& tile) {
    switch (tile.eState) {
        case CycleState::Empty:
            return L"empty";
        case CycleState::Admitted:
            return L"admitted";
        case CycleState::Writing:
            return L"writing";
        case CycleState::Verdict:
            return tile.result.eOutcome == MP_CAMERA_RESULT::Outcome::Ok ? L"OK" : L"FAIL";
        case CycleState::Gone:
            return L"leaving";
    }
    return L"";
}

std::wstring counts(std::uint32_t ok, std::uint32_t failed) {
    return std::to_wstring(ok) + L" OK  " + std::to_wstring(failed) + L" failed";
}

}  // namespace

CWin32LineTiles::CWin32LineTiles(CWin32Window& window) : m_window(window) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // A second view in the same process finds the class already registered and reuses it.
    if (!::GetClassInfoExW(instance, kClassName, &wc)) {
        wc = {};
        wc.cbSize = sizeof wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = &CWin32LineTiles::WndProc;
        wc.hInstance = instance;
        wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
        wc.lpszClassName = kClassName;
        ::RegisterClassExW(&wc);
    }
    // Passing this as the creation parameter lets WM_NCCREATE store the object pointer. The zero
    // size is replaced when AddSidePanel places the panel.
    m_hwnd = ::CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window.Hwnd(),
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdTiles)), instance, this);
    // Without a window there is no panel and no timer; LineEvent and LineFixture still keep their
    // data but draw nothing.
    if (!m_hwnd) return;
    window.AddSidePanel(m_hwnd, kWidthUnits);
    ::SetTimer(m_hwnd, kRefreshTimer, kRefreshMs, nullptr);
}

CWin32LineTiles::~CWin32LineTiles() {
    // Clearing the stored pointer first sends the messages DestroyWindow raises to DefWindowProcW,
    // so they never reach an object being destroyed. If the dialog was destroyed earlier,
    // WM_DESTROY has already set m_hwnd to null and this step is skipped.
    if (m_hwnd && ::IsWindow(m_hwnd)) {
        ::SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
        ::DestroyWindow(m_hwnd);
    }
    FreeFonts();
}

void CWin32LineTiles::LineEvent(const std::string& text) {
    m_lastEvent = text;
    if (m_hwnd) ::InvalidateRect(m_hwnd, nullptr, FALSE);
}

void CWin32LineTiles::LineFixture(const std::vector<LINE_TILE>& tiles, const LINE_COUNTERS& counters) {
    m_tiles = tiles;
    m_counters = counters;
    // Set before the window check, so the painted text switches from the start prompt to the last
    // event once any fixture arrives.
    m_lineShown = true;
    if (!m_hwnd) return;
    ::InvalidateRect(m_hwnd, nullptr, FALSE);
    // The handler runs only when the view has a window, and it receives the stored copy; an
    // unattended run takes its screenshot from this call.
    if (m_onShown) m_onShown(m_tiles);
}

void CWin32LineTiles::Refresh() {
    std::vector<LINE_TILE> tiles;
    LINE_COUNTERS counters;
    // When the source returns false (no line yet), the last fixture stays on screen unchanged.
    if (m_source && m_source(tiles, counters)) LineFixture(tiles, counters);
}

LRESULT CALLBACK CWin32LineTiles::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE is the first message that carries the creation parameters; any message before it
    // sees a zero pointer and gets default handling.
    if (msg == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<CWin32LineTiles*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    switch (msg) {
        case WM_ERASEBKGND:
            return 1;  // the whole view is painted at once, off screen
        case WM_PAINT: {
            PAINTSTRUCT ps;
            const HDC dc = ::BeginPaint(hwnd, &ps);
            RECT client{};
            ::GetClientRect(hwnd, &client);
            const HDC mem = ::CreateCompatibleDC(dc);
            // The bitmap matches the client size, so the whole view is drawn in memory and copied
            // in one BitBlt, which avoids flicker.
            const HBITMAP bitmap = ::CreateCompatibleBitmap(dc, client.right, client.bottom);
            const HGDIOBJ old = ::SelectObject(mem, bitmap);
            self->Paint(mem, client);
            ::BitBlt(dc, 0, 0, client.right, client.bottom, mem, 0, 0, SRCCOPY);
            ::SelectObject(mem, old);
            ::DeleteObject(bitmap);
            ::DeleteDC(mem);
            ::EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_TIMER:
            if (wParam == kRefreshTimer) self->Refresh();
            return 0;
        case WM_DESTROY:
            ::KillTimer(hwnd, kRefreshTimer);
            self->m_hwnd = nullptr;  // the dialog went first: the line's last calls draw nothing
            return 0;
        default:
            return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

int CWin32LineTiles::Scaled(int pixelsAt96) const {
    // Before the first paint m_fontDpi is 0, and sizes stay as given. Example: at 144 dpi,
    // Scaled(6) gives 6 * 144 / 96 = 9 pixels.
    return ::MulDiv(pixelsAt96, m_fontDpi ? m_fontDpi : 96, 96);
}

// Fonts of the dialog's face at the window's scale: the port and the state large enough to be
// read from a few steps away, the reason and the counts at the size of a heading.
void CWin32LineTiles::MakeFonts(int dpi) {
    // Old fonts are freed first, so repeated calls on a DPI change never leak font handles.
    FreeFonts();
    m_fontDpi = dpi;
    LOGFONTW lf{};
    ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(m_window.Hwnd(), WM_GETFONT, 0, 0)), sizeof lf, &lf);
    auto make = [&](int points, int weight) {
        LOGFONTW f = lf;
        // A negative height asks for the character height in pixels. Example: 12 points at 96 dpi
        // gives -16.
        f.lfHeight = -::MulDiv(points, dpi, 72);
        f.lfWidth = 0;
        f.lfWeight = weight;
        return ::CreateFontIndirectW(&f);
    };
    m_portFont = make(12, FW_BOLD);
    m_stateFont = make(18, FW_BOLD);
    m_textFont = make(9, FW_NORMAL);
    m_countFont = make(14, FW_BOLD);
}

void CWin32LineTiles::FreeFonts() {
    for (HFONT* f : {&m_portFont, &m_stateFont, &m_textFont, &m_countFont}) {
        if (*f) ::DeleteObject(*f);
        *f = nullptr;
    }
}

void CWin32LineTiles::Paint(HDC dc, const RECT& client) {
    // Fonts are made on the first paint, and again whenever the window's DPI no longer matches the
    // DPI they were made for.
    if (m_window.Dpi() != m_fontDpi || !m_stateFont) MakeFonts(m_window.Dpi());
    ::SetBkMode(dc, TRANSPARENT);
    fill(dc, client, kPanelBack);
    const int gap = Scaled(6);

    // The shift's counters: cameras OK, failed, and the rate; the line's last event below them.
    RECT head{client.left + gap, client.top + gap, client.right - gap, client.top + gap};
    head.bottom = head.top + lineHeight(dc, m_countFont);
    std::wstring ok = std::to_wstring(m_counters.dwOk) + L" OK";
    std::wstring failed = std::to_wstring(m_counters.dwFailed) + L" failed";
    const double rate = m_counters.CamerasPerHour();
    wchar_t rateText[48];
    // A rate of zero or less (no finished camera yet) shows a dash instead of a number.
    if (rate > 0)
        std::swprintf(rateText, 48, L"%.0f cameras/h", rate);
    else
        std::swprintf(rateText, 48, L"- cameras/h");
    RECT at = head;
    text(dc, m_countFont, kOkCount, ok, at, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
    // The failed count starts after the OK text plus three spaces measured in the same font.
    at.left += textWidth(dc, m_countFont, ok + L"   ");
    text(dc, m_countFont, kFailCount, failed, at, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
    // The rate is drawn right-aligned in the full head box, so it shares the line with the two
    // counts.
    text(dc, m_countFont, kText, rateText, head, DT_RIGHT | DT_SINGLELINE | DT_VCENTER);
    RECT event{head.left, head.bottom + Scaled(2), head.right, head.bottom + Scaled(2) + lineHeight(dc, m_textFont)};
    // Until a line has shown a fixture, a prompt replaces the last event.
    const std::wstring last = m_lineShown ? lumo::os::fromUtf8(m_lastEvent) : L"Start line to serve the fixture";
    text(dc, m_textFont, kEmptyText, last, event, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);

    // The tiles: as square a grid as their number allows, in the fixture's order.
    RECT grid{client.left + gap, event.bottom + gap, client.right - gap, client.bottom - gap};
    const int n = static_cast<int>(m_tiles.size());
    // With no tiles, the grid area shows a message once a line runs, and stays blank before that.
    if (n == 0) {
        text(dc, m_portFont, kEmptyText, m_lineShown ? L"No camera on the fixture yet" : L"", grid,
             DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        return;
    }
    // Columns are ceil(sqrt(n)) and rows are the fewest that hold n tiles. Example: 5 tiles give 3
    // columns and 2 rows; 4 tiles give 2 by 2.
    const int cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    const int rows = (n + cols - 1) / cols;
    // Integer division can leave a few pixels unused at the right and bottom edges of the grid.
    const int w = (grid.right - grid.left - gap * (cols - 1)) / cols;
    const int h = (grid.bottom - grid.top - gap * (rows - 1)) / rows;
    for (int i = 0; i < n; ++i) {
        // Tiles are placed row by row, left to right, in the fixture's order.
        const int x = grid.left + (i % cols) * (w + gap), y = grid.top + (i / cols) * (h + gap);
        PaintTile(dc, RECT{x, y, x + w, y + h}, m_tiles[static_cast<std::size_t>(i)]);
    }
}

void CWin32LineTiles::PaintTile(HDC dc, const RECT& box, const LINE_TILE& tile) {
    const bool verdict = tile.eState == CycleState::Verdict;
    const bool ok = verdict && tile.result.eOutcome == MP_CAMERA_RESULT::Outcome::Ok;
    const bool busy = tile.eState == CycleState::Admitted || tile.eState == CycleState::Writing;
    // A verdict is green or red, admitted and writing tiles are light blue, and empty or leaving
    // tiles are grey.
    const COLORREF back = verdict ? (ok ? kOkBack : kFailBack) : busy ? kBusyBack : kEmptyBack;
    const COLORREF fore = verdict ? kVerdictText : busy ? kBusyText : kEmptyText;
    fill(dc, box, back);
    // A verdict's frame has its fill colour, so only non-verdict tiles show a grey border.
    frame(dc, box, verdict ? back : RGB(0xBD, 0xBD, 0xBD));

    const int pad = Scaled(4);
    RECT inner{box.left + pad, box.top + pad, box.right - pad, box.bottom - pad};
    // The port, and what it has done this shift.
    RECT line = inner;
    line.bottom = line.top + lineHeight(dc, m_portFont);
    text(dc, m_portFont, fore, lumo::os::fromUtf8(tile.szPort), line, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);
    RECT foot = inner;
    // The counts line is anchored to the bottom of the tile, whatever its height.
    foot.top = foot.bottom - lineHeight(dc, m_textFont);
    text(dc, m_textFont, fore, counts(tile.dwOk, tile.dwFailed), foot, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);

    // The state in large type; under it the progress bar, the serial or the reason.
    RECT state{inner.left, line.bottom + Scaled(2), inner.right, line.bottom + Scaled(2) + lineHeight(dc, m_stateFont)};
    text(dc, m_stateFont, fore, stateWord(tile), state, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);
    RECT below{inner.left, state.bottom + Scaled(2), inner.right, foot.top - Scaled(2)};
    // A tile too short for anything below the state word stops here, after the port, state and
    // counts.
    if (below.bottom <= below.top) return;
    if (tile.eState == CycleState::Writing) {
        // Progress above 100 is clamped to 100. Example: 40 on a 200-pixel bar fills 80 pixels.
        const int progress = std::min<int>(tile.wProgress, 100);
        RECT bar{below.left, below.top, below.right, below.top + std::min<LONG>(Scaled(16), below.bottom - below.top)};
        fill(dc, bar, kBarBack);
        RECT done = bar;
        done.right = bar.left + (bar.right - bar.left) * progress / 100;
        fill(dc, done, kBarFill);
        frame(dc, bar, kBarFill);
        RECT pct{below.left, bar.bottom + Scaled(2), below.right, below.bottom};
        text(dc, m_textFont, fore, std::to_wstring(progress) + L" %", pct, DT_LEFT | DT_SINGLELINE);
        return;
    }
    // A failed verdict shows its reason wrapped over the remaining space; this branch returns
    // before the serial is considered.
    if (verdict && !ok) {
        text(dc, m_textFont, fore, lumo::os::fromUtf8(tile.result.szReason), below,
             DT_LEFT | DT_WORDBREAK | DT_END_ELLIPSIS | DT_EDITCONTROL);
        return;
    }
    // The serial appears on admitted, writing-free busy tiles and OK verdicts; empty and leaving
    // tiles show nothing here.
    if (busy || verdict) {
        const std::string& serial = tile.result.szSerial;
        if (!serial.empty())
            text(dc, m_textFont, fore, lumo::os::fromUtf8(serial), below, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);
    }
}

}  // namespace lumo::tool
