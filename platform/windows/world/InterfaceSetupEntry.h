#pragma once
// The setup entry of the device behind a device-interface path, through the setup API: the
// interface opened by its path in a set of its own, its device's instance ID and hardware IDs.
// Whatever setup class the device was installed in ("Image", "Camera"), no class is searched.
#include <string>

#include "platform/windows/world/Win32DeviceApi.h"

namespace lumo::os::winworld {

// False (with a trace record) when the path names no present device interface or its device
// cannot be read.
bool SetupEntryOfInterface(IWin32DeviceApi& api, const std::wstring& interfacePath, SetupDevice* device);

}  // namespace lumo::os::winworld
