#pragma once
// The fixture view of the Win32 window on a continuous line: one tile per port in a grid in the
// fixture's order (empty, writing with its own progress bar, OK in green, FAIL in red with the
// reason) under the shift's counters (OK and failed, cameras per hour), in large type to be read
// from a few steps away. One owner-drawn child window beside the batch window's controls, drawn
// at the window's scale.
#include <functional>
#include <string>
#include <vector>

#include "tool/ContinuousLine.h"
#include "tool/win32/Win32Ui.h"

namespace lumo::tool {

class CWin32Window;

class CWin32LineTiles final : public ILineView {
public:
    static constexpr int kIdTiles = 1110;
    // The view's width beside the window's controls, in dialog units.
    static constexpr int kWidthUnits = 340;
    // Background colours of a verdict's tile (tests look for them in the window's picture).
    static constexpr COLORREF kOkBack = RGB(0x2E, 0x7D, 0x32);
    static constexpr COLORREF kFailBack = RGB(0xC6, 0x28, 0x28);

    // Adds the view to the window (which grows by its width); on the window thread.
    explicit CWin32LineTiles(CWin32Window& window);
    ~CWin32LineTiles() override;
    CWin32LineTiles(const CWin32LineTiles&) = delete;
    CWin32LineTiles& operator=(const CWin32LineTiles&) = delete;

    // The line's tiles and counters now (false while there is no line): asked four times a
    // second, so the progress bars and the rate move between the line's own events.
    using Source = std::function<bool(std::vector<LINE_TILE>&, LINE_COUNTERS&)>;
    void SetSource(Source source) { m_source = std::move(source); }
    // Told of every fixture the view is given, once it is to be drawn (an unattended run takes
    // its picture from here).
    void SetShownHandler(std::function<void(const std::vector<LINE_TILE>&)> handler) { m_onShown = std::move(handler); }

    void LineEvent(const std::string& text) override;
    void LineFixture(const std::vector<LINE_TILE>& tiles, const LINE_COUNTERS& counters) override;

    HWND Hwnd() const { return m_hwnd; }
    const std::vector<LINE_TILE>& Tiles() const { return m_tiles; }
    const LINE_COUNTERS& Counters() const { return m_counters; }
    const std::string& LastEvent() const { return m_lastEvent; }

private:
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void Paint(HDC dc, const RECT& client);
    void PaintTile(HDC dc, const RECT& box, const LINE_TILE& tile);
    void MakeFonts(int dpi);
    void FreeFonts();
    int Scaled(int pixelsAt96) const;
    void Refresh();

    CWin32Window& m_window;
    HWND m_hwnd = nullptr;
    Source m_source;
    std::function<void(const std::vector<LINE_TILE>&)> m_onShown;
    std::vector<LINE_TILE> m_tiles;
    LINE_COUNTERS m_counters;
    std::string m_lastEvent;
    bool m_lineShown = false;  // a line has shown its fixture here
    int m_fontDpi = 0;
    HFONT m_portFont = nullptr, m_stateFont = nullptr, m_textFont = nullptr, m_countFont = nullptr;
};

}  // namespace lumo::tool
