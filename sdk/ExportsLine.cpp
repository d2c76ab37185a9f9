// What a production line that flashes each camera as it comes needs beyond the original
// interface: indexes that stay with their cameras while others are admitted and removed, ROM
// detection of one camera, and a key that tells one camera from the next on the same index.
// Existing hosts never call these.
#include <cwctype>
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
    std::wstring part(path);
    for (wchar_t& c : part) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    const std::size_t brace = part.find(L'{');
    if (brace != std::wstring::npos) part.resize(brace);
    // The "\\?\" prefix is in every path; it alone must not match a camera.
    if (part.size() > 4 && part.compare(0, 4, L"\\\\?\\") == 0) part.erase(0, 4);
    if (part.empty()) return 0;
    CLumoCtrl& ctrl = CLumoCtrl::Instance();
    for (std::size_t i = 0; i < ctrl.m_oDevs.size(); ++i) {
        const CLumoDev* dev = ctrl.DeviceAt(static_cast<std::uint8_t>(i));
        if (dev != nullptr && dev->m_szDevPath.find(part) != std::wstring::npos) {
            *index = static_cast<std::uint8_t>(i);
            return 1;
        }
    }
    return 0;
}
