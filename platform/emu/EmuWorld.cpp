/*
 * Emulates a bus of USB cameras for tests and answers the OS-facing calls (class enumeration,
 * device open, property requests, setup and place queries, device notifications) from that state.
 * The world owns the cameras in slots that are never removed, and a monitor thread delivers
 * arrival and removal notices from a queue sorted by due time. World state sits under the world
 * mutex, and per-camera data under the camera's own mutex, which is taken inside the world mutex.
 * Each plug or unplug bumps a camera's generation; monikers, filters, property sets and handles
 * capture it and refuse work once it differs. A reset queues a removal and then a return, and the
 * return powers the camera on and announces it as an arrival.
 */
#include "platform/emu/EmuWorld.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/CandidatePropertyBag.h"
#include "platform/NodeListTopology.h"
#include "platform/TextConv.h"
#include "platform/emu/EmuCameraModel.h"

namespace lumo::os::emu {
namespace {

// interface classes a camera shows besides video capture
constexpr Guid kVideoInterfaceClass{0x6994AD05, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr Guid kCameraInterfaceClass{0xE5323777, 0xF976, 0x4F5B, {0x9B, 0x55, 0xB9, 0x46, 0x99, 0xC4, 0x6E, 0x44}};
// topology node types that are not device specific
constexpr Guid kNodeVideoProcessing{0xDFF229E5, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr Guid kNodeVideoSelector{0xDFF229E6, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// the extension unit of another maker's camera
constexpr Guid kForeignXu{0x0F3F95DC, 0x2632, 0x4C4E, {0x92, 0xC9, 0xA0, 0x47, 0x82, 0xF4, 0x3B, 0xC8}};
// The error GetResult reports for a request that is still pending and was not cancelled.
constexpr std::uint32_t ERROR_IO_INCOMPLETE_ = 996;

// Folds each wide character on its own with towupper; used so device paths compare without case.
std::wstring upper(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
}
// Lower-cases each character; enumerated paths and the class GUID in interface names are given out
// in this form.
std::wstring lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// Reads four bytes as a little-endian 32-bit value whatever the host order, e.g. bytes 01 02 00 00
// give 0x0201 = 513.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// Proc-amp controls used when the camera's config lists none; a new copy is returned for each
// control object built from it.
std::vector<VideoControl> defaultProcAmp() {
    return {{0, -64, 64, 1, 0, 2, 0},
            {1, 0, 95, 1, 32, 2, 32},
            {2, -2000, 2000, 1, 0, 2, 0},
            {3, 0, 100, 1, 64, 2, 64},
            {4, 0, 7, 1, 3, 2, 3},
            {5, 100, 300, 1, 100, 2, 100},
            {7, 2800, 6500, 10, 4600, 1, 4600},
            {8, 0, 2, 1, 1, 2, 1},
            {9, 0, 100, 1, 0, 2, 0},
            {13, 0, 2, 1, 1, 2, 1}};
}
// Camera controls used when the config lists none, in the same VideoControl layout as the proc-amp
// list.
std::vector<VideoControl> defaultCameraControl() {
    return {
        {3, 100, 400, 1, 100, 2, 100}, {4, -13, -1, 1, -6, 1, -6}, {6, 0, 1023, 1, 68, 1, 68}, {19, 0, 1, 1, 0, 2, 0}};
}

// Processing and Selector get their own node GUIDs; Vendor, H264, Other and any other type report
// the device-specific GUID.
Guid nodeTypeGuid(NodeType type) {
    switch (type) {
        case NodeType::Processing:
            return kNodeVideoProcessing;
        case NodeType::Selector:
            return kNodeVideoSelector;
        default:
            return guids::kNodeTypeDevSpecific;  // every extension unit
    }
}

}  // namespace

// A node's position in the returned list is its node id. An explicit config list wins, then chip
// "other", then the xu flag: with xu, Vendor is node 0 and H264 node 1; without it, Vendor is node
// 2. The reference points at the config or at function statics, so it lives as long as the config.
const std::vector<NodeType>& topologyNodes(const CameraConfig& config) {
    using enum NodeType;
    static const std::vector<NodeType> withEncoder{Vendor, H264, Processing, Selector};
    static const std::vector<NodeType> plain{Processing, Selector, Vendor};
    static const std::vector<NodeType> foreign{Processing, Other, Selector};
    if (!config.nodes.empty()) return config.nodes;
    if (config.chip == "other") return foreign;
    return config.xu ? withEncoder : plain;
}

// Returns the first position of the type; e.g. in the "other" layout there is no Vendor node, so
// this is empty and device-path requests to the vendor unit never count as at their node.
std::optional<std::uint32_t> nodeOf(const CameraConfig& config, NodeType type) {
    const auto& nodes = topologyNodes(config);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i] == type) return static_cast<std::uint32_t>(i);
    return std::nullopt;
}

// World state shared by the public calls, the camera reset callbacks and the monitor thread; every
// member below is read or written with mu held.
struct EmuWorld::Impl {
    enum class Kind { Arrival, Removal, ResetBack };
    // dueUs is on the world clock; seq is handed out in queue order and breaks ties between events
    // due at the same microsecond.
    struct Event {
        std::uint64_t dueUs;
        std::uint64_t seq;
        Kind kind;
        std::size_t camera;
    };
    // With all set the recipient gets notices for every interface class, otherwise only those
    // whose class equals classGuid.
    struct Registration {
        DeviceNoticeCallback recipient;
        Guid classGuid;
        bool all;
    };

