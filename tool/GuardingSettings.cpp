/*
 * Finds a verdict-guarding key that a settings file gives more than once, and words the operator's
 * message for it. The bytes are decoded to wide text and scanned line by line. The scan tracks
 * which [SETTING] section it is in and, for each key in kGuardingKeys, the line the reader takes.
 * The first repeat it meets returns both lines. FindRepeatedGuardInFile feeds a file's bytes to
 * that scan, and RepeatedSettingText turns its result into text.
 */
#include "tool/GuardingSettings.h"

#include <cwctype>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/TextConv.h"
#include "platform/Utf8FileName.h"

namespace lumo::tool {
namespace {

constexpr std::wstring_view kSection = L"SETTING";
// 4u << 20 is 4,194,304 bytes; anything past it is never scanned.
constexpr std::size_t kMaxFileBytes = 4u << 20;  // what the profile reader reads of a file
constexpr std::size_t kShownChars = 60;          // of a line in the operator's message

bool isBlank(wchar_t c) {
    // U+FEFF counts as blank so that a byte-order mark left at the head of the first line does not
    // hide a section header or key from trim.
    return c == L'\uFEFF' || std::iswspace(static_cast<wint_t>(c));
}

std::wstring trim(std::wstring_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return std::wstring(s.substr(b, e - b));
}

// Case is folded with towlower one character at a time, so "verify" matches "Verify"; strings of
// different lengths never match.
bool equalNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    return true;
}

// The text as wide characters: UTF-16 when it starts with that byte-order mark (a file saved
// as "Unicode" on Windows), else UTF-8 (ANSI bytes keep the ASCII keys as they are).
std::wstring decode(std::string_view bytes) {
    // Bytes FF FE mark little-endian UTF-16 and FE FF big-endian; anything else, including a file
    // of fewer than two bytes, goes to the UTF-8 decoder.
    const bool le = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
    const bool be = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
    if (!le && !be) return lumo::os::fromUtf8(bytes);
    std::u16string units;
    // The loop starts past the two-byte mark and drops an odd trailing byte; for example FF FE 41
    // 00 yields the single unit 0x0041.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(bytes[le ? i : i + 1]);
        const auto hi = static_cast<unsigned char>(bytes[le ? i + 1 : i]);
        units.push_back(static_cast<char16_t>(lo | hi << 8));
    }
    return lumo::os::fromUtf16(units);
}

std::wstring shown(const std::wstring& line) {
    // A 70-character line shows its first 60 characters followed by "...".
    return line.size() <= kShownChars ? line : line.substr(0, kShownChars) + L"...";
}

}  // namespace

std::optional<MP_REPEATED_SETTING> FindRepeatedGuard(std::string_view fileText) {
    const std::wstring text = decode(fileText);
    struct Seen {
        unsigned line = 0;
        std::wstring text;
    };
    // Per guarding key, where the reader takes it from (the first [SETTING] section only).
    std::vector<Seen> read(std::size(kGuardingKeys));
    int settingSections = 0;  // [SETTING] sections so far
    bool inSetting = false;
    Seen sectionHeader;  // of the [SETTING] section the scan is in
    unsigned lineNo = 0;
    // The bound is "<=" so that a last line with no newline is still scanned; text that ends in
    // '\n' adds one empty line, which is skipped. A '\r' before the newline is removed by trim.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t nl = text.find(L'\n', start);
        const std::size_t end = nl == std::wstring::npos ? text.size() : nl;
        const std::wstring line = trim(std::wstring_view(text).substr(start, end - start));
        ++lineNo;
        start = end + 1;
        if (line.empty() || line.front() == L';') continue;
        if (line.front() == L'[') {
            if (const auto close = line.find(L']'); close != std::wstring::npos) {
                // Any other section name turns inSetting off, so its keys are ignored until the
                // next [SETTING].
                inSetting = equalNoCase(trim(std::wstring_view(line).substr(1, close - 1)), kSection);
                if (inSetting) {
                    ++settingSections;
                    sectionHeader = {lineNo, line};
                }
                continue;
            }
        }
        const auto eq = line.find(L'=');
        if (!inSetting || eq == std::wstring::npos) continue;
        const std::wstring key = trim(std::wstring_view(line).substr(0, eq));
        for (std::size_t k = 0; k < std::size(kGuardingKeys); ++k) {
            if (!equalNoCase(key, kGuardingKeys[k])) continue;
            const bool firstSection = settingSections == 1;
            if (firstSection && read[k].line == 0) {
                read[k] = {lineNo, line};
                break;
            }
            MP_REPEATED_SETTING r;
            r.szKey = kGuardingKeys[k];
            const Seen& first = read[k].line != 0 ? read[k] : sectionHeader;
            r.nFirstLine = first.line;
            r.szFirstText = first.text;
            r.nSecondLine = lineNo;
            r.szSecondText = line;
            r.bSecondSection = !firstSection;
            return r;
        }
    }
    return std::nullopt;
}

std::optional<MP_REPEATED_SETTING> FindRepeatedGuardInFile(const std::wstring& path) {
    // The file is opened in binary mode so UTF-16 bytes and carriage returns reach decode
    // unchanged.
    std::ifstream file(lumo::os::utf8Path(lumo::os::toUtf8(path)), std::ios::binary);
    if (!file) return std::nullopt;
    std::string bytes;
    bytes.resize(kMaxFileBytes);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // gcount gives the bytes actually read, so a short file shrinks the 4 MiB buffer to its real
    // size.
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return FindRepeatedGuard(bytes);
}

std::wstring RepeatedSettingText(const std::wstring& fileName, const MP_REPEATED_SETTING& r) {
    const std::wstring where =
        r.bSecondSection ? L" is given in a second [SETTING] section" : L" is given twice in [SETTING]";
    return fileName + L": " + r.szKey + where + L", line " + std::to_wstring(r.nFirstLine) + L" \"" +
           shown(r.szFirstText) + L"\" and line " + std::to_wstring(r.nSecondLine) + L" \"" + shown(r.szSecondText) +
           L"\": no run until it is mended !";
}

}  // namespace lumo::tool
