#include "platform/ExePath.h"

#include <vector>

#include "platform/TextConv.h"
#include "platform/windows/Win32.h"

namespace lumo::os {

std::string GetModuleFileName() {
    // The module null is the executable, never this library.
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return toUtf8(std::wstring_view(buf.data(), n));
        if (buf.size() >= 32768) return {};  // longer than any Windows path
        buf.resize(buf.size() * 2);
    }
}

}  // namespace lumo::os
