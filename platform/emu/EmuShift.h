#pragma once
// An emulated operator on an emulated line: a shift of cameras, each plugged into a port after a
// handling time, left there until its verdict is shown plus a removal time, then taken away.
// Which cameras are faulty, and how, is drawn from a seed, so a shift is the same every time;
// its time is the world's clock (virtual in tests, where a shift of hours runs in seconds).
//
//   ShiftSpec spec;  spec.ports = {"1-1", "1-2"};  spec.cameras = 500;
//   EmuShiftOperator op(*world, spec, [&](const std::string& serial) { return rowFor(serial); });
//   while (op.Step()) { ...serve the line; lumo::os::Sleep(50); }
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/emu/EmuWorld.h"

namespace lumo::os::emu {

struct ShiftSpec {
    std::vector<std::string> ports;   // the fixture's ports
    std::uint32_t cameras = 0;        // cameras of the shift, over all ports
    std::uint32_t handlingMs = 4000;  // taking the next camera and plugging it, once a port is empty
    std::uint32_t removalMs = 2000;   // taking a camera away once its verdict is shown
    std::uint32_t faultPercent = 0;   // share of faulty cameras
    std::uint32_t seed = 1;
    std::uint32_t eepromBytes = 2048;  // the cameras' ROM: an EEPROM of this size, 0 the SPI flash
    std::string serialPrefix = "SN";
    std::uint32_t latencyUs = 0;  // each camera's request latency (benchmarks)
};

// A camera of the shift and what was done to it.
struct ShiftCamera {
    CameraConfig config;
    std::string fault;  // empty for a good camera: "fail_request 37", "vanish_at 120", "taken_by ..."
};

// The shift's cameras in the order they are plugged, the same for the same spec.
std::vector<ShiftCamera> planShift(const ShiftSpec& spec);

class EmuShiftOperator {
public:
    // verdictShown(serial): the line shows the verdict of the camera with this serial.
    EmuShiftOperator(EmuWorld& world, ShiftSpec spec, std::function<bool(const std::string&)> verdictShown);

    // One look at the fixture at the clock's time: plugs a camera into every port whose handling
    // time is over, takes away every camera whose removal time is over. False once every camera
    // of the shift has been plugged and taken away.
    bool Step();

    const std::vector<ShiftCamera>& Cameras() const { return m_cameras; }
    // The world's index of the shift's camera n; only for cameras already plugged.
    std::size_t WorldIndex(std::size_t n) const { return m_worldIndex.at(n); }
    std::size_t Plugged() const { return m_next; }

private:
    struct Port {
        enum class State { Handling, Holding, Removing } state = State::Handling;
        std::uint32_t until = 0;  // the end of handling or removal
        std::size_t camera = 0;   // the shift's camera in it (Holding, Removing)
    };

    EmuWorld& m_world;
    ShiftSpec m_spec;
    std::function<bool(const std::string&)> m_verdictShown;
    std::vector<ShiftCamera> m_cameras;
    std::vector<std::size_t> m_worldIndex;
    std::vector<Port> m_ports;
    std::size_t m_next = 0;
    std::size_t m_done = 0;
};

}  // namespace lumo::os::emu
