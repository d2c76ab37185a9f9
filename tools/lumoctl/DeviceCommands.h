#pragma once
// lumoctl's own commands: list, reg, sensor, mcu, rom, wait, load, crc, reset, version.
#include <cstdint>
#include <functional>
#include <string>

namespace CLI {
class App;
}

// index and json are read when a command runs. Failures throw lumoctl::CommandFailure (main
// prints the reason); list, which prints what it found first, throws CLI::RuntimeError(1).
void addDeviceCommands(CLI::App& app, std::function<std::uint8_t()> index, std::function<bool()> json);

// "lumoctl VERSION", then the library's product version and the file it was loaded from (on a
// station this tells which of several installed libraries the program really uses).
std::string VersionText(const char* programVersion);
