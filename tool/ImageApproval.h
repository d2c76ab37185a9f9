#pragma once
// Whether a loaded image may reach a camera: its SHA-256 (computed once by the library at load)
// against the "ImageSha256" setting, and its minisign signature ("<image>.minisig") against the
// "TrustedKeys" setting. Asked by every step that loads an image for a run, right after the load
// and before anything is written; it reaches the library only through the exports.
#include <cstdint>
#include <optional>
#include <string>

namespace lumo::tool {

struct IMAGE_APPROVAL_SETTINGS {
    std::string szTrustedKeys;  // "TrustedKeys": minisign public keys; empty: no signature asked
    std::string szSha256;       // "ImageSha256": the one image approved (hex); empty: any
    bool Checks() const { return !szTrustedKeys.empty() || !szSha256.empty(); }
};

struct IMAGE_APPROVAL {
    bool bApproved = false;
    std::string szSha256;          // the image's SHA-256, lower-case hex; empty when unknown
    std::string szTrustedComment;  // of the verified signature
    std::string szRefusal;         // why the image may not be written, for the operator
};

// The "ImageSha256" value as 64 lower-case hex digits; nothing when it is not a SHA-256.
std::optional<std::string> ParseImageSha256(const std::string& value);

// The SHA-256 in its short form for the window and console: its first 16 hex digits.
std::string ShortSha256(const std::string& sha256);

// The image the last load gave (path, its bytes and their count) judged by the settings.
IMAGE_APPROVAL ApproveImage(const IMAGE_APPROVAL_SETTINGS& settings, const std::wstring& imagePath,
                            const std::uint8_t* image, std::uint32_t length);

}  // namespace lumo::tool
