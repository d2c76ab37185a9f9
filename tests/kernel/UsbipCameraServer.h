#pragma once
// The cameras of an emulated line, each presented to the kernel as a USB device on a port of
// the USB/IP virtual host controller (vhci_hcd): one end of a socket pair is handed to the
// controller through its sysfs "attach" file, and a thread of ours answers on the other end.
// Writing the port to "detach" unplugs the camera; the port can be used again.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/emu/EmuWorld.h"
#include "tests/kernel/EmuUnitControls.h"
#include "tests/kernel/RomWriteTriggers.h"
#include "tests/kernel/UsbipLink.h"

namespace lumo::kerneltest {

class CUsbipCameraServer {
public:
    // vhciDir: the controller's sysfs folder (/sys/devices/platform/vhci_hcd.0).
    CUsbipCameraServer(std::shared_ptr<os::emu::EmuWorld> world, std::string vhciDir);
    ~CUsbipCameraServer();

    // Makes the camera of this line-file section ready to attach; standardH264: its H.264 unit
    // reports the class's own lengths for rate control and QP steps.
    bool Add(const std::string& name, bool standardH264, std::string* error);
    // The same, with the vendor controls' lengths of COtherVendorLengths when otherLengths.
    bool Add(const std::string& name, bool standardH264, bool otherLengths, std::string* error);
    bool Attach(const std::string& name, std::string* error);
    bool Detach(const std::string& name, std::string* error);
    // Unplugs the camera when it receives its count-th extension-unit request from now on;
    // that request is not answered.
    bool UnplugAfter(const std::string& name, std::uint64_t count, std::string* error);
    // command ("attach OTHER" or "detach OTHER") is carried out at the camera's next ROM write,
    // before that write is answered: another camera plugged or unplugged while this one is being
    // written.
    bool AtWrite(const std::string& name, const std::string& command, std::string* error);
    // The camera leaves the bus at its count-th ROM write from now, attached yet or not; that
    // write is not answered.
    bool UnplugAtWrite(const std::string& name, std::uint64_t count, std::string* error);
    void DetachAll();

    // One command of the control FIFO: "attach NAME", "detach NAME", "unplug-after COUNT NAME",
    // "at-write NAME attach|detach OTHER", "unplug-at-write COUNT NAME".
    bool Carry(const std::string& command, std::string* error);

    // Requests of every camera served since the server started.
    std::uint64_t UnitRequests() const;

private:
    struct Camera {
        std::string name;
        std::unique_ptr<CEmuUnitControls> controls;
        std::unique_ptr<CStandardH264Lengths> standard;
        std::unique_ptr<COtherVendorLengths> otherLengths;
        std::unique_ptr<CUsbipLink> link;
        std::uint32_t devid = 0;
        std::atomic<int> port{-1};  // -1: not attached (the serving thread clears it on an unplug it made)
        std::thread thread;
        std::atomic<std::uint64_t> unplugAt{0};  // unit request number that unplugs, 0 none
        CRomWriteTriggers triggers;
    };
    Camera* Find(const std::string& name);
    int FreePort() const;
    bool KernelHoldsPort(int port) const;
    bool WriteControl(const char* file, const std::string& text, std::string* error) const;
    void Serve(Camera& camera, int fd);
    // The serving thread's own unplug: the controller lets go of the port, the service ends.
    void Unplug(Camera& camera, int port, const std::string& why);

    std::shared_ptr<os::emu::EmuWorld> m_world;
    std::string m_vhciDir;
    mutable std::mutex m_mutex;  // the camera list, ports and threads
    std::vector<std::unique_ptr<Camera>> m_cameras;
};

}  // namespace lumo::kerneltest
