/*
 * Runs other threads' work on the dialog's thread. Call sends a message carrying a pointer to the
 * caller's function, and the sender blocks until the dialog procedure passes it to Handle and it
 * has run. Post moves the function to the heap and posts its pointer; Handle takes ownership of it
 * and deletes it after running it. ServeCallsUntil lets a waiting window thread run sent calls
 * only, and Wake makes that wait check done() again.
 */
#include "tool/win32/Win32WindowCalls.h"

#include <memory>

namespace lumo::tool {

CWin32WindowCalls::CWin32WindowCalls()
    : m_windowThread(::GetCurrentThreadId()), m_wake(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CWin32WindowCalls::~CWin32WindowCalls() {
    if (m_wake) ::CloseHandle(m_wake);
}

void CWin32WindowCalls::Call(const std::function<void()>& fn) {
    if (IsWindowThread()) {
        fn();
        return;
    }
    const HWND hwnd = m_hwnd;
    // Passing the address of the caller's fn is enough because SendMessage returns only after the
    // handler has run it; hwnd is read once because DropPosted may clear m_hwnd at any time.
    if (hwnd) ::SendMessageW(hwnd, kMsgCall, 0, reinterpret_cast<LPARAM>(&fn));
}

void CWin32WindowCalls::Post(std::function<void()> fn) {
    auto task = std::make_unique<std::function<void()>>(std::move(fn));
    const HWND hwnd = m_hwnd;
    // The task is released only after PostMessage succeeds; with no window or a failed post, the
    // unique_ptr frees it here.
    if (hwnd && ::PostMessageW(hwnd, kMsgPosted, 0, reinterpret_cast<LPARAM>(task.get()))) task.release();
}

void CWin32WindowCalls::Wake() {
    ::SetEvent(m_wake);
}

void CWin32WindowCalls::ServeCallsUntil(const std::function<bool()>& done) {
    for (;;) {
        // Peeking serves every message sent to this thread; the filter leaves posted ones queued.
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        if (done()) return;
        // Returns for a sent message already waiting too (input available), or a Wake.
        ::MsgWaitForMultipleObjectsEx(1, &m_wake, INFINITE, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
    }
}

bool CWin32WindowCalls::Handle(UINT msg, LPARAM lParam) {
    if (msg == kMsgCall) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return true;
    }
    if (msg == kMsgPosted) {
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lParam));
        (*task)();
        return true;
    }
    return false;
}

void CWin32WindowCalls::DropPosted() {
    const HWND hwnd = m_hwnd.exchange(nullptr);
    if (!hwnd) return;
    MSG msg;
    while (::PeekMessageW(&msg, hwnd, kMsgPosted, kMsgPosted, PM_REMOVE))
        delete reinterpret_cast<std::function<void()>*>(msg.lParam);
}

}  // namespace lumo::tool
