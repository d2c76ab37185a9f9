/*
 * Sends text to the debugger output, ignoring a null pointer.
 */
#include "platform/DebugOutput.h"

#include "platform/windows/Win32.h"

namespace lumo::os {

void OutputDebugStringA(const char* text) {
    if (text != nullptr) ::OutputDebugStringA(text);
}

}  // namespace lumo::os
