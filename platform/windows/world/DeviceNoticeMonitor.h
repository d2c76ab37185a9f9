#pragma once
// Device-change notices on the world's own monitor thread: each registration is a hidden
// (message-only) window of that thread, registered for device-interface notices with
// RegisterDeviceNotificationW; the window turns every arrival and removal into a
// DeviceInterfaceNotice and calls its recipient, on the monitor thread. Registering and
// unregistering are carried out on that thread too, so a recipient is never called after its
// unregistration returned.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/windows/world/WindowsApi.h"

namespace lumo::os::winworld {

class CDeviceNoticeMonitor {
public:
    CDeviceNoticeMonitor() = default;
    // Ends every registration and the thread. Not for process exit, where the thread may be
    // gone already (the world outlives the process's static objects), nor from a recipient.
    ~CDeviceNoticeMonitor();
    CDeviceNoticeMonitor(const CDeviceNoticeMonitor&) = delete;
    CDeviceNoticeMonitor& operator=(const CDeviceNoticeMonitor&) = delete;

    // The registration's handle (the system's), or 0 with *lastError.
    std::uint64_t Register(DeviceNoticeCallback recipient, const DeviceInterfaceNotice& filter, std::uint32_t flags,
                           std::uint32_t* lastError);
    bool Unregister(std::uint64_t handle, std::uint32_t* lastError);

    // The hidden window that receives a registration's notices (null when unknown).
    HWND WindowOf(std::uint64_t handle);

private:
    struct Registration;
    bool Start(std::uint32_t* lastError);
    void Run();
    // Calls work on the monitor thread and returns when it is done.
    void RunOnMonitorThread(const std::function<void()>& work);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::mutex m_startMutex;
    // The module whose code the thread runs, kept loaded while it runs: the world is never
    // destroyed on a host's FreeLibrary, so without this the thread would run unloaded code.
    HMODULE m_pinnedModule = nullptr;
    std::thread m_thread;
    DWORD m_threadId = 0;
    HWND m_control = nullptr;  // the thread's own window: it runs the registration work
    DWORD m_startError = ERROR_SUCCESS;
    std::map<std::uint64_t, std::shared_ptr<Registration>> m_registrations;  // monitor thread only
};

}  // namespace lumo::os::winworld
