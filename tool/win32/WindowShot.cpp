#include "tool/win32/WindowShot.h"

#include <cstdint>
#include <vector>

#include "tool/win32/PngFile.h"

namespace lumo::tool {

bool SaveWindowShot(HWND hwnd, const std::wstring& path, int* width, int* height) {
    RECT r{};
    if (!::GetWindowRect(hwnd, &r)) return false;
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    // Everything is drawn now; the screen may show it a moment later (Wine hands what a window
    // drew to the X server from the thread's message waits), so the thread waits a little.
    ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    for (int i = 0; i < 6; ++i) ::MsgWaitForMultipleObjectsEx(0, nullptr, 50, 0, 0);

    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;  // top row first
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    const HDC screen = ::GetDC(nullptr);
    const HDC mem = ::CreateCompatibleDC(screen);
    void* bits = nullptr;
    const HBITMAP bitmap = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = bitmap && bits;
    if (ok) {
        const HGDIOBJ old = ::SelectObject(mem, bitmap);
        // What the screen shows of the window: frame, caption and every child control as drawn.
        ok = ::BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY) != 0;
        ::GdiFlush();
        ::SelectObject(mem, old);
    }
    bool saved = false;
    if (ok) {
        const auto* bgra = static_cast<const std::uint8_t*>(bits);
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
        for (std::size_t i = 0, n = static_cast<std::size_t>(w) * h; i < n; ++i) {
            rgb[i * 3] = bgra[i * 4 + 2];
            rgb[i * 3 + 1] = bgra[i * 4 + 1];
            rgb[i * 3 + 2] = bgra[i * 4];
        }
        saved = WritePngFile(path, w, h, rgb);
    }
    if (bitmap) ::DeleteObject(bitmap);
    ::DeleteDC(mem);
    ::ReleaseDC(nullptr, screen);
    if (width) *width = w;
    if (height) *height = h;
    return saved;
}

}  // namespace lumo::tool
