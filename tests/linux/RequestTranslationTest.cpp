#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "FakeLinux.h"
#include "tests/uvc/TraceCapture.h"
#include "platform/linux/ErrnoStatus.h"
#include "platform/linux/KernelRelease.h"
#include "platform/linux/LinuxDeviceHandle.h"
#include "platform/linux/LinuxText.h"
#include "platform/linux/LinuxWorld.h"
#include "platform/linux/V4l2ControlValues.h"

namespace lumo::os::linuxworld {
namespace {

using namespace testing;

// One camera with the vendor unit at id 4 and the H.264 unit at id 6.
class RequestTranslation : public ::testing::Test {
protected:
    void SetUp() override {
        FakeSysfs::Camera c;
        c.descriptors = cameraDescriptors({{4, guids::kVendorXu}, {6, guids::kH264Xu}});
        tree.addNode(c, "video0", 0);
        FakeCamera cam;
        cam.xu[{4, 0x06}] = std::vector<std::uint8_t>(35, 0);
        cam.xu[{4, 0x0A}] = {0x11, 0x22};
        cam.xu[{6, 0x01}] = std::vector<std::uint8_t>(4, 0);
        io->cameras[tree.devNode("video0")] = cam;
        world = std::make_unique<CLinuxWorld>(
            LinuxWorldConfig{tree.sysRoot(), tree.devRoot(), io, false, tree.procRoot()});
        std::shared_ptr<IEnumMoniker> walk;
        ASSERT_EQ(world->CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk), S_OK);
        std::shared_ptr<IMoniker> moniker;
        ASSERT_EQ(walk->Next(&moniker), S_OK);
        std::shared_ptr<IPropertyBag> bag;
        moniker->BindToStorage(&bag);
        bag->Read(L"DevicePath", path);
        ASSERT_EQ(moniker->BindToObject(&filter), S_OK);
    }
    FakeCamera& cam() { return io->cameras[tree.devNode("video0")]; }
    std::unique_ptr<IDeviceHandle> open(std::uint32_t* err) {
        std::wstring upper = path;
        for (auto& ch : upper) ch = static_cast<wchar_t>(std::towupper(ch));  // the library upper-cases
        return world->CreateFile(upper, 0xC0000000, 0, 0x40000080, err);
    }
    static std::array<std::uint8_t, 32> nodeRequest(const Guid& set, std::uint32_t id, std::uint32_t flags,
                                                    std::uint32_t node) {
        std::array<std::uint8_t, 32> r{};
        const auto g = set.toBytes();
        std::copy(g.begin(), g.end(), r.begin());
        for (int i = 0; i < 4; ++i) {
            r[16 + i] = static_cast<std::uint8_t>(id >> (8 * i));
            r[20 + i] = static_cast<std::uint8_t>(flags >> (8 * i));
            r[24 + i] = static_cast<std::uint8_t>(node >> (8 * i));
        }
        return r;
    }

