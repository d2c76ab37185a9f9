/*
 * Takes an exclusive flock on a lock file without waiting and keeps the open descriptor in an
 * EmuProcessLock, whose destructor unlocks and closes it; pathFor names that lock file from a ROM
 * file's name.
 */
#include "platform/emu/EmuProcessLock.h"

#include <fcntl.h>
#if !defined(_WIN32)
#include <sys/file.h>
#endif
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include "platform/windows/PosixOnWindows.h"
#endif

#include <cerrno>
#include <string_view>

#include "platform/Utf8FileName.h"

namespace lumo::os::emu {

std::unique_ptr<EmuProcessLock> EmuProcessLock::take(const std::string& path, Outcome* outcome) {
    const int fd = openUtf8(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *outcome = Outcome::NoLockFile;
        return nullptr;
    }
    int rc;
    // The call is retried only while a signal interrupts it; EWOULDBLOCK means another open file
    // holds the lock, and any other error reads as NoLockFile.
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        *outcome = errno == EWOULDBLOCK ? Outcome::HeldElsewhere : Outcome::NoLockFile;
        return nullptr;
    }
    *outcome = Outcome::Taken;
    return std::unique_ptr<EmuProcessLock>(new EmuProcessLock(fd));
}

std::string EmuProcessLock::pathFor(const std::string& romFile) {
    constexpr std::string_view kRom = ".rom";
    std::string stem = romFile;
    // "a.rom" gives "a.lock", while a bare ".rom" or "a.bin" keeps its name, giving ".rom.lock" or
    // "a.bin.lock".
    if (stem.size() > kRom.size() && stem.ends_with(kRom)) stem.resize(stem.size() - kRom.size());
    return stem + ".lock";
}

EmuProcessLock::~EmuProcessLock() {
    // unlocked explicitly: a child forked meanwhile shares the open file and would keep it
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
}

}  // namespace lumo::os::emu
