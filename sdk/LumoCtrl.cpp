#include "sdk/LumoCtrl.h"

#include <algorithm>
#include <cwctype>
#include <memory>

#include "common/trace/DEdura.h"
#include "platform/Clock.h"
#include "platform/DeviceWorld.h"
#include "platform/NoticeWindow.h"
#include "platform/ProcessEnd.h"
#include "platform/TextConv.h"
#include "sdk/CandidateTurns.h"
#include "sdk/SideBySide.h"
#include "sdk/device/LumoDev.h"

using namespace lumo::os;

CLumoCtrl::CLumoCtrl() {
    // Never reallocated: a camera's slot stays where it is while other threads read theirs.
    m_oDevs.reserve(kMaxDevs);
    // The component object system needs no start on Linux; the record stays. It precedes the
    // trace start-up and so goes nowhere.
    XTRACE(0)("=== CLumoCtrl::CLumoCtrl ====");
}

CLumoCtrl::~CLumoCtrl() {
    XTRACE(0)("=== CLumoCtrl::~CLumoCtrl ====");
    // Cameras a host left registered are freed here, so their handles are closed at unload.
    // No removal records: the trace may already be gone this late. At process end they are left
    // to the system (platform/ProcessEnd.h): the objects behind a camera may be gone already.
    if (ProcessEnding()) {
        m_oDevs.clear();
        m_nDevCount = 0;
        return;
    }
    for (CLumoDev* dev : m_oDevs) delete dev;
    m_oDevs.clear();
    m_nDevCount = 0;
}

CLumoCtrl& CLumoCtrl::Instance() {
    static CLumoCtrl s_ctrl;
    return s_ctrl;
}

namespace {

// The 17 characters from the path's first "VID_" on: VID_xxxx&PID_xxxx, fewer when the path
// ends sooner, none without "VID_". Paths are ASCII in every world.
std::wstring CutVidPid(const std::wstring& path) {
    const std::size_t at = path.find(L"VID_");
    if (at == std::wstring::npos) return {};
    return path.substr(at, 17);
}

constexpr const char* kLeftTheBus = "left the bus";
// Its ROM may hold the EEPROM probe's pattern instead of what it held: whatever a run then
// says, that camera was changed.
constexpr const char* kLeftDuringProbe = "left the bus during its ROM probe; the probe's pattern may remain in its ROM";

bool Admitted(const CLumoDev& dev) {
    return dev.m_Backend.dwFamily >= 1 && dev.m_Backend.dwFamily <= 6;
}

}  // namespace

// One candidate of an enumeration: its moniker, the camera object built for it and how far
// it got.
struct CLumoCtrl::Candidate {
    std::shared_ptr<IMoniker> pMoniker;
    std::unique_ptr<CLumoDev> pLumoDev;
    bool bAdmitted = false;
    bool bParamsOk = false;
    bool bDuplicate = false;   // its path is held already: not another camera
    bool bForeign = false;     // present, and never answered the vendor unit: another maker's
    bool bPlaceKnown = false;  // the world told its place
    bool bSolo = false;        // admitted on its own (AdmitOfPath), not by a walk
    std::string szReason;      // why it was not admitted
    std::wstring szPort, szSerial, szPath;
};

namespace {

// Reads the camera's place from the world once its path is known; false when the world
// cannot tell (for a path it told before: the camera has gone).
bool ReadPlace(CLumoDev& dev) {
    DevicePlace place;
    if (!deviceWorld().QueryDevicePlace(dev.m_szDevPath, &place)) return false;
    dev.m_szPort = std::move(place.port);
    dev.m_szSerial = std::move(place.serial);
    return true;
}

// Whether a camera whose place the world told is still there; one whose place it could not
// tell is taken to be.
bool StillThere(const CLumoDev& dev, bool placeKnown) {
    DevicePlace place;
    return !placeKnown || deviceWorld().QueryDevicePlace(dev.m_szDevPath, &place);
}

}  // namespace

