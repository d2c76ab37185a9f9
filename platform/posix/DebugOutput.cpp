/*
 * Copies a C string to standard error, looping over partial writes and retrying after signals. A
 * null pointer writes nothing.
 */
#include "platform/DebugOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumo::os {

void OutputDebugStringA(const char* text) {
    if (text == nullptr) return;
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n < 0 && errno == EINTR) continue;
        // A real error or a zero-byte write drops whatever text is left.
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace lumo::os
