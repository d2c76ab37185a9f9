#include "platform/ProfileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <optional>
#include <string>

#include "platform/TextConv.h"
#include "platform/posix/ProfileScan.h"

namespace lumo::os {
namespace {

constexpr std::size_t kMaxFileBytes = 4u << 20;

enum class FileState { Read, Missing, Unusable };

struct FileText {
    FileState state = FileState::Missing;
    std::string bytes;
    bool whole = true;  // false when the file is larger than the reader reads
};

// Reads a settings file. Only a regular file: a FIFO or a device named as the settings file
// would block the reader for ever (or never end), so it is unusable, which the reader takes as
// a missing file and the writer leaves alone.
FileText readFile(const std::wstring& path) {
    FileText file;
    const int fd = ::open(toUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        file.state = errno == ENOENT ? FileState::Missing : FileState::Unusable;
        return file;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        file.state = FileState::Unusable;
        return file;
    }
    file.whole = static_cast<std::size_t>(st.st_size) <= kMaxFileBytes;
    file.bytes.assign(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), kMaxFileBytes), '\0');
    std::size_t got = 0;
    while (got < file.bytes.size()) {
        const ssize_t n = ::read(fd, file.bytes.data() + got, file.bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // an error or a file that shrank meanwhile: what was read stands
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    file.bytes.resize(got);
    file.state = FileState::Read;
    return file;
}

// Why the file cannot be read as text by this reader: empty when it can. The open's error is
// kept by readFile's caller through errno.
std::string undecodable(const std::string& bytes) {
    if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
        return "it is saved as UTF-16, which this reader does not decode: save it as UTF-8";
    if (bytes.find('\0') != std::string::npos) return "it holds NUL bytes, so it is not text: save it as UTF-8";
    return {};
}

std::optional<std::wstring> lookup(const std::wstring& section, const std::wstring& key, const std::wstring& path) {
    const FileText file = readFile(path);
    if (file.state != FileState::Read) return std::nullopt;
    const auto lines = profile::scan(file.bytes);
    const auto span = profile::findSection(lines, section);
    if (!span) return std::nullopt;
    const auto at = profile::findKey(lines, *span, key);
    if (!at) return std::nullopt;
    return lines[*at].value;
}

// True when "[section]" and "key=value" read back as exactly that section, key and value: a
// line break (a lone CR too, which other readers take as one) or a NUL, a ']' in the name, a
// '=' in the key, blanks around the value or wrapping quotes would make the file say something
// other than what was written.
bool readsBackAsWritten(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
    for (const std::wstring* s : {&section, &key, &value})
        if (s->find_first_of(std::wstring(L"\r\n\0", 3)) != std::wstring::npos) return false;
    const std::wstring wide = L"[" + section + L"]\n" + key + L"=" + value + L"\n";
    const std::string text = toUtf8(wide);
    if (fromUtf8(text) != wide) return false;  // not valid text (a lone surrogate, say)
    const auto lines = profile::scan(text);
    return lines.size() == 2 && lines[0].kind == profile::Line::Kind::Section && lines[0].name == section &&
           lines[1].kind == profile::Line::Kind::Key && lines[1].name == key && lines[1].value == value;
}

bool writeAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return ::fsync(fd) == 0;
}

// Writes the file's new text. A new file is made with the usual permissions; an existing one is
// replaced at once (a new file renamed over it, with the old one's permissions), so that a crash
// or a full disk leaves the old settings rather than half of the new ones. A link is followed:
// the file it names is replaced, the link stays. Only a file its user may write is replaced, as
// the Windows writer opens it for writing: a folder the user may write must not let a rename
// overturn a file that is read-only to them.
bool replaceFile(const std::wstring& path, const std::string& text, bool exists) {
    std::string target = toUtf8(path);
    if (!exists) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        const bool ok = writeAll(fd, text);
        if (::close(fd) == 0 && ok) return true;
        ::unlink(target.c_str());
        return false;
    }
    char* real = ::realpath(target.c_str(), nullptr);
    if (!real) return false;
    target = real;
    std::free(real);
    // Opened for writing without truncation, only to be asked whether the user may.
    const int mayWrite = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (mayWrite < 0) return false;
    ::close(mayWrite);
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return false;
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, st.st_mode & 07777) == 0 && writeAll(fd, text);
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

}  // namespace

