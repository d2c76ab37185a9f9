// lumoctl [--index N] [--json] [--probe] COMMAND ARGS: a host of the library's exports for the desk
// and for scripts. Numbers are hex, with or without 0x. Exit status 0 on success; otherwise
// non-zero with the reason on stderr.
#include <cstdint>
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "sdk/LumoSDK.h"
#include "tools/lumoctl/DeviceCommands.h"
#include "tools/lumoctl/Failure.h"
#include "tools/lumoctl/HexText.h"
#include "tools/lumoctl/JsonLine.h"
#include "tools/lumoctl/OsdH264Commands.h"

int main(int argc, char** argv) {
    CLI::App app{
        "lumoctl: cameras of the Lumo controller family, through LumoSDK.\n"
        "Numbers are hex, with or without 0x. LUMO_WORLD=emu:<line file> selects an emulated line."};
    app.require_subcommand(1);
    // The same command line on every system: on Windows "/path" is a file, never an option.
    app.allow_windows_style_options(false);
    std::string indexText = "0";
    bool json = false;
    app.add_option("--index", indexText, "camera index (hex, default 0)");
    app.add_flag("--json", json, "machine-readable output");
    // Set as the option is read, before any command detects a ROM.
    app.add_flag_callback(
        "--probe", [] { TAVIX_SetRomProbe(1); },
        "detect each ROM by probing the part (EEPROM size, flash identity), not by the firmware header in it");
    app.set_version_flag("--version", [] { return VersionText(LUMO_PRODUCT_VERSION); },
                         "print the versions of lumoctl and of the library it loaded");
    auto index = [&]() -> std::uint8_t {
        auto v = lumoctl::ParseHexNumber(indexText, 0xFF);
        if (!v) lumoctl::Fail("bad index \"" + indexText + "\"");
        return static_cast<std::uint8_t>(*v);
    };
    auto asJson = [&] { return json; };
    addDeviceCommands(app, index, asJson);
    addOsdH264Commands(app, index, asJson);

    int status = 0;
    try {
        app.parse(argc, argv);
    } catch (const lumoctl::CommandFailure& failure) {
        std::fprintf(stderr, "lumoctl: %s\n", failure.Why().c_str());
        if (json) lumoctl::PrintJsonLine({{"error", failure.Why()}});
        status = failure.get_exit_code();
    } catch (const CLI::ParseError& e) {
        status = app.exit(e);
    }
    // Close every camera before the library goes.
    std::uint8_t count = 0;
    TAVIX_GetDevCount(&count);
    if (count) TAVIX_FreeDevs();
    return status;
}