    std::mutex mu;
    std::condition_variable cv;      // wakes the monitor
    std::condition_variable idleCv;  // the monitor went quiet or delivered
    // A camera's index is its slot here; slots are only appended, so indices held by events and
    // reset callbacks stay valid even after release.
    std::vector<std::unique_ptr<EmuCamera>> cameras;
    // The present camera behind a device path (paths compare without case), or null; mu held.
    EmuCamera* presentAt(const std::wstring& path) {
        const std::wstring wanted = upper(path);
        for (auto& camera : cameras)
            if (camera->impl().present && upper(camera->devicePath()) == wanted) return camera.get();
        return nullptr;
    }
    // Kept sorted by (dueUs, seq) by queue(), so the monitor only ever looks at the front.
    std::vector<Event> events;
    std::uint64_t nextSeq = 1;
    // Handles start at 1, so RegisterDeviceNotification can return 0 for failure.
    std::map<std::uint64_t, Registration> registrations;
    std::uint64_t nextRegistration = 1;
    // True while the monitor calls recipients with mu released; settle and
    // UnregisterDeviceNotification wait until it is false again.
    bool delivering = false;
    bool stop = false;
    std::thread monitor;

    // Throws std::out_of_range for an index past the last camera.
    EmuCamera::Impl& cam(std::size_t i) { return cameras.at(i)->impl(); }

    // Appends, then re-sorts; e.g. with an event due at 500 us queued, a new one due at 200 us
    // becomes the front. The notify lets the monitor recheck an event sooner than the one it was
    // waiting for.
    void queue(Kind kind, std::size_t camera, std::uint64_t dueUs) {
        events.push_back({dueUs, nextSeq++, kind, camera});
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            return a.dueUs != b.dueUs ? a.dueUs < b.dueUs : a.seq < b.seq;
        });
        cv.notify_all();
    }

    // The video capture class always comes first, followed by the configured extra classes or,
    // when there are none, the two default ones.
    std::vector<Guid> interfaces(const EmuCamera::Impl& c) const {
        std::vector<Guid> all{guids::kVideoCaptureInterfaceClass};
        const auto& others = c.cfg.otherInterfaces.empty()
                                 ? std::vector<Guid>{kVideoInterfaceClass, kCameraInterfaceClass}
                                 : c.cfg.otherInterfaces;
        all.insert(all.end(), others.begin(), others.end());
        return all;
    }

    std::wstring interfaceName(const EmuCamera::Impl& c, const Guid& cls) const {
        wchar_t buf[64];
        // Four upper-case hex digits for vid and pid and two for mi; e.g. vid 0x1234, pid 0xABCD,
        // mi 0 give the prefix \\?\USB#VID_1234&PID_ABCD&MI_00#, followed by the instance, '#',
        // the lowered class GUID and \global.
        std::swprintf(buf, 64, L"\\\\?\\USB#VID_%04X&PID_%04X&MI_%02X#", c.cfg.vid, c.cfg.pid, c.cfg.mi);
        return buf + c.instance + L"#" + lower(cls.toWString()) + L"\\global";
    }

    // Forgets that a camera away for its reset comes back: it was taken out of its port (mu held).
    void cancelReturn(std::size_t camera) {
        std::erase_if(events, [&](const Event& e) { return e.kind == Kind::ResetBack && e.camera == camera; });
    }
    // When a camera's removal notices that are still to come are all out (mu held): a camera put
    // back into its port arrives after them, never before.
    std::uint64_t removedByUs(std::size_t camera, std::uint64_t nowUs) const {
        // Starts at now and takes the latest due time of the camera's queued removals, e.g. a
        // removal due at 1500 us with now at 1000 us gives 1500 us.
        std::uint64_t due = nowUs;
        for (const Event& e : events)
            if (e.kind == Kind::Removal && e.camera == camera) due = std::max(due, e.dueUs);
        return due;
    }

    // Drops the current handles of a camera that left the bus.
    void leave(EmuCamera::Impl& c) {
        // Handles already given out are not destroyed; they fail on their own through the present
        // and generation checks.
        c.present = false;
        {
            // a request held in the camera ends: it left
            std::lock_guard camLock(c.mu);
            c.holdCv.notify_all();
        }
        // Zeroing the open state lets a fresh exclusive open succeed once the camera is back, even
        // while old handles still exist.
        c.openCount = 0;
        c.openExclusive = false;
        c.processLock.reset();
    }

