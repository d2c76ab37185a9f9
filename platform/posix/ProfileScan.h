#pragma once
// The one reading of a profile file's bytes that both the reader and the writer use, so that
// they always agree on what is a section, a key and a value:
//  - a UTF-8 byte-order mark at the very start is not part of the first line;
//  - lines end at '\n'; one '\r' before it belongs to the line break;
//  - blanks around names, keys and values are dropped (U+FEFF counts as a blank, so a mark
//    that an editor left inside the file, or a second one at the start, hides nothing);
//  - "[name]" is a section (text after the ']' is ignored); otherwise a line that does not
//    start with ';' and holds '=' is a key; a value wrapped in matching quotes loses them;
//  - names and keys match without regard to case; the first matching section is the only one
//    read, and in it the first matching key.
// Positions are byte offsets into the scanned text, so the writer can change one line and
// leave every other byte as it was.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::os::profile {

struct Line {
    enum class Kind { Other, Section, Key };
    Kind kind = Kind::Other;
    std::size_t begin = 0;  // first byte of the line's text
    std::size_t end = 0;    // one past its text, before the line break
    std::size_t next = 0;   // first byte of the next line (the text's size for the last line)
    bool blank = false;     // nothing but blanks
    std::wstring name;      // section name or key
    std::wstring value;     // a key's value, trimmed and unquoted
};

std::vector<Line> scan(std::string_view text);

// The lines of the first section named `section`: [first, last) in the scan; the first line is
// the section's header. Nothing when no section has that name.
struct SectionSpan {
    std::size_t header = 0;
    std::size_t last = 0;  // one past the section's last line
};
std::optional<SectionSpan> findSection(const std::vector<Line>& lines, std::wstring_view section);

// The line of `key` in that section, or nothing.
std::optional<std::size_t> findKey(const std::vector<Line>& lines, const SectionSpan& span, std::wstring_view key);

std::wstring trim(std::wstring_view s);
bool equalNoCase(std::wstring_view a, std::wstring_view b);

}  // namespace lumo::os::profile
