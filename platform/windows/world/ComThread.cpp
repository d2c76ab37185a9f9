#include "platform/windows/world/ComThread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/windows/world/WindowsApi.h"

namespace lumo::os::winworld {
namespace {

struct Task {
    const std::function<void()>* fn = nullptr;
    std::exception_ptr error;
    bool done = false;
};

class CComThread {
public:
    CComThread() : m_wake(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        std::thread([this] { Loop(); }).detach();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_id != 0; });
    }

    // Never destroyed: at process exit the system has ended the thread already, and the objects
    // it holds are left to the system.
    static CComThread& Instance() {
        static CComThread& thread = *new CComThread;
        return thread;
    }

    unsigned long Id() const { return m_id; }

    void Run(const std::function<void()>& fn) {
        if (::GetCurrentThreadId() == m_id) {
            fn();
            return;
        }
        Task task;
        task.fn = &fn;
        std::unique_lock lock(m_mutex);
        m_queue.push_back(&task);
        ::SetEvent(m_wake);
        m_changed.wait(lock, [&] { return task.done; });
        if (task.error) std::rethrow_exception(task.error);
    }

private:
    void Loop() {
        // The library stays loaded while this thread runs its code (see the header).
        HMODULE self = nullptr;
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                             reinterpret_cast<LPCWSTR>(&onComThread), &self);
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            std::lock_guard lock(m_mutex);
            m_id = ::GetCurrentThreadId();
        }
        m_changed.notify_all();
        for (;;) {
            // A single-threaded apartment serves its window messages while it waits.
            ::MsgWaitForMultipleObjectsEx(1, &m_wake, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            std::unique_lock lock(m_mutex);
            while (!m_queue.empty()) {
                Task* task = m_queue.front();
                m_queue.pop_front();
                lock.unlock();
                try {
                    (*task->fn)();
                } catch (...) {
                    task->error = std::current_exception();
                }
                lock.lock();
                task->done = true;
                m_changed.notify_all();
            }
        }
    }

    HANDLE m_wake;  // auto-reset: work was queued
    std::mutex m_mutex;
    std::condition_variable m_changed;  // the thread started, or a task was done
    std::deque<Task*> m_queue;
    unsigned long m_id = 0;
};

}  // namespace

void onComThread(const std::function<void()>& fn) {
    CComThread::Instance().Run(fn);
}

unsigned long comThreadId() {
    return CComThread::Instance().Id();
}

}  // namespace lumo::os::winworld
