#include "platform/MessageBox.h"
#include "platform/windows/Win32.h"

namespace lumo::os {

std::int32_t systemMessageBox(std::uint64_t owner, const std::wstring& text, const std::wstring& caption,
                              std::uint32_t type) {
    // The type and answer values are the system's own; 0 (no box could be shown) reads as cancelled.
    const int answer = ::MessageBoxW(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(owner)), text.c_str(),
                                     caption.c_str(), type);
    return answer == 0 ? IDCANCEL : answer;
}

}  // namespace lumo::os
