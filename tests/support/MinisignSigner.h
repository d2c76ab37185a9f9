#pragma once
// Makes minisign keys and signatures at test time with libsodium, from fixed seeds, in
// minisign's own text forms: the tests' signed images and their damaged variants.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/image/Minisign.h"

namespace lumo::test {

struct MinisignSigner {
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secretKey{};

    // A key pair from a one-byte seed (the key id repeats it, so two signers differ).
    explicit MinisignSigner(std::uint8_t seedByte) {
        if (sodium_init() < 0) throw std::runtime_error("libsodium");
        std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
        seed.fill(seedByte);
        crypto_sign_seed_keypair(publicKey.data(), secretKey.data(), seed.data());
        for (std::size_t i = 0; i < keyId.size(); ++i) keyId[i] = static_cast<std::uint8_t>(seedByte + 0x11 * i);
    }

    // The public key's base64 line (the form "TrustedKeys" takes).
    std::string PublicKeyLine() const {
        std::vector<std::uint8_t> bytes = {'E', 'd'};
        bytes.insert(bytes.end(), keyId.begin(), keyId.end());
        bytes.insert(bytes.end(), publicKey.begin(), publicKey.end());
        return lumo::image::EncodeBase64(bytes.data(), bytes.size());
    }
    // The whole public key file as minisign writes it.
    std::string PublicKeyFile() const {
        return "untrusted comment: minisign public key " + lumo::image::KeyIdText(keyId) + "\n" + PublicKeyLine() +
               "\n";
    }

    // The ".minisig" file: prehashed ("ED", BLAKE2b-512) or legacy ("Ed").
    std::string Sign(const std::vector<std::uint8_t>& data, const std::string& trustedComment,
                     bool prehashed = true) const {
        std::array<std::uint8_t, 64> sig{};
        if (prehashed) {
            std::uint8_t hash[crypto_generichash_BYTES_MAX];
            crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
            crypto_sign_detached(sig.data(), nullptr, hash, sizeof hash, secretKey.data());
        } else {
            crypto_sign_detached(sig.data(), nullptr, data.data(), data.size(), secretKey.data());
        }
        std::vector<std::uint8_t> line = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
        line.insert(line.end(), keyId.begin(), keyId.end());
        line.insert(line.end(), sig.begin(), sig.end());
        std::string global(sig.begin(), sig.end());
        global += trustedComment;
        std::array<std::uint8_t, 64> globalSig{};
        crypto_sign_detached(globalSig.data(), nullptr, reinterpret_cast<const std::uint8_t*>(global.data()),
                             global.size(), secretKey.data());
        return "untrusted comment: signature from minisign secret key\n" +
               lumo::image::EncodeBase64(line.data(), line.size()) + "\ntrusted comment: " + trustedComment + "\n" +
               lumo::image::EncodeBase64(globalSig.data(), globalSig.size()) + "\n";
    }
};

}  // namespace lumo::test
