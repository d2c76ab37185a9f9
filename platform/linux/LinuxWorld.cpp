/*
 * Keeps the cameras found by the sysfs scanner in a map from upper-cased device path to node and
 * extension-unit channel, and serves enumeration, opens, place and user queries and device notices
 * over it. Rescan hands each scanned node to the translator, and Store then replaces the whole map
 * under m_mutex. Lookups that miss rescan once before giving up. A udev monitor started by a
 * registration feeds DeliverEvent and DeliverLostEvents from its own thread; recipients live under
 * m_noticeMutex and are called outside it.
 */
#include "platform/linux/LinuxWorld.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/trace/DEdura.h"
#include "platform/linux/CameraUsers.h"
#include "platform/linux/ErrnoStatus.h"
#include "platform/linux/KernelRelease.h"
#include "platform/linux/LinuxDeviceHandle.h"
#include "platform/linux/LinuxMoniker.h"
#include "platform/linux/LinuxText.h"
#include "platform/linux/WindowsDevicePath.h"

namespace lumo::os::linuxworld {

// The scanner uses the configured io, or the system's calls when none is given; the translator
// identifies a sysfs name through the scanner, which is declared and built before it.
CLinuxWorld::CLinuxWorld(LinuxWorldConfig config)
    : m_config(std::move(config)),
      m_scanner(m_config.sysRoot, m_config.devRoot, m_config.io ? m_config.io : makeSystemVideoDeviceIo()),
      m_translator([this](const std::string& sysName) { return m_scanner.Identify(sysName); }) {}

// Taking the monitor and clearing the recipients under the lock means an event still in flight
// finds no one to send to.
CLinuxWorld::~CLinuxWorld() {
    std::unique_ptr<CUdevMonitor> monitor;
    {
        std::lock_guard lock(m_noticeMutex);
        monitor = std::move(m_monitor);
        m_recipients.clear();
    }
    monitor.reset();  // joins the thread outside the lock it may be waiting for
}

void CLinuxWorld::NoteKernel() {
    // Runs at most once per world, on the first CreateFile, only to trace; a release that cannot
    // be parsed gives bound 0 and the first message.
    std::call_once(m_kernelNoted, [] {
        const std::string release = runningKernelRelease();
        const std::uint32_t bound = uvcControlTimeoutMs(release);
        if (bound == 0) {
            XTRACE(1)("linux world: kernel release \"%s\" not understood; requests are bounded at %u ms",
                      release.c_str(), static_cast<unsigned>(kRequestWaitMs));
        } else {
            XTRACE(1)
            ("linux world: kernel %s: uvcvideo gives a control request %u ms; a request is failed as timed out "
             "past %u ms%s",
             release.c_str(), static_cast<unsigned>(bound), static_cast<unsigned>(kRequestWaitMs),
             bound < kRequestWaitMs ? " or when the driver gives up before" : "");
        }
    });
}

// Every scanned node is handed to the translator before the map is replaced.
std::vector<CLinuxWorld::Known> CLinuxWorld::Rescan() {
    auto nodes = m_scanner.Scan();
    for (const auto& node : nodes) m_translator.Remember(node);
    return Store(std::move(nodes));
}

// Channels are built from each node's units outside the lock. The map is cleared and rebuilt, so a
// path missing from this scan is no longer found.
std::vector<CLinuxWorld::Known> CLinuxWorld::Store(std::vector<LinuxVideoNode> nodes) {
    std::vector<Known> known;
    for (auto& node : nodes) {
        auto channel = std::make_shared<const CUvcXuChannel>(node.units);
        known.push_back({std::move(node), std::move(channel)});
    }
    std::lock_guard lock(m_mutex);
    m_byPath.clear();
    for (const auto& k : known) m_byPath[upperWide(k.node.devicePath)] = k;
    return known;
}

// At most one rescan per lookup. The lock is released before Rescan because Store takes the same
// non-recursive m_mutex.
std::optional<CLinuxWorld::Known> CLinuxWorld::Lookup(const std::wstring& path) {
    const std::wstring key = upperWide(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            std::lock_guard lock(m_mutex);
            if (auto it = m_byPath.find(key); it != m_byPath.end()) return it->second;
        }
        if (attempt == 0) Rescan();  // a path from before the last enumeration, or none yet
    }
    return std::nullopt;
}

