#include "platform/emu/BusLatency.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace lumo::os::emu {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::nanoseconds;

std::atomic<std::uint64_t> g_waits{0};
std::atomic<std::uint64_t> g_askedNs{0};
std::atomic<std::uint64_t> g_realNs{0};

// What this thread's waits overran and its next waits still owe. Bounded, so a thread that was
// held up for long (the machine swapped, a debugger stopped it) does not answer a long run of
// requests at once afterwards.
thread_local nanoseconds t_owed{0};
constexpr nanoseconds kMaxOwed = std::chrono::milliseconds(10);

void ensureFineTimer() {
#if defined(__linux__)
    // The kernel may defer a sleeping thread's wake-up by its timer slack (50 us by default);
    // the requesting thread asks for none. It only ever runs emulated requests on a test rig.
    thread_local const bool fine = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)fine;
#endif
}

}  // namespace

void waitBusLatency(std::uint32_t microseconds) {
    if (microseconds == 0) return;
    ensureFineTimer();
    const auto start = Steady::now();
    const nanoseconds asked = std::chrono::microseconds(microseconds);
    const nanoseconds due = asked - std::min(t_owed, asked);
    if (due > nanoseconds{0}) std::this_thread::sleep_until(start + due);
    const nanoseconds waited = Steady::now() - start;
    t_owed = std::clamp(t_owed + waited - asked, nanoseconds{0}, kMaxOwed);
    g_waits.fetch_add(1, std::memory_order_relaxed);
    g_askedNs.fetch_add(static_cast<std::uint64_t>(asked.count()), std::memory_order_relaxed);
    g_realNs.fetch_add(static_cast<std::uint64_t>(waited.count()), std::memory_order_relaxed);
}

BusLatencyTally busLatencyTally() {
    return {g_waits.load(), g_askedNs.load(), g_realNs.load()};
}

void resetBusLatencyTally() {
    g_waits = 0;
    g_askedNs = 0;
    g_realNs = 0;
}

}  // namespace lumo::os::emu
