/*
 * Writes the ports of the cameras present into the settings file's Fixture key. LearnFixture
 * enumerates the cameras, reads their places, then frees the enumeration. It keeps each port once,
 * sorts them with PortLess, writes them through the profile writer, and reports on out and err.
 * SettingsPathOf derives the file's path from the program's path.
 */
#include "tool/LearnFixture.h"

#include <algorithm>

#include "platform/ProfileFile.h"
#include "platform/TextConv.h"
#include "sdk/LumoSDK.h"
#include "tool/Fixture.h"

namespace lumo::tool {

std::wstring SettingsPathOf(const std::wstring& modulePath) {
    const std::size_t sep = modulePath.find_last_of(L"/\\");
    const std::size_t dot = modulePath.find_last_of(L'.');
    // A dot counts only when it lies after the last separator: "C:\a.b\LumoMP" gives
    // "C:\a.b\LumoMP.ini", while "LumoMP.exe" gives "LumoMP.ini".
    const bool hasExtension = dot != std::wstring::npos && (sep == std::wstring::npos || dot > sep);
    return (hasExtension ? modulePath.substr(0, dot) : modulePath) + L".ini";
}

int LearnFixture(const std::wstring& iniPath, std::FILE* out, std::FILE* err) {
    // The places are read before FreeDevs releases the enumeration, and they are read even when
    // enumeration failed, which is only warned about.
    const bool walked = TAVIX_EnumDevs() != 0;
    std::vector<MP_PLACE> places = ReadPlaces();
    TAVIX_FreeDevs();
    if (!walked) std::fprintf(err, "LumoMP: the enumeration failed; cameras may be missing\n");

    // A camera that failed its identification still sits in a port of the fixture; one that
    // left the bus does not.
    std::vector<std::string> ports;
    for (const MP_PLACE& p : places) {
        // rfind with position 0 is a prefix test: only reasons that begin with "left the bus" drop
        // the camera.
        if (!p.bDevIdx && p.szReason.rfind("left the bus", 0) == 0) continue;
        if (p.szPort.empty()) {
            std::fprintf(err, "LumoMP: a camera whose port the system could not tell is left out\n");
            continue;
        }
        // Two cameras reported at the same port add it only once.
        if (std::find(ports.begin(), ports.end(), p.szPort) == ports.end()) ports.push_back(p.szPort);
        if (!p.bDevIdx)
            std::fprintf(err, "LumoMP: port %s: not admitted: %s (its port is learnt all the same)\n",
                         p.szPort.c_str(), p.szReason.c_str());
    }
    if (ports.empty()) {
        std::fprintf(err, "LumoMP: no camera found; %s is unchanged\n", lumo::os::toUtf8(iniPath).c_str());
        return 2;
    }
    // Ports are sorted in reading order, so "1-2" is written before "1-10" whatever order
    // enumeration gave.
    std::sort(ports.begin(), ports.end(), PortLess);
    const std::string text = FixtureText(ports);
    if (!lumo::os::WritePrivateProfileStringW(L"SETTING", L"Fixture", lumo::os::fromUtf8(text), iniPath)) {
        std::fprintf(err, "LumoMP: %s could not be written\n", lumo::os::toUtf8(iniPath).c_str());
        return 1;
    }
    std::fprintf(out, "Fixture=%s\n", text.c_str());
    std::fprintf(out, "%zu port%s written to %s\n", ports.size(), ports.size() == 1 ? "" : "s",
                 lumo::os::toUtf8(iniPath).c_str());
    return 0;
}

}  // namespace lumo::tool
