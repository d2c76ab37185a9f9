/*
 * Implements the Windows device world mostly by delegation. The enumerator and its class walk are
 * created on the COM thread. Opening a device path yields a CWindowsDeviceHandle that shares the
 * same IWin32DeviceApi. Setup entries and device places are looked up by free functions over that
 * API, and device-change registrations live in the m_notices monitor.
 */
#include "platform/windows/world/WindowsWorld.h"

#include "common/trace/DEdura.h"

#include "platform/windows/world/ComRef.h"
#include "platform/windows/world/ComThread.h"
#include "platform/windows/world/InterfaceSetupEntry.h"
#include "platform/windows/world/UsbDevicePlace.h"
#include "platform/windows/world/WindowsDeviceHandle.h"
#include "platform/windows/world/WindowsMoniker.h"

namespace lumo::os::winworld {

CWindowsWorld::CWindowsWorld(std::shared_ptr<IWin32DeviceApi> api) : m_api(std::move(api)) {}

lumo::os::HRESULT CWindowsWorld::CreateClassEnumerator(const Guid& category,
                                                       std::shared_ptr<lumo::os::IEnumMoniker>* out) {
    if (!out) return E_POINTER;
    out->reset();
    ::ICreateDevEnum* devEnum = nullptr;
    // The enumerator is adopted before the status check, so a reference returned with a failure is
    // still held.
    lumo::os::HRESULT hr = onComThreadResult([&] { return comStatus(m_api->CreateDeviceEnumerator(&devEnum)); });
    const auto enumerator = adoptCom(devEnum);
    if (failed(hr)) return hr;
    // A success that produced no enumerator is reported as E_NOINTERFACE.
    if (!enumerator) return E_NOINTERFACE;
    const ::GUID systemCategory = toSystemGuid(category);
    ::IEnumMoniker* walk = nullptr;
    // The world's Guid is converted to the system GUID first, and the last argument passes no
    // flags.
    hr = onComThreadResult([&] { return comStatus(enumerator->CreateClassEnumerator(systemCategory, &walk, 0)); });
    auto held = adoptCom(walk);
    if (hr != S_OK) return hr;  // S_FALSE: the category is empty
    // S_OK without a walk has nothing to wrap.
    if (!held) return E_POINTER;
    *out = std::make_shared<CWindowsEnumMoniker>(std::move(held));
    return S_OK;
}

std::unique_ptr<IDeviceHandle> CWindowsWorld::CreateFile(const std::wstring& path, std::uint32_t access,
                                                         std::uint32_t share, std::uint32_t flagsAndAttributes,
                                                         std::uint32_t* lastError) {
    // OPEN_EXISTING means an absent path fails and is never created.
    const HANDLE handle = m_api->CreateFileW(path.c_str(), access, share, OPEN_EXISTING, flagsAndAttributes);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // 32 (sharing violation): another program holds the camera
        XTRACE(4)("CreateFileW(%ws) FAILED. GetLastError() = %d XXXXXXXXXX", path.c_str(), static_cast<int>(error));
        // lastError is optional, and on failure it receives the code read just after the call.
        if (lastError) *lastError = error;
        return nullptr;
    }
    // A success also writes the cleared code, so a caller never sees a stale error.
    if (lastError) *lastError = ERROR_SUCCESS;
    // The handle and a share of m_api move into the new object.
    return std::make_unique<CWindowsDeviceHandle>(m_api, handle);
}

bool CWindowsWorld::SetupDeviceOfInterface(const std::wstring& interfacePath, SetupDevice* device) {
    return SetupEntryOfInterface(*m_api, interfacePath, device);
}

std::uint64_t CWindowsWorld::RegisterDeviceNotification(DeviceNoticeCallback recipient,
                                                        const DeviceInterfaceNotice& filter, std::uint32_t flags,
                                                        std::uint32_t* lastError) {
    // m_notices keeps the registration and returns its number, which UnregisterDeviceNotification
    // hands back to it.
    return m_notices.Register(std::move(recipient), filter, flags, lastError);
}

bool CWindowsWorld::QueryDevicePlace(const std::wstring& devicePath, DevicePlace* place) {
    return QueryUsbDevicePlace(*m_api, devicePath, place);
}

bool CWindowsWorld::UnregisterDeviceNotification(std::uint64_t handle, std::uint32_t* lastError) {
    return m_notices.Unregister(handle, lastError);
}

}  // namespace lumo::os::winworld
