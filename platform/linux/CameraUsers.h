#pragma once
// Who else uses a camera: another program that streams from it (one of its USB device's
// video-streaming interfaces on a non-zero alternate setting, which is how isochronous video
// flows) or that holds one of its nodes open. Read from sysfs and /proc; a process of another
// user whose descriptors cannot be read goes unseen.
#include <optional>
#include <string>
#include <vector>

namespace lumo::os::linuxworld {

struct StreamingInterface {
    unsigned number = 0;
    unsigned alternate = 0;
};

// The video-streaming interfaces of the USB device in usbDir that are on a non-zero alternate
// setting.
std::vector<StreamingInterface> streamingInterfaces(const std::string& usbDir);

// The /dev paths of every video node of the USB device in usbDir.
std::vector<std::string> videoNodesOf(const std::string& usbDir, const std::string& devRoot);

// The processes other than selfPid (under procRoot) that hold one of these paths open, each as
// "name (pid N)".
std::vector<std::string> programsHolding(const std::string& procRoot, const std::vector<std::string>& paths,
                                         int selfPid);

}  // namespace lumo::os::linuxworld
