// The record formatter's printf: the C library's results, with wide strings narrowed as UTF-8.
// Shared by the Linux and the Windows builds (on Windows each conversion is formatted apart).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/Utf8Format.h"

namespace {

// Fills room+1 bytes with '#', so a missing terminator would show up. Returns "n:text", where n is
// the formatter's return value, the length of the whole output.
std::string format(std::size_t room, const char* f, ...) {
    va_list a;
    va_start(a, f);
    std::string out(room + 1, '#');
    const int n = lumo::os::vsnprintfUtf8(out.data(), room, f, a);
    va_end(a);
    // Keeps the text up to the first NUL. With room 0 nothing may be written, so the text is
    // empty.
    out.resize(room > 0 ? out.find('\0') : 0);
    return std::to_string(n) + ":" + out;
}

TEST(Utf8Format, ConversionsWithTheirArguments) {
    struct Case {
        std::string got, want;
    } const cases[] = {
        {format(64, "plain %% text"), "12:plain % text"},
        {format(64, "%d|%5d|%-4d|%+d|%04x|%X|%o", -7, 42, 3, 9, 0xAB, 0xBEEFu, 8), "29:-7|   42|3   |+9|00ab|BEEF|10"},
        {format(64, "%hhx|%hx|%hhd|%hd", 0x1FF, 0x1FFFF, 0xFF, 0xFFFF), "13:ff|ffff|-1|-1"},
        {format(64, "%lu|%lld|%llx|%zu", 4000000000ul, -5000000000ll, 0x123456789ull, std::size_t{77}),
         "35:4000000000|-5000000000|123456789|77"},
        {format(64, "%*d|%-*d|%.*s", 4, 1, 3, 2, 2, "abc"), "11:   1|2  |ab"},
        {format(64, "%.3f|%g|%e", 3.14159, 0.5, 1000.0), "22:3.142|0.5|1.000000e+03"},
        {format(64, "%c%c|%s|%.2s|%5s", 'o', 'k', "x", "yes", "r"), "13:ok|x|ye|    r"},
        {format(64, "%ls|%5ls|%.2ls|%lc", L"wide", L"r", L"abc", L'z'), "15:wide|    r|ab|z"},
        {format(64, "%ls", L"\u00e9\u4e2d\U0001F600"), "9:\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {format(64, "%s then %ls then %d", "narrow \xC3\xA9", L"\u00e9", 5), "24:narrow \xC3\xA9 then \xC3\xA9 then 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Utf8Format, CutToTheRoomButCountsTheWhole) {
    // "abc-" plus the two UTF-8 bytes of the wide character plus "f" is 7 bytes. Room 6 keeps 5 of
    // them and the NUL, which cuts the wide character after its first byte.
    EXPECT_EQ(format(6, "%s-%ls", "abc", L"\u00e9f"), "7:abc-\xC3");  // cut in bytes, like %s
    // Room 1 holds only the terminator, yet the count is still 5.
    EXPECT_EQ(format(1, "%d", 12345), "5:");
    EXPECT_EQ(format(0, "%d", 12345), "5:");
    const std::string big(5000, 'q');
    // Room 4096 keeps 4095 'q's plus the NUL, and the prefix "5000:" adds 5 more characters.
    EXPECT_EQ(format(4096, "%s", big.c_str()).size(), 5u + 4095u);
}

}  // namespace
