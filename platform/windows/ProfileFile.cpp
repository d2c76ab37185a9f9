// Private profile files on the system's own calls (wide strings are UTF-16 on Windows).
#include "platform/ProfileFile.h"

#include <string>
#include <vector>

#include "platform/windows/Win32.h"

namespace lumo::os {

std::int32_t GetPrivateProfileIntW(const std::wstring& section, const std::wstring& key, std::int32_t defaultValue,
                                   const std::wstring& path) {
    return static_cast<std::int32_t>(
        ::GetPrivateProfileIntW(section.c_str(), key.c_str(), defaultValue, path.c_str()));
}

std::wstring GetPrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                                      const std::wstring& defaultValue, const std::wstring& path,
                                      std::size_t maxChars) {
    if (maxChars == 0) return {};
    std::vector<wchar_t> buf(maxChars, L'\0');
    const DWORD n = ::GetPrivateProfileStringW(section.c_str(), key.c_str(), defaultValue.c_str(), buf.data(),
                                               static_cast<DWORD>(buf.size()), path.c_str());
    return std::wstring(buf.data(), std::min<std::size_t>(n, maxChars - 1));
}

// The system's reader decodes UTF-16 and the ANSI code page itself; what it cannot read at all is
// a file it cannot open or a folder in the file's place.
std::string ProfileFileUnreadable(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
        return "it cannot be opened (error " + std::to_string(error) + ")";
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder, not a file";
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "it cannot be opened (error " + std::to_string(::GetLastError()) + ")";
    const DWORD type = ::GetFileType(file);
    ::CloseHandle(file);
    if (type != FILE_TYPE_DISK) return "it is not a regular file";
    return {};
}

bool WritePrivateProfileStringW(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                                const std::wstring& path) {
    return ::WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), path.c_str()) != FALSE;
}

}  // namespace lumo::os
