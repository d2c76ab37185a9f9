#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/DeviceWorld.h"
#include "platform/TextConv.h"
#include "platform/emu/EmuWorldFactory.h"
#if defined(_WIN32)
#include "platform/windows/world/WindowsWorldFactory.h"
#else
#include "platform/linux/LinuxWorldFactory.h"
#endif

namespace lumo::os {
namespace {

std::mutex g_worldMutex;
#if defined(_WIN32)
// Never destroyed: when a library's static objects go at process exit, Windows has already
// ended every other thread, and a world that joins its threads would wait for them for ever.
std::shared_ptr<IDeviceWorld>& g_world = *new std::shared_ptr<IDeviceWorld>;
#else
std::shared_ptr<IDeviceWorld> g_world;
#endif

// LUMO_WORLD as UTF-8 text. Windows keeps the environment in wide text, and its narrow form is
// in the ANSI code page, which would change a line file's path beyond ASCII into another.
std::string worldChoice() {
#if defined(_WIN32)
    const wchar_t* choice = ::_wgetenv(L"LUMO_WORLD");
    return choice ? toUtf8(choice) : std::string();
#else
    const char* choice = std::getenv("LUMO_WORLD");
    return choice ? std::string(choice) : std::string();
#endif
}

std::shared_ptr<IDeviceWorld> chooseWorld() {
    const std::string choice = worldChoice();
    if (choice.rfind("emu:", 0) == 0) return emu::makeWorldFromLineFile(choice.substr(4));
#if defined(_WIN32)
    return winworld::makeWindowsWorld();
#else
    return linuxworld::makeLinuxWorld();
#endif
}

}  // namespace

IDeviceWorld& deviceWorld() {
    std::lock_guard lock(g_worldMutex);
    if (!g_world) g_world = chooseWorld();
    return *g_world;
}

void installDeviceWorld(std::shared_ptr<IDeviceWorld> world) {
    std::lock_guard lock(g_worldMutex);
    g_world = std::move(world);
}

}  // namespace lumo::os
