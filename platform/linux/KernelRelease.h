#pragma once
// The running kernel's release and what it means for extension-unit requests: uvcvideo waits a
// bound of its own for every control request and fails it with ETIMEDOUT past that bound.
#include <cstdint>
#include <string>

namespace lumo::os::linuxworld {

// The running kernel's release ("6.1.0-58-amd64"); empty when it cannot be read.
std::string runningKernelRelease();

// How long uvcvideo of that release waits for a control request, in milliseconds: 5000 on
// current kernels, 500 before, 300 on the oldest; 0 when the release cannot be read.
std::uint32_t uvcControlTimeoutMs(const std::string& release);

}  // namespace lumo::os::linuxworld
