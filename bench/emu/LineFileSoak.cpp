// A line-file soak: a line of ports whose line file is edited again and again, each edit taking
// one camera's section away and adding a new section at the same port, as an operator swaps
// cameras on a physical line. Every new camera gets a host's traffic of one image written
// through its protocol (so it holds a request log as a line's camera does). The process's
// resident memory is printed at the start, the middle and the end: a line-file soak of any
// length must hold no more than the line's cameras.
//
//   emu_line_soak [plugs] [ports]      (defaults 2000 and 16; LUMO_LINE_SOAK_PLUGS also sets plugs)
//
// On the virtual clock, so the cameras' own times cost nothing; not a test (it prints figures).
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/emu/EmuWorld.h"

namespace {

using namespace lumo::os;
using namespace lumo::os::emu;

long residentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The line file: one section per port, each named after the plug that put its camera there.
std::string lineText(const std::vector<std::size_t>& plugAt) {
    std::ostringstream text;
    for (std::size_t port = 0; port < plugAt.size(); ++port)
        text << "[camera " << plugAt[port] << "]\nport = 1-" << port + 1 << "\nserial = SOAK" << plugAt[port] << "\n\n";
    return text.str();
}

// One vendor-unit request through the device path, as a host sends it.
bool send(IDeviceHandle& handle, bool set, std::uint8_t selector, std::uint8_t* data, std::uint32_t length) {
    std::array<std::uint8_t, 32> ksp{};
    const auto unit = guids::kVendorXu.toBytes();
    std::memcpy(ksp.data(), unit.data(), 16);
    ksp[16] = selector;
    const std::uint32_t flags = set ? 0x10000002u : 0x10000001u;
    for (int i = 0; i < 4; ++i) ksp[20 + i] = static_cast<std::uint8_t>(flags >> (8 * i));
    ksp[24] = 2;  // the vendor unit's node on a camera without encoder
    std::uint32_t bytes = 0, error = 0;
    std::unique_ptr<IPendingIo> pending;
    return handle.DeviceIoControl(IOCTL_KS_PROPERTY, ksp.data(), 32, data, length, &bytes, &pending, &error);
}

// A host's traffic for one camera: its hardware version, then a 64 KB image in 32-byte chunks the
// way a controller without "EM" takes them (three 8-byte pieces, write protection off, the last
// piece with its commit): about 10,000 requests in its log.
void serve(EmuWorld& world, std::size_t index) {
    std::uint32_t error = 0;
    auto handle = world.CreateFile(world.camera(index).devicePath(), 0xC0000000, 0, 0x40000080, &error);
    if (!handle) {
        std::fprintf(stderr, "cannot open camera %zu (error %u)\n", index, error);
        std::exit(1);
    }
    std::uint8_t hw = 0;
    send(*handle, false, 0x0A, &hw, 1);
    std::array<std::uint8_t, 35> block{};
    for (std::uint32_t address = 0; address < 0x10000; address += 32) {
        block[1] = static_cast<std::uint8_t>(address >> 8);
        block[2] = static_cast<std::uint8_t>(address);
        for (int piece = 0; piece < 3; ++piece) {
            block[0] = 0x88;
            std::memset(block.data() + 3, static_cast<int>(address / 32 + piece), 8);
            send(*handle, true, 0x03, block.data(), 35);
        }
        std::uint8_t wp = 0;
        send(*handle, true, 0x0E, &wp, 1);
        block[0] = 0xA8;
        send(*handle, true, 0x03, block.data(), 35);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t plugs = 2000, ports = 16;
    if (const char* env = std::getenv("LUMO_LINE_SOAK_PLUGS")) plugs = std::strtoul(env, nullptr, 10);
    if (argc > 1) plugs = std::strtoul(argv[1], nullptr, 10);
    if (argc > 2) ports = std::strtoul(argv[2], nullptr, 10);
    if (plugs < 2 || ports < 1 || ports > 256) {
        std::fprintf(stderr, "usage: emu_line_soak [plugs >= 2] [ports 1..256]\n");
        return 2;
    }
    const auto clock = VirtualClock::install();
    const auto dir = std::filesystem::temp_directory_path() / ("lumo-line-soak-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "line.ini").string();
    auto edit = [&](const std::vector<std::size_t>& plugAt) {
        std::ofstream(path, std::ios::trunc) << lineText(plugAt);
    };

    std::vector<std::size_t> plugAt(ports);
    for (std::size_t p = 0; p < ports; ++p) plugAt[p] = p + 1;
    edit(plugAt);
    std::string error;
    auto world = loadLineFile(path, &error);
    if (!world) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    world->settle();
    for (std::size_t i = 0; i < world->cameraCount(); ++i) serve(*world, i);

    auto report = [&](const char* when, std::size_t done) {
        std::size_t present = 0, holding = 0;
        for (std::size_t i = 0; i < world->cameraCount(); ++i) {
            present += world->camera(i).present() ? 1 : 0;
            holding += world->camera(i).romSize() != 0 ? 1 : 0;
        }
        std::printf("%-6s plugs %6zu  RSS %8ld kB  cameras present %zu, holding a ROM %zu, indexes %zu\n", when, done,
                    residentKb(), present, holding, world->cameraCount());
        std::fflush(stdout);
        return residentKb();
    };
    const long start = report("start", ports);
    long middle = 0;
    std::size_t middleDone = 0;
    std::size_t next = ports + 1;
    for (std::size_t done = ports; done < plugs; ++done) {
        // the operator takes the camera of one port away and plugs a new one into it
        const std::size_t port = done % ports;
        plugAt[port] = next++;
        edit(plugAt);
        LineDescription line;
        if (!parseLineFile(path, &line, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        followLine(*world, line);
        world->settle();
        const auto index = world->findCamera("camera " + std::to_string(plugAt[port]));
        if (!index) {
            std::fprintf(stderr, "the new section's camera is missing\n");
            return 1;
        }
        serve(*world, *index);
        if (done + 1 == plugs / 2) {
            middle = report("middle", done + 1);
            middleDone = done + 1;
        }
    }
    const long end = report("end", plugs);
    if (middleDone != 0 && plugs > middleDone)
        std::printf("growth from the middle to the end: %.1f kB per plug\n",
                    static_cast<double>(end - middle) / static_cast<double>(plugs - middleDone));
    std::printf("growth from the start to the end: %ld kB over %zu plugs\n", end - start, plugs - ports);
    world.reset();
    installClock(nullptr);
    std::filesystem::remove_all(dir);
    return 0;
}
