/*
 * Computes a SHA-256 digest of a byte buffer, using the system's CNG provider on Windows and
 * libsodium elsewhere, with a null pointer hashed as empty input. Sha256Text renders a digest as
 * lowercase hex, and Sha256Hex chains the two.
 */
#include "common/digest/Sha256.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <sodium.h>
#endif

namespace lumo::digest {

Sha256Digest Sha256(const std::uint8_t* data, std::size_t length) {
    Sha256Digest digest{};
    static const std::uint8_t kNothing = 0;
    // A null pointer becomes a pointer to a static byte with zero length, so both providers always
    // get a valid address.
    if (data == nullptr) data = &kNothing, length = 0;
#if defined(_WIN32)
    // One call of the system's provider; a failure leaves the digest zero, which matches no image.
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0) {
        BCRYPT_HASH_HANDLE hash = nullptr;
        if (BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
            bool ok = true;
            for (std::size_t at = 0; ok && at < length;) {
                // BCryptHashData takes a ULONG length, so the input goes in pieces of at most
                // 0x40000000 bytes; a 3 GiB buffer takes three calls.
                const ULONG piece = static_cast<ULONG>(length - at > 0x40000000u ? 0x40000000u : length - at);
                ok = BCryptHashData(hash, const_cast<PUCHAR>(data + at), piece, 0) == 0;
                at += piece;
            }
            if (!ok || BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) != 0) digest.fill(0);
            BCryptDestroyHash(hash);
        }
        BCryptCloseAlgorithmProvider(alg, 0);
    }
#else
    crypto_hash_sha256(digest.data(), data, length);
#endif
    return digest;
}

std::string Sha256Text(const Sha256Digest& digest) {
    std::string text;
    char hex[4];
    for (std::uint8_t b : digest) {
        // Each byte becomes two lowercase digits (0x0a gives "0a"); hex holds them plus the
        // terminator.
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text;
}

std::string Sha256Hex(const std::uint8_t* data, std::size_t length) {
    return Sha256Text(Sha256(data, length));
}

}  // namespace lumo::digest
