#pragma once
// The Windows world's system calls over an emulated world: the device enumerator hands out the
// fake COM objects, CreateFileW opens the emulated camera's path, DeviceIoControl hands the
// node request to it, and the setup API answers from its setup entries, in the Win32 form
// (buffer sizes, multi-strings, last errors, a device's record only with the interface's
// details read whole). Every device-path call is recorded, and a
// request can be made to complete at once, complete later, never complete or fail. The
// configuration manager's device tree is the one a test lays out in devNodes.
#include <map>
#include <memory>
#include <vector>

#include "FakeComObjects.h"
#include "platform/windows/world/Win32DeviceApi.h"

namespace winfake {

enum class Completion {
    AtOnce,        // DeviceIoControl returns TRUE
    Later,         // ERROR_IO_PENDING; completes when the world waits for it
    LaterFailing,  // ERROR_IO_PENDING; completes with ERROR_GEN_FAILURE
    Never,         // ERROR_IO_PENDING; completes only by cancellation
    Refused,       // DeviceIoControl fails with ERROR_GEN_FAILURE
};

struct IoCall {
    DWORD code = 0;
    std::vector<std::uint8_t> input;  // the node request as it arrived
    DWORD outLength = 0;
    std::vector<std::uint8_t> dataSent;  // the output buffer at the call (what a set sends)
    bool overlappedWithEvent = false;
};

// A present node of the device tree.
struct DevNode {
    std::wstring id;                          // its instance ID
    std::wstring parent;                      // its parent's instance ID; empty: the tree's root
    std::vector<std::wstring> locationPaths;  // none: the node has no such property
};

class FakeWin32DeviceApi final : public lumo::os::winworld::IWin32DeviceApi {
public:
    FakeWin32DeviceApi(std::shared_ptr<lumo::os::IDeviceWorld> emulated, std::shared_ptr<ComBehaviour> behaviour)
        : m_emulated(std::move(emulated)), m_behaviour(std::move(behaviour)) {}

    Completion completion = Completion::AtOnce;
    std::vector<IoCall> ioCalls;
    std::vector<std::wstring> openedPaths;
    struct OpenArgs {
        DWORD access, share, creation, flags;
    };
    std::vector<OpenArgs> openArgs;
    std::vector<DWORD> waits;   // the ms of each wait on a request
    int cancels = 0;            // CancelIoEx calls
    int cancelWaits = 0;        // GetOverlappedResult(wait) after a cancel
    int waitsOnUnfinished = 0;  // GetOverlappedResult(wait) on a request nobody ends: a hang
    std::size_t openHandles() const { return m_handles.size(); }
    std::size_t outstanding() const;  // requests not yet completed or cancelled

    ::HRESULT CreateDeviceEnumerator(::ICreateDevEnum** out) override;
    HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD share, DWORD creation, DWORD flags) override;
    BOOL CloseHandle(HANDLE handle) override;
    BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inLength, void* out, DWORD outLength,
                         DWORD* returned, OVERLAPPED* overlapped) override;
    DWORD WaitForSingleObject(HANDLE object, DWORD ms) override;
    BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* returned, BOOL wait) override;
    BOOL CancelIoEx(HANDLE device, OVERLAPPED* overlapped) override;

    HDEVINFO SetupDiCreateDeviceInfoList(const ::GUID* classGuid) override;
    BOOL SetupDiOpenDeviceInterfaceW(HDEVINFO set, const wchar_t* path, DWORD flags,
                                     SP_DEVICE_INTERFACE_DATA* iface) override;
    BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface,
                                          SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD size, DWORD* required,
                                          SP_DEVINFO_DATA* device) override;
    BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO set, SP_DEVINFO_DATA* data, wchar_t* id, DWORD size,
                                     DWORD* required) override;
    BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property, DWORD* type,
                                           BYTE* buffer, DWORD size, DWORD* required) override;
    BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) override;
    std::size_t openDeviceSets() const { return m_sets.size(); }
    // The setup class Windows installed a device in (SPDRP_CLASSGUID), by instance ID; "Image"
    // when not named.
    std::map<std::wstring, lumo::os::Guid> setupClasses;

    // Read only while the world runs (enumeration asks from several threads).
    std::vector<DevNode> devNodes;
    CONFIGRET CM_Locate_DevNodeW(DEVINST* node, const wchar_t* id, ULONG flags) override;
    CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST node, ULONG flags) override;
    CONFIGRET CM_Get_Device_IDW(DEVINST node, wchar_t* buffer, ULONG length, ULONG flags) override;
    CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST node, ULONG property, ULONG* type, void* buffer, ULONG* length,
                                                ULONG flags) override;

private:
    const DevNode* nodeOf(DEVINST node) const;
    CONFIGRET locate(DEVINST* node, const std::wstring& id) const;
    struct Pending {
        HANDLE device;
        void* out;
        std::vector<std::uint8_t> reply;  // what completion writes into out
        DWORD returned = 0;
        Completion how;
        enum { Running, Completed, Cancelled } state = Running;
    };
    std::shared_ptr<lumo::os::IDeviceWorld> m_emulated;
    std::shared_ptr<ComBehaviour> m_behaviour;
    std::map<HANDLE, std::unique_ptr<lumo::os::IDeviceHandle>> m_handles;
    std::map<OVERLAPPED*, Pending> m_pending;
    // A set's devices, each with the interface path it was opened by.
    struct SetDevice {
        std::wstring interfacePath;
        lumo::os::SetupDevice entry;
    };
    std::map<HDEVINFO, std::vector<SetDevice>> m_sets;
    std::uintptr_t m_nextHandle = 0x100;
};

}  // namespace winfake
