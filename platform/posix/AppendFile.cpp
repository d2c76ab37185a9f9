// On Linux an append-mode descriptor does it: the kernel places each write at the end.
#include "platform/AppendFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace lumo::os {

AppendResult AppendToExistingFile(const char* path, const void* data, std::size_t size) {
    const int fd = ::open(path, O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) return AppendResult::NoFile;
    ssize_t n;
    do {
        n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == static_cast<ssize_t>(size) ? AppendResult::Written : AppendResult::Failed;
}

bool CreateFileIfMissing(const char* path) {
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace lumo::os
