#pragma once
// The USB descriptors of a test camera: a UVC 1.1 device with an interface association, a
// VideoControl interface (camera terminal, the extension units the camera has, output
// terminal) and a VideoStreaming interface with one YUY2 format on one bulk endpoint.
#include <cstdint>
#include <vector>

namespace lumo::kerneltest {

struct GadgetIdentity {
    std::uint16_t vid = 0x0C45;
    std::uint16_t pid = 0x6366;
    std::uint16_t bcdDevice = 0x0100;
};

// Which extension units the VideoControl interface carries.
struct UvcCameraShape {
    bool vendorUnit = true;  // the controller's vendor unit (absent on another vendor's camera)
    bool h264Unit = true;    // the H.264 unit ("XU" controllers)
};

// Unit ids in the VideoControl interface.
inline constexpr std::uint8_t kInputTerminalId = 1;
inline constexpr std::uint8_t kVendorUnitId = 2;
inline constexpr std::uint8_t kH264UnitId = 3;
inline constexpr std::uint8_t kOutputTerminalId = 4;
// Another vendor's camera carries an extension unit of its own under this id.
inline constexpr std::uint8_t kForeignUnitId = 5;

// The configuration descriptor for one bus speed (wMaxPacketSize of the bulk endpoint).
std::vector<std::uint8_t> buildConfigDescriptor(bool highSpeed, const UvcCameraShape& shape = {});
std::vector<std::uint8_t> buildDeviceDescriptor(const GadgetIdentity& id);

}  // namespace lumo::kerneltest
