#pragma once
// What the USB/IP server does at a camera's ROM writes, so a test can sequence plugs on the
// write itself instead of on time: commands carried out at the camera's next ROM write (another
// camera attached or detached while this one is being written), and the camera leaving the bus
// at its n-th ROM write. A ROM write is a SET_CUR of the vendor unit's external-ROM control
// whose first byte has the write bit and not the erase bit, whatever length the camera
// declares for the control.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/kernel/UvcClassRequests.h"

namespace lumo::kerneltest {

class CRomWriteTriggers {
public:
    static bool IsRomWrite(const ControlSetup& setup, const std::uint8_t* out);

    // command is carried out at the next ROM write from now, before that write is answered.
    void AtNextWrite(std::string command);
    // The camera leaves the bus at its count-th ROM write from now (count >= 1); that write is
    // not answered.
    void UnplugAtWrite(std::uint64_t count);

    struct Fired {
        std::vector<std::string> commands;
        bool unplug = false;
        std::uint64_t write = 0;  // the ROM write's number since the server started
    };
    // One request of the camera, before it is answered (the serving thread).
    Fired OnRequest(const ControlSetup& setup, const std::uint8_t* out);

private:
    std::mutex m_mutex;
    std::uint64_t m_writes = 0;
    std::vector<std::string> m_commands;
    std::uint64_t m_unplugAt = 0;  // write number that unplugs, 0 none
};

}  // namespace lumo::kerneltest
