#include "tests/kernel/UvcGadget.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lumo::kerneltest {
namespace {

// gadgetfs answers the standard requests itself; class requests reach us on ep0, and the
// direction opposite to the request's stalls it.
class Session {
public:
    Session(int fd, IUnitControls& controls, bool verbose) : m_fd(fd), m_requests(controls), m_verbose(verbose) {}

    void setup(const usb_ctrlrequest& r) {
        ControlSetup s;
        s.requestType = r.bRequestType;
        s.request = r.bRequest;
        s.value = r.wValue;
        s.index = r.wIndex;
        s.length = r.wLength;
        if ((r.bRequestType & USB_TYPE_MASK) == USB_TYPE_STANDARD) {
            // SET_CONFIGURATION and SET_INTERFACE reach us for acknowledgement
            if (r.bRequest == USB_REQ_SET_CONFIGURATION || r.bRequest == USB_REQ_SET_INTERFACE) return ack();
            return stall(s.in());
        }
        if (m_verbose)
            std::fprintf(stderr, "gadget: index 0x%04X value 0x%04X req 0x%02X len %u\n", s.index, s.value, s.request,
                         s.length);
        if (!s.in()) {
            if (!m_requests.TakesData(s)) return stall(false);
            std::uint8_t buf[512];
            const ssize_t n = ::read(m_fd, buf, s.length < sizeof buf ? s.length : sizeof buf);
            if (n != s.length) return;
            // the status stage has been sent by the read: a refused set cannot stall now, so
            // the camera model records it as failed for the next request to see
            m_requests.Answer(s, buf);
            return;
        }
        const ControlAnswer a = m_requests.Answer(s, nullptr);
        if (a.stall) return stall(true);
        if (::write(m_fd, a.data.data(), a.data.size()) < 0 && m_verbose) std::perror("gadget: ep0 write");
    }

private:
    void ack() {
        if (::read(m_fd, nullptr, 0) < 0 && m_verbose) std::perror("gadget: ep0 ack");
    }
    void stall(bool in) {
        std::uint8_t dummy = 0;
        if (in) {
            [[maybe_unused]] ssize_t r = ::read(m_fd, &dummy, 0);
        } else {
            [[maybe_unused]] ssize_t r = ::write(m_fd, &dummy, 0);
        }
    }

    int m_fd;
    CUvcClassRequests m_requests;
    bool m_verbose;
};

}  // namespace

int runGadget(const std::string& controllerPath, const GadgetIdentity& id, IUnitControls& controls, bool verbose) {
    const int fd = ::open(controllerPath.c_str(), O_RDWR);
    if (fd < 0) {
        std::perror("gadget: open controller");
        return 1;
    }
    std::vector<std::uint8_t> init = {0, 0, 0, 0};  // format tag 0
    const auto fs = buildConfigDescriptor(false), hs = buildConfigDescriptor(true), dev = buildDeviceDescriptor(id);
    init.insert(init.end(), fs.begin(), fs.end());
    init.insert(init.end(), hs.begin(), hs.end());
    init.insert(init.end(), dev.begin(), dev.end());
    if (::write(fd, init.data(), init.size()) != static_cast<ssize_t>(init.size())) {
        std::perror("gadget: write descriptors");
        ::close(fd);
        return 1;
    }
    // dummy_hcd completes a control write's status stage as soon as its data has arrived, so the
    // host may send its next request before we have collected the data; gadgetfs then takes the
    // new request for the old one. Running ahead of every host program closes that window.
    sched_param priority{};
    priority.sched_priority = 50;
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0 && verbose) std::perror("gadget: real-time priority");
    Session session(fd, controls, verbose);
    for (;;) {
        // one event a read: a setup must be answered before the next event is collected
        usb_gadgetfs_event events[1];
        const ssize_t n = ::read(fd, events, sizeof events);
        if (n < 0) {
            // EL2HLT: a request was still pending when the controller moved on (the read stalled
            // it); EIDRM: the host aborted a request; ECANCELED: a reset overtook it. None of
            // these end the camera.
            if (errno == EINTR || errno == EAGAIN || errno == EL2HLT || errno == EIDRM || errno == ECANCELED ||
                errno == ESHUTDOWN) {
                if (verbose) std::fprintf(stderr, "gadget: events: %s\n", std::strerror(errno));
                continue;
            }
            std::perror("gadget: read events");
            break;
        }
        for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(usb_gadgetfs_event)); ++i) {
            // connects, disconnects (enumeration resets the port) and suspends need no answer
            if (events[i].type == GADGETFS_SETUP) session.setup(events[i].u.setup);
        }
    }
    ::close(fd);
    return 1;
}

}  // namespace lumo::kerneltest
