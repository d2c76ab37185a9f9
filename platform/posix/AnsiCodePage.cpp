/*
 * Replaces each character above 0xFF with '?', so only the Latin-1 range survives and the length
 * is unchanged.
 */
#include "platform/AnsiCodePage.h"

#include <cstdint>

namespace lumo::os {

std::wstring throughAnsiCodePage(std::wstring_view text) {
    std::wstring out(text);
    for (auto& c : out) {
        if (static_cast<std::uint32_t>(c) > 0xFF) c = L'?';
    }
    return out;
}

}  // namespace lumo::os
