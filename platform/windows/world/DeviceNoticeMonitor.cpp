/*
 * Carries device-interface notices through a monitor thread that the first Register starts. The
 * thread owns a message-only control window and pumps its messages. Register, Unregister and
 * WindowOf send their work to that window as a kRunWork message, so the registration map is only
 * read and changed on the monitor thread. Each registration has its own hidden window whose user
 * data points at its Registration, and WindowProc filters that window's WM_DEVICECHANGE by class
 * before calling the recipient. The destructor posts WM_QUIT so that Run ends the registrations on
 * the monitor thread, then it joins the thread and drops the module pin.
 */
#include "platform/windows/world/DeviceNoticeMonitor.h"

#include <cstddef>
#include <cwchar>
#include <future>

namespace lumo::os::winworld {

// Owned by m_registrations through a shared_ptr. Its window's GWLP_USERDATA holds a raw pointer to
// it, so it must outlive that pointer being set.
struct CDeviceNoticeMonitor::Registration {
    HWND window = nullptr;
    HDEVNOTIFY notify = nullptr;
    DeviceNoticeCallback recipient;
    Guid classGuid;
    bool allClasses = false;
};

namespace {

// lParam is the address of the sender's function. It stays valid because SendMessageW returns only
// after WindowProc has run it.
constexpr UINT kRunWork = WM_APP + 1;  // lParam: the std::function to run
constexpr wchar_t kWindowClass[] = L"LumoDeviceNoticeWindow";
// Bytes before the name; a record shorter than this has no room for a name.
constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);

// UNCHANGED_REFCOUNT looks the module up without taking a reference. The class is registered and
// each window created under this same handle, so the class name resolves.
HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

// A message-only window gets device notices only by being named in RegisterDeviceNotificationW.
HWND CreateHiddenWindow(CDeviceNoticeMonitor* owner) {
    return ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), owner);
}

// The broadcast record of an arrival or removal of a device interface, as the world hands it
// on; false for any other record. The name is read only within the size the record gives.
bool ReadInterfaceNotice(LPARAM lParam, DeviceInterfaceNotice* notice) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    // The size check keeps every fixed field read below inside the record.
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || header->dbch_size < kNameOffset)
        return false;
    const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    notice->size = record->dbcc_size;
    notice->deviceType = record->dbcc_devicetype;
    notice->reserved = record->dbcc_reserved;
    notice->classGuid = fromSystemGuid(record->dbcc_classguid);
    // For example, a dbcc_size 10 bytes past kNameOffset gives 5 characters, and wcsnlen stops at
    // the first NUL or after 5, so an unterminated name is cut at the record's end.
    const std::size_t maxChars = (record->dbcc_size - kNameOffset) / sizeof(wchar_t);
    notice->name.assign(record->dbcc_name, ::wcsnlen(record->dbcc_name, maxChars));
    return true;
}

}  // namespace

// Holding m_startMutex keeps Start from running meanwhile. WM_QUIT makes GetMessageW return 0, so
// Run's cleanup happens on the monitor thread before join returns.
CDeviceNoticeMonitor::~CDeviceNoticeMonitor() {
    std::lock_guard lock(m_startMutex);
    if (!m_thread.joinable()) return;
    ::PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
    m_thread.join();
    ::FreeLibrary(m_pinnedModule);  // the caller runs code of this module too: it stays loaded
}

// Does nothing while m_control is set. An already registered class is accepted, so a second
// monitor or a restart can reuse it.
bool CDeviceNoticeMonitor::Start(std::uint32_t* lastError) {
    std::lock_guard lock(m_startMutex);
    if (m_control) return true;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &CDeviceNoticeMonitor::WindowProc;
    windowClass.hInstance = ThisModule();
    windowClass.lpszClassName = kWindowClass;
    if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        if (lastError) *lastError = ::GetLastError();
        return false;
    }
    // Without UNCHANGED_REFCOUNT this takes a module reference. It is dropped by the destructor,
    // or below when the window fails.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ThisModule),
                              &m_pinnedModule)) {
        if (lastError) *lastError = ::GetLastError();
        return false;
    }
    std::promise<void> started;
    auto ready = started.get_future();
    // started lives on Start's stack. The thread touches it only up to set_value, which Start
    // waits for, so m_threadId and m_control are set before any RunOnMonitorThread.
    m_thread = std::thread([this, &started] {
        m_threadId = ::GetCurrentThreadId();
        m_control = CreateHiddenWindow(this);
        // The last error is per thread, so it is read here and carried back in m_startError.
        m_startError = m_control ? ERROR_SUCCESS : ::GetLastError();
        started.set_value();
        if (m_control) Run();
    });
    ready.wait();
    // The thread returned without Run, so the join is immediate. The pin is released and the next
    // Register tries again.
    if (!m_control) {
        m_thread.join();
        ::FreeLibrary(m_pinnedModule);
        m_pinnedModule = nullptr;
        if (lastError) *lastError = m_startError;
        return false;
    }
    return true;
}