// Only the video-input category is served; another category, or no cameras after the rescan, gives
// S_FALSE with out left empty.
HRESULT CLinuxWorld::CreateClassEnumerator(const Guid& category, std::shared_ptr<IEnumMoniker>* out) {
    if (!out) return E_POINTER;
    out->reset();
    if (category != guids::kVideoInputDeviceCategory) return S_FALSE;
    NoteUnboundCameras();
    std::vector<std::shared_ptr<CLinuxCameraSession>> sessions;
    for (auto& k : Rescan()) {
        sessions.push_back(std::make_shared<CLinuxCameraSession>(std::move(k.node), k.channel, m_scanner.io()));
    }
    if (sessions.empty()) return S_FALSE;
    *out = std::make_shared<CLinuxEnumMoniker>(std::move(sessions));
    return S_OK;
}

// Access and flags are ignored; only share changes what the open does.
std::unique_ptr<IDeviceHandle> CLinuxWorld::CreateFile(const std::wstring& path, std::uint32_t, std::uint32_t share,
                                                       std::uint32_t, std::uint32_t* lastError) {
    auto fail = [&](std::uint32_t error) -> std::unique_ptr<IDeviceHandle> {
        if (lastError) *lastError = error;
        return nullptr;
    };
    NoteKernel();
    const auto known = Lookup(path);
    if (!known) return fail(ERROR_FILE_NOT_FOUND);
    IVideoDeviceIo& io = *m_scanner.io();
    // A negative result is the open's errno negated, translated with the open rules.
    const int fd = openVideoNode(io, known->node.devNode);
    if (fd < 0) {
        XTRACE(4)("open(%s) FAILED. errno = %d XXXXXXXXXX", known->node.devNode.c_str(), -fd);
        return fail(openErrnoToError(-fd));
    }
    // From here the descriptor travels in owned, which the handle takes at the end.
    CVideoFd owned(m_scanner.io(), fd);
    // no sharing asked: an exclusive advisory lock, so a second program cannot drive the camera
    const int rc = io.Flock(fd, (share == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB);
    if (rc != 0) {
        XTRACE(4)("flock(%s) FAILED. errno = %d: the camera is in use XXXXXXXXXX", known->node.devNode.c_str(), -rc);
        // Only a held lock is a sharing violation; any other flock errno is translated as an open
        // error would be.
        return fail(rc == -EWOULDBLOCK ? ERROR_SHARING_VIOLATION : openErrnoToError(-rc));
    }
    const auto usb = m_scanner.UsbInterfaceOf(known->node.className);
    if (share == 0) {
        // the camera is ours alone: no other program streams from it or holds it open, and
        // V4L2's record priority keeps others from streaming or setting controls while held
        if (usb && UsedByAnotherProgram(known->node, usb->usbDir)) return fail(ERROR_SHARING_VIOLATION);
        v4l2_priority priority = V4L2_PRIORITY_RECORD;
        // EBUSY means another descriptor already holds record priority; any other failure is
        // traced and the open goes on without the priority.
        if (const int prc = io.Ioctl(fd, VIDIOC_S_PRIORITY, &priority); prc == -EBUSY) {
            XTRACE(4)
            ("%s is in use by another program: it holds V4L2's record priority XXXXXXXXXX",
             known->node.devNode.c_str());
            return fail(ERROR_SHARING_VIOLATION);
        } else if (prc != 0) {
            XTRACE(1)("%s: no record priority (errno = %d)", known->node.devNode.c_str(), -prc);
        }
    }
    // held, the camera does not suspend between requests and forget what it was told
    std::shared_ptr<void> awake = usb ? m_power->Hold(usb->usbDir) : nullptr;
    if (lastError) *lastError = ERROR_SUCCESS;
    return std::make_unique<CLinuxDeviceHandle>(std::move(owned), known->channel, std::move(awake));
}

// The reason is picked from the bound driver: none at all, a driver other than uvcvideo, or
// uvcvideo without a node.
void CLinuxWorld::NoteUnboundCameras() {
    for (const auto& camera : m_scanner.UnboundCameras()) {
        std::string why;
        if (camera.driver.empty())
            why = "no driver bound (is uvcvideo loaded? modprobe uvcvideo)";
        else if (camera.driver != "uvcvideo")
            why = "bound to the driver \"" + camera.driver + "\", not uvcvideo";
        else
            why = "uvcvideo bound it but made no video node (see the kernel log)";
        XTRACE(4)
        ("linux world: the camera at port %s (VID_%04X&PID_%04X, interface %u) has no video node, so it is not "
         "enumerated: %s XXXXXXXXXX",
         camera.usb.portPath.c_str(), static_cast<unsigned>(camera.usb.vendorId),
         static_cast<unsigned>(camera.usb.productId), static_cast<unsigned>(camera.usb.interfaceNumber), why.c_str());
    }
}

// In use means either a streaming interface that is active or a program other than this pid
// holding one of the device's video nodes. Only the first streaming interface is traced. program
// receives the comma-joined names, which stay empty when a camera streams but no holder can be
// told.
bool CLinuxWorld::UsedByAnotherProgram(const LinuxVideoNode& node, const std::string& usbDir, std::string* program) {
    const auto streaming = streamingInterfaces(usbDir);
    const auto programs = programsHolding(m_config.procRoot, videoNodesOf(usbDir, m_config.devRoot), ::getpid());
    if (streaming.empty() && programs.empty()) return false;
    std::string who;
    for (const auto& p : programs) who += (who.empty() ? "" : ", ") + p;
    if (program) *program = who;
    if (who.empty()) who = "a program that cannot be told";
    if (!streaming.empty()) {
        XTRACE(4)
        ("%s is in use by another program: it streams from it (interface %u on alternate setting %u); held by %s "
         "XXXXXXXXXX",
         node.devNode.c_str(), streaming[0].number, streaming[0].alternate, who.c_str());
    } else {
        XTRACE(4)("%s is in use by another program: held open by %s XXXXXXXXXX", node.devNode.c_str(), who.c_str());
    }
    return true;
}

// Builds the instance id and hardware ids from the USB identity found for the path; false when the
// path leads to no current device.
bool CLinuxWorld::SetupDeviceOfInterface(const std::wstring& interfacePath, SetupDevice* device) {
    if (!device) return false;
    // the path's own device, from sysfs alone: asked once per camera during an enumeration, it
    // must neither list every camera nor open a node
    const auto usb = UsbInterfaceOfPath(interfacePath);
    if (!usb) return false;
    *device = {makeInstanceId(usb->usb), makeHardwareIds(usb->usb)};
    return true;
}

// Handle 0 means failure. Handles count up from 1 and are never reused within a world.
std::uint64_t CLinuxWorld::RegisterDeviceNotification(DeviceNoticeCallback recipient,
                                                      const DeviceInterfaceNotice& filter, std::uint32_t flags,
                                                      std::uint32_t* lastError) {
    if (!recipient || filter.deviceType != DBT_DEVTYP_DEVICEINTERFACE) {
        if (lastError) *lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    std::lock_guard lock(m_noticeMutex);
    // A monitor that stopped on a failure starts again by itself; a registration does not wait
    // for its next try. On the monitor's own thread it cannot be ended, and it is left to try.
    if (m_config.udevMonitor && !(m_monitor && (m_monitor->running() || m_monitor->onMonitorThread()))) {
        m_monitor.reset();  // ended before a new one starts
        CUdevMonitor::Sinks sinks;
        sinks.event = [this](const UdevEvent& e) { DeliverEvent(e); };
        sinks.lost = [this] { DeliverLostEvents(); };
        m_monitor = std::make_unique<CUdevMonitor>(std::move(sinks));
        int err = 0;
        const bool started =
            m_openEvents ? m_monitor->StartWith(m_openEvents, m_poll, &err, m_pause) : m_monitor->Start(&err);
        if (!started) {
            m_monitor.reset();
            // A permission errno maps to access denied; any other start failure to a general
            // failure, with no recipient added.
            if (lastError) *lastError = err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
            return 0;
        }
    }
    const std::uint64_t handle = ++m_nextHandle;
    // A recipient hears notices of its own class GUID only, unless the all-classes flag was
    // passed.
    m_recipients[handle] = {std::move(recipient), filter.classGuid, (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0};
    if (lastError) *lastError = ERROR_SUCCESS;
    return handle;
}

// The first attempt uses the stored map; a miss or a mismatch goes on to a rescan and one more
// try. For example, after a re-plug gives video0 to another camera, the path built from video0's
// current sysfs identity no longer equals the key, so the lookup rescans and the path is found
// under its new node or not at all.
std::optional<SysfsUsbInterface> CLinuxWorld::UsbInterfaceOfPath(const std::wstring& devicePath) {
    const std::wstring key = upperWide(devicePath);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // the map may be older than an unplug, or than a re-plug that gave the camera another node
        if (attempt == 1) Rescan();
        std::string className;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_byPath.find(key);
            if (it == m_byPath.end()) continue;
            className = it->second.node.className;
        }
        // read afresh from sysfs: the node may have gone, or now lead to another device
        auto usb = m_scanner.UsbInterfaceOf(className);
        if (usb && upperWide(makeDevicePath(usb->usb)) == key) return usb;
    }
    return std::nullopt;
}

bool CLinuxWorld::QueryDevicePlace(const std::wstring& devicePath, DevicePlace* place) {
    if (!place) return false;
    // from sysfs alone: telling where a camera sits needs no access to its node
    const auto usb = UsbInterfaceOfPath(devicePath);
    if (!usb) return false;
    place->port = wideFromUtf8(usb->usb.portPath);
    place->serial = wideFromUtf8(usb->serial);
    return true;
}

// Uses only the stored map, without a rescan, so an unknown or stale path returns false.
bool CLinuxWorld::QueryOtherUser(const std::wstring& devicePath, std::string* program) {
    if (program) program->clear();
    std::optional<LinuxVideoNode> node;
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_byPath.find(upperWide(devicePath)); it != m_byPath.end()) node = it->second.node;
    }
    if (!node) return false;  // not a camera this world enumerated
    const auto usb = m_scanner.UsbInterfaceOf(node->className);
    if (!usb) return false;  // gone: its requests fail on their own
    return UsedByAnotherProgram(*node, usb->usbDir, program);
}

