#pragma once
// minisign's text forms: the public key ("untrusted comment: ..." then one base64 line of "Ed",
// the 8-byte key id and the 32-byte Ed25519 key) and the detached ".minisig" file (untrusted
// comment; base64 of the algorithm, the key id and the 64-byte signature; "trusted comment: "
// and its text; base64 of the global signature over signature || trusted comment). "Ed" signs
// the file itself, "ED" its BLAKE2b-512 hash. Parsing only: no cryptography here.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::image {

// A signature file larger than this is refused unread: real ones are a few hundred bytes.
inline constexpr std::size_t kMaxSignatureFileSize = 1024 * 1024;
// The longest trusted comment minisign's verifier reads (its line, with "trusted comment: " and
// the line break, in 8,191 bytes); a buffer of kTrustedCommentBufferSize holds it with its NUL.
inline constexpr std::size_t kMaxTrustedCommentBytes = 8173;
inline constexpr std::size_t kTrustedCommentBufferSize = 8192;

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId keyId{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": over the BLAKE2b-512 hash of the file
    MinisignKeyId keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> globalSignature{};
};

// The key id as minisign prints it (the 8 bytes as one little-endian number, upper-case hex).
std::string KeyIdText(const MinisignKeyId& id);

// Standard base64 with padding; nothing on any other character or length. Strict: the bits that
// padding leaves over must be zero, unless ignoreLeftoverBits (as minisign's own reader does with
// the lines of a signature file).
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text, bool ignoreLeftoverBits = false);
std::string EncodeBase64(const std::uint8_t* data, std::size_t length);

// One key: its base64 line, or a whole public key file (comment line, key line). Nothing, with
// the reason in *why, when it is not a minisign Ed25519 public key.
std::optional<MinisignPublicKey> ParsePublicKey(std::string_view text, std::string* why);
// The "TrustedKeys" list: keys' base64 lines separated by commas, semicolons or spaces. Nothing
// (the reason in *why) when it names no key or any entry is not a key.
std::optional<std::vector<MinisignPublicKey>> ParseTrustedKeys(std::string_view list, std::string* why);
// The ".minisig" file's bytes. Nothing, with the reason in *why (the damage, in words for the
// operator), when it is not a whole signature of a kind this code checks.
std::optional<MinisignSignature> ParseSignatureFile(std::string_view bytes, std::string* why);

}  // namespace lumo::image
