/*
 * Emulates the Win32 device calls the Windows world makes: COM device-enumerator creation, file
 * handles, DeviceIoControl with overlapped completion, SetupDi interface lookups and the
 * configuration-manager device tree. It answers from the emulated world and records what the
 * caller passed, for tests to check. File handles and device-information sets are made-up numbers
 * from one counter, mapped to emulated handles and to lists of opened interfaces. Overlapped I/O
 * is resolved when issued but held in m_pending, keyed by OVERLAPPED. WaitForSingleObject on its
 * event completes it as completion says, GetOverlappedResult reports and forgets it, and
 * CancelIoEx marks it cancelled, with real event objects carrying the signals between these calls.
 */
#include "FakeWin32DeviceApi.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwctype>

namespace winfake {

// Counts only requests still running. Completed and cancelled ones stay in m_pending until
// GetOverlappedResult removes them, but are not counted.
std::size_t FakeWin32DeviceApi::outstanding() const {
    std::size_t n = 0;
    for (const auto& [overlapped, p] : m_pending) n += p.state == Pending::Running ? 1 : 0;
    return n;
}

::HRESULT FakeWin32DeviceApi::CreateDeviceEnumerator(::ICreateDevEnum** out) {
    // enumeratorResult makes creation fail as a failing CoCreateInstance would, with out null.
    if (m_behaviour->enumeratorResult != S_OK) {
        *out = nullptr;
        return m_behaviour->enumeratorResult;
    }
    *out = makeDeviceEnumerator(m_emulated, m_behaviour);
    return S_OK;
}

HANDLE FakeWin32DeviceApi::CreateFileW(const wchar_t* path, DWORD access, DWORD share, DWORD creation, DWORD flags) {
    // Every attempt is recorded, failed ones included. The creation disposition is recorded but
    // not passed to the emulated world.
    openedPaths.emplace_back(path);
    openArgs.push_back({access, share, creation, flags});
    std::uint32_t error = 0;
    auto handle = m_emulated->CreateFile(path, access, share, flags, &error);
    if (!handle) {
        ::SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // File handles and device-information sets share m_nextHandle, so a value names at most one of
    // them.
    const auto value = reinterpret_cast<HANDLE>(m_nextHandle++);
    m_handles[value] = std::move(handle);
    return value;
}

BOOL FakeWin32DeviceApi::CloseHandle(HANDLE handle) {
    // Closing drops the emulated handle; an unknown or already closed handle fails.
    if (m_handles.erase(handle) == 0) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL FakeWin32DeviceApi::DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inLength, void* out,
                                         DWORD outLength, DWORD* returned, OVERLAPPED* overlapped) {
    const auto it = m_handles.find(device);
    if (it == m_handles.end()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Every call reaching a known handle is logged before anything else, refused ones included.
    // dataSent copies the output buffer's contents as passed in.
    IoCall call;
    call.code = code;
    call.input.assign(static_cast<std::uint8_t*>(in), static_cast<std::uint8_t*>(in) + inLength);
    call.outLength = outLength;
    call.dataSent.assign(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + outLength);
    call.overlappedWithEvent = overlapped && overlapped->hEvent;
    ioCalls.push_back(std::move(call));
    // Refused fails at once, without reaching the emulated camera.
    if (completion == Completion::Refused) {
        ::SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    // The emulated camera answers into a copy: the caller's buffer is written at completion.
    std::vector<std::uint8_t> reply(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + outLength);
    std::uint32_t n = 0, error = 0;
    std::unique_ptr<lumo::os::IPendingIo> emulatedPending;
    bool ok = it->second->DeviceIoControl(code, in, inLength, reply.data(), outLength, &n, &emulatedPending, &error);
    // If the emulated camera returns a pending request, it is waited for here, up to 60 seconds,
    // so the outcome is known now. How the caller sees completion is set by completion alone.
    if (!ok && emulatedPending && emulatedPending->Wait(60'000) == 0) ok = emulatedPending->GetResult(&n, &error);
    // AtOnce answers synchronously. On success the reply is copied into the caller's buffer and
    // the count written; on failure the emulated error becomes the last error.
    if (completion == Completion::AtOnce) {
        if (!ok) {
            ::SetLastError(error);
            return FALSE;
        }
        if (outLength) std::memcpy(out, reply.data(), outLength);
        *returned = n;
        return TRUE;
    }
    // The deferred modes need an OVERLAPPED with an event, since WaitForSingleObject finds the
    // request by that event.
    if (!overlapped || !overlapped->hEvent) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ::ResetEvent(overlapped->hEvent);
    // An emulated failure is kept as LaterFailing, so it surfaces only at GetOverlappedResult.
    // Assigning by OVERLAPPED replaces any earlier entry for the same structure.
    Pending p{device, out, std::move(reply), n, ok ? completion : Completion::LaterFailing};
    m_pending[overlapped] = std::move(p);
    ::SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

// Records the time-out, then at once completes every running request whose event is object, except
// those set to Never. Only Later copies the reply into the caller's buffer; LaterFailing completes
// without writing it. The final poll never blocks and returns WAIT_OBJECT_0 when the event was
// signalled here or by CancelIoEx.
DWORD FakeWin32DeviceApi::WaitForSingleObject(HANDLE object, DWORD ms) {
    waits.push_back(ms);
    for (auto& [overlapped, p] : m_pending) {
        if (overlapped->hEvent != object || p.state != Pending::Running || p.how == Completion::Never) continue;
        if (p.how == Completion::Later && !p.reply.empty()) std::memcpy(p.out, p.reply.data(), p.reply.size());
        p.state = Pending::Completed;
        ::SetEvent(object);
    }
    return ::WaitForSingleObject(object, 0);  // a request that never completes: the time-out at once
}

// A running request fails with ERROR_IO_INCOMPLETE whether or not wait is set, and waits on it are
// counted. A finished request is removed, so a second call for the same OVERLAPPED gets
// ERROR_INVALID_PARAMETER. Cancelled requests give ERROR_OPERATION_ABORTED and LaterFailing ones
// give ERROR_GEN_FAILURE. Any other finished request returns TRUE with the count taken at issue
// time.
BOOL FakeWin32DeviceApi::GetOverlappedResult(HANDLE, OVERLAPPED* overlapped, DWORD* returned, BOOL wait) {
    const auto it = m_pending.find(overlapped);
    if (it == m_pending.end()) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Pending& p = it->second;
    if (p.state == Pending::Running) {
        if (wait) ++waitsOnUnfinished;  // on a real device this would wait for ever
        ::SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    // Read before erase, since p refers into the map entry that erase destroys.
    const bool cancelled = p.state == Pending::Cancelled;
    const bool failedCompletion = p.how == Completion::LaterFailing;
    const DWORD n = p.returned;
    m_pending.erase(it);
    if (cancelled) {
        if (wait) ++cancelWaits;
        ::SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    if (failedCompletion) {
        ::SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    *returned = n;
    return TRUE;
}

// Every call is counted. Only a running request can be cancelled; the event is signalled so a wait
// returns, and the entry stays until GetOverlappedResult.
BOOL FakeWin32DeviceApi::CancelIoEx(HANDLE, OVERLAPPED* overlapped) {
    ++cancels;
    const auto it = m_pending.find(overlapped);
    if (it == m_pending.end() || it->second.state != Pending::Running) {
        ::SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    it->second.state = Pending::Cancelled;
    ::SetEvent(overlapped->hEvent);
    return TRUE;
}

// Only a null class is accepted. A new set starts as an empty list of opened interfaces.
HDEVINFO FakeWin32DeviceApi::SetupDiCreateDeviceInfoList(const ::GUID* classGuid) {
    if (classGuid) {
        ::SetLastError(ERROR_INVALID_PARAMETER);  // the world's sets hold devices of any class
        return INVALID_HANDLE_VALUE;
    }
    const auto set = reinterpret_cast<HDEVINFO>(m_nextHandle++);
    // operator[] inserts the empty list.
    m_sets[set];
    return set;
}

// Appends the path's setup record to the set and stores its index in Reserved, which the detail
// call reads back; the third interface opened in a set gets 2. The class reported is always the
// video-capture interface class.
BOOL FakeWin32DeviceApi::SetupDiOpenDeviceInterfaceW(HDEVINFO set, const wchar_t* path, DWORD flags,
                                                     SP_DEVICE_INTERFACE_DATA* iface) {
    const auto it = m_sets.find(set);
    if (it == m_sets.end() || flags != 0 || !iface || iface->cbSize != sizeof *iface) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lumo::os::SetupDevice entry;
    if (!m_emulated->SetupDeviceOfInterface(path, &entry)) {
        ::SetLastError(ERROR_NO_SUCH_DEVICE_INTERFACE);
        return FALSE;
    }
    iface->InterfaceClassGuid = lumo::os::winworld::toSystemGuid(lumo::os::guids::kVideoCaptureInterfaceClass);
    iface->Flags = SPINT_ACTIVE;
    iface->Reserved = it->second.size();
    it->second.push_back({path, std::move(entry)});
    return TRUE;
}

// As the system: the device's record comes only with details that fit their buffer.
BOOL FakeWin32DeviceApi::SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface,
                                                          SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD size,
                                                          DWORD* required, SP_DEVINFO_DATA* device) {
    // at() throws for a set not made by SetupDiCreateDeviceInfoList, rather than failing as a
    // Win32 call.
    const auto& devices = m_sets.at(set);
    if (!iface || iface->Reserved >= devices.size() || (!detail && size != 0) ||
        (detail && detail->cbSize != sizeof *detail) || (device && device->cbSize != sizeof *device)) {
        ::SetLastError(detail ? ERROR_INVALID_USER_BUFFER : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::wstring& path = devices[iface->Reserved].interfacePath;
    const std::size_t pathAt = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    // The header up to DevicePath plus the path and its terminator in UTF-16; a 10-character path
    // needs pathAt + 22 bytes.
    const DWORD bytes = static_cast<DWORD>(pathAt + (path.size() + 1) * sizeof(wchar_t));
    if (required) *required = bytes;
    // This is the usual two-call pattern: a first call without a buffer learns required, and a
    // second call fills the buffer.
    if (!detail || size < bytes) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(reinterpret_cast<BYTE*>(detail) + pathAt, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    // DevInst carries the set index, which the instance-ID and registry calls below look up; it is
    // not a devNodes number.
    if (device) device->DevInst = static_cast<DEVINST>(iface->Reserved);
    return TRUE;
}

BOOL FakeWin32DeviceApi::SetupDiGetDeviceInstanceIdW(HDEVINFO set, SP_DEVINFO_DATA* data, wchar_t* id, DWORD size,
                                                     DWORD* required) {
    const std::wstring& text = m_sets.at(set).at(data->DevInst).entry.instanceId;
    // Sizes here are in characters, terminator included; a 20-character ID needs 21.
    if (required) *required = static_cast<DWORD>(text.size() + 1);
    if (size < text.size() + 1) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(id, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return TRUE;
}

BOOL FakeWin32DeviceApi::SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property,
                                                           DWORD* type, BYTE* buffer, DWORD size, DWORD* required) {
    const lumo::os::SetupDevice& entry = m_sets.at(set).at(data->DevInst).entry;
    std::wstring list;
    DWORD listType = REG_MULTI_SZ;
    if (property == SPDRP_HARDWAREID) {
        // A multi-string: each ID ends in a null and one more null ends the list. IDs A and BC
        // give A\0BC\0\0, which is 7 characters or 14 bytes.
        for (const auto& id : entry.hardwareIds) list += id + L'\0';
        list += L'\0';
    } else if (property == SPDRP_CLASSGUID) {
        // setupClasses overrides the class per instance ID, and other devices report the image
        // setup class. The narrow text is widened character by character.
        const auto it = setupClasses.find(entry.instanceId);
        const std::string text = (it == setupClasses.end() ? lumo::os::guids::kImageSetupClass : it->second).toString();
        list.assign(text.begin(), text.end());
        list += L'\0';
        listType = 1;  // one string (REG_SZ)
    } else {
        ::SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const DWORD bytes = static_cast<DWORD>(list.size() * sizeof(wchar_t));
    // The type and the required size are reported before the size check, so a sizing call learns
    // both.
    if (type) *type = listType;
    if (required) *required = bytes;
    if (size < bytes) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, list.data(), bytes);
    return TRUE;
}

BOOL FakeWin32DeviceApi::SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    // Unknown sets fail without setting a last error.
    return m_sets.erase(set) ? TRUE : FALSE;
}

// A node is numbered by its place in devNodes, from 1; instance IDs compare without case.
const DevNode* FakeWin32DeviceApi::nodeOf(DEVINST node) const {
    // Node 0 and numbers past the list are invalid and give null.
    return node >= 1 && node <= devNodes.size() ? &devNodes[node - 1] : nullptr;
}

CONFIGRET FakeWin32DeviceApi::locate(DEVINST* node, const std::wstring& id) const {
    // A linear search comparing whole IDs of equal length without case; the first match wins.
    auto same = [](wchar_t a, wchar_t b) { return std::towupper(a) == std::towupper(b); };
    for (std::size_t i = 0; i < devNodes.size(); ++i) {
        if (std::equal(id.begin(), id.end(), devNodes[i].id.begin(), devNodes[i].id.end(), same)) {
            *node = static_cast<DEVINST>(i + 1);
            return CR_SUCCESS;
        }
    }
    return CR_NO_SUCH_DEVNODE;
}

CONFIGRET FakeWin32DeviceApi::CM_Locate_DevNodeW(DEVINST* node, const wchar_t* id, ULONG flags) {
    if (flags != CM_LOCATE_DEVNODE_NORMAL) return CR_INVALID_FLAG;  // the tree holds present devices only
    return locate(node, id);
}

CONFIGRET FakeWin32DeviceApi::CM_Get_Parent(DEVINST* parent, DEVINST node, ULONG) {
    const DevNode* n = nodeOf(node);
    if (!n) return CR_INVALID_DEVNODE;
    // A node without a parent ID is a root. A parent ID absent from devNodes also gives
    // CR_NO_SUCH_DEVNODE.
    return n->parent.empty() ? CR_NO_SUCH_DEVNODE : locate(parent, n->parent);
}

CONFIGRET FakeWin32DeviceApi::CM_Get_Device_IDW(DEVINST node, wchar_t* buffer, ULONG length, ULONG) {
    const DevNode* n = nodeOf(node);
    if (!n) return CR_INVALID_DEVNODE;
    // length counts characters, terminator included.
    if (length < n->id.size() + 1) return CR_BUFFER_SMALL;
    std::memcpy(buffer, n->id.c_str(), (n->id.size() + 1) * sizeof(wchar_t));
    return CR_SUCCESS;
}

CONFIGRET FakeWin32DeviceApi::CM_Get_DevNode_Registry_PropertyW(DEVINST node, ULONG property, ULONG* type, void* buffer,
                                                                ULONG* length, ULONG) {
    const DevNode* n = nodeOf(node);
    if (!n) return CR_INVALID_DEVNODE;
    // Only location paths are modelled, and a node without any reports no value.
    if (property != CM_DRP_LOCATION_PATHS || n->locationPaths.empty()) return CR_NO_SUCH_VALUE;
    std::wstring list;
    for (const auto& path : n->locationPaths) list += path + L'\0';
    list += L'\0';
    const ULONG bytes = static_cast<ULONG>(list.size() * sizeof(wchar_t));
    // length is both input and output. The room is read before it is overwritten with the bytes
    // needed, so a too-small call still learns the size. The type is written only on success.
    const ULONG room = *length;
    *length = bytes;
    if (!buffer || room < bytes) return CR_BUFFER_SMALL;
    if (type) *type = REG_MULTI_SZ;
    std::memcpy(buffer, list.data(), bytes);
    return CR_SUCCESS;
}

}  // namespace winfake
