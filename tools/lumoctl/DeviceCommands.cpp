// lumoctl's commands over the exports. Every device command enumerates first (and, for list
// and the ROM commands, detects the ROMs), so each run sees the cameras as they are now.
#include "tools/lumoctl/DeviceCommands.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "sdk/LumoSDK.h"
#include "tools/lumoctl/Failure.h"
#include "tools/lumoctl/HexText.h"
#include "tools/lumoctl/JsonLine.h"

namespace {

using lumoctl::Bytes;
using lumoctl::Json;

struct Context {
    std::function<std::uint8_t()> index;
    std::function<bool()> json;
};

using lumoctl::Fail;

std::uint32_t number(const std::string& text, const char* what, std::uint64_t max = 0xFFFFFFFFu) {
    auto v = lumoctl::ParseHexNumber(text, max);
    if (!v) {
        char limit[24];
        std::snprintf(limit, sizeof limit, "0x%llX", static_cast<unsigned long long>(max));
        Fail(std::string("bad ") + what + " \"" + text + "\" (hex, at most " + limit + ")");
    }
    return *v;
}

std::wstring widen(const std::string& s) {
    std::setlocale(LC_CTYPE, "");
    std::mbstate_t state{};
    const char* src = s.c_str();
    std::size_t n = std::mbsrtowcs(nullptr, &src, 0, &state);
    if (n == static_cast<std::size_t>(-1)) Fail("path \"" + s + "\" is not valid text");
    std::wstring out(n, L'\0');
    src = s.c_str();
    state = std::mbstate_t{};
    std::mbsrtowcs(out.data(), &src, n, &state);
    return out;
}

// The keys of a file named with --trusted-keys-file: every line that is not empty and not a
// public key file's comment line ("untrusted comment: ..."), so one or more .pub files put
// together, or key lines alone. A key given with --trusted-key is key text, never a file's name.
std::vector<std::string> keysOfFile(const std::string& path) {
    std::ifstream f(path);
    if (!f) Fail("cannot read the trusted keys file " + path);
    std::vector<std::string> keys;
    for (std::string line; std::getline(f, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.rfind("untrusted comment:", 0) == 0) continue;
        keys.push_back(line);
    }
    if (keys.empty()) Fail("the trusted keys file " + path + " holds no key");
    return keys;
}

// The image file's bytes, read once through one descriptor: only a regular file (a FIFO or a
// device in its place is refused at once, never waited on).
std::vector<std::uint8_t> readImageFile(const std::string& path) {
#if defined(_WIN32)
    std::ifstream f(path, std::ios::binary);
    if (!f) Fail("cannot open " + path);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) Fail("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Fail(path + " is not a regular file");
    }
    std::vector<std::uint8_t> data;
    std::uint8_t buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            Fail("cannot read " + path + ": " + std::strerror(e));
        }
        if (n == 0) break;
        data.insert(data.end(), buffer, buffer + n);
        if (data.size() > 0x10000u) break;  // longer than any ROM: told below
    }
    ::close(fd);
    return data;
#endif
}

// The trusted comment of FILE.minisig, verified over data against one of the keys; else fails
// with the reason.
std::string verifySignature(const std::string& file, const std::vector<std::uint8_t>& data,
                            const std::vector<std::string>& keys) {
    std::string list;
    for (const std::string& k : keys) list += (list.empty() ? "" : ",") + k;
    const std::wstring signature = widen(file + ".minisig");
    char comment[8192] = "", reason[512] = "";
    if (!TAVIX_VerifyBinSignature(data.data(), static_cast<std::uint32_t>(data.size()), signature.c_str(), list.c_str(),
                                  comment, sizeof comment, reason, sizeof reason))
        Fail(file + " is not approved: " + reason + "; nothing was written");
    return comment;
}

