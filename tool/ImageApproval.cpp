/*
 * Judges whether a loaded image may be written. ApproveImage turns the SHA-256 the library
 * computed into lower-case hex. It checks that hash against the pinned value and, when keys are
 * set, checks the signature file beside the image. The first failing check sets the refusal, and
 * an empty refusal means approved. ParseImageSha256 puts the setting into the same lower-case form
 * so the comparison is exact.
 */
#include "tool/ImageApproval.h"

#include <cctype>
#include <cstdio>

#include "common/trace/DEdura.h"
#include "platform/TextConv.h"
#include "sdk/LumoSDK.h"

namespace lumo::tool {

std::optional<std::string> ParseImageSha256(const std::string& value) {
    // Exactly 64 characters, each a hex digit; upper case is folded so "AB12..." equals the
    // library's lower-case digest.
    if (value.size() != 64) return std::nullopt;
    std::string hex;
    for (char c : value) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex;
}

std::string ShortSha256(const std::string& sha256) {
    return sha256.size() > 16 ? sha256.substr(0, 16) : sha256;
}

IMAGE_APPROVAL ApproveImage(const IMAGE_APPROVAL_SETTINGS& settings, const std::wstring& imagePath,
                            const std::uint8_t* image, std::uint32_t length) {
    IMAGE_APPROVAL approval;
    std::uint8_t digest[32] = {};
    // A nonzero return means the digest was filled; otherwise szSha256 stays empty.
    if (TAVIX_GetBinSha256(digest) != 0) {
        char hex[3];
        for (std::uint8_t b : digest) {
            // Each byte becomes two hex digits, so 32 bytes give 64 characters.
            std::snprintf(hex, sizeof hex, "%02x", b);
            approval.szSha256 += hex;
        }
    }
    XTRACE(0)("Image SHA-256 %s", approval.szSha256.empty() ? "unknown" : approval.szSha256.c_str());
    // Nothing to check against: the tool works as without these settings (it says so at start).
    if (!settings.Checks()) {
        approval.bApproved = true;
        return approval;
    }
    // The checks run in order: an unknown hash refuses first, a pinned mismatch refuses next, and
    // only then is the signature verified.
    if (approval.szSha256.empty()) {
        approval.szRefusal = "its SHA-256 is not known";
    } else if (!settings.szSha256.empty() && approval.szSha256 != settings.szSha256) {
        approval.szRefusal =
            "its SHA-256 " + approval.szSha256 + " is not the one ImageSha256 approves (" + settings.szSha256 + ")";
    } else if (!settings.szTrustedKeys.empty()) {
        char comment[8192] = "", reason[512] = "";
        // The signature is the image path plus ".minisig", for example fw.bin becomes
        // fw.bin.minisig.
        const std::wstring signature = imagePath + L".minisig";
        if (TAVIX_VerifyBinSignature(image, length, signature.c_str(), settings.szTrustedKeys.c_str(), comment,
                                     sizeof comment, reason, sizeof reason) != 0) {
            approval.szTrustedComment = comment;
        } else {
            // The library's own reason is used when it wrote one, else a generic one.
            approval.szRefusal = reason[0] ? reason : "the signature was not verified";
        }
    }
    approval.bApproved = approval.szRefusal.empty();
    if (approval.bApproved) {
        XTRACE(0)("Image approved: \"%s\"", approval.szTrustedComment.c_str());
    } else {
        XTRACE(0)("Image refused: %s", approval.szRefusal.c_str());
    }
    return approval;
}

}  // namespace lumo::tool