    FakeSysfs tree;
    std::shared_ptr<FakeVideoIo> io = std::make_shared<FakeVideoIo>();
    std::unique_ptr<CLinuxWorld> world;
    std::wstring path;
    std::shared_ptr<ICaptureFilter> filter;
};

TEST_F(RequestTranslation, NodeRequestBecomesControlQueryOnTheUnitOfItsGuid) {
    std::uint32_t err = 0;
    auto h = open(&err);
    ASSERT_TRUE(h) << err;
    std::vector<std::uint8_t> block(35, 0);
    block[0] = 0x88;
    block[1] = 0x12;
    // node id 9 is whatever the caller counted; the GUID picks unit 4
    auto set = nodeRequest(guids::kVendorXu, 0x06, 0x10000002, 9);
    std::uint32_t returned = 0;
    ASSERT_TRUE(h->DeviceIoControl(IOCTL_KS_PROPERTY, set.data(), 32, block.data(), 35, &returned, nullptr, &err));
    EXPECT_EQ(returned, 35u);
    // the control's length first (once), then the set itself
    ASSERT_EQ(io->calls.size(), 2u);
    EXPECT_EQ(io->calls[0].unit, 4);
    EXPECT_EQ(io->calls[0].selector, 0x06);
    EXPECT_EQ(io->calls[0].query, UVC_GET_LEN);
    EXPECT_EQ(io->calls[1].unit, 4);
    EXPECT_EQ(io->calls[1].selector, 0x06);
    EXPECT_EQ(io->calls[1].query, UVC_SET_CUR);
    EXPECT_EQ(io->calls[1].size, 35);
    EXPECT_EQ(io->calls[1].data, block);

    auto get = nodeRequest(guids::kH264Xu, 0x01, 0x10000001, 1);
    cam().xu[{6, 0x01}] = {1, 2, 3, 4};
    std::uint8_t reply[4] = {};
    ASSERT_TRUE(h->DeviceIoControl(IOCTL_KS_PROPERTY, get.data(), 32, reply, 4, &returned, nullptr, &err));
    EXPECT_EQ(io->calls.back().unit, 6);
    EXPECT_EQ(io->calls.back().query, UVC_GET_CUR);
    EXPECT_EQ(reply[3], 4);
}

TEST_F(RequestTranslation, FailuresCarryAWin32Error) {
    std::uint32_t err = 0;
    auto h = open(&err);
    ASSERT_TRUE(h);
    std::uint8_t data[35];
    std::memset(data, 0x5A, sizeof data);  // no set carries only zero bytes beyond a control
    std::uint32_t returned = 0;
    struct Case {
        const char* name;
        Guid set;
        std::uint32_t id, flags, length;
        std::uint32_t code;
        std::uint32_t expected;
    };
    const Guid other{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
    const Case cases[] = {
        {"unknown property set", other, 0x06, 0x10000001, 35, IOCTL_KS_PROPERTY, ERROR_SET_NOT_FOUND},
        {"unknown selector", guids::kVendorXu, 0x30, 0x10000001, 35, IOCTL_KS_PROPERTY, ERROR_NOT_FOUND},
        {"a set with more data than the control holds", guids::kVendorXu, 0x0A, 0x10000002, 35, IOCTL_KS_PROPERTY,
         ERROR_INSUFFICIENT_BUFFER},
        {"a set shorter than the control", guids::kVendorXu, 0x06, 0x10000002, 11, IOCTL_KS_PROPERTY,
         ERROR_INSUFFICIENT_BUFFER},
        {"basic support not offered", guids::kVendorXu, 0x0A, 0x10000200, 2, IOCTL_KS_PROPERTY, ERROR_NOT_SUPPORTED},
        {"other control code", guids::kVendorXu, 0x0A, 0x10000001, 2, 0x12345, ERROR_NOT_SUPPORTED},
        {"zero length", guids::kVendorXu, 0x0A, 0x10000001, 0, IOCTL_KS_PROPERTY, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = nodeRequest(c.set, c.id, c.flags, 0);
        err = 0;
        EXPECT_FALSE(h->DeviceIoControl(c.code, r.data(), 32, data, c.length, &returned, nullptr, &err));
        EXPECT_EQ(err, c.expected);
    }
    auto r = nodeRequest(guids::kVendorXu, 0x0A, 0x10000001, 0);
    EXPECT_FALSE(h->DeviceIoControl(IOCTL_KS_PROPERTY, r.data(), 16, data, 2, &returned, nullptr, &err));
    EXPECT_EQ(err, ERROR_INVALID_PARAMETER);
}

// A camera whose H.264 unit has the class's standard lengths for rate control (3) and QP
// steps (5): our 4- and 6-byte blocks travel without their trailing padding byte; any other
// length mismatch still fails.
TEST_F(RequestTranslation, StandardH264LengthsAreCarriedWithoutThePaddingByte) {
    cam().xu[{6, 0x03}] = {0, 0, 1};
    cam().xu[{6, 0x0F}] = {0, 0, 0, 10, 51};
    cam().xu[{6, 0x0E}] = std::vector<std::uint8_t>(9, 0);
    std::uint32_t err = 0, returned = 0;
    auto h = open(&err);
    ASSERT_TRUE(h);
    struct Case {
        std::uint8_t selector;
        std::vector<std::uint8_t> block, sent, after;  // after: the camera's value once set
    };
    const Case cases[] = {
        {0x03, {0x01, 0x00, 0x02, 0xAA}, {0x01, 0x00, 0x02}, {0x01, 0x00, 0x02}},
        {0x0F, {0x00, 0x00, 0x01, 0x14, 0x28, 0x55}, {0x00, 0x00, 0x01, 0x14, 0x28}, {0x00, 0x00, 0x01, 0x14, 0x28}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        auto set = nodeRequest(guids::kH264Xu, c.selector, 0x10000002, 1);
        auto block = c.block;
        ASSERT_TRUE(h->DeviceIoControl(IOCTL_KS_PROPERTY, set.data(), 32, block.data(),
                                       static_cast<std::uint32_t>(block.size()), &returned, nullptr, &err));
        EXPECT_EQ(io->calls.back().query, UVC_SET_CUR);
        EXPECT_EQ(io->calls.back().data, c.sent);
        EXPECT_EQ((cam().xu[{6, c.selector}]), c.after);
        // a get fills the padding byte with zero
        auto get = nodeRequest(guids::kH264Xu, c.selector, 0x10000001, 1);
        std::vector<std::uint8_t> reply(c.block.size(), 0xEE);
        ASSERT_TRUE(h->DeviceIoControl(IOCTL_KS_PROPERTY, get.data(), 32, reply.data(),
                                       static_cast<std::uint32_t>(reply.size()), &returned, nullptr, &err));
        auto expected = c.after;
        expected.push_back(0);
        EXPECT_EQ(reply, expected);
        EXPECT_EQ(returned, c.after.size()) << "an H.264 get counts the bytes that came";
    }
    struct Refused {
        const char* name;
        Guid set;
        std::uint32_t selector, length;
    };
    const Refused refused[] = {
        {"vendor control one byte longer", guids::kVendorXu, 0x0A, 3},
        {"two bytes longer", guids::kH264Xu, 0x03, 5},
        {"one byte shorter", guids::kH264Xu, 0x0F, 4},
        {"an H.264 control without padding", guids::kH264Xu, 0x0E, 10},
    };
    const auto values = cam().xu;
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        auto set = nodeRequest(r.set, r.selector, 0x10000002, 1);
        std::vector<std::uint8_t> block(r.length, 0x77);
        EXPECT_FALSE(
            h->DeviceIoControl(IOCTL_KS_PROPERTY, set.data(), 32, block.data(), r.length, &returned, nullptr, &err));
        EXPECT_EQ(err, ERROR_INSUFFICIENT_BUFFER);
    }
    EXPECT_EQ(cam().xu, values) << "a refused set changed a control";
}

// A camera declares each control's length as it likes. Our block is adapted to the length
// the camera declares: the first bytes of a set when the rest is zero, a get zero-filled (or
// cut to the block) and counted as the whole block, since the transport takes no shorter
// vendor reply (an H.264 get counts the bytes that came); a set the control cannot hold fails
// with both lengths in the trace, and nothing reaches the camera.
TEST_F(RequestTranslation, BlocksAreAdaptedToEveryDeclaredLength) {
    struct Case {
        const char* name;
        std::uint8_t selector;
        std::vector<std::uint8_t> declared;  // the camera's current value; its size is the GET_LEN
        bool set;
        std::vector<std::uint8_t> block;     // what the caller hands over
        bool ok;
        std::vector<std::uint8_t> wire;      // set: what the camera received
        std::vector<std::uint8_t> reply;     // get: the caller's block afterwards
        std::uint32_t returned;
        const char* record;                  // a failure's record
    };
    const std::vector<std::uint8_t> seq(35, 0);
    const Case cases[] = {
        {"sequence control of 11 bytes: a read header", 0x06, std::vector<std::uint8_t>(11, 0), true,
         [] { std::vector<std::uint8_t> b(35, 0); b[0] = 0x08; b[1] = 0x1F; b[2] = 0xFC; return b; }(), true,
         {0x08, 0x1F, 0xFC, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 11, nullptr},
        {"sequence control of 11 bytes: the reply", 0x06, {0x08, 0x1F, 0xFC, 1, 2, 3, 4, 5, 6, 7, 8}, false,
         std::vector<std::uint8_t>(35, 0xEE), true, {},
         [] { std::vector<std::uint8_t> b(35, 0); for (int i = 0; i < 8; ++i) b[3 + i] = std::uint8_t(i + 1);
              b[0] = 0x08; b[1] = 0x1F; b[2] = 0xFC; return b; }(), 35, nullptr},
        {"version record of 16 bytes read into 11", 0x16, {'X', 'U', 1, 0, 'E', 'M', 2, 0, 9, 9, 9, 0xA, 0xB, 0xC,
         0xD, 0xE}, false, std::vector<std::uint8_t>(11, 0xEE), true, {},
         {'X', 'U', 1, 0, 'E', 'M', 2, 0, 9, 9, 9}, 11, nullptr},
        {"a set whose bytes beyond the control are not zero", 0x06, std::vector<std::uint8_t>(11, 0), true,
         [] { std::vector<std::uint8_t> b(35, 0); b[0] = 0xA0; b[34] = 0x5A; return b; }(), false, {}, {}, 0,
         "unit 4 selector 0x06: SET_CUR of a 35-byte block, the control's GET_LEN is 11: the block's bytes from 11 "
         "on are not zero and would be lost XXXXXXXXXX"},
        {"a set on a control longer than the block", 0x0B, {0, 0}, true, {0xFF}, false, {}, {}, 0,
         "unit 4 selector 0x0B: SET_CUR of a 1-byte block, the control's GET_LEN is 2: the camera would take bytes "
         "the block does not have XXXXXXXXXX"},
        {"a set of the control's own length", 0x0B, {0}, true, {0xFF}, true, {0xFF}, {}, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        cam().xu[{4, c.selector}] = c.declared;
        world = std::make_unique<CLinuxWorld>(LinuxWorldConfig{tree.sysRoot(), tree.devRoot(), io, false});
        std::uint32_t err = 0, returned = 99;
        auto h = open(&err);
        ASSERT_TRUE(h) << err;
        io->calls.clear();
        auto r = nodeRequest(guids::kVendorXu, c.selector, c.set ? 0x10000002 : 0x10000001, 0);
        auto block = c.block;
        EXPECT_EQ(h->DeviceIoControl(IOCTL_KS_PROPERTY, r.data(), 32, block.data(),
                                     static_cast<std::uint32_t>(block.size()), &returned, nullptr, &err),
                  c.ok);
        EXPECT_EQ(returned, c.returned);
        ASSERT_FALSE(io->calls.empty());
        EXPECT_EQ(io->calls[0].query, UVC_GET_LEN);
        if (!c.ok) {
            EXPECT_EQ(err, ERROR_INSUFFICIENT_BUFFER);
            EXPECT_EQ(io->calls.size(), 1u) << "a refused request reached the camera";
            EXPECT_EQ((cam().xu[{4, c.selector}]), c.declared);
            EXPECT_TRUE(trace.has(c.record));
            continue;
        }
        ASSERT_EQ(io->calls.size(), 2u);
        EXPECT_EQ(io->calls[1].size, static_cast<int>(c.declared.size()));
        if (c.set) {
            EXPECT_EQ(io->calls[1].data, c.wire);
            EXPECT_EQ(block, c.block) << "a set changed the caller's block";
        } else {
            EXPECT_EQ(block, c.reply);
        }
    }
}

TEST_F(RequestTranslation, ControlLengthIsAskedOncePerControl) {
    cam().xu[{4, 0x06}] = std::vector<std::uint8_t>(11, 0);
    world = std::make_unique<CLinuxWorld>(LinuxWorldConfig{tree.sysRoot(), tree.devRoot(), io, false});
    std::uint32_t err = 0, returned = 0;
    auto h = open(&err);
    ASSERT_TRUE(h);
    io->calls.clear();
    std::vector<std::uint8_t> block(35, 0);
    for (int i = 0; i < 3; ++i) {
        auto set = nodeRequest(guids::kVendorXu, 0x06, 0x10000002, 0);
        auto get = nodeRequest(guids::kVendorXu, 0x06, 0x10000001, 0);
        ASSERT_TRUE(h->DeviceIoControl(IOCTL_KS_PROPERTY, set.data(), 32, block.data(), 35, &returned, nullptr, &err));
        ASSERT_TRUE(h->DeviceIoControl(IOCTL_KS_PROPERTY, get.data(), 32, block.data(), 35, &returned, nullptr, &err));
    }
    std::vector<int> queries;
    for (const auto& call : io->calls) queries.push_back(call.query);
    EXPECT_EQ(queries, (std::vector<int>{UVC_GET_LEN, UVC_SET_CUR, UVC_GET_CUR, UVC_SET_CUR, UVC_GET_CUR, UVC_SET_CUR,
                                         UVC_GET_CUR}));
}

// Each request is timed on the process clock. One the driver gave up on (ETIMEDOUT) or one
// that took longer than the interface's 2000 ms comes back pending, and its wait for the
// interface's time ends in a time-out; the caller then fails it as it fails a request that did
// not complete in time.
TEST_F(RequestTranslation, RequestsPastTheWaitOrGivenUpByTheDriverTimeOut) {
    auto fake = std::make_shared<FakeClock>();
    installClock(fake);
    io->clock = fake.get();
    struct Case {
        const char* name;
        std::uint32_t delayMs;
        int driverErrno;
        bool atOnce;          // completed without a pending request
        std::uint32_t wait;   // the pending request's Wait(2000)
        bool laterResult;     // its result for a caller who waits longer
    };
    const Case cases[] = {
        {"at once", 0, 0, true, 0, false},
        {"within the wait", 2000, 0, true, 0, false},
        {"past the wait", 2001, 0, false, WAIT_TIMEOUT, true},
        {"the driver gave up", 0, ETIMEDOUT, false, WAIT_TIMEOUT, false},
        {"the driver gave up after 5 s", 5000, ETIMEDOUT, false, WAIT_TIMEOUT, false},
    };
    std::uint32_t err = 0;
    auto h = open(&err);
    ASSERT_TRUE(h);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cam().delayMs = 0;
        cam().failErrno = 0;
        std::uint8_t data[2] = {};
        auto r = nodeRequest(guids::kVendorXu, 0x0A, 0x10000001, 0);
        std::uint32_t returned = 0;
        // the length is known by now: the driver's refusal falls on the request itself
        ASSERT_TRUE(h->DeviceIoControl(IOCTL_KS_PROPERTY, r.data(), 32, data, 2, &returned, nullptr, &err));
        cam().delayMs = c.delayMs;
        cam().failErrno = c.driverErrno;
        std::unique_ptr<IPendingIo> pending;
        const bool done = h->DeviceIoControl(IOCTL_KS_PROPERTY, r.data(), 32, data, 2, &returned, &pending, &err);
        EXPECT_EQ(done, c.atOnce);
        if (c.atOnce) continue;
        EXPECT_EQ(err, ERROR_IO_PENDING);
        ASSERT_TRUE(pending);
        EXPECT_EQ(pending->Wait(kRequestWaitMs), c.wait);
        EXPECT_EQ(pending->Wait(60000) == WAIT_OBJECT_0, c.laterResult);
        std::uint32_t lastError = 0;
        EXPECT_EQ(pending->GetResult(&returned, &lastError), c.laterResult);
        pending->Cancel();
        // a caller without a pending request gets the time-out itself
        EXPECT_FALSE(h->DeviceIoControl(IOCTL_KS_PROPERTY, r.data(), 32, data, 2, &returned, nullptr, &err));
        EXPECT_EQ(err, ERROR_SEM_TIMEOUT);
    }
    installClock(nullptr);
}

TEST(KernelRelease, ControlTimeOutOfTheDriver) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"6.1.0-58-amd64", 5000}, {"6.12.9", 5000}, {"5.11.0", 5000}, {"5.10.0-30-amd64", 500},
        {"4.19.0", 500},          {"3.2.0", 500},   {"2.6.32", 300},  {"", 0},
        {"garbage", 0},
    };
    for (const auto& [release, ms] : cases) EXPECT_EQ(uvcControlTimeoutMs(release), ms) << release;
}

TEST(ErrnoStatus, MapsDriverErrors) {
    const std::pair<int, std::uint32_t> ioctlCases[] = {
        {ENOENT, ERROR_NOT_FOUND},      {ENOBUFS, ERROR_INSUFFICIENT_BUFFER}, {EIO, ERROR_GEN_FAILURE},
        {EPIPE, ERROR_GEN_FAILURE},     {ENODEV, ERROR_DEVICE_NOT_CONNECTED}, {EACCES, ERROR_ACCESS_DENIED},
        {ETIMEDOUT, ERROR_SEM_TIMEOUT}, {EINVAL, ERROR_INVALID_PARAMETER},    {EBUSY, ERROR_BUSY},
    };
    for (const auto& [e, code] : ioctlCases) EXPECT_EQ(ioctlErrnoToError(e), code) << e;
    EXPECT_EQ(openErrnoToError(ENOENT), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(openErrnoToError(EACCES), ERROR_ACCESS_DENIED);
    EXPECT_EQ(openErrnoToError(EBUSY), ERROR_SHARING_VIOLATION);
}

// A refused query's record names the errno and what it says: the driver's own refusals apart
// from the codes the camera gave.
TEST_F(RequestTranslation, RefusalsAreNamedInTheTrace) {
    struct Case {
        int err;
        std::string said;
    };
    const Case cases[] = {
        {ENOENT, "ENOENT: no such control here: the unit is not in the node's chain, the control's bit is clear in "
                 "the unit's descriptor, or the camera failed the driver's first GET_LEN or GET_INFO of it"},
        {EPIPE, "EPIPE: the camera stalled the request and gave no reason"},
        {EBADRQC, "EBADRQC: the control does not take this request (the GET_INFO the driver read of it)"},
        {EINVAL, "EINVAL: the camera: invalid value within range; or a query the driver does not know"},
        {EIO, "EIO: I/O error, or the camera: invalid unit, control or request"},
        {ETIMEDOUT, "ETIMEDOUT: the driver's wait for the camera ended"},
        {EHWPOISON, "errno " + std::to_string(EHWPOISON) + ": "},
    };
    std::uint32_t err = 0;
    auto h = open(&err);
    ASSERT_TRUE(h);
    std::uint8_t data[2] = {};
    auto r = nodeRequest(guids::kVendorXu, 0x0A, 0x10000001, 0);
    std::uint32_t returned = 0;
    ASSERT_TRUE(h->DeviceIoControl(IOCTL_KS_PROPERTY, r.data(), 32, data, 2, &returned, nullptr, &err));  // GET_LEN
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        TraceCapture trace;
        cam().failErrno = c.err;
        EXPECT_FALSE(h->DeviceIoControl(IOCTL_KS_PROPERTY, r.data(), 32, data, 2, &returned, nullptr, &err));
        EXPECT_TRUE(trace.has("UVCIOC_CTRL_QUERY(unit 4, selector 0x0A, GET_CUR, 2 bytes) FAILED. errno = " +
                              std::to_string(c.err) + " (" + c.said + "), error = " +
                              std::to_string(ioctlErrnoToError(c.err)) + " XXXXXXXXXX"));
    }
}

// A query the driver refuses with ENOENT or EBADRQC is followed by one GET_INFO of the control
// per camera, and the trace says what it means; a second refusal asks no more.
TEST_F(RequestTranslation, RefusalsAreExplainedByTheControlsGetInfo) {
    struct Case {
        const char* name;
        Guid unit;
        std::uint8_t selector;
        bool set;
        std::optional<std::uint8_t> info;  // the camera's GET_INFO (none: the control is unknown)
        std::string record;
    };
    const Case cases[] = {
        {"get of a set-only control", guids::kVendorXu, 0x0A, false, UVC_CONTROL_CAP_SET,
         "unit 4 selector 0x0A: GET_CUR refused, GET_INFO 0x02: the control does not support GET XXXXXXXXXX"},
        {"set of a get-only control", guids::kVendorXu, 0x0A, true, UVC_CONTROL_CAP_GET,
         "unit 4 selector 0x0A: SET_CUR refused, GET_INFO 0x01: the control does not support SET XXXXXXXXXX"},
        {"neither", guids::kVendorXu, 0x0A, false, 0,
         "unit 4 selector 0x0A: GET_CUR refused, GET_INFO 0x00: the control is not supported XXXXXXXXXX"},
        {"a control the descriptor does not declare", guids::kVendorXu, 0x0C, false, std::nullopt,
         "unit 4 selector 0x0C: GET_LEN refused, GET_INFO refused too (ENOENT): the control is not supported: the "
         "unit's descriptor does not declare it XXXXXXXXXX"},
        {"a declared control the driver does not reach", guids::kH264Xu, 0x02, false, std::nullopt,
         "unit 6 selector 0x02: GET_LEN refused, GET_INFO refused too (ENOENT): the unit's descriptor declares the "
         "control, the driver does not reach it: the unit is outside this node's chain, or the camera failed the "
         "driver's first GET_LEN or GET_INFO of it XXXXXXXXXX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint8_t unitId = c.unit == guids::kVendorXu ? 4 : 6;
        cam().info.clear();
        if (c.info) cam().info[{unitId, c.selector}] = *c.info;
        world = std::make_unique<CLinuxWorld>(LinuxWorldConfig{tree.sysRoot(), tree.devRoot(), io, false});
        std::uint32_t err = 0, returned = 0;
        auto h = open(&err);
        ASSERT_TRUE(h) << err;
        io->calls.clear();
        TraceCapture trace;
        auto r = nodeRequest(c.unit, c.selector, c.set ? 0x10000002 : 0x10000001, 0);
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::uint8_t data[2] = {};
            EXPECT_FALSE(h->DeviceIoControl(IOCTL_KS_PROPERTY, r.data(), 32, data, 2, &returned, nullptr, &err));
        }
        EXPECT_TRUE(trace.has(c.record)) << c.record;
        EXPECT_EQ(std::count_if(io->calls.begin(), io->calls.end(),
                                [](const XuCall& call) { return call.query == UVC_GET_INFO; }),
                  1);
    }
}

// uvcvideo hands on a camera's answer shorter than the control as the ioctl's positive result,
// its buffer past that count not the camera's. Both routes keep only the bytes that came, zero
// the rest and count what came, so that the transport above judges the reply.
TEST_F(RequestTranslation, ShortAnswerIsCountedAndTheRestZeroed) {
    struct Case {
        const char* name;
        Guid unit;
        std::uint8_t selector;
        std::uint32_t length;  // the control's
        int answered;
    };
    const Case cases[] = {
        {"vendor sequence control", guids::kVendorXu, 0x06, 35, 11},
        {"H.264 control", guids::kH264Xu, 0x01, 4, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int unitId = c.unit == guids::kVendorXu ? 4 : 6;
        std::vector<std::uint8_t> value(c.length);
        for (std::uint32_t i = 0; i < c.length; ++i) value[i] = static_cast<std::uint8_t>(0x40 + i);
        cam().xu[{unitId, c.selector}] = value;
        cam().answered[{unitId, c.selector}] = c.answered;
        auto expected = value;
        std::fill(expected.begin() + c.answered, expected.end(), std::uint8_t{0});
        world = std::make_unique<CLinuxWorld>(LinuxWorldConfig{tree.sysRoot(), tree.devRoot(), io, false});

        std::uint32_t err = 0, returned = 99;
        auto h = open(&err);
        ASSERT_TRUE(h) << err;
        auto r = nodeRequest(c.unit, c.selector, 0x10000001, 0);
        std::vector<std::uint8_t> block(c.length, 0xEE);
        EXPECT_TRUE(h->DeviceIoControl(IOCTL_KS_PROPERTY, r.data(), 32, block.data(), c.length, &returned, nullptr,
                                       &err));
        EXPECT_EQ(returned, static_cast<std::uint32_t>(c.answered));
        EXPECT_EQ(block, expected);
        h.reset();

        std::shared_ptr<IKsPropertySet> ps;
        ASSERT_EQ(filter->QueryPropertySet(&ps), S_OK);
        std::vector<std::uint8_t> property(std::max<std::uint32_t>(56, 24 + c.length), 0xEE);
        returned = 99;
        ASSERT_EQ(ps->Get(c.unit, c.selector, property.data() + 24, 32, property.data(),
                          static_cast<std::uint32_t>(property.size()), &returned),
                  S_OK);
        EXPECT_EQ(returned, 24u + c.answered);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), property.begin() + 24));
    }
}

