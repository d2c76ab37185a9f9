/*
 * Reads the running kernel's release through uname and maps it to uvcvideo's control-request
 * bound, bucketed by major and minor version.
 */
#include "platform/linux/KernelRelease.h"

#include <sys/utsname.h>

#include <cstdio>

namespace lumo::os::linuxworld {

std::string runningKernelRelease() {
    utsname names{};
    if (::uname(&names) != 0) return {};
    return names.release;
}

std::uint32_t uvcControlTimeoutMs(const std::string& release) {
    int major = 0, minor = 0;
    if (std::sscanf(release.c_str(), "%d.%d", &major, &minor) != 2 || major <= 0) return 0;
    // Major and minor fold into one number: "6.1.0" gives 6001, not below 5011, so 5000; "4.19"
    // gives 4019, so 500 because major is at least 3; "2.6" gives 300.
    const int version = major * 1000 + minor;
    if (version >= 5011) return 5000;
    if (major >= 3) return 500;
    return 300;
}

}  // namespace lumo::os::linuxworld
