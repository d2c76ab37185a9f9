/*
 * Runs two threads around a udev event source. A reader polls the source's descriptor together
 * with an eventfd used for stopping, and a dispatcher hands queued items to the sinks outside the
 * lock. The reader queues each received event, reports a socket overflow as Lost, and on a failure
 * queues Failed, reopens the source with growing pauses and then queues Lost so that the recipient
 * rescans. The queue, its condition variable and the stopping flag are shared under one mutex.
 * Start or StartWith must succeed before events flow, and Stop joins both threads and releases the
 * source.
 */
#include "platform/linux/UdevMonitor.h"

#include <libudev.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "common/trace/DEdura.h"

namespace lumo::os::linuxworld {
namespace {

// The libudev monitor of subsystem video4linux.
class CLibudevSource final : public IUeventSource {
public:
    // Either pointer may still be null after a failed Open; the monitor is released before the
    // context it was made from.
    ~CLibudevSource() override {
        if (m_monitor) udev_monitor_unref(m_monitor);
        if (m_udev) udev_unref(m_udev);
    }
    // 0, or errno (positive).
    int Open(const char* source) {
        m_udev = udev_new();
        // When errno is 0 a fixed code is returned, so a failure is never reported as 0.
        if (!m_udev) return errno ? errno : ENOMEM;
        m_monitor = udev_monitor_new_from_netlink(m_udev, source);
        if (!m_monitor) return errno ? errno : EPROTONOSUPPORT;
        // libudev returns negative errno values; negating them gives the positive form this method
        // returns.
        if (int rc = udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "video4linux", nullptr); rc < 0)
            return -rc;
        // a burst of events waits here until the thread reads it; the kernel may grant less
        if (int rc = udev_monitor_set_receive_buffer_size(m_monitor, CUdevMonitor::kReceiveBufferBytes); rc < 0) {
            XTRACE(1)("hot-plug: receive buffer of %d bytes not granted, errno = %d", CUdevMonitor::kReceiveBufferBytes,
                      -rc);
        }
        if (int rc = udev_monitor_enable_receiving(m_monitor); rc < 0) return -rc;
        return 0;
    }
    int Fd() override { return udev_monitor_get_fd(m_monitor); }
    int Receive(UdevEvent* event) override {
        // Cleared so that a stale errno is not taken for this call's failure.
        errno = 0;
        udev_device* dev = udev_monitor_receive_device(m_monitor);
        // ENOBUFS and ENOMEM come back as negative errors; any other null result returns 0,
        // meaning no event.
        if (!dev) return errno == ENOBUFS || errno == ENOMEM ? -errno : 0;
        if (const char* s = udev_device_get_action(dev)) event->action = s;
        if (const char* s = udev_device_get_sysname(dev)) event->sysName = s;
        if (const char* s = udev_device_get_devpath(dev)) event->devPath = s;
        for (udev_list_entry* e = udev_device_get_properties_list_entry(dev); e; e = udev_list_entry_get_next(e)) {
            const char* name = udev_list_entry_get_name(e);
            const char* value = udev_list_entry_get_value(e);
            // A property with a null value is stored as empty.
            if (name) event->properties[name] = value ? value : "";
        }
        udev_device_unref(dev);
        return 1;
    }

private:
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
};

}  // namespace

bool CUdevMonitor::Start(int* err) {
    // When already running, nothing changes and no new source is opened.
    if (running()) return true;
    // Source returns a string literal, so the pointer the lambda captures stays valid for later
    // reopens.
    m_source = Source();
    XTRACE(1)("hot-plug: %s events of video4linux", m_source);
    const char* source = m_source;
    return StartWith(
        [source](int* e) -> std::unique_ptr<IUeventSource> {
            auto opened = std::make_unique<CLibudevSource>();
            if (const int rc = opened->Open(source)) {
                *e = rc;
                return nullptr;
            }
            return opened;
        },
        ::poll, err);
}

