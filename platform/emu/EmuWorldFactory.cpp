/*
 * Builds the device world from a line file: an emulated world with each described camera plugged
 * in order, wrapped in a line follower that keeps the path and shift; a file that fails to parse
 * gives an empty world.
 */
#include "platform/emu/EmuWorldFactory.h"

#include <cstdio>

#include "platform/EmptyWorld.h"
#include "platform/emu/EmuLineFollower.h"
#include "platform/emu/EmuWorld.h"

namespace lumo::os::emu {

std::shared_ptr<IDeviceWorld> makeWorldFromLineFile(const std::string& path) {
    std::string error;
    LineDescription line;
    if (parseLineFile(path, &line, &error)) {
        auto world = std::make_shared<EmuWorld>();
        for (const auto& cfg : line.cameras) world->addCamera(cfg);
        return std::make_shared<EmuLineFollower>(std::move(world), path, line.shift);
    }
    // The parse error goes only to stderr, and the caller still gets a usable world with no
    // cameras.
    std::fprintf(stderr, "LUMO_WORLD: %s\n", error.c_str());
    return makeEmptyWorld();
}

}  // namespace lumo::os::emu
