#pragma once
// CLumoCtrl: the process-wide device registry. One static instance, constructed when the
// library is loaded (before the trace log starts) and read by every export's checks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "sdk/LumoSDK.h"

class CLumoDev;
class CCandidateTurns;
namespace lumo::os {
class IPropertyBag;
}

class CLumoCtrl {
public:
    CLumoCtrl();
    ~CLumoCtrl();
    CLumoCtrl(const CLumoCtrl&) = delete;
    CLumoCtrl& operator=(const CLumoCtrl&) = delete;

    // The one registry of the process. Built on first use; the library's start-up touches it
    // before the trace log starts, so it exists from load to unload.
    static CLumoCtrl& Instance();

    // At most this many cameras are held: the device count is kept in 8 bits.
    static constexpr std::size_t kMaxDevs = 255;

    // Finds the cameras of the video-input category and registers the recognised ones;
    // registered cameras stay. A camera whose parameter query fails is not registered (it is
    // listed as not admitted) and the walk goes on with the others. 1 when the walk reached its
    // end, 0 when it failed to start.
    std::int32_t EnumDevs();
    // Admits the one camera behind an interface path (an arrival's), asking no other camera
    // anything; safe beside other admissions and calls on other cameras from other threads. 1
    // with its index when it is held (now or already); 0 with the reason when it is not.
    std::int32_t AdmitOfPath(const std::wstring& szPath, std::uint8_t* pIndex, std::string* pReason);
    // The index of the camera whose path holds the path's device-instance part (compared without
    // regard to case); nothing is removed.
    bool IndexOfPath(const std::wstring& szPath, std::uint8_t* pIndex) const;
    // Removes and deletes every camera.
    void FreeDevs();
    // Device-change notices for the recipient, for every interface class.
    std::int32_t DeviceChangeRegister(void* pWindow);
    std::int32_t DeviceChangeUnregister();
    // 1 when a registered camera has exactly this (upper-case) path.
    std::int32_t DevsFindElement(const std::wstring& szDevPath);
    // Cuts the caller's path before its first "{" (in place) and removes the first camera
    // whose path contains the rest; 1 when one was removed.
    std::int32_t DevsDelElement(std::wstring& szDevPath);
    // Removes the camera at the index; 1, or 0 for an index past the array.
    std::int32_t DevsDelElement(std::uint8_t index);
    // Registers (and from then on owns) a camera; 0 when the registry is full, the camera
    // is then deleted.
    std::int32_t DevsAddElement(CLumoDev* pLumoDev);
    // Compacts the array and recounts.
    void DevsIndexUpdate();
    // ROM detection over every camera, then the ROM type for each detected one with a known
    // size. A camera whose detection or type setting fails is left with ROM size 0 (not
    // detected) and the others go on; the result is 0 when any camera failed.
    std::int32_t QueryExtRom();
    // The same detection for one camera, leaving every other camera untouched (a line admits a
    // camera while others are being written); 0 when the index holds none or detection failed.
    std::int32_t QueryExtRom(std::uint8_t index);

    // With keep on, a camera keeps its index while it is registered: a removal leaves its index
    // vacant (calls on it fail) instead of moving the cameras behind it down, and an admission
    // takes the lowest vacant index. The count is then the number of indexes up to the highest
    // one held. Off (the default) is the original compacting array.
    void KeepIndices(bool keep);
    // The camera at an index, fetched under the slot lock so that a registry change on another
    // thread never tears the read; null when the index holds none.
    CLumoDev* DeviceAt(std::uint8_t index) const;

    // A camera that was seen but is not held: a candidate of an enumeration that was not
    // admitted, or a camera that left the bus (was removed by path); listed until an
    // enumeration sees its port again, or FreeDevs.
    // Cameras of other makers are not listed: they never answered the vendor unit.
    struct NotAdmitted {
        std::wstring szPort;    // empty when the world could not tell
        std::wstring szSerial;  // empty when it has none
        std::string szReason;   // "identification failed", "left during enumeration", ...
        std::wstring szPath;    // its interface path; empty when not known
    };
    std::vector<NotAdmitted> m_oNotAdmitted;

    // Registered cameras in index order; the registry owns and deletes each one. Never holds
    // an empty slot between operations, unless indexes are kept (then a vacant index is null).
    // Written only under m_oSlotsLock held exclusively; read by other threads only under it.
    std::vector<CLumoDev*> m_oDevs;
    mutable std::shared_mutex m_oSlotsLock;
    // Held by everything that changes the registry (walks' registration, admissions, removals),
    // so admissions on several threads never take one slot twice. Taken before m_oSlotsLock.
    std::recursive_mutex m_oChangeLock;
    // Device-instance parts of the cameras being admitted one by one now: a walk leaves them be.
    std::set<std::wstring> m_oAdmitting;
    bool m_bKeepIndices = false;
    // The key the next admitted camera gets: a number never given twice in the process.
    std::uint32_t m_dwNextKey = 1;
    // Number of registered cameras, equal to m_oDevs.size() after every operation. The recount
    // works in 8 bits, so at most 255 cameras are held.
    std::int32_t m_nDevCount = 0;
    // The current device-change registration; 0 when none.
    std::uint64_t m_hDevNotify = 0;
    // Index of the camera whose backend signature an image is compared with; always 0.
    std::int32_t m_nRefDevIdx = 0;
    // Detection probes every part, ignoring the firmware header in the ROM (a rework station's
    // choice, for cameras whose header lies about their ROM).
    bool m_bRomProbe = false;

private:
    struct Candidate;
    bool Admitting(const std::wstring& szDevPath);
    bool OpenCandidate(Candidate& c, std::shared_ptr<lumo::os::IPropertyBag>& pPropertyBag);
    void ProbeCandidate(Candidate& c, std::size_t turn, CCandidateTurns& turns);
    bool SpeaksVendorUnit(CLumoDev& dev);
    void ListNotAdmitted(std::vector<Candidate>& candidates);
};
