#pragma once
// Hands the camera requests of an enumeration from candidate to candidate in the order the
// system listed them. Candidates open and settle side by side (their pauses overlap), but each
// one speaks to its camera only once every earlier one has finished, so the registry is filled
// in the listed order and a walk that is broken off stops every later candidate from sending
// anything, as a walk of one candidate after another would.
#include <condition_variable>
#include <cstddef>
#include <mutex>

class CCandidateTurns {
public:
    // Waits until candidate i may send; false when the walk was broken off before it.
    bool Wait(std::size_t i) {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_broken || m_next == i; });
        return !m_broken;
    }
    // Ends the turn of the candidate that holds it; breakOff ends the walk for all later ones.
    void Done(bool breakOff) {
        {
            std::lock_guard lock(m_mutex);
            ++m_next;
            m_broken = m_broken || breakOff;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::size_t m_next = 0;
    bool m_broken = false;
};
