#include "platform/windows/world/WindowsDeviceHandle.h"

#include "common/trace/DEdura.h"

namespace lumo::os::winworld {
namespace {

// The overlapped record of one request and its event (manual reset, not signalled: the
// completion signals it).
struct OverlappedRequest {
    OVERLAPPED overlapped{};
    OverlappedRequest() { overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~OverlappedRequest() {
        if (overlapped.hEvent) ::CloseHandle(overlapped.hEvent);
    }
    OverlappedRequest(const OverlappedRequest&) = delete;
    OverlappedRequest& operator=(const OverlappedRequest&) = delete;
};

class CWindowsPendingIo final : public IPendingIo {
public:
    CWindowsPendingIo(std::shared_ptr<IWin32DeviceApi> api, HANDLE handle, std::unique_ptr<OverlappedRequest> request)
        : m_api(std::move(api)), m_handle(handle), m_request(std::move(request)) {}
    // Never leaves a request running on buffers that are about to go.
    ~CWindowsPendingIo() override { Cancel(); }

    std::uint32_t Wait(std::uint32_t ms) override {
        if (m_finished) return WAIT_OBJECT_0;
        const DWORD result = m_api->WaitForSingleObject(m_request->overlapped.hEvent, ms);
        return result == WAIT_OBJECT_0 || result == WAIT_TIMEOUT ? result : WAIT_FAILED;
    }

    bool GetResult(std::uint32_t* bytesReturned, std::uint32_t* lastError) override {
        DWORD returned = 0;
        const BOOL ok = m_api->GetOverlappedResult(m_handle, &m_request->overlapped, &returned, FALSE);
        const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
        // still running (ERROR_IO_INCOMPLETE): not finished, Cancel will end it
        if (ok || error != ERROR_IO_INCOMPLETE) m_finished = true;
        if (bytesReturned) *bytesReturned = ok ? returned : 0;
        if (lastError) *lastError = error;
        return ok != FALSE;
    }

    void Cancel() override {
        if (m_finished) return;
        XTRACE(4)("DeviceIoControl(0x%08X) still pending: cancelled XXXXXXXXXX", xtracing_ptr(m_handle));
        m_api->CancelIoEx(m_handle, &m_request->overlapped);
        // Waits for the request's end (cancelled, or completed meanwhile): only then are the
        // caller's buffers free again.
        DWORD returned = 0;
        m_api->GetOverlappedResult(m_handle, &m_request->overlapped, &returned, TRUE);
        m_finished = true;
    }

private:
    std::shared_ptr<IWin32DeviceApi> m_api;
    HANDLE m_handle;
    std::unique_ptr<OverlappedRequest> m_request;
    bool m_finished = false;
};

}  // namespace

CWindowsDeviceHandle::~CWindowsDeviceHandle() {
    m_api->CloseHandle(m_handle);
}

bool CWindowsDeviceHandle::DeviceIoControl(std::uint32_t ioControlCode, const void* in, std::uint32_t inLength,
                                           void* out, std::uint32_t outLength, std::uint32_t* bytesReturned,
                                           std::unique_ptr<IPendingIo>* pending, std::uint32_t* lastError) {
    auto fail = [&](std::uint32_t error) {
        if (lastError) *lastError = error;
        return false;
    };
    if (pending) pending->reset();
    auto request = std::make_unique<OverlappedRequest>();
    if (!request->overlapped.hEvent) return fail(::GetLastError());
    DWORD returned = 0;
    // The input is only read; the system's declaration takes a writable pointer.
    if (m_api->DeviceIoControl(m_handle, ioControlCode, const_cast<void*>(in), inLength, out, outLength, &returned,
                               &request->overlapped)) {
        if (bytesReturned) *bytesReturned = returned;
        if (lastError) *lastError = ERROR_SUCCESS;
        return true;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING) {
        XTRACE(4)
        ("DeviceIoControl(0x%08X) FAILED. GetLastError() = %d XXXXXXXXXX", xtracing_ptr(m_handle),
         static_cast<int>(error));
        return fail(error);
    }
    auto running = std::make_unique<CWindowsPendingIo>(m_api, m_handle, std::move(request));
    if (!pending) {
        running.reset();  // nobody to complete it: cancelled here, before the buffers go
        return fail(ERROR_OPERATION_ABORTED);
    }
    *pending = std::move(running);
    return fail(ERROR_IO_PENDING);
}

std::uint32_t CWindowsDeviceHandle::TraceValue() const {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(m_handle));
}

}  // namespace lumo::os::winworld
