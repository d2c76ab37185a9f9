/*
 * Opens one file read-only for loading and gives its length, reads and absolute seeks, all through
 * the same descriptor. Open closes any earlier file, refuses anything but a regular file, and
 * takes an exclusive non-blocking lock with the process-wide lock function, which SetLockFunction
 * replaces for every later Open. Close and the destructor release the descriptor, and with it the
 * lock.
 */
#include "sdk/image/BinFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include "platform/windows/PosixOnWindows.h"
#else
#include <sys/file.h>
#endif

#include <cerrno>

#include "common/trace/DEdura.h"
#include "platform/TextConv.h"
#include "platform/Utf8FileName.h"

namespace {
// Lives at namespace scope, so every CBinFile instance shares it.
CBinFile::LockFunction g_lock = ::flock;
}  // namespace

void CBinFile::SetLockFunction(LockFunction lock) {
    // A null argument restores flock, so Open never calls through a null pointer.
    g_lock = lock ? lock : ::flock;
}

CBinFile::~CBinFile() {
    Close();
}

bool CBinFile::Open(const std::wstring& path, CFileException* error) {
    Close();
    // Fills the caller's record only when one was given and always yields false, so each failure
    // path ends in one return.
    auto fail = [&](int cause, int osError) {
        if (error) {
            error->m_cause = cause;
            error->m_lOsError = osError;
            error->m_strFileName = path;
        }
        return false;
    };
    // An embedded zero would silently shorten the path to another file.
    if (path.empty() || path.find(L'\0') != std::wstring::npos) return fail(CFileException::badPath, EINVAL);
    // Non-blocking, so that a FIFO cannot hang the open; the flag is harmless on a regular file.
    int fd = lumo::os::openUtf8(lumo::os::toUtf8(path), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        int e = errno;
        // Only three errno values get their own cause; any other, such as ELOOP, becomes generic,
        // with the raw errno kept in m_lOsError.
        int cause = e == ENOENT         ? CFileException::fileNotFound
                    : e == EACCES       ? CFileException::accessDenied
                    : e == ENAMETOOLONG ? CFileException::badPath
                                        : CFileException::generic;
        return fail(cause, e);
    }
    struct stat st {};
    // A directory or device opens fine but fails here; a zero errno is reported as EINVAL so a
    // failure always carries an OS error.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = errno;
        ::close(fd);
        return fail(CFileException::notRegularFile, e ? e : EINVAL);
    }
    // LOCK_NB makes a lock held elsewhere fail at once, reported as a sharing violation, instead
    // of waiting.
    if (g_lock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        // These two mean the file system offers no such lock, so the file is used unlocked rather
        // than refused.
        if (e == ENOLCK || e == EBADF) {
            XTRACE(3)("BIN file lock not available here (errno %d): read without it", e);
        } else {
            ::close(fd);
            return fail(CFileException::sharingViolation, e);
        }
    }
    m_fd = fd;
    return true;
}

std::uint64_t CBinFile::GetLength() const {
    struct stat st {};
    // A closed file, a failed fstat and an empty file all give 0.
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::uint32_t CBinFile::Read(std::uint8_t* buffer, std::uint32_t length) {
    if (m_fd < 0 || buffer == nullptr) return 0;
    std::uint32_t done = 0;
    // read may return fewer bytes than asked: the loop goes on until length is reached, end of
    // file or an error other than EINTR, so asking 65536 bytes of a 1000-byte file returns 1000.
    while (done < length) {
        ssize_t n = ::read(m_fd, buffer + done, length - done);
        if (n > 0) {
            done += static_cast<std::uint32_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return done;
}

bool CBinFile::Seek(std::uint64_t offset) {
    // True only when the new position equals the requested offset; a failed lseek returns -1.
    return m_fd >= 0 && ::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

void CBinFile::Close() {
    // Close may be called any number of times; -1 marks the closed state that GetLength, Read and
    // Seek test.
    if (m_fd >= 0) {
        ::close(m_fd);  // closing drops the lock
        m_fd = -1;
    }
}
