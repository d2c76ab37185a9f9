#pragma once
// A libudev monitor on subsystem video4linux, read on a thread of its own; each event goes
// to the sinks on that thread. Where a udev daemon runs, its events are taken (they come after
// its rules, so the node's permissions are set); where none runs (containers, minimal
// stations), udev's events never come, so the kernel's own uevents are taken instead.
//
// The socket asks for a large receive buffer, but a burst (a whole fixture reset at once) can
// still overflow it: the events are then lost, and the sinks are told so (a rescan finds what
// they carried). A monitor whose wait fails tells the sinks, opens its source afresh and tells
// them that events were lost in between; when that fails too, or keeps failing, it ends and no
// longer counts as running, so its owner sees it and can start a new one.
#include <poll.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/linux/UdevEventTranslator.h"

namespace lumo::os::linuxworld {

// Where the monitor's events come from: a descriptor that is readable while events wait, and
// one event at a time.
class IUeventSource {
public:
    virtual ~IUeventSource() = default;
    virtual int Fd() = 0;
    // 1: *event holds the next event; 0: nothing to hand over (filtered out, or none after
    // all); -errno: receiving failed, -ENOBUFS when events were lost.
    virtual int Receive(UdevEvent* event) = 0;
};

class CUdevMonitor {
public:
    using Sink = std::function<void(const UdevEvent&)>;
    struct Sinks {
        Sink event;
        std::function<void()> lost;          // events were lost: the socket overflowed
        std::function<void(int)> failed;     // the monitor ended on this errno
    };
    // As ::poll: the number of ready descriptors, or -1 with errno.
    using PollFn = std::function<int(pollfd*, nfds_t, int)>;

    // udevControl: the daemon's control socket, present while it runs.
    explicit CUdevMonitor(Sink sink, std::string udevControl = "/run/udev/control")
        : CUdevMonitor(Sinks{std::move(sink), {}, {}}, std::move(udevControl)) {}
    explicit CUdevMonitor(Sinks sinks, std::string udevControl = "/run/udev/control")
        : m_sinks(std::move(sinks)), m_udevControl(std::move(udevControl)) {}
    ~CUdevMonitor() { Stop(); }
    CUdevMonitor(const CUdevMonitor&) = delete;
    CUdevMonitor& operator=(const CUdevMonitor&) = delete;

    // Opens a source of events: null with errno (positive) in *err when it cannot.
    using SourceFactory = std::function<std::unique_ptr<IUeventSource>(int* err)>;

    // Sets up the libudev monitor and starts the thread; false with errno (positive) in *err.
    bool Start(int* err);
    // The same with another source of events and another wait (tests).
    bool StartWith(SourceFactory open, PollFn poll, int* err);
    void Stop();
    // The thread runs and has not ended on a failure.
    bool running() const { return m_thread.joinable() && !m_ended.load(); }
    bool onMonitorThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    // The event source Start chose (or would choose): "udev" or "kernel".
    const char* Source() const;

    // The receive buffer the monitor asks for.
    static constexpr int kReceiveBufferBytes = 16 * 1024 * 1024;
    // Failed waits in a row, each followed by a fresh source, before the monitor gives up.
    static constexpr int kRestarts = 3;

private:
    void Run();

    Sinks m_sinks;
    std::string m_udevControl;
    const char* m_source = "udev";
    SourceFactory m_open;
    std::unique_ptr<IUeventSource> m_events;
    PollFn m_poll;
    int m_stopFd = -1;
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

}  // namespace lumo::os::linuxworld
