// The whole SDK over the Linux world's request translation, with an emulated camera behind
// the ioctl seam: each UVCIOC_CTRL_QUERY is handed to the emulated camera as the node
// property it stands for.
#include <gtest/gtest.h>

#include "FakeLinux.h"
#include "platform/emu/EmuH264.h"
#include "platform/emu/EmuWorld.h"
#include "platform/emu/VirtualClock.h"
#include "platform/linux/LinuxWorld.h"
#include "sdk/LumoSDK.h"
#include "tests/uvc/TraceCapture.h"

namespace lumo::os::linuxworld {
namespace {

using namespace testing;

// Stands at the ioctl seam for the whole SDK. It answers VIDIOC_QUERYCAP itself, answers
// UVC_GET_LEN from the emulated camera's control lengths, and turns GET_CUR/SET_CUR into a 32-byte
// property request on a handle that the emulated world opens on first use.
class EmuBridgeIo final : public IVideoDeviceIo {
public:
    EmuBridgeIo(std::shared_ptr<emu::EmuWorld> world, std::wstring emuPath, std::string devNode)
        : m_world(std::move(world)), m_emuPath(std::move(emuPath)), m_devNode(std::move(devNode)) {}
    // Holds each GET_LEN, GET_CUR and SET_CUR query that got past the request and query checks, in
    // arrival order. Tests read unit to see where the SDK routed a request.
    std::vector<XuCall> calls;
    // requests of this selector fail with slowErrno (when set) after slowMs on the clock
    int slowSelector = -1;
    int slowErrno = 0;
    std::uint32_t slowMs = 0;
    // Only advanced when set; with it null, slowMs changes no time. For example, slowMs 2500
    // advances it by 2,500,000 µs.
    emu::VirtualClock* clock = nullptr;

