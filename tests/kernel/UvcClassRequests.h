#pragma once
// The class requests of a UVC camera, answered whatever carries them (gadgetfs or USB/IP):
// GET_LEN, GET_INFO, GET_MIN/MAX/RES/DEF, GET_CUR and SET_CUR of the extension-unit controls,
// and the streaming interface's probe and commit controls.
#include <array>
#include <cstdint>
#include <vector>

namespace lumo::kerneltest {

// What answers the extension-unit controls (the emulated camera behind the USB device).
class IUnitControls {
public:
    virtual ~IUnitControls() = default;
    // Length of a control, 0 when the camera has no such control (or no such unit).
    virtual std::uint16_t length(bool h264Unit, std::uint8_t selector) = 0;
    virtual bool set(bool h264Unit, std::uint8_t selector, const std::uint8_t* data, std::uint16_t len) = 0;
    virtual bool get(bool h264Unit, std::uint8_t selector, std::uint8_t* data, std::uint16_t len) = 0;
};

// One setup packet, its fields in host order.
struct ControlSetup {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    bool in() const { return (requestType & 0x80) != 0; }
};

struct ControlAnswer {
    bool stall = false;
    std::vector<std::uint8_t> data;  // IN: at most the setup's length
};

class CUvcClassRequests {
public:
    explicit CUvcClassRequests(IUnitControls& controls);

    // Whether a class OUT request is taken (its data stage read) or stalled at once.
    bool TakesData(const ControlSetup& setup);
    // Answers a class request; out holds the data stage of an OUT request (setup.length bytes).
    ControlAnswer Answer(const ControlSetup& setup, const std::uint8_t* out);
    // Whether the request addresses a unit of the VideoControl interface (not the streaming one).
    static bool IsUnitRequest(const ControlSetup& setup);

private:
    ControlAnswer Streaming(const ControlSetup& setup, const std::uint8_t* out);

    IUnitControls& m_controls;
    std::array<std::uint8_t, 34> m_probe{};  // streaming probe/commit state (UVC 1.1: 34 bytes)
};

}  // namespace lumo::kerneltest
