#pragma once
// The extension-unit controls of one camera of an emulated world, carried over the camera's
// class-driver route (device path, node requests) as a driver would carry them.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/emu/EmuWorld.h"
#include "tests/kernel/UvcClassRequests.h"

namespace lumo::kerneltest {

class CEmuUnitControls final : public IUnitControls {
public:
    // Opens the camera at this index of the world; null with *error when it cannot be driven
    // (not under the class driver, or it cannot be opened). A camera without the vendor unit
    // (another vendor's) answers no control.
    static std::unique_ptr<CEmuUnitControls> Open(os::emu::EmuWorld& world, std::size_t index, std::string* error);

    std::uint16_t length(bool h264, std::uint8_t selector) override;
    bool set(bool h264, std::uint8_t selector, const std::uint8_t* data, std::uint16_t len) override;
    bool get(bool h264, std::uint8_t selector, std::uint8_t* data, std::uint16_t len) override;

    CEmuUnitControls(std::unique_ptr<os::IDeviceHandle> handle, std::uint32_t vendorNode, std::uint32_t h264Node,
                     bool vendorUnit, bool h264Unit);

private:
    bool request(bool h264, std::uint8_t selector, std::uint32_t flags, std::uint8_t* data, std::uint16_t len);

    std::unique_ptr<os::IDeviceHandle> m_handle;
    std::uint32_t m_vendorNode;
    std::uint32_t m_h264Node;
    bool m_vendorUnit;
    bool m_h264Unit;
};

// An H.264 unit that reports the lengths of the class's H.264 payload definition for the
// rate-control mode (3 bytes) and the QP steps (5 bytes), where the camera behind it keeps
// one more, trailing, padding byte: a set gains a zero byte, a get loses the last one.
class CStandardH264Lengths final : public IUnitControls {
public:
    explicit CStandardH264Lengths(IUnitControls& inner) : m_inner(inner) {}

    std::uint16_t length(bool h264, std::uint8_t selector) override;
    bool set(bool h264, std::uint8_t selector, const std::uint8_t* data, std::uint16_t len) override;
    bool get(bool h264, std::uint8_t selector, std::uint8_t* data, std::uint16_t len) override;

private:
    static bool Padded(bool h264, std::uint8_t selector);
    IUnitControls& m_inner;
};

// A camera whose firmware declares some vendor controls with lengths of its own, where the
// emulated camera behind it keeps the blocks' lengths: the sequence controls with the 11 bytes
// that an 8-byte piece needs (header and data), the SPI status control with its 4 meaningful
// bytes, the setfile version shorter, the firmware version, control-version record and
// hardware version longer. A set of a shorter control reaches the camera zero-filled, of a
// longer one cut to the camera's length; a get is cut or zero-filled the same way.
class COtherVendorLengths final : public IUnitControls {
public:
    explicit COtherVendorLengths(IUnitControls& inner) : m_inner(inner) {}

    // The length this camera declares for a vendor control (0: the inner camera's).
    static std::uint16_t Declared(std::uint8_t selector);

    std::uint16_t length(bool h264, std::uint8_t selector) override;
    bool set(bool h264, std::uint8_t selector, const std::uint8_t* data, std::uint16_t len) override;
    bool get(bool h264, std::uint8_t selector, std::uint8_t* data, std::uint16_t len) override;

private:
    IUnitControls& m_inner;
};

}  // namespace lumo::kerneltest
