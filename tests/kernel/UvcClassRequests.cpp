/*
 * Answers the class requests of a UVC camera for whichever transport holds a CUvcClassRequests.
 * Answer sends streaming-interface requests to Streaming and sends VideoControl requests to the
 * vendor or H.264 unit named by wIndex's high byte. Every other unit stalls. The length
 * IUnitControls reports for a selector decides whether the control exists and what size every
 * transfer of it must have. TakesData repeats those checks for OUT requests ahead of the data
 * stage, so a SET_CUR that Answer would refuse can be stalled before its data is read. m_probe is
 * the one probe/commit state that every streaming request reads or overwrites.
 */
#include "tests/kernel/UvcClassRequests.h"

#include <algorithm>
#include <cstring>

#include "tests/kernel/UvcCameraDescriptors.h"

namespace lumo::kerneltest {
namespace {

// Request codes of the UVC class, matched against the setup's bRequest.
constexpr std::uint8_t SET_CUR = 0x01, GET_CUR = 0x81, GET_MIN = 0x82, GET_MAX = 0x83, GET_RES = 0x84, GET_LEN = 0x85,
                       GET_INFO = 0x86, GET_DEF = 0x87;
constexpr std::uint8_t kStreamingInterface = 1;

// A stall carries no data; the transport turns the flag into an endpoint stall.
ControlAnswer stall() {
    return ControlAnswer{true, {}};
}
// An IN answer, cut to the length the host asked for.
ControlAnswer reply(const std::uint8_t* data, std::size_t len, std::uint16_t wLength) {
    ControlAnswer a;
    // For example, a 35-byte control read with wLength 2 returns only its first two bytes.
    a.data.assign(data, data + std::min<std::size_t>(len, wLength));
    return a;
}

}  // namespace

// Probe layout filled here: bytes 2 and 3 hold the format and frame index, 4..7 the frame
// interval, 18..21 the maximum frame size (160×120×2 = 38400) and 22..25 the maximum payload of
// 512. All are little-endian and all other bytes stay zero.
CUvcClassRequests::CUvcClassRequests(IUnitControls& controls) : m_controls(controls) {
    // format 1, frame 1, 30 frames a second
    m_probe[2] = 1;
    m_probe[3] = 1;
    const std::uint32_t interval = 333333, frameSize = 160 * 120 * 2, payload = 512;
    for (int i = 0; i < 4; ++i) {
        m_probe[4 + i] = static_cast<std::uint8_t>(interval >> (8 * i));
        m_probe[18 + i] = static_cast<std::uint8_t>(frameSize >> (8 * i));
        m_probe[22 + i] = static_cast<std::uint8_t>(payload >> (8 * i));
    }
}

bool CUvcClassRequests::IsUnitRequest(const ControlSetup& s) {
    // Bits 5..6 of bmRequestType give the request type, and 0x20 is class. wIndex's low byte is
    // the interface number.
    return (s.requestType & 0x60) == 0x20 && (s.index & 0xFF) != kStreamingInterface;
}

bool CUvcClassRequests::TakesData(const ControlSetup& s) {
    if ((s.requestType & 0x60) != 0x20 || s.request != SET_CUR) return false;
    const auto selector = static_cast<std::uint8_t>(s.value >> 8);
    // Selectors 1 and 2 are probe and commit; their SET_CUR is taken at any length.
    if ((s.index & 0xFF) == kStreamingInterface) return selector == 1 || selector == 2;
    const auto unit = static_cast<std::uint8_t>(s.index >> 8);
    if (unit != kVendorUnitId && unit != kH264UnitId) return false;
    const std::uint16_t len = m_controls.length(unit == kH264UnitId, selector);
    // A SET_CUR whose length differs from the declared one is refused before its data stage. If a
    // control declares 35 bytes, a 34-byte write returns false.
    return len != 0 && s.length == len;
}

ControlAnswer CUvcClassRequests::Answer(const ControlSetup& s, const std::uint8_t* out) {
    if ((s.requestType & 0x60) != 0x20) return stall();
    if ((s.index & 0xFF) == kStreamingInterface) return Streaming(s, out);
    const auto selector = static_cast<std::uint8_t>(s.value >> 8);
    const auto unit = static_cast<std::uint8_t>(s.index >> 8);
    if (unit != kVendorUnitId && unit != kH264UnitId) return stall();
    const bool h264 = unit == kH264UnitId;
    const std::uint16_t len = m_controls.length(h264, selector);
    if (len == 0) return stall();
    // At least two bytes, so GET_LEN's answer fits even when a control is one byte long.
    std::vector<std::uint8_t> buf(std::max<std::size_t>(len, 2), 0);
    switch (s.request) {
        case GET_LEN:
            buf[0] = static_cast<std::uint8_t>(len);
            buf[1] = static_cast<std::uint8_t>(len >> 8);
            return reply(buf.data(), 2, s.length);
        case GET_INFO:
            buf[0] = 0x03;  // GET and SET supported
            return reply(buf.data(), 1, s.length);
        case GET_MIN:
        case GET_MAX:
        case GET_RES:
        case GET_DEF:
            // Minimum, maximum, resolution and default are all answered as zeros of the control's
            // length.
            return reply(buf.data(), len, s.length);
        case GET_CUR:
            // GET_CUR must ask for exactly the declared length, and the camera model may refuse
            // it.
            if (s.length != len || !m_controls.get(h264, selector, buf.data(), len)) return stall();
            return reply(buf.data(), len, s.length);
        case SET_CUR:
            // A successful SET_CUR returns an empty answer that does not stall, which acknowledges
            // the status stage.
            if (s.length != len || !out || !m_controls.set(h264, selector, out, len)) return stall();
            return {};
        default:
            return stall();
    }
}

ControlAnswer CUvcClassRequests::Streaming(const ControlSetup& s, const std::uint8_t* out) {
    const auto selector = static_cast<std::uint8_t>(s.value >> 8);
    if (selector != 1 && selector != 2) return stall();
    if (s.request == SET_CUR) {
        // Probe and commit share one state. A write shorter than 34 bytes replaces only its
        // leading bytes, and a null data stage leaves the state unchanged while still succeeding.
        if (out) std::memcpy(m_probe.data(), out, std::min<std::size_t>(s.length, m_probe.size()));
        return {};
    }
    if (s.request == GET_LEN) {
        // 34 as a little-endian length, the size of m_probe.
        const std::uint8_t b[2] = {34, 0};
        return reply(b, 2, s.length);
    }
    if (s.request == GET_INFO) {
        const std::uint8_t b[1] = {0x03};
        return reply(b, 1, s.length);
    }
    // GET_CUR, GET_MIN, GET_MAX and the rest all return the current probe state, cut to wLength.
    return reply(m_probe.data(), m_probe.size(), s.length);
}

}  // namespace lumo::kerneltest
