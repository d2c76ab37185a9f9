/*
 * Carries the extension-unit control reads and writes of one emulated camera as node requests on
 * its device handle. Open accepts only a class-driver camera, finds the nodes of its vendor and
 * H.264 units in the camera's topology and opens its device path. length reports 0 for a control
 * the camera lacks, and request refuses such a control before anything is sent. set and get both
 * funnel into request, which packs the unit's GUID, the selector, the set or get flags and the
 * node into one 32-byte block. CStandardH264Lengths and COtherVendorLengths each wrap another
 * IUnitControls by reference and convert between the lengths they report and the lengths the inner
 * camera keeps, so the inner object must outlive them.
 */
#include "tests/kernel/EmuUnitControls.h"

#include <algorithm>
#include <cstring>

#include "platform/emu/EmuH264.h"

namespace lumo::kerneltest {
namespace {

using namespace lumo::os;

constexpr std::uint32_t kNodeSet = 0x10000002;
constexpr std::uint32_t kNodeGet = 0x10000001;
constexpr std::uint16_t kMaxControl = 64;

}  // namespace

std::unique_ptr<CEmuUnitControls> CEmuUnitControls::Open(emu::EmuWorld& world, std::size_t index, std::string* error) {
    emu::EmuCamera& camera = world.camera(index);
    const emu::CameraConfig& cfg = camera.config();
    // Only a class-driver camera has the device path and node route that request uses.
    if (cfg.driver != emu::DriverMode::Class) {
        *error = cfg.name + ": the camera must use the class driver";
        return nullptr;
    }
    // each unit sits at the node the camera's topology gives it
    const bool vendorUnit = cfg.chip != "other";
    const auto vendorNode = emu::nodeOf(cfg, emu::NodeType::Vendor);
    const auto h264Node = emu::nodeOf(cfg, emu::NodeType::H264);
    // A camera with the vendor unit must show its node, but a missing H.264 node only leaves the
    // H.264 unit off.
    if (vendorUnit && !vendorNode) {
        *error = cfg.name + ": the camera shows no extension unit";
        return nullptr;
    }
    std::uint32_t lastError = 0;
    auto handle = world.CreateFile(camera.devicePath(), 0xC0000000, 0, 0x40000080, &lastError);
    if (!handle) {
        *error = cfg.name + ": cannot open the camera (error " + std::to_string(lastError) + ")";
        return nullptr;
    }
    // The fallback nodes are never sent: vendorNode is absent only when vendorUnit is false, and
    // h264Unit needs h264Node, so length returns 0 and request stops first.
    return std::make_unique<CEmuUnitControls>(std::move(handle), vendorNode.value_or(0), h264Node.value_or(1),
                                              vendorUnit, vendorUnit && cfg.xu && h264Node.has_value());
}

CEmuUnitControls::CEmuUnitControls(std::unique_ptr<IDeviceHandle> handle, std::uint32_t vendorNode,
                                   std::uint32_t h264Node, bool vendorUnit, bool h264Unit)
    : m_handle(std::move(handle)),
      m_vendorNode(vendorNode),
      m_h264Node(h264Node),
      m_vendorUnit(vendorUnit),
      m_h264Unit(h264Unit) {}

// A length of 0 means the control is absent; request uses this check to refuse it.
std::uint16_t CEmuUnitControls::length(bool h264, std::uint8_t selector) {
    if (h264) return m_h264Unit ? static_cast<std::uint16_t>(emu::EmuH264::controlLength(selector)) : 0;
    return m_vendorUnit ? static_cast<std::uint16_t>(emu::vendorControlLength(selector)) : 0;
}

// Only len is checked, against the 64-byte cap; the copy exists because request takes a writable
// buffer while data is const.
bool CEmuUnitControls::set(bool h264, std::uint8_t selector, const std::uint8_t* data, std::uint16_t len) {
    if (len > kMaxControl) return false;
    std::uint8_t copy[kMaxControl];
    std::memcpy(copy, data, len);
    return request(h264, selector, kNodeSet, copy, len);
}

bool CEmuUnitControls::get(bool h264, std::uint8_t selector, std::uint8_t* data, std::uint16_t len) {
    return request(h264, selector, kNodeGet, data, len);
}

bool CEmuUnitControls::request(bool h264, std::uint8_t selector, std::uint32_t flags, std::uint8_t* data,
                               std::uint16_t len) {
    if (length(h264, selector) == 0) return false;
    // Layout: bytes 0-15 hold the unit GUID, then selector, flags and node as little-endian 32-bit
    // words at 16, 20 and 24, and 28-31 stay zero. For example, selector 0x07 gives node[16] =
    // 0x07 and node[17..19] = 0.
    std::uint8_t node[32] = {};
    const auto guid = (h264 ? guids::kH264Xu : guids::kVendorXu).toBytes();
    std::memcpy(node, guid.data(), 16);
    const std::uint32_t fields[3] = {selector, flags, h264 ? m_h264Node : m_vendorNode};
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 4; ++i) node[16 + 4 * f + i] = static_cast<std::uint8_t>(fields[f] >> (8 * i));
    std::uint32_t bytes = 0, error = 0;
    std::unique_ptr<IPendingIo> pending;
    // A call that completes at once succeeds here, without checking the returned byte count
    // against len.
    if (m_handle->DeviceIoControl(IOCTL_KS_PROPERTY, node, sizeof node, data, len, &bytes, &pending, &error))
        return true;
    // Only a pending result that comes with a pending object is waited on; any other error fails.
    if (error != ERROR_IO_PENDING || !pending) return false;
    // Any outcome other than WAIT_OBJECT_0 within 5000 cancels the I/O so it cannot finish into
    // data later.
    if (pending->Wait(5000) != WAIT_OBJECT_0) {
        pending->Cancel();
        return false;
    }
    return pending->GetResult(&bytes, &error);
}

