#pragma once
// An open device path (overlapped I/O) and its kernel-streaming property requests: each
// request has its own event and overlapped record; one that does not complete at once is
// handed to the caller as an IPendingIo, which owns the record until the request has
// completed or been cancelled.
#include <memory>

#include "platform/windows/world/Win32DeviceApi.h"

namespace lumo::os::winworld {

class CWindowsDeviceHandle final : public IDeviceHandle {
public:
    CWindowsDeviceHandle(std::shared_ptr<IWin32DeviceApi> api, HANDLE handle)
        : m_api(std::move(api)), m_handle(handle) {}
    ~CWindowsDeviceHandle() override;

    bool DeviceIoControl(std::uint32_t ioControlCode, const void* in, std::uint32_t inLength, void* out,
                         std::uint32_t outLength, std::uint32_t* bytesReturned, std::unique_ptr<IPendingIo>* pending,
                         std::uint32_t* lastError) override;
    std::uint32_t TraceValue() const override;

private:
    std::shared_ptr<IWin32DeviceApi> m_api;
    HANDLE m_handle;
};

}  // namespace lumo::os::winworld