    // Only the one device node opens. Descriptors count up from 3 and are never reused, and each
    // open one is remembered so that Ioctl and Flock can refuse an unknown or closed one with
    // -EBADF.
    int Open(const std::string& path, int) override {
        if (path != m_devNode) return -ENOENT;
        m_open.insert(m_next);
        return m_next++;
    }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        if (!m_open.count(fd)) return -EBADF;
        if (request == VIDIOC_QUERYCAP) {
            auto* cap = static_cast<v4l2_capability*>(arg);
            std::strcpy(reinterpret_cast<char*>(cap->card), "Lumo USB Camera");
            cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_DEVICE_CAPS;
            cap->device_caps = V4L2_CAP_VIDEO_CAPTURE;
            return 0;
        }
        // Any other request is answered -ENOTTY, as a node without that ioctl would answer.
        if (request != UVCIOC_CTRL_QUERY) return -ENOTTY;
        auto* q = static_cast<uvc_xu_control_query*>(arg);
        // Unit 4 is taken as the vendor unit and any other id as the H.264 unit, as at the
        // transfer below. A length of 0 means an unknown selector (-ENOENT), and the reply must be
        // exactly two bytes, low byte first: length 0x0120 gives {0x20, 0x01}. The call is
        // recorded before these checks.
        if (q->query == UVC_GET_LEN) {
            // the lengths the emulated camera's controls have
            const std::uint32_t length = q->unit == 4 ? emu::vendorControlLength(q->selector)
                                                      : emu::EmuH264::controlLength(q->selector);
            calls.push_back({q->unit, q->selector, q->query, q->size, {}});
            if (length == 0) return -ENOENT;
            if (q->size != 2) return -ENOBUFS;
            q->data[0] = static_cast<std::uint8_t>(length);
            q->data[1] = static_cast<std::uint8_t>(length >> 8);
            return 0;
        }
        // Other queries fail with -EINVAL and are not recorded.
        if (q->query != UVC_SET_CUR && q->query != UVC_GET_CUR) return -EINVAL;
        // The handle and the vendor node number are made lazily on the first transfer and kept. If
        // opening fails, m_handle stays null, so the next transfer tries again.
        if (!m_handle) {
            std::uint32_t err = 0;
            m_handle = m_world->CreateFile(m_emuPath, 0xC0000000, 0, 0x40000080, &err);
            if (!m_handle) return -ENODEV;
            m_vendorNode = emulatedVendorNode();
        }
        const Guid& unit = q->unit == 4 ? guids::kVendorXu : guids::kH264Xu;
        // Bytes 0–15 carry the unit's GUID, byte 16 the selector and byte 20 is 2 for set or 1 for
        // get. Byte 24 is the topology's vendor node for unit 4 and 1 for any other unit.
        std::uint8_t r[32] = {};
        const auto g = unit.toBytes();
        std::copy(g.begin(), g.end(), r);
        r[16] = q->selector;
        r[20] = q->query == UVC_SET_CUR ? 2 : 1;
        r[23] = 0x10;
        r[24] = static_cast<std::uint8_t>(q->unit == 4 ? m_vendorNode : 1);
        std::uint32_t returned = 0, err = 0;
        std::unique_ptr<IPendingIo> pending;
        calls.push_back({q->unit, q->selector, q->query, q->size, {}});
        // The delay applies only to the vendor unit. The clock moves before the answer, so the SDK
        // sees the time pass. With slowErrno set, the request fails with it and never reaches the
        // camera; otherwise it still goes through, late.
        if (q->unit == 4 && q->selector == slowSelector) {
            if (clock) clock->advanceUs(std::uint64_t{slowMs} * 1000);
            if (slowErrno) return -slowErrno;
        }
        // The camera writes its answer straight into q->data, at most q->size bytes. A failed
        // property request becomes -EIO.
        return m_handle->DeviceIoControl(IOCTL_KS_PROPERTY, r, 32, q->data, q->size, &returned, &pending, &err) ? 0
                                                                                                                : -EIO;
    }
    int Flock(int fd, int) override { return m_open.count(fd) ? 0 : -EBADF; }
    // Closing an unknown descriptor does nothing.
    void Close(int fd) override { m_open.erase(fd); }

private:
    // the emulated camera wants its own node number: the first device-specific node of its topology
    std::uint32_t emulatedVendorNode() {
        // Only the first video-input candidate is looked at, and any failing step gives node 0.
        std::shared_ptr<IEnumMoniker> walk;
        std::shared_ptr<IMoniker> moniker;
        std::shared_ptr<ICaptureFilter> filter;
        std::shared_ptr<ITopologyInfo> topo;
        if (m_world->CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk) != S_OK ||
            walk->Next(&moniker) != S_OK || moniker->BindToObject(&filter) != S_OK ||
            filter->QueryTopologyInfo(&topo) != S_OK)
            return 0;
        // If get_NumNodes fails, n stays 0 and the loop is skipped.
        std::uint32_t n = 0;
        topo->get_NumNodes(&n);
        for (std::uint32_t i = 0; i < n; ++i) {
            Guid type;
            // Returns the index of the first device-specific node, or 0 when there is none.
            if (topo->get_NodeType(i, &type) == S_OK && type == guids::kNodeTypeDevSpecific) return i;
        }
        return 0;
    }

    std::uint32_t m_vendorNode = 0;
    std::shared_ptr<emu::EmuWorld> m_world;
    std::wstring m_emuPath;
    std::string m_devNode;
    std::unique_ptr<IDeviceHandle> m_handle;
    std::set<int> m_open;
    int m_next = 3;
};

// One emulated camera behind a stand-in sysfs at port 3-1.2 with a serial number.
class SdkThroughLinuxWorld : public ::testing::Test {
protected:
    // The sysfs descriptors put the vendor unit at id 4, the id the bridge checks for. The H.264
    // unit is at 6, which the bridge serves as its non-4 case.
    void SetUp() override {
        cam = emuWorld->addCamera(emu::CameraConfig{});
        FakeSysfs::Camera c;
        c.port = "3-1.2";
        c.serial = "LM0042\n";
        c.vid = "2e1a";
        c.pid = "7421";
        c.descriptors = cameraDescriptors({{4, guids::kVendorXu}, {6, guids::kH264Xu}});
        tree.addNode(c, "video0", 0);
        io = std::make_shared<EmuBridgeIo>(emuWorld, emuWorld->camera(cam).devicePath(), tree.devNode("video0"));
        installDeviceWorld(std::make_shared<CLinuxWorld>(LinuxWorldConfig{tree.sysRoot(), tree.devRoot(), io, false}));
    }
    void TearDown() override {
        // The SDK's devices are freed before the world they came from is uninstalled.
        TAVIX_FreeDevs();
        installDeviceWorld(nullptr);
    }

