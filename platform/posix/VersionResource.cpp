// The Linux form: our own ELF files carry the block in a section of their own.
#include "platform/VersionResource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace lumo::os {
namespace {

// A version block larger than this is refused before any memory is allocated for it.
constexpr std::uint64_t kMaxBlock = 64 * 1024;    // a version block is a few hundred bytes
constexpr std::uint64_t kMaxNames = 1024 * 1024;  // the section-name table
// Upper bound on the section count, checked before the section loop walks every header.
constexpr std::uint64_t kMaxSections = 65535 * 4;
// Eight bytes that every version block must begin with; findValue rejects a block without them.
constexpr char kMagic[8] = {'L', 'U', 'M', 'O', 'V', 'E', 'R', '1'};

// Read-only file whose bytes are reached only through read(), which checks each range against the
// size taken at open.
class File {
public:
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer. Only a
    // regular file gets a size, so nothing else is ever read.
    explicit File(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
        struct stat st {};
        if (m_fd >= 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode))
            m_size = static_cast<std::uint64_t>(st.st_size);
    }
    ~File() {
        if (m_fd >= 0) ::close(m_fd);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Reads exactly len bytes at off, or fails when they are not all inside the file.
    bool read(std::uint64_t off, std::uint64_t len, void* out) const {
        // The size test comes after off > m_size so that m_size - off cannot wrap: with size 100,
        // off 90 and len 20, it fails because 20 > 10.
        if (m_fd < 0 || off > m_size || len > m_size - off) return false;
        auto* p = static_cast<std::uint8_t*>(out);
        while (len > 0) {
            // pread may return fewer bytes than asked, so the loop advances and reads the rest;
            // EINTR is retried, and 0 (the file ended early) fails.
            const ssize_t n = ::pread(m_fd, p, len, static_cast<off_t>(off));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            off += static_cast<std::uint64_t>(n);
            len -= static_cast<std::uint64_t>(n);
        }
        return true;
    }

private:
    int m_fd;
    std::uint64_t m_size = 0;
};

struct Elf {
    bool is64 = false;
    bool little = true;
    std::uint64_t shoff = 0;
    std::uint64_t shentsize = 0;
    std::uint64_t shnum = 0;
    std::uint64_t shstrndx = 0;
};

struct Section {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
};

// Builds an unsigned value of the given byte width in the file's byte order: bytes 34 12 give
// 0x1234 little-endian and 0x3412 big-endian.
std::uint64_t get(const std::uint8_t* p, int bytes, bool little) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const int shift = little ? 8 * i : 8 * (bytes - 1 - i);
        v |= static_cast<std::uint64_t>(p[i]) << shift;
    }
    return v;
}

// Reads the section header at shoff + index * shentsize; an entry shorter than the fields read (40
// bytes for 32-bit, 64 for 64-bit) is refused.
std::optional<Section> section(const File& f, const Elf& e, std::uint64_t index) {
    std::uint8_t b[64] = {};
    const std::uint64_t need = e.is64 ? 64 : 40;
    if (index >= e.shnum) return std::nullopt;
    if (e.shentsize < need) return std::nullopt;
    // Keeps the offset sum from wrapping: with shoff 0x100 and shentsize 64, any index above
    // (UINT64_MAX - 0x100) / 64 fails.
    if (index > (UINT64_MAX - e.shoff) / e.shentsize) return std::nullopt;
    if (!f.read(e.shoff + index * e.shentsize, need, b)) return std::nullopt;
    Section s;
    s.name = static_cast<std::uint32_t>(get(b, 4, e.little));
    s.type = static_cast<std::uint32_t>(get(b + 4, 4, e.little));
    if (e.is64) {
        s.offset = get(b + 24, 8, e.little);
        s.size = get(b + 32, 8, e.little);
        s.link = static_cast<std::uint32_t>(get(b + 40, 4, e.little));
    } else {
        s.offset = get(b + 16, 4, e.little);
        s.size = get(b + 20, 4, e.little);
        s.link = static_cast<std::uint32_t>(get(b + 24, 4, e.little));
    }
    return s;
}

