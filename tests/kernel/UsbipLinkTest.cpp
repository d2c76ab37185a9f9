// The USB/IP device side without a kernel: a test plays vhci_hcd on one end of a socket pair,
// an emulated camera answers behind the link, and its request log shows what arrived.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/emu/EmuWorld.h"
#include "tests/kernel/EmuUnitControls.h"
#include "tests/kernel/UsbipLink.h"

namespace lumo::kerneltest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes v most significant byte first, the order the link's be32 reads, so 0x10002 becomes 00 01
// 00 02.
void putBe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The fields of one reply header. data is filled only for an IN submit reply that reports a
// nonzero actual.
struct Reply {
    std::uint32_t command = 0, seqnum = 0;
    std::int32_t status = 0;
    std::uint32_t actual = 0;
    Bytes data;
};

// Each test talks to a fresh link over a socket pair: the test writes and reads fds[0], and a
// server thread runs Serve on fds[1], then closes it.
class UsbipLink : public ::testing::Test {
protected:
    void SetUp() override {
        os::emu::CameraConfig cfg;
        cfg.xu = true;
        world = std::make_shared<os::emu::EmuWorld>();
        world->addCamera(cfg);
        std::string error;
        controls = CEmuUnitControls::Open(*world, 0, &error);
        ASSERT_TRUE(controls) << error;
        // The link answers through the CStandardH264Lengths wrapper, not the emulated controls
        // directly, so requests reach the camera at the wrapper's lengths.
        standard = std::make_unique<CStandardH264Lengths>(*controls);
        GadgetIdentity id{0x2E1A, 0x7421, 0x0100};
        link = std::make_unique<CUsbipLink>(id, UvcCameraShape{}, *standard);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // The hook refuses the unit request whose number equals stopAt. With stopAt left at 0, no
        // request is ever refused, because numbers start at 1.
        server = std::thread([this] {
            link->Serve(fds[1],
                        [this](std::uint64_t n, const ControlSetup&, const std::uint8_t*) { return n != stopAt; });
            ::close(fds[1]);
        });
    }
    // Shutting down fds[0] makes the server's read hit end of file, so Serve returns and the join
    // cannot hang. fds[0] is closed only after the join.
    void TearDown() override {
        ::shutdown(fds[0], SHUT_RDWR);
        if (server.joinable()) server.join();
        ::close(fds[0]);
    }

