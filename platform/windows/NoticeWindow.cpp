#include "platform/NoticeWindow.h"

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/windows/Win32.h"

namespace lumo::os {

namespace {

constexpr UINT kDeviceChange = 0x0219;  // WM_DEVICECHANGE
// The device-interface broadcast record: size, device type, reserved, class GUID, then the
// interface path as a NUL-terminated wide string.
constexpr std::size_t kNameOffset = 28;

}  // namespace

bool isNoticeWindow(const void* window) {
    return window != nullptr && ::IsWindow(static_cast<HWND>(const_cast<void*>(window))) != FALSE;
}

DeviceNoticeCallback noticeToWindow(void* window) {
    const HWND target = static_cast<HWND>(window);
    return [target](std::uint32_t eventType, const DeviceInterfaceNotice& notice) {
        const std::size_t bytes = kNameOffset + (notice.name.size() + 1) * sizeof(wchar_t);
        std::vector<std::uint32_t> record((bytes + 3) / 4, 0);  // 4-byte aligned, like the system's
        auto* out = reinterpret_cast<unsigned char*>(record.data());
        const std::uint32_t head[3] = {static_cast<std::uint32_t>(bytes), notice.deviceType, notice.reserved};
        std::memcpy(out, head, sizeof head);
        const auto guid = notice.classGuid.toBytes();
        std::memcpy(out + 12, guid.data(), guid.size());
        std::memcpy(out + kNameOffset, notice.name.c_str(), (notice.name.size() + 1) * sizeof(wchar_t));
        ::SendMessageW(target, kDeviceChange, static_cast<WPARAM>(eventType), reinterpret_cast<LPARAM>(out));
    };
}

void runServingSentMessages(const std::function<void()>& work) {
    // A thread without windows has no messages to serve: it waits itself (and no helper thread
    // is started, so a host's late call near its end costs nothing).
    if (!::IsGUIThread(FALSE)) {
        work();
        return;
    }
    const HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!done) {
        work();
        return;
    }
    std::thread worker([&] {
        work();
        ::SetEvent(done);
    });
    // Messages sent to this thread's windows are served while waiting (posted ones stay queued).
    while (::MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
        MSG message;
        ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    worker.join();
    ::CloseHandle(done);
}

}  // namespace lumo::os