bool CUdevMonitor::StartWith(SourceFactory open, PollFn poll, int* err, PauseFn pause) {
    if (running()) return true;
    // Clears any leftover threads, queue, source and eventfd before opening afresh.
    Stop();  // a monitor that stopped on a failure is ended first
    int e = 0;
    m_events = open ? open(&e) : nullptr;
    if (!m_events) {
        // A factory that fails without setting an error, or a missing factory, reports EINVAL.
        if (err) *err = e ? e : EINVAL;
        XTRACE(4)("udev monitor set-up FAILED. errno = %d XXXXXXXXXX", e);
        return false;
    }
    // Stop writes to this non-blocking eventfd to wake the reader's poll.
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0) {
        if (err) *err = errno;
        XTRACE(4)("udev monitor set-up FAILED. errno = %d XXXXXXXXXX", errno);
        m_events.reset();
        return false;
    }
    // The factory is kept so that Reopen can open a fresh source after a failure.
    m_open = std::move(open);
    m_poll = poll ? std::move(poll) : PollFn(::poll);
    m_pause = std::move(pause);
    m_ended = false;
    m_stopping = false;
    // Both threads capture this, so the monitor must outlive them; Stop joins them.
    m_dispatcher = std::thread([this] { Dispatch(); });
    m_reader = std::thread([this] { Read(); });
    return true;
}

const char* CUdevMonitor::Source() const {
    // Whether the udev control path exists decides between udev's events and raw kernel uevents.
    return ::access(m_udevControl.c_str(), F_OK) == 0 ? "udev" : "kernel";
}

void CUdevMonitor::Stop() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so that the dispatcher's wait predicate cannot miss it.
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_reader.joinable()) {
        const std::uint64_t one = 1;
        // The write makes the reader's poll return with fds[1] ready; its result is ignored.
        [[maybe_unused]] const auto n = ::write(m_stopFd, &one, sizeof one);
        m_reader.join();
    }
    if (m_dispatcher.joinable()) m_dispatcher.join();  // after a sink that runs has returned
    // Items still queued at stop are discarded.
    m_queue.clear();
    m_events.reset();
    if (m_stopFd >= 0) ::close(m_stopFd);
    m_stopFd = -1;
}

void CUdevMonitor::Queue(Item item) {
    {
        std::lock_guard lock(m_mutex);
        // Example: with kQueueLimit items waiting, the whole queue is dropped and the new item
        // becomes a single Lost, so the recipient rescans instead of replaying a backlog.
        if (m_queue.size() >= kQueueLimit) {
            XTRACE(4)
            ("hot-plug: %u events wait for the recipients: dropped, rescanning XXXXXXXXXX",
             static_cast<unsigned>(m_queue.size()));
            m_queue.clear();
            item = Item{Item::Kind::Lost, {}, 0};
        }
        m_queue.push_back(std::move(item));
    }
    m_wake.notify_all();
}

void CUdevMonitor::Dispatch() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Stopping takes precedence over pending items: the dispatcher returns without draining
        // the queue.
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) return;
        const Item item = std::move(m_queue.front());
        m_queue.pop_front();
        // Sinks run without the lock, so the reader can keep queueing while a sink runs.
        lock.unlock();
        switch (item.kind) {
            case Item::Kind::Event:
                if (m_sinks.event) m_sinks.event(item.event);
                break;
            case Item::Kind::Lost:
                if (m_sinks.lost) m_sinks.lost();
                break;
            case Item::Kind::Failed:
                if (m_sinks.failed) m_sinks.failed(item.error);
                break;
        }
        lock.lock();
    }
}

bool CUdevMonitor::Pause(int ms) {
    // An injected pause replaces the timed wait; either way the result is false once stopping.
    if (m_pause) return m_pause(ms) && !m_stopping;
    std::unique_lock lock(m_mutex);
    // True when the full delay passed; false when Stop woke the wait.
    return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping.load(); });
}

