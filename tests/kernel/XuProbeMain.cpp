// lumo-xu-probe: the time of one vendor extension-unit request through the kernel's uvcvideo,
// measured on a camera node: COUNT register reads, each a SET_CUR of the sequence block on
// control 0x06 and a GET_CUR of its reply, at the length the camera declares for the control
// (35 bytes, or fewer). Prints the mean per request.
#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: lumo-xu-probe /dev/videoN [COUNT] [UNIT]\n");
        return 2;
    }
    const int count = argc > 2 ? std::atoi(argv[2]) : 500;
    const int unit = argc > 3 ? std::atoi(argv[3]) : 2;
    const int fd = ::open(argv[1], O_RDWR);
    if (fd < 0 || count <= 0) {
        std::perror("lumo-xu-probe: open");
        return 1;
    }
    std::uint8_t block[35] = {};
    uvc_xu_control_query q{};
    q.unit = static_cast<__u8>(unit);
    q.selector = 0x06;
    std::uint8_t length[2] = {};
    q.query = UVC_GET_LEN;
    q.size = sizeof length;
    q.data = length;
    if (::ioctl(fd, UVCIOC_CTRL_QUERY, &q) != 0) {
        std::perror("lumo-xu-probe: GET_LEN");
        return 1;
    }
    const unsigned declared = length[0] | (length[1] << 8);
    if (declared < 11 || declared > sizeof block) {
        std::fprintf(stderr, "lumo-xu-probe: the control declares %u bytes\n", declared);
        return 1;
    }
    q.size = static_cast<__u16>(declared);
    q.data = block;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        block[0] = 0x08;  // 8 bytes from register 0x1000
        block[1] = 0x10;
        block[2] = 0x00;
        q.query = UVC_SET_CUR;
        if (::ioctl(fd, UVCIOC_CTRL_QUERY, &q) != 0) {
            std::perror("lumo-xu-probe: SET_CUR");
            return 1;
        }
        q.query = UVC_GET_CUR;
        if (::ioctl(fd, UVCIOC_CTRL_QUERY, &q) != 0) {
            std::perror("lumo-xu-probe: GET_CUR");
            return 1;
        }
    }
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / (2.0 * count);
    std::printf("vendor-unit request: %.0f us (mean of %d requests)\n", us, 2 * count);
    ::close(fd);
    return 0;
}
