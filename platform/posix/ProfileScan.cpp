/*
 * Splits a profile file's bytes into lines with byte offsets and classifies each line as a section
 * header, a key or other, with trimmed names. scan decodes each line separately and hands it to
 * classify. findSection and findKey then search the scanned lines, and the key search stays inside
 * the span of the first matching section.
 */
#include "platform/posix/ProfileScan.h"

#include <cwctype>

#include "platform/TextConv.h"

namespace lumo::os::profile {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// U+FEFF counts as blank alongside the wide-character spaces, so trim drops a stray byte-order
// mark inside a line.
bool isBlank(wchar_t c) {
    return c == L'\uFEFF' || std::iswspace(static_cast<wint_t>(c));
}

void classify(Line& line, std::wstring_view text) {
    const std::wstring t = trim(text);
    line.blank = t.empty();
    // Blank lines and lines starting with ';' stay Other, with no name.
    if (t.empty() || t.front() == L';') return;
    if (t.front() == L'[') {
        // A '[' with no closing ']' is not a section and falls through to the key test, so "[a=b"
        // becomes key "[a" with value "b".
        if (const auto close = t.find(L']'); close != std::wstring::npos) {
            line.kind = Line::Kind::Section;
            line.name = trim(std::wstring_view(t).substr(1, close - 1));
            return;
        }
    }
    const auto eq = t.find(L'=');
    if (eq == std::wstring::npos) return;
    line.kind = Line::Kind::Key;
    line.name = trim(std::wstring_view(t).substr(0, eq));
    std::wstring v = trim(std::wstring_view(t).substr(eq + 1));
    // Quotes go only when both ends carry the same quote character: 'x' gives x, while 'x" stays
    // as written.
    if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    line.value = std::move(v);
}

}  // namespace

std::wstring trim(std::wstring_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return std::wstring(s.substr(b, e - b));
}

bool equalNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    return true;
}

std::vector<Line> scan(std::string_view text) {
    std::vector<Line> lines;
    // A UTF-8 byte-order mark is skipped only at offset 0, so in that case the first line begins
    // at 3.
    std::size_t start = text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
    while (start < text.size()) {
        Line line;
        line.begin = start;
        const std::size_t nl = text.find('\n', start);
        line.next = nl == std::string_view::npos ? text.size() : nl + 1;
        line.end = nl == std::string_view::npos ? text.size() : nl;
        // One CR before the LF is kept out of the text but stays inside next: a CRLF line "a=1" at
        // offset 0 has end 3 and next 5.
        if (line.end > line.begin && text[line.end - 1] == '\r') --line.end;
        classify(line, fromUtf8(text.substr(line.begin, line.end - line.begin)));
        lines.push_back(std::move(line));
        // A last line without LF ends at the text's size, so start always moves forward and the
        // loop stops.
        start = lines.back().next;
    }
    return lines;
}

std::optional<SectionSpan> findSection(const std::vector<Line>& lines, std::wstring_view section) {
    const std::wstring wanted = trim(section);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != Line::Kind::Section || !equalNoCase(lines[i].name, wanted)) continue;
        // The span runs to the next section header or to the end of the lines; later sections with
        // the same name are never searched.
        std::size_t last = i + 1;
        while (last < lines.size() && lines[last].kind != Line::Kind::Section) ++last;
        return SectionSpan{i, last};
    }
    return std::nullopt;
}

std::optional<std::size_t> findKey(const std::vector<Line>& lines, const SectionSpan& span, std::wstring_view key) {
    const std::wstring wanted = trim(key);
    for (std::size_t i = span.header + 1; i < span.last; ++i)
        if (lines[i].kind == Line::Kind::Key && equalNoCase(lines[i].name, wanted)) return i;
    return std::nullopt;
}

}  // namespace lumo::os::profile