// The product version of one of our files ("v1.1.1000.0"), or nothing.
std::optional<std::string> productVersion(const std::string& file) {
    std::wstring v;
    if (!TAVIX_GetProductVersion(widen(file).c_str(), v)) return std::nullopt;
    std::string narrow;
    for (wchar_t c : v) narrow += static_cast<char>(c < 0x80 ? c : '?');
    return narrow;
}

std::uint8_t devCount() {
    std::uint8_t count = 0;
    TAVIX_GetDevCount(&count);
    return count;
}

constexpr const char* kEnumFailed = "enumeration failed: the cameras could not be walked";

// Enumerates when nothing is registered yet: false when the enumeration could not walk the
// cameras. (A camera that failed on the way is listed as not admitted; the walk goes on.)
bool enumerate() {
    return devCount() != 0 || TAVIX_EnumDevs() != 0;
}

// Enumerates when nothing is registered yet and checks the chosen index. A failed enumeration
// ends the command: its cameras are not all there (see lumoctl list).
std::uint8_t openCamera(const Context& ctx, bool detectRom) {
    if (!enumerate()) Fail(kEnumFailed);
    const std::uint8_t count = devCount();
    const std::uint8_t index = ctx.index();
    if (index >= count) {
        Fail(count == 0 ? std::string("no camera found")
                        : "no camera at index " + std::to_string(index) + " (" + std::to_string(count) + " found)");
    }
    if (detectRom) TAVIX_QueryExtRom();
    return index;
}

// Size 0: the detection failed, and the controller may be on another ROM's route; an unknown
// size: nothing tells where the ROM ends. Neither ROM is read or written.
void requireDetectedRom(std::uint8_t index) {
    std::uint32_t romSize = 0;
    if (!TAVIX_GetFlashSize(&romSize, index) || romSize == 0 || romSize == 0xFFFFFFFFu) Fail("ROM not detected");
}

// "--unprotect": lifts the ROM's write protection for one command and restores it when the
// command ends, failed or not. Each lumoctl run detects the ROM afresh, and detection protects
// it again, so a "rom protect off" of an earlier run does not reach an EEPROM (its protection
// is a pin the controller drives, set at every detection).
class UnprotectedRom {
public:
    UnprotectedRom(bool lift, std::uint8_t index) : m_lifted(lift), m_index(index) {
        if (m_lifted && !TAVIX_ExtRomWriteEnable(1, m_index)) Fail("rom protect off failed");
    }
    ~UnprotectedRom() noexcept(false) {
        if (!m_lifted) return;
        // A failure of the command itself is the reason to report; a failed restore after
        // a good command is one of its own, since the ROM is left writable.
        if (!TAVIX_ExtRomWriteEnable(0, m_index) && std::uncaught_exceptions() == 0)
            Fail("rom protect on failed: the ROM is left writable");
    }
    UnprotectedRom(const UnprotectedRom&) = delete;
    UnprotectedRom& operator=(const UnprotectedRom&) = delete;

private:
    bool m_lifted;
    std::uint8_t m_index;
};

void checkRange(std::uint32_t address, std::uint32_t length) {
    if (length == 0) Fail("length 0");
    if (static_cast<std::uint64_t>(address) + length > 0x10000u) Fail("address range beyond 0xFFFF");
}

void printData(const Context& ctx, std::uint8_t index, std::uint32_t address, const Bytes& data) {
    if (ctx.json()) {
        lumoctl::PrintJsonLine({{"index", index},
                                {"address", lumoctl::Hex0x4(address)},
                                {"length", data.size()},
                                {"data", lumoctl::HexBytes(data.data(), data.size())}});
    } else {
        std::fputs(lumoctl::HexDump(address, data.data(), data.size()).c_str(), stdout);
    }
}

void printOk(const Context& ctx, std::uint8_t index, const char* what) {
    if (ctx.json()) {
        lumoctl::PrintJsonLine({{"index", index}, {what, "ok"}});
    } else {
        std::printf("%s: ok\n", what);
    }
}

using ReadFn = int32_t (*)(uint16_t, uint32_t, uint8_t*, uint8_t);
using WriteFn = int32_t (*)(uint16_t, uint32_t, const uint8_t*, uint8_t);