void CDeviceNoticeMonitor::Run() {
    MSG message;
    // GetMessageW gives 0 on WM_QUIT and -1 on error; both end the loop.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    // Windows are destroyed by the thread that made them. User data is cleared first so a late
    // notice finds no Registration.
    for (auto& [handle, registration] : m_registrations) {
        ::UnregisterDeviceNotification(registration->notify);
        ::SetWindowLongPtrW(registration->window, GWLP_USERDATA, 0);
        ::DestroyWindow(registration->window);
    }
    m_registrations.clear();
    ::DestroyWindow(m_control);
    m_control = nullptr;
}

void CDeviceNoticeMonitor::RunOnMonitorThread(const std::function<void()>& work) {
    // Checked first so a call from a recipient, already on this thread, runs directly.
    if (::GetCurrentThreadId() == m_threadId) {
        work();
        return;
    }
    ::SendMessageW(m_control, kRunWork, 0, reinterpret_cast<LPARAM>(&work));
}

std::uint64_t CDeviceNoticeMonitor::Register(DeviceNoticeCallback recipient, const DeviceInterfaceNotice& filter,
                                             std::uint32_t flags, std::uint32_t* lastError) {
    // Only device-interface filters are accepted, and an empty recipient is rejected.
    if (!recipient || filter.deviceType != DBT_DEVTYP_DEVICEINTERFACE) {
        if (lastError) *lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    if (!Start(lastError)) return 0;
    std::uint64_t handle = 0;
    DWORD error = ERROR_SUCCESS;
    RunOnMonitorThread([&] {
        auto registration = std::make_shared<Registration>();
        registration->recipient = std::move(recipient);
        registration->classGuid = filter.classGuid;
        registration->allClasses = (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
        registration->window = CreateHiddenWindow(this);
        if (!registration->window) {
            error = ::GetLastError();
            return;
        }
        DEV_BROADCAST_DEVICEINTERFACE_W record{};
        record.dbcc_size = sizeof record;
        record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        record.dbcc_classguid = toSystemGuid(filter.classGuid);
        const DWORD systemFlags =
            DEVICE_NOTIFY_WINDOW_HANDLE | (registration->allClasses ? DEVICE_NOTIFY_ALL_INTERFACE_CLASSES : 0);
        registration->notify = ::RegisterDeviceNotificationW(registration->window, &record, systemFlags);
        if (!registration->notify) {
            error = ::GetLastError();
            ::DestroyWindow(registration->window);
            return;
        }
        ::SetWindowLongPtrW(registration->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(registration.get()));
        handle = reinterpret_cast<std::uintptr_t>(registration->notify);
        m_registrations[handle] = std::move(registration);
    });
    // A failure whose last error was 0 still reports ERROR_GEN_FAILURE, so a 0 handle never comes
    // with ERROR_SUCCESS.
    if (lastError) *lastError = handle ? ERROR_SUCCESS : (error ? error : ERROR_GEN_FAILURE);
    return handle;
}

bool CDeviceNoticeMonitor::Unregister(std::uint64_t handle, std::uint32_t* lastError) {
    DWORD error = ERROR_INVALID_HANDLE;
    bool ok = false;
    {
        std::lock_guard lock(m_startMutex);
        // Before the thread starts, no handle can exist. An unknown handle likewise returns false
        // with ERROR_INVALID_HANDLE.
        if (!m_control) {
            if (lastError) *lastError = error;
            return false;
        }
    }
    RunOnMonitorThread([&] {
        const auto it = m_registrations.find(handle);
        if (it == m_registrations.end()) return;
        // The copy keeps the Registration alive past erase until its window is destroyed.
        const std::shared_ptr<Registration> registration = it->second;
        m_registrations.erase(it);
        ok = ::UnregisterDeviceNotification(registration->notify) != FALSE;
        error = ok ? ERROR_SUCCESS : ::GetLastError();
        ::SetWindowLongPtrW(registration->window, GWLP_USERDATA, 0);
        ::DestroyWindow(registration->window);
    });
    if (lastError) *lastError = error;
    return ok;
}

HWND CDeviceNoticeMonitor::WindowOf(std::uint64_t handle) {
    {
        std::lock_guard lock(m_startMutex);
        if (!m_control) return nullptr;
    }
    HWND window = nullptr;
    RunOnMonitorThread([&] {
        if (auto it = m_registrations.find(handle); it != m_registrations.end()) window = it->second->window;
    });
    return window;
}

// Shared by the control window and every registration window.
LRESULT CALLBACK CDeviceNoticeMonitor::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunWork) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 0;
    }
    if (message == WM_DEVICECHANGE) {
        // Null for the control window and for an ended registration, so their notices are dropped.
        const auto* registration = reinterpret_cast<const Registration*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        DeviceInterfaceNotice notice;
        if (registration && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) &&
            ReadInterfaceNotice(lParam, &notice) &&
            (registration->allClasses || notice.classGuid == registration->classGuid)) {
            // A copy: the recipient may end its own registration from the call.
            const DeviceNoticeCallback recipient = registration->recipient;
            recipient(static_cast<std::uint32_t>(wParam), notice);
        }
        return TRUE;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace lumo::os::winworld