    // lastNow and lastMove remember when the world clock last changed, measured in real time, so a
    // stalled virtual clock can be detected.
    void run() {
        std::unique_lock lk(mu);
        std::uint64_t lastNow = 0;
        auto lastMove = std::chrono::steady_clock::now();
        while (!stop) {
            // With nothing queued the world counts as idle; the 50 ms wait also bounds how long a
            // stop request goes unseen.
            if (events.empty()) {
                idleCv.notify_all();
                cv.wait_for(lk, std::chrono::milliseconds(50));
                continue;
            }
            // The front event is copied, because the queue may change once mu is released for
            // delivery.
            const std::uint64_t now = worldNowUs();
            const Event ev = events.front();
            // Not due yet: poll every 2 ms, and only push a virtual clock forward after it has
            // stood still for 20 ms of real time.
            if (ev.dueUs > now) {
                // on a virtual clock nobody may move time while a test waits for a notice:
                // when time stood still for a while, jump to the next timer
                auto* vc = dynamic_cast<VirtualClock*>(&clock());
                if (now != lastNow) {
                    lastNow = now;
                    lastMove = std::chrono::steady_clock::now();
                } else if (vc && std::chrono::steady_clock::now() - lastMove > std::chrono::milliseconds(20)) {
                    vc->advanceToUs(ev.dueUs);
                    continue;
                }
                cv.wait_for(lk, std::chrono::milliseconds(2));
                continue;
            }
            // The event leaves the queue before delivery, so settle sees either the event queued
            // or delivering set.
            events.erase(events.begin());
            EmuCamera::Impl& c = cam(ev.camera);
            if (ev.kind == Kind::ResetBack && (c.released || c.pulled)) continue;  // taken away during its reset
            std::uint32_t type = DBT_DEVICEARRIVAL;
            // A return from reset powers the camera on and makes it present again, and it is
            // announced as an arrival.
            if (ev.kind == Kind::ResetBack) {
                {
                    std::lock_guard cl(c.mu);
                    c.powerOn();
                }
                c.present = true;
            }
            if (ev.kind == Kind::Removal) type = DBT_DEVICEREMOVECOMPLETE;
            std::vector<DeviceInterfaceNotice> notices;
            // One notice per interface class the camera shows, all with the same message type.
            for (const Guid& cls : interfaces(c)) {
                DeviceInterfaceNotice n;
                n.classGuid = cls;
                n.name = interfaceName(c, cls);
                // The size is a fixed 28 bytes plus two bytes per name character including the
                // terminator, e.g. a 60-character name gives 28 + 122 = 150.
                n.size = static_cast<std::uint32_t>(28 + 2 * (n.name.size() + 1));
                n.deviceType = DBT_DEVTYP_DEVICEINTERFACE;
                notices.push_back(std::move(n));
            }
            // Recipients are copied so they can be called with mu released; a callback may then
            // register, unregister or plug without deadlocking, and a removal made meanwhile still
            // gets this notice.
            std::vector<Registration> recipients;
            for (const auto& [h, r] : registrations) recipients.push_back(r);
            delivering = true;
            lk.unlock();
            // Delivery order is by notice first, then by registration handle.
            for (const auto& n : notices)
                for (const auto& r : recipients)
                    if (r.all || r.classGuid == n.classGuid) r.recipient(type, n);
            lk.lock();
            delivering = false;
            // Wakes settle and any UnregisterDeviceNotification waiting for this delivery to end.
            idleCv.notify_all();
        }
    }
};

// ---- transport objects ----
namespace {

// Whether the camera's next request is the get that answers short (Faults::shortReplyRequest).
bool nextReplyIsShort(EmuCamera::Impl& cam) {
    // shortReplyRequest counts requests from 1 and 0 turns it off; e.g. with requestNo at 4, a
    // value of 5 makes the next request short.
    std::lock_guard lock(cam.mu);
    return cam.faults.shortReplyRequest != 0 && cam.faults.shortReplyRequest == cam.requestNo + 1;
}

// Property set handed out by a filter; it keeps the world alive because m_cam refers to a camera
// owned by it, and it carries the generation the filter captured.
class EmuPropertySet final : public IKsPropertySet {
public:
    EmuPropertySet(std::shared_ptr<EmuWorld> keep, EmuCamera::Impl& cam, std::uint64_t gen)
        : m_keep(std::move(keep)), m_cam(cam), m_gen(gen) {}

    HRESULT Set(const Guid& propSet, std::uint32_t id, const void* instanceData, std::uint32_t instanceLength,
                const void* propertyData, std::uint32_t dataLength) override {
        return carry(true, propSet, id, instanceLength, const_cast<void*>(propertyData), dataLength, nullptr);
    }
    HRESULT Get(const Guid& propSet, std::uint32_t id, const void* instanceData, std::uint32_t instanceLength,
                void* propertyData, std::uint32_t dataLength, std::uint32_t* bytesReturned) override {
        return carry(false, propSet, id, instanceLength, propertyData, dataLength, bytesReturned);
    }

private:
    // The maker's driver reads the control data from block offset 24: 32 bytes in a 56-byte
    // block, or (property length - 24) bytes in a longer one; a get's reply goes there too.
    HRESULT carry(bool set, const Guid& propSet, std::uint32_t id, std::uint32_t instanceLength, void* property,
                  std::uint32_t dataLength, std::uint32_t* bytesReturned) {
        // The control data sits at offset 24 of the block, so a block shorter than 56 bytes is
        // refused before anything is read.
        if (!property || dataLength < 56) return E_INVALIDARG;
        auto* block = static_cast<std::uint8_t*>(property);
        IncomingRequest in;
        in.route = Route::PropertySet;
        in.unit = propSet;
        in.selector = id;
        // The request flags are the little-endian word at offset 20 of the block.
        in.flags = le32(block + 20);
        in.instanceLength = instanceLength;
        in.propertyLength = dataLength;
        in.set = set;
        in.generation = m_gen;
        if (m_cam.cfg.driver == DriverMode::Class) {
            // the class driver does not carry extension-unit controls through the filter's set
            log(in, block + 24, set ? 32 : 0);
            return E_PROP_ID_UNSUPPORTED;
        }
        // E.g. a 56-byte block carries 32 bytes of data and an 80-byte block carries 56.
        std::uint32_t len = dataLength == 56 ? 32 : dataLength - 24;
        // a control shorter than the data area carries its fixed length
        if (dataLength == 56 && propSet == guids::kVendorXu) len = fixedOrArea(id);
        // An H.264 control with a known nonzero length uses that length inside a 56-byte block.
        if (dataLength == 56 && propSet == guids::kH264Xu && id <= 0xFF &&
            EmuH264::controlLength(static_cast<std::uint8_t>(id)))
            len = EmuH264::controlLength(static_cast<std::uint8_t>(id));
        // Checked before the request is made, because it compares against the number of the next
        // request.
        const bool shortReply = !set && nextReplyIsShort(m_cam);
        // The camera works on a copy of len bytes from offset 24; only a successful result is
        // copied back.
        std::vector<std::uint8_t> staged(block + 24, block + 24 + len);
        const auto r = m_cam.request(in, staged.data(), len);
        if (r == RequestOutcome::Ok) {
            // A short reply copies back half, e.g. len 32 gives 16 bytes and a reported 24 + 16 =
            // 40.
            const std::uint32_t answered = shortReply ? len / 2 : len;
            std::copy(staged.begin(), staged.begin() + answered, block + 24);
            if (bytesReturned) *bytesReturned = shortReply ? 24 + answered : dataLength;
            return S_OK;
        }
        // A departed camera maps to device-not-connected, an unknown control to unsupported, and
        // any other failure to a general failure.
        if (r == RequestOutcome::NotConnected) return hresultFromError(ERROR_DEVICE_NOT_CONNECTED);
        if (r == RequestOutcome::NotFound) return E_PROP_ID_UNSUPPORTED;
        return hresultFromError(ERROR_GEN_FAILURE);
    }

