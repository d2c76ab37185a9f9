#include "tool/WriteBound.h"

namespace lumo::tool {

std::uint32_t LineWriteBoundMs(std::uint32_t romBytes) {
    constexpr std::uint64_t kLargestRom = 0x10000;
    constexpr std::uint64_t kPieceBytes = 8;        // a piece without "EM"; "EM" pieces are larger
    constexpr std::uint64_t kRequestsPerPiece = 5;  // written (select, data, status) and read back
    constexpr std::uint64_t kRequestMs = 2;
    constexpr std::uint64_t kEraseMs = 3'000;
    constexpr std::uint64_t kPageBytes = 32, kPageWriteMs = 5;
    constexpr std::uint64_t kChecksMs = 10'000;
    const std::uint64_t bytes = romBytes == 0 || romBytes > kLargestRom ? kLargestRom : romBytes;
    const std::uint64_t ms = (bytes / kPieceBytes * kRequestsPerPiece + 200) * kRequestMs + kEraseMs +
                             bytes / kPageBytes * kPageWriteMs + kChecksMs;
    return static_cast<std::uint32_t>(ms);
}

}  // namespace lumo::tool
