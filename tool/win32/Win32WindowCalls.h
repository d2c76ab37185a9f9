#pragma once
// The window thread of the Win32 dialog for other threads: a synchronous call is a message sent
// to the dialog (SendMessage, served by the window thread whenever it takes messages), posted
// work is a message posted to it (PostMessage, run by the dialog's message loop in turn).
// While the window thread waits for a run, it serves sent messages only.
#include <atomic>
#include <functional>

#include "tool/win32/Win32Ui.h"

namespace lumo::tool {

class CWin32WindowCalls {
public:
    static constexpr UINT kMsgCall = WM_APP + 1;    // lParam: const std::function<void()>*
    static constexpr UINT kMsgPosted = WM_APP + 2;  // lParam: std::function<void()>*, owned by the message

    // The constructing thread is the window thread.
    CWin32WindowCalls();
    ~CWin32WindowCalls();
    CWin32WindowCalls(const CWin32WindowCalls&) = delete;
    CWin32WindowCalls& operator=(const CWin32WindowCalls&) = delete;

    // The dialog the messages go to; null once it is destroyed (after DropPosted).
    void SetWindow(HWND hwnd) { m_hwnd = hwnd; }

    bool IsWindowThread() const { return ::GetCurrentThreadId() == m_windowThread; }
    // Runs fn on the window thread and returns when it has run (at once on the window thread).
    // Without a window there is nothing to show: the call is dropped.
    void Call(const std::function<void()>& fn);
    void Post(std::function<void()> fn);
    // Window thread: serves sent calls, and nothing posted, until done() holds; done() is
    // checked again after every served call and every Wake.
    void ServeCallsUntil(const std::function<bool()>& done);
    void Wake();

    // From the dialog procedure: true when msg was one of these messages (and is served).
    bool Handle(UINT msg, LPARAM lParam);
    // The window is going: posted work still queued for it is dropped, not run.
    void DropPosted();

private:
    const DWORD m_windowThread;
    std::atomic<HWND> m_hwnd{nullptr};
    HANDLE m_wake;  // auto-reset
};

}  // namespace lumo::tool