    // Declared first, so the virtual clock is installed before the emulated world is made.
    std::shared_ptr<emu::VirtualClock> clock = emu::VirtualClock::install();
    std::shared_ptr<emu::EmuWorld> emuWorld = std::make_shared<emu::EmuWorld>();
    std::size_t cam = 0;
    FakeSysfs tree;
    std::shared_ptr<EmuBridgeIo> io;
};

TEST_F(SdkThroughLinuxWorld, IdentifiesDetectsWritesAndReadsTheRom) {
    EXPECT_EQ(TAVIX_EnumDevs(), 1);
    std::uint8_t count = 0;
    TAVIX_GetDevCount(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(TAVIX_QueryExtRom(), 1);
    ASSERT_FALSE(io->calls.empty());
    EXPECT_EQ(io->calls[0].unit, 4);  // routed to the vendor unit's id

    std::vector<std::uint8_t> data(32);
    // Gives 0xA0, 0xA1, …, 0xBF for i = 0 to 31.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xA0 ^ i);
    EXPECT_EQ(TAVIX_ExtRomWriteEnable(1, 0), 1);
    EXPECT_EQ(TAVIX_ExtRomWrite(0x1000, static_cast<std::uint32_t>(data.size()), data.data(), 0), 1);
    std::vector<std::uint8_t> back(data.size());
    EXPECT_EQ(TAVIX_ExtRomRead(0x1000, static_cast<std::uint32_t>(back.size()), back.data(), 0), 1);
    EXPECT_EQ(back, data);
    const auto rom = emuWorld->camera(cam).rom();
    // Checks the emulated camera's own ROM, not just the SDK's read-back.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), rom.begin() + 0x1000));
}

TEST_F(SdkThroughLinuxWorld, RegisteredCameraCarriesItsSysfsPortAndSerial) {
    ASSERT_EQ(TAVIX_EnumDevs(), 1);
    char port[TAVIX_PLACE_TEXT_SIZE] = {}, serial[TAVIX_PLACE_TEXT_SIZE] = {};
    EXPECT_EQ(TAVIX_GetDevPort(port, sizeof port, 0), 1);
    EXPECT_EQ(TAVIX_GetDevSerial(serial, sizeof serial, 0), 1);
    EXPECT_STREQ(port, "3-1.2");
    // The serial file's trailing newline from SetUp is gone.
    EXPECT_STREQ(serial, "LM0042");
    // Preset to 99, so the check proves the call wrote 0.
    std::uint32_t notAdmitted = 99;
    ASSERT_EQ(TAVIX_GetNotAdmittedCount(&notAdmitted), 1);
    EXPECT_EQ(notAdmitted, 0u);
}

// A request that the driver gives up on, or that comes back later than the interface's
// 2000 ms, fails as one that did not complete in time ("Timeout!!! XXXXXXXXXX"); here it is
// the firmware version read, so the camera is not admitted.
TEST_F(SdkThroughLinuxWorld, RequestsPastTheInterfacesWaitTimeOut) {
    struct Case {
        const char* name;
        int driverErrno;
        std::uint32_t ms;
        std::uint8_t admitted;
    };
    // Any answer later than 2000 ms refuses the camera, whether it is an error at 5000 ms or a
    // late success at 2500 ms; 1500 ms is still admitted.
    const Case cases[] = {
        {"the driver gave up", ETIMEDOUT, 5000, 0},
        {"answered after 2.5 s", 0, 2500, 0},
        {"answered after 1.5 s", 0, 1500, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        // The fixture's bridge persists across cases, so each case sets all four fields again.
        io->slowSelector = 0x0D;
        io->slowErrno = c.driverErrno;
        io->slowMs = c.ms;
        io->clock = clock.get();
        TAVIX_EnumDevs();
        // Preset to 99, so a call that writes nothing fails the check.
        std::uint8_t count = 99;
        TAVIX_GetDevCount(&count);
        EXPECT_EQ(count, c.admitted);
        EXPECT_EQ(trace.has("Timeout!!! XXXXXXXXXX"), c.admitted == 0);
        // Frees the devices so the next case enumerates from empty.
        TAVIX_FreeDevs();
    }
}

}  // namespace
}  // namespace lumo::os::linuxworld