    // E.g. a fixed length of 4 gives 4, one of 35 gives 32, and an unknown control or an id above
    // 0xFF gives 32.
    static std::uint32_t fixedOrArea(std::uint32_t id) {
        // sequence controls need 35 bytes: a 56-byte block is too short and carries its 32
        const std::uint32_t fixed = id <= 0xFF ? vendorControlLength(static_cast<std::uint8_t>(id)) : 0;
        return fixed != 0 && fixed < 32 ? fixed : 32;
    }

    // Records only while the camera is present and still in the generation this set was made for.
    void log(const IncomingRequest& in, const std::uint8_t* data, std::uint32_t len) {
        std::lock_guard lock(m_cam.mu);
        if (!m_cam.present || in.generation != m_cam.generation) return;
        m_cam.log.push_back(m_cam.newRecord(in, data, len));
    }

    std::shared_ptr<EmuWorld> m_keep;
    EmuCamera::Impl& m_cam;
    std::uint64_t m_gen;
};

// Answers range and value queries from its own copy of a control list; values stay as they were
// copied.
class EmuVideoControls final : public IVideoControlValues {
public:
    EmuVideoControls(std::shared_ptr<EmuWorld> keep, std::vector<VideoControl> controls)
        : m_keep(std::move(keep)), m_controls(std::move(controls)) {}
    HRESULT GetRange(std::int32_t property, std::int32_t* min, std::int32_t* max, std::int32_t* step,
                     std::int32_t* defaultValue, std::int32_t* flags) override {
        const VideoControl* c = find(property);
        if (!c) return E_PROP_ID_UNSUPPORTED;
        // An unknown property is reported before null output pointers are checked.
        if (!min || !max || !step || !defaultValue || !flags) return E_POINTER;
        *min = c->min, *max = c->max, *step = c->step, *defaultValue = c->defaultValue, *flags = c->flags;
        return S_OK;
    }
    HRESULT Get(std::int32_t property, std::int32_t* value, std::int32_t* flags) override {
        const VideoControl* c = find(property);
        if (!c) return E_PROP_ID_UNSUPPORTED;
        if (!value || !flags) return E_POINTER;
        *value = c->value, *flags = c->flags;
        return S_OK;
    }

private:
    const VideoControl* find(std::int32_t property) const {
        for (const auto& c : m_controls)
            if (c.property == property) return &c;
        return nullptr;
    }
    std::shared_ptr<EmuWorld> m_keep;
    std::vector<VideoControl> m_controls;
};

// Captures the camera's generation when it is created and passes it to each property set, so their
// requests are tied to it.
class EmuFilter final : public ICaptureFilter {
public:
    EmuFilter(std::shared_ptr<EmuWorld> keep, EmuCamera::Impl& cam)
        : m_keep(std::move(keep)), m_cam(cam), m_gen(cam.generation) {}

