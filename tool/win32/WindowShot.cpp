#include "tool/win32/WindowShot.h"

#include <cstdint>
#include <vector>

#include "tool/win32/PngFile.h"

namespace lumo::tool {

namespace {

// The window's pixels as the screen shows them (BGRA, top row first); empty on failure.
std::vector<std::uint8_t> grab(const RECT& r) {
    const int w = r.right - r.left, h = r.bottom - r.top;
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
    std::vector<std::uint8_t> pixels;
    if (bitmap && bits) {
        const HGDIOBJ old = ::SelectObject(mem, bitmap);
        // What the screen shows of the window: frame, caption and every child control as drawn.
        if (::BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY)) {
            ::GdiFlush();
            const auto* p = static_cast<const std::uint8_t*>(bits);
            pixels.assign(p, p + static_cast<std::size_t>(w) * h * 4);
        }
        ::SelectObject(mem, old);
    }
    if (bitmap) ::DeleteObject(bitmap);
    ::DeleteDC(mem);
    ::ReleaseDC(nullptr, screen);
    return pixels;
}

bool oneColour(const std::vector<std::uint8_t>& bgra) {
    for (std::size_t i = 4; i + 3 < bgra.size(); i += 4)
        if (bgra[i] != bgra[0] || bgra[i + 1] != bgra[1] || bgra[i + 2] != bgra[2]) return false;
    return true;
}

}  // namespace

bool SaveWindowShot(HWND hwnd, const std::wstring& path, int* width, int* height) {
    RECT r{};
    if (!::GetWindowRect(hwnd, &r)) return false;
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    if (width) *width = w;
    if (height) *height = h;
    ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // The screen may show what was drawn a moment later (Wine hands a window's drawing to the X
    // server from the thread's message waits; a window just shown may not be on the screen yet):
    // the thread waits a little, and again while the picture is of one colour, for 3 s at most.
    std::vector<std::uint8_t> bgra;
    for (int attempt = 0; attempt < 10 && (bgra.empty() || oneColour(bgra)); ++attempt) {
        for (int i = 0; i < 6; ++i) ::MsgWaitForMultipleObjectsEx(0, nullptr, 50, 0, 0);
        bgra = grab(r);
    }
    if (bgra.empty() || oneColour(bgra)) return false;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0, n = static_cast<std::size_t>(w) * h; i < n; ++i) {
        rgb[i * 3] = bgra[i * 4 + 2];
        rgb[i * 3 + 1] = bgra[i * 4 + 1];
        rgb[i * 3 + 2] = bgra[i * 4];
    }
    return WritePngFile(path, w, h, rgb);
}

}  // namespace lumo::tool
