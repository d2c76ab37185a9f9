#pragma once
// The device side of one USB/IP connection: the kernel's virtual host controller (vhci_hcd)
// sends USBIP_CMD_SUBMIT and USBIP_CMD_UNLINK on a stream socket, and this answers them as a
// UVC camera would: the standard requests from the camera's descriptors, the class requests
// from its controls. Every header is 48 bytes, big-endian; OUT data follows a submit, IN data
// follows its reply.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "tests/kernel/UvcCameraDescriptors.h"
#include "tests/kernel/UvcClassRequests.h"

namespace lumo::kerneltest {

inline constexpr std::uint32_t USBIP_CMD_SUBMIT = 1;
inline constexpr std::uint32_t USBIP_CMD_UNLINK = 2;
inline constexpr std::uint32_t USBIP_RET_SUBMIT = 3;
inline constexpr std::uint32_t USBIP_RET_UNLINK = 4;
inline constexpr std::size_t kUsbipHeaderBytes = 48;

class CUsbipLink {
public:
    CUsbipLink(const GadgetIdentity& id, const UvcCameraShape& shape, IUnitControls& controls);

    // Called before each extension-unit request is carried out, with its number (from 1), its
    // setup and the data of an OUT request (null for IN); false leaves that request unanswered
    // and ends the service.
    using BeforeUnit = std::function<bool(std::uint64_t n, const ControlSetup& setup, const std::uint8_t* out)>;
    // Answers requests on fd until the host closes the connection (or fd fails).
    void Serve(int fd, const BeforeUnit& beforeUnit);

    std::uint64_t unitRequests() const { return m_unitRequests; }

private:
    ControlAnswer Standard(const ControlSetup& setup);

    std::vector<std::uint8_t> m_device, m_config;
    CUvcClassRequests m_requests;
    std::atomic<std::uint64_t> m_unitRequests{0};
};

}  // namespace lumo::kerneltest
