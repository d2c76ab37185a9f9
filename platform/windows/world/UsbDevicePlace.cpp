#include "platform/windows/world/UsbDevicePlace.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "common/trace/DEdura.h"
#include "platform/windows/world/LocationPathPort.h"
#include "platform/windows/world/RegistryMultiString.h"

namespace lumo::os::winworld {
namespace {

constexpr ULONG kIdChars = MAX_DEVICE_ID_LEN + 1;
constexpr ULONG kLocationPathBytes = 512;  // a few paths of a few hubs; longer lists are read again at their size

// An interface path is its device's instance ID with "#" for "\", behind "\\?\" and before the
// interface class: \\?\USB#VID_2E1A&PID_7421&MI_00#6&1A2B3C4D&0&0000#{65E8773D-...}\GLOBAL
// belongs to USB\VID_2E1A&PID_7421&MI_00\6&1A2B3C4D&0&0000. Empty for another shape.
std::wstring InstanceIdOfInterfacePath(const std::wstring& path) {
    constexpr std::wstring_view prefix = L"\\\\?\\";
    const std::size_t classAt = path.rfind(L"#{");
    if (path.compare(0, prefix.size(), prefix) != 0 || classAt == std::wstring::npos || classAt <= prefix.size())
        return {};
    std::wstring id = path.substr(prefix.size(), classAt - prefix.size());
    std::replace(id.begin(), id.end(), L'#', L'\\');
    return id;
}

// One function of a composite device (USB\VID_2E1A&PID_7421&MI_00\...): the USB device, and
// so the port, is its parent. A camera of one function is the USB device itself.
bool IsFunctionOfComposite(std::wstring id) {
    for (wchar_t& c : id) c = static_cast<wchar_t>(std::towupper(c));
    const std::size_t from = id.find(L'\\');
    return from != std::wstring::npos && id.find(L"&MI_", from) < id.find(L'\\', from + 1);
}

// The USB device's serial number, as its instance ID carries it: Windows makes the ID's last
// part of the serial number when the device reports one, and generates it otherwise
// (5&2A3B4C&0&2); a generated part always holds "&", so such an ID means no serial number.
std::wstring SerialOfUsbDeviceId(const std::wstring& id) {
    const std::size_t slash = id.rfind(L'\\');
    if (slash == std::wstring::npos) return {};
    std::wstring last = id.substr(slash + 1);
    return last.find(L'&') == std::wstring::npos ? last : std::wstring();
}

// The node's instance ID; empty when the node is gone.
std::wstring DeviceId(IWin32DeviceApi& api, DEVINST node) {
    std::vector<wchar_t> id(kIdChars, L'\0');
    if (api.CM_Get_Device_IDW(node, id.data(), kIdChars, 0) != CR_SUCCESS) return {};
    id.back() = L'\0';
    return std::wstring(id.data());
}

// The node's location paths; none when it has none.
std::vector<std::wstring> LocationPaths(IWin32DeviceApi& api, DEVINST node) {
    std::vector<BYTE> buffer(kLocationPathBytes);
    ULONG type = 0;
    ULONG length = kLocationPathBytes;
    CONFIGRET result =
        api.CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_PATHS, &type, buffer.data(), &length, 0);
    if (result == CR_BUFFER_SMALL && length > buffer.size()) {
        buffer.assign(length, 0);
        result = api.CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_PATHS, &type, buffer.data(), &length, 0);
    }
    if (result != CR_SUCCESS || type != REG_MULTI_SZ) {
        XTRACE(4)
        ("CM_Get_DevNode_Registry_PropertyW(CM_DRP_LOCATION_PATHS) FAILED. CONFIGRET = 0x%02X XXXXXXXXXX",
         static_cast<unsigned>(result));
        return {};
    }
    return SplitMultiString(buffer.data(), std::min<std::size_t>(length, buffer.size()));
}

}  // namespace

bool QueryUsbDevicePlace(IWin32DeviceApi& api, const std::wstring& interfacePath, DevicePlace* place) {
    if (!place) return false;
    const std::wstring id = InstanceIdOfInterfacePath(interfacePath);
    if (id.empty()) return false;
    DEVINST node = 0;
    // Present devices only: a device that left keeps its node as a phantom, which must not count.
    if (api.CM_Locate_DevNodeW(&node, id.c_str(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return false;
    if (IsFunctionOfComposite(id)) {
        DEVINST parent = 0;
        if (api.CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return false;
        node = parent;
    }
    const std::wstring usbDeviceId = DeviceId(api, node);
    if (usbDeviceId.empty()) return false;
    place->port = PortOfLocationPaths(LocationPaths(api, node));
    place->serial = SerialOfUsbDeviceId(usbDeviceId);
    return true;
}

}  // namespace lumo::os::winworld