// Steps of one candidate up to and including the settling pause; false when it left early.
bool CLumoCtrl::OpenCandidate(Candidate& c, std::shared_ptr<IPropertyBag>& pPropertyBag) {
    CLumoDev& dev = *c.pLumoDev;
    auto fail = [&c](const char* reason) {
        c.szReason = reason;
        return false;
    };
    HRESULT h = c.pMoniker->BindToStorage(&pPropertyBag);
    if (h != S_OK || !pPropertyBag) {
        XTRACE(4)("BindToStorage(IID_IPropertyBag) FAILED. hResult = 0x%08X XXXXXXXXXX", static_cast<unsigned>(h));
        return fail("property bag not readable");
    }
    XTRACE(0)("Got pPropertyBag");
    if (!dev.QueryPropBagParams(pPropertyBag.get())) return fail("device path not readable");
    // A walk leaves a camera alone that is held already or being admitted on its own.
    if (DevsFindElement(dev.m_szDevPath) || (!c.bSolo && Admitting(dev.m_szDevPath))) {
        XTRACE(4)("szDevPath already exist in array.XXXXXXXXXX");
        c.bDuplicate = true;
        return false;
    }
    c.bPlaceKnown = ReadPlace(dev);
    dev.m_szVidPid = CutVidPid(dev.m_szDevPath);
    if (!dev.GetBcdDevice()) return fail("release number not found");
    h = c.pMoniker->BindToObject(&dev.m_pBaseFilter);
    if (h != S_OK || !dev.m_pBaseFilter) {
        XTRACE(4)("BindToObject(IID_IBaseFilter) FAILED. hResult = 0x%08X XXXXXXXXXX", static_cast<unsigned>(h));
        return fail("capture filter not bound");
    }
    XTRACE(0)("ACQUIRING m_pBaseFilter = 0x%08X", xtracing_ptr(dev.m_pBaseFilter.get()));
    if (!dev.QueryDriverType()) return fail("driver mode unknown");
    if (!dev.AcquireIoHandle())
        return fail(dev.m_dwOpenError == ERROR_SHARING_VIOLATION ? "in use by another program" : "device not opened");
    // The camera is given time to settle before it is spoken to.
    lumo::os::Sleep(300);
    return true;
}

// One candidate from its object's creation to its parameter query, on a worker of its own.
// The pauses run side by side with the other candidates'; the requests wait for its turn.
void CLumoCtrl::ProbeCandidate(Candidate& c, std::size_t turn, CCandidateTurns& turns) {
    c.pLumoDev = std::make_unique<CLumoDev>();
    XTRACE(0)("NEWING pLumoDev = 0x%08X", xtracing_ptr(c.pLumoDev.get()));
    std::shared_ptr<IPropertyBag> pPropertyBag;
    const bool opened = OpenCandidate(c, pPropertyBag);
    turns.Wait(turn);
    CLumoDev& dev = *c.pLumoDev;
    bool identified = false;
    if (opened) {
        dev.PickXuNodeId();  // the first request to the camera, in its turn
        identified = dev.DevQueryBackendInfo() != 0;
        if (identified) {
            XTRACE(0)("Candidate camera device: Tavix confirmed!!!");
        } else {
            XTRACE(0)("Candidate camera device: Other Vendor!!!");
        }
    }
    // Admission goes by the family alone, whatever the steps returned: a fresh object carries
    // family 0.
    c.bAdmitted = Admitted(dev);
    if (c.bAdmitted) {
        c.bParamsOk = dev.DevQueryLumoParams() != 0;
        if (c.bParamsOk) {
            dev.DevPrintLumoParams();
            dev.DevGetFwStatus();
        } else {
            c.szReason = StillThere(dev, c.bPlaceKnown) ? "parameter query failed" : "left during enumeration";
        }
    } else if (opened) {
        // Another maker's camera never answers the vendor unit; one of ours that lost a request
        // (or left) is listed with the reason.
        if (!StillThere(dev, c.bPlaceKnown))
            c.szReason = "left during enumeration";
        else if (SpeaksVendorUnit(dev))
            c.szReason = identified ? "chip not in the IC list" : "identification failed";
        else
            c.bForeign = true;
    }
    turns.Done();
}

// True when the camera answered the vendor unit during its identification, or answers its
// control-version query now (a read that changes nothing): a camera of ours whose one request
// was lost must not pass for another maker's.
bool CLumoCtrl::SpeaksVendorUnit(CLumoDev& dev) {
    if (dev.m_dwVendorAnswers > 0) return true;
    std::uint8_t version[CtrlVerRecord::kWireSize] = {};
    return dev.XuGetCtrlVer(version) != 0;
}

