#pragma once
// Turns udev events of subsystem video4linux into device-interface notices. A removal comes
// after sysfs is gone, so the path of every node that was seen (by an enumeration or an
// arrival) is remembered; for a node never seen, the event's own properties are used.
// A camera with several streaming interfaces has a capture node for each, all of one path:
// it arrives with the first of them and is removed with the last.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/DeviceWorld.h"
#include "platform/linux/LinuxVideoNode.h"

namespace lumo::os::linuxworld {

struct UdevEvent {
    std::string action;                             // "add", "remove", "change", ...
    std::string sysName;                            // "video0"
    std::string devPath;                            // DEVPATH: /devices/.../1-2/1-2:1.0/video4linux/video0
    std::map<std::string, std::string> properties;  // ID_VENDOR_ID, ID_MODEL_ID, ID_USB_INTERFACE_NUM, ...
};

struct TranslatedNotice {
    std::uint32_t eventType = 0;  // DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE
    DeviceInterfaceNotice notice;
};

// A notice record as its Windows form would be sized: 28 bytes of header and the name.
DeviceInterfaceNotice makeNotice(const std::wstring& devicePath);

class CUdevEventTranslator {
public:
    using Identify = std::function<std::optional<LinuxVideoNode>(const std::string& sysName)>;
    explicit CUdevEventTranslator(Identify identify) : m_identify(std::move(identify)) {}

    void Remember(const LinuxVideoNode& node);
    std::optional<TranslatedNotice> Translate(const UdevEvent& event);
    // After lost events: the notices of what changed since the nodes were last seen, given the
    // nodes present now. Removals of cameras (paths) gone or enumerated afresh (a reset: another
    // USB address), then arrivals of cameras new or enumerated afresh. Every present node is
    // remembered.
    std::vector<TranslatedNotice> Reconcile(const std::vector<LinuxVideoNode>& present);

private:
    struct Seen {
        std::wstring path;
        std::string usbDevNum;
    };
    // Whether a node other than sysName is remembered with this path (the lock held).
    bool OtherNodeOf(const std::wstring& path, const std::string& sysName) const;

    Identify m_identify;
    std::mutex m_mutex;
    std::map<std::string, Seen> m_paths;  // sysName -> device path and USB address
};

}  // namespace lumo::os::linuxworld