bool CStandardH264Lengths::Padded(bool h264, std::uint8_t selector) {
    // Only these two H.264 selectors carry the trailing padding byte; every vendor control passes
    // through unchanged.
    return h264 && (selector == emu::EmuH264::kRateControlMode || selector == emu::EmuH264::kQpStepsLayers);
}

std::uint16_t CStandardH264Lengths::length(bool h264, std::uint8_t selector) {
    const std::uint16_t inner = m_inner.length(h264, selector);
    // The check inner > 1 keeps an absent control at 0. For example, an inner length of 4 is
    // reported as 3.
    return Padded(h264, selector) && inner > 1 ? static_cast<std::uint16_t>(inner - 1) : inner;
}

bool CStandardH264Lengths::set(bool h264, std::uint8_t selector, const std::uint8_t* data, std::uint16_t len) {
    if (!Padded(h264, selector)) return m_inner.set(h264, selector, data, len);
    std::uint8_t block[kMaxControl] = {};
    // This check runs before the copy, so a len of 64 or more is refused instead of overflowing
    // block.
    if (len + 1 > kMaxControl) return false;
    std::memcpy(block, data, len);
    // Because block starts zeroed, the extra byte is zero. For example, len 3 sends 4 bytes with
    // block[3] = 0.
    return m_inner.set(h264, selector, block, static_cast<std::uint16_t>(len + 1));
}

bool CStandardH264Lengths::get(bool h264, std::uint8_t selector, std::uint8_t* data, std::uint16_t len) {
    if (!Padded(h264, selector)) return m_inner.get(h264, selector, data, len);
    std::uint8_t block[kMaxControl] = {};
    // The get reads len + 1 bytes into block and copies back only the first len, dropping the
    // padding byte.
    if (len + 1 > kMaxControl || !m_inner.get(h264, selector, block, static_cast<std::uint16_t>(len + 1))) return false;
    std::memcpy(data, block, len);
    return true;
}

std::uint16_t COtherVendorLengths::Declared(std::uint8_t selector) {
    switch (selector) {
        case 0x03:  // external ROM
        case 0x06:  // registers
        case 0x07:  // sensor registers
        case 0x08:  // MCU memory
            return 11;
        case 0x12:  // SPI status
            return 4;
        case 0x0C:  // setfile version
            return 8;
        case 0x0D:  // internal firmware version
            return 16;
        case 0x16:  // control-version record
            return 12;
        case 0x0A:  // hardware version
            return 2;
        default:
            return 0;
    }
}

std::uint16_t COtherVendorLengths::length(bool h264, std::uint8_t selector) {
    const std::uint16_t inner = m_inner.length(h264, selector);
    // The declared length applies only to a vendor control that the inner camera has and that
    // Declared names; an absent control stays 0.
    if (h264 || inner == 0 || Declared(selector) == 0) return inner;
    return Declared(selector);
}

bool COtherVendorLengths::set(bool h264, std::uint8_t selector, const std::uint8_t* data, std::uint16_t len) {
    const std::uint16_t inner = m_inner.length(h264, selector);
    // Equal lengths pass straight through with no copy.
    if (inner == len) return m_inner.set(h264, selector, data, len);
    std::uint8_t block[kMaxControl] = {};
    if (inner > kMaxControl) return false;
    // The copy takes the shorter of the two lengths. For example, 4 bytes sent to an inner length
    // of 11 reach the camera with bytes 4-10 zero, while 16 bytes sent to an inner length of 8
    // lose their last 8.
    std::memcpy(block, data, std::min(inner, len));
    return m_inner.set(h264, selector, block, inner);
}

bool COtherVendorLengths::get(bool h264, std::uint8_t selector, std::uint8_t* data, std::uint16_t len) {
    const std::uint16_t inner = m_inner.length(h264, selector);
    if (inner == len) return m_inner.get(h264, selector, data, len);
    std::uint8_t block[kMaxControl] = {};
    if (inner > kMaxControl || !m_inner.get(h264, selector, block, inner)) return false;
    // data is zeroed first, so for len 16 and an inner length of 12, bytes 12-15 come back zero.
    std::memset(data, 0, len);
    std::memcpy(data, block, std::min(inner, len));
    return true;
}

}  // namespace lumo::kerneltest