// "<space> read ADDR LEN" and "<space> write ADDR HEXBYTES".
void addSpace(CLI::App& app, const char* name, const char* help, ReadFn readFn, WriteFn writeFn,
              std::shared_ptr<Context> ctx) {
    auto* space = app.add_subcommand(name, help);
    space->require_subcommand(1);
    auto* rd = space->add_subcommand("read", "read LEN bytes at ADDR (hex)");
    auto addr = std::make_shared<std::string>();
    auto len = std::make_shared<std::string>();
    rd->add_option("ADDR", *addr, "address (hex)")->required();
    rd->add_option("LEN", *len, "length (hex)")->required();
    rd->callback([=] {
        const std::uint32_t a = number(*addr, "address", 0xFFFF);
        const std::uint32_t n = number(*len, "length", 0x10000);
        checkRange(a, n);
        const std::uint8_t index = openCamera(*ctx, false);
        Bytes data(n);
        if (!readFn(static_cast<uint16_t>(a), n, data.data(), index)) Fail(std::string(name) + " read failed");
        printData(*ctx, index, a, data);
    });
    if (writeFn == nullptr) return;
    auto* wr = space->add_subcommand("write", "write HEXBYTES at ADDR (hex)");
    auto waddr = std::make_shared<std::string>();
    auto words = std::make_shared<std::vector<std::string>>();
    wr->add_option("ADDR", *waddr, "address (hex)")->required();
    wr->add_option("HEXBYTES", *words, "bytes: 0102, 01 02 or 0x01,0x02")->required();
    wr->callback([=] {
        const std::uint32_t a = number(*waddr, "address", 0xFFFF);
        auto bytes = lumoctl::ParseHexBytes(*words);
        if (!bytes || bytes->empty()) Fail("bad hex bytes");
        checkRange(a, static_cast<std::uint32_t>(bytes->size()));
        const std::uint8_t index = openCamera(*ctx, false);
        if (!writeFn(static_cast<uint16_t>(a), static_cast<uint32_t>(bytes->size()), bytes->data(), index))
            Fail(std::string(name) + " write failed");
        printOk(*ctx, index, (std::string(name) + " write").c_str());
    });
}

// Where a camera sits, or where a camera that is not held was seen (UTF-8 texts, empty when
// the system could not tell or the camera has no serial number).
struct Place {
    std::string port, serial, reason;
};

// False when the system could not be asked (the place then holds what was read).
bool cameraPlace(std::uint8_t index, Place* place) {
    char port[TAVIX_PLACE_TEXT_SIZE] = {}, serial[TAVIX_PLACE_TEXT_SIZE] = {};
    const bool ok =
        (TAVIX_GetDevPort(port, sizeof port, index) != 0) & (TAVIX_GetDevSerial(serial, sizeof serial, index) != 0);
    *place = {port, serial, {}};
    return ok;
}

// The cameras seen but not held; a failed read is added to failures.
std::vector<Place> notAdmitted(std::vector<std::string>* failures) {
    std::vector<Place> list;
    std::uint32_t count = 0;
    if (!TAVIX_GetNotAdmittedCount(&count)) {
        failures->push_back("the cameras not admitted could not be counted");
        return list;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        char port[TAVIX_PLACE_TEXT_SIZE] = {}, serial[TAVIX_PLACE_TEXT_SIZE] = {}, reason[TAVIX_PLACE_TEXT_SIZE] = {};
        if (!TAVIX_GetNotAdmitted(i, port, sizeof port, serial, sizeof serial, reason, sizeof reason)) {
            failures->push_back("camera not admitted " + std::to_string(i) + " could not be read");
            continue;
        }
        list.push_back({port, serial, reason});
    }
    return list;
}

// "port 1-1.3  serial ABC123", a dash for what is unknown or absent.
std::string placeColumns(const Place& place) {
    return "port " + (place.port.empty() ? "-" : place.port) + "  serial " +
           (place.serial.empty() ? "-" : place.serial);
}

