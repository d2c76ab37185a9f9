#pragma once
// Finds the video-capture nodes of USB cameras under a sysfs root and a /dev root (both
// parameters, so tests lay out a stand-in tree in a temp directory).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/LinuxVideoNode.h"
#include "platform/linux/VideoDeviceIo.h"

namespace lumo::os::linuxworld {

// A node's USB interface as sysfs tells it.
struct SysfsUsbInterface {
    UsbInterfaceIdentity usb;
    std::string usbDir;  // the folder of the USB device the interface belongs to
    std::string serial;  // that device's serial number, trimmed; empty when it has none
};

// A camera of ours (a USB video-control interface that carries the vendor extension unit) that
// has no video node, so no candidate: no driver bound to it, another driver, or uvcvideo that
// made no node.
struct UnboundCamera {
    UsbInterfaceIdentity usb;
    std::string driver;  // the driver bound to the interface; empty when none
};

class CSysfsVideoScanner {
public:
    CSysfsVideoScanner(std::string sysRoot, std::string devRoot, std::shared_ptr<IVideoDeviceIo> io);

    // One video-capture node per camera (USB interface), by node number (video0, video1, ...):
    // a camera with several streaming interfaces has a capture node for each, all of one
    // device path; the first stands for the camera and names the others.
    std::vector<LinuxVideoNode> Scan() const;
    // One node by its class name ("video3"): nothing when it is not a USB video-capture node.
    std::optional<LinuxVideoNode> Identify(const std::string& className) const;
    // The USB interface behind a node from sysfs alone (the node is not opened): nothing when
    // the node has gone or is not a USB interface.
    std::optional<SysfsUsbInterface> UsbInterfaceOf(const std::string& className) const;

    // Every camera of ours among the USB devices (sysfs bus/usb/devices) without a video node.
    std::vector<UnboundCamera> UnboundCameras() const;

    const std::string& sysRoot() const { return m_sysRoot; }
    const std::shared_ptr<IVideoDeviceIo>& io() const { return m_io; }

private:
    std::string m_sysRoot;
    std::string m_devRoot;
    std::shared_ptr<IVideoDeviceIo> m_io;
};

}  // namespace lumo::os::linuxworld
