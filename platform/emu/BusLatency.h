#pragma once
// The emulated bus's time per request. A plain sleep ends when the kernel wakes the thread,
// often hundreds of microseconds late on a busy machine, so a benchmark would measure timer
// slack instead of the requests. This wait keeps its deadline: it sleeps to shortly before it
// (how shortly is learnt from how late this thread's sleeps wake up) and yields out the rest.
#include <cstdint>

namespace lumo::os::emu {

// Holds the calling thread for the given time on the real clock (a bus costs real time
// whatever clock the product runs on).
void waitBusLatency(std::uint32_t microseconds);

// What the waits really lasted, summed over every thread since the last reset.
struct BusLatencyTally {
    std::uint64_t waits = 0;
    std::uint64_t askedNs = 0;
    std::uint64_t realNs = 0;
};
BusLatencyTally busLatencyTally();
void resetBusLatencyTally();

}  // namespace lumo::os::emu
