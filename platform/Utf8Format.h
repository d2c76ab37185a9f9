#pragma once
// vsnprintf whose wide-string and wide-character conversions (%ls, %lc) narrow as UTF-8,
// whatever the process locale, so a name outside ASCII never cuts a text short. Otherwise the
// C library's own: the same result (the length the whole text would have), the same cut.
#include <cstdarg>
#include <cstddef>

namespace lumo::os {

int vsnprintfUtf8(char* out, std::size_t room, const char* format, va_list args);

}  // namespace lumo::os
