// minisign texts: the input's first byte picks what the rest is (a ".minisig" file checked
// against the fixed key of seed 1 over a fixed image, or a "TrustedKeys" list); the parsers
// must refuse with a reason or give what they promise, and never read outside the input.
#include <sodium.h>

#include "fuzz/FuzzSupport.h"
#include "sdk/image/Minisign.h"
#include "sdk/image/MinisignVerify.h"

namespace lumo::fuzz::minisig {
namespace {

// The key the stored inputs were signed with: seed bytes all 1, key id 01 12 23 ... 78.
lumo::image::MinisignPublicKey fixedKey() {
    lumo::image::MinisignPublicKey key;
    unsigned char seed[crypto_sign_SEEDBYTES], secret[crypto_sign_SECRETKEYBYTES];
    for (auto& b : seed) b = 1;
    if (sodium_init() < 0) std::abort();
    crypto_sign_seed_keypair(key.key.data(), secret, seed);
    for (std::size_t i = 0; i < key.keyId.size(); ++i) key.keyId[i] = static_cast<std::uint8_t>(1 + 0x11 * i);
    return key;
}

bool printable(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

int lumoFuzzOne(const std::uint8_t* data, std::size_t size) {
    static const lumo::image::MinisignPublicKey key = fixedKey();
    static const std::uint8_t image[] = "LUMO test image";
    ByteReader in(data, size);
    const std::uint8_t mode = in.byte();
    const std::string text(in.rest());
    std::string why;
    if ((mode & 1) == 0) {
        const auto parsed = lumo::image::ParseSignatureFile(text, &why);
        LUMO_FUZZ_CHECK(parsed ? printable(parsed->trustedComment) : !why.empty());
        const auto check = lumo::image::VerifyMinisign(image, sizeof image - 1, text, {key});
        using V = lumo::image::SignatureCheck::Verdict;
        LUMO_FUZZ_CHECK((check.verdict == V::Verified) == check.reason.empty());
        LUMO_FUZZ_CHECK(check.verdict == V::Verified || check.trustedComment.empty());
        LUMO_FUZZ_CHECK(!parsed == (check.verdict == V::Damaged));
    } else {
        const auto keys = lumo::image::ParseTrustedKeys(text, &why);
        LUMO_FUZZ_CHECK(keys ? !keys->empty() : !why.empty());
        // Whatever decodes encodes back to the same text: one text per key.
        const auto bytes = lumo::image::DecodeBase64(text);
        if (bytes) LUMO_FUZZ_CHECK(lumo::image::EncodeBase64(bytes->data(), bytes->size()) == text);
    }
    return 0;
}

}  // namespace lumo::fuzz::minisig

LUMO_FUZZ_TARGET(minisig)
