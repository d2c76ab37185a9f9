#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "FakeLinux.h"
#include "platform/linux/LinuxWorld.h"
#include "platform/linux/UdevEventTranslator.h"

namespace lumo::os::linuxworld {
namespace {

using namespace testing;

LinuxVideoNode nodeAt(const std::string& sysName, const std::string& port) {
    LinuxVideoNode n;
    n.className = sysName;
    n.usb = {0x1234, 0x5678, 0x0100, 0, port};
    n.devicePath = makeDevicePath(n.usb);
    return n;
}

TEST(UdevEventTranslator, ArrivalsAndRemovals) {
    std::map<std::string, LinuxVideoNode> present = {{"video0", nodeAt("video0", "1-2")}};
    CUdevEventTranslator t([&](const std::string& s) -> std::optional<LinuxVideoNode> {
        auto it = present.find(s);
        if (it == present.end()) return std::nullopt;
        return it->second;
    });

    auto arrival = t.Translate({"add", "video0", "/devices/x/usb1/1-2/1-2:1.0/video4linux/video0", {}});
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->eventType, DBT_DEVICEARRIVAL);
    EXPECT_EQ(arrival->notice.classGuid, guids::kVideoCaptureInterfaceClass);
    EXPECT_EQ(arrival->notice.deviceType, DBT_DEVTYP_DEVICEINTERFACE);
    EXPECT_EQ(arrival->notice.name, present["video0"].devicePath);
    EXPECT_EQ(arrival->notice.size, 28 + 2 * (arrival->notice.name.size() + 1));

    // the metadata node (not identified as capture) and other actions give nothing
    EXPECT_FALSE(t.Translate({"add", "video1", "/devices/x/usb1/1-2/1-2:1.0/video4linux/video1", {}}));
    EXPECT_FALSE(t.Translate({"change", "video0", "", {}}));
    EXPECT_FALSE(t.Translate({"bind", "video0", "", {}}));

    // removal after sysfs is gone: the remembered path
    present.clear();
    auto removal = t.Translate({"remove", "video0", "/devices/x/usb1/1-2/1-2:1.0/video4linux/video0", {}});
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->eventType, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(removal->notice.name, nodeAt("video0", "1-2").devicePath);
    // the same removal twice: nothing remembered, nothing in the event
    EXPECT_FALSE(t.Translate({"remove", "video0", "/devices/x/usb1/1-2/1-2:1.0/video4linux/video0", {}}));
}

TEST(UdevEventTranslator, RemovalOfANeverSeenNodeUsesTheEventProperties) {
    CUdevEventTranslator t([](const std::string&) { return std::nullopt; });
    const std::string devPath = "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/video4linux/video4";
    std::map<std::string, std::string> props = {{"ID_VENDOR_ID", "1234"},
                                                {"ID_MODEL_ID", "5678"},
                                                {"ID_USB_INTERFACE_NUM", "00"},
                                                {"ID_V4L_CAPABILITIES", ":capture:"}};
    auto removal = t.Translate({"remove", "video4", devPath, props});
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->notice.name, nodeAt("video4", "1-2").devicePath);
    props["ID_V4L_CAPABILITIES"] = ":";  // a metadata node
    EXPECT_FALSE(t.Translate({"remove", "video4", devPath, props}));
    props["ID_V4L_CAPABILITIES"] = ":capture:";
    EXPECT_FALSE(t.Translate({"remove", "video4", "/devices/virtual/video4linux/video4", props}));
}

class WorldNotices : public ::testing::Test {
protected:
    FakeSysfs tree;
    std::shared_ptr<FakeVideoIo> io = std::make_shared<FakeVideoIo>();
    DeviceInterfaceNotice filter() {
        DeviceInterfaceNotice f;
        f.size = 32;
        f.classGuid = guids::kVideoCaptureInterfaceClass;
        return f;
    }
};

