/*
 * Lists a device class through the setup API: a class name gives its class GUIDs, and a class GUID
 * gives a set of its devices, walked by index for each one's instance ID and hardware IDs. Each
 * read whose size the system decides first tries a fixed buffer, then asks once more at the
 * required size the system reports. Devices whose instance ID cannot be read are left out, and the
 * device information set is destroyed once the walk ends.
 */
#include "platform/windows/world/SetupClassDevices.h"

#include <algorithm>
#include <cstring>

namespace lumo::os::winworld {
namespace {

// Value type 1 is a single string; it splits into a list of one, ending at its terminator or at
// the end of the written bytes.
constexpr DWORD kRegSingleString = 1;          // a hardware ID list of one string, as some drivers write it
constexpr std::size_t kInstanceIdChars = 260;  // longer ones are read again at their size

// The device's instance ID; empty when it cannot be read.
std::wstring InstanceId(IWin32DeviceApi& api, HDEVINFO set, SP_DEVINFO_DATA& data) {
    std::vector<wchar_t> id(kInstanceIdChars, L'\0');
    DWORD required = 0;
    if (!api.SetupDiGetDeviceInstanceIdW(set, &data, id.data(), static_cast<DWORD>(id.size()), &required)) {
        // Only a too-small buffer with a larger reported size earns a second call; any other
        // failure gives an empty ID.
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || required <= id.size()) return {};
        // One character beyond the reported size, so a terminator fits even if the count leaves it
        // out.
        id.assign(required + 1, L'\0');
        if (!api.SetupDiGetDeviceInstanceIdW(set, &data, id.data(), static_cast<DWORD>(id.size()), &required))
            return {};
    }
    // Forces a terminator into the last slot, so building the string never reads past the buffer.
    id.back() = L'\0';
    return std::wstring(id.data());
}

std::vector<std::wstring> HardwareIds(IWin32DeviceApi& api, HDEVINFO set, SP_DEVINFO_DATA& data) {
    std::vector<BYTE> buffer(1024);
    DWORD type = 0;
    DWORD required = 0;
    BOOL ok = api.SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, &type, buffer.data(),
                                                    static_cast<DWORD>(buffer.size()), &required);
    // Here required is in bytes; the buffer is regrown only when it exceeds the current 1024.
    if (!ok && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER && required > buffer.size()) {
        buffer.assign(required, 0);
        ok = api.SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, &type, buffer.data(),
                                                   static_cast<DWORD>(buffer.size()), &required);
    }
    // A failed read or a value of another type gives no hardware IDs, but the device is still
    // listed.
    if (!ok || (type != REG_MULTI_SZ && type != kRegSingleString)) return {};
    // Only the bytes written are split: required after a success, capped at the buffer's size.
    return SplitMultiString(buffer.data(), std::min<std::size_t>(required, buffer.size()));
}

}  // namespace

std::vector<std::wstring> SplitMultiString(const BYTE* data, std::size_t byteLength) {
    std::vector<std::wstring> strings;
    const std::size_t count = byteLength / sizeof(wchar_t);
    std::wstring current;
    for (std::size_t i = 0; i < count; ++i) {
        wchar_t c;
        std::memcpy(&c, data + i * sizeof(wchar_t), sizeof c);
        if (c != L'\0') {
            current += c;
            continue;
        }
        if (current.empty()) break;  // the empty string that closes the list
        strings.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty()) strings.push_back(std::move(current));
    return strings;
}

bool ClassGuidsFromName(IWin32DeviceApi& api, const std::wstring& className, std::vector<Guid>* guids) {
    if (!guids) return false;
    guids->clear();
    std::vector<::GUID> list(8);
    DWORD required = 0;
    if (!api.SetupDiClassGuidsFromNameW(className.c_str(), list.data(), static_cast<DWORD>(list.size()), &required)) {
        // Here required is the number of GUIDs the class name maps to; only a count above the
        // current 8 makes a retry worthwhile.
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || required <= list.size()) return false;
        list.resize(required);
        if (!api.SetupDiClassGuidsFromNameW(className.c_str(), list.data(), static_cast<DWORD>(list.size()), &required))
            return false;
    }
    // The loop stops at both required and the list's size, so a count that grows between the two
    // calls cannot read past the list.
    for (std::size_t i = 0; i < required && i < list.size(); ++i) guids->push_back(fromSystemGuid(list[i]));
    return true;
}

bool PresentDevicesOfClass(IWin32DeviceApi& api, const Guid& classGuid, std::uint32_t flags,
                           std::vector<SetupDevice>* devices) {
    if (!devices) return false;
    devices->clear();
    const ::GUID guid = toSystemGuid(classGuid);
    const HDEVINFO set = api.SetupDiGetClassDevsW(&guid, flags);
    if (set == INVALID_HANDLE_VALUE) return false;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof data;
        if (!api.SetupDiEnumDeviceInfo(set, index, &data)) break;  // ERROR_NO_MORE_ITEMS, or a broken walk
        std::wstring id = InstanceId(api, set, data);
        // A device without a readable instance ID is skipped; the walk goes on with the next
        // index.
        if (id.empty()) continue;
        devices->push_back({std::move(id), HardwareIds(api, set, data)});
    }
    // True means the set was opened and walked; an empty devices list is still a success.
    api.SetupDiDestroyDeviceInfoList(set);
    return true;
}

}  // namespace lumo::os::winworld
