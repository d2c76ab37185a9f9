/*
 * Parses minisign's text forms into fixed-size structs: base64 in both directions, one public key
 * or a whole key file, a list of trusted keys, and a detached signature file. Parsing walks the
 * text with nextLine over string_views, copying nothing until a field is stored. Each parser stops
 * at the first problem, writes a reason for the operator through fail and returns nothing.
 * KeyIdText turns a key id into the form minisign prints, for messages.
 */
#include "sdk/image/Minisign.h"

#include <cstdio>
#include <cstring>

namespace lumo::image {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Algorithm tag, key id and signature: 74 bytes, which base64 writes as 100 characters ending in
// "=".
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
// 42 bytes, exactly 56 base64 characters with no padding.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
// minisign reads the untrusted comment's line into 1,024 bytes and the trusted comment's into
// 8,192, each with its line break and a NUL: a line that does not fit is refused there.
constexpr std::size_t kMaxUntrustedLineBytes = 1024 - 2;
// So a line may hold 8190 bytes before its "\n", a "\r" counted among them: 8190 plus the break
// plus the NUL is 8192.
constexpr std::size_t kMaxTrustedLineBytes = 8192 - 2;
// The standard base64 alphabet; base64Value is its inverse.
constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for '=' as for any other character outside the alphabet: DecodeBase64 handles padding
// itself.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Cuts the next line (without its "\n" and a "\r" before it); false at the end of the text.
// *raw: the line's length before its line break, a "\r" included; *ended: a "\n" ended it.
bool nextLine(std::string_view& rest, std::string_view* line, std::size_t* raw = nullptr, bool* ended = nullptr) {
    // An empty rest ends the text, so "a\n" gives the single line "a" and no empty line after it.
    if (rest.empty()) return false;
    const std::size_t end = rest.find('\n');
    *line = rest.substr(0, end);
    if (raw) *raw = line->size();
    if (ended) *ended = end != std::string_view::npos;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Only one "\r" is dropped, and after *raw was set, so the length limits count it.
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    return true;
}

bool hasControlCharacters(std::string_view text) {
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Tab counts as a control character; bytes from 0x80 up pass, so UTF-8 text is kept.
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

// Always false, so a caller can write its failure as one return.
bool fail(std::string* why, const std::string& reason) {
    if (why) *why = reason;
    return false;
}

}  // namespace

std::string KeyIdText(const MinisignKeyId& id) {
    std::string text;
    char hex[4];
    // Walks from the last byte to the first, so the bytes 01 02 … 08 print as "0807060504030201";
    // "i-- > 0" counts down an unsigned index without wrapping.
    for (std::size_t i = id.size(); i-- > 0;) {
        // Two hex digits and the NUL fill hex exactly.
        std::snprintf(hex, sizeof hex, "%02X", id[i]);
        text += hex;
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text, bool ignoreLeftoverBits) {
    // No line breaks or spaces are skipped: the text must be whole groups of four.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // '=' is taken only in the third or fourth place of the last group: "QQ==" passes,
            // while "Q===" and a "=" in an earlier group fail.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
            } else if (pad != 0 || (v[k] = base64Value(c)) < 0) {
                return std::nullopt;
            }
        }
        // Four 6-bit values make one 24-bit group, the first byte in bits 23 to 16.
        const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                                (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        // Bits that padding leaves over must be zero: one text per byte string.
        if (!ignoreLeftoverBits && ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)))
            return std::nullopt;
        // Two '=' leave one byte and one '=' two: "QQ==" gives n = 0x410000, one byte 0x41, and
        // passes the leftover test, while strict "QR==" leaves 0x1000 in the low 16 bits and
        // fails.
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

// Every 3 bytes become 4 characters; a length of 0 gives an empty string.
std::string EncodeBase64(const std::uint8_t* data, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; i += 3) {
        // A final group of 1 byte writes two characters and "==", of 2 bytes three characters and
        // "=".
        const std::size_t n = length - i < 3 ? length - i : 3;
        std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16;
        if (n > 1) v |= static_cast<std::uint32_t>(data[i + 1]) << 8;
        if (n > 2) v |= data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[v & 63] : '=';
    }
    return out;
}

std::optional<MinisignPublicKey> ParsePublicKey(std::string_view text, std::string* why) {
    std::string_view rest = text, line;
    // A whole key file: its comment line first.
    if (text.substr(0, kUntrusted.size()) == kUntrusted) nextLine(rest, &line);
    // The key must be on the first line that is read; a blank one there means no key.
    if (!nextLine(rest, &line) || line.empty()) {
        fail(why, "no key");
        return std::nullopt;
    }
    // Blank lines after the key are allowed, any other line refuses the whole text.
    for (std::string_view more; nextLine(rest, &more);)
        if (!more.empty()) {
            fail(why, "more than one line after the key");
            return std::nullopt;
        }
    // Strict decoding: a key line with non-zero leftover bits is not accepted.
    const auto bytes = DecodeBase64(line);
    if (!bytes || bytes->size() != kPublicKeyBytes) {
        // Quotes at most 60 characters of the line, so a long paste does not flood the message.
        fail(why, "\"" + std::string(line.substr(0, 60)) + "\" is not a minisign public key");
        return std::nullopt;
    }
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        fail(why, "\"" + std::string(line.substr(0, 60)) + "\" is a key of another algorithm than Ed25519");
        return std::nullopt;
    }
    MinisignPublicKey key;
    // Layout: tag in bytes 0–1, key id in 2–9, key in 10–41.
    std::memcpy(key.keyId.data(), bytes->data() + 2, key.keyId.size());
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