TEST_F(WorldNotices, EnumeratedCameraIsRemovedByTheSamePath) {
    FakeSysfs::Camera c;
    c.descriptors = cameraDescriptors({{4, guids::kVendorXu}});
    tree.addNode(c, "video0", 0);
    io->cameras[tree.devNode("video0")] = FakeCamera{};
    CLinuxWorld world({tree.sysRoot(), tree.devRoot(), io, false});

    std::vector<std::pair<std::uint32_t, std::wstring>> got;
    std::uint32_t err = 0;
    const auto handle = world.RegisterDeviceNotification(
        [&](std::uint32_t type, const DeviceInterfaceNotice& n) { got.emplace_back(type, n.name); }, filter(),
        DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, &err);
    ASSERT_NE(handle, 0u);

    std::shared_ptr<IEnumMoniker> walk;
    ASSERT_EQ(world.CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk), S_OK);
    std::shared_ptr<IMoniker> m;
    walk->Next(&m);
    std::shared_ptr<IPropertyBag> bag;
    m->BindToStorage(&bag);
    std::wstring path;
    bag->Read(L"DevicePath", path);

    tree.removeNode("video0");
    world.DeliverEvent({"remove", "video0", "/devices/gone/video4linux/video0", {}});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(got[0].second, path);

    // a new arrival in the same port under another node number: the same path again
    tree.addNode(c, "video2", 0);
    io->cameras[tree.devNode("video2")] = FakeCamera{};
    world.DeliverEvent({"add", "video2", "", {}});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].first, DBT_DEVICEARRIVAL);
    EXPECT_EQ(got[1].second, path);

    EXPECT_TRUE(world.UnregisterDeviceNotification(handle, &err));
    world.DeliverEvent({"remove", "video2", "", {}});
    EXPECT_EQ(got.size(), 2u);  // nobody is listening any more
    EXPECT_FALSE(world.UnregisterDeviceNotification(handle, &err));
    EXPECT_EQ(err, ERROR_INVALID_HANDLE);
}

// A camera with two streaming interfaces has two capture nodes (and two metadata nodes) of one
// path: one arrival and one removal, whether it was enumerated or came by events, in whatever
// order its nodes go, and whether the events came or were lost.
TEST_F(WorldNotices, TwoStreamingInterfacesComeAndGoOnce) {
    enum class Known { Enumerated, Arrived };
    enum class Gone { ByEvents, EventsLost };
    struct Case {
        const char* name;
        Known known;
        std::vector<std::string> removalOrder;
        Gone gone;
    };
    const Case cases[] = {
        {"enumerated, removed in the kernel's order", Known::Enumerated, {"video0", "video1", "video2", "video3"},
         Gone::ByEvents},
        {"enumerated, removed last node first", Known::Enumerated, {"video3", "video2", "video1", "video0"},
         Gone::ByEvents},
        {"arrived, removed in the kernel's order", Known::Arrived, {"video0", "video1", "video2", "video3"},
         Gone::ByEvents},
        {"arrived, second stream removed first", Known::Arrived, {"video2", "video3", "video0", "video1"},
         Gone::ByEvents},
        {"enumerated, events lost", Known::Enumerated, {}, Gone::EventsLost},
        {"arrived, events lost", Known::Arrived, {}, Gone::EventsLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSysfs tree;
        auto io = std::make_shared<FakeVideoIo>();
        FakeSysfs::Camera cam;
        cam.descriptors = cameraDescriptors({{4, guids::kVendorXu}});
        for (int i = 0; i < 4; ++i) {
            const std::string name = "video" + std::to_string(i);
            tree.addNode(cam, name, i);  // uvcvideo: capture, metadata, capture, metadata
            FakeCamera node;
            if (i % 2) node.caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
            io->cameras[tree.devNode(name)] = node;
        }
        const std::wstring path = makeDevicePath({0x1234, 0x5678, 0x0100, 0, "1-2"});
        CLinuxWorld world({tree.sysRoot(), tree.devRoot(), io, false, tree.procRoot()});
        std::vector<std::pair<std::uint32_t, std::wstring>> got;
        std::uint32_t err = 0;
        ASSERT_NE(world.RegisterDeviceNotification(
                      [&](std::uint32_t type, const DeviceInterfaceNotice& n) { got.emplace_back(type, n.name); },
                      filter(), DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, &err),
                  0u);
        using Notices = std::vector<std::pair<std::uint32_t, std::wstring>>;
        if (c.known == Known::Enumerated) {
            std::shared_ptr<IEnumMoniker> walk;
            ASSERT_EQ(world.CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk), S_OK);
        } else {
            for (int i = 0; i < 4; ++i) world.DeliverEvent({"add", "video" + std::to_string(i), "", {}});
            EXPECT_EQ(got, (Notices{{DBT_DEVICEARRIVAL, path}}));
            got.clear();
        }
        world.DeliverLostEvents();  // nothing changed
        EXPECT_TRUE(got.empty());

        tree.unplug("1-2");
        if (c.gone == Gone::EventsLost) {
            world.DeliverLostEvents();
        } else {
            for (const auto& name : c.removalOrder)
                world.DeliverEvent({"remove", name, "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/video4linux/" + name,
                                    {{"ID_VENDOR_ID", "1234"},
                                     {"ID_MODEL_ID", "5678"},
                                     {"ID_USB_INTERFACE_NUM", "00"},
                                     {"ID_V4L_CAPABILITIES", name == "video1" || name == "video3" ? ":" : ":capture:"}}});
        }
        EXPECT_EQ(got, (Notices{{DBT_DEVICEREMOVECOMPLETE, path}}));
    }
}

