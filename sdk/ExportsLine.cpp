// What a production line that flashes each camera as it comes needs beyond the original
// interface: indexes that stay with their cameras while others are admitted and removed, ROM
// detection of one camera, and a key that tells one camera from the next on the same index.
// Existing hosts never call these.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

#include "sdk/ExportFrame.h"
#include "sdk/LumoSDK.h"
#include "sdk/device/LumoDev.h"

using lumo::frame::I;
using lumo::frame::withDevice;

TAVIX_API int32_t TAVIX_SetKeepDevIndices(int32_t keep) {
    CLumoCtrl::Instance().KeepIndices(keep != 0);
    return 1;
}

TAVIX_API int32_t TAVIX_QueryDevExtRom(uint8_t index) {
    return withDevice<I>(index, [&](CLumoDev&) { return CLumoCtrl::Instance().QueryExtRom(index); });
}

TAVIX_API int32_t TAVIX_GetDevKey(uint32_t* key, uint8_t index) {
    return withDevice<I>(index, [&](CLumoDev& dev) {
        if (key == nullptr) return 0;
        *key = dev.m_dwKey;
        return 1;
    });
}

// The registered camera whose device path holds the path's device-instance part (the part
// before the interface class, compared without regard to case), as TAVIX_DevsDelByPath matches
// it, but nothing is removed: a host finds which camera left before it lets go of it.
TAVIX_API int32_t TAVIX_GetDevIndexOfPath(uint8_t* index, const wchar_t* path) {
    if (index == nullptr || path == nullptr) return 0;
    return CLumoCtrl::Instance().IndexOfPath(path, index) ? 1 : 0;
}

TAVIX_API int32_t TAVIX_AdmitDevOfPath(const wchar_t* path, uint8_t* index, char* reason, uint32_t reasonSize) {
    if (path == nullptr || index == nullptr) return 0;
    std::string why;
    const std::int32_t admitted = CLumoCtrl::Instance().AdmitOfPath(path, index, &why);
    if (reason != nullptr && reasonSize > 0) {
        const std::size_t n = std::min<std::size_t>(why.size(), reasonSize - 1);
        std::memcpy(reason, why.data(), n);
        reason[n] = '\0';
    }
    return admitted;
}

TAVIX_API int32_t TAVIX_GetNotAdmittedPath(uint32_t which, wchar_t* path, uint32_t pathChars) {
    CLumoCtrl& ctrl = CLumoCtrl::Instance();
    std::lock_guard change(ctrl.m_oChangeLock);
    if (which >= ctrl.m_oNotAdmitted.size() || path == nullptr || pathChars == 0) return 0;
    const std::wstring& p = ctrl.m_oNotAdmitted[which].szPath;
    if (p.size() >= pathChars) {
        path[0] = L'\0';
        return 0;
    }
    std::wmemcpy(path, p.c_str(), p.size() + 1);
    return 1;
}
