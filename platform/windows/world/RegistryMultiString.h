#pragma once
// A registry multi-string (REG_MULTI_SZ: NUL-terminated strings closed by an empty one), as the
// setup API and the configuration manager hand out hardware IDs and location paths.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/windows/world/WindowsApi.h"

namespace lumo::os::winworld {

// The strings of a multi-string of byteLength bytes; a list the writer did not terminate ends
// at the buffer's end.
std::vector<std::wstring> SplitMultiString(const BYTE* data, std::size_t byteLength);

}  // namespace lumo::os::winworld