TEST_F(WorldNotices, RegistrationChecksItsArguments) {
    CLinuxWorld world({tree.sysRoot(), tree.devRoot(), io, false});
    std::uint32_t err = 0;
    EXPECT_EQ(world.RegisterDeviceNotification(nullptr, filter(), 4, &err), 0u);
    EXPECT_EQ(err, ERROR_INVALID_PARAMETER);
    auto a = world.RegisterDeviceNotification([](std::uint32_t, const DeviceInterfaceNotice&) {}, filter(), 4, &err);
    auto b = world.RegisterDeviceNotification([](std::uint32_t, const DeviceInterfaceNotice&) {}, filter(), 4, &err);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
}

TEST_F(WorldNotices, UdevMonitorStartsWithTheFirstRecipientAndStopsWithTheLast) {
    CLinuxWorld world({tree.sysRoot(), tree.devRoot(), io, true});
    std::uint32_t err = 0;
    const auto a =
        world.RegisterDeviceNotification([](std::uint32_t, const DeviceInterfaceNotice&) {}, filter(), 4, &err);
    if (a == 0) GTEST_SKIP() << "no udev netlink socket here, error " << err;
    EXPECT_TRUE(world.monitorRunning());
    const auto b =
        world.RegisterDeviceNotification([](std::uint32_t, const DeviceInterfaceNotice&) {}, filter(), 4, &err);
    EXPECT_TRUE(world.UnregisterDeviceNotification(a, &err));
    EXPECT_TRUE(world.monitorRunning());
    EXPECT_TRUE(world.UnregisterDeviceNotification(b, &err));
    EXPECT_FALSE(world.monitorRunning());
}

// Without a udev daemon its events never come: the monitor takes the kernel's own.
TEST(UdevMonitor, TakesTheKernelsEventsWhereNoUdevDaemonRuns) {
    FakeSysfs scratch;
    const std::string control = (scratch.root / "udev-control").string();
    CUdevMonitor monitor([](const UdevEvent&) {}, control);
    EXPECT_STREQ(monitor.Source(), "kernel");
    int err = 0;
    if (monitor.Start(&err)) {
        EXPECT_TRUE(monitor.running());
        monitor.Stop();
    }
    writeFile(control, "");
    EXPECT_STREQ(monitor.Source(), "udev");
}

