// On Linux the C library narrows through the thread's locale: a UTF-8 one for the call.
#include "platform/Utf8Format.h"

#include <locale.h>

#include <cstdio>

namespace lumo::os {
namespace {

locale_t utf8Locale() {
    static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

int vsnprintfUtf8(char* out, std::size_t room, const char* format, va_list args) {
    locale_t loc = utf8Locale();
    locale_t old = loc != static_cast<locale_t>(nullptr) ? ::uselocale(loc) : static_cast<locale_t>(nullptr);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::vsnprintf(out, room, format, args);
#pragma GCC diagnostic pop
    if (old != static_cast<locale_t>(nullptr)) ::uselocale(old);
    return n;
}

}  // namespace lumo::os
