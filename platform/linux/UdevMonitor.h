#pragma once
// A libudev monitor on subsystem video4linux. Where a udev daemon runs, its events are taken
// (they come after its rules, so the node's permissions are set); where none runs (containers,
// minimal stations), udev's events never come, so the kernel's own uevents are taken instead.
//
// Two threads: a reader that only reads the socket and queues what it read, and a thread that
// hands the queue to the sinks in order. A slow sink (a whole fixture reset, each arrival
// identified) then delays the notices, but the socket is still emptied as fast as events come.
// The socket asks for a large receive buffer, but a burst can still overflow it: the events
// are then lost, and the sinks are told so (a rescan finds what they carried). A monitor whose
// wait fails tells the sinks, opens its source afresh and tells them that events were lost in
// between; when that fails too, or keeps failing, it stops (it no longer counts as running)
// and tries again after a pause that doubles up to a bound, until its source opens or it is
// stopped; started again, it tells the sinks that events were lost meanwhile.
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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
    // The pause of a stopped monitor before it tries its source again: waits ms, false when
    // the monitor is to end instead.
    using PauseFn = std::function<bool(int ms)>;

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
    // The same with another source of events, another wait and another pause (tests); a null
    // pause waits on the system's clock.
    bool StartWith(SourceFactory open, PollFn poll, int* err, PauseFn pause = {});
    // Ends both threads; no sink is called once it returns, and what was queued is dropped.
    void Stop();
    // The monitor reads its source: started, and not stopped on a failure.
    bool running() const { return m_reader.joinable() && !m_ended.load(); }
    // On the reader or on the thread that calls the sinks.
    bool onMonitorThread() const {
        const auto self = std::this_thread::get_id();
        return self == m_reader.get_id() || self == m_dispatcher.get_id();
    }
    // The event source Start chose (or would choose): "udev" or "kernel".
    const char* Source() const;

    // The receive buffer the monitor asks for.
    static constexpr int kReceiveBufferBytes = 16 * 1024 * 1024;
    // Failed waits in a row, each followed by a fresh source, before the monitor stops.
    static constexpr int kRestarts = 3;
    // The pauses of a stopped monitor before it tries again: the first, doubled up to the last.
    static constexpr int kFirstPauseMs = 1000;
    static constexpr int kLongestPauseMs = 60000;
    // Items queued for the sinks at most; beyond it the sinks are far behind, the queue is
    // dropped and the loss told instead (its rescan finds what the items carried).
    static constexpr std::size_t kQueueLimit = 65536;

private:
    struct Item {
        enum class Kind { Event, Lost, Failed } kind = Kind::Event;
        UdevEvent event;
        int error = 0;
    };
    void Read();
    void Dispatch();
    void Queue(Item item);
    // A failed wait: told, then a fresh source, pausing while none opens; false when stopped.
    bool Reopen(int error, int* failures);
    bool Pause(int ms);

    Sinks m_sinks;
    std::string m_udevControl;
    const char* m_source = "udev";
    SourceFactory m_open;
    std::unique_ptr<IUeventSource> m_events;
    PollFn m_poll;
    PauseFn m_pause;
    int m_stopFd = -1;
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;  // an item queued, or Stop
    std::deque<Item> m_queue;
    std::thread m_reader;
    std::thread m_dispatcher;
};

}  // namespace lumo::os::linuxworld