// A line of cameras enumerated, then events lost while the line changed: the rescan sends a
// removal of every camera gone or reset and an arrival of every camera reset or new, the
// removals first, and nothing for a camera that stayed.
TEST_F(WorldNotices, LostEventsAreFoundByARescan) {
    enum class Fate { Stays, Leaves, ResetToAnotherNode, ResetToTheSameNode };
    struct Case {
        const char* port;
        const char* node;
        Fate fate;
        const char* nodeAfter;  // for a reset
    };
    const Case line[] = {
        {"1-1", "video0", Fate::Stays, nullptr},
        {"1-2", "video2", Fate::Leaves, nullptr},
        {"1-3", "video4", Fate::ResetToAnotherNode, "video8"},
        {"1-4", "video6", Fate::ResetToTheSameNode, "video6"},
    };
    std::map<std::string, FakeSysfs::Camera> cams;
    for (const auto& c : line) {
        FakeSysfs::Camera cam;
        cam.port = c.port;
        cam.descriptors = cameraDescriptors({{4, guids::kVendorXu}});
        tree.addNode(cam, c.node, 0);
        io->cameras[tree.devNode(c.node)] = FakeCamera{};
        cams[c.port] = cam;
    }
    CLinuxWorld world({tree.sysRoot(), tree.devRoot(), io, false});
    std::vector<std::pair<std::uint32_t, std::wstring>> got;
    std::uint32_t err = 0;
    ASSERT_NE(world.RegisterDeviceNotification(
                  [&](std::uint32_t type, const DeviceInterfaceNotice& n) { got.emplace_back(type, n.name); },
                  filter(), DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, &err),
              0u);
    std::shared_ptr<IEnumMoniker> walk;
    ASSERT_EQ(world.CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk), S_OK);

    using Notices = std::set<std::pair<std::uint32_t, std::wstring>>;
    Notices expected;
    for (const auto& c : line) {
        auto& cam = cams[c.port];
        const std::wstring path = makeDevicePath({0x1234, 0x5678, 0x0100, 0, c.port});
        if (c.fate == Fate::Stays) continue;
        tree.unplug(c.port);
        expected.insert({DBT_DEVICEREMOVECOMPLETE, path});
        if (c.fate == Fate::Leaves) continue;
        cam.devnum = "9";  // enumerated afresh
        tree.addNode(cam, c.nodeAfter, 0);
        io->cameras[tree.devNode(c.nodeAfter)] = FakeCamera{};
        expected.insert({DBT_DEVICEARRIVAL, path});
    }
    FakeSysfs::Camera added;
    added.port = "1-5";
    added.descriptors = cameraDescriptors({{4, guids::kVendorXu}});
    tree.addNode(added, "video10", 0);
    io->cameras[tree.devNode("video10")] = FakeCamera{};
    expected.insert({DBT_DEVICEARRIVAL, makeDevicePath({0x1234, 0x5678, 0x0100, 0, "1-5"})});

    world.DeliverLostEvents();
    EXPECT_EQ(Notices(got.begin(), got.end()), expected);
    EXPECT_EQ(got.size(), expected.size()) << "a notice came twice";
    const auto firstArrival =
        std::find_if(got.begin(), got.end(), [](const auto& n) { return n.first == DBT_DEVICEARRIVAL; });
    EXPECT_TRUE(std::all_of(firstArrival, got.end(), [](const auto& n) { return n.first == DBT_DEVICEARRIVAL; }))
        << "a removal came after an arrival";
    // and the next loss finds nothing new
    got.clear();
    world.DeliverLostEvents();
    EXPECT_TRUE(got.empty());
}

// Events as a test hands them over: the descriptor is readable while some wait. With a
// capacity it is a socket of that many events: one more is lost, and the next receive says so.
class FakeUevents {
public:
    explicit FakeUevents(std::size_t capacity = 0)
        : m_capacity(capacity), m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {}
    ~FakeUevents() { ::close(m_fd); }
    void push(int rc, UdevEvent event = {}) {
        std::lock_guard lock(m_mutex);
        if (m_capacity != 0 && m_items.size() >= m_capacity) {
            if (m_items.back().first == -ENOBUFS) return;
            rc = -ENOBUFS;
            event = {};
        }
        m_items.push_back({rc, std::move(event)});
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(m_fd, &one, sizeof one);
    }
    // As the kernel sends a burst to a reader that keeps up: each event once the socket has
    // room, unless its reader is stuck (then the socket overflows).
    void pushWhenRoom(const std::string& action, const std::string& sysName) {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_items.size() < m_capacity || m_readerStuck; });
        }
        pushEvent(action, sysName);
    }
    // Called by a sink: when it runs on the thread that reads the socket, nothing reads it now.
    void sinkRunsOn(std::thread::id thread) {
        {
            std::lock_guard lock(m_mutex);
            if (thread == m_reader) m_readerStuck = true;
        }
        m_changed.notify_all();
    }
    void pushEvent(const std::string& action, const std::string& sysName) { push(1, {action, sysName, "", {}}); }
    // Once the monitor has read so far, its next n waits fail (so the failure falls in its
    // place among the events, whenever the test gets to run).
    void pushWaitFailures(int n) { push(kArmFailures, {"", std::to_string(n), "", {}}); }
    static constexpr int kArmFailures = 1000;
    int fd() const { return m_fd; }
    int take(UdevEvent* event) {
        std::lock_guard lock(m_mutex);
        m_reader = std::this_thread::get_id();
        std::uint64_t one = 0;
        if (m_items.empty() || ::read(m_fd, &one, sizeof one) != sizeof one) return 0;
        auto item = std::move(m_items.front());
        m_items.pop_front();
        m_changed.notify_all();
        if (item.first == kArmFailures) {
            failWaits = std::stoi(item.second.sysName);
            return 0;
        }
        *event = std::move(item.second);
        return item.first;
    }
    // As ::poll, but failing with EIO while failWaits is above 0.
    CUdevMonitor::PollFn poll() {
        return [this](pollfd* fds, nfds_t n, int timeout) {
            if (failWaits > 0) {
                --failWaits;
                errno = EIO;
                return -1;
            }
            return ::poll(fds, n, timeout);
        };
    }
    std::atomic<int> failWaits{0};
    std::atomic<int> opened{0};
    std::atomic<int> failOpens{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<int, UdevEvent>> m_items;
    std::size_t m_capacity;
    std::thread::id m_reader;
    bool m_readerStuck = false;
    int m_fd;
};

