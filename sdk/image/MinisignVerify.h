#pragma once
// Checks a firmware image against its detached minisign signature and a set of trusted keys,
// with libsodium (Ed25519, BLAKE2b-512 for the prehashed kind). The answer names why an image
// is refused in words for the operator.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/image/Minisign.h"

namespace lumo::image {

struct SignatureCheck {
    enum class Verdict { Verified, NoSignature, Damaged, UnknownKey, Mismatch, Unavailable };
    Verdict verdict = Verdict::Unavailable;
    std::string reason;          // empty when verified
    std::string trustedComment;  // of a verified signature
    std::string keyId;           // the key id the signature names, when it could be read
};

// signatureFile: the ".minisig" file's bytes, or nothing when there is none.
SignatureCheck VerifyMinisign(const std::uint8_t* image, std::size_t length,
                              const std::optional<std::string>& signatureFile,
                              const std::vector<MinisignPublicKey>& trustedKeys);

// Reads a signature file by its UTF-8 name: nothing when it does not exist; its bytes otherwise
// (one byte more than kMaxSignatureFileSize at most, so the parser refuses an overlong one).
// False with the reason when it exists but cannot be read.
bool ReadSignatureFile(const std::string& path, std::optional<std::string>* bytes, std::string* why);

}  // namespace lumo::image
