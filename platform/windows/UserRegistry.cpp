// The per-user registry on Windows: the real HKEY_CURRENT_USER tree.
#include <cwctype>
#include <vector>

#include "platform/UserRegistry.h"
#include "platform/windows/Win32.h"

namespace lumo::os {
namespace {

std::wstring upper(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return s;
}

// Reads every value of an open key; a value that changes while it is read is retried once
// and otherwise left out.
RegKey readValues(HKEY key) {
    DWORD count = 0, maxName = 0, maxData = 0;
    RegKey out;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxName, &maxData,
                           nullptr, nullptr) != ERROR_SUCCESS)
        return out;
    for (DWORD i = 0; i < count; ++i) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::vector<wchar_t> name(maxName + 1);
            std::vector<BYTE> data(maxData);
            DWORD nameLen = static_cast<DWORD>(name.size()), dataLen = static_cast<DWORD>(data.size()), type = 0;
            const LSTATUS rc = ::RegEnumValueW(key, i, name.data(), &nameLen, nullptr, &type,
                                               data.empty() ? nullptr : data.data(), &dataLen);
            if (rc == ERROR_MORE_DATA) {  // grew meanwhile
                ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName,
                                   &maxData, nullptr, nullptr);
                continue;
            }
            if (rc != ERROR_SUCCESS) break;
            data.resize(dataLen);
            out[upper(std::wstring(name.data(), nameLen))] = RegValue{type, {data.begin(), data.end()}};
            break;
        }
    }
    return out;
}

}  // namespace

std::string UserRegistryPath() {
    return {};  // the registry is the system's, not a file
}

std::optional<RegKey> RegOpenUserKey(const std::wstring& subKey) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    RegKey values = readValues(key);
    ::RegCloseKey(key);
    return values;
}

}  // namespace lumo::os
