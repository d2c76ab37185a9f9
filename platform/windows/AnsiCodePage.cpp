#include "platform/AnsiCodePage.h"

#include "platform/windows/Win32.h"

namespace lumo::os {

std::wstring throughCodePage(std::wstring_view text, unsigned codePage) {
    if (text.empty()) return {};
    const int wideLength = static_cast<int>(text.size());
    // Characters the page lacks become its default character, '?' in every ANSI page; no
    // look-alike ("best fit") stands in for them: an 'O' for an omega would name another camera.
    const DWORD flags = WC_NO_BEST_FIT_CHARS;
    const int narrowLength =
        ::WideCharToMultiByte(codePage, flags, text.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (narrowLength <= 0) return std::wstring(text.size(), L'?');
    std::string narrow(static_cast<std::size_t>(narrowLength), '\0');
    ::WideCharToMultiByte(codePage, flags, text.data(), wideLength, narrow.data(), narrowLength, nullptr, nullptr);
    const int backLength = ::MultiByteToWideChar(codePage, 0, narrow.data(), narrowLength, nullptr, 0);
    if (backLength <= 0) return std::wstring(text.size(), L'?');
    std::wstring back(static_cast<std::size_t>(backLength), L'\0');
    ::MultiByteToWideChar(codePage, 0, narrow.data(), narrowLength, back.data(), backLength);
    return back;
}

unsigned ansiCodePage() {
    return ::GetACP();
}

std::wstring throughAnsiCodePage(std::wstring_view text) {
    return throughCodePage(text, CP_ACP);
}

}  // namespace lumo::os
