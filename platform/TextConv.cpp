/*
 * Converts between wide strings, UTF-8 and UTF-16 by decoding each input into code points and
 * re-encoding them with one helper per output form. Invalid input never stops a conversion; it
 * becomes U+FFFD. On UTF-16 wide strings, surrogate pairs are joined on reading and split on
 * writing.
 */
#include "platform/TextConv.h"

namespace lumo::os {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Encodes one code point in 1 to 4 bytes, replacing surrogates and values past U+10FFFF with
// U+FFFD; for example, U+00E9 gives 0xC3 0xA9.
void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Wide strings are UTF-32 on Linux and UTF-16 on Windows, where a character beyond the first
// plane takes a surrogate pair.
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

// Splits a code point past the first plane only on UTF-16: U+1F600 less 0x10000 is 0xF600, which
// gives 0xD83D then 0xDE00.
void appendWide(std::wstring& out, char32_t c) {
    if (kWideIsUtf16 && c >= 0x10000) {
        out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
        out.push_back(static_cast<wchar_t>(c));
    }
}

}  // namespace

std::string toUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a high surrogate followed by a low one is joined; a lone surrogate goes on to
        // appendUtf8, which writes U+FFFD.
        auto c = static_cast<char32_t>(static_cast<std::uint32_t>(text[i]));
        if (kWideIsUtf16 && c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::wstring fromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t c = 0;
        // The lead byte gives the count of continuation bytes and its own payload bits. A stray
        // continuation byte, or a lead of 0xF8 and up, is replaced and skipped alone.
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            c = b & 0x07;
        } else {
            out.push_back(static_cast<wchar_t>(kReplacement));
            ++i;
            continue;
        }
        // When too few bytes remain for the lead, the output ends with one U+FFFD and the
        // remaining bytes are dropped.
        if (i + static_cast<std::size_t>(extra) >= text.size()) {  // cut short at the end
            out.push_back(static_cast<wchar_t>(kReplacement));
            break;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto cb = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((cb & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (cb & 0x3F);
        }
        // Each length has a smallest value, which rejects overlong forms: 0xC0 0x80 decodes to 0,
        // below 0x80, so it becomes U+FFFD.
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(static_cast<wchar_t>(kReplacement));
            // A bad continuation byte skips only the lead, so that byte is decoded again on its
            // own; a well-formed but invalid value skips the whole sequence.
            i += ok ? static_cast<std::size_t>(extra) + 1 : 1;
            continue;
        }
        appendWide(out, c);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::wstring fromUtf16(std::u16string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            appendWide(out, c);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // Replaced here rather than passed on, since appendWide would copy a lone surrogate
            // unchanged.
            out.push_back(static_cast<wchar_t>(kReplacement));
        } else {
            out.push_back(static_cast<wchar_t>(u));
        }
    }
    return out;
}

}  // namespace lumo::os
