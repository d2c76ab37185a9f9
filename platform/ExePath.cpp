/*
 * Gives the executable's directory by cutting its full path after the last separator and keeping
 * that separator, so /opt/app/tool gives /opt/app/.
 */
#include "platform/ExePath.h"

namespace lumo::os {

std::string GetModuleDirectory() {
#if defined(_WIN32)
    constexpr const char* kSeparators = "\\/";
#else
    constexpr const char* kSeparators = "/";
#endif
    const std::string path = GetModuleFileName();
    const auto slash = path.find_last_of(kSeparators);
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);
}

}  // namespace lumo::os
