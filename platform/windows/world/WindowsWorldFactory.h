#pragma once
// Kept free of <windows.h>: the world's choice includes it on every system.
#include <memory>

#include "platform/DeviceWorld.h"

namespace lumo::os::winworld {
// The real Windows world: system device enumerator, kernel-streaming property I/O, setup API,
// device-change notices.
std::shared_ptr<IDeviceWorld> makeWindowsWorld();
}  // namespace lumo::os::winworld
