/*
 * Maps POSIX file calls onto Win32. Each call takes the system handle behind a C runtime
 * descriptor, turns a 64-bit offset into an OVERLAPPED and calls the matching Win32 function. On
 * failure it sets errno and returns -1 or MAP_FAILED.
 */
#include "platform/windows/PosixOnWindows.h"

#include <io.h>

#include <cerrno>

#include "platform/windows/Win32.h"

namespace {

// _get_osfhandle yields INVALID_HANDLE_VALUE for a descriptor with no open file, which the callers
// test before any other call.
HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Splits the offset into halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
OVERLAPPED at(std::int64_t offset) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return ov;
}

}  // namespace

// Every lock request is exclusive over the largest range from byte 0, and without LOCK_NB it
// waits; LOCK_UN is tested first, so LOCK_UN|LOCK_EX unlocks.
int flock(int fd, int operation) {
    const HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED ov = at(0);
    if (operation & LOCK_UN) return ::UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &ov) ? 0 : (errno = EINVAL, -1);
    DWORD flags = LOCKFILE_EXCLUSIVE_LOCK;
    if (operation & LOCK_NB) flags |= LOCKFILE_FAIL_IMMEDIATELY;
    if (::LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &ov)) return 0;
    errno = ::GetLastError() == ERROR_LOCK_VIOLATION ? EWOULDBLOCK : ENOLCK;
    return -1;
}

long long pread(int fd, void* buffer, std::size_t length, std::int64_t offset) {
    const HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED ov = at(offset);
    DWORD got = 0;
    // The count is capped so it fits the return value; a caller sees a short read and asks again.
    const DWORD want = length > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(length);
    if (!::ReadFile(h, buffer, want, &got, &ov)) {
        // End of file reads as 0 bytes, as POSIX pread reports it.
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        errno = EIO;
        return -1;
    }
    return got;
}

void* mmap(void*, std::size_t length, int protection, int, int fd, std::int64_t offset) {
    const HANDLE h = handleOf(fd);
    const bool writable = (protection & PROT_WRITE) != 0;
    // The mapping is sized to end at offset + length, so the view fits inside it.
    const auto end = static_cast<std::uint64_t>(offset) + length;
    // The view keeps the mapping (and the file) open after both handles are closed.
    const HANDLE mapping = h == INVALID_HANDLE_VALUE ? nullptr
                                                     : ::CreateFileMappingW(h, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY,
                                                                            static_cast<DWORD>(end >> 32),
                                                                            static_cast<DWORD>(end & 0xFFFFFFFFu), nullptr);
    if (mapping == nullptr) {
        errno = EACCES;
        return MAP_FAILED;
    }
    void* view = ::MapViewOfFile(mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ,
                                 static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32),
                                 static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu), length);
    ::CloseHandle(mapping);
    if (view == nullptr) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return view;
}

// The length and flags are not used; the view is found by its address.
int munmap(void* address, std::size_t) {
    return ::UnmapViewOfFile(address) ? 0 : (errno = EINVAL, -1);
}

int msync(void* address, std::size_t length, int) {
    return ::FlushViewOfFile(address, length) ? 0 : (errno = EIO, -1);
}

int gethostname(char* name, std::size_t length) {
    DWORD size = static_cast<DWORD>(length);
    // A length of 0 is refused before the call; size passes the buffer's room in.
    if (length == 0 || !::GetComputerNameA(name, &size)) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}
