#pragma once
// File names are UTF-8 throughout the code base. On Linux those bytes are the names already; the
// Windows C runtime reads narrow names in the ANSI code page instead, so there a file is reached
// by its wide name. Every file the code base opens by a UTF-8 name goes through these.
#include <filesystem>
#include <string>
#include <string_view>

namespace lumo::os {

// The name as the system's file calls take it (streams, std::filesystem).
std::filesystem::path utf8Path(std::string_view utf8);
// The name back as UTF-8 text, for messages and for names handed on.
std::string pathUtf8(const std::filesystem::path& path);
// open(2) by a UTF-8 name: a descriptor, or -1 with errno set.
int openUtf8(const std::string& utf8, int flags, int mode = 0);

}  // namespace lumo::os