// The not-admitted list after a walk: the walk's own candidates that were ours (or may have
// been), then the ones listed earlier that this walk did not see again.
void CLumoCtrl::ListNotAdmitted(std::vector<Candidate>& candidates) {
    std::vector<NotAdmitted> list;
    auto seen = [&](const std::wstring& port) {
        if (port.empty()) return false;
        for (const CLumoDev* dev : m_oDevs)
            if (dev != nullptr && dev->m_szPort == port) return true;
        for (const NotAdmitted& n : list)
            if (n.szPort == port) return true;
        return false;
    };
    for (Candidate& c : candidates) {
        if (c.bAdmitted && c.bParamsOk && c.szReason.empty()) continue;  // registered (or a duplicate of one)
        if (c.bDuplicate || c.bForeign) continue;
        NotAdmitted n;
        n.szPort = c.szPort;
        n.szSerial = c.szSerial;
        n.szReason = c.szReason.empty() ? "identification failed" : c.szReason;
        n.szPath = c.szPath;
        XTRACE(4)
        ("NOT ADMITTED port %s: %s XXXXXXXXXX", lumo::os::toUtf8(n.szPort).c_str(), n.szReason.c_str());
        list.push_back(std::move(n));
    }
    // A camera listed before that this walk did not see again has left: it stays listed, with
    // the reason it had, until a walk sees its port again. (One without a port cannot be
    // matched; if it is still there, this walk has listed it again.)
    for (NotAdmitted& earlier : m_oNotAdmitted)
        if (!earlier.szPort.empty() && !seen(earlier.szPort)) list.push_back(std::move(earlier));
    m_oNotAdmitted = std::move(list);
}

std::int32_t CLumoCtrl::EnumDevs() {
    XTRACE(0)(XTRACE_LINE_EQ);
    XTRACE(0)("%s ===>", "CLumoCtrl::EnumDevs");
    std::int32_t result = 0;

    // The device world is the system device enumerator: there is nothing to create that
    // could fail, so the walk starts with the category.
    std::shared_ptr<IEnumMoniker> pEnumMoniker;
    const HRESULT hr = deviceWorld().CreateClassEnumerator(guids::kVideoInputDeviceCategory, &pEnumMoniker);
    if (hr != S_OK || !pEnumMoniker) {
        XTRACE(4)
        ("CreateClassEnumerator(CLSID_VideoInputDeviceCategory) FAILED. hResult = 0x%08X XXXXXXXXXX",
         static_cast<unsigned>(hr));
    } else {
        pEnumMoniker->Reset();
        std::vector<Candidate> candidates;
        for (;;) {
            std::shared_ptr<IMoniker> pMoniker;
            if (pEnumMoniker->Next(&pMoniker) != S_OK || !pMoniker) break;
            candidates.emplace_back().pMoniker = std::move(pMoniker);
        }
        // One worker per candidate: each waits its 600 ms of pauses alongside the others, so a
        // line is ready in about one candidate's time.
        CCandidateTurns turns;
        SideBySide(candidates.size(), [&](std::size_t i) { ProbeCandidate(candidates[i], i, turns); });

        std::lock_guard change(m_oChangeLock);
        // The registry is filled here, in the order the system listed the candidates. A camera
        // whose parameter query failed (or that left) is not held and is listed with the reason;
        // the walk goes on, so one camera never keeps the others from being registered.
        for (Candidate& c : candidates) {
            if (c.pLumoDev) {
                c.szPort = c.pLumoDev->m_szPort;
                c.szSerial = c.pLumoDev->m_szSerial;
                c.szPath = c.pLumoDev->m_szDevPath;
            }
            if (!c.bAdmitted || !c.bParamsOk) {
                XTRACE(0)("DELETE pLumoDev = 0x%08X", xtracing_ptr(c.pLumoDev.get()));
                continue;
            }
            // The system listed one path twice: the first of them is registered.
            if (DevsFindElement(c.pLumoDev->m_szDevPath)) {
                XTRACE(4)("szDevPath already exist in array.XXXXXXXXXX");
                XTRACE(0)("DELETE pLumoDev = 0x%08X", xtracing_ptr(c.pLumoDev.get()));
                c.bDuplicate = true;
                continue;
            }
            if (!DevsAddElement(c.pLumoDev.release())) c.szReason = "registry full";
        }
        result = 1;
        ListNotAdmitted(candidates);
    }
    XTRACE(0)("%s <===", "CLumoCtrl::EnumDevs");
    XTRACE(0)(XTRACE_LINE_EQ);
    return result;
}