std::string ProfileFileUnreadable(const std::wstring& path) {
    const std::string name = toUtf8(path);
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        // A link that leads to nothing is no missing file: settings on a folder that is not
        // there (a drive not mounted) must not read as defaults.
        struct stat ls {};
        if (e == ENOENT && ::lstat(name.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode))
            return "it is a link to a file that is not there";
        if (e == ENOENT) return {};
        return std::string("it cannot be opened: ") + std::strerror(e);
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
    const FileText file = readFile(path);
    if (file.state == FileState::Missing) return {};
    if (file.state != FileState::Read) return "it cannot be read";
    if (!file.whole)
        return "it is longer than " + std::to_string(kMaxFileBytes >> 20) + " MiB, which is all the reader reads";
    return undecodable(file.bytes);
}

std::int32_t GetPrivateProfileIntW(const std::wstring& section, const std::wstring& key, std::int32_t defaultValue,
                                   const std::wstring& path) {
    const auto value = lookup(section, key, path);
    if (!value || value->empty()) return defaultValue;
    std::size_t i = 0;
    const std::wstring& v = *value;
    while (i < v.size() && std::iswspace(static_cast<wint_t>(v[i]))) ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == L'+' || v[i] == L'-')) negative = v[i++] == L'-';
    std::uint32_t n = 0;  // wraps modulo 2^32 like the Windows reader
    for (; i < v.size() && v[i] >= L'0' && v[i] <= L'9'; ++i) n = n * 10u + static_cast<std::uint32_t>(v[i] - L'0');
    if (negative) n = 0u - n;
    return static_cast<std::int32_t>(n);
}

std::wstring GetPrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                                      const std::wstring& defaultValue, const std::wstring& path,
                                      std::size_t maxChars) {
    if (maxChars == 0) return {};
    std::wstring v = lookup(section, key, path).value_or(profile::trim(defaultValue));
    if (v.size() > maxChars - 1) v.resize(maxChars - 1);
    return v;
}

bool WritePrivateProfileStringW(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                                const std::wstring& path) {
    const std::wstring name = profile::trim(section), k = profile::trim(key);
    if (k.empty() || !readsBackAsWritten(name, k, value)) return false;
    const FileText file = readFile(path);
    // A file that cannot be read whole (unreadable, not a regular file, past the reader's limit)
    // is left as it is rather than rewritten from a part of it.
    if (file.state == FileState::Unusable || !file.whole) return false;
    const std::string& old = file.bytes;
    const auto lines = profile::scan(old);
    // New lines end the way the file's lines already do.
    const std::size_t firstBreak = old.find('\n');
    const std::string eol =
        firstBreak != std::string::npos && (firstBreak == 0 || old[firstBreak - 1] != '\r') ? "\n" : "\r\n";
    const std::string entry = toUtf8(k + L"=" + value);
    std::string text;
    if (const auto span = profile::findSection(lines, name)) {
        if (const auto at = profile::findKey(lines, *span, k)) {
            text = old.substr(0, lines[*at].begin) + entry + old.substr(lines[*at].end);
        } else {
            // After the section's last line that is not blank, so blank lines before the next
            // section stay there.
            std::size_t after = span->header;
            for (std::size_t i = span->header + 1; i < span->last; ++i)
                if (!lines[i].blank) after = i;
            const profile::Line& prev = lines[after];
            const bool ended = prev.next > 0 && old[prev.next - 1] == '\n';
            text = old.substr(0, prev.next) + (ended ? "" : eol) + entry + eol + old.substr(prev.next);
        }
    } else {
        text = old;
        if (!text.empty() && text.back() != '\n') text += eol;
        text += toUtf8(L"[" + name + L"]") + eol + entry + eol;
    }
    return replaceFile(path, text, file.state == FileState::Read);
}

}  // namespace lumo::os