// Queues Failed, then tries one immediate reopen while the failures since the last event stay
// within kRestarts. After that it retries with pauses that start at kFirstPauseMs and double up to
// kLongestPauseMs, until a source opens or Stop interrupts.
bool CUdevMonitor::Reopen(int error, int* failures) {
    XTRACE(4)("hot-plug: the udev monitor FAILED. errno = %d XXXXXXXXXX", error);
    Queue(Item{Item::Kind::Failed, {}, error});
    int openError = 0;
    std::unique_ptr<IUeventSource> fresh;
    if (++*failures <= kRestarts) fresh = m_open(&openError);
    int pause = kFirstPauseMs;
    int paused = 0;  // ms paused since the monitor stopped
    while (!fresh) {
        // The stopped message is traced once per outage; later rounds trace the open error
        // instead.
        if (!m_ended) {
            XTRACE(4)("hot-plug: the udev monitor stopped: no notices until it starts again XXXXXXXXXX");
            m_ended = true;
        } else {
            XTRACE(4)("hot-plug: the udev monitor did not start again. errno = %d XXXXXXXXXX", openError);
        }
        if (!Pause(pause)) return false;
        paused += pause;
        pause = std::min(pause * 2, kLongestPauseMs);
        openError = 0;
        fresh = m_open(&openError);
    }
    m_events = std::move(fresh);
    // After an outage the failure count resets, so the next failure again gets an immediate
    // reopen.
    if (m_ended) {
        m_ended = false;
        *failures = 0;
        XTRACE(4)
        ("hot-plug: the udev monitor started again after %d ms without notices: rescanning XXXXXXXXXX", paused);
    } else {
        XTRACE(1)("hot-plug: the udev monitor started again: rescanning");
    }
    // Events may have been missed while the source was down, so a rescan is requested.
    Queue(Item{Item::Kind::Lost, {}, 0});
    return true;
}

void CUdevMonitor::Read() {
    // fds[0] is replaced after each reopen; fds[1] stays the stop eventfd.
    pollfd fds[2] = {{m_events->Fd(), POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    int failures = 0;  // failed waits since the last event
    auto reopen = [&](int e) {
        if (!Reopen(e, &failures)) return false;
        fds[0].fd = m_events->Fd();
        return true;
    };
    while (!m_stopping) {
        fds[0].revents = fds[1].revents = 0;
        // Blocks without a timeout; only the source, an error or the stop eventfd wakes it.
        const int n = m_poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (!reopen(errno)) return;
            continue;
        }
        // A stop signal ends the reader even when an event is also ready.
        if (fds[1].revents) return;
        const short ready = fds[0].revents;
        // An invalid descriptor, or a hang-up with nothing left to read, means the source cannot
        // be used.
        if ((ready & POLLNVAL) || ((ready & POLLHUP) && !(ready & POLLIN))) {
            if (!reopen(EIO)) return;
            continue;
        }
        // an overflow shows as an error on the socket, which the next receive reports
        if (!(ready & (POLLIN | POLLERR))) continue;
        UdevEvent event;
        const int rc = m_events->Receive(&event);
        // An overflow keeps the source open; the Lost item asks for a rescan.
        if (rc == -ENOBUFS) {
            XTRACE(4)("hot-plug: events were lost (the monitor's socket overflowed): rescanning XXXXXXXXXX");
            Queue(Item{Item::Kind::Lost, {}, 0});
        } else if (rc > 0) {
            // Only a received event resets the count, so repeated failures with no events in
            // between use up the immediate reopens.
            failures = 0;
            Queue(Item{Item::Kind::Event, std::move(event), 0});
        } else if (ready & POLLERR) {
            // an error the socket keeps: waiting on it again would spin
            if (!reopen(rc < 0 ? -rc : EIO)) return;
        }
    }
}

}  // namespace lumo::os::linuxworld
