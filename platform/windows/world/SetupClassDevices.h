#pragma once
// The setup API's view of a device class: the class GUIDs of a class name, and the present
// devices of one class with their instance IDs and hardware IDs.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows/world/Win32DeviceApi.h"

namespace lumo::os::winworld {

bool ClassGuidsFromName(IWin32DeviceApi& api, const std::wstring& className, std::vector<Guid>* guids);
bool PresentDevicesOfClass(IWin32DeviceApi& api, const Guid& classGuid, std::uint32_t flags,
                           std::vector<SetupDevice>* devices);

// The strings of a registry multi-string of byteLength bytes; a list the writer did not
// terminate ends at the buffer's end.
std::vector<std::wstring> SplitMultiString(const BYTE* data, std::size_t byteLength);

}  // namespace lumo::os::winworld