// An unknown handle, including one already unregistered, fails with ERROR_INVALID_HANDLE.
bool CLinuxWorld::UnregisterDeviceNotification(std::uint64_t handle, std::uint32_t* lastError) {
    std::unique_ptr<CUdevMonitor> idle;
    {
        std::lock_guard lock(m_noticeMutex);
        if (m_recipients.erase(handle) == 0) {
            if (lastError) *lastError = ERROR_INVALID_HANDLE;
            return false;
        }
        // the last recipient gone: stop watching, unless this runs on the monitor thread itself
        if (m_recipients.empty() && m_monitor && !m_monitor->onMonitorThread()) idle = std::move(m_monitor);
    }
    idle.reset();
    if (lastError) *lastError = ERROR_SUCCESS;
    return true;
}

void CLinuxWorld::DeliverEvent(const UdevEvent& event) {
    // Events the translator does not turn into a notice are dropped.
    if (const auto translated = m_translator.Translate(event)) Send(*translated);
}

void CLinuxWorld::DeliverLostEvents() {
    // Notices come from comparing the fresh scan with what the translator knew, before the map is
    // replaced; they are sent after Store, so a recipient that looks a path up finds the new
    // nodes.
    auto nodes = m_scanner.Scan();
    const auto notices = m_translator.Reconcile(nodes);
    Store(std::move(nodes));
    XTRACE(1)("linux world: rescan after lost events: %u notices", static_cast<unsigned>(notices.size()));
    for (const auto& notice : notices) Send(notice);
}

void CLinuxWorld::Send(const TranslatedNotice& translated) {
    // Matching callbacks are copied under the lock so that a recipient may register or unregister
    // while it is being called.
    std::vector<DeviceNoticeCallback> targets;
    {
        std::lock_guard lock(m_noticeMutex);
        for (const auto& [handle, r] : m_recipients) {
            if (r.allClasses || r.classGuid == translated.notice.classGuid) targets.push_back(r.callback);
        }
    }
    // called without the lock: a recipient may unregister from its callback
    for (const auto& callback : targets) callback(translated.eventType, translated.notice);
}

void CLinuxWorld::UseEventSource(CUdevMonitor::SourceFactory open, CUdevMonitor::PollFn poll,
                                 CUdevMonitor::PauseFn pause) {
    // Only stored here; a monitor already running keeps its source until it is started again.
    std::lock_guard lock(m_noticeMutex);
    m_openEvents = std::move(open);
    m_poll = std::move(poll);
    m_pause = std::move(pause);
}

bool CLinuxWorld::monitorRunning() const {
    // False when no monitor exists or the existing one has stopped.
    std::lock_guard lock(m_noticeMutex);
    return m_monitor && m_monitor->running();
}

}  // namespace lumo::os::linuxworld
