#pragma once
// The fixture: the USB ports a production line holds its cameras in, and the cameras the library
// sees there (registered ones and those it saw but did not admit).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumo::tool {

// Ports in the order an operator reads them: runs of digits compare as numbers ("1-2" before
// "1-10"), the rest by its bytes; an empty port (the system could not tell) sorts last.
bool PortLess(const std::string& a, const std::string& b);

// The "Fixture" setting: ports separated by commas, blanks around each dropped, empty ones and
// repeats skipped, in the setting's order.
std::vector<std::string> ParseFixture(const std::string& text);
// The setting's text for ports: "1-1,1-2,1-3".
std::string FixtureText(const std::vector<std::string>& ports);

// A camera the library sees, and where.
struct MP_PLACE {
    std::string szPort;    // empty when the system could not tell
    std::string szSerial;  // empty when it has none
    std::optional<std::uint8_t> bDevIdx;  // its registry index; none when it is not held
    std::string szReason;                 // why it is not held ("identification failed", ...)
};

// Every registered camera with its index, then every camera the library saw but does not hold.
std::vector<MP_PLACE> ReadPlaces();

// Where the device behind an interface path sits (a notice's path); an empty port when the
// system cannot tell.
MP_PLACE PlaceOfPath(const std::wstring& path);

// "1-2" or "1-2 (serial AB12)"; "unknown port" for an empty port.
std::string PlaceText(const std::string& port, const std::string& serial);

}  // namespace lumo::tool
