/*
 * Prints the message to standard error as "[caption] text" and answers at once without asking:
 * IDYES when the low four bits of type equal MB_YESNO, otherwise IDOK.
 */
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"
#include "platform/TextConv.h"

namespace lumo::os {

std::int32_t systemMessageBox(std::uint64_t, const std::wstring& text, const std::wstring& caption, std::uint32_t type) {
    const std::string line = "[" + toUtf8(caption) + "] " + toUtf8(text) + "\n";
    OutputDebugStringA(line.c_str());
    return (type & 0x0F) == MB_YESNO ? IDYES : IDOK;
}

}  // namespace lumo::os