void addList(CLI::App& app, std::shared_ptr<Context> ctx) {
    auto* list = app.add_subcommand("list", "list the cameras, and those seen but not admitted");
    list->callback([=] {
        // What went wrong is told after the list: the cameras found are shown either way.
        std::vector<std::string> failures;
        if (!enumerate()) failures.push_back(std::string(kEnumFailed) + ": the list may be incomplete");
        const std::uint8_t count = devCount();
        if (count > 0) TAVIX_QueryExtRom();
        Json cameras = Json::array();
        for (std::uint8_t i = 0; i < count; ++i) {
            std::uint16_t vid = 0, pid = 0, bcd = 0, apId = 0, fwVer = 0;
            std::uint8_t sig[5] = {}, part[9] = {}, setfile[13] = {}, ctrlVer[12] = {};
            std::uint32_t romSize = 0;
            const bool hasIds = TAVIX_GetPidVid(&vid, &pid, i) != 0;
            // Every read is made, so one that fails leaves its own fields only at their defaults.
            const bool readAll = (TAVIX_GetBcdDevice(&bcd, i) != 0) & (TAVIX_GetBackendInfo(sig, part, i) != 0) &
                                 (TAVIX_GetModuleInfo(&apId, &fwVer, setfile, i) != 0) &
                                 (TAVIX_GetFlashSize(&romSize, i) != 0) & (TAVIX_GetXuCtrlVer(ctrlVer, i) != 0);
            // What the ROM's own firmware header names (0: none of this chip); it differs from
            // the size only when the part was probed (--probe).
            std::uint32_t headerSize = 0;
            const bool readHeader = TAVIX_GetDevHeaderRomSize(&headerSize, i) != 0;
            const bool headerDisagrees = headerSize != 0 && headerSize != romSize && romSize != 0 &&
                                         romSize != 0xFFFFFFFFu;
            Place place;
            if (!readAll || !readHeader || !cameraPlace(i, &place))
                failures.push_back("camera " + std::to_string(i) + ": not all of its identity could be read");
            // The exports give the ROM size only; the family's EEPROMs hold at most 32 KB
            // and its flashes at least 64 KB, which tells the kinds apart.
            const char* romType = romSize == 0xFFFFFFFFu || romSize == 0 ? "unknown"
                                  : romSize <= 0x8000u                   ? "eeprom"
                                                                         : "spi-flash";
            const std::string ids = hasIds ? lumoctl::Hex4(vid) + ":" + lumoctl::Hex4(pid) : "-";
            const std::string s(reinterpret_cast<char*>(sig)), p(reinterpret_cast<char*>(part)),
                sf(reinterpret_cast<char*>(setfile));
            if (ctx->json()) {
                cameras.push_back({{"index", i},
                                   {"vidPid", ids},
                                   {"bcd", lumoctl::Hex4(bcd)},
                                   {"partNo", lumoctl::Latin1ToUtf8(p)},
                                   {"signature", lumoctl::Latin1ToUtf8(s)},
                                   {"fwVersion", lumoctl::Hex4(fwVer)},
                                   {"setfileVersion", lumoctl::Latin1ToUtf8(sf)},
                                   {"sensorApId", lumoctl::Hex4(apId)},
                                   {"romType", romType},
                                   {"romSize", romSize == 0xFFFFFFFFu ? Json() : Json(romSize)},
                                   {"port", place.port},
                                   {"serial", place.serial},
                                   {"headerRomSize", headerSize}});
            } else {
                const std::string lie =
                    headerDisagrees ? "  header names " + std::to_string(headerSize) + " bytes" : std::string();
                std::printf("%u  %s  bcd %s  %s \"%s\"  fw %s  setfile %s  rom %s %s  %s%s\n", i, ids.c_str(),
                            lumoctl::Hex4(bcd).c_str(), p.c_str(), s.c_str(), lumoctl::Hex4(fwVer).c_str(), sf.c_str(),
                            romType,
                            romSize == 0xFFFFFFFFu ? "size unknown" : (std::to_string(romSize) + " bytes").c_str(),
                            placeColumns(place).c_str(), lie.c_str());
            }
        }
        // Cameras that were seen but are not held: a line each with a dash for the index.
        const std::vector<Place> others = notAdmitted(&failures);
        if (ctx->json()) {
            Json notAdmittedJson = Json::array();
            for (const Place& other : others)
                notAdmittedJson.push_back({{"port", other.port}, {"serial", other.serial}, {"reason", other.reason}});
            Json listJson = {{"cameras", std::move(cameras)}, {"notAdmitted", std::move(notAdmittedJson)}};
            // Only a list that may be incomplete carries "errors".
            if (!failures.empty()) {
                listJson["complete"] = false;
                listJson["errors"] = failures;
            }
            lumoctl::PrintJsonLine(listJson);
        } else {
            if (count == 0) std::printf("no camera\n");
            for (const Place& other : others)
                std::printf("-  %s  not admitted: %s\n", placeColumns(other).c_str(), other.reason.c_str());
        }
        if (failures.empty()) return;
        for (const std::string& failure : failures) std::fprintf(stderr, "lumoctl: %s\n", failure.c_str());
        throw CLI::RuntimeError(1);  // the list is printed already, in either form
    });
}

