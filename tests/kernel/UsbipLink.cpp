/*
 * Serves one USB/IP connection strictly one request at a time. Serve reads a 48-byte big-endian
 * header, then any OUT data, then decodes the little-endian setup packet. Standard requests are
 * answered from the prebuilt descriptors in Standard. Class and vendor requests go through the
 * optional BeforeUnit hook to CUvcClassRequests. sendReply then writes the reply header and any IN
 * data before the next header is read, so an unlink never finds a request still pending.
 */
#include "tests/kernel/UsbipLink.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lumo::kerneltest {
namespace {

constexpr std::uint32_t kDirIn = 1;
constexpr std::int32_t kStatusStall = -32;  // -EPIPE
// A submit longer than this ends the connection without a reply, which also bounds the OUT buffer
// that Serve allocates.
constexpr std::uint32_t kMaxTransfer = 4096;

// Header fields are big-endian; for example, bytes 00 01 00 02 give 0x10002.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
void putBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Retries on EINTR and returns false on end of file (r == 0) or on an error, so a host that closes
// the socket ends Serve.
bool readAll(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// One reply: the header and the IN data in one write, so a reply is never split by another.
// actual is the bytes moved: the IN data's length, or an OUT stage taken whole.
bool sendReply(int fd, std::uint32_t command, std::uint32_t seqnum, std::int32_t status,
               const std::vector<std::uint8_t>& data, std::uint32_t actual) {
    std::uint8_t h[kUsbipHeaderBytes] = {};
    putBe32(h, command);
    putBe32(h + 4, seqnum);
    // devid, direction and endpoint are zero in replies
    putBe32(h + 20, static_cast<std::uint32_t>(status));
    // Offset 20 carries the status; the actual length at offset 24 is filled only for RET_SUBMIT,
    // so an unlink reply leaves it zero.
    if (command == USBIP_RET_SUBMIT) putBe32(h + 24, actual);
    // The const_cast is needed only because iovec takes a non-const pointer; sendmsg reads the
    // buffer without changing it.
    iovec parts[2] = {{h, sizeof h}, {const_cast<std::uint8_t*>(data.data()), data.size()}};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = data.empty() ? 1 : 2;
    std::size_t left = sizeof h + data.size();
    // MSG_NOSIGNAL makes a closed peer show up as a failed send instead of a SIGPIPE, and the loop
    // repeats until every byte is out.
    while (left > 0) {
        const ssize_t w = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        left -= static_cast<std::size_t>(w);
        // a short write: move the vector on
        std::size_t done = static_cast<std::size_t>(w);
        // Example: a 48-byte header plus 10 data bytes, with w = 50. The first part is used up and
        // dropped, then 2 bytes are taken from the second, leaving 8 to send. msg_iov points into
        // the local parts array, so stepping it is confined to this call.
        while (done > 0 && msg.msg_iovlen > 0) {
            const std::size_t take = std::min(done, msg.msg_iov[0].iov_len);
            msg.msg_iov[0].iov_base = static_cast<std::uint8_t*>(msg.msg_iov[0].iov_base) + take;
            msg.msg_iov[0].iov_len -= take;
            done -= take;
            if (msg.msg_iov[0].iov_len == 0) {
                ++msg.msg_iov;
                --msg.msg_iovlen;
            }
        }
    }
    return true;
}

}  // namespace

CUsbipLink::CUsbipLink(const GadgetIdentity& id, const UvcCameraShape& shape, IUnitControls& controls)
    : m_device(buildDeviceDescriptor(id)), m_config(buildConfigDescriptor(true, shape)), m_requests(controls) {}

ControlAnswer CUsbipLink::Standard(const ControlSetup& s) {
    constexpr std::uint8_t GET_STATUS = 0x00, GET_DESCRIPTOR = 0x06, GET_CONFIGURATION = 0x08, GET_INTERFACE = 0x0A;
    ControlAnswer a;
    // Cuts a reply to the host's wLength but never pads it: an 18-byte descriptor asked for with
    // 64 comes back as 18 bytes.
    auto give = [&](const std::vector<std::uint8_t>& bytes) {
        a.data.assign(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), s.length));
        return a;
    };
    // Standard OUT requests are acknowledged with an empty answer and no stall.
    if (!s.in()) return a;  // SET_ADDRESS, SET_CONFIGURATION, SET_INTERFACE, features: acknowledged
    switch (s.request) {
        case GET_DESCRIPTOR:
            // The high byte of wValue is the descriptor type: 1 is device and 2 is configuration;
            // every other type stalls.
            if ((s.value >> 8) == 1) return give(m_device);
            if ((s.value >> 8) == 2) return give(m_config);
            break;  // no strings, no qualifier, no BOS
        case GET_STATUS:
            return give({0, 0});
        case GET_CONFIGURATION:
            return give({1});
        case GET_INTERFACE:
            return give({0});
        default:
            break;
    }
    a.stall = true;
    return a;
}

