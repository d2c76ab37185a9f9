/*
 * Checks an image against a detached minisign signature with a list of trusted keys, and reads a
 * signature file from disk with a size cap. VerifyMinisign goes through parsing, key id matching
 * and then the Ed25519 checks with libsodium, returning at the first failure with a verdict and a
 * reason; on Windows builds it stops at Unavailable once a key matches. ReadSignatureFile leaves
 * *bytes empty and returns true for a missing file, which VerifyMinisign reports as NoSignature.
 */
#include "sdk/image/MinisignVerify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include "platform/windows/PosixOnWindows.h"
#else
#include <sodium.h>
#endif

#include <cerrno>
#include <cstring>

#include "platform/Utf8FileName.h"

namespace lumo::image {

SignatureCheck VerifyMinisign(const std::uint8_t* image, std::size_t length,
                              const std::optional<std::string>& signatureFile,
                              const std::vector<MinisignPublicKey>& trustedKeys) {
    using V = SignatureCheck::Verdict;
    SignatureCheck check;
    // An absent file is NoSignature, while an empty one goes on and parses as Damaged.
    if (!signatureFile) {
        check.verdict = V::NoSignature;
        check.reason = "no signature";
        return check;
    }
    std::string why;
    const std::optional<MinisignSignature> sig = ParseSignatureFile(*signatureFile, &why);
    if (!sig) {
        check.verdict = V::Damaged;
        check.reason = why;
        return check;
    }
    // Set before the key search so the UnknownKey and Mismatch reasons can name the id.
    check.keyId = KeyIdText(sig->keyId);
    // A key id is no identity: two keys may share one. Every trusted key of that id is tried.
    std::vector<const MinisignPublicKey*> candidates;
    for (const MinisignPublicKey& k : trustedKeys)
        if (k.keyId == sig->keyId) candidates.push_back(&k);
    if (candidates.empty()) {
        check.verdict = V::UnknownKey;
        check.reason = "signed by an unknown key (key id " + check.keyId + ")";
        return check;
    }
#if defined(_WIN32)
    (void)image;
    (void)length;
    check.verdict = V::Unavailable;
    check.reason = "signatures cannot be checked on this system (no Ed25519 here)";
    return check;
#else
    // libsodium returns 1 when already started, so only a negative result stops here.
    if (sodium_init() < 0) {
        check.verdict = V::Unavailable;
        check.reason = "the signature library could not start";
        return check;
    }
    static const std::uint8_t kNothing = 0;
    // An absent image is checked as an empty one, so libsodium always gets a valid pointer.
    if (image == nullptr) image = &kNothing, length = 0;
    // 64 bytes, the BLAKE2b-512 hash "ED" signs; computed once and shared by every candidate.
    std::uint8_t hash[crypto_generichash_BYTES_MAX];
    if (sig->prehashed) crypto_generichash(hash, sizeof hash, image, length, nullptr, 0);
    // The trusted comment is signed together with the signature: a changed comment fails here.
    std::string signedText(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
    signedText += sig->trustedComment;
    // Tells which reason fits a failure: no key matched the image, or one did but failed on the
    // comment.
    bool imageMatched = false;
    for (const MinisignPublicKey* key : candidates) {
        const bool good =
            sig->prehashed
                ? crypto_sign_verify_detached(sig->signature.data(), hash, sizeof hash, key->key.data()) == 0
                : crypto_sign_verify_detached(sig->signature.data(), image, length, key->key.data()) == 0;
        // A key failing on the image is skipped; another trusted key with the same id may still
        // pass.
        if (!good) continue;
        imageMatched = true;
        // The global signature must verify under the same key that verified the image.
        if (crypto_sign_verify_detached(sig->globalSignature.data(),
                                        reinterpret_cast<const std::uint8_t*>(signedText.data()), signedText.size(),
                                        key->key.data()) != 0)
            continue;
        // The first key passing both checks decides; later candidates are not tried.
        check.verdict = V::Verified;
        check.trustedComment = sig->trustedComment;
        return check;
    }
    check.verdict = V::Mismatch;
    check.reason = imageMatched ? "signature does not match its trusted comment (key id " + check.keyId + ")"
                                : "signature does not match the image (key id " + check.keyId + ")";
    return check;
#endif
}

bool ReadSignatureFile(const std::string& path, std::optional<std::string>* bytes, std::string* why) {
    // Cleared first, so every return leaves *bytes empty unless a file was read.
    bytes->reset();
    // An embedded NUL would name another file than the one meant.
    if (path.find('\0') != std::string::npos) {
        if (why) *why = "cannot read the signature file: its name holds a NUL byte";
        return false;
    }
    // Opened without waiting (a FIFO in its place would block the reader for ever), then judged
    // on the open descriptor: only a regular file is a signature.
    const int fd = lumo::os::openUtf8(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A missing file is no error: true, with nothing read.
        if (errno == ENOENT) return true;
        if (why) *why = std::string("cannot read the signature file: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (why) *why = "the signature file is not a regular file";
        return false;
    }
    std::string text;
    char buffer[16384];
    bool ok = true;
    // Stops once the text is past the cap, which can overshoot by up to one 16384-byte buffer.
    while (text.size() <= kMaxSignatureFileSize) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (why) *why = std::string("cannot read the signature file: ") + std::strerror(errno);
            ok = false;
            break;
        }
        // End of file.
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) return false;
    // Kept at one byte over the cap, enough for ParseSignatureFile to refuse it as too large
    // without holding the rest.
    if (text.size() > kMaxSignatureFileSize + 1) text.resize(kMaxSignatureFileSize + 1);
    *bytes = std::move(text);
    return true;
}

}  // namespace lumo::image
