#include "sdk/image/LumoBin.h"

#include <cstring>
#include <cwchar>
#include <utility>

#include "common/trace/DEdura.h"

namespace {
constexpr const char* kFromPath = "CLumoBin::LoadBinFileFromPath";
constexpr const char* kFromDialog = "CLumoBin::LoadBinFile";
constexpr const char* kOpenFile = "CLumoBin::OpenFile";
}  // namespace

CLumoBin::CLumoBin(SignatureSource referenceSignature)
    : m_pStaging(new std::uint8_t[kMaxBinFileSize]()), m_referenceSignature(std::move(referenceSignature)) {}

// Members go in reverse order: the staging buffer, the exception record, then the file
// object, which closes a file still open.
CLumoBin::~CLumoBin() = default;

std::int32_t CLumoBin::Fail() {
    m_oFile.Close();
    return 0;
}

bool CLumoBin::ReadWhole(std::uint32_t* pLength) {
    std::memset(m_pStaging.get(), 0, kMaxBinFileSize);
    m_oFile.SeekToBegin();
    const std::uint32_t got = m_oFile.Read(m_pStaging.get(), kMaxBinFileSize);
    // One byte more tells an image from a file longer than any image, without trusting a length
    // the file system reported before the read.
    std::uint8_t more = 0;
    if (got == kMaxBinFileSize && m_oFile.Read(&more, 1) != 0) {
        XTRACE(4)("BIN file size is too large.XXXXXXXXXX");
        return false;
    }
    // What the open file holds now must be what was read: a read cut short by an error, or a
    // file written while it was read, is no image.
    if (m_oFile.GetLength() != got) {
        XTRACE(4)("BIN file size is not match.XXXXXXXXXX");
        return false;
    }
    *pLength = got;
    return true;
}

bool CLumoBin::CheckLength(std::int32_t bSkipCheck, std::uint32_t length) {
    if (bSkipCheck == 0 && length % kBinFileSizeUnit != 0) {
        XTRACE(4)("BIN file is not valid.XXXXXXXXXX");
        return false;
    }
    if (length > kMaxBinFileSize) {
        XTRACE(4)("BIN file size is too large.XXXXXXXXXX");
        return false;
    }
    return true;
}

bool CLumoBin::CheckSignature(const std::uint8_t* pImage, std::uint32_t length, std::int32_t bSkipCheck) {
    if (bSkipCheck != 0) return true;
    std::optional<std::string> reference = m_referenceSignature ? m_referenceSignature() : std::nullopt;
    if (!reference) return true;  // no camera registered: nothing to compare with
    // Two bytes into a zeroed four-byte area: a text of at most two characters, shorter when
    // the image ends before them or holds a zero. Taken from the bytes read, never the file again.
    char text[4] = {0, 0, 0, 0};
    for (std::uint32_t i = 0; i < 2 && kBinSignatureOffset + i < length; ++i)
        text[i] = static_cast<char>(pImage[kBinSignatureOffset + i]);
    if (std::strstr(text, reference->c_str()) == nullptr) {
        XTRACE(4)("BIN file Header Signature is not match.XXXXXXXXXX");
        return false;
    }
    return true;
}

std::int32_t CLumoBin::LoadOpenFile(std::uint8_t* pBuffer, std::int32_t bSkipCheck) {
    std::uint32_t length = 0;
    if (!ReadWhole(&length) || !CheckLength(bSkipCheck, length)) return Fail();
    m_oFile.Close();
    m_dwBytesRead = length;
    std::memcpy(pBuffer, m_pStaging.get(), length);
    if (!CheckSignature(pBuffer, length, bSkipCheck)) return Fail();
    XTRACE(2)("%d bytes read.", static_cast<int>(length));
    // Computed once, over the very bytes the caller holds: what a record names is what is written.
    m_sha256 = lumo::digest::Sha256(pBuffer, length);
    m_loadedLength = length;
    XTRACE(2)("BIN file SHA-256 %s", lumo::digest::Sha256Text(*m_sha256).c_str());
    XTRACE(2)("Load Bin file OK!!");
    return 1;
}

std::int32_t CLumoBin::LoadBinFileFromPath(std::uint8_t* pBuffer, const wchar_t* pszPath, std::int32_t bSkipCheck) {
    XTRACE(2)("%s ===>", kFromPath);
    m_sha256.reset();
    m_loadedLength.reset();
    std::int32_t result = 0;
    const std::wstring path = pszPath ? std::wstring(pszPath) : std::wstring();
    if (path.empty()) {
        XTRACE(2)("BIN file path is not valid");
        result = Fail();
    } else if (path.find(L".BIN") == std::wstring::npos && path.find(L".bin") == std::wstring::npos) {
        XTRACE(4)("Not a BIN file.XXXXXXXXXX");
        result = Fail();
    } else if (pBuffer == nullptr) {
        XTRACE(4)("BIN file buffer is not valid.XXXXXXXXXX");
        result = Fail();
    } else if (!m_oFile.Open(path, &m_oFileException)) {
        XTRACE(4)("BIN file path is not valid.XXXXXXXXXX");
        result = Fail();
    } else {
        result = LoadOpenFile(pBuffer, bSkipCheck);
    }
    XTRACE(2)("%s <===", kFromPath);
    return result;
}

std::int32_t CLumoBin::OpenFile() {
    XTRACE(2)("%s ===>", kOpenFile);
    std::int32_t result = 0;
    m_ofn.lStructSize = static_cast<std::uint32_t>(sizeof(m_ofn));
    m_ofn.nFilterIndex = 0;
    m_ofn.nMaxFile = lumo::os::kMaxPath;
    m_ofn.lpstrTitle = nullptr;
    m_ofn.Flags = 0;
    if (lumo::os::GetOpenFileName(m_ofn)) {
        if (!m_oFile.Open(std::wstring(m_szFileName.data(), ::wcsnlen(m_szFileName.data(), m_szFileName.size())),
                          &m_oFileException)) {
            XTRACE(4)("BIN file open FAILED.XXXXXXXXXX");
        } else {
            result = 1;  // the file stays open for the load
        }
    }
    XTRACE(2)("%s <===", kOpenFile);
    return result;
}

std::int32_t CLumoBin::LoadBinFile(std::uint8_t* pBuffer, std::int32_t bSkipCheck) {
    XTRACE(2)("%s ===>", kFromDialog);
    m_sha256.reset();
    m_loadedLength.reset();
    std::int32_t result = 0;
    // Nothing clears the file name: the next dialog starts from the last chosen path.
    m_ofn = lumo::os::OpenFileName{};
    m_ofn.lpstrFilter = {{L"Bin", L"*.bin"}};
    m_ofn.lpstrFile = m_szFileName.data();
    if (pBuffer == nullptr) {
        XTRACE(4)("BIN file buffer is not valid.XXXXXXXXXX");
        result = Fail();
    } else if (!OpenFile()) {
        result = Fail();
    } else {
        result = LoadOpenFile(pBuffer, bSkipCheck);
    }
    XTRACE(2)("%s <===", kFromDialog);
    return result;
}
