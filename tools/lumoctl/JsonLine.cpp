/*
 * Makes camera bytes and command-line text into UTF-8 and prints a JSON value as one compact line;
 * the converted strings are what PrintJsonLine later writes.
 */
#include "tools/lumoctl/JsonLine.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <cstdio>

namespace lumoctl {

std::string Latin1ToUtf8(const std::string& bytes) {
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Bytes 0x80 to 0xFF map to the same code point as two UTF-8 bytes: 0xE9 gives C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string ArgumentToUtf8(const std::string& text) {
#if defined(_WIN32)
    if (text.empty()) return text;
    const int length = static_cast<int>(text.size());
    const int wide = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    // Each failed conversion step returns the argument unchanged.
    if (wide <= 0) return text;
    std::wstring w(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, w.data(), wide);
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return text;
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, out.data(), n, nullptr, nullptr);
    return out;
#else
    return text;  // the arguments of a UTF-8 system; bytes that are not are replaced when printed
#endif
}

void PrintJsonLine(const Json& value) {
    // Indent -1 gives a single line, ensure_ascii false keeps UTF-8 as it is, and the replace
    // handler substitutes invalid bytes instead of throwing.
    const std::string line = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::printf("%s\n", line.c_str());
}

}  // namespace lumoctl
