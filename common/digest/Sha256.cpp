#include "common/digest/Sha256.h"

#if defined(LUMO_HAVE_SODIUM)
#include <sodium.h>
#endif

namespace lumo::digest {

#if defined(LUMO_HAVE_SODIUM)

bool HaveSha256() {
    return true;
}

std::string Sha256Hex(const std::uint8_t* data, std::size_t length) {
    // The hash needs no sodium_init(): it touches no random source and no CPU dispatch state.
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, data, length);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof hash);
    for (unsigned char b : hash) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

#else

bool HaveSha256() {
    return false;
}

std::string Sha256Hex(const std::uint8_t*, std::size_t) {
    return {};
}

#endif

}  // namespace lumo::digest
