#pragma once
// Private profile files ("ini" files) read and written the way Windows does:
//  - sections "[name]" and keys "key=value" match without regard to case; the first match wins;
//  - blanks around keys and values are dropped, and a value wrapped in matching quotes loses them;
//  - lines that start with ';' are comments;
//  - the file is UTF-8 (a byte-order mark is skipped); at most 4 MiB of it is read.
// A missing file, section or key gives the caller's default.
#include <cstdint>
#include <string>

namespace lumo::os {

// Integer value: an optional sign and decimal digits up to the first other character
// ("12abc" is 12, "abc" is 0); blanks before the number are skipped; a key with an empty value
// gives the default; values past 32 bits wrap, as on Windows.
std::int32_t GetPrivateProfileIntW(const std::wstring& section, const std::wstring& key, std::int32_t defaultValue,
                                   const std::wstring& path);

// String value cut to at most maxChars - 1 characters (the Windows buffer of maxChars
// characters holds the terminator too). maxChars 0 gives an empty string.
std::wstring GetPrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                                      const std::wstring& defaultValue, const std::wstring& path, std::size_t maxChars);

// Why a settings file that exists cannot be read whole as this reader reads it (it cannot be
// opened, is no regular file, is longer than the reader reads, or is text the reader does not
// decode, such as UTF-16 on Linux); empty when it can be, or when there is no file (then every
// key reads as missing, which is what the caller's defaults are for). A caller whose settings
// guard something refuses on a non-empty answer instead of taking the defaults.
std::string ProfileFileUnreadable(const std::wstring& path);

// Sets (or adds) one key, creating the section or the file as needed. Returns false when the
// file cannot be written.
bool WritePrivateProfileStringW(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                                const std::wstring& path);

}  // namespace lumo::os
