/*
 * Splits a multi-string into its strings one wide character at a time: each NUL closes a string,
 * and the first empty string ends the list.
 */
#include "platform/windows/world/RegistryMultiString.h"

#include <cstring>

namespace lumo::os::winworld {

std::vector<std::wstring> SplitMultiString(const BYTE* data, std::size_t byteLength) {
    std::vector<std::wstring> strings;
    const std::size_t count = byteLength / sizeof(wchar_t);
    std::wstring current;
    for (std::size_t i = 0; i < count; ++i) {
        wchar_t c;
        // Copied with memcpy because the byte buffer need not be aligned for wchar_t.
        std::memcpy(&c, data + i * sizeof(wchar_t), sizeof c);
        if (c != L'\0') {
            current += c;
            continue;
        }
        if (current.empty()) break;  // the empty string that closes the list
        strings.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty()) strings.push_back(std::move(current));
    return strings;
}

}  // namespace lumo::os::winworld
