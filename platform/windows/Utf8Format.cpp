// On Windows the C runtime narrows wide strings through its locale, which cannot be UTF-8 there:
// the first character outside the code page ends the text. So each conversion of the format is
// formatted on its own, its argument taken with its exact type, and wide strings are narrowed
// here as UTF-8 and then formatted as narrow ones (width and precision count bytes, as for %s).
#include "platform/Utf8Format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/TextConv.h"

namespace lumo::os {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// Formats one conversion with one argument, first into a 128-byte stack buffer; when snprintf
// reports n of 128 or more the text was cut, so it formats again into n + 1 bytes. For example,
// %200s yields n 200 and a 201-byte buffer. A negative n adds nothing.
template <typename T>
void piece(std::string& out, const std::string& conversion, T value) {
    char small[128];
    const int n = std::snprintf(small, sizeof small, conversion.c_str(), value);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), conversion.c_str(), value);
    out.append(big.data(), static_cast<std::size_t>(n));
}
#pragma GCC diagnostic pop

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// Scans the format left to right, copying ordinary bytes through and rebuilding each conversion as
// a standalone printf format for piece.
int vsnprintfUtf8(char* out, std::size_t room, const char* format, va_list args) {
    va_list ap;
    // A copy is walked so the caller's list stays usable; each va_arg below must take the type and
    // order that the format names.
    va_copy(ap, args);
    std::string text;
    const std::size_t size = format != nullptr ? std::strlen(format) : 0;
    std::size_t i = 0;
    while (i < size) {
        if (format[i] != '%') {
            text.push_back(format[i++]);
            continue;
        }
        std::string conversion = "%";
        std::size_t j = i + 1;
        while (j < size && std::strchr("-+ #0", format[j]) != nullptr) conversion.push_back(format[j++]);
        // The starred width becomes digits in the conversion: %*d with 5 becomes %5lld, and with
        // -5 it becomes %-5lld.
        if (j < size && format[j] == '*') {
            conversion += std::to_string(va_arg(ap, int));  // a negative width is the '-' flag, as printf takes it
            ++j;
        }
        while (j < size && isDigit(format[j])) conversion.push_back(format[j++]);
        if (j < size && format[j] == '.') {
            ++j;
            if (j < size && format[j] == '*') {
                const int precision = va_arg(ap, int);
                if (precision >= 0) conversion += "." + std::to_string(precision);  // negative: as if none
                ++j;
            } else {
                // A bare dot stays: %.f means precision zero.
                conversion.push_back('.');
                while (j < size && isDigit(format[j])) conversion.push_back(format[j++]);
            }
        }
        // Length modifiers are kept apart and not copied; each case below adds the one its widened
        // argument needs.
        std::string length;
        while (j < size && std::strchr("hlLqjzt", format[j]) != nullptr) length.push_back(format[j++]);
        // Microsoft's I64 is read as ll.
        if (j + 2 < size && format[j] == 'I' && format[j + 1] == '6' && format[j + 2] == '4') {
            length = "ll";
            j += 3;
        }
        // For example, "abc %5" ends with "%5" copied as it is.
        if (j >= size) {  // a conversion cut short: its text as it stands
            text.append(format + i, size - i);
            break;
        }
        const char conv = format[j++];
        const bool wide = length == "l" || length == "w";
        const bool big = length == "ll" || length == "q" || length == "j";
        const bool word = length == "z" || length == "t";
        switch (conv) {
            case '%':
                text.push_back('%');
                break;
            case 'd':
            case 'i': {
                // Each signed argument is widened to long long and printed with lld; hh and h
                // narrow it back first, so 300 under %hhd prints 44.
                long long v = big ? va_arg(ap, long long)
                              : word ? static_cast<long long>(va_arg(ap, std::ptrdiff_t))
                                     : length == "l" ? static_cast<long long>(va_arg(ap, long))
                                                     : static_cast<long long>(va_arg(ap, int));
                if (length == "hh") v = static_cast<signed char>(v);
                if (length == "h") v = static_cast<short>(v);
                piece(text, conversion + "lld", v);
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                unsigned long long v = big ? va_arg(ap, unsigned long long)
                                       : word ? static_cast<unsigned long long>(va_arg(ap, std::size_t))
                                              : length == "l" ? static_cast<unsigned long long>(va_arg(ap, unsigned long))
                                                              : static_cast<unsigned long long>(va_arg(ap, unsigned));
                // Unsigned narrowing masks instead: -1 under %hhx prints ff.
                if (length == "hh") v &= 0xFFu;
                if (length == "h") v &= 0xFFFFu;
                // Flags, width and precision stay in front: %08x becomes %08llx.
                conversion += "ll";
                conversion.push_back(conv);
                piece(text, conversion, v);
                break;
            }
            case 'c':
                if (wide) {
                    // The character is narrowed to UTF-8 and printed with %s, so a width counts
                    // bytes.
                    const wchar_t c = static_cast<wchar_t>(va_arg(ap, int));  // wint_t travels as int
                    piece(text, conversion + "s", toUtf8(std::wstring_view(&c, 1)).c_str());
                } else {
                    piece(text, conversion + "c", va_arg(ap, int));
                }
                break;
            case 's':
                if (wide) {
                    const wchar_t* s = va_arg(ap, const wchar_t*);
                    // The temporary from toUtf8 lives to the end of this statement, so its c_str
                    // stays valid through piece.
                    piece(text, conversion + "s", s != nullptr ? toUtf8(s).c_str() : "(null)");
                } else {
                    const char* s = va_arg(ap, const char*);
                    piece(text, conversion + "s", s != nullptr ? s : "(null)");
                }
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                conversion.push_back(conv);
                // The L goes before the letter: %.3f becomes %.3Lf.
                if (length == "L")
                    piece(text, conversion.insert(conversion.size() - 1, "L"), va_arg(ap, long double));
                else
                    piece(text, conversion, va_arg(ap, double));
                break;
            case 'p':
                piece(text, conversion + "p", va_arg(ap, void*));
                break;
            case 'n':
                (void)va_arg(ap, int*);  // writes nothing: a record never reports into the caller's memory
                break;
            // For example, %y is copied as %y.
            default:  // unknown: its text as it stands, and no argument taken
                text.append(format + i, j - i);
                break;
        }
        i = j;
    }
    va_end(ap);
    if (room > 0) {
        // At most room - 1 bytes are copied and a NUL always ends them; the return is the full
        // length, as vsnprintf gives it, so 10 bytes of text into room 4 writes the first 3 bytes
        // and returns 10.
        const std::size_t n = text.size() < room - 1 ? text.size() : room - 1;
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return static_cast<int>(text.size());
}

}  // namespace lumo::os
