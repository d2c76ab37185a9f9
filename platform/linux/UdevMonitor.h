#pragma once
// A libudev monitor on subsystem video4linux, read on a thread of its own; each event goes
// to the sink on that thread. Where a udev daemon runs, its events are taken (they come after
// its rules, so the node's permissions are set); where none runs (containers, minimal
// stations), udev's events never come, so the kernel's own uevents are taken instead.
#include <functional>
#include <string>
#include <thread>

#include "platform/linux/UdevEventTranslator.h"

struct udev;
struct udev_monitor;

namespace lumo::os::linuxworld {

class CUdevMonitor {
public:
    using Sink = std::function<void(const UdevEvent&)>;
    // udevControl: the daemon's control socket, present while it runs.
    explicit CUdevMonitor(Sink sink, std::string udevControl = "/run/udev/control")
        : m_sink(std::move(sink)), m_udevControl(std::move(udevControl)) {}
    ~CUdevMonitor() { Stop(); }
    CUdevMonitor(const CUdevMonitor&) = delete;
    CUdevMonitor& operator=(const CUdevMonitor&) = delete;

    // Sets up the monitor and starts the thread; false with errno (positive) in *err.
    bool Start(int* err);
    void Stop();
    bool running() const { return m_thread.joinable(); }
    bool onMonitorThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    // The event source Start chose (or would choose): "udev" or "kernel".
    const char* Source() const;

private:
    void Run();

    Sink m_sink;
    std::string m_udevControl;
    const char* m_source = "udev";
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    int m_stopFd = -1;
    std::thread m_thread;
};

}  // namespace lumo::os::linuxworld
