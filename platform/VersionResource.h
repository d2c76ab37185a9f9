#pragma once
// The version resource of any file, asked for by its query path, e.g.
// "\StringFileInfo\040403b6\ProductVersion". Two forms:
//  - Windows (windows/VersionResource.cpp): the file's VERSIONINFO resource through the
//    system's version API, the same call any program makes;
//  - Linux (posix/VersionResource.cpp): our own ELF files, which carry a block in the section
//    ".lumo_version" holding pairs of NUL-terminated texts (query path, value) after the magic
//    "LUMOVER1". That reader trusts nothing in the file: every offset and size is checked
//    against the file, and a truncated or hostile file simply has no value.
// cmake/LumoVersion.cmake writes the block or the resource for each of our targets.
#include <string>

namespace lumo::os {

inline constexpr const char* kVersionSection = ".lumo_version";

// path and value in UTF-8. False when the file, the resource or the value is missing or
// malformed; value is then unchanged.
bool VerQueryFileValue(const std::string& path, const std::string& query, std::string& value);

}  // namespace lumo::os
