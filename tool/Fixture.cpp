/*
 * Orders, parses and prints fixture port names, and asks the library where its cameras sit.
 * PortLess compares port texts with each run of digits taken as a number. ParseFixture and
 * FixtureText convert between the comma-separated setting and a list of ports. ReadPlaces and
 * PlaceOfPath read each camera's port and serial from the library, and PlaceText formats such a
 * place for messages.
 */
#include "tool/Fixture.h"

#include <algorithm>
#include <cctype>

#include "sdk/LumoSDK.h"

namespace lumo::tool {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

}  // namespace

bool PortLess(const std::string& a, const std::string& b) {
    // Non-empty names sort before empty ones, and two empty names compare equal.
    if (a.empty() || b.empty()) return !a.empty() && b.empty();
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            // Leading zeros aside, the longer run is the larger number.
            std::size_t si = i, sj = j;
            while (si + 1 < ei && a[si] == '0') ++si;
            while (sj + 1 < ej && b[sj] == '0') ++sj;
            // Numbers are compared by digit count first, then digit by digit: "1-9" sorts before
            // "1-10" because "9" has one digit and "10" has two.
            if (ei - si != ej - sj) return ei - si < ej - sj;
            const int c = a.compare(si, ei - si, b, sj, ej - sj);
            if (c != 0) return c < 0;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    // When one name runs out first, the shorter remainder wins, so "1" sorts before "1-2".
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    // This is reached only when the names are equal by value, as with "01" and "1"; the plain
    // comparison keeps the order strict.
    return a < b;  // "01" and "1": any fixed order
}

std::vector<std::string> ParseFixture(const std::string& text) {
    std::vector<std::string> ports;
    std::size_t start = 0;
    // The "<=" lets the piece after the last comma be read. Empty pieces and repeated ports are
    // dropped, so "1-2, 1-3,,1-2" gives {"1-2", "1-3"}.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string port = trim(text.substr(start, comma - start));
        if (!port.empty() && std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
        start = comma + 1;
    }
    return ports;
}

std::string FixtureText(const std::vector<std::string>& ports) {
    std::string text;
    for (const auto& p : ports) text += (text.empty() ? "" : ",") + p;
    return text;
}

std::vector<MP_PLACE> ReadPlaces() {
    std::vector<MP_PLACE> places;
    char port[TAVIX_PLACE_TEXT_SIZE], serial[TAVIX_PLACE_TEXT_SIZE], reason[TAVIX_PLACE_TEXT_SIZE];
    std::uint8_t count = 0;
    TAVIX_GetDevCount(&count);
    for (unsigned i = 0; i < count; ++i) {
        MP_PLACE p;
        p.bDevIdx = static_cast<std::uint8_t>(i);
        // A failed lookup leaves the port or serial empty, but the camera is still listed with its
        // registry index.
        if (TAVIX_GetDevPort(port, sizeof port, static_cast<std::uint8_t>(i))) p.szPort = port;
        if (TAVIX_GetDevSerial(serial, sizeof serial, static_cast<std::uint8_t>(i))) p.szSerial = serial;
        places.push_back(std::move(p));
    }
    std::uint32_t notHeld = 0;
    TAVIX_GetNotAdmittedCount(&notHeld);
    for (std::uint32_t i = 0; i < notHeld; ++i) {
        // Even an entry that could not be read whole is a camera: it is kept, never dropped.
        port[0] = serial[0] = reason[0] = '\0';
        TAVIX_GetNotAdmitted(i, port, sizeof port, serial, sizeof serial, reason, sizeof reason);
        // Entries that were not admitted carry no index and a reason, which is "not readable" when
        // the library left the reason empty.
        places.push_back({port, serial, std::nullopt, reason[0] ? reason : "not readable"});
    }
    return places;
}

MP_PLACE PlaceOfPath(const std::wstring& path) {
    char port[TAVIX_PLACE_TEXT_SIZE] = "", serial[TAVIX_PLACE_TEXT_SIZE] = "";
    // On failure both texts are cleared, so nothing half-written is returned.
    if (!TAVIX_GetPlaceOfPath(path.c_str(), port, sizeof port, serial, sizeof serial)) port[0] = serial[0] = '\0';
    return {port, serial, std::nullopt, {}};
}

std::string PlaceText(const std::string& port, const std::string& serial) {
    // For example, an empty port with serial "AB" gives "unknown port (serial AB)".
    std::string text = port.empty() ? "unknown port" : port;
    if (!serial.empty()) text += " (serial " + serial + ")";
    return text;
}

}  // namespace lumo::tool
