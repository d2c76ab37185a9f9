// The system clock on Windows: the tick counter, the performance counter and Sleep. Sleep is
// no finer than a millisecond, so SleepMicroseconds returns at once and the caller spins.
#include "platform/Clock.h"
#include "platform/windows/Win32.h"

namespace lumo::os {
namespace {

class WindowsClock final : public IClock {
public:
    void Sleep(std::uint32_t ms) override { ::Sleep(ms); }
    std::uint32_t GetTickCount() override { return ::GetTickCount(); }
    std::int64_t QueryPerformanceCounter() override {
        LARGE_INTEGER v;
        ::QueryPerformanceCounter(&v);
        return v.QuadPart;
    }
    std::int64_t QueryPerformanceFrequency() override {
        LARGE_INTEGER v;
        ::QueryPerformanceFrequency(&v);
        return v.QuadPart;
    }
};

}  // namespace

IClock& systemClock() {
    static WindowsClock clock;
    return clock;
}

}  // namespace lumo::os
