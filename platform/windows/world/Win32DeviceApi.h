#pragma once
// The system calls the Windows world makes, behind one seam so the request translation can be
// tested without cameras: the system device enumerator, device-path I/O with overlapped
// completion, the setup API and the configuration manager's device tree. Each method behaves as
// the Win32 call of the same name, the thread's last error included; tests put a fake behind it.
#include <memory>

#include "platform/windows/world/WindowsApi.h"

namespace lumo::os::winworld {

class IWin32DeviceApi {
public:
    virtual ~IWin32DeviceApi() = default;

    // CoCreateInstance(CLSID_SystemDeviceEnum, in-process, IID_ICreateDevEnum).
    virtual ::HRESULT CreateDeviceEnumerator(::ICreateDevEnum** out) = 0;

    virtual HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD share, DWORD creation, DWORD flags) = 0;
    virtual BOOL CloseHandle(HANDLE handle) = 0;
    virtual BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inLength, void* out, DWORD outLength,
                                 DWORD* returned, OVERLAPPED* overlapped) = 0;
    virtual DWORD WaitForSingleObject(HANDLE object, DWORD ms) = 0;
    virtual BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* returned, BOOL wait) = 0;
    virtual BOOL CancelIoEx(HANDLE device, OVERLAPPED* overlapped) = 0;

    // The setup API, for a device interface's setup entry: an empty set (no class, no window),
    // the interface opened into it by its path, its device through the interface's details.
    virtual HDEVINFO SetupDiCreateDeviceInfoList(const ::GUID* classGuid) = 0;
    virtual BOOL SetupDiOpenDeviceInterfaceW(HDEVINFO set, const wchar_t* path, DWORD flags,
                                             SP_DEVICE_INTERFACE_DATA* iface) = 0;
    virtual BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface,
                                                  SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD size,
                                                  DWORD* required, SP_DEVINFO_DATA* device) = 0;
    virtual BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO set, SP_DEVINFO_DATA* data, wchar_t* id, DWORD size,
                                             DWORD* required) = 0;
    virtual BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property, DWORD* type,
                                                   BYTE* buffer, DWORD size, DWORD* required) = 0;
    virtual BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) = 0;

    // The device tree, for where a camera sits: a present device's node by instance ID, its
    // parent, its instance ID and a registry property of its node (the location paths).
    virtual CONFIGRET CM_Locate_DevNodeW(DEVINST* node, const wchar_t* id, ULONG flags) = 0;
    virtual CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST node, ULONG flags) = 0;
    virtual CONFIGRET CM_Get_Device_IDW(DEVINST node, wchar_t* buffer, ULONG length, ULONG flags) = 0;
    virtual CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST node, ULONG property, ULONG* type, void* buffer,
                                                        ULONG* length, ULONG flags) = 0;
};

// The real calls.
std::shared_ptr<IWin32DeviceApi> makeSystemWin32DeviceApi();

}  // namespace lumo::os::winworld
