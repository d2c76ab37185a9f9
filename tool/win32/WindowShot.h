#pragma once
// A picture of a window, frame and caption included, saved as a PNG file.
#include <string>

#include "tool/win32/Win32Ui.h"

namespace lumo::tool {

// The window as it is drawn now; its size in pixels goes to width and height.
bool SaveWindowShot(HWND hwnd, const std::wstring& path, int* width = nullptr, int* height = nullptr);

}  // namespace lumo::tool
