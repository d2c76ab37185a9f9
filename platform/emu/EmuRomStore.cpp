#include "platform/emu/EmuRomStore.h"

#include <fcntl.h>
#if !defined(_WIN32)
#include <sys/mman.h>
#endif
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>

#include <cstdio>

#include "platform/windows/PosixOnWindows.h"
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/TextConv.h"
#include "platform/Utf8FileName.h"

namespace lumo::os::emu {

EmuRomStore::EmuRomStore(std::uint32_t size, const std::vector<std::uint8_t>& image, std::uint8_t status)
    : m_size(size) {
    initMemory(image, status);
}

void EmuRomStore::initMemory(const std::vector<std::uint8_t>& image, std::uint8_t status) {
    m_memory.assign(std::size_t{m_size} + 1, 0xFF);
    std::copy_n(image.begin(), std::min<std::size_t>(image.size(), m_size), m_memory.begin());
    m_memory[m_size] = status;
    m_data = m_memory.data();
}

namespace {

// A new ROM file is written whole under a name of its own, then put in place at once, so a
// program that opens the line at the same moment sees either no file or the whole one, and a
// file that another program maps never shrinks under its mapping (which would end that program
// with a bus error). `replace`: the file there (made for another ROM size) gives way; the
// other program keeps its own, now nameless, file. Otherwise a file another program put there
// first is kept. False when the file could not be written or put in place.
bool publishRomFile(const std::string& path, const std::vector<std::uint8_t>& bytes, bool replace) {
    static std::atomic<unsigned> s_serial{0};
    const std::string temp = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(s_serial++);
    const int fd = openUtf8(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bool ok = ::close(fd) == 0 && done == bytes.size();
#if defined(_WIN32)
    // The runtime's rename never replaces; a mapped file cannot be removed (the store then
    // stays in memory).
    if (ok && replace) ok = ::_wunlink(fromUtf8(path).c_str()) == 0;
    if (ok)
        ok = ::_wrename(fromUtf8(temp).c_str(), fromUtf8(path).c_str()) == 0 ||
             (!replace && (errno == EEXIST || errno == EACCES));
    ::_wunlink(fromUtf8(temp).c_str());
#else
    if (ok && replace)
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
    else if (ok)
        ok = ::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST;
    ::unlink(temp.c_str());
#endif
    return ok;
}

}  // namespace

EmuRomStore::EmuRomStore(const std::string& path, std::uint32_t size, const std::vector<std::uint8_t>& image,
                         std::uint8_t status, std::string* error)
    : m_size(size) {
    const std::size_t length = std::size_t{size} + 1;
    // An existing file is never truncated or written afresh: another program may map it.
    int fd = openUtf8(path, O_RDWR | O_CLOEXEC);
    auto fits = [&] {
        struct stat st {};
        return fd >= 0 && ::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) == length;
    };
    for (int attempt = 0; !fits() && attempt < 2; ++attempt) {
        // Missing, or made for another ROM kind or size: a new file, whole from the start.
        const bool replace = fd >= 0;
        if (fd >= 0) ::close(fd);
        fd = -1;
        std::vector<std::uint8_t> bytes(length, 0xFF);
        std::copy_n(image.begin(), std::min<std::size_t>(image.size(), m_size), bytes.begin());
        bytes[m_size] = status;
        if (publishRomFile(path, bytes, replace)) fd = openUtf8(path, O_RDWR | O_CLOEXEC);
    }
    if (!fits()) {
        if (error) *error = path + ": cannot create the ROM file: " + std::strerror(errno ? errno : EIO);
        if (fd >= 0) ::close(fd);
        initMemory(image, status);
        return;
    }
    void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        if (error) *error = path + ": cannot map the ROM file: " + std::strerror(errno);
        initMemory(image, status);
        return;
    }
    m_map = map;
    m_mapLength = length;
    m_data = static_cast<std::uint8_t*>(map);
}

EmuRomStore::~EmuRomStore() {
    if (m_map) {
        ::msync(m_map, m_mapLength, MS_SYNC);
        ::munmap(m_map, m_mapLength);
    }
}

}  // namespace lumo::os::emu
