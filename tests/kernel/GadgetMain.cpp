// lumo-gadget: one camera of the emulated world presented as a real USB UVC device through
// gadgetfs, so the kernel's uvcvideo driver binds to it and our programs reach it as they
// would reach hardware. The extension-unit controls are carried to the emulated camera over
// its class-driver route (device path, node requests), as a driver would.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/emu/EmuWorld.h"
#include "tests/kernel/EmuUnitControls.h"
#include "tests/kernel/UvcGadget.h"

namespace {

using namespace lumo;

int usage() {
    std::fprintf(stderr, "usage: lumo-gadget LINEFILE [CAMERA-SECTION] [--controller PATH] [--other-lengths] [--verbose]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string lineFile, section, controller = "/dev/gadget/dummy_udc";
    bool verbose = false, otherLengths = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--controller" && i + 1 < argc)
            controller = argv[++i];
        else if (a == "--verbose")
            verbose = true;
        else if (a == "--other-lengths")
            otherLengths = true;
        else if (lineFile.empty())
            lineFile = a;
        else if (section.empty())
            section = a;
        else
            return usage();
    }
    if (lineFile.empty()) return usage();
    std::string error;
    auto world = os::emu::loadLineFile(lineFile, &error);
    if (!world) {
        std::fprintf(stderr, "lumo-gadget: %s\n", error.c_str());
        return 1;
    }
    std::size_t index = 0;
    if (!section.empty()) {
        auto found = world->findCamera(section);
        if (!found) {
            std::fprintf(stderr, "lumo-gadget: %s has no section [%s]\n", lineFile.c_str(), section.c_str());
            return 1;
        }
        index = *found;
    }
    if (index >= world->cameraCount()) {
        std::fprintf(stderr, "lumo-gadget: %s describes no camera\n", lineFile.c_str());
        return 1;
    }
    const os::emu::CameraConfig& cfg = world->camera(index).config();
    auto controls = kerneltest::CEmuUnitControls::Open(*world, index, &error);
    if (!controls) {
        std::fprintf(stderr, "lumo-gadget: %s\n", error.c_str());
        return 1;
    }
    if (std::getenv("LUMO_GADGET_SELFTEST")) {
        // exercise the camera without USB: header sets and gets on every sequence control
        for (int i = 0; i < 20000; ++i) {
            std::uint8_t block[35] = {0x04, 0xFF, 0xFF};
            const std::uint8_t sel = (i % 3 == 0) ? 0x07 : (i % 3 == 1) ? 0x08 : 0x06;
            if (!controls->set(false, sel, block, 35) || !controls->get(false, sel, block, 35)) {
                std::fprintf(stderr, "selftest: request %d failed\n", i);
                return 1;
            }
        }
        std::fprintf(stderr, "selftest: ok\n");
        return 0;
    }
    kerneltest::GadgetIdentity id;
    id.vid = cfg.vid;
    id.pid = cfg.pid;
    id.bcdDevice = cfg.rev;
    std::fprintf(stderr, "lumo-gadget: presenting %s (%04X:%04X) on %s\n", cfg.name.c_str(), cfg.vid, cfg.pid,
                 controller.c_str());
    // the vendor controls declared with lengths of the camera's own (COtherVendorLengths)
    kerneltest::COtherVendorLengths other(*controls);
    kerneltest::IUnitControls& shown = otherLengths ? static_cast<kerneltest::IUnitControls&>(other) : *controls;
    return kerneltest::runGadget(controller, id, shown, verbose);
}