void progress(const char* what, std::uint32_t done, std::uint32_t total) {
    std::fprintf(stderr, "\r%s %u/%u bytes (%u%%)", what, done, total,
                 static_cast<unsigned>(total ? 100ull * done / total : 100));
    if (done == total) std::fputc('\n', stderr);
}

constexpr std::uint32_t kRomChunk = 0x400;
constexpr std::uint32_t kRomProgressFrom = 0x1000;  // shorter transfers stay quiet
constexpr std::uint32_t kEraseWaitMs = 5000;

// Reads n bytes at address in chunks, with progress under label for long reads; a failed
// read ends the command with failure + the address.
Bytes readRom(std::uint8_t index, std::uint32_t address, std::uint32_t n, const char* label, const char* failure) {
    Bytes data(n);
    for (std::uint32_t done = 0; done < n;) {
        const std::uint32_t piece = std::min(kRomChunk, n - done);
        if (!TAVIX_ExtRomRead(static_cast<uint16_t>(address + done), piece, data.data() + done, index))
            Fail(failure + lumoctl::Hex4(address + done));
        done += piece;
        if (n >= kRomProgressFrom) progress(label, done, n);
    }
    return data;
}

// Reads back what was written at address and fails with the first address that differs.
void verifyRom(std::uint8_t index, std::uint32_t address, const Bytes& written) {
    const Bytes back =
        readRom(index, address, static_cast<std::uint32_t>(written.size()), "verify", "rom verify: read failed at 0x");
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (back[i] != written[i]) {
            char what[80];
            std::snprintf(what, sizeof what, "rom verify failed at 0x%04X: wrote %02X, read %02X",
                          static_cast<unsigned>(address + i), written[i], back[i]);
            Fail(what);
        }
    }
}

