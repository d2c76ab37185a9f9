#pragma once
// The few POSIX file calls the common code uses, on the Windows C runtime. Included (on
// Windows only) after <fcntl.h>, <sys/stat.h> and <unistd.h>; it does not pull in <windows.h>.
//  - Every open() in the code base asks for O_CLOEXEC, so there it also asks for binary mode:
//    the runtime's default text mode would turn CR LF into LF and stop reading at 0x1A.
//  - O_NONBLOCK and O_NOCTTY guard against FIFOs and terminals, which a path on Windows never
//    opens as; they mean nothing there.
#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif

// flock(): a lock over the whole file (LockFileEx); only LOCK_EX, LOCK_NB and LOCK_UN.
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
int flock(int fd, int operation);

// pread(): reads at an offset without moving the file position.
long long pread(int fd, void* buffer, std::size_t length, std::int64_t offset);

// mmap() of a whole file for reading and writing, shared (a file mapping); munmap and msync.
#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_SHARED 1
#define MAP_FAILED (reinterpret_cast<void*>(-1))
#define MS_SYNC 4
void* mmap(void* address, std::size_t length, int protection, int flags, int fd, std::int64_t offset);
int munmap(void* address, std::size_t length);
int msync(void* address, std::size_t length, int flags);

inline std::tm* localtime_r(const std::time_t* time, std::tm* out) {
    return localtime_s(out, time) == 0 ? out : nullptr;
}

// gethostname(): the computer's name (its NetBIOS name, as the system shows it).
int gethostname(char* name, std::size_t length);