namespace {

// The device-instance part of an interface path, upper case, without the "\\?\" every path
// starts with (that alone must not match a camera); empty when nothing is left.
std::wstring InstanceKey(const std::wstring& path) {
    std::wstring part = path.substr(0, path.find(L'{'));
    for (wchar_t& ch : part) ch = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(ch)));
    if (part.size() > 4 && part.compare(0, 4, L"\\\\?\\") == 0) part.erase(0, 4);
    return part;
}

}  // namespace

bool CLumoCtrl::Admitting(const std::wstring& szDevPath) {
    std::lock_guard change(m_oChangeLock);
    const std::wstring key = InstanceKey(szDevPath);
    return std::any_of(m_oAdmitting.begin(), m_oAdmitting.end(),
                       [&](const std::wstring& part) { return key.find(part) != std::wstring::npos; });
}

bool CLumoCtrl::IndexOfPath(const std::wstring& szPath, std::uint8_t* pIndex) const {
    const std::wstring part = InstanceKey(szPath);
    if (part.empty()) return false;
    std::shared_lock lock(m_oSlotsLock);
    for (std::size_t i = 0; i < m_oDevs.size(); ++i) {
        const CLumoDev* dev = m_oDevs[i];
        if (dev != nullptr && dev->m_szDevPath.find(part) != std::wstring::npos) {
            *pIndex = static_cast<std::uint8_t>(i);
            return true;
        }
    }
    return false;
}

std::int32_t CLumoCtrl::AdmitOfPath(const std::wstring& szPath, std::uint8_t* pIndex, std::string* pReason) {
    XTRACE(0)("%s ===>", "CLumoCtrl::AdmitOfPath");
    const std::wstring part = InstanceKey(szPath);
    auto refuse = [&](const char* reason) {
        *pReason = reason;
        XTRACE(4)("AdmitOfPath %s: %s XXXXXXXXXX", toUtf8(part).c_str(), reason);
        XTRACE(0)("%s <===", "CLumoCtrl::AdmitOfPath");
        return 0;
    };
    if (part.empty()) return refuse("no device path");
    {
        std::lock_guard change(m_oChangeLock);
        if (IndexOfPath(szPath, pIndex)) {
            XTRACE(0)("%s <===", "CLumoCtrl::AdmitOfPath");
            return 1;
        }
        if (!m_oAdmitting.insert(part).second) return refuse("being admitted already");
    }
    // The camera's own moniker: the others are listed, never spoken to.
    Candidate c;
    c.bSolo = true;
    std::shared_ptr<IEnumMoniker> pEnumMoniker;
    if (deviceWorld().CreateClassEnumerator(guids::kVideoInputDeviceCategory, &pEnumMoniker) == S_OK && pEnumMoniker) {
        pEnumMoniker->Reset();
        for (;;) {
            std::shared_ptr<IMoniker> pMoniker;
            if (pEnumMoniker->Next(&pMoniker) != S_OK || !pMoniker) break;
            std::shared_ptr<IPropertyBag> bag;
            CUvcDev probe;
            if (pMoniker->BindToStorage(&bag) != S_OK || !bag || !probe.QueryPropBagParams(bag.get())) continue;
            if (probe.m_szDevPath.find(part) == std::wstring::npos) continue;
            c.pMoniker = std::move(pMoniker);
            break;
        }
    }
    std::string reason;
    if (c.pMoniker) {
        CCandidateTurns turns;  // its own, alone: no other candidate's turn to wait for
        ProbeCandidate(c, 0, turns);
        if (c.pLumoDev) {
            c.szPort = c.pLumoDev->m_szPort;
            c.szSerial = c.pLumoDev->m_szSerial;
        }
    } else {
        reason = "left during enumeration";
    }
    std::int32_t result = 0;
    {
        std::lock_guard change(m_oChangeLock);
        m_oAdmitting.erase(part);
        if (!reason.empty()) {
        } else if (c.bDuplicate) {
            result = IndexOfPath(szPath, pIndex) ? 1 : 0;
            if (!result) reason = "left during enumeration";
        } else if (c.bAdmitted && c.bParamsOk) {
            const std::wstring path = c.pLumoDev->m_szDevPath;
            if (DevsAddElement(c.pLumoDev.release()) && IndexOfPath(path, pIndex))
                result = 1;
            else
                reason = "registry full";
        } else if (c.bForeign) {
            reason = "not a camera of this family";
        } else {
            reason = c.szReason.empty() ? "identification failed" : c.szReason;
        }
    }
    if (result) {
        XTRACE(0)("%s <===", "CLumoCtrl::AdmitOfPath");
        return 1;
    }
    return refuse(reason.c_str());
}

