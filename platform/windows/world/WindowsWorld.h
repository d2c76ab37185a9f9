#pragma once
// The real Windows world: the system device enumerator over the video-input category,
// kernel-streaming property I/O on device paths, a device's setup entry, device-change notices and
// where a device sits (the configuration manager's device tree).
// Its system calls go through an IWin32DeviceApi (the real one by default, a fake in tests).
#include <memory>

#include "platform/windows/world/DeviceNoticeMonitor.h"
#include "platform/windows/world/Win32DeviceApi.h"

namespace lumo::os::winworld {

class CWindowsWorld final : public IDeviceWorld {
public:
    explicit CWindowsWorld(std::shared_ptr<IWin32DeviceApi> api = makeSystemWin32DeviceApi());

    lumo::os::HRESULT CreateClassEnumerator(const Guid& category,
                                            std::shared_ptr<lumo::os::IEnumMoniker>* out) override;
    std::unique_ptr<IDeviceHandle> CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                                              std::uint32_t flagsAndAttributes, std::uint32_t* lastError) override;
    bool SetupDeviceOfInterface(const std::wstring& interfacePath, SetupDevice* device) override;
    std::uint64_t RegisterDeviceNotification(DeviceNoticeCallback recipient, const DeviceInterfaceNotice& filter,
                                             std::uint32_t flags, std::uint32_t* lastError) override;
    bool UnregisterDeviceNotification(std::uint64_t handle, std::uint32_t* lastError) override;
    bool QueryDevicePlace(const std::wstring& devicePath, DevicePlace* place) override;

    // The hidden window that receives a registration's notices (tests send it notices).
    HWND NoticeWindow(std::uint64_t handle) { return m_notices.WindowOf(handle); }

private:
    std::shared_ptr<IWin32DeviceApi> m_api;
    CDeviceNoticeMonitor m_notices;
};

}  // namespace lumo::os::winworld
