#pragma once
// What an emulated shift is: the fixture's ports, how many cameras, how long the operator takes
// to plug one and to take it away, which of them are faulty. A line file describes it in its
// [shift] section; platform/emu/EmuShift.h plays it.
#include <cstdint>
#include <string>
#include <vector>

namespace lumo::os::emu {

struct ShiftSetup {
    std::vector<std::string> ports;   // the fixture's ports
    std::uint32_t cameras = 0;        // cameras of the shift, over all ports
    std::uint32_t handlingMs = 4000;  // taking the next camera and plugging it, once a port is empty
    std::uint32_t removalMs = 2000;   // taking a camera away once its verdict is shown
    std::uint32_t faultPercent = 0;   // share of faulty cameras
    std::uint32_t seed = 1;
    std::uint32_t eepromBytes = 2048;  // the cameras' ROM: an EEPROM of this size, 0 the SPI flash
    std::string flashName;             // the SPI flash (eepromBytes 0): a flash-table name, empty the default
    std::string serialPrefix = "SN";
    std::uint32_t latencyUs = 0;  // each camera's request latency (benchmarks)
};

}  // namespace lumo::os::emu