// The pauses a stopped monitor asks for, each held until the test lets it go.
class FakePauses {
public:
    CUdevMonitor::PauseFn pause() {
        return [this](int ms) {
            std::unique_lock lock(m_mutex);
            m_asked.push_back(ms);
            m_changed.notify_all();
            const std::size_t mine = m_asked.size();
            m_changed.wait(lock, [&] { return m_released >= mine; });
            return true;
        };
    }
    // Waits until the monitor asked for n pauses (and waits in the last).
    std::vector<int> waitFor(std::size_t n) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_asked.size() >= n; });
        return m_asked;
    }
    void releaseAll() {
        {
            std::lock_guard lock(m_mutex);
            m_released = SIZE_MAX;
        }
        m_changed.notify_all();
    }
    void release(std::size_t n) {
        {
            std::lock_guard lock(m_mutex);
            m_released = n;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_asked;
    std::size_t m_released = 0;
};

class FakeUeventSource final : public IUeventSource {
public:
    explicit FakeUeventSource(FakeUevents& events) : m_events(events) {}
    int Fd() override { return m_events.fd(); }
    int Receive(UdevEvent* event) override { return m_events.take(event); }

private:
    FakeUevents& m_events;
};

CUdevMonitor::SourceFactory fakeSource(FakeUevents& events) {
    return [&events](int* err) -> std::unique_ptr<IUeventSource> {
        ++events.opened;
        if (events.failOpens > 0) {
            --events.failOpens;
            *err = EMFILE;
            return nullptr;
        }
        return std::make_unique<FakeUeventSource>(events);
    };
}

// What the monitor told its sinks, in order, for a test to wait on.
class SinkLog {
public:
    CUdevMonitor::Sinks sinks() {
        CUdevMonitor::Sinks s;
        s.event = [this](const UdevEvent& e) { add(e.action + " " + e.sysName); };
        s.lost = [this] { add("lost"); };
        s.failed = [this](int e) { add("failed " + std::to_string(e)); };
        return s;
    }
    // Waits until n entries came (a broken monitor hangs here, and the test's time-out fails it).
    std::vector<std::string> waitFor(std::size_t n) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_entries.size() >= n; });
        return m_entries;
    }
    // The same, but done early at the first entry that ends the wait.
    std::vector<std::string> waitFor(std::size_t n, const std::string& early) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] {
            return m_entries.size() >= n || std::find(m_entries.begin(), m_entries.end(), early) != m_entries.end();
        });
        return m_entries;
    }

