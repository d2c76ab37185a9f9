/*
 * Finds the device behind a device-interface path with the setup calls of IWin32DeviceApi. It
 * opens the interface into an empty set of its own, then reads the interface detail only to get
 * the device's SP_DEVINFO_DATA, and with that the instance ID and the hardware IDs. A failed open,
 * detail read or instance-ID read traces and returns false; unreadable hardware IDs give an empty
 * list instead. The set is destroyed on every path once it was created.
 */
#include "platform/windows/world/InterfaceSetupEntry.h"

#include <algorithm>
#include <vector>

#include "common/trace/DEdura.h"
#include "platform/windows/world/RegistryMultiString.h"

namespace lumo::os::winworld {
namespace {

constexpr DWORD kRegSingleString = 1;          // a hardware ID list of one string, as some drivers write it
constexpr std::size_t kInstanceIdChars = 260;  // longer ones are read again at their size

// The device that carries the interface. Its record comes with the interface's details only,
// so they are read whole: first their size, then into a buffer of that size.
bool DeviceOfInterface(IWin32DeviceApi& api, HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface, SP_DEVINFO_DATA* device) {
    DWORD required = 0;
    // The sizing call must fail with ERROR_INSUFFICIENT_BUFFER; success or another error ends
    // here. A size below the fixed record is rejected so that the cbSize write fits.
    if (api.SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &required, nullptr) ||
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER || required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return false;
    // DWORDs keep the record's alignment
    std::vector<DWORD> room((required + sizeof(DWORD) - 1) / sizeof(DWORD));
    // For example, a required size of 90 bytes gives 23 DWORDs, which is 92 bytes.
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(room.data());
    // cbSize is the fixed record's size, not the buffer's, as the setup API requires.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    return api.SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, static_cast<DWORD>(room.size() * sizeof(DWORD)),
                                                &required, device) != FALSE;
}

// The device's instance ID; empty when it cannot be read.
std::wstring InstanceId(IWin32DeviceApi& api, HDEVINFO set, SP_DEVINFO_DATA& data) {
    std::vector<wchar_t> id(kInstanceIdChars, L'\0');
    DWORD required = 0;
    if (!api.SetupDiGetDeviceInstanceIdW(set, &data, id.data(), static_cast<DWORD>(id.size()), &required)) {
        // A failure that asks for no more room than was given is not retried, so the read never
        // loops.
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || required <= id.size()) return {};
        // For example, 300 required characters get a 301-character buffer.
        id.assign(required + 1, L'\0');
        if (!api.SetupDiGetDeviceInstanceIdW(set, &data, id.data(), static_cast<DWORD>(id.size()), &required))
            return {};
    }
    // Forces a terminator so that the string ends inside the buffer.
    id.back() = L'\0';
    return std::wstring(id.data());
}

std::vector<std::wstring> HardwareIds(IWin32DeviceApi& api, HDEVINFO set, SP_DEVINFO_DATA& data) {
    // Tries 1024 bytes first and reads once more at the size asked for.
    std::vector<BYTE> buffer(1024);
    DWORD type = 0;
    DWORD required = 0;
    BOOL ok = api.SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, &type, buffer.data(),
                                                    static_cast<DWORD>(buffer.size()), &required);
    if (!ok && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER && required > buffer.size()) {
        buffer.assign(required, 0);
        ok = api.SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, &type, buffer.data(),
                                                   static_cast<DWORD>(buffer.size()), &required);
    }
    // A missing property or another value type gives no IDs; the lookup itself still succeeds.
    if (!ok || (type != REG_MULTI_SZ && type != kRegSingleString)) return {};
    // Capped at the buffer so that a larger reported size is never read past.
    return SplitMultiString(buffer.data(), std::min<std::size_t>(required, buffer.size()));
}

}  // namespace

bool SetupEntryOfInterface(IWin32DeviceApi& api, const std::wstring& interfacePath, SetupDevice* device) {
    // A null output fails without a trace record.
    if (!device) return false;
    const HDEVINFO set = api.SetupDiCreateDeviceInfoList(nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        XTRACE(4)
        ("SetupDiCreateDeviceInfoList FAILED. GetLastError() = %d XXXXXXXXXX", static_cast<int>(::GetLastError()));
        return false;
    }
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    bool found = false;
    if (!api.SetupDiOpenDeviceInterfaceW(set, interfacePath.c_str(), 0, &iface)) {
        XTRACE(4)
        ("SetupDiOpenDeviceInterfaceW(%ws) FAILED. GetLastError() = 0x%08X XXXXXXXXXX", interfacePath.c_str(),
         static_cast<unsigned>(::GetLastError()));
    } else if (!DeviceOfInterface(api, set, iface, &data)) {
        XTRACE(4)
        ("SetupDiGetDeviceInterfaceDetailW(%ws) FAILED. GetLastError() = 0x%08X XXXXXXXXXX", interfacePath.c_str(),
         static_cast<unsigned>(::GetLastError()));
    } else if (std::wstring id = InstanceId(api, set, data); id.empty()) {
        XTRACE(4)("SetupDiGetDeviceInstanceIdW(%ws) FAILED. XXXXXXXXXX", interfacePath.c_str());
    } else {
        *device = {std::move(id), HardwareIds(api, set, data)};
        found = true;
    }
    // Reached on every path after the set was made.
    api.SetupDiDestroyDeviceInfoList(set);
    return found;
}

}  // namespace lumo::os::winworld
