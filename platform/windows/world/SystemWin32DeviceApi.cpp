/*
 * Implements the device-call seam with the real system calls: each method forwards its arguments
 * to the Win32 function of the same name and returns its result unchanged, so the thread's last
 * error is the system's own. The parameters the interface does not expose are fixed here: no
 * security attributes or template file for CreateFileW, and no machine name for
 * SetupDiCreateDeviceInfoList. makeSystemWin32DeviceApi hands out an instance behind a shared
 * pointer.
 */
#include "platform/windows/world/Win32DeviceApi.h"

namespace lumo::os::winworld {
namespace {

// Holds no state of its own; every method goes straight to the system.
class CSystemWin32DeviceApi final : public IWin32DeviceApi {
public:
    ::HRESULT CreateDeviceEnumerator(::ICreateDevEnum** out) override {
        // The enumerator is created in-process; on success out receives the ICreateDevEnum
        // pointer, which the caller then owns.
        return ::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void**>(out));
    }
    HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD share, DWORD creation, DWORD flags) override {
        // Security attributes and template file are always null; callers choose only access,
        // sharing, creation disposition and flags, overlapped I/O among them.
        return ::CreateFileW(path, access, share, nullptr, creation, flags, nullptr);
    }
    BOOL CloseHandle(HANDLE handle) override { return ::CloseHandle(handle); }
    BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inLength, void* out, DWORD outLength,
                         DWORD* returned, OVERLAPPED* overlapped) override {
        // With an overlapped record the call may return FALSE with ERROR_IO_PENDING; the request
        // then completes through the record's event and GetOverlappedResult.
        return ::DeviceIoControl(device, code, in, inLength, out, outLength, returned, overlapped);
    }
    DWORD WaitForSingleObject(HANDLE object, DWORD ms) override { return ::WaitForSingleObject(object, ms); }
    // With wait TRUE this blocks until the request ends; with FALSE it reports ERROR_IO_INCOMPLETE
    // while the request still runs.
    BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* returned, BOOL wait) override {
        return ::GetOverlappedResult(device, overlapped, returned, wait);
    }
    // Cancels only the request bound to that overlapped record on that handle, not every request
    // on the handle.
    BOOL CancelIoEx(HANDLE device, OVERLAPPED* overlapped) override { return ::CancelIoEx(device, overlapped); }

    HDEVINFO SetupDiCreateDeviceInfoList(const ::GUID* classGuid) override {
        // Null machine name: the set is for the local computer, and a null class GUID gives a set
        // without a class.
        return ::SetupDiCreateDeviceInfoList(classGuid, nullptr);
    }
    BOOL SetupDiOpenDeviceInterfaceW(HDEVINFO set, const wchar_t* path, DWORD flags,
                                     SP_DEVICE_INTERFACE_DATA* iface) override {
        return ::SetupDiOpenDeviceInterfaceW(set, path, flags, iface);
    }
    BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface,
                                          SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD size, DWORD* required,
                                          SP_DEVINFO_DATA* device) override {
        return ::SetupDiGetDeviceInterfaceDetailW(set, iface, detail, size, required, device);
    }
    BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO set, SP_DEVINFO_DATA* data, wchar_t* id, DWORD size,
                                     DWORD* required) override {
        return ::SetupDiGetDeviceInstanceIdW(set, data, id, size, required);
    }
    BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property, DWORD* type,
                                           BYTE* buffer, DWORD size, DWORD* required) override {
        return ::SetupDiGetDeviceRegistryPropertyW(set, data, property, type, buffer, size, required);
    }
    BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) override { return ::SetupDiDestroyDeviceInfoList(set); }

    CONFIGRET CM_Locate_DevNodeW(DEVINST* node, const wchar_t* id, ULONG flags) override {
        // The system's declaration takes the ID as writable; it only reads it.
        return ::CM_Locate_DevNodeW(node, const_cast<wchar_t*>(id), flags);
    }
    CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST node, ULONG flags) override {
        // Succeeds with the node above the given one in the device tree, which is the USB device
        // for one function of a composite.
        return ::CM_Get_Parent(parent, node, flags);
    }
    CONFIGRET CM_Get_Device_IDW(DEVINST node, wchar_t* buffer, ULONG length, ULONG flags) override {
        return ::CM_Get_Device_IDW(node, buffer, length, flags);
    }
    CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST node, ULONG property, ULONG* type, void* buffer, ULONG* length,
                                                ULONG flags) override {
        return ::CM_Get_DevNode_Registry_PropertyW(node, property, type, buffer, length, flags);
    }
};

}  // namespace

// Each call makes a new instance; because it holds no state, any instance behaves like any other.
std::shared_ptr<IWin32DeviceApi> makeSystemWin32DeviceApi() {
    return std::make_shared<CSystemWin32DeviceApi>();
}

}  // namespace lumo::os::winworld