    HRESULT QueryTopologyInfo(std::shared_ptr<ITopologyInfo>* out) override {
        if (!out) return E_POINTER;
        out->reset();
        // With no driver the filter has no topology at all.
        if (m_cam.cfg.driver == DriverMode::None) return E_NOINTERFACE;
        std::vector<Guid> nodes;
        if (m_cam.cfg.driver == DriverMode::Maker) {
            nodes = {kNodeVideoProcessing, kNodeVideoSelector};  // the maker's driver shows no extension unit
        } else {
            // Guid positions follow topologyNodes, so the node ids a caller finds here match those
            // the device-path route checks.
            for (NodeType type : topologyNodes(m_cam.cfg)) nodes.push_back(nodeTypeGuid(type));
        }
        *out = std::make_shared<NodeListTopology>(std::move(nodes));
        return S_OK;
    }
    HRESULT QueryPropertySet(std::shared_ptr<IKsPropertySet>* out) override {
        if (!out) return E_POINTER;
        *out = std::make_shared<EmuPropertySet>(m_keep, m_cam, m_gen);
        return S_OK;
    }
    HRESULT QueryVideoProcAmp(std::shared_ptr<IVideoProcAmp>* out) override {
        if (!out) return E_POINTER;
        *out = std::make_shared<EmuVideoControls>(m_keep,
                                                  m_cam.cfg.procAmp.empty() ? defaultProcAmp() : m_cam.cfg.procAmp);
        return S_OK;
    }
    HRESULT QueryCameraControl(std::shared_ptr<ICameraControl>* out) override {
        if (!out) return E_POINTER;
        *out = std::make_shared<EmuVideoControls>(
            m_keep, m_cam.cfg.cameraControl.empty() ? defaultCameraControl() : m_cam.cfg.cameraControl);
        return S_OK;
    }

private:
    std::shared_ptr<EmuWorld> m_keep;
    EmuCamera::Impl& m_cam;
    std::uint64_t m_gen;
};

// One enumerated camera, bound to the generation it had when it was enumerated.
class EmuMoniker final : public IMoniker {
public:
    EmuMoniker(std::shared_ptr<EmuWorld> keep, EmuCamera::Impl& cam, std::wstring path)
        : m_keep(std::move(keep)), m_cam(cam), m_gen(cam.generation), m_path(std::move(path)) {}
    HRESULT BindToStorage(std::shared_ptr<IPropertyBag>* out) override {
        if (!out) return E_POINTER;
        *out = std::make_shared<CandidatePropertyBag>(m_cam.cfg.friendlyName, m_cam.cfg.clsid, m_path);
        return S_OK;
    }
    HRESULT BindToObject(std::shared_ptr<ICaptureFilter>* out) override {
        if (!out) return E_POINTER;
        out->reset();
        // Binding fails once the camera has left or been plugged in again since enumeration.
        if (!m_cam.present || m_cam.generation != m_gen) return hresultFromError(ERROR_DEVICE_NOT_CONNECTED);
        *out = std::make_shared<EmuFilter>(m_keep, m_cam);
        return S_OK;
    }

private:
    std::shared_ptr<EmuWorld> m_keep;
    EmuCamera::Impl& m_cam;
    std::uint64_t m_gen;
    std::wstring m_path;
};

// Walks a fixed snapshot; past the end Next clears the output and returns S_FALSE, and Reset
// rewinds to the first item.
class EmuEnum final : public IEnumMoniker {
public:
    explicit EmuEnum(std::vector<std::shared_ptr<IMoniker>> items) : m_items(std::move(items)) {}
    HRESULT Reset() override {
        m_next = 0;
        return S_OK;
    }
    HRESULT Next(std::shared_ptr<IMoniker>* out) override {
        if (!out) return E_POINTER;
        if (m_next >= m_items.size()) {
            out->reset();
            return S_FALSE;
        }
        *out = m_items[m_next++];
        return S_OK;
    }

private:
    std::vector<std::shared_ptr<IMoniker>> m_items;
    std::size_t m_next = 0;
};

class EmuPending final : public IPendingIo {
public:
    // done: completed with the given result; otherwise it stays pending until cancelled
    EmuPending(bool done, bool ok, std::uint32_t bytes, std::uint32_t error)
        : m_done(done), m_ok(ok), m_bytes(bytes), m_error(error) {}
    // A request that is not done never completes: each wait spends ms on the world clock and then
    // times out.
    std::uint32_t Wait(std::uint32_t ms) override {
        if (m_done) return WAIT_OBJECT_0;
        worldWaitUntilUs(worldNowUs() + std::uint64_t{ms} * 1000);
        return WAIT_TIMEOUT;
    }
    bool GetResult(std::uint32_t* bytesReturned, std::uint32_t* lastError) override {
        if (!m_done) {
            // An unfinished request reports aborted after Cancel, and incomplete otherwise.
            if (lastError) *lastError = m_cancelled ? ERROR_OPERATION_ABORTED : ERROR_IO_INCOMPLETE_;
            return false;
        }
        if (bytesReturned) *bytesReturned = m_bytes;
        // lastError is written only when the finished request failed.
        if (!m_ok && lastError) *lastError = m_error;
        return m_ok;
    }
    void Cancel() override { m_cancelled = true; }

private:
    bool m_done, m_ok;
    std::uint32_t m_bytes, m_error;
    bool m_cancelled = false;
};

// Open device path; it gives its share of the camera's open state back on destruction and answers
// property requests while its generation is current.
class EmuHandle final : public IDeviceHandle {
public:
    EmuHandle(std::shared_ptr<EmuWorld> keep, EmuWorld::Impl& world, EmuCamera::Impl& cam, bool exclusive,
              std::uint32_t traceValue)
        : m_keep(std::move(keep)),
          m_world(world),
          m_cam(cam),
          m_gen(cam.generation),
          m_exclusive(exclusive),
          m_trace(traceValue) {}
    // Decrements only within the same generation and while opens are counted, so a handle from
    // before a departure cannot disturb the count of a later open.
    ~EmuHandle() override {
        std::lock_guard lock(m_world.mu);
        if (m_cam.generation == m_gen && m_cam.openCount > 0) {
            --m_cam.openCount;
            if (m_exclusive) {
                m_cam.openExclusive = false;
                m_cam.processLock.reset();
            }
        }
    }

