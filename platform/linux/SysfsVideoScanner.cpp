/*
 * Walks a sysfs tree to find the video-capture nodes of USB cameras, and the cameras of ours that
 * have no node. Scan lists the class/video4linux entries named videoN, sorts them by number and
 * hands each to Identify. Identify resolves the node's USB interface through UsbInterfaceOf, asks
 * VIDIOC_QUERYCAP through the injected IVideoDeviceIo, and fills names and identities from sysfs
 * attributes and parsed descriptors. Scan folds nodes that share one device path into the first of
 * them, which lists the others. UnboundCameras walks bus/usb/devices instead and reports
 * video-control interfaces that carry the vendor extension unit but have no video4linux folder.
 */
#include "platform/linux/SysfsVideoScanner.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/trace/DEdura.h"
#include "platform/linux/LinuxText.h"

namespace fs = std::filesystem;

namespace lumo::os::linuxworld {
namespace {

// Upper bound passed to readBinaryAttribute for a device's descriptors attribute, in both Identify
// and UnboundCameras.
constexpr std::size_t kMaxDescriptorBytes = 64 * 1024;

// Node number of "video12"; -1 for other names.
int nodeNumber(const std::string& name) {
    // Accepts "video" followed by one to seven characters; with at most seven digits n stays below
    // 10,000,000, so the sum cannot overflow int. Example: "video12" gives 1, then 12; "video",
    // "video1a" and "videox" give -1.
    if (name.rfind("video", 0) != 0 || name.size() == 5 || name.size() > 12) return -1;
    int n = 0;
    for (std::size_t i = 5; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// Reads the node's uevent file line by line and returns the value of the first "DEVNAME=" line
// that has a non-empty value. It falls back to the class name when the file is unreadable or has
// no such line. Example: "DEVNAME=video0" yields "video0", which Identify joins to the /dev root.
std::string devName(const std::string& sysPath, const std::string& className) {
    if (const auto uevent = readAttribute(sysPath + "/uevent")) {
        std::size_t pos = 0;
        while (pos < uevent->size()) {
            std::size_t end = uevent->find('\n', pos);
            // A last line with no trailing newline is still examined; pos then moves past the size
            // and the loop ends.
            if (end == std::string::npos) end = uevent->size();
            const std::string line = uevent->substr(pos, end - pos);
            if (line.rfind("DEVNAME=", 0) == 0 && line.size() > 8) return line.substr(8);
            pos = end + 1;
        }
    }
    return className;
}

// Strips spaces, tabs, CR and LF from both ends; an empty or all-whitespace string gives an empty
// string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The USB device's active configuration (its bConfigurationValue attribute, decimal);
// kFirstConfiguration when sysfs does not tell.
int activeConfiguration(const std::string& usbDir) {
    // A missing attribute reads as empty and so falls back to kFirstConfiguration.
    const std::string text = trimmed(readAttribute(usbDir + "/bConfigurationValue").value_or(""));
    // Only one to three decimal digits ever reach stoi, so it cannot throw; "0" or "300" pass this
    // check but fail the 1..255 range below.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return kFirstConfiguration;
    const int value = std::stoi(text);
    return value >= 1 && value <= 255 ? value : kFirstConfiguration;
}

// Result of the capability query: when known is false the node could not be opened or queried, and
// capture and card carry nothing.
struct CaptureAnswer {
    bool known = false;
    bool capture = false;
    std::string card;
};

// Opens the node read-only and non-blocking and issues VIDIOC_QUERYCAP. The descriptor is closed
// before rc is checked, so it is released on either outcome.
CaptureAnswer queryCapabilities(IVideoDeviceIo& io, const std::string& devNode) {
    CaptureAnswer answer;
    const int fd = io.Open(devNode, O_RDONLY | O_NONBLOCK);  // asking its capabilities
    if (fd < 0) return answer;
    v4l2_capability cap{};
    const int rc = io.Ioctl(fd, VIDIOC_QUERYCAP, &cap);
    io.Close(fd);
    if (rc != 0) return answer;
    // With V4L2_CAP_DEVICE_CAPS set, device_caps describes this node alone, whereas capabilities
    // covers the whole device; the node's own set is preferred.
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    answer.known = true;
    // the uvcvideo metadata node has only V4L2_CAP_META_CAPTURE
    answer.capture = (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
    // card is a fixed-size array that need not end in a null; strnlen keeps the copy within its
    // size.
    answer.card.assign(reinterpret_cast<const char*>(cap.card),
                       strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
    return answer;
}

}  // namespace

// m_io is dereferenced in Identify without a check, so io must be non-null.
CSysfsVideoScanner::CSysfsVideoScanner(std::string sysRoot, std::string devRoot, std::shared_ptr<IVideoDeviceIo> io)
    : m_sysRoot(std::move(sysRoot)), m_devRoot(std::move(devRoot)), m_io(std::move(io)) {}

std::vector<LinuxVideoNode> CSysfsVideoScanner::Scan() const {
    std::vector<std::pair<int, std::string>> names;
    std::error_code ec;
    // Iteration errors end the loop quietly: a missing directory yields no nodes, and a failure
    // partway keeps the names read so far.
    for (fs::directory_iterator it(m_sysRoot + "/class/video4linux", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const int n = nodeNumber(name);
        if (n >= 0) names.emplace_back(n, name);
    }
    // Pairs sort by node number first, so video2 comes before video10 and the lowest-numbered node
    // of a camera becomes its representative.
    std::sort(names.begin(), names.end());
    std::vector<LinuxVideoNode> nodes;
    for (const auto& [n, name] : names) {
        auto node = Identify(name);
        if (!node) continue;
        // A linear search over the nodes kept so far; a device path already present means this
        // node is another streaming interface of the same camera.
        const auto first = std::find_if(nodes.begin(), nodes.end(),
                                        [&](const LinuxVideoNode& f) { return f.devicePath == node->devicePath; });
        if (first == nodes.end()) {
            nodes.push_back(std::move(*node));
            continue;
        }
        XTRACE(1)
        ("linux world: %s is another streaming interface of %s (%ws): one camera", node->devNode.c_str(),
         first->devNode.c_str(), first->devicePath.c_str());
        // Only the class name of the extra node is kept; its other fields are dropped.
        first->otherCaptureNodes.push_back(node->className);
    }
    return nodes;
}

// Resolves <node>/device through symlinks to the interface folder; its parent is the USB device
// folder. Example: .../1-2/1-2:1.0 gives .../1-2, whose name "1-2" becomes portPath.
std::optional<SysfsUsbInterface> CSysfsVideoScanner::UsbInterfaceOf(const std::string& className) const {
    // Rejects names that are not videoN before touching the filesystem.
    if (nodeNumber(className) < 0) return std::nullopt;
    std::error_code ec;
    // <node>/device is the USB interface the driver bound (the VideoControl interface)
    const fs::path interfaceDir = fs::canonical(fs::path(m_sysRoot) / "class/video4linux" / className / "device", ec);
    if (ec) return std::nullopt;
    const fs::path usbDir = interfaceDir.parent_path();
    const auto interfaceNumber = readHexAttribute((interfaceDir / "bInterfaceNumber").string());
    const auto vid = readHexAttribute((usbDir / "idVendor").string());
    const auto pid = readHexAttribute((usbDir / "idProduct").string());
    // Interface number, vendor and product are required; bcdDevice defaults to 0 and serial to
    // empty when absent.
    if (!interfaceNumber || !vid || !pid) return std::nullopt;  // not a USB interface
    SysfsUsbInterface found;
    // These casts truncate the hex values read from sysfs to the widths of the fields.
    found.usb.vendorId = static_cast<std::uint16_t>(*vid);
    found.usb.productId = static_cast<std::uint16_t>(*pid);
    found.usb.bcdDevice = static_cast<std::uint16_t>(readHexAttribute((usbDir / "bcdDevice").string()).value_or(0));
    found.usb.interfaceNumber = static_cast<std::uint8_t>(*interfaceNumber);
    found.usb.portPath = usbDir.filename().string();
    found.usbDir = usbDir.string();
    found.serial = trimmed(readAttribute((usbDir / "serial").string()).value_or(""));
    return found;
}

std::vector<UnboundCamera> CSysfsVideoScanner::UnboundCameras() const {
    std::vector<UnboundCamera> found;
    std::vector<fs::path> devices;
    std::error_code ec;
    for (fs::directory_iterator it(m_sysRoot + "/bus/usb/devices", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Names with a colon are interfaces, and names starting with "usb" are root hubs; only
        // device entries remain.
        if (name.find(':') != std::string::npos || name.rfind("usb", 0) == 0) continue;  // interfaces, root hubs
        std::error_code inner;
        // Entries are symlinks. Canonical paths are kept so that the device's interface subfolders
        // can be listed; an entry that fails to resolve is skipped.
        const fs::path dir = fs::canonical(it->path(), inner);
        if (!inner) devices.push_back(dir);
    }
    // Sorting makes the order of the results the same from one call to the next.
    std::sort(devices.begin(), devices.end());
    for (const fs::path& usbDir : devices) {
        const std::string port = usbDir.filename().string();
        // Read lazily, at most once per device, and shared by all its video-control interfaces; a
        // device with no candidate interface never has its descriptors read.
        std::optional<std::vector<std::uint8_t>> descriptors;  // read only for a video interface without a node
        std::error_code inner;
        for (fs::directory_iterator it(usbDir, inner), end; !inner && it != end; it.increment(inner)) {
            const fs::path intf = it->path();
            // Only subfolders named "<port>:..." are interfaces of this device, e.g. 1-2:1.0 under
            // 1-2.
            if (intf.filename().string().rfind(port + ":", 0) != 0) continue;  // an interface of this device
            std::error_code nodes;
            // An interface that already has a video4linux folder is covered by Scan; an error from
            // is_directory counts as no folder.
            if (fs::is_directory(intf / "video4linux", nodes)) continue;  // a candidate (or its metadata)
            // An unreadable class attribute gives nullopt, which compares unequal and is skipped
            // as well.
            if (readHexAttribute((intf / "bInterfaceClass").string()) != 0x0E ||
                readHexAttribute((intf / "bInterfaceSubClass").string()) != 0x01)
                continue;  // not a video-control interface
            const auto number = readHexAttribute((intf / "bInterfaceNumber").string());
            const auto vid = readHexAttribute((usbDir / "idVendor").string());
            const auto pid = readHexAttribute((usbDir / "idProduct").string());
            if (!number || !vid || !pid) continue;
            if (!descriptors) descriptors = readBinaryAttribute((usbDir / "descriptors").string(), kMaxDescriptorBytes);
            // An unreadable descriptors file skips this interface; descriptors stays empty, so the
            // next interface of the device tries the read again.
            if (!descriptors) continue;
            const auto units = parseVideoControlUnits(*descriptors, static_cast<int>(*number),
                                                      activeConfiguration(usbDir.string()));
            // The camera counts as ours only when one of this interface's extension units, in the
            // active configuration, has the vendor GUID.
            const bool ours = std::any_of(units.begin(), units.end(), [](const UvcUnit& u) {
                return u.kind == UvcUnitKind::Extension && u.guidExtensionCode == guids::kVendorXu;
            });
            if (!ours) continue;  // another maker's camera
            UnboundCamera camera;
            camera.usb.vendorId = static_cast<std::uint16_t>(*vid);
            camera.usb.productId = static_cast<std::uint16_t>(*pid);
            camera.usb.bcdDevice =
                static_cast<std::uint16_t>(readHexAttribute((usbDir / "bcdDevice").string()).value_or(0));
            camera.usb.interfaceNumber = static_cast<std::uint8_t>(*number);
            camera.usb.portPath = port;
            std::error_code link;
            // The driver link's target ends in the driver's name; with no driver bound the link is
            // absent and driver stays empty.
            const fs::path driver = fs::read_symlink(intf / "driver", link);
            if (!link) camera.driver = driver.filename().string();
            found.push_back(std::move(camera));
        }
    }
    return found;
}

std::optional<LinuxVideoNode> CSysfsVideoScanner::Identify(const std::string& className) const {
    auto usb = UsbInterfaceOf(className);
    if (!usb) return std::nullopt;
    const fs::path usbDir = usb->usbDir;
    LinuxVideoNode node;
    node.className = className;
    // Built from the root and the class name, the same path devName reads uevent under.
    node.sysPath = m_sysRoot + "/class/video4linux/" + className;
    node.usb = std::move(usb->usb);
    node.devNode = m_devRoot + "/" + devName(node.sysPath, className);

    const CaptureAnswer cap = queryCapabilities(*m_io, node.devNode);
    // A node that answers but lacks video capture, such as a metadata node, is dropped. A node
    // that cannot be opened is kept only when its index attribute is absent or reads "0".
    if (cap.known) {
        if (!cap.capture) return std::nullopt;
    } else if (readAttribute(node.sysPath + "/index").value_or("0") != "0") {
        // the node cannot be opened (permissions): uvcvideo's capture node is index 0
        return std::nullopt;
    }

    // The name is chosen in this order: the driver's card string, then the sysfs name attribute,
    // then the USB product string, then a fixed fallback.
    if (!cap.card.empty())
        node.friendlyName = wideFromUtf8(cap.card);
    else if (auto name = readAttribute(node.sysPath + "/name"); name && !name->empty())
        node.friendlyName = wideFromUtf8(*name);
    else
        node.friendlyName = wideFromUtf8(readAttribute((usbDir / "product").string()).value_or("USB Camera"));

    // Without readable descriptors the node has no units but is still returned.
    if (const auto desc = readBinaryAttribute((usbDir / "descriptors").string(), kMaxDescriptorBytes)) {
        // sysfs shows every configuration; the units are those of the one the camera runs
        node.units = parseVideoControlUnits(*desc, node.usb.interfaceNumber, activeConfiguration(usbDir.string()));
    }
    // The USB address lets the translator tell a camera enumerated afresh at the same device path
    // from one it has already seen.
    node.usbDevNum = trimmed(readAttribute((usbDir / "devnum").string()).value_or(""));
    // Scan merges nodes by this devicePath.
    node.devicePath = makeDevicePath(node.usb);
    node.instanceId = makeInstanceId(node.usb);
    node.hardwareIds = makeHardwareIds(node.usb);
    XTRACE(1)
    ("linux world: %s is %ws (%u units)", node.devNode.c_str(), node.devicePath.c_str(),
     static_cast<unsigned>(node.units.size()));
    return node;
}

}  // namespace lumo::os::linuxworld
