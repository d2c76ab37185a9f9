/*
 * Builds the real Windows world over its default system Win32 device API.
 */
#include "platform/windows/world/WindowsWorldFactory.h"

#include "platform/windows/world/WindowsWorld.h"

namespace lumo::os::winworld {
std::shared_ptr<IDeviceWorld> makeWindowsWorld() {
    return std::make_shared<CWindowsWorld>();
}
}  // namespace lumo::os::winworld