std::int32_t CLumoCtrl::DevsAddElement(CLumoDev* pLumoDev) {
    XTRACE(0)("%s ===>", "CLumoCtrl::DevsAddElement");
    std::lock_guard change(m_oChangeLock);
    std::int32_t result = 0;
    if (pLumoDev != nullptr) {
        auto slot = std::find(m_oDevs.begin(), m_oDevs.end(), nullptr);
        const std::size_t occupied = static_cast<std::size_t>(
            std::count_if(m_oDevs.begin(), m_oDevs.end(), [](const CLumoDev* d) { return d != nullptr; }));
        if (occupied >= kMaxDevs) {
            // An 8-bit count cannot hold a 256th camera; it would wrap to 0 and hide them all.
            XTRACE(4)
            ("m_oDevs is full, %d devices. DELETE pLumoDev = 0x%08X XXXXXXXXXX", static_cast<int>(occupied),
             xtracing_ptr(pLumoDev));
            delete pLumoDev;
        } else {
            std::size_t index = 0;
            pLumoDev->m_dwKey = m_dwNextKey++;
            std::unique_lock lock(m_oSlotsLock);
            if (slot != m_oDevs.end()) {
                *slot = pLumoDev;
                index = static_cast<std::size_t>(slot - m_oDevs.begin());
            } else {
                m_oDevs.push_back(pLumoDev);
                index = m_oDevs.size() - 1;
            }
            lock.unlock();
            XTRACE(0)("m_oDevs[%d] = 0x%08X ADDED", static_cast<int>(index), xtracing_ptr(pLumoDev));
            DevsIndexUpdate();
            result = 1;
        }
    }
    XTRACE(0)("%s <===", "CLumoCtrl::DevsAddElement");
    return result;
}

std::int32_t CLumoCtrl::DevsDelElement(std::uint8_t index) {
    XTRACE(0)("%s ===>", "CLumoCtrl::DevsDelElement");
    std::lock_guard change(m_oChangeLock);
    std::int32_t result = 0;
    // The exports check the index; this guards the registry's own callers as well.
    if (index < m_oDevs.size()) {
        CLumoDev* dev = nullptr;
        {
            std::unique_lock lock(m_oSlotsLock);
            dev = m_oDevs[index];
            m_oDevs[index] = nullptr;
        }
        XTRACE(0)("m_oDevs[%d] = 0x%08X DELETING...", static_cast<int>(index), xtracing_ptr(dev));
        delete dev;
        DevsIndexUpdate();
        result = 1;
    }
    XTRACE(0)("%s <===", "CLumoCtrl::DevsDelElement");
    return result;
}

void CLumoCtrl::DevsIndexUpdate() {
    XTRACE(0)("%s ===>", "CLumoCtrl::DevsIndexUpdate");
    std::unique_lock lock(m_oSlotsLock);
    if (m_bKeepIndices) {
        // Only vacant indexes at the end go; every camera keeps its own.
        while (!m_oDevs.empty() && m_oDevs.back() == nullptr) m_oDevs.pop_back();
    } else {
        // Cameras behind an empty slot move down one, keeping their order.
        std::erase(m_oDevs, nullptr);
    }
    m_nDevCount = static_cast<std::uint8_t>(m_oDevs.size());
    XTRACE(0)("%s <===", "CLumoCtrl::DevsIndexUpdate");
}

std::int32_t CLumoCtrl::DevsFindElement(const std::wstring& szDevPath) {
    XTRACE(0)("%s ===>", "CLumoCtrl::DevsFindElement");
    std::shared_lock lock(m_oSlotsLock);
    std::int32_t result = 0;
    for (const CLumoDev* dev : m_oDevs) {
        if (dev != nullptr && dev->m_szDevPath == szDevPath) {
            result = 1;
            break;
        }
    }
    XTRACE(0)("%s <===", "CLumoCtrl::DevsFindElement");
    return result;
}