    // One control transfer: setup fields, OUT data or the IN buffer's length.
    void submit(std::uint32_t seqnum, std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                std::uint16_t length, const Bytes& out = {}, std::uint32_t endpoint = 0) {
        std::uint8_t h[48] = {};
        putBe32(h, USBIP_CMD_SUBMIT);
        putBe32(h + 4, seqnum);
        putBe32(h + 8, 0x10002);
        // The direction comes from bit 7 of bmRequestType: 0xA1 gives 1 (IN) and 0x21 gives 0
        // (OUT), matching the link's kDirIn.
        putBe32(h + 12, (type & 0x80) ? 1 : 0);
        putBe32(h + 16, endpoint);
        putBe32(h + 24, length);
        // The length goes both into the header's transfer length at offset 24 and into wLength
        // here; the link cuts IN answers to the former.
        const std::uint8_t setup[8] = {type,
                                       request,
                                       static_cast<std::uint8_t>(value),
                                       static_cast<std::uint8_t>(value >> 8),
                                       static_cast<std::uint8_t>(index),
                                       static_cast<std::uint8_t>(index >> 8),
                                       static_cast<std::uint8_t>(length),
                                       static_cast<std::uint8_t>(length >> 8)};
        std::memcpy(h + 40, setup, 8);
        ASSERT_EQ(::write(fds[0], h, 48), 48);
        // OUT data is written straight after its header, which is where the link's readAll expects
        // it.
        if (!out.empty()) {
            ASSERT_EQ(::write(fds[0], out.data(), out.size()), static_cast<ssize_t>(out.size()));
        }
    }
    // The target seqnum at offset 20 is never read by the link, which acknowledges any unlink
    // straight away.
    void unlink(std::uint32_t seqnum, std::uint32_t target) {
        std::uint8_t h[48] = {};
        putBe32(h, USBIP_CMD_UNLINK);
        putBe32(h + 4, seqnum);
        putBe32(h + 20, target);
        ASSERT_EQ(::write(fds[0], h, 48), 48);
    }
    bool readAll(std::uint8_t* p, std::size_t n) {
        while (n) {
            const ssize_t r = ::read(fds[0], p, n);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    // An OUT reply also reports its length in actual but carries no data on the wire. Callers pass
    // in = false for those, or reading actual bytes would block.
    Reply reply(bool in) {
        std::uint8_t h[48];
        Reply r;
        if (!readAll(h, 48)) return r;
        r.command = be32(h);
        r.seqnum = be32(h + 4);
        r.status = static_cast<std::int32_t>(be32(h + 20));
        r.actual = be32(h + 24);
        if (in && r.command == USBIP_RET_SUBMIT && r.actual) {
            r.data.resize(r.actual);
            readAll(r.data.data(), r.data.size());
        }
        return r;
    }

    std::shared_ptr<os::emu::EmuWorld> world;
    std::unique_ptr<CEmuUnitControls> controls;
    std::unique_ptr<CStandardH264Lengths> standard;
    std::unique_ptr<CUsbipLink> link;
    // Atomic because the test thread sets it while the server thread reads it inside the hook.
    std::atomic<std::uint64_t> stopAt{0};
    int fds[2] = {-1, -1};
    std::thread server;
};

// 0x80 is a standard IN request to the device; 0xA1 and 0x21 are class IN and class OUT requests
// to an interface.
constexpr std::uint8_t kStdIn = 0x80, kClassIn = 0xA1, kClassOut = 0x21;
// The unit ID travels in the high byte of wIndex.
constexpr std::uint16_t kVendorIndex = kVendorUnitId << 8, kH264Index = kH264UnitId << 8;

TEST_F(UsbipLink, AnswersEveryRequestWithItsSeqnumAndNeverMoreThanTheBuffer) {
    struct Case {
        const char* name;
        std::uint8_t type, request;
        std::uint16_t value, index, length;
        std::int32_t status;
        Bytes data;  // IN data expected (empty: none or not checked by size only)
        std::uint32_t actual;
    };
    const auto device = buildDeviceDescriptor({0x2E1A, 0x7421, 0x0100});
    const auto config = buildConfigDescriptor(true);
    // The device descriptor asked for with a 64-byte buffer comes back at its own 18 bytes.
    // Descriptor type 3 is not served and stalls. The GET_LEN answers are little-endian, so 35 is
    // {35, 0}. Unit ID 9 in wIndex 0x0900 is not one the camera answers.
    const Case cases[] = {
        {"device descriptor", kStdIn, 0x06, 0x0100, 0, 64, 0, device, 18},
        {"configuration cut to the buffer", kStdIn, 0x06, 0x0200, 0, 9, 0, Bytes(config.begin(), config.begin() + 9),
         9},
        {"no strings", kStdIn, 0x06, 0x0300, 0, 255, -32, {}, 0},
        {"vendor GET_LEN", kClassIn, 0x85, 0x0600, kVendorIndex, 2, 0, {35, 0}, 2},
        {"rate control, standard GET_LEN", kClassIn, 0x85, 0x0300, kH264Index, 2, 0, {3, 0}, 2},
        {"QP steps, standard GET_LEN", kClassIn, 0x85, 0x0F00, kH264Index, 2, 0, {5, 0}, 2},
        {"GET_CUR of another length stalls", kClassIn, 0x81, 0x0300, kH264Index, 4, -32, {}, 0},
        {"a unit the camera lacks stalls", kClassIn, 0x85, 0x0100, 0x0900, 2, -32, {}, 0},
        {"other endpoints stall", kClassIn, 0x81, 0x0100, kVendorIndex, 2, -32, {}, 0},
    };
    // Starting at 100 means each case's echoed seqnum differs from zero and from its position in
    // the table.
    std::uint32_t seq = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case table has no endpoint field, so this one case is picked out by name and sent to
        // endpoint 1.
        const bool otherEndpoint = std::strcmp(c.name, "other endpoints stall") == 0;
        submit(++seq, c.type, c.request, c.value, c.index, c.length, {}, otherEndpoint ? 1 : 0);
        const Reply r = reply(true);
        EXPECT_EQ(r.command, USBIP_RET_SUBMIT);
        EXPECT_EQ(r.seqnum, seq);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.actual, c.actual);
        if (!c.data.empty()) {
            EXPECT_EQ(r.data, c.data);
        }
    }
    // an unlink after its request was answered: acknowledged at once
    const std::uint32_t answered = seq++;
    unlink(seq, answered);
    const Reply u = reply(false);
    EXPECT_EQ(u.command, USBIP_RET_UNLINK);
    EXPECT_EQ(u.seqnum, seq);
    EXPECT_EQ(u.status, 0);
}

