#pragma once
// The round trip of a text through the ANSI code page, as the original staged every name it read
// from a camera's property bag: what the code page cannot hold comes back as '?'. On Windows the
// code page is the system's (932 on a Japanese system, 936 on a Chinese one, 1252 on a Western
// one); elsewhere, where no such page exists, it is Latin-1.
#include <string>
#include <string_view>

namespace lumo::os {

std::wstring throughAnsiCodePage(std::wstring_view text);

#ifdef _WIN32
// The same round trip through a named code page (the system's is CP_ACP, 0).
std::wstring throughCodePage(std::wstring_view text, unsigned codePage);
// The system's ANSI code page.
unsigned ansiCodePage();
#endif

}  // namespace lumo::os
