/*
 * Supplies the process-wide IClock backed by the steady clock, which does not jump when the wall
 * clock is set. Both sleeps block the calling thread.
 */
#include <chrono>
#include <thread>

#include "platform/Clock.h"

namespace lumo::os {
namespace {

class RealClock final : public IClock {
public:
    void Sleep(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void SleepMicroseconds(std::uint32_t us) override { std::this_thread::sleep_for(std::chrono::microseconds(us)); }
    std::uint32_t GetTickCount() override {
        using namespace std::chrono;
        // Milliseconds are cut to 32 bits, so the value wraps about every 49.7 days.
        return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    std::int64_t QueryPerformanceCounter() override {
        using namespace std::chrono;
        return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    }
    // The counter counts nanoseconds, so it advances 10^9 per second.
    std::int64_t QueryPerformanceFrequency() override { return 1'000'000'000; }
};

}  // namespace

IClock& systemClock() {
    // A function-local static is built once, even when several threads call at the same time.
    static RealClock clock;
    return clock;
}

}  // namespace lumo::os
