/*
 * Turns hexadecimal argument text into numbers and byte vectors, and bytes back into hex text for
 * output. ParseHexBytes splits its words into tokens and checks each two-digit pair through
 * ParseHexNumber with a limit of 0xFF; the formatters each return a new string.
 */
#include "tools/lumoctl/HexText.h"

#include <cctype>
#include <cstdio>

namespace lumoctl {

std::optional<std::uint32_t> ParseHexNumber(const std::string& text, std::uint64_t max) {
    std::size_t i = 0;
    // The prefix is skipped only when digits could follow it, so a bare "0x" reaches the digit
    // loop and fails on 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
    if (i == text.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c)) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        // Checked after every digit, so with max 0xFF the text "100" stops at 0x100 and yields
        // nothing, while "00FF" gives 0xFF.
        if (value > max) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<Bytes> ParseHexBytes(const std::vector<std::string>& words) {
    Bytes out;
    for (const auto& word : words) {
        std::string token;
        auto flush = [&]() -> bool {
            if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) token.erase(0, 2);
            if (token.empty()) return true;
            // A lone digit is padded to a byte ("5" becomes 05), while a longer odd token such as
            // "123" is rejected.
            if (token.size() == 1) token.insert(token.begin(), '0');
            if (token.size() % 2 != 0) return false;
            for (std::size_t i = 0; i < token.size(); i += 2) {
                auto v = ParseHexNumber(token.substr(i, 2), 0xFF);
                if (!v) return false;
                out.push_back(static_cast<std::uint8_t>(*v));
            }
            token.clear();
            return true;
        };
        for (char c : word) {
            // Separators end a token within a word, and each word is flushed on its own, so
            // "0x1,2:0304" gives 01 02 03 04 and no words give an empty vector.
            if (c == ' ' || c == ',' || c == ':' || c == '\t') {
                if (!flush()) return std::nullopt;
            } else {
                token += c;
            }
        }
        if (!flush()) return std::nullopt;
    }
    return out;
}

std::string HexBytes(const std::uint8_t* data, std::size_t length) {
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(b, sizeof b, "%02X", data[i]);
        if (i) out += ' ';
        out += b;
    }
    return out;
}

std::string HexDump(std::uint32_t address, const std::uint8_t* data, std::size_t length) {
    std::string out;
    char b[16];
    for (std::size_t row = 0; row < length; row += 16) {
        std::snprintf(b, sizeof b, "%04X: ", static_cast<unsigned>(address + row));
        out += b;
        std::string text;
        for (std::size_t i = 0; i < 16; ++i) {
            if (row + i < length) {
                std::snprintf(b, sizeof b, "%02X ", data[row + i]);
                out += b;
                const auto c = static_cast<unsigned char>(data[row + i]);
                text += std::isprint(c) ? static_cast<char>(c) : '.';
            } else {
                // A short last row gets three spaces per missing byte so its text column lines up;
                // 20 bytes give a full row and a row of 4.
                out += "   ";
            }
        }
        out += ' ';
        out += text;
        out += '\n';
    }
    return out;
}

std::string Hex4(std::uint32_t v) {
    char b[12];
    // Only the low 16 bits are printed: 0x12345 becomes "2345", where Hex0x4 prints "0x12345".
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFFu);
    return b;
}

std::string Hex0x4(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%04X", v);
    return b;
}

}  // namespace lumoctl
