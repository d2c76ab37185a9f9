// Private profile files on the system's own calls (wide strings are UTF-16 on Windows).
#include "platform/ProfileFile.h"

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

bool WritePrivateProfileStringW(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                                const std::wstring& path) {
    return ::WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), path.c_str()) != FALSE;
}

}  // namespace lumo::os
