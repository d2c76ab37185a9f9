#pragma once
// How long one camera's write may take on a line, from its ROM and the bus: what a stop waits
// for before it calls a camera still being written a failure.
#include <cstdint>

namespace lumo::tool {

// The longest write and read-back of a ROM of romBytes (0: not known yet, taken as the largest,
// a 64 KB flash) on a bus that answers each control transfer within 2 ms: every 8-byte piece
// takes a few transfers each way, an erase up to 3 s, an EEPROM 5 ms a page; 10 s more for the
// checks around it. A camera slower than that is not a camera a line can wait for.
std::uint32_t LineWriteBoundMs(std::uint32_t romBytes);

}  // namespace lumo::tool