std::int32_t CLumoCtrl::DevsDelElement(std::wstring& szDevPath) {
    XTRACE(0)("%s ===>", "CLumoCtrl::DevsDelElement");
    std::lock_guard change(m_oChangeLock);
    std::int32_t result = 0;
    // Keep only the device-instance part: the interface-class GUID and what follows go.
    const std::size_t brace = szDevPath.find(L'{');
    if (brace != std::wstring::npos) szDevPath.resize(brace);
    // An empty text is contained in every path; it must not remove camera 0.
    if (!szDevPath.empty()) {
        for (std::size_t i = 0; i < m_oDevs.size(); ++i) {
            if (m_oDevs[i] != nullptr && m_oDevs[i]->m_szDevPath.find(szDevPath) != std::wstring::npos) {
                // It left the bus: listed until a walk sees its port again, so no host loses it.
                const CLumoDev& dev = *m_oDevs[i];
                m_oNotAdmitted.push_back({dev.m_szPort, dev.m_szSerial,
                                          dev.m_bProbePatternLeft ? kLeftDuringProbe : kLeftTheBus, dev.m_szDevPath});
                result = DevsDelElement(static_cast<std::uint8_t>(i));
                break;
            }
        }
    }
    XTRACE(0)("%s <===", "CLumoCtrl::DevsDelElement");
    return result;
}

void CLumoCtrl::FreeDevs() {
    XTRACE(0)(XTRACE_LINE_STAR);
    XTRACE(0)("%s ===>", "CLumoCtrl::FreeDevs");
    std::lock_guard change(m_oChangeLock);
    while (!m_oDevs.empty()) DevsDelElement(static_cast<std::uint8_t>(m_bKeepIndices ? m_oDevs.size() - 1 : 0));
    std::unique_lock lock(m_oSlotsLock);
    m_nDevCount = 0;
    m_oNotAdmitted.clear();
    XTRACE(0)("%s <===", "CLumoCtrl::FreeDevs");
    XTRACE(0)(XTRACE_LINE_STAR);
}

std::int32_t CLumoCtrl::DeviceChangeRegister(void* pWindow) {
    XTRACE(0)("%s ===>", "CLumoCtrl::DeviceChangeRegister");
    std::int32_t result = 0;
    DeviceInterfaceNotice filter;
    filter.size = 32;
    filter.deviceType = DBT_DEVTYP_DEVICEINTERFACE;
    filter.reserved = 0;
    filter.classGuid = guids::kVideoCaptureInterfaceClass;
    std::uint32_t lastError = ERROR_SUCCESS;
    std::uint64_t handle = 0;
    // A newer registration, or a call without a recipient, ends the older one: it would
    // otherwise go on delivering notices with no handle left to end it.
    if (m_hDevNotify != 0) {
        const std::uint64_t older = m_hDevNotify;
        lumo::os::runServingSentMessages([older] {
            std::uint32_t ignored = 0;
            deviceWorld().UnregisterDeviceNotification(older, &ignored);
        });
        m_hDevNotify = 0;
    }
    // A window of the system gets each notice as the system's device-change message; any other
    // argument is the recipient record of a host without windows.
    const auto* pRecipient = static_cast<const TAVIX_NOTICE_RECIPIENT*>(pWindow);
    if (lumo::os::isNoticeWindow(pWindow)) {
        handle = deviceWorld().RegisterDeviceNotification(lumo::os::noticeToWindow(pWindow), filter,
                                                          DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, &lastError);
    } else if (pRecipient == nullptr || pRecipient->callback == nullptr) {
        lastError = ERROR_INVALID_PARAMETER;  // no window to send notices to
    } else {
        // The record is copied: the host's copy need not outlive the call.
        const TAVIX_NOTICE_RECIPIENT recipient = *pRecipient;
        auto deliver = [recipient](std::uint32_t eventType, const DeviceInterfaceNotice& notice) {
            TAVIX_DEVICE_INTERFACE_NOTICE out{};
            out.dbcc_size = notice.size;
            out.dbcc_devicetype = notice.deviceType;
            out.dbcc_reserved = notice.reserved;
            const auto bytes = notice.classGuid.toBytes();
            std::copy(bytes.begin(), bytes.end(), out.dbcc_classguid);
            out.dbcc_name = notice.name.c_str();
            recipient.callback(recipient.context, eventType, &out);
        };
        handle =
            deviceWorld().RegisterDeviceNotification(deliver, filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, &lastError);
    }
    m_hDevNotify = handle;
    if (handle != 0) {
        XTRACE(0)("SUCCEED. m_hDevNotify = 0x%08X", static_cast<unsigned>(handle));
        result = 1;
    } else {
        XTRACE(4)("FAILED. GetLastError() = %d XXXXXXXXXX", static_cast<int>(lastError));
    }
    XTRACE(0)("%s <===", "CLumoCtrl::DeviceChangeRegister");
    return result;
}

