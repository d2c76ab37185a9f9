#pragma once
// Hands the camera requests of an enumeration from candidate to candidate in the order the
// system listed them. Candidates open and settle side by side (their pauses overlap), but each
// one speaks to its camera only once every earlier one has finished, so the registry is filled
// in the listed order and the requests reach the cameras as a walk of one candidate after
// another would send them.
#include <condition_variable>
#include <cstddef>
#include <mutex>

class CCandidateTurns {
public:
    // Waits until candidate i may send.
    void Wait(std::size_t i) {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_next == i; });
    }
    // Ends the turn of the candidate that holds it.
    void Done() {
        {
            std::lock_guard lock(m_mutex);
            ++m_next;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::size_t m_next = 0;
};