    bool DeviceIoControl(std::uint32_t code, const void* in, std::uint32_t inLength, void* out, std::uint32_t outLength,
                         std::uint32_t* bytesReturned, std::unique_ptr<IPendingIo>* pending,
                         std::uint32_t* lastError) override {
        auto fail = [&](std::uint32_t e) {
            if (lastError) *lastError = e;
            return false;
        };
        // Only property requests are handled; the 32-byte header must be there before any field is
        // read.
        if (code != IOCTL_KS_PROPERTY) return fail(ERROR_NOT_SUPPORTED);
        if (!in || inLength < 32) return fail(ERROR_INVALID_PARAMETER);
        if (!m_cam.present || m_cam.generation != m_gen) return fail(ERROR_DEVICE_NOT_CONNECTED);
        const auto* req = static_cast<const std::uint8_t*>(in);
        IncomingRequest r;
        r.route = Route::DevicePath;
        // Header layout: a 16-byte property set GUID, then selector, flags and node id as
        // little-endian words at offsets 16, 20 and 24.
        r.unit = Guid::fromBytes(req);
        r.selector = le32(req + 16);
        r.flags = le32(req + 20);
        r.nodeId = le32(req + 24);
        r.instanceLength = inLength;
        r.propertyLength = outLength;
        // Low two flag bits equal to 2 mean set; e.g. 0x10000001 is a get and 0x10000002 a set.
        r.set = (r.flags & 0x3) == 0x2;
        r.generation = m_gen;

        // Both fault checks read the next request number before the request is made.
        const bool hang = nextRequestHangs();
        const bool shortReply = !r.set && nextReplyIsShort(m_cam);
        RequestOutcome outcome;
        // Scratch holds a copy of the output buffer, or is empty when there is none, because the
        // size is then 0.
        std::vector<std::uint8_t> scratch(static_cast<const std::uint8_t*>(out ? out : in),
                                          static_cast<const std::uint8_t*>(out ? out : in) + (out ? outLength : 0));
        // only node requests of a unit at its own node reach the camera's firmware
        const bool topology = (r.flags & 0x10000000u) != 0 && (r.flags & 0x3) != 0 && (r.flags & 0x3) != 0x3;
        // The node id must be the unit's position in the topology, e.g. node 2 for the vendor unit
        // in the plain layout.
        const bool atNode = (r.unit == guids::kVendorXu && nodeOf(m_cam.cfg, NodeType::Vendor) == r.nodeId) ||
                            (r.unit == guids::kH264Xu && nodeOf(m_cam.cfg, NodeType::H264) == r.nodeId);
        // Anything else is logged as seen and refused as not found: another driver mode, a
        // non-node request, a wrong node, a camera without the vendor unit, or a nonzero length
        // with no buffer.
        if (m_cam.cfg.driver != DriverMode::Class || !topology || !atNode || !m_cam.hasVendorUnit() ||
            (!out && outLength)) {
            logRefused(r, scratch);
            outcome = RequestOutcome::NotFound;
        } else {
            outcome = m_cam.request(r, scratch.data(), outLength);
        }
        std::uint32_t error = ERROR_SUCCESS;
        switch (outcome) {
            case RequestOutcome::Ok:
                break;
            case RequestOutcome::NotConnected:
                error = ERROR_DEVICE_NOT_CONNECTED;
                break;
            case RequestOutcome::NotFound:
                error = ERROR_NOT_FOUND_;
                break;
            case RequestOutcome::BadLength:
                error = ERROR_INVALID_PARAMETER;
                break;
            case RequestOutcome::Failed:
                error = ERROR_GEN_FAILURE;
                break;
        }
        const bool ok = outcome == RequestOutcome::Ok;
        // The camera has already taken the request; the caller gets a pending result that never
        // completes, or just ERROR_IO_PENDING when it passed no pending slot.
        if (hang) {
            // the firmware took the request and never answers
            if (pending) *pending = std::make_unique<EmuPending>(false, false, 0, 0);
            return fail(ERROR_IO_PENDING);
        }
        // Only successful gets return bytes; a short reply halves them, e.g. outLength 64 gives
        // 32.
        const std::uint32_t bytes = ok && !r.set ? (shortReply ? outLength / 2 : outLength) : 0;
        if (ok && !r.set && out) std::memcpy(out, scratch.data(), bytes);
        // In async mode even a success is returned as pending, and the result and error come
        // through GetResult.
        if (m_cam.cfg.asyncIo && pending) {
            *pending = std::make_unique<EmuPending>(true, ok, bytes, error);
            return fail(ERROR_IO_PENDING);
        }
        if (!ok) return fail(error);
        if (bytesReturned) *bytesReturned = bytes;
        return true;
    }

    std::uint32_t TraceValue() const override { return m_trace; }

private:
    // hangRequest counts like shortReplyRequest: 0 is off, otherwise it names the next request by
    // number.
    bool nextRequestHangs() {
        std::lock_guard lock(m_cam.mu);
        return m_cam.faults.hangRequest != 0 && m_cam.faults.hangRequest == m_cam.requestNo + 1;
    }
    void logRefused(const IncomingRequest& in, const std::vector<std::uint8_t>& data) {
        std::lock_guard lock(m_cam.mu);
        // Refused requests are logged only while the camera is present in the same generation.
        if (!m_cam.present || in.generation != m_cam.generation) return;  // gone meanwhile (released too)
        m_cam.log.push_back(m_cam.newRecord(in, data.data(), data.size()));
    }

    std::shared_ptr<EmuWorld> m_keep;
    EmuWorld::Impl& m_world;
    EmuCamera::Impl& m_cam;
    std::uint64_t m_gen;
    bool m_exclusive;
    std::uint32_t m_trace;
};

// Trace values go 0x100, 0x104, 0x108 and so on, and are shared by every world in the process.
std::atomic<std::uint32_t> g_nextHandleValue{0x100};

}  // namespace

// ---- EmuWorld ----

EmuWorld::EmuWorld() : m_impl(std::make_unique<Impl>()) {
    // The monitor starts with the world and runs until the destructor sets stop.
    m_impl->monitor = std::thread([this] { m_impl->run(); });
}

EmuWorld::~EmuWorld() {
    {
        std::lock_guard lock(m_impl->mu);
        // stop is set under mu so the monitor cannot miss it between its check and its wait.
        m_impl->stop = true;
    }
    m_impl->cv.notify_all();
    // Join waits for any delivery in progress to finish, so no callback runs after the destructor.
    if (m_impl->monitor.joinable()) m_impl->monitor.join();
}

// The new camera's index is its slot. The constructor's error text is printed after unlocking, and
// plug is called after unlocking because it takes mu itself.
std::size_t EmuWorld::addCamera(const CameraConfig& config, bool plugged) {
    std::string error;
    std::unique_lock lock(m_impl->mu);
    const std::size_t index = m_impl->cameras.size();
    auto impl = std::make_unique<EmuCamera::Impl>(config, index, &error);
    Impl* world = m_impl.get();
    // Leaves now, announces removal after resetRemovalMs, and returns resetArrivalMs later; e.g.
    // at 1,000,000 us with 100 and 500 ms, the removal is due at 1,100,000 us and the return at
    // 1,600,000 us.
    impl->onReset = [world, index] {
        std::lock_guard l(world->mu);
        EmuCamera::Impl& c = world->cam(index);
        world->leave(c);
        const std::uint64_t gone = worldNowUs() + std::uint64_t{c.timings.resetRemovalMs} * 1000;
        world->queue(Impl::Kind::Removal, index, gone);
        // taken out of its port (or away for good) between its answer and now: it stays away
        if (c.pulled || c.released) return;
        world->queue(Impl::Kind::ResetBack, index, gone + std::uint64_t{c.timings.resetArrivalMs} * 1000);
    };
    // Leaves for good: removal notices are due now and nothing brings the camera back.
    impl->onVanish = [world, index] {
        std::lock_guard l(world->mu);
        world->leave(world->cam(index));
        world->queue(Impl::Kind::Removal, index, worldNowUs());
    };
    m_impl->cameras.push_back(std::make_unique<EmuCamera>(std::move(impl)));
    lock.unlock();
    if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
    if (plugged) plug(index);
    return index;
}

