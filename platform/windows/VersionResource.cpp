// The Windows form: the file's VERSIONINFO resource through the system's version API, so any
// file that carries one (ours, or any other program's) answers.
#include "platform/VersionResource.h"

#include <cstdint>
#include <vector>

#include "platform/TextConv.h"
#include "platform/windows/Win32.h"
#include <winver.h>

namespace lumo::os {

bool VerQueryFileValue(const std::string& path, const std::string& query, std::string& value) {
    const std::wstring file = fromUtf8(path);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return false;  // no such file, or no version resource in it
    std::vector<std::uint8_t> block(size);
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return false;
    void* found = nullptr;
    UINT chars = 0;
    if (!::VerQueryValueW(block.data(), fromUtf8(query).c_str(), &found, &chars) || found == nullptr) return false;
    // The answer points into our block; a damaged resource must not make us read past it.
    const auto* begin = static_cast<const std::uint8_t*>(found);
    if (begin < block.data() || begin >= block.data() + block.size()) return false;
    const std::size_t room = static_cast<std::size_t>(block.data() + block.size() - begin) / sizeof(wchar_t);
    const auto* text = static_cast<const wchar_t*>(found);
    std::size_t n = 0;
    while (n < chars && n < room && text[n] != L'\0') ++n;
    value = toUtf8(std::wstring_view(text, n));
    return true;
}

}  // namespace lumo::os
