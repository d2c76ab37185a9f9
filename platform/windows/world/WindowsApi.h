#pragma once
// The system headers the Windows world is written against, in the one order that works with
// the OS layer's own names: the OS layer first (its status constants are plain names there),
// then <windows.h> and the media, kernel-streaming, setup, configuration-manager and
// device-change headers.
//  - Inside namespace lumo::os the system's status macros (S_OK, E_FAIL, ...) take our
//    32-bit unsigned HRESULT; so a COM result is turned into ours with comStatus() before it
//    is compared, and SUCCEEDED/FAILED (a signed test) are withdrawn: use failed().
//  - Macros that would rename our own methods (CreateFile, RegisterDeviceNotification) are
//    withdrawn too; the system calls are named in full (...W).
#include "platform/DeviceWorld.h"
#include "platform/Status.h"
#include "platform/windows/Win32.h"

#include <cfgmgr32.h>
#include <dbt.h>
#include <dshow.h>
#include <ks.h>
#include <setupapi.h>

#undef CreateFile
#undef RegisterDeviceNotification
#undef SetupDiGetDeviceInstanceId
#undef SetupDiGetDeviceRegistryProperty
#undef SUCCEEDED
#undef FAILED

namespace lumo::os::winworld {

// A COM result as the OS layer's status code (the same 32 bits).
inline lumo::os::HRESULT comStatus(::HRESULT hr) {
    return static_cast<lumo::os::HRESULT>(hr);
}
inline bool failed(lumo::os::HRESULT hr) {
    return (hr & 0x80000000u) != 0;
}

inline ::GUID toSystemGuid(const Guid& g) {
    ::GUID out{};
    out.Data1 = g.data1;
    out.Data2 = g.data2;
    out.Data3 = g.data3;
    for (int i = 0; i < 8; ++i) out.Data4[i] = g.data4[i];
    return out;
}
inline Guid fromSystemGuid(const ::GUID& g) {
    Guid out;
    out.data1 = g.Data1;
    out.data2 = g.Data2;
    out.data3 = g.Data3;
    for (int i = 0; i < 8; ++i) out.data4[i] = g.Data4[i];
    return out;
}

}  // namespace lumo::os::winworld