std::size_t EmuWorld::cameraCount() const {
    std::lock_guard lock(m_impl->mu);
    return m_impl->cameras.size();
}

// The reference stays valid after mu is dropped because cameras are held by unique_ptr and never
// removed.
EmuCamera& EmuWorld::camera(std::size_t index) {
    std::lock_guard lock(m_impl->mu);
    return *m_impl->cameras.at(index);
}

// The first unreleased camera with the name, whether it is plugged in or not.
std::optional<std::size_t> EmuWorld::findCamera(const std::string& name) const {
    std::lock_guard lock(m_impl->mu);
    for (std::size_t i = 0; i < m_impl->cameras.size(); ++i) {
        EmuCamera::Impl& c = m_impl->cameras[i]->impl();
        if (c.cfg.name == name && !c.released) return i;
    }
    return std::nullopt;
}

// Plugging does nothing for a present or released camera.
void EmuWorld::plug(std::size_t index) {
    std::lock_guard lock(m_impl->mu);
    EmuCamera::Impl& c = m_impl->cam(index);
    if (c.present || c.released) return;
    // put into its port while away for its reset: it powers on now, and only now
    m_impl->cancelReturn(index);
    c.pulled = false;
    {
        std::lock_guard cl(c.mu);
        // The new generation makes objects from before the unplug refuse work; the camera, and its
        // flash when it has one, power on from scratch.
        ++c.generation;
        c.powerOn();
        if (c.flash) c.flash->powerOn();
    }
    c.openCount = 0;
    c.openExclusive = false;
    c.processLock.reset();
    c.present = true;
    // The arrival is due no earlier than any removal still queued, so notices about the camera
    // stay in order.
    m_impl->queue(Impl::Kind::Arrival, index, m_impl->removedByUs(index, worldNowUs()));
}

void EmuWorld::unplug(std::size_t index) {
    std::lock_guard lock(m_impl->mu);
    EmuCamera::Impl& c = m_impl->cam(index);
    // Out of its port: a camera away for its reset no longer comes back (its removal notices,
    // still to come, are its last), one that left the bus stays gone.
    c.pulled = true;
    m_impl->cancelReturn(index);
    if (!c.present) return;
    {
        std::lock_guard cl(c.mu);
        // Bumping the generation makes every outstanding handle, filter and moniker of this camera
        // refuse work.
        ++c.generation;
    }
    m_impl->leave(c);
    m_impl->queue(Impl::Kind::Removal, index, worldNowUs());
}

void EmuWorld::release(std::size_t index) {
    // unplug takes and drops mu itself, so the lock is taken only after it returns.
    unplug(index);
    std::lock_guard lock(m_impl->mu);
    EmuCamera::Impl& c = m_impl->cam(index);
    m_impl->leave(c);  // also a camera away for its reset: unplug() took its return back
    std::lock_guard cl(c.mu);
    c.released = true;
    // swapped out, not assigned: an assignment of {} keeps the capacity
    auto drop = [](auto& v) { std::remove_reference_t<decltype(v)>().swap(v); };
    drop(c.log);
    drop(c.regs);
    drop(c.mcu);
    drop(c.sensor);
    drop(c.code);
    drop(c.gather);
    drop(c.cfg.image);
    c.flash.reset();
    c.eeprom.reset();
    c.store.reset();
}

// True while a return from reset is still queued for the camera.
bool EmuWorld::returning(std::size_t index) const {
    std::lock_guard lock(m_impl->mu);
    return std::any_of(m_impl->events.begin(), m_impl->events.end(),
                       [&](const Impl::Event& e) { return e.kind == Impl::Kind::ResetBack && e.camera == index; });
}

// A held camera refuses every open with a sharing violation, and QueryOtherUser reports it as used
// by another program.
void EmuWorld::holdPath(std::size_t index, bool held) {
    std::lock_guard lock(m_impl->mu);
    m_impl->cam(index).held = held;
}

// Returns once no event is queued and none is being delivered. With a virtual clock it pushes time
// to the front event each round; with a real clock it waits for the event to fall due.
void EmuWorld::settle() {
    std::unique_lock lock(m_impl->mu);
    while (!m_impl->events.empty() || m_impl->delivering) {
        if (!m_impl->events.empty())
            if (auto* vc = dynamic_cast<VirtualClock*>(&clock())) vc->advanceToUs(m_impl->events.front().dueUs);
        m_impl->cv.notify_all();
        m_impl->idleCv.wait_for(lock, std::chrono::milliseconds(2));
    }
}

