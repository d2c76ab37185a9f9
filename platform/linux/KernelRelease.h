#pragma once
// The running kernel's release and what it means for extension-unit requests: uvcvideo waits a
// bound of its own for every control request and fails it with ETIMEDOUT past that bound.
#include <cstdint>
#include <string>

namespace lumo::os::linuxworld {

// The running kernel's release ("6.1.0-58-amd64"); empty when it cannot be read.
std::string runningKernelRelease();

// How long uvcvideo of that release waits for a control request (UVC_CTRL_CONTROL_TIMEOUT),
// in milliseconds; 0 when the release cannot be read. 5000 is read in the 6.1 sources (where
// it bounds each USB control transfer and a request past it fails with ETIMEDOUT). The release
// it came with (taken as 5.11) and the 500 and 300 of older releases are as far as we know,
// not checked against their sources.
std::uint32_t uvcControlTimeoutMs(const std::string& release);

}  // namespace lumo::os::linuxworld
