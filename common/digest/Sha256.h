#pragma once
// SHA-256 of a byte range: libsodium's on Linux, the system's (BCrypt) on Windows. The library
// hashes the images it loads with it, LumoMP's history and lumo-history their keys.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumo::digest {

using Sha256Digest = std::array<std::uint8_t, 32>;

// A failure of the system's provider leaves the digest zero, which matches no image.
Sha256Digest Sha256(const std::uint8_t* data, std::size_t length);
// Lower-case hex, 64 characters.
std::string Sha256Text(const Sha256Digest& digest);
// Both at once.
std::string Sha256Hex(const std::uint8_t* data, std::size_t length);

}  // namespace lumo::digest
