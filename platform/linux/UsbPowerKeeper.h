#pragma once
// Keeps the USB device of a held camera awake. With runtime power management on "auto" (laptop
// images, TLP, powertop's tuning) an idle camera suspends a few seconds after its last request,
// and a controller that starts afresh on resume has lost what the library told it (its ROM
// type, say). While a camera is held its device's power/control is "on"; the value it had is
// put back when the last hold of that device is dropped. Where the attribute cannot be
// written (no permission), a record says so and names the station set-up that helps.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace lumo::os::linuxworld {

class CUsbPowerKeeper : public std::enable_shared_from_this<CUsbPowerKeeper> {
public:
    // A hold on the USB device in usbDir (its sysfs folder); dropping it ends the hold.
    std::shared_ptr<void> Hold(const std::string& usbDir);

private:
    struct Held {
        int count = 0;
        std::string previous;  // the value before the first hold; empty: left as it was
    };
    void Release(const std::string& usbDir);

    std::mutex m_mutex;
    std::map<std::string, Held> m_held;
};

}  // namespace lumo::os::linuxworld