void CUsbipLink::Serve(int fd, const BeforeUnit& beforeUnit) {
    std::vector<std::uint8_t> out;
    for (;;) {
        std::uint8_t h[kUsbipHeaderBytes];
        if (!readAll(fd, h, sizeof h)) return;
        const std::uint32_t command = be32(h), seqnum = be32(h + 4);
        if (command == USBIP_CMD_UNLINK) {
            // every submit is answered before the next header is read, so the request it names
            // has been given back already: nothing to unlink
            if (!sendReply(fd, USBIP_RET_UNLINK, seqnum, 0, {}, 0)) return;
            continue;
        }
        if (command != USBIP_CMD_SUBMIT) return;  // a stream out of step: end the connection
        const std::uint32_t direction = be32(h + 12), endpoint = be32(h + 16), length = be32(h + 24);
        // For example, a length of 5000 drops the connection rather than reading that much OUT
        // data.
        if (length > kMaxTransfer) return;
        // Only OUT data follows a submit on the wire; for IN, nothing more is read before
        // answering.
        out.assign(direction == kDirIn ? 0 : length, 0);
        if (!out.empty() && !readAll(fd, out.data(), out.size())) return;

        ControlAnswer answer;
        if (endpoint != 0) {
            answer.stall = true;  // nothing streams
        } else {
            ControlSetup s;
            // Unlike the header, the 8-byte setup packet at offsets 40 to 47 is little-endian, so
            // bytes 00 06 at offset 42 give wValue 0x0600.
            s.requestType = h[40];
            s.request = h[41];
            s.value = static_cast<std::uint16_t>(h[42] | (h[43] << 8));
            s.index = static_cast<std::uint16_t>(h[44] | (h[45] << 8));
            s.length = static_cast<std::uint16_t>(h[46] | (h[47] << 8));
            // Bits 5 and 6 of bmRequestType are zero only for standard requests; class (0x20) and
            // vendor (0x40) types both take the other branch.
            if ((s.requestType & 0x60) == 0) {
                answer = Standard(s);
            } else {
                // Because of short-circuiting, the counter grows only for unit requests and only
                // when a hook is given. When the hook returns false, Serve returns without any
                // reply, and the host sees the link end instead.
                if (CUvcClassRequests::IsUnitRequest(s) && beforeUnit &&
                    !beforeUnit(++m_unitRequests, s, s.in() ? nullptr : out.data()))
                    return;
                // An OUT request whose data TakesData turns down is never passed to Answer.
                const bool takes = s.in() || m_requests.TakesData(s);
                answer = takes ? m_requests.Answer(s, s.in() ? nullptr : out.data()) : ControlAnswer{true, {}};
            }
            // an IN reply longer than the host's buffer would drop the device
            if (answer.data.size() > length) answer.data.resize(length);
        }
        if (answer.stall || direction != kDirIn) answer.data.clear();
        // A stalled request reports 0, an IN request the size of its data, and an OUT request its
        // whole length; for example, a 35-byte set reports 35.
        const auto actual = static_cast<std::uint32_t>(answer.stall          ? 0
                                                       : direction == kDirIn ? answer.data.size()
                                                                             : length);
        if (!sendReply(fd, USBIP_RET_SUBMIT, seqnum, answer.stall ? kStatusStall : 0, answer.data, actual)) return;
    }
}

}  // namespace lumo::kerneltest
