#include "platform/emu/BusLatency.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace lumo::os::emu {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::nanoseconds;

std::atomic<std::uint64_t> g_waits{0};
std::atomic<std::uint64_t> g_askedNs{0};
std::atomic<std::uint64_t> g_realNs{0};

// How late a sleep of this thread wakes up, smoothed; the sleep aims that much early.
thread_local nanoseconds t_wakeLateness{std::chrono::microseconds(80)};

void learnLateness(nanoseconds late) {
    // An eighth of each new sample: one long preemption must not turn the wait into a spin.
    t_wakeLateness += (late - t_wakeLateness) / 8;
}

}  // namespace

void waitBusLatency(std::uint32_t microseconds) {
    if (microseconds == 0) return;
    const auto start = Steady::now();
    const nanoseconds asked = std::chrono::microseconds(microseconds);
    const auto deadline = start + asked;
    const auto wakeAt = deadline - std::min(t_wakeLateness, asked);
    if (wakeAt > start) {
        std::this_thread::sleep_until(wakeAt);
        learnLateness(std::max(nanoseconds{0}, Steady::now() - wakeAt));
    }
    // The rest, short, is waited out giving the processor to whoever needs it meanwhile.
    while (Steady::now() < deadline) std::this_thread::yield();
    g_waits.fetch_add(1, std::memory_order_relaxed);
    g_askedNs.fetch_add(static_cast<std::uint64_t>(asked.count()), std::memory_order_relaxed);
    g_realNs.fetch_add(static_cast<std::uint64_t>(nanoseconds(Steady::now() - start).count()),
                       std::memory_order_relaxed);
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
