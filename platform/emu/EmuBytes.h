/*
 * Reads and writes 16- and 32-bit fields at a byte pointer, in little- or big-endian order; the
 * pointer must reach two or four bytes, since nothing checks a length.
 */
#pragma once
// Multi-byte fields of the records the camera's firmware decodes, in either byte order.
#include <cstdint>

namespace lumo::os::emu::bytes {

inline std::uint16_t le16(const std::uint8_t* p) {
    // Bytes 0x34, 0x12 give 0x1234 here and 0x3412 from be16.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline void putLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putBe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v & 0xFF);
}
inline void putLe32(std::uint8_t* p, std::uint32_t v) {
    // Byte i takes bits 8*i upwards, so 0x12345678 is stored as 0x78, 0x56, 0x34, 0x12.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace lumo::os::emu::bytes