TEST_F(UsbipLink, ControlsReachTheCameraByteForByte) {
    // Clearing the log leaves exactly the five class requests below in it.
    auto& camera = world->camera(0);
    camera.clearLog();
    // a register read: the sequence block set, then its reply
    Bytes block(35, 0);
    block[0] = 0x04, block[1] = 0x10, block[2] = 0x00;
    // A 35-byte OUT set of vendor selector 0x06; the reply carries no data but reports actual 35.
    submit(1, kClassOut, 0x01, 0x0600, kVendorIndex, 35, block);
    Reply r = reply(false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.actual, 35u) << "an OUT stage taken whole reports its length";
    submit(2, kClassIn, 0x81, 0x0600, kVendorIndex, 35);
    r = reply(true);
    ASSERT_EQ(r.status, 0);
    // the standard-length H.264 controls gain our padding byte on the way to the camera
    submit(3, kClassOut, 0x01, 0x0300, kH264Index, 3, {0x00, 0x00, 0x02});
    EXPECT_EQ(reply(false).status, 0);
    submit(4, kClassIn, 0x81, 0x0300, kH264Index, 3);
    const Reply rate = reply(true);
    EXPECT_EQ(rate.data, (Bytes{0x00, 0x00, 0x02}));
    // a set the camera refuses stalls (USB/IP carries the status stage)
    submit(5, kClassOut, 0x01, 0x0300, kH264Index, 3, {0x00, 0x00, 0x09});
    EXPECT_EQ(reply(false).status, -32);

    const auto log = camera.requests();
    // Five entries, one for each request sent, including the refused set.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_TRUE(log[0].set && log[0].isVendor() && log[0].selector == 0x06);
    EXPECT_EQ(log[0].data, block);
    // The IN reply carries exactly the bytes the camera logged for that get.
    EXPECT_EQ(log[1].data, r.data);
    EXPECT_EQ(log[2].data, (Bytes{0x00, 0x00, 0x02, 0x00}));
    // The 3-byte get reached the camera as a 4-byte property, and the reply held only its first 3
    // bytes.
    EXPECT_EQ(log[3].propertyLength, 4u);
    EXPECT_FALSE(log[4].ok);
}

TEST_F(UsbipLink, AnUnplugLeavesItsRequestUnanswered) {
    // Unit request 1 passes the hook and is answered. Request 2 is refused, so Serve returns and
    // the thread closes fds[1], which the read below sees as end of file.
    stopAt = 2;
    submit(1, kClassIn, 0x85, 0x0600, kVendorIndex, 2);
    EXPECT_EQ(reply(true).status, 0);
    submit(2, kClassIn, 0x85, 0x0600, kVendorIndex, 2);
    std::uint8_t byte = 0;
    EXPECT_EQ(::read(fds[0], &byte, 1), 0) << "the link ends without a reply";
    server.join();
    // The count is 2, not 1, because the link increments it before calling the hook, so the
    // refused request is counted too.
    EXPECT_EQ(link->unitRequests(), 2u);
}

}  // namespace
}  // namespace lumo::kerneltest
