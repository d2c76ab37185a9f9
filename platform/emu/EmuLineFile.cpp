// Line files: an INI text that describes an emulated world (see samples/README.md).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "platform/Utf8FileName.h"
#include "platform/emu/EmuChipProfile.h"
#include "platform/emu/EmuFlashTable.h"
#include "platform/emu/EmuWorld.h"

namespace lumo::os::emu {
namespace {

// Uses isspace for whitespace; the cast to unsigned char keeps bytes above 0x7F from reaching
// isspace as negative values.
std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string lowerAscii(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool parseNumber(const std::string& text, std::uint64_t max, std::uint64_t* out) {
    if (text.empty()) return false;
    std::size_t used = 0;
    unsigned long long v = 0;
    try {
        // Base 0 lets stoull read decimal, 0x-prefixed hex or leading-zero octal, so "0x10" gives
        // 16 and "010" gives 8; out-of-range or non-numeric text throws and ends here as false.
        v = std::stoull(text, &used, 0);
    } catch (...) {
        return false;
    }
    // used must cover the whole text, so trailing text such as "12ms" fails, and max is the
    // inclusive upper bound.
    if (used != text.size() || v > max || text[0] == '-') return false;
    *out = v;
    return true;
}

bool parseBool(const std::string& text, bool* out) {
    const std::string t = lowerAscii(text);
    // Matching is case-insensitive after lowerAscii, so "YES" and "On" pass; the comma expression
    // stores the value and returns true in one statement.
    if (t == "1" || t == "yes" || t == "true" || t == "on") return *out = true, true;
    if (t == "0" || t == "no" || t == "false" || t == "off") return *out = false, true;
    return false;
}

// Paths in a line file are relative to the line file's folder. Windows also separates with a
// backslash and starts absolute paths with a drive ("C:") as well.
#if defined(_WIN32)
constexpr const char* kSeparators = "/\\";
// A leading slash or backslash counts as absolute, and so does a drive letter with a colon, which
// makes "C:foo" absolute as well.
bool isAbsolute(const std::string& p) {
    return (!p.empty() && (p[0] == '/' || p[0] == '\\')) ||
           (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':');
}
#else
constexpr const char* kSeparators = "/";
bool isAbsolute(const std::string& p) {
    return !p.empty() && p[0] == '/';
}
#endif

std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of(kSeparators);
    if (slash == std::string::npos) return ".";
    // "C:\lines\a.ini" gives "C:\lines", while "C:\a.ini" gives "C:\" and "/a.ini" gives "/", so
    // the folder of a file at the root stays a usable root path.
    const bool root = slash == 0 || (slash == 2 && path[1] == ':');  // "/" or "C:\" keeps its separator
    return path.substr(0, root ? slash + 1 : slash);
}

std::string resolve(const std::string& base, const std::string& p) {
    // An absolute path is taken unchanged; a relative one is joined to the line file's folder with
    // a forward slash.
    return isAbsolute(p) ? p : base + "/" + p;
}

bool makeDirs(const std::string& dir) {
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing; a folder that
    // already exists leaves ec clear, so an existing romdir passes.
    std::filesystem::create_directories(utf8Path(dir), ec);
    return !ec;
}

// The largest image a camera can start from: far beyond any ROM (images are cut to the ROM),
// small enough that a line file naming a huge file cannot exhaust memory.
constexpr std::uint64_t kMaxImageBytes = 16u << 20;

// Reads an image file. Only a regular file of bounded size: a device or a FIFO (image =
// /dev/zero, a pipe) would never end or never answer, a folder would read as an empty image.
bool readImage(const std::string& path, std::vector<std::uint8_t>* out, std::string* why) {
    const std::filesystem::path name = utf8Path(path);
    std::error_code ec;
    const auto st = std::filesystem::status(name, ec);
    // A failed status and a missing file get the same message.
    if (ec || !std::filesystem::exists(st)) return *why = "cannot read image " + path, false;
    if (!std::filesystem::is_regular_file(st)) return *why = "image " + path + " is not a regular file", false;
    const std::uintmax_t size = std::filesystem::file_size(name, ec);
    if (ec) return *why = "cannot read image " + path, false;
    // The limit is kMaxImageBytes, so the file is refused before any memory is allocated for it.
    if (size > kMaxImageBytes) return *why = "image " + path + " is larger than 16 MiB", false;
    std::ifstream img(name, std::ios::binary);
    if (!img) return *why = "cannot read image " + path, false;
    // The buffer is sized once from file_size; a file that grew since then is read only up to that
    // earlier size.
    out->assign(static_cast<std::size_t>(size), 0);
    img.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(out->size()));
    out->resize(static_cast<std::size_t>(img.gcount()));  // a file that shrank meanwhile
    return true;
}

// One [camera N] section as it is parsed: the camera's config plus the source lines of its header,
// image key and nodes key. The checks that run after the whole file has been read use those lines
// to point at the place at fault.
struct Section {
    std::string name;
    int line = 0;
    CameraConfig cfg;
    std::string image;
    int imageLine = 0;
    int nodesLine = 0;
};

// "processing, h264, vendor": the topology's node types, node 0 first; false on an
// unknown type or a unit named twice.
bool parseNodes(const std::string& value, std::vector<NodeType>* out) {
    static const std::map<std::string, NodeType> kNames{{"processing", NodeType::Processing},
                                                        {"selector", NodeType::Selector},
                                                        {"vendor", NodeType::Vendor},
                                                        {"h264", NodeType::H264},
                                                        {"other", NodeType::Other}};
    out->clear();
    std::stringstream ss(value);
    std::string word;
    // Each item is trimmed and lowercased, so " H264 " matches; an empty item, as in
    // "processing,,vendor", is no name and fails, while a single trailing comma yields no extra
    // item.
    while (std::getline(ss, word, ',')) {
        const auto it = kNames.find(lowerAscii(trim(word)));
        if (it == kNames.end()) return false;
        // Only vendor and h264 must be unique; processing, selector and other may repeat.
        const bool unique = it->second == NodeType::Vendor || it->second == NodeType::H264;
        if (unique && std::count(out->begin(), out->end(), it->second) != 0) return false;
        out->push_back(it->second);
    }
    // An empty value yields no node at all and is rejected.
    return !out->empty();
}

// The [shift] section's keys, one at a time; false with *why on a bad value.
bool parseShiftKey(const std::string& key, const std::string& value, ShiftSetup* shift, std::string* why) {
    std::uint64_t n = 0;
    // On success, the parsed value is left in n for the caller; on failure, what becomes the
    // message in *why. Both bounds are inclusive.
    auto number = [&](std::uint64_t min, std::uint64_t max, const char* what) {
        if (parseNumber(value, max, &n) && n >= min) return true;
        *why = what;
        return false;
    };
    // ports is cleared before it is filled, so a second ports key replaces the first list instead
    // of adding to it.
    if (key == "ports") {
        // "16" is the ports 1-1 to 1-16; otherwise the fixture's ports as the system names them
        shift->ports.clear();
        if (!value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            if (!number(1, 256, "expected 1 to 256 ports, or a comma list of ports")) return false;
            // For example, ports = 3 gives 1-1, 1-2 and 1-3.
            for (std::uint64_t i = 1; i <= n; ++i) shift->ports.push_back("1-" + std::to_string(i));
            return true;
        }
        std::stringstream ss(value);
        for (std::string port; std::getline(ss, port, ',');) {
            port = trim(port);
            if (port.empty() || port.size() > 200 ||
                std::any_of(port.begin(), port.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
                return *why = "expected a comma list of ports (1 to 200 characters each, no control characters)", false;
            if (std::find(shift->ports.begin(), shift->ports.end(), port) != shift->ports.end())
                return *why = "port " + port + " named twice", false;
            shift->ports.push_back(port);
        }
        // Only an empty value reaches this, since an empty item inside a list has already failed
        // above.
        if (shift->ports.empty()) return *why = "expected a comma list of ports", false;
        return true;
    }
    if (key == "cameras") {
        // every camera of a shift is planned when it starts: bounded, so a line file cannot ask
        // for more memory than a long shift needs
        if (!number(1, 100'000, "expected 1 to 100000 cameras")) return false;
        shift->cameras = static_cast<std::uint32_t>(n);
    } else if (key == "handling_ms" || key == "removal_ms") {
        // 0 is allowed for both delays, up to one hour.
        if (!number(0, 3'600'000, "expected milliseconds up to 3600000")) return false;
        (key == "handling_ms" ? shift->handlingMs : shift->removalMs) = static_cast<std::uint32_t>(n);
    } else if (key == "fault_percent") {
        if (!number(0, 100, "expected a share of 0 to 100 percent")) return false;
        shift->faultPercent = static_cast<std::uint32_t>(n);
    } else if (key == "seed") {
        // Any 32-bit value is accepted, 0 included.
        if (!number(0, 0xFFFFFFFF, "expected a 32-bit number")) return false;
        shift->seed = static_cast<std::uint32_t>(n);
    } else if (key == "latency_us") {
        if (!number(0, 1'000'000, "expected microseconds up to 1000000")) return false;
        shift->latencyUs = static_cast<std::uint32_t>(n);
    } else if (key == "serial_prefix") {
        // the serials are the prefix and a 5-digit count, as they would be printed on labels
        if (value.empty() || value.size() > 32 || !std::all_of(value.begin(), value.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
            }))
            return *why = "expected 1 to 32 letters, digits, '-', '_' or '.'", false;
        shift->serialPrefix = value;
    } else if (key == "rom") {
        const std::string v = lowerAscii(value);
        // Plain spi clears both the EEPROM size and the flash name. spi:<name> stores the table's
        // own spelling of the name, found from the text as written. eeprom:<bytes> sets only the
        // size.
        if (v == "spi") {
            shift->eepromBytes = 0;
            shift->flashName.clear();
        } else if (v.rfind("spi:", 0) == 0) {
            const FlashChipRow* row = findFlashRow(trim(value.substr(4)));
            if (!row) return *why = "not a flash-table name", false;
            shift->eepromBytes = 0;
            shift->flashName = row->name;
        } else if (v.rfind("eeprom:", 0) == 0) {
            // n & (n - 1) is 0 only for a power of two: 4096 passes, while 3000 fails because 3000
            // & 2999 is 2992.
            if (!parseNumber(trim(value.substr(7)), 0x8000, &n) || n < 512 || (n & (n - 1)) != 0)
                return *why = "EEPROM size must be a power of two from 512 to 32768", false;
            shift->eepromBytes = static_cast<std::uint32_t>(n);
        } else {
            return *why = "expected spi, spi:<flash name> or eeprom:<bytes>", false;
        }
    } else {
        // The message starts with "unknown key", which parseLineFile checks so that it can pass
        // this one on without the "bad value" wrapping.
        return *why = "unknown key '" + key + "' in [shift]", false;
    }
    return true;
}

}  // namespace

// Reads the file line by line into sections, then runs the checks that need the whole file (shift
// completeness, ports, h264 needing XU, images) and fills *out. Any failure returns false with
// "path:line: message" in *error, using 0 as the line for problems with the file as a whole; if
// error is null, only false is returned.
bool parseLineFile(const std::string& path, LineDescription* out, std::string* error) {
    auto failAt = [&](int line, const std::string& what) {
        if (error) *error = path + ":" + std::to_string(line) + ": " + what;
        return false;
    };
    // A FIFO or a device named as the line file would block the load or never end.
    const std::filesystem::path name = utf8Path(path);
    std::error_code ec;
    const auto st = std::filesystem::status(name, ec);
    // A missing file passes this check and then fails at the open below with its own message.
    if (std::filesystem::exists(st) && !std::filesystem::is_regular_file(st))
        return failAt(0, "the line file is not a regular file");
    std::ifstream in(name);
    if (!in) return failAt(0, "cannot read the line file");

    const std::string base = directoryOf(path);
    std::string romdir;
    bool inLine = false;
    bool inShift = false;
    std::optional<ShiftSetup> shift;
    int shiftLine = 0;
    std::vector<Section> sections;
    std::string text;
    int lineNo = 0;
    while (std::getline(in, text)) {
        ++lineNo;
        const std::string line = trim(text);
        // A ';' or '#' only starts a comment at the beginning of a line; later in a line it is
        // part of the value.
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return failAt(lineNo, "section header without ']'");
            const std::string name = trim(line.substr(1, line.size() - 2));
            // The header selects which of the key blocks below applies; [line] may appear more
            // than once, and a later romdir replaces an earlier one.
            inLine = name == "line";
            inShift = name == "shift";
            if (inLine) continue;
            if (inShift) {
                if (shift) return failAt(lineNo, "section [shift] appears twice");
                shift.emplace();
                shiftLine = lineNo;
                continue;
            }
            // The name must be "camera " followed by something non-blank. The whole name, e.g.
            // "camera A", becomes the config name, and later the base of the ROM file name.
            if (name.rfind("camera ", 0) != 0 || trim(name.substr(7)).empty())
                return failAt(lineNo, "unknown section [" + name + "] (expected [line], [shift] or [camera N])");
            for (const auto& s : sections)
                if (s.name == name) return failAt(lineNo, "section [" + name + "] appears twice");
            Section s;
            s.name = name;
            s.line = lineNo;
            s.cfg.name = name;
            s.cfg.friendlyName = L"Lumo USB Camera";
            sections.push_back(std::move(s));
            continue;
        }
        // Only the first '=' splits, so a value may contain '='; keys are lowercased, but values
        // keep their case.
        const auto eq = line.find('=');
        if (eq == std::string::npos) return failAt(lineNo, "expected key = value");
        const std::string key = lowerAscii(trim(line.substr(0, eq)));
        const std::string value = trim(line.substr(eq + 1));
        if (inLine) {
            if (key == "romdir")
                romdir = value;
            else
                return failAt(lineNo, "unknown key '" + key + "' in [line]");
            continue;
        }
        if (inShift) {
            std::string why;
            if (!parseShiftKey(key, value, &*shift, &why))
                return failAt(lineNo, why.rfind("unknown key", 0) == 0
                                          ? why
                                          : "bad value '" + value + "' for " + key + ": " + why);
            continue;
        }
        // Keys after [line] or [shift] are handled above, so this catches only keys before the
        // first header.
        if (sections.empty()) return failAt(lineNo, "key '" + key + "' outside a section");
        Section& s = sections.back();
        CameraConfig& c = s.cfg;
        auto bad = [&](const std::string& what) {
            return failAt(lineNo, "bad value '" + value + "' for " + key + ": " + what);
        };
        std::uint64_t n = 0;
        // Fills n through parseNumber; each key passes its own upper bound, and negatives,
        // trailing text and values above it fail.
        auto number = [&](std::uint64_t max) { return parseNumber(value, max, &n); };

        if (key == "chip") {
            // A known part number is stored in the profile's own spelling; "other" later clears
            // both XU and EM, whatever ctrl says.
            if (lowerAscii(value) == "other")
                c.chip = "other";
            else if (const ChipProfile* p = findChipProfile(value))
                c.chip = p->partNo;
            else
                return bad("not a part number of the chip list, nor 'other'");
        } else if (key == "ctrl") {
            const std::string v = lowerAscii(value);
            // Both orders of the combined value are accepted; any other spelling, or spaces around
            // the comma, fail.
            if (v == "none")
                c.xu = c.em = false;
            else if (v == "xu")
                c.xu = true, c.em = false;
            else if (v == "em")
                c.xu = false, c.em = true;
            else if (v == "xu,em" || v == "em,xu")
                c.xu = c.em = true;
            else
                return bad("expected XU, EM, XU,EM or none");
        } else if (key == "rom") {
            const std::string v = lowerAscii(value);
            if (v.rfind("spi:", 0) == 0) {
                const std::string flash = trim(value.substr(4));
                if (lowerAscii(flash) == "unknown")
                    c.flashName = "unknown";
                else if (const FlashChipRow* row = findFlashRow(flash))
                    c.flashName = row->name;
                else
                    return bad("not a flash-table name, nor 'unknown'");
                c.rom = RomKind::SpiFlash;
            } else if (v.rfind("eeprom:", 0) == 0) {
                // Same power-of-two rule as in [shift]: 512 to 32768 bytes.
                if (!parseNumber(trim(value.substr(7)), 0x8000, &n) || n < 512 || (n & (n - 1)) != 0)
                    return bad("EEPROM size must be a power of two from 512 to 32768");
                c.rom = RomKind::Eeprom;
                c.eepromBytes = static_cast<std::uint32_t>(n);
            } else {
                return bad("expected spi:<flash name>, spi:unknown or eeprom:<bytes>");
            }
        } else if (key == "driver") {
            const std::string v = lowerAscii(value);
            if (v == "class")
                c.driver = DriverMode::Class;
            else if (v == "maker")
                c.driver = DriverMode::Maker;
            else if (v == "none")
                c.driver = DriverMode::None;
            else
                return bad("expected class, maker or none");
        } else if (key == "nodes") {
            if (!parseNodes(value, &c.nodes))
                return bad("expected node types (processing, selector, vendor, h264, other), vendor and h264 once");
            s.nodesLine = lineNo;
        } else if (key == "image") {
            s.image = value;
            s.imageLine = lineNo;
        } else if (key == "vid" || key == "pid" || key == "rev") {
            if (!number(0xFFFF)) return bad("expected a 16-bit number");
            (key == "vid" ? c.vid : key == "pid" ? c.pid : c.rev) = static_cast<std::uint16_t>(n);
        } else if (key == "mi") {
            if (!number(0xFF)) return bad("expected an 8-bit number");
            c.mi = static_cast<std::uint8_t>(n);
        } else if (key == "instance") {
            // Only '#', '\', '/' and spaces are refused; other characters pass unchanged.
            if (value.empty() || value.find_first_of("#\\/ ") != std::string::npos)
                return bad("no '#', '\\', '/' or blanks");
            c.instance = value;
        } else if (key == "taken_by") {
            if (value.empty() || value.size() > 64) return bad("expected 1 to 64 characters");
            if (std::any_of(value.begin(), value.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }))
                return bad("no control characters");
            c.takenBy = value;
        } else if (key == "port" || key == "serial") {
            // A port names a fixture's place in a comma-separated list: no commas in it.
            if (value.empty() || value.size() > 200) return bad("expected 1 to 200 characters");
            if (key == "port" && value.find(',') != std::string::npos) return bad("no ','");
            if (std::any_of(value.begin(), value.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }))
                return bad("no control characters");
            (key == "port" ? c.port : c.serial) = value;
        } else if (key == "name") {
            if (value.empty()) return bad("empty");
            // The name is not decoded as UTF-8: each byte becomes one wide character, so only
            // ASCII names come through as written.
            c.friendlyName = std::wstring(value.begin(), value.end());
        } else if (key == "latency_us") {
            if (!number(1'000'000)) return bad("expected microseconds up to 1000000");
            c.latencyUs = static_cast<std::uint32_t>(n);
        } else if (key == "async_io") {
            if (!parseBool(value, &c.asyncIo)) return bad("expected yes or no");
        } else if (key == "sector_erase_ms" || key == "block_erase_ms" || key == "chip_erase_ms" ||
                   key == "eeprom_write_ms" || key == "status_write_ms") {
            if (!number(60'000)) return bad("expected milliseconds up to 60000");
            // n is at most 60000, so n * 1000 stays within 32 bits: 60000 ms becomes 60,000,000
            // us.
            const auto us = static_cast<std::uint32_t>(n * 1000);
            if (key == "sector_erase_ms")
                c.timings.sectorEraseUs = us;
            else if (key == "block_erase_ms")
                c.timings.blockEraseUs = us;
            else if (key == "chip_erase_ms")
                c.timings.chipEraseUs = us;
            else if (key == "status_write_ms")
                c.timings.statusWriteUs = us;
            else
                c.timings.eepromWriteCycleUs = us;
        } else if (key == "page_program_us" || key == "spi_byte_us") {
            if (!number(1'000'000)) return bad("expected microseconds up to 1000000");
            (key == "page_program_us" ? c.timings.pageProgramUs : c.timings.spiByteUs) = static_cast<std::uint32_t>(n);
        } else if (key == "reset_removal_ms" || key == "reset_arrival_ms") {
            if (!number(60'000)) return bad("expected milliseconds up to 60000");
            (key == "reset_removal_ms" ? c.timings.resetRemovalMs : c.timings.resetArrivalMs) =
                static_cast<std::uint32_t>(n);
        } else if (key == "fail_request" || key == "vanish_at" || key == "short_reply") {
            // ~0ull means no upper bound here; parseNumber's check for a leading '-' is what stops
            // "-1" from wrapping to the largest value and being accepted.
            if (!number(~0ull)) return bad("expected a request number");
            (key == "fail_request" ? c.faults.failRequest
             : key == "vanish_at"  ? c.faults.vanishAtRequest
                                   : c.faults.shortReplyRequest) = n;
        } else if (key == "fail_selector") {
            if (!number(0xFF)) return bad("expected a selector 0 to 0xFF");
            c.faults.failSelector = static_cast<int>(n);
        } else if (key == "flash_busy") {
            if (!parseBool(value, &c.faults.flashBusyForever)) return bad("expected yes or no");
        } else if (key == "spi_stuck") {
            if (!parseBool(value, &c.faults.spiEngineStuck)) return bad("expected yes or no");
        } else if (key == "status") {
            if (!number(0xFF)) return bad("expected an 8-bit status");
            c.initialStatus = static_cast<std::uint8_t>(n);
        } else if (key == "hwver") {
            if (!number(0xFF)) return bad("expected an 8-bit number");
            c.hwVer = static_cast<std::uint8_t>(n);
        } else if (key == "setfile") {
            if (value.size() > 12) return bad("at most 12 characters");
            c.setfileVer = value;
        } else if (key == "intfwver") {
            if (value.size() > 11) return bad("at most 11 characters");
            c.intFwVer = value;
        } else if (key == "sensor_apid" || key == "ext_fw_ver") {
            if (!number(0xFFFF)) return bad("expected a 16-bit number");
            (key == "sensor_apid" ? c.sensorApId : c.extFwVer) = static_cast<std::uint16_t>(n);
        } else {
            return failAt(lineNo, "unknown key '" + key + "' in [" + s.name + "]");
        }
    }

    std::string dir;
    if (!romdir.empty()) {
        dir = resolve(base, romdir);
        // romdir is resolved against the line file's folder and created only when it is given.
        if (!makeDirs(dir)) return failAt(0, "cannot create romdir " + dir);
    }
    // Both keys must appear in [shift], since ports starts empty and cameras at 0 once the section
    // is opened.
    if (shift && shift->ports.empty()) return failAt(shiftLine, "[shift] needs ports");
    if (shift && shift->cameras == 0) return failAt(shiftLine, "[shift] needs cameras");
    // Two cameras cannot sit in one port (a camera without a port takes "1-<position>"), nor a
    // camera in a port of the shift.
    std::map<std::string, std::string> portOwners;
    if (shift)
        for (const auto& port : shift->ports) portOwners.emplace(port, "shift");
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Section& s = sections[i];
        // A camera without a port takes "1-" plus its position among the sections, counted from 1.
        // With shift ports = 4, a first camera section without a port therefore defaults to 1-1
        // and is reported as sharing the shift's port.
        const std::string port = s.cfg.port.empty() ? "1-" + std::to_string(i + 1) : s.cfg.port;
        // emplace keeps the first owner and returns it when the port is taken; that owner names
        // the other section (or the shift) in the message.
        const auto [at, fresh] = portOwners.emplace(port, s.name);
        if (!fresh) return failAt(s.line, "[" + s.name + "] sits in port " + port + " like [" + at->second + "]");
    }
    out->cameras.clear();
    out->shift = shift;
    for (auto& s : sections) {
        // chip = other wins over any ctrl key, whatever their order; the h264 check that follows
        // then refuses such a camera if its nodes name h264.
        if (s.cfg.chip == "other") s.cfg.xu = s.cfg.em = false;
        // the encoder belongs to the extended command set
        if (!s.cfg.xu && nodeOf(s.cfg, NodeType::H264)) return failAt(s.nodesLine, "an h264 node needs ctrl = XU");
        std::string why;
        // The image path is relative to the line file's folder, like romdir.
        if (!s.image.empty() && !readImage(resolve(base, s.image), &s.cfg.image, &why)) return failAt(s.imageLine, why);
        if (!dir.empty()) {
            std::string file = s.name;
            // Characters other than letters, digits, '-', '_' and '.' become '-', so [camera 1]
            // gets the file camera-1.rom in romdir.
            for (auto& ch : file)
                if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_' && ch != '.') ch = '-';
            s.cfg.romFile = dir + "/" + file + ".rom";
        }
        out->cameras.push_back(std::move(s.cfg));
    }
    return true;
}

// Returns null with *error set when parsing fails; otherwise a new world with one camera per
// section, added in file order. The shift setup is parsed but adds no camera here.
std::shared_ptr<EmuWorld> loadLineFile(const std::string& path, std::string* error) {
    LineDescription line;
    if (!parseLineFile(path, &line, error)) return nullptr;
    auto world = std::make_shared<EmuWorld>();
    for (const auto& cfg : line.cameras) world->addCamera(cfg);
    return world;
}

// Brings a running world in line with a re-read description. Cameras named "camera ..." that have
// no section any more are released, and each section without a camera of its name gets one added.
void followLine(EmuWorld& world, const LineDescription& line) {
    for (std::size_t i = 0; i < world.cameraCount(); ++i) {
        EmuCamera& camera = world.camera(i);
        const std::string& name = camera.config().name;
        if (name.rfind("camera ", 0) != 0) continue;  // the shift's: the operator plugs and takes them
        if (camera.released()) continue;
        const bool described = std::any_of(line.cameras.begin(), line.cameras.end(),
                                           [&](const CameraConfig& c) { return c.name == name; });
        // Release goes by position i in the world.
        if (!described) world.release(i);
    }
    // only a section without a camera plugs one: a camera that left the bus stays gone while its
    // section stays, as a camera that fell off a physical line stays off it
    for (const auto& cfg : line.cameras)
        if (!world.findCamera(cfg.name)) world.addCamera(cfg);
}

}  // namespace lumo::os::emu
