#pragma once
// A USB port's name from the location paths Windows keeps for the device in it. A location path
// names every hop from the root of the system's buses to the device:
// "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)" is hub port 3 of the hub on root port 2 of
// the host controller at PCI location 1400. The name is short for the operator and, like the
// path, the same after a re-plug and a reboot and different for every port: "1400-2.3".
#include <string>
#include <vector>

namespace lumo::os::winworld {

// The first of the paths that has the usual shape, PCIROOT(0), one or more PCI(x) (a host
// controller behind PCI bridges: every bridge in order, "1C00.0000-1"), USBROOT(0), then one
// or more USB(n), in its short form. Any other shape (a host controller that is not on PCI, a
// second PCI root, a USBROOT other than 0) keeps the first path whole: the paths are unique as
// Windows writes them, and a whole path, with its "#" and brackets, never equals a short form.
// Empty when there is no path.
std::wstring PortOfLocationPaths(const std::vector<std::wstring>& paths);

}  // namespace lumo::os::winworld