std::int32_t CLumoCtrl::DeviceChangeUnregister() {
    XTRACE(0)("%s ===>", "CLumoCtrl::DeviceChangeUnregister");
    std::int32_t result = 0;
    if (m_hDevNotify != 0) {
        std::uint32_t lastError = ERROR_SUCCESS;
        bool ok = false;
        const std::uint64_t handle = m_hDevNotify;
        // A notice on its way to the host's window is delivered while this waits for it.
        lumo::os::runServingSentMessages([&] { ok = deviceWorld().UnregisterDeviceNotification(handle, &lastError); });
        if (ok) {
            XTRACE(3)("SUCCEED.");
        } else {
            XTRACE(4)("FAILED. GetLastError() = %d XXXXXXXXXX", static_cast<int>(lastError));
        }
        m_hDevNotify = 0;
        result = ok ? 1 : 0;
    }
    XTRACE(0)("%s <===", "CLumoCtrl::DeviceChangeUnregister");
    return result;
}

std::int32_t CLumoCtrl::QueryExtRom() {
    XTRACE(0)(XTRACE_LINE_EQ);
    XTRACE(0)("%s ===>", "CLumoCtrl::QueryExtRom");
    std::int32_t result = 1;
    // Every camera's ROM is detected before any camera gets its ROM type set. One camera's
    // failure must not stop the others: a blank camera's EEPROM probe leaves its controller
    // on the I2C route, and only its second pass puts it back on the route of its ROM.
    // Each pass runs on every camera side by side (each camera on one thread at a time), so a
    // line's detection takes about one camera's time.
    const std::size_t n = m_oDevs.size();
    std::vector<char> detected(n, 0), typed(n, 1);
    SideBySide(n, [&](std::size_t i) {
        if (m_oDevs[i] == nullptr) return;  // a vacant index (indexes kept)
        m_oDevs[i]->m_bProbeRom = m_bRomProbe;
        detected[i] = m_oDevs[i]->QueryExtRomType() != 0;  // a failed one is left with size 0
    });
    SideBySide(n, [&](std::size_t i) {
        CLumoDev* dev = m_oDevs[i];
        if (dev == nullptr) return;
        if (!detected[i] || dev->m_dwRomSize == 0xFFFFFFFFu) return;  // no ROM size known
        if (!dev->SetExtRomType()) {
            // The controller was not told: writing now would go to whatever route it is on.
            dev->m_dwRomSize = 0;
            typed[i] = 0;
        }
    });
    for (std::size_t i = 0; i < n; ++i)
        if (m_oDevs[i] != nullptr && (!detected[i] || !typed[i])) result = 0;
    if (!result) {
        XTRACE(4)("QueryExtRom FAILED.XXXXXXXXXX");
    }
    XTRACE(0)("%s <===", "CLumoCtrl::QueryExtRom");
    XTRACE(0)(XTRACE_LINE_EQ);
    return result;
}

std::int32_t CLumoCtrl::QueryExtRom(std::uint8_t index) {
    XTRACE(0)("%s(%u) ===>", "CLumoCtrl::QueryExtRom", static_cast<unsigned>(index));
    std::int32_t result = 0;
    // A line admits cameras while others' workers detect theirs: the slot is read under the lock.
    CLumoDev* dev = DeviceAt(index);
    if (dev != nullptr) {
        dev->m_bProbeRom = m_bRomProbe;
        result = dev->QueryExtRomType() != 0 ? 1 : 0;
        if (result && dev->m_dwRomSize != 0xFFFFFFFFu && !dev->SetExtRomType()) {
            dev->m_dwRomSize = 0;
            result = 0;
        }
    }
    if (!result) {
        XTRACE(4)("QueryExtRom(%u) FAILED.XXXXXXXXXX", static_cast<unsigned>(index));
    }
    XTRACE(0)("%s <===", "CLumoCtrl::QueryExtRom");
    return result;
}

void CLumoCtrl::KeepIndices(bool keep) {
    m_bKeepIndices = keep;
    if (!keep) DevsIndexUpdate();
}

CLumoDev* CLumoCtrl::DeviceAt(std::uint8_t index) const {
    std::shared_lock lock(m_oSlotsLock);
    return index < m_oDevs.size() ? m_oDevs[index] : nullptr;
}
