#pragma once
// Where the USB device behind a device-interface path sits, as the configuration manager's
// device tree tells it: the port from the location paths of the USB device, the serial number
// from its instance ID.
#include <string>

#include "platform/windows/world/Win32DeviceApi.h"

namespace lumo::os::winworld {

// False when the path names no present device (gone, or never known). A present device whose
// location paths cannot be read gets an empty port: it is still there, only its port is unknown.
bool QueryUsbDevicePlace(IWin32DeviceApi& api, const std::wstring& interfacePath, DevicePlace* place);

}  // namespace lumo::os::winworld
