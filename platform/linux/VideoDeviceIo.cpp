/*
 * Wraps the system calls behind IVideoDeviceIo so that each one retries when a signal interrupts
 * it and reports failure as a negative errno. makeSystemVideoDeviceIo hands out this
 * implementation. openVideoNode works through whichever IVideoDeviceIo it is given, trying a
 * read-write open first and a read-only one after a refusal.
 */
#include "platform/linux/VideoDeviceIo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>

#include "common/trace/DEdura.h"

namespace lumo::os::linuxworld {
namespace {

class CSystemVideoDeviceIo final : public IVideoDeviceIo {
public:
    int Open(const std::string& path, int flags) override {
        for (;;) {
            // O_CLOEXEC is added to every open, so programs this process starts do not inherit the
            // descriptor.
            const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
            if (fd >= 0) return fd;
            if (errno != EINTR) return -errno;
        }
    }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        for (;;) {
            const int rc = ::ioctl(fd, request, arg);
            if (rc >= 0) return rc;
            if (errno != EINTR) return -errno;
        }
    }
    int Flock(int fd, int operation) override {
        for (;;) {
            if (::flock(fd, operation) == 0) return 0;
            if (errno != EINTR) return -errno;
        }
    }
    void Close(int fd) override { ::close(fd); }
};

}  // namespace

std::shared_ptr<IVideoDeviceIo> makeSystemVideoDeviceIo() {
    return std::make_shared<CSystemVideoDeviceIo>();
}

int openVideoNode(IVideoDeviceIo& io, const std::string& path) {
    const int fd = io.Open(path, O_RDWR | O_NONBLOCK);
    // Only a permission-style refusal earns a second try. A descriptor or any other error returns
    // as it is: -EACCES leads to a read-only open, while -ENOENT does not.
    if (fd != -EACCES && fd != -EPERM && fd != -EROFS) return fd;
    const int readOnly = io.Open(path, O_RDONLY | O_NONBLOCK);
    // When the read-only open fails as well, the first open's error is reported, not the second's.
    if (readOnly < 0) return fd;
    XTRACE(1)("%s: opened for reading only (writing refused, errno = %d)", path.c_str(), -fd);
    return readOnly;
}

}  // namespace lumo::os::linuxworld
