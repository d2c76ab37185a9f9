#pragma once
// The emulated bus's time per request. A plain sleep ends when the kernel gets round to waking
// the thread, often hundreds of microseconds late on a busy machine, so a benchmark would
// measure timer slack instead of the requests. This wait keeps the bus's time: the time a wait
// overran its deadline is owed by the thread and taken off its next wait, so a camera's requests
// together last their latency times their number. Nothing spins, so a line of many cameras on
// few processors keeps time as well.
#include <cstdint>

namespace lumo::os::emu {

// Holds the calling thread for the given time on the real clock (a bus costs real time
// whatever clock the product runs on), less what its earlier waits overran.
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