// Byte 4 gives the class (1 = 32-bit, 2 = 64-bit) and byte 5 the byte order (1 = little, 2 = big);
// the section table's fields are then read at each class's offsets.
std::optional<Elf> header(const File& f) {
    std::uint8_t h[64] = {};
    // 52 bytes is a whole 32-bit header; a 64-bit one is read again at its full 64 bytes once the
    // class is known.
    if (!f.read(0, 52, h)) return std::nullopt;
    if (h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return std::nullopt;
    if ((h[4] != 1 && h[4] != 2) || (h[5] != 1 && h[5] != 2)) return std::nullopt;
    Elf e;
    e.is64 = h[4] == 2;
    e.little = h[5] == 1;
    if (e.is64) {
        if (!f.read(0, 64, h)) return std::nullopt;
        e.shoff = get(h + 40, 8, e.little);
        e.shentsize = get(h + 58, 2, e.little);
        e.shnum = get(h + 60, 2, e.little);
        e.shstrndx = get(h + 62, 2, e.little);
    } else {
        e.shoff = get(h + 32, 4, e.little);
        e.shentsize = get(h + 46, 2, e.little);
        e.shnum = get(h + 48, 2, e.little);
        e.shstrndx = get(h + 50, 2, e.little);
    }
    if (e.shoff == 0) return std::nullopt;
    // Many sections: the real count and name-table index live in section 0.
    if (e.shnum == 0 || e.shstrndx == 0xFFFF) {
        // Section 0 is read with the count forced to 1, because the real count is not known yet.
        Elf probe = e;
        probe.shnum = 1;
        const auto s0 = section(f, probe, 0);
        if (!s0) return std::nullopt;
        if (e.shnum == 0) e.shnum = s0->size;
        if (e.shstrndx == 0xFFFF) e.shstrndx = s0->link;
    }
    if (e.shnum == 0 || e.shnum > kMaxSections || e.shstrndx >= e.shnum) return std::nullopt;
    return e;
}

bool readBlock(const File& f, const Section& s, std::uint64_t limit, std::vector<char>& out) {
    // Sizes over the limit are refused before the resize, so a large declared size never
    // allocates.
    if (s.type == 8 /* no bits in the file */ || s.size == 0 || s.size > limit) return false;
    out.resize(static_cast<std::size_t>(s.size));
    return f.read(s.offset, s.size, out.data());
}

// The value of query in a block; the block's texts must all end inside it.
bool findValue(const std::vector<char>& block, const std::string& query, std::string& value) {
    // Block layout is the magic, then NUL-terminated key and value texts in pairs, and the first
    // key equal to query wins: magic, "A\0", "1\0" gives "1" for A.
    if (block.size() < sizeof kMagic || std::memcmp(block.data(), kMagic, sizeof kMagic) != 0) return false;
    std::size_t pos = sizeof kMagic;
    auto text = [&](std::string& out) {
        // memchr is bounded by the block's end, so a text without its NUL fails instead of reading
        // past the block.
        const void* end = std::memchr(block.data() + pos, '\0', block.size() - pos);
        if (end == nullptr) return false;
        const auto len = static_cast<std::size_t>(static_cast<const char*>(end) - (block.data() + pos));
        out.assign(block.data() + pos, len);
        pos += len + 1;
        return true;
    };
    std::string key, val;
    while (pos < block.size()) {
        if (!text(key) || key.empty()) return false;
        if (!text(val)) return false;
        if (key == query) {
            value = val;
            return true;
        }
    }
    return false;
}

}  // namespace

// Finds the section named kVersionSection through the section-name table and looks query up in its
// block; false on a bad header, an unreadable section or a missing key.
bool VerQueryFileValue(const std::string& path, const std::string& query, std::string& value) {
    const File f(path);
    const auto e = header(f);
    if (!e) return false;
    const auto names = section(f, *e, e->shstrndx);
    std::vector<char> nameTable;
    if (!names || !readBlock(f, *names, kMaxNames, nameTable)) return false;
    const std::size_t wantedLen = std::strlen(kVersionSection);
    // Index 0 is the reserved null section, so the walk starts at 1; a header that cannot be read
    // ends the search.
    for (std::uint64_t i = 1; i < e->shnum; ++i) {
        const auto s = section(f, *e, i);
        if (!s) return false;
        // The name must fit in the table with its NUL, and the compare includes that NUL, so a
        // longer name that shares the prefix does not match.
        if (s->name >= nameTable.size() || nameTable.size() - s->name < wantedLen + 1) continue;
        if (std::memcmp(nameTable.data() + s->name, kVersionSection, wantedLen + 1) != 0) continue;
        std::vector<char> block;
        // Only the first section with the wanted name is read, and its result is final.
        return readBlock(f, *s, kMaxBlock, block) && findValue(block, query, value);
    }
    return false;
}

}  // namespace lumo::os
