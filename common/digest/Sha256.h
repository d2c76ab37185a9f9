#pragma once
// SHA-256 of a byte range, as 64 lower-case hex digits. Computed by libsodium where the build
// has it; a build without it (the Windows one) answers an empty text, which means "not known".
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumo::digest {

std::string Sha256Hex(const std::uint8_t* data, std::size_t length);

// true when this build computes digests at all.
bool HaveSha256();

}  // namespace lumo::digest