private:
    void add(std::string entry) {
        {
            std::lock_guard lock(m_mutex);
            m_entries.push_back(std::move(entry));
        }
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

// A flood of a whole line's resets overflows the socket: the loss is told in its place among
// the events, and the monitor reads on. A failed wait is told, the source is opened afresh and
// the loss in between is told; a wait that keeps failing ends the monitor, which then no
// longer counts as running.
TEST(UdevMonitor, OverflowAndFailedWaitsAreToldNotSwallowed) {
    FakeUevents events;
    SinkLog log;
    CUdevMonitor monitor(log.sinks());
    std::vector<std::string> expected;
    for (int i = 0; i < 64; ++i) {
        const std::string node = "video" + std::to_string(2 * i);
        events.pushEvent("remove", node);
        expected.push_back("remove " + node);
    }
    events.push(-ENOBUFS);
    expected.push_back("lost");
    events.pushEvent("add", "video200");
    expected.push_back("add video200");
    int err = 0;
    // stopped on a failure, the monitor ends at once instead of pausing to try again
    ASSERT_TRUE(monitor.StartWith(fakeSource(events), events.poll(), &err, [](int) { return false; })) << err;
    EXPECT_EQ(log.waitFor(expected.size()), expected);
    EXPECT_TRUE(monitor.running());

    // one failed wait: told, a fresh source, the loss in between told, and events flow again
    events.pushEvent("add", "video202");
    events.pushWaitFailures(1);
    for (const char* e : {"add video202", "failed 5", "lost"}) expected.push_back(e);
    EXPECT_EQ(log.waitFor(expected.size()), expected);
    EXPECT_EQ(events.opened, 2);
    events.pushEvent("add", "video204");
    expected.push_back("add video204");
    EXPECT_EQ(log.waitFor(expected.size()), expected);
    EXPECT_TRUE(monitor.running());

    // a wait that keeps failing: the monitor gives up after its restarts and says so
    events.pushEvent("add", "video206");
    events.pushWaitFailures(1000);
    expected.push_back("add video206");
    for (int i = 0; i < CUdevMonitor::kRestarts; ++i) {
        expected.push_back("failed 5");
        expected.push_back("lost");
    }
    expected.push_back("failed 5");
    EXPECT_EQ(log.waitFor(expected.size()), expected);
    monitor.Stop();  // joins the thread, which has ended
    EXPECT_FALSE(monitor.running());
}

// A monitor that stopped on failures tries its source again by itself, after pauses that grow
// up to a bound, and is not running in between; started again, it tells of the loss (the
// rescan) and events flow without anyone starting it.
TEST(UdevMonitor, StoppedMonitorStartsAgainByItselfAfterBoundedPauses) {
    FakeUevents events;
    FakePauses pauses;
    SinkLog log;
    CUdevMonitor monitor(log.sinks());
    int err = 0;
    ASSERT_TRUE(monitor.StartWith(fakeSource(events), events.poll(), &err, pauses.pause())) << err;
    events.pushEvent("add", "video0");
    std::vector<std::string> expected{"add video0"};
    EXPECT_EQ(log.waitFor(expected.size()), expected);

    // the waits keep failing, then the source will not open for a long while
    events.pushWaitFailures(CUdevMonitor::kRestarts + 1);
    for (int i = 0; i < CUdevMonitor::kRestarts; ++i) {
        expected.push_back("failed 5");
        expected.push_back("lost");
    }
    expected.push_back("failed 5");
    EXPECT_EQ(pauses.waitFor(1), std::vector<int>{CUdevMonitor::kFirstPauseMs});
    EXPECT_FALSE(monitor.running());
    EXPECT_EQ(log.waitFor(expected.size()), expected);
    const int tries = 10;
    events.failOpens = tries - 1;
    pauses.release(tries - 1);
    const auto asked = pauses.waitFor(tries);
    EXPECT_FALSE(monitor.running());
    EXPECT_EQ(events.opened, 1 + CUdevMonitor::kRestarts + (tries - 1));
    for (std::size_t i = 1; i < asked.size(); ++i) {
        EXPECT_EQ(asked[i], std::min(2 * asked[i - 1], CUdevMonitor::kLongestPauseMs)) << "pause " << i;
    }
    EXPECT_EQ(asked.back(), CUdevMonitor::kLongestPauseMs);

    // the source opens again: running, the loss told, events flow
    pauses.releaseAll();
    expected.push_back("lost");
    EXPECT_EQ(log.waitFor(expected.size()), expected);
    EXPECT_TRUE(monitor.running());
    events.pushEvent("remove", "video0");
    expected.push_back("remove video0");
    EXPECT_EQ(log.waitFor(expected.size()), expected);
    // and it counts its failures afresh: one failed wait is followed by a fresh source at once
    events.pushWaitFailures(1);
    expected.push_back("failed 5");
    expected.push_back("lost");
    EXPECT_EQ(log.waitFor(expected.size()), expected);
    EXPECT_TRUE(monitor.running());
    EXPECT_EQ(pauses.waitFor(0).size(), static_cast<std::size_t>(tries));
    monitor.Stop();
}

// A whole line's reset while the recipient is slow: the reader keeps emptying the socket while
// the sink works, so no event is lost, and each camera's removal and arrival come once and in
// order.
TEST(UdevMonitor, SlowSinkDoesNotKeepTheReaderFromTheSocket) {
    constexpr int kCameras = 32;
    FakeUevents events(8);  // a socket far smaller than the burst
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool burstSent = false;
    SinkLog log;
    auto logged = log.sinks();
    CUdevMonitor::Sinks sinks = logged;
    sinks.event = [&](const UdevEvent& e) {
        events.sinkRunsOn(std::this_thread::get_id());
        std::unique_lock lock(gateMutex);  // slow: not done before the whole burst was sent
        gateChanged.wait(lock, [&] { return burstSent; });
        lock.unlock();
        logged.event(e);
    };
    CUdevMonitor monitor(sinks);
    int err = 0;
    ASSERT_TRUE(monitor.StartWith(fakeSource(events), events.poll(), &err, [](int) { return false; })) << err;
    std::vector<std::string> expected;
    for (int i = 0; i < kCameras; ++i) {
        const std::string node = "video" + std::to_string(2 * i);
        events.pushWhenRoom("remove", node);
        expected.push_back("remove " + node);
    }
    for (int i = 0; i < kCameras; ++i) {
        const std::string node = "video" + std::to_string(2 * i);
        events.pushWhenRoom("add", node);
        expected.push_back("add " + node);
    }
    {
        std::lock_guard lock(gateMutex);
        burstSent = true;
    }
    gateChanged.notify_all();
    EXPECT_EQ(log.waitFor(expected.size(), "lost"), expected);
    monitor.Stop();
}

// Through the world: a loss on the monitor's socket reaches the recipients as the notices of
// the rescan; a monitor that ended is not reported running, and the next registration starts
// a new one.
TEST_F(WorldNotices, MonitorLossesAndFailuresReachTheWorld) {
    FakeSysfs::Camera c;
    c.descriptors = cameraDescriptors({{4, guids::kVendorXu}});
    tree.addNode(c, "video0", 0);
    io->cameras[tree.devNode("video0")] = FakeCamera{};
    CLinuxWorld world({tree.sysRoot(), tree.devRoot(), io, true});
    FakeUevents events;
    world.UseEventSource(fakeSource(events), events.poll());
    SinkLog log;
    auto sinks = log.sinks();
    std::uint32_t err = 0;
    const auto handle = world.RegisterDeviceNotification(
        [&](std::uint32_t type, const DeviceInterfaceNotice& n) {
            sinks.event({type == DBT_DEVICEARRIVAL ? "arrival" : "removal", std::string(n.name.begin(), n.name.end()),
                         "", {}});
        },
        filter(), DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, &err);
    ASSERT_NE(handle, 0u) << err;
    EXPECT_TRUE(world.monitorRunning());
    std::shared_ptr<IEnumMoniker> walk;
    ASSERT_EQ(world.CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk), S_OK);
    const auto path = makeDevicePath({0x1234, 0x5678, 0x0100, 0, "1-2"});
    const std::string narrow(path.begin(), path.end());

    // the camera is reset while the socket overflows
    tree.unplug("1-2");
    c.devnum = "3";
    tree.addNode(c, "video2", 0);
    io->cameras[tree.devNode("video2")] = FakeCamera{};
    events.push(-ENOBUFS);
    EXPECT_EQ(log.waitFor(2), (std::vector<std::string>{"removal " + narrow, "arrival " + narrow}));

    events.failOpens = 1000;  // no fresh source either: the monitor ends
    events.pushWaitFailures(1);
    while (world.monitorRunning()) std::this_thread::yield();
    events.failOpens = 0;
    ASSERT_NE(world.RegisterDeviceNotification([](std::uint32_t, const DeviceInterfaceNotice&) {}, filter(),
                                               DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, &err),
              0u);
    EXPECT_TRUE(world.monitorRunning());
}

}  // namespace
}  // namespace lumo::os::linuxworld