void addRom(CLI::App& app, std::shared_ptr<Context> ctx) {
    auto* rom = app.add_subcommand("rom", "external firmware ROM");
    rom->require_subcommand(1);

    auto* rd = rom->add_subcommand("read", "read LEN bytes at ADDR; a hex dump unless -o FILE");
    auto addr = std::make_shared<std::string>(), len = std::make_shared<std::string>(),
         out = std::make_shared<std::string>();
    rd->add_option("ADDR", *addr, "address (hex)")->required();
    rd->add_option("LEN", *len, "length (hex)")->required();
    rd->add_option("-o,--output", *out, "write the bytes to FILE");
    rd->callback([=] {
        const std::uint32_t a = number(*addr, "address", 0xFFFF);
        const std::uint32_t n = number(*len, "length", 0x10000);
        checkRange(a, n);
        const std::uint8_t index = openCamera(*ctx, true);
        requireDetectedRom(index);
        const Bytes data = readRom(index, a, n, "read", "rom read failed at 0x");
        if (out->empty()) {
            printData(*ctx, index, a, data);
            return;
        }
        std::ofstream f(*out, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        f.close();  // a full disk may tell only when the last bytes go out
        if (!f) Fail("cannot write " + *out);
        printOk(*ctx, index, "rom read");
    });

    auto* wr = rom->add_subcommand(
        "write", "write FILE at ADDR and read it back (the ROM must be erased, and unprotected or --unprotect)");
    auto waddr = std::make_shared<std::string>(), file = std::make_shared<std::string>();
    auto noVerify = std::make_shared<bool>(false), writeUnprotect = std::make_shared<bool>(false);
    wr->add_option("ADDR", *waddr, "address (hex)")->required();
    wr->add_option("FILE", *file, "bytes to write")->required();
    wr->add_flag("--no-verify", *noVerify, "skip reading the bytes back");
    wr->add_flag("--unprotect", *writeUnprotect, "lift the write protection for this write, restore it after");
    auto trustedKeys = std::make_shared<std::vector<std::string>>();
    auto requireSignature = std::make_shared<bool>(false);
    auto keysFiles = std::make_shared<std::vector<std::string>>();
    wr->add_option("--trusted-key", *trustedKeys,
                   "a minisign public key, as text (the base64 line of its .pub file); FILE.minisig must verify "
                   "against one");
    wr->add_option("--trusted-keys-file", *keysFiles,
                   "a file of trusted minisign public keys (.pub files put together, or one key a line)");
    wr->add_flag("--require-signature", *requireSignature,
                 "refuse the write unless a --trusted-key or --trusted-keys-file checks FILE");
    wr->callback([=] {
        const std::uint32_t a = number(*waddr, "address", 0xFFFF);
        std::vector<std::string> keys = *trustedKeys;
        for (const std::string& path : *keysFiles)
            for (std::string& k : keysOfFile(path)) keys.push_back(std::move(k));
        // The bytes checked are the bytes written: read once, here.
        const Bytes data = readImageFile(*file);
        if (data.empty()) Fail(*file + " is empty");
        if (a + data.size() > 0x10000u) Fail("address range beyond 0xFFFF");
        if (*requireSignature && keys.empty()) Fail("--require-signature needs a --trusted-key or --trusted-keys-file");
        if (!keys.empty()) {
            const std::string comment = verifySignature(*file, data, keys);
            std::fprintf(stderr, "%s: signature verified, trusted comment: %s\n", file->c_str(), comment.c_str());
        }
        const auto n = static_cast<std::uint32_t>(data.size());
        const std::uint8_t index = openCamera(*ctx, true);
        requireDetectedRom(index);
        const UnprotectedRom unprotected(*writeUnprotect, index);
        for (std::uint32_t done = 0; done < n;) {
            const std::uint32_t piece = std::min(kRomChunk, n - done);
            if (!TAVIX_ExtRomWrite(static_cast<uint16_t>(a + done), piece, data.data() + done, index))
                Fail("rom write failed at 0x" + lumoctl::Hex4(a + done));
            done += piece;
            if (n >= kRomProgressFrom) progress("write", done, n);
        }
        // A write the ROM did not take (protected, not erased, a faulty part) is answered
        // like any other: only the bytes read back tell.
        if (!*noVerify) verifyRom(index, a, data);
        printOk(*ctx, index, "rom write");
    });

    auto* er = rom->add_subcommand("erase", "erase chip | sector N | block N, then wait for the flash");
    auto what = std::make_shared<std::string>(), num = std::make_shared<std::string>();
    er->add_option("WHAT", *what, "chip, sector or block")
        ->required()
        ->check(CLI::IsMember({"chip", "sector", "block"}));
    er->add_option("N", *num, "sector or block number (hex)");
    auto eraseUnprotect = std::make_shared<bool>(false);
    er->add_flag("--unprotect", *eraseUnprotect, "lift the write protection for this erase, restore it after");
    er->callback([=] {
        std::uint8_t n = 0;
        if (*what != "chip") {
            if (num->empty()) Fail(*what + " needs its number");
            n = static_cast<std::uint8_t>(number(*num, "number", 0xFF));
        }
        const std::uint8_t index = openCamera(*ctx, true);
        requireDetectedRom(index);  // nobody erases a ROM nobody identified
        const UnprotectedRom unprotected(*eraseUnprotect, index);
        const int32_t ok = *what == "chip"     ? TAVIX_EraseAll(index)
                           : *what == "sector" ? TAVIX_SpiCmdSectorEraseById(n, index)
                                               : TAVIX_SpiCmdBlockEraseById(n, index);
        if (!ok) Fail("rom erase " + *what + " failed");
        if (!TAVIX_SpiWaitBusReady(kEraseWaitMs, index)) Fail("flash still busy after the erase");
        printOk(*ctx, index, "rom erase");
    });

    auto* pr = rom->add_subcommand("protect", "on restores the write protection, off lifts it");
    auto state = std::make_shared<std::string>();
    pr->add_option("STATE", *state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    pr->callback([=] {
        const std::uint8_t index = openCamera(*ctx, true);
        // Lifting the protection prepares a write, which an unidentified ROM does not get;
        // restoring it is always allowed.
        if (*state == "off") requireDetectedRom(index);
        if (!TAVIX_ExtRomWriteEnable(*state == "off" ? 1 : 0, index)) Fail("rom protect " + *state + " failed");
        printOk(*ctx, index, "rom protect");
    });
}

}  // namespace

void addDeviceCommands(CLI::App& app, std::function<std::uint8_t()> index, std::function<bool()> json) {
    auto ctx = std::make_shared<Context>(Context{std::move(index), std::move(json)});
    addList(app, ctx);
    addSpace(app, "reg", "controller registers", TAVIX_RegRead, TAVIX_RegWrite, ctx);
    addSpace(app, "sensor", "image sensor registers", TAVIX_SensorRegRead, TAVIX_SensorRegWrite, ctx);
    addSpace(app, "mcu", "MCU data memory (mcu code: code memory)", TAVIX_McuDataRead, TAVIX_McuDataWrite, ctx);
    {
        // "mcu code ADDR LEN" sits beside mcu read and write.
        auto* mcu = app.get_subcommand("mcu");
        auto* code = mcu->add_subcommand("code", "read LEN bytes of MCU code memory at ADDR");
        auto addr = std::make_shared<std::string>(), len = std::make_shared<std::string>();
        code->add_option("ADDR", *addr, "address (hex)")->required();
        code->add_option("LEN", *len, "length (hex)")->required();
        code->callback([=] {
            const std::uint32_t a = number(*addr, "address", 0xFFFF);
            const std::uint32_t n = number(*len, "length", 0x10000);
            checkRange(a, n);
            const std::uint8_t i = openCamera(*ctx, false);
            Bytes data(n);
            if (!TAVIX_McuCodeRead(static_cast<uint16_t>(a), n, data.data(), i)) Fail("mcu code read failed");
            printData(*ctx, i, a, data);
        });
    }
    addRom(app, ctx);

    auto* wait = app.add_subcommand("wait", "wait until the flash is ready (MS in hex, default 0xBB8; 0: no limit)");
    auto ms = std::make_shared<std::string>("BB8");
    wait->add_option("MS", *ms, "time-out in milliseconds (hex)");
    wait->callback([=] {
        const std::uint32_t t = number(*ms, "time-out");
        const std::uint8_t i = openCamera(*ctx, true);
        if (!TAVIX_SpiWaitBusReady(t, i)) Fail("flash not ready");
        printOk(*ctx, i, "wait");
    });

    auto* load = app.add_subcommand("load", "load FILE with the image checks, against camera 0");
    auto loadFile = std::make_shared<std::string>();
    load->add_option("FILE", *loadFile, "firmware image (.bin)")->required();
    load->callback([=] {
        // The image is checked against camera 0 when there is one: not against a line half found.
        if (!enumerate()) Fail(kEnumFailed);
        Bytes image(0x10000);
        const std::wstring path = widen(*loadFile);
        if (!TAVIX_LoadBinFileFromPath(image.data(), path.c_str(), 0))
            Fail("image " + *loadFile + " refused (size, name or chip signature; see the trace log)");
        // The length of the load's one read, camera or not: never another look at the file.
        std::uint32_t size = 0;
        if (!TAVIX_GetBinLength(&size)) Fail("the library did not give the size of " + *loadFile);
        const std::uint32_t crc = TAVIX_CRC16Calculate(image.data(), size);
        if (ctx->json()) {
            lumoctl::PrintJsonLine({{"file", lumoctl::ArgumentToUtf8(*loadFile)},
                                    {"size", size},
                                    {"crc", lumoctl::Hex0x4(crc)},
                                    {"signatureChecked", devCount() != 0}});
        } else {
            std::printf("%s: %u bytes, CRC 0x%04X%s\n", loadFile->c_str(), size, crc,
                        devCount() ? "" : " (no camera: signature not checked)");
        }
    });

    auto* crc = app.add_subcommand("crc", "CRC-16 of FILE");
    auto crcFile = std::make_shared<std::string>();
    crc->add_option("FILE", *crcFile, "any file")->required();
    crc->callback([=] {
        std::ifstream f(*crcFile, std::ios::binary);
        if (!f) Fail("cannot open " + *crcFile);
        Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (data.size() > 0xFFFFFFFFu) Fail("file too large");
        const std::uint32_t v = TAVIX_CRC16Calculate(data.data(), static_cast<std::uint32_t>(data.size()));
        if (ctx->json()) {
            lumoctl::PrintJsonLine(
                {{"file", lumoctl::ArgumentToUtf8(*crcFile)}, {"size", data.size()}, {"crc", lumoctl::Hex0x4(v)}});
        } else {
            std::printf("0x%04X\n", v);
        }
    });

    auto* reset = app.add_subcommand("reset", "reset the camera (it leaves the bus and comes back)");
    reset->callback([=] {
        const std::uint8_t i = openCamera(*ctx, false);
        TAVIX_DeviceReset(i);
        printOk(*ctx, i, "reset");
    });

    auto* version = app.add_subcommand("version", "product version of FILE (a library or program of ours)");
    auto verFile = std::make_shared<std::string>();
    version->add_option("FILE", *verFile, "file")->required();
    version->callback([=] {
        const auto narrow = productVersion(*verFile);
        if (!narrow) Fail("no product version in " + *verFile);
        if (ctx->json()) {
            lumoctl::PrintJsonLine({{"file", lumoctl::ArgumentToUtf8(*verFile)}, {"version", *narrow}});
        } else {
            std::printf("%s\n", narrow->c_str());
        }
    });
}

// The file the library was loaded from, empty when unknown.
std::string libraryFile() {
#if defined(_WIN32)
    // The address of an import is the program's own thunk, so the library is asked by name.
    const HMODULE module = ::GetModuleHandleA("LumoSDK.dll");
    if (module == nullptr) return {};
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(module, path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&TAVIX_EnumDevs), &info) == 0 || info.dli_fname == nullptr) return {};
    char* real = ::realpath(info.dli_fname, nullptr);
    const std::string file = real != nullptr ? real : info.dli_fname;
    std::free(real);
    return file;
#endif
}

std::string VersionText(const char* programVersion) {
    std::string text = std::string("lumoctl ") + programVersion;
    if (const std::string file = libraryFile(); !file.empty()) {
        const auto library = productVersion(file);
        text += "\nLumoSDK " + library.value_or("(no product version)") + " (" + file + ")";
    }
    return text;
}
