// The image's identity and approval, beyond the original interface: the SHA-256 of the last
// load, and the check of an image against its minisign signature and the trusted keys.
#include <cstring>
#include <string>

#include "platform/TextConv.h"
#include "sdk/LumoSDK.h"
#include "sdk/image/LumoBin.h"
#include "sdk/image/MinisignVerify.h"

namespace {

// The text cut to the buffer, always NUL-terminated; false when it did not fit whole.
bool putText(const std::string& text, char* out, std::uint32_t size) {
    // With no buffer, only an empty text counts as fitting, and nothing is written.
    if (out == nullptr || size == 0) return text.empty();
    // For example, a 10-character text into size 8 copies 7 characters plus the NUL and returns
    // false, while size 11 takes all 10.
    const std::size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return n == text.size();
}

}  // namespace

TAVIX_API int32_t TAVIX_GetBinSha256(uint8_t* digest32) {
    const auto& digest = CLumoBin::Instance().GetSha256();
    // Returns 0 while no digest is held; otherwise it copies the digest's full size, 32 bytes for
    // SHA-256.
    if (digest32 == nullptr || !digest) return 0;
    std::memcpy(digest32, digest->data(), digest->size());
    return 1;
}

TAVIX_API int32_t TAVIX_GetBinLength(uint32_t* length) {
    const auto& loaded = CLumoBin::Instance().GetLoadedLength();
    if (length == nullptr || !loaded) return 0;
    *length = *loaded;
    return 1;
}

TAVIX_API int32_t TAVIX_VerifyBinSignature(const uint8_t* image, uint32_t length, const wchar_t* signaturePath,
                                           const char* trustedKeys, char* comment, uint32_t commentSize, char* reason,
                                           uint32_t reasonSize) {
    // The comment is emptied first, so every refusal leaves it empty.
    putText("", comment, commentSize);
    auto refuse = [&](const std::string& why) {
        putText(why, reason, reasonSize);
        return 0;
    };
    std::string why;
    // A null key list is parsed as empty text, and the keys are checked before the image and
    // signature arguments.
    const auto keys = lumo::image::ParseTrustedKeys(trustedKeys ? trustedKeys : "", &why);
    if (!keys) return refuse("the trusted keys cannot be read: " + why);
    // A null image is accepted when its length is 0.
    if (image == nullptr && length != 0) return refuse("no image");
    if (signaturePath == nullptr || *signaturePath == L'\0') return refuse("no signature file named");
    std::optional<std::string> file;
    if (!lumo::image::ReadSignatureFile(lumo::os::toUtf8(signaturePath), &file, &why)) return refuse(why);
    const lumo::image::SignatureCheck check = lumo::image::VerifyMinisign(image, length, file, *keys);
    // Only the Verified verdict goes on; any other verdict's reason fills the reason buffer.
    if (check.verdict != lumo::image::SignatureCheck::Verdict::Verified) return refuse(check.reason);
    // A comment that does not fit whole is emptied, so a refusal never carries a partial comment.
    if (!putText(check.trustedComment, comment, commentSize)) {
        putText("", comment, commentSize);
        return refuse("the trusted comment does not fit its buffer");
    }
    // On success the reason buffer is left empty.
    putText("", reason, reasonSize);
    return 1;
}
