/*
 * Derives a camera's claim-object name from its device path, upper-cased so that every program
 * derives the same name for the same camera.
 */
#include <cwctype>

#include "platform/CameraClaim.h"

namespace lumo::os {

std::wstring cameraClaimName(const std::wstring& devicePath) {
    std::wstring instance = devicePath;
    if (instance.rfind(L"\\\\?\\", 0) == 0 || instance.rfind(L"\\\\.\\", 0) == 0) instance.erase(0, 4);
    // Cutting at "#{" drops the interface class and everything after it.
    if (const auto cut = instance.find(L"#{"); cut != std::wstring::npos) instance.erase(cut);
    for (wchar_t& c : instance) {
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
        if (c == L'\\') c = L'#';
    }
    return L"Global\\LumoCamera#" + instance;
}

}  // namespace lumo::os
