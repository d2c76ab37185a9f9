/*
 * Converts file names between UTF-8 text and the system's form: on Windows the wide text from
 * fromUtf8 goes to std::filesystem and _wopen, on Linux the bytes pass unchanged; pathUtf8 copies
 * the path's char8_t text byte for byte.
 */
#include "platform/Utf8FileName.h"

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "platform/TextConv.h"

namespace lumo::os {

std::filesystem::path utf8Path(std::string_view utf8) {
#if defined(_WIN32)
    return std::filesystem::path(fromUtf8(utf8));
#else
    return std::filesystem::path(utf8);
#endif
}

std::string pathUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

int openUtf8(const std::string& utf8, int flags, int mode) {
#if defined(_WIN32)
    return ::_wopen(fromUtf8(utf8).c_str(), flags, mode);
#else
    return ::open(utf8.c_str(), flags, mode);
#endif
}

}  // namespace lumo::os
