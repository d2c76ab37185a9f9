// lumo-usbip: the cameras of an emulated line presented to the kernel as USB devices through
// the USB/IP virtual host controller, so the kernel's uvcvideo binds to each of them. Commands,
// one a line, on a FIFO: "attach NAME", "detach NAME", "unplug-after COUNT NAME" (the camera
// leaves the bus at its COUNT-th extension-unit request from then on), "unplug-at-write COUNT
// NAME" (at its COUNT-th ROM write from then on), "at-write NAME attach OTHER" and "at-write NAME
// detach OTHER" (carried out at NAME's next ROM write, before it is answered), "requests" (prints
// the number of extension-unit requests served) and "quit".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/emu/EmuWorld.h"
#include "tests/kernel/UsbipCameraServer.h"

namespace {

using namespace lumo;

int usage() {
    std::fprintf(stderr,
                 "usage: lumo-usbip LINEFILE --control FIFO [--held NAME]... [--standard-h264 NAME]...\n"
                 "                  [--other-lengths NAME]... [--vhci DIR]\n"
                 "  presents every camera section of LINEFILE (all but the held ones attached at start)\n");
    return 2;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::string lineFile, control, vhci = "/sys/devices/platform/vhci_hcd.0";
    std::set<std::string> held, standardH264, otherLengths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--control" && i + 1 < argc)
            control = argv[++i];
        else if (a == "--held" && i + 1 < argc)
            held.insert(argv[++i]);
        else if (a == "--standard-h264" && i + 1 < argc)
            standardH264.insert(argv[++i]);
        else if (a == "--other-lengths" && i + 1 < argc)
            otherLengths.insert(argv[++i]);
        else if (a == "--vhci" && i + 1 < argc)
            vhci = argv[++i];
        else if (lineFile.empty() && a[0] != '-')
            lineFile = a;
        else
            return usage();
    }
    if (lineFile.empty() || control.empty()) return usage();
    std::string error;
    os::emu::LineDescription line;
    if (!os::emu::parseLineFile(lineFile, &line, &error)) {
        std::fprintf(stderr, "lumo-usbip: %s\n", error.c_str());
        return 1;
    }
    auto world = os::emu::loadLineFile(lineFile, &error);
    if (!world) {
        std::fprintf(stderr, "lumo-usbip: %s\n", error.c_str());
        return 1;
    }
    if (::mkfifo(control.c_str(), 0600) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "lumo-usbip: mkfifo %s: %s\n", control.c_str(), std::strerror(errno));
        return 1;
    }
    // read and write: the FIFO never reads as ended when a writer closes it
    const int fd = ::open(control.c_str(), O_RDWR | O_CLOEXEC);
    std::FILE* commands = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
    if (!commands) {
        std::fprintf(stderr, "lumo-usbip: %s: %s\n", control.c_str(), std::strerror(errno));
        return 1;
    }

    kerneltest::CUsbipCameraServer server(world, vhci);
    for (const auto& cam : line.cameras) {
        if (!server.Add(cam.name, standardH264.count(cam.name) != 0, otherLengths.count(cam.name) != 0, &error) ||
            (!held.count(cam.name) && !server.Attach(cam.name, &error))) {
            std::fprintf(stderr, "lumo-usbip: %s\n", error.c_str());
            return 1;
        }
    }
    std::fprintf(stderr, "lumo-usbip: ready\n");

    char buf[512];
    while (std::fgets(buf, sizeof buf, commands)) {
        const std::string cmd = trimmed(buf);
        bool ok = true;
        if (cmd == "requests") {
            std::fprintf(stderr, "lumo-usbip: requests %llu\n", static_cast<unsigned long long>(server.UnitRequests()));
        } else if (cmd == "quit") {
            break;
        } else if (!cmd.empty()) {
            ok = server.Carry(cmd, &error);
        }
        if (!ok) std::fprintf(stderr, "lumo-usbip: %s\n", error.c_str());
        error.clear();
    }
    server.DetachAll();
    return 0;
}
