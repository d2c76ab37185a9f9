#pragma once
// CLumoBin: loads ".bin" firmware images into the caller's buffer, checks their size and
// their chip signature against the reference camera, and remembers how many bytes the last
// load read. One instance serves the whole process; loads must not overlap.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/OpenFileDialog.h"
#include "sdk/image/BinFile.h"
#include "common/digest/Sha256.h"

inline constexpr std::uint32_t kMaxBinFileSize = 65536;
inline constexpr std::uint32_t kBinFileSizeUnit = 512;
inline constexpr std::uint32_t kBinSignatureOffset = 0x40;

class CLumoBin {
public:
    // Gives the backend signature of the reference camera, or nothing when no camera is
    // registered (then the signature test is skipped).
    using SignatureSource = std::function<std::optional<std::string>()>;

    explicit CLumoBin(SignatureSource referenceSignature);
    ~CLumoBin();
    CLumoBin(const CLumoBin&) = delete;
    CLumoBin& operator=(const CLumoBin&) = delete;

    // The process-wide loader, comparing with the registry's reference camera.
    static CLumoBin& Instance();

    // The destination must hold kMaxBinFileSize bytes. A non-zero skip flag skips the
    // multiple-of-512 rule and the signature test; the 64 KB limit always applies.
    std::int32_t LoadBinFileFromPath(std::uint8_t* pBuffer, const wchar_t* pszPath, std::int32_t bSkipCheck);
    std::int32_t LoadBinFile(std::uint8_t* pBuffer, std::int32_t bSkipCheck);
    std::int32_t OpenFile();

    std::uint32_t GetBytesRead() const { return m_dwBytesRead; }
    // The length of the image the last load gave the caller; nothing when the last load failed.
    const std::optional<std::uint32_t>& GetLoadedLength() const { return m_loadedLength; }
    // SHA-256 of the bytes the last load gave the caller; nothing when the last load failed.
    const std::optional<lumo::digest::Sha256Digest>& GetSha256() const { return m_sha256; }

private:
    // Steps shared by both forms once the file is open. The file is read whole, once, through
    // the open descriptor into the staging buffer; its length, the signature test, the bytes the
    // caller gets and their SHA-256 all come from that one read (nothing looks at the file by
    // its name again, so a file replaced or cut meanwhile cannot split what is checked from what
    // is written). They close the file on every path.
    bool ReadWhole(std::uint32_t* pLength);
    bool CheckLength(std::int32_t bSkipCheck, std::uint32_t length);
    bool CheckSignature(const std::uint8_t* pImage, std::uint32_t length, std::int32_t bSkipCheck);
    std::int32_t LoadOpenFile(std::uint8_t* pBuffer, std::int32_t bSkipCheck);
    std::int32_t Fail();

    lumo::os::OpenFileName m_ofn;
    CBinFile m_oFile;
    CFileException m_oFileException;
    std::array<wchar_t, lumo::os::kMaxPath> m_szFileName{};
    std::unique_ptr<std::uint8_t[]> m_pStaging;
    std::uint32_t m_dwBytesRead = 0;
    std::optional<lumo::digest::Sha256Digest> m_sha256;
    std::optional<std::uint32_t> m_loadedLength;
    SignatureSource m_referenceSignature;
};
