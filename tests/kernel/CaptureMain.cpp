// lumo-capture: another program on a camera, as a video viewer would be: opens the node, asks
// the driver for capture buffers and starts a stream, and keeps the node open until it is
// ended by a signal. Prints whether the driver let it stream (a program that holds V4L2's
// record priority on the camera makes uvcvideo refuse it with EBUSY), then "holding NODE".
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Buffers and the stream start; 0 or the errno of the first refused step, named in *step.
int startStream(int fd, const char** step) {
    v4l2_requestbuffers req{};
    req.count = 2;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    *step = "VIDIOC_REQBUFS";
    if (::ioctl(fd, VIDIOC_REQBUFS, &req) != 0) return errno;
    for (unsigned i = 0; i < req.count; ++i) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        *step = "VIDIOC_QBUF";
        if (::ioctl(fd, VIDIOC_QBUF, &buf) != 0) return errno;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    *step = "VIDIOC_STREAMON";
    return ::ioctl(fd, VIDIOC_STREAMON, &type) != 0 ? errno : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumo-capture /dev/videoN\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDWR);
    if (fd < 0) {
        std::perror("lumo-capture: open");
        return 1;
    }
    const char* step = "";
    if (const int e = startStream(fd, &step); e != 0)
        std::printf("stream refused: %s: %s\n", step, std::strerror(e));
    else
        std::printf("streaming\n");
    std::printf("holding %s\n", argv[1]);
    std::fflush(stdout);
    for (;;) ::pause();
}
