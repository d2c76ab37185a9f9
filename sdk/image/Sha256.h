#pragma once
// SHA-256 of a byte string: libsodium's on Linux, the system's (BCrypt) on Windows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumo::image {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(const std::uint8_t* data, std::size_t length);
// Lower-case hex, 64 characters.
std::string Sha256Text(const Sha256Digest& digest);

}  // namespace lumo::image
