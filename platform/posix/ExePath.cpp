/*
 * Gives the running program's path from /proc/self/exe, or empty when the link cannot be read or
 * fills all 4096 bytes.
 */
#include "platform/ExePath.h"

#include <unistd.h>

#include <vector>

namespace lumo::os {

std::string GetModuleFileName() {
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

}  // namespace lumo::os
