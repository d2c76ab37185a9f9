/*
 * Keeps a map from node name to the device path and USB address each node was last seen with,
 * guarded by one mutex, and turns udev add and remove events into arrival and removal notices.
 * Translate identifies added nodes through the injected Identify callback and resolves removals
 * from the map, falling back to the event's own properties. A notice goes out only for the first
 * node of a path on arrival and for the last on removal. Remember seeds the map from an
 * enumeration, and Reconcile replaces it after lost events by comparing cameras by path and
 * address.
 */
#include "platform/linux/UdevEventTranslator.h"

#include <cstdlib>

#include "common/trace/DEdura.h"

namespace lumo::os::linuxworld {
namespace {

// Accepts one to four hex digits, and strtoul must consume the whole string: "1a2b" gives 0x1a2b,
// while "12345" or "12g" give nothing. Four digits keep the value within 16 bits.
std::optional<std::uint32_t> hexValue(const std::map<std::string, std::string>& props, const char* key) {
    const auto it = props.find(key);
    if (it == props.end() || it->second.empty() || it->second.size() > 4) return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(it->second.c_str(), &end, 16);
    if (*end != '\0') return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// The USB device's name ("1-2.3") from a DEVPATH whose interface part is "1-2.3:1.0".
std::optional<std::string> portFromDevPath(const std::string& devPath) {
    // Example: DEVPATH /devices/.../1-2/1-2:1.0/video4linux/video0 finds "/video4linux/", then the
    // slash before it, which gives the segment "1-2:1.0" and so the port "1-2".
    const auto v4l = devPath.rfind("/video4linux/");
    // v4l == 0 is rejected so that v4l - 1 below cannot wrap.
    if (v4l == std::string::npos || v4l == 0) return std::nullopt;
    // If no slash comes before, start is npos and start + 1 wraps to 0, so the segment then begins
    // at the start of the string.
    const auto start = devPath.rfind('/', v4l - 1);
    const std::string interfaceName = devPath.substr(start + 1, v4l - start - 1);
    const auto colon = interfaceName.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    return interfaceName.substr(0, colon);
}

// The path of a node that was never seen, from the properties udev keeps for it.
std::optional<std::wstring> pathFromProperties(const UdevEvent& event) {
    const auto caps = event.properties.find("ID_V4L_CAPABILITIES");
    // Only nodes that udev lists with capture capability count; ":capture:" is matched with its
    // colons, so a longer capability name that contains it does not match.
    if (caps == event.properties.end() || caps->second.find(":capture:") == std::string::npos) return std::nullopt;
    const auto vid = hexValue(event.properties, "ID_VENDOR_ID");
    const auto pid = hexValue(event.properties, "ID_MODEL_ID");
    const auto mi = hexValue(event.properties, "ID_USB_INTERFACE_NUM");
    const auto port = portFromDevPath(event.devPath);
    if (!vid || !pid || !mi || !port) return std::nullopt;
    UsbInterfaceIdentity id;
    id.vendorId = static_cast<std::uint16_t>(*vid);
    id.productId = static_cast<std::uint16_t>(*pid);
    id.interfaceNumber = static_cast<std::uint8_t>(*mi);
    id.portPath = *port;
    return makeDevicePath(id);
}

}  // namespace

DeviceInterfaceNotice makeNotice(const std::wstring& devicePath) {
    DeviceInterfaceNotice notice;
    // Example: a 20-character path gives 28 + 2 * 21 = 70, which counts a two-byte terminating
    // null.
    notice.size = static_cast<std::uint32_t>(28 + 2 * (devicePath.size() + 1));
    notice.deviceType = DBT_DEVTYP_DEVICEINTERFACE;
    notice.classGuid = guids::kVideoCaptureInterfaceClass;
    notice.name = devicePath;
    return notice;
}

// Every capture node of the camera maps to the same path and address, so a later removal of any of
// them resolves.
void CUdevEventTranslator::Remember(const LinuxVideoNode& node) {
    std::lock_guard lock(m_mutex);
    m_paths[node.className] = {node.devicePath, node.usbDevNum};
    for (const auto& other : node.otherCaptureNodes) m_paths[other] = {node.devicePath, node.usbDevNum};
}

// Linear over all remembered nodes; callers hold m_mutex.
bool CUdevEventTranslator::OtherNodeOf(const std::wstring& path, const std::string& sysName) const {
    for (const auto& [name, seen] : m_paths)
        if (name != sysName && seen.path == path) return true;
    return false;
}

std::optional<TranslatedNotice> CUdevEventTranslator::Translate(const UdevEvent& event) {
    if (event.action == "add") {
        // With no Identify callback, every add is ignored.
        auto node = m_identify ? m_identify(event.sysName) : std::nullopt;
        if (!node) return std::nullopt;  // not a USB video-capture node (a metadata node, say)
        {
            std::lock_guard lock(m_mutex);
            // a node remembered with this path but another USB address is of a camera that left
            // unseen (its removal lost): this one stands for the camera now
            std::erase_if(m_paths, [&](const auto& entry) {
                return entry.first != event.sysName && entry.second.path == node->devicePath &&
                       entry.second.usbDevNum != node->usbDevNum;
            });
            // Checked before the siblings from otherCaptureNodes are inserted; afterwards they
            // would make every add look like a second interface.
            const bool camera = OtherNodeOf(node->devicePath, event.sysName);
            m_paths[event.sysName] = {node->devicePath, node->usbDevNum};
            for (const auto& other : node->otherCaptureNodes) m_paths[other] = {node->devicePath, node->usbDevNum};
            if (camera) {
                XTRACE(1)
                ("linux world: %s is another streaming interface of %ws: no notice", event.sysName.c_str(),
                 node->devicePath.c_str());
                return std::nullopt;
            }
        }
        XTRACE(1)("linux world: arrival of %ws", node->devicePath.c_str());
        return TranslatedNotice{DBT_DEVICEARRIVAL, makeNotice(node->devicePath)};
    }
    if (event.action == "remove") {
        std::optional<std::wstring> path;
        {
            std::lock_guard lock(m_mutex);
            // The entry is erased first, so OtherNodeOf below sees only the remaining nodes.
            if (auto it = m_paths.find(event.sysName); it != m_paths.end()) {
                path = it->second.path;
                m_paths.erase(it);
            }
            // A node never remembered still yields a removal when its properties mark a capture
            // node and give vendor, model and interface number, and its DEVPATH gives a port.
            if (!path) path = pathFromProperties(event);
            if (!path) return std::nullopt;
            // the camera stays while another of its capture nodes does: removed with the last
            if (OtherNodeOf(*path, event.sysName)) return std::nullopt;
        }
        XTRACE(1)("linux world: removal of %ws", path->c_str());
        return TranslatedNotice{DBT_DEVICEREMOVECOMPLETE, makeNotice(*path)};
    }
    // Actions other than add and remove, such as change, produce no notice.
    return std::nullopt;
}

std::vector<TranslatedNotice> CUdevEventTranslator::Reconcile(const std::vector<LinuxVideoNode>& present) {
    std::vector<TranslatedNotice> removals, arrivals;
    // The lock is held for the whole reconcile, so no Translate runs between reading and replacing
    // the map.
    std::lock_guard lock(m_mutex);
    // by camera: its path and USB address, whichever of its capture nodes it was seen by
    std::map<std::wstring, std::string> before, after;
    // The nodes of one camera collapse into one entry per path; emplace keeps the first address
    // seen for that path.
    for (const auto& [sysName, seen] : m_paths) before.emplace(seen.path, seen.usbDevNum);
    std::map<std::string, Seen> now;
    for (const auto& node : present) {
        after.emplace(node.devicePath, node.usbDevNum);
        now[node.className] = {node.devicePath, node.usbDevNum};
        for (const auto& other : node.otherCaptureNodes) now[other] = {node.devicePath, node.usbDevNum};
    }
    for (const auto& [path, devNum] : before) {
        const auto it = after.find(path);
        // A path present now at the same address is unchanged. A different address means a reset,
        // giving a removal here and an arrival below: P seen at address 5 and present at 7 yields
        // a removal of P, then an arrival of P.
        if (it != after.end() && it->second == devNum) continue;
        XTRACE(1)("linux world: %ws left while events were lost", path.c_str());
        removals.push_back({DBT_DEVICEREMOVECOMPLETE, makeNotice(path)});
    }
    for (const auto& node : present) {
        const auto it = before.find(node.devicePath);
        if (it != before.end() && it->second == node.usbDevNum) continue;
        XTRACE(1)("linux world: %s (%ws) came while events were lost", node.className.c_str(),
                  node.devicePath.c_str());
        arrivals.push_back({DBT_DEVICEARRIVAL, makeNotice(node.devicePath)});
    }
    // Nodes that were remembered but are absent from present are forgotten.
    m_paths = std::move(now);
    // Removals come first, so a camera that was reset is removed before it arrives again.
    removals.insert(removals.end(), arrivals.begin(), arrivals.end());
    return removals;
}

}  // namespace lumo::os::linuxworld