// Only the video input category is enumerated, with a snapshot of the present cameras; with none
// it returns S_FALSE and a null enumerator.
HRESULT EmuWorld::CreateClassEnumerator(const Guid& category, std::shared_ptr<IEnumMoniker>* out) {
    if (!out) return E_POINTER;
    out->reset();
    if (!(category == guids::kVideoInputDeviceCategory)) return S_FALSE;
    std::vector<std::shared_ptr<IMoniker>> items;
    // keep stays empty when the world is not owned by a shared_ptr; objects built from it then do
    // not keep the world alive.
    auto keep = weak_from_this().lock();
    std::lock_guard lock(m_impl->mu);
    for (auto& camera : m_impl->cameras) {
        EmuCamera::Impl& c = camera->impl();
        if (!c.present) continue;
        items.push_back(std::make_shared<EmuMoniker>(keep, c, lower(camera->devicePath())));
    }
    if (items.empty()) return S_FALSE;
    *out = std::make_shared<EmuEnum>(std::move(items));
    return S_OK;
}

// A share mode of 0 asks for exclusive use. Access, creation and flag arguments are ignored, and
// an unknown or absent path fails with file-not-found.
std::unique_ptr<IDeviceHandle> EmuWorld::CreateFile(const std::wstring& path, std::uint32_t, std::uint32_t share,
                                                    std::uint32_t, std::uint32_t* lastError) {
    auto fail = [&](std::uint32_t e) -> std::unique_ptr<IDeviceHandle> {
        if (lastError) *lastError = e;
        return nullptr;
    };
    auto keep = weak_from_this().lock();
    std::lock_guard lock(m_impl->mu);
    if (EmuCamera* camera = m_impl->presentAt(path)) {
        EmuCamera::Impl& c = camera->impl();
        // A held camera, an exclusive holder, or any open at all when exclusive use is asked for
        // gives a sharing violation.
        if (c.held || c.openExclusive || (share == 0 && c.openCount > 0)) return fail(ERROR_SHARING_VIOLATION);
        if (share == 0 && !c.cfg.romFile.empty()) {
            // the ROM file is shared with other processes on the line: so is the camera
            EmuProcessLock::Outcome outcome;
            c.processLock = EmuProcessLock::take(EmuProcessLock::pathFor(c.cfg.romFile), &outcome);
            if (outcome == EmuProcessLock::Outcome::HeldElsewhere) return fail(ERROR_SHARING_VIOLATION);
        }
        ++c.openCount;
        c.openExclusive = share == 0;
        if (!c.cfg.takenBy.empty()) c.held = true;  // the line's other program opens it beside us
        // The handle records whether it was exclusive, so its destructor can release the exclusive
        // state and the process lock.
        return std::make_unique<EmuHandle>(keep, *m_impl, c, share == 0, g_nextHandleValue.fetch_add(4));
    }
    return fail(ERROR_FILE_NOT_FOUND);
}

// Gives the instance id and two hardware ids, the one with the revision first; an absent camera
// gives false and leaves the output untouched.
bool EmuWorld::SetupDeviceOfInterface(const std::wstring& interfacePath, SetupDevice* device) {
    if (!device) return false;
    std::lock_guard lock(m_impl->mu);
    if (EmuCamera* camera = m_impl->presentAt(interfacePath)) {
        const EmuCamera::Impl& c = camera->impl();
        SetupDevice d;
        d.instanceId = camera->instanceId();
        wchar_t buf[96];
        std::swprintf(buf, 96, L"USB\\VID_%04X&PID_%04X&REV_%04X&MI_%02X", c.cfg.vid, c.cfg.pid, c.cfg.rev, c.cfg.mi);
        d.hardwareIds.push_back(buf);
        std::swprintf(buf, 96, L"USB\\VID_%04X&PID_%04X&MI_%02X", c.cfg.vid, c.cfg.pid, c.cfg.mi);
        d.hardwareIds.push_back(buf);
        *device = std::move(d);
        return true;
    }
    return false;
}

// Needs a callback and a device-interface filter; the class GUID matters only without the
// all-classes flag.
std::uint64_t EmuWorld::RegisterDeviceNotification(DeviceNoticeCallback recipient, const DeviceInterfaceNotice& filter,
                                                   std::uint32_t flags, std::uint32_t* lastError) {
    if (!recipient || filter.deviceType != DBT_DEVTYP_DEVICEINTERFACE) {
        if (lastError) *lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    std::lock_guard lock(m_impl->mu);
    const std::uint64_t h = m_impl->nextRegistration++;
    m_impl->registrations[h] = {std::move(recipient), filter.classGuid,
                                (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0};
    return h;
}

// Only present cameras have a place; the serial is converted from UTF-8.
bool EmuWorld::QueryDevicePlace(const std::wstring& devicePath, DevicePlace* place) {
    if (!place) return false;
    std::lock_guard lock(m_impl->mu);
    if (EmuCamera* camera = m_impl->presentAt(devicePath)) {
        place->port = camera->port();
        place->serial = fromUtf8(camera->config().serial);
        return true;
    }
    return false;
}

bool EmuWorld::QueryOtherUser(const std::wstring& devicePath, std::string* program) {
    // The program name is cleared first, so it is empty whenever the answer is false.
    if (program) program->clear();
    std::lock_guard lock(m_impl->mu);
    EmuCamera* camera = m_impl->presentAt(devicePath);
    if (!camera || !camera->impl().held) return false;
    if (program) *program = camera->impl().cfg.takenBy;
    return true;
}

// An unknown handle fails with invalid-handle. Otherwise this waits for a running delivery to end,
// except on the monitor thread, which would be waiting for itself.
bool EmuWorld::UnregisterDeviceNotification(std::uint64_t handle, std::uint32_t* lastError) {
    std::unique_lock lock(m_impl->mu);
    if (m_impl->registrations.erase(handle) == 0) {
        if (lastError) *lastError = ERROR_INVALID_HANDLE;
        return false;
    }
    // once this returns the recipient is not called again (unless asked from inside a call)
    if (std::this_thread::get_id() != m_impl->monitor.get_id())
        m_impl->idleCv.wait(lock, [&] { return !m_impl->delivering; });
    return true;
}

}  // namespace lumo::os::emu