std::optional<std::vector<MinisignPublicKey>> ParseTrustedKeys(std::string_view list, std::string* why) {
    std::vector<MinisignPublicKey> keys;
    std::size_t at = 0;
    while (at < list.size()) {
        // Comma, semicolon, space and tab all separate; "A, B" splits into "A", an empty entry and
        // "B", and the empty one is skipped.
        const std::size_t end = list.find_first_of(",; \t", at);
        const std::string_view entry = list.substr(at, end == std::string_view::npos ? list.npos : end - at);
        at = end == std::string_view::npos ? list.size() : end + 1;
        if (entry.empty()) continue;
        // Any bad entry refuses the whole list, with that entry's reason left in *why.
        const auto key = ParsePublicKey(entry, why);
        if (!key) return std::nullopt;
        keys.push_back(*key);
    }
    // A list of separators alone, or an empty list, ends here.
    if (keys.empty()) {
        fail(why, "names no key");
        return std::nullopt;
    }
    return keys;
}

std::optional<MinisignSignature> ParseSignatureFile(std::string_view bytes, std::string* why) {
    auto damaged = [why](const std::string& what) -> std::optional<MinisignSignature> {
        fail(why, "damaged signature file: " + what);
        return std::nullopt;
    };
    // Size and NUL are tested on the whole input before any line is read.
    if (bytes.empty()) return damaged("empty");
    if (bytes.size() > kMaxSignatureFileSize) return damaged("larger than 1 MB");
    if (bytes.find('\0') != std::string_view::npos) return damaged("holds NUL bytes, not text");
    std::string_view rest = bytes, untrusted, sigLine, trusted, globalLine;
    std::size_t raw = 0;
    bool ended = false;
    // The first line must begin with the untrusted prefix.
    if (!nextLine(rest, &untrusted, &raw, &ended) || untrusted.substr(0, kUntrusted.size()) != kUntrusted)
        return damaged("the first line is not an untrusted comment");
    // A first line with no line break means the file ends there, before any signature.
    if (raw > kMaxUntrustedLineBytes || !ended) return damaged("the untrusted comment is too long");
    if (!nextLine(rest, &sigLine) || sigLine.empty()) return damaged("truncated before the signature");
    // Leftover bits after the last byte are ignored here, as minisign ignores them.
    const auto sig = DecodeBase64(sigLine, true);
    if (!sig) return damaged("the signature line is not base64");
    if (sig->size() < 2 || sig->size() != kSignatureBytes) return damaged("the signature has the wrong length");
    MinisignSignature out;
    // "Ed" signs the image bytes and "ED" their hash; any other tag is refused.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
        out.prehashed = false;
    else if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
        out.prehashed = true;
    else
        return damaged("a signature of another algorithm than Ed25519");
    std::memcpy(out.keyId.data(), sig->data() + 2, out.keyId.size());
    std::memcpy(out.signature.data(), sig->data() + 10, out.signature.size());
    // raw and ended are reused for the third line.
    if (!nextLine(rest, &trusted, &raw, &ended)) return damaged("truncated before the trusted comment");
    if (trusted.substr(0, kTrusted.size()) != kTrusted) return damaged("the third line is not a trusted comment");
    // Safe only because the prefix was just checked.
    const std::string_view comment = trusted.substr(kTrusted.size());
    // raw counts the prefix: 8190 − 17 leaves 8173 bytes of comment, kMaxTrustedCommentBytes, or
    // 8172 when the line ends in "\r\n".
    if (raw > kMaxTrustedLineBytes || !ended) return damaged("the trusted comment is too long");
    // Tested after the "\r" was dropped, so a CRLF file still passes while a tab inside the
    // comment does not.
    if (hasControlCharacters(comment)) return damaged("the trusted comment holds control characters");
    out.trustedComment = std::string(comment);
    // The fourth line is the last one read.
    if (!nextLine(rest, &globalLine) || globalLine.empty()) return damaged("truncated before the global signature");
    // 64 bytes are 88 base64 characters ending in "==".
    const auto global = DecodeBase64(globalLine, true);
    if (!global || global->size() != out.globalSignature.size())
        return damaged("the global signature is not 64 bytes of base64");
    std::memcpy(out.globalSignature.data(), global->data(), out.globalSignature.size());
    // Whatever follows the global signature's line is no part of the signature (minisign reads
    // no further): it is left unread, as there.
    return out;
}

}  // namespace lumo::image
