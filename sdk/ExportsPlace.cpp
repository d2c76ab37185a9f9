// Where the cameras sit: each registered camera's port and serial number, the cameras that were
// seen but are not held, the place of any device path, and whether another program uses a
// camera now. These go beyond the original interface; existing hosts never call them.
#include <cstring>
#include <string>

#include "platform/DeviceWorld.h"
#include "platform/TextConv.h"
#include "sdk/ExportFrame.h"
#include "sdk/LumoSDK.h"
#include "sdk/device/LumoDev.h"

using lumo::frame::I;
using lumo::frame::withDevice;

namespace {

// The text as UTF-8, cut at a character boundary so that it fits TAVIX_PLACE_TEXT_SIZE.
std::string placeText(const std::wstring& text) {
    std::string utf8 = lumo::os::toUtf8(text);
    if (utf8.size() < TAVIX_PLACE_TEXT_SIZE) return utf8;
    std::size_t end = TAVIX_PLACE_TEXT_SIZE - 1;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    utf8.resize(end);
    return utf8;
}

// Copies the text with its NUL; a buffer too small for it gets an empty text and 0.
bool copyText(const std::string& text, char* out, std::uint32_t size) {
    if (out == nullptr || size == 0) return false;
    if (text.size() >= size) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

TAVIX_API int32_t TAVIX_GetDevPort(char* port, uint32_t size, uint8_t index) {
    return withDevice<I>(index, [&](CLumoDev& dev) { return copyText(placeText(dev.m_szPort), port, size) ? 1 : 0; });
}

TAVIX_API int32_t TAVIX_GetDevSerial(char* serial, uint32_t size, uint8_t index) {
    return withDevice<I>(index,
                         [&](CLumoDev& dev) { return copyText(placeText(dev.m_szSerial), serial, size) ? 1 : 0; });
}

TAVIX_API int32_t TAVIX_GetNotAdmittedCount(uint32_t* count) {
    if (count == nullptr) return 0;
    *count = static_cast<uint32_t>(CLumoCtrl::Instance().m_oNotAdmitted.size());
    return 1;
}

TAVIX_API int32_t TAVIX_GetNotAdmitted(uint32_t which, char* port, uint32_t portSize, char* serial,
                                       uint32_t serialSize, char* reason, uint32_t reasonSize) {
    const auto& list = CLumoCtrl::Instance().m_oNotAdmitted;
    if (which >= list.size()) return 0;
    const CLumoCtrl::NotAdmitted& n = list[which];
    // Every buffer is filled even when an earlier one was too small.
    const bool a = copyText(placeText(n.szPort), port, portSize);
    const bool b = copyText(placeText(n.szSerial), serial, serialSize);
    const bool c = copyText(placeText(lumo::os::fromUtf8(n.szReason)), reason, reasonSize);
    return a && b && c ? 1 : 0;
}

TAVIX_API int32_t TAVIX_GetPlaceOfPath(const wchar_t* path, char* port, uint32_t portSize, char* serial,
                                       uint32_t serialSize) {
    if (path == nullptr) return 0;
    lumo::os::DevicePlace place;
    if (!lumo::os::deviceWorld().QueryDevicePlace(path, &place)) {
        copyText({}, port, portSize);
        copyText({}, serial, serialSize);
        return 0;
    }
    const bool a = copyText(placeText(place.port), port, portSize);
    const bool b = copyText(placeText(place.serial), serial, serialSize);
    return a && b ? 1 : 0;
}

TAVIX_API int32_t TAVIX_GetDevInUse(int32_t* inUse, char* program, uint32_t size, uint8_t index) {
    if (inUse == nullptr) return 0;
    *inUse = 0;
    return withDevice<I>(index, [&](CLumoDev& dev) {
        std::string who;
        *inUse = lumo::os::deviceWorld().QueryOtherUser(dev.m_szDevPath, &who) ? 1 : 0;
        return copyText(who.substr(0, TAVIX_PLACE_TEXT_SIZE - 1), program, size) ? 1 : 0;
    });
}