TEST_F(RequestTranslation, DriverErrnoReachesTheCaller) {
    std::uint32_t err = 0;
    auto h = open(&err);
    ASSERT_TRUE(h);
    cam().failErrno = EPIPE;  // the camera stalled the request
    std::uint8_t data[2] = {};
    auto r = nodeRequest(guids::kVendorXu, 0x0A, 0x10000001, 0);
    std::uint32_t returned = 7;
    EXPECT_FALSE(h->DeviceIoControl(IOCTL_KS_PROPERTY, r.data(), 32, data, 2, &returned, nullptr, &err));
    EXPECT_EQ(err, ERROR_GEN_FAILURE);
    EXPECT_EQ(returned, 0u);
}

TEST_F(RequestTranslation, ExclusiveOpenKeepsASecondOpenOut) {
    std::uint32_t err = 0;
    auto first = open(&err);
    ASSERT_TRUE(first);
    auto second = open(&err);
    EXPECT_FALSE(second);
    EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
    first.reset();  // closing releases the lock
    auto third = open(&err);
    EXPECT_TRUE(third);
}

// While a camera is held its USB device's runtime power management is "on"; the value it had
// comes back when the last handle closes; a value someone else changed meanwhile is left alone.
TEST_F(RequestTranslation, HeldCameraIsKeptAwake) {
    const auto control = tree.usbDevice("1-2") / "power/control";
    auto value = [&] { return readAttribute(control.string()).value_or("(none)"); };
    struct Case {
        const char* name;
        const char* before;  // nullptr: no attribute
        const char* whileHeld;
        const char* changedMeanwhile;  // written by someone else while held; nullptr: nothing
        const char* after;
    };
    const Case cases[] = {
        {"auto becomes on and back", "auto", "on", nullptr, "auto"},
        {"on stays on", "on", "on", nullptr, "on"},
        {"changed meanwhile: left alone", "auto", "on", "auto", "auto"},
        {"no attribute", nullptr, "(none)", nullptr, "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(control);
        if (c.before) writeFile(control, std::string(c.before) + "\n");
        world = std::make_unique<CLinuxWorld>(LinuxWorldConfig{tree.sysRoot(), tree.devRoot(), io, false});
        std::uint32_t err = 0;
        auto first = open(&err);
        ASSERT_TRUE(first);
        EXPECT_EQ(value(), c.whileHeld);
        if (c.changedMeanwhile) writeFile(control, std::string(c.changedMeanwhile) + "\n");
        first.reset();
        EXPECT_EQ(value(), c.after);
    }
}

// Without the right to write it (a station without the udev rule), the value stays and the
// camera is driven all the same.
TEST_F(RequestTranslation, UnwritablePowerControlIsLeftAsItIs) {
    const auto control = tree.usbDevice("1-2") / "power/control";
    // a read-only sysctl refuses writes from anyone, root included
    const std::filesystem::path readOnly = "/proc/sys/kernel/osrelease";
    if (!std::filesystem::exists(readOnly)) GTEST_SKIP() << "no " << readOnly;
    std::filesystem::create_directories(control.parent_path());
    std::filesystem::create_symlink(readOnly, control);
    const auto before = readAttribute(control.string());
    ASSERT_TRUE(before);
    std::uint32_t err = 0;
    auto h = open(&err);
    ASSERT_TRUE(h) << err;
    EXPECT_EQ(readAttribute(control.string()), before);
    h.reset();
    EXPECT_EQ(readAttribute(control.string()), before);
}

// Two handles on one camera (shared opens): the device stays awake until the last one closes.
TEST_F(RequestTranslation, CameraStaysAwakeUntilItsLastHandleCloses) {
    const auto control = tree.usbDevice("1-2") / "power/control";
    writeFile(control, "auto\n");
    std::uint32_t err = 0;
    std::wstring upper = path;
    for (auto& ch : upper) ch = static_cast<wchar_t>(std::towupper(ch));
    auto a = world->CreateFile(upper, 0xC0000000, 3, 0, &err);
    auto b = world->CreateFile(upper, 0xC0000000, 3, 0, &err);
    ASSERT_TRUE(a && b);
    a.reset();
    EXPECT_EQ(readAttribute(control.string()), "on");
    b.reset();
    EXPECT_EQ(readAttribute(control.string()), "auto");
}

// A camera another program streams from or holds open is not driven: the open fails as a
// sharing violation and the trace names the program when it can be told. Our own process's
// descriptors do not count.
TEST_F(RequestTranslation, CameraOfAnotherProgramIsNotDriven) {
    struct Case {
        const char* name;
        int alternate;      // of the streaming interface
        int holderPid;      // 0: none; -1: this process
        bool opens;
        std::string record;
    };
    const std::string node = tree.devNode("video0");
    const Case cases[] = {
        {"nobody", 0, 0, true, ""},
        {"this process itself", 0, -1, true, ""},
        {"streamed by a program", 1, 4242, false,
         (node + " is in use by another program: it streams from it (interface 1 on alternate setting 1); held by "
                 "cheese (pid 4242) XXXXXXXXXX")},
        {"held open by a program", 0, 4242, false,
         node + " is in use by another program: held open by cheese (pid 4242) XXXXXXXXXX"},
        {"streamed by a program that cannot be told", 7, 0, false,
         (node + " is in use by another program: it streams from it (interface 1 on alternate setting 7); held by a "
                 "program that cannot be told XXXXXXXXXX")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        std::filesystem::remove_all(tree.procRoot());
        std::filesystem::create_directories(tree.procRoot());
        tree.addStreamingInterface("1-2", 1, c.alternate);
        if (c.holderPid) tree.addProcess(c.holderPid > 0 ? c.holderPid : ::getpid(), "cheese", {node});
        std::uint32_t err = 0;
        auto h = open(&err);
        EXPECT_EQ(static_cast<bool>(h), c.opens);
        if (!c.opens) {
            EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
            EXPECT_TRUE(trace.has(c.record));
        }
    }
}

// Another program may take the camera after it was opened: asked again before the camera is
// driven, the world makes the test of the open again, the open handle of this process apart,
// and names the program.
TEST_F(RequestTranslation, ACameraTakenAfterItsOpenIsFoundInUseAgain) {
    struct Case {
        const char* name;
        int alternate;  // of the streaming interface
        int holderPid;  // 0: none; -1: this process
        bool inUse;
        std::string program;
    };
    const std::string node = tree.devNode("video0");
    const Case cases[] = {
        {"nobody", 0, 0, false, ""},
        {"this process itself", 0, -1, false, ""},
        {"streamed by a program", 2, 4242, true, "cheese (pid 4242)"},
        {"held open by a program", 0, 4242, true, "cheese (pid 4242)"},
        {"streamed by a program that cannot be told", 1, 0, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(tree.procRoot());
        std::filesystem::create_directories(tree.procRoot());
        tree.addStreamingInterface("1-2", 1, 0);
        std::uint32_t err = 0;
        auto h = open(&err);
        ASSERT_TRUE(h) << err;
        TraceCapture trace;
        tree.addStreamingInterface("1-2", 1, c.alternate);
        if (c.holderPid) tree.addProcess(c.holderPid > 0 ? c.holderPid : ::getpid(), "cheese", {node});
        std::string program = "stale";
        EXPECT_EQ(world->QueryOtherUser(path, &program), c.inUse);
        EXPECT_EQ(program, c.program);
        const auto records = trace.records();
        EXPECT_EQ(std::any_of(records.begin(), records.end(),
                              [&](const std::string& r) {
                                  return r.find(node + " is in use by another program") != std::string::npos;
                              }),
                  c.inUse);
    }
    std::string program;
    EXPECT_FALSE(world->QueryOtherUser(L"\\\\?\\USB#VID_9999&PID_9999&MI_00#none", &program));
}

// The handle holds V4L2's record priority: another descriptor cannot take it (so the driver
// refuses its stream start and control sets) until the handle closes; and a camera whose record
// priority another program holds is not driven.
TEST_F(RequestTranslation, HandleHoldsTheRecordPriority) {
    std::uint32_t err = 0;
    auto h = open(&err);
    ASSERT_TRUE(h);
    const int other = io->Open(tree.devNode("video0"), O_RDWR);
    v4l2_priority record = V4L2_PRIORITY_RECORD;
    EXPECT_EQ(io->Ioctl(other, VIDIOC_S_PRIORITY, &record), -EBUSY);
    h.reset();
    EXPECT_EQ(io->Ioctl(other, VIDIOC_S_PRIORITY, &record), 0);
    EXPECT_FALSE(open(&err));
    EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
    io->Close(other);
    EXPECT_TRUE(open(&err));
}

// A node the user may only read is found and driven all the same: the capabilities are asked
// on a read-only open, and the camera is opened for reading where writing is refused.
TEST_F(RequestTranslation, NodeThatMayOnlyBeReadIsDriven) {
    io->readOnly.insert(tree.devNode("video0"));
    world = std::make_unique<CLinuxWorld>(
        LinuxWorldConfig{tree.sysRoot(), tree.devRoot(), io, false, tree.procRoot()});
    std::shared_ptr<IEnumMoniker> walk;
    ASSERT_EQ(world->CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk), S_OK);
    std::uint32_t err = 0, returned = 0;
    auto h = open(&err);
    ASSERT_TRUE(h) << err;
    std::uint8_t data[2] = {};
    auto r = nodeRequest(guids::kVendorXu, 0x0A, 0x10000001, 0);
    EXPECT_TRUE(h->DeviceIoControl(IOCTL_KS_PROPERTY, r.data(), 32, data, 2, &returned, nullptr, &err));
    EXPECT_EQ(data[0], 0x11);
}

TEST_F(RequestTranslation, UnknownPathIsNotFound) {
    std::uint32_t err = 0;
    EXPECT_FALSE(
        world->CreateFile(L"\\\\?\\USB#VID_FFFF&PID_FFFF&MI_00#X#{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\GLOBAL",
                          0xC0000000, 0, 0, &err));
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
}

TEST_F(RequestTranslation, PropertySetTransfersTheControlsOwnLength) {
    std::shared_ptr<IKsPropertySet> ps;
    ASSERT_EQ(filter->QueryPropertySet(&ps), S_OK);
    // 56-byte block: a 2-byte control takes the first two bytes of the 32-byte area
    std::uint8_t block[56] = {};
    std::uint32_t returned = 0;
    ASSERT_EQ(ps->Get(guids::kVendorXu, 0x0A, block + 24, 32, block, 56, &returned), S_OK);
    EXPECT_EQ(block[24], 0x11);
    EXPECT_EQ(block[25], 0x22);
    EXPECT_EQ(block[26], 0);
    ASSERT_GE(io->calls.size(), 2u);
    EXPECT_EQ(io->calls[0].query, UVC_GET_LEN);
    EXPECT_EQ(io->calls.back().size, 2);

    // a 35-byte sequence block grows the property to 24 + 35
    std::vector<std::uint8_t> big(59, 0);
    big[24] = 0x81;
    big[58] = 0x5A;
    ASSERT_EQ(ps->Set(guids::kVendorXu, 0x06, big.data() + 24, 32, big.data(), 59), S_OK);
    EXPECT_EQ(io->calls.back().size, 35);
    EXPECT_EQ(io->calls.back().data[34], 0x5A);
    // a 56-byte block cannot carry a 35-byte control
    std::uint8_t small[56] = {};
    EXPECT_EQ(ps->Set(guids::kVendorXu, 0x06, small + 24, 32, small, 56), hresultFromError(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(RequestTranslation, PropertySetFailuresLeaveTheBlockAndReportAStatus) {
    std::shared_ptr<IKsPropertySet> ps;
    ASSERT_EQ(filter->QueryPropertySet(&ps), S_OK);
    std::uint8_t block[56];
    std::memset(block, 0xEE, sizeof block);
    std::uint32_t returned = 0;
    const Guid other{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
    EXPECT_EQ(ps->Get(other, 0x0A, block + 24, 32, block, 56, &returned), hresultFromError(ERROR_SET_NOT_FOUND));
    ASSERT_EQ(ps->Get(guids::kVendorXu, 0x0A, block + 24, 32, block, 56, &returned), S_OK);  // GET_LEN now cached
    std::memset(block, 0xEE, sizeof block);
    cam().failErrno = EIO;
    EXPECT_EQ(ps->Get(guids::kVendorXu, 0x0A, block + 24, 32, block, 56, &returned),
              hresultFromError(ERROR_GEN_FAILURE));
    EXPECT_EQ(block[24], 0xEE);
}

TEST_F(RequestTranslation, PropertyPageValuesComeFromV4l2Controls) {
    v4l2_queryctrl wb{};
    wb.id = V4L2_CID_WHITE_BALANCE_TEMPERATURE;
    wb.minimum = 2800;
    wb.maximum = 6500;
    wb.step = 10;
    wb.default_value = 4600;
    v4l2_queryctrl wbAuto{};
    wbAuto.id = V4L2_CID_AUTO_WHITE_BALANCE;
    v4l2_queryctrl prio{};
    prio.id = V4L2_CID_EXPOSURE_AUTO_PRIORITY;
    prio.maximum = 1;
    cam().ctrls = {{wb.id, wb}, {wbAuto.id, wbAuto}, {prio.id, prio}};
    cam().values = {{wb.id, 5000}, {wbAuto.id, 1}, {prio.id, 1}};

    std::shared_ptr<IVideoProcAmp> amp;
    ASSERT_EQ(filter->QueryVideoProcAmp(&amp), S_OK);
    std::int32_t mn = 0, mx = 0, st = 0, df = 0, fl = 0, val = 0;
    ASSERT_EQ(amp->GetRange(7, &mn, &mx, &st, &df, &fl), S_OK);  // white balance
    EXPECT_EQ(mn, 2800);
    EXPECT_EQ(mx, 6500);
    EXPECT_EQ(st, 10);
    EXPECT_EQ(df, 4600);
    EXPECT_EQ(fl, kControlFlagsAuto | kControlFlagsManual);
    ASSERT_EQ(amp->Get(7, &val, &fl), S_OK);
    EXPECT_EQ(val, 5000);
    EXPECT_EQ(fl, kControlFlagsAuto);
    EXPECT_NE(amp->Get(0, &val, &fl), S_OK);   // brightness: the camera has none
    EXPECT_NE(amp->Get(6, &val, &fl), S_OK);   // colour enable: no V4L2 control
    EXPECT_NE(amp->Get(10, &val, &fl), S_OK);  // not a property id

    std::shared_ptr<ICameraControl> cc;
    ASSERT_EQ(filter->QueryCameraControl(&cc), S_OK);
    ASSERT_EQ(cc->Get(19, &val, &fl), S_OK);  // auto-exposure priority
    EXPECT_EQ(val, 1);
    EXPECT_EQ(fl, kControlFlagsManual);
    EXPECT_NE(cc->Get(2, &val, &fl), S_OK);  // roll
}

}  // namespace
}  // namespace lumo::os::linuxworld
