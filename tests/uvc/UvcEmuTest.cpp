// The transport against emulated cameras of both driver modes, checked on the camera's
// request log.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/emu/EmuWorld.h"
#include "sdk/uvc/UvcDev.h"
#include "sdk/uvc/UvcIdentity.h"

using namespace lumo::os;
using namespace lumo::os::emu;

namespace {

constexpr std::uint8_t kSelReg = 0x06;
constexpr std::uint8_t kSelMcu = 0x08;
constexpr std::uint8_t kSelHwVer = 0x0A;

// Each test runs once with each driver mode, as given by the instantiation at the end.
class UvcEmu : public ::testing::TestWithParam<DriverMode> {
protected:
    void SetUp() override {
        clock = VirtualClock::install();
        world = std::make_shared<EmuWorld>();
        installDeviceWorld(world);
    }
    // dev is released first, because it holds a filter and handle taken from the world that is
    // uninstalled next.
    void TearDown() override {
        dev.reset();
        installDeviceWorld(nullptr);
        installClock(nullptr);
    }
    // Adds a camera and takes it through enumeration's steps: bind, identity, mode, open.
    EmuCamera& Attach(CameraConfig cfg) {
        cfg.driver = GetParam();
        const auto index = world->addCamera(cfg);
        std::shared_ptr<IEnumMoniker> walk;
        EXPECT_EQ(world->CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk), S_OK);
        std::shared_ptr<IMoniker> moniker;
        // Calls Next index + 1 times so that moniker ends on the camera just added; index 0 takes
        // one call.
        for (std::size_t i = 0; i <= index; ++i) EXPECT_EQ(walk->Next(&moniker), S_OK);
        std::shared_ptr<IPropertyBag> bag;
        std::shared_ptr<ICaptureFilter> filter;
        EXPECT_EQ(moniker->BindToStorage(&bag), S_OK);
        EXPECT_EQ(moniker->BindToObject(&filter), S_OK);
        dev = std::make_unique<CUvcDev>();
        dev->m_pBaseFilter = filter;
        // Each step returns 1 on success, and each needs the ones before it: the property bag,
        // then the driver type, then the handle.
        EXPECT_EQ(dev->QueryPropBagParams(bag.get()), 1);
        EXPECT_EQ(dev->QueryDriverType(), 1);
        EXPECT_EQ(dev->AcquireIoHandle(), 1);
        auto& cam = world->camera(index);
        // Clears the log so that a test's request log holds only its own requests.
        cam.clearLog();
        return cam;
    }
    bool ClassMode() const { return GetParam() == DriverMode::Class; }

    std::shared_ptr<VirtualClock> clock;
    std::shared_ptr<EmuWorld> world;
    std::unique_ptr<CUvcDev> dev;
};

// A 35-byte block: the head byte, the address high byte first (0x0040 gives 00 40), the data from
// byte 3, and zeros after it.
std::vector<std::uint8_t> SeqBlock(std::uint8_t head, std::uint16_t address, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> b(35, 0);
    b[0] = head;
    b[1] = static_cast<std::uint8_t>(address >> 8);
    b[2] = static_cast<std::uint8_t>(address);
    std::copy(data.begin(), data.end(), b.begin() + 3);
    return b;
}

TEST_P(UvcEmu, ModeAndIdentity) {
    auto& cam = Attach({});
    EXPECT_EQ(dev->m_eDriver, ClassMode() ? 1u : 3u);
    // The path is stored upper-cased.
    EXPECT_EQ(dev->m_szDevPath, lumo::uvc::ToUpperW(cam.devicePath()));
    EXPECT_EQ(dev->m_szFriendlyName, L"Lumo USB Camera");
    const auto vp = lumo::uvc::ParseVidPid(lumo::uvc::CutVidPid(dev->m_szDevPath));
    ASSERT_TRUE(vp);
    EXPECT_EQ(vp->vid, 0x2E1A);
    EXPECT_EQ(vp->pid, 0x7421);
    std::wstring ids;
    ASSERT_EQ(dev->SetupDiGetDevice(&ids), 1);
    EXPECT_EQ(lumo::uvc::ParseBcdDevice(ids), 0x0100);
}

TEST_P(UvcEmu, SequenceWriteAndReadRequestBlocks) {
    auto& cam = Attach({});
    const std::vector<std::uint8_t> bytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    auto write = SeqBlock(0x88, 0x0040, bytes);
    ASSERT_EQ(dev->SetExtensionProperty(kSelMcu, write.data(), 35, nullptr), 1);
    auto read = SeqBlock(0x08, 0x0040, {});
    // Kept because the get overwrites read with the answer.
    const auto readRequest = read;
    ASSERT_EQ(dev->SetExtensionProperty(kSelMcu, read.data(), 35, nullptr), 1);
    ASSERT_EQ(dev->GetExtensionProperty(kSelMcu, read.data(), 35, nullptr), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(read.begin() + 3, read.begin() + 11), bytes);

    const auto log = cam.requests();
    ASSERT_EQ(log.size(), 3u);
    const bool sets[] = {true, true, false};
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& r = log[i];
        // The class driver goes through the device path, and the maker driver through the property
        // set.
        EXPECT_EQ(r.route, ClassMode() ? Route::DevicePath : Route::PropertySet);
        EXPECT_TRUE(r.isVendor());
        EXPECT_EQ(r.selector, kSelMcu);
        EXPECT_EQ(r.set, sets[i]);
        // A class-mode set, for example, expects 0x10000000 | 2 = 0x10000002, and a maker-mode get
        // expects 1.
        EXPECT_EQ(r.flags, (ClassMode() ? 0x10000000u : 0u) | (sets[i] ? 2u : 1u));
        if (ClassMode()) {
            EXPECT_EQ(r.nodeId, dev->m_dwXuNodeId);
            EXPECT_EQ(r.instanceLength, 32u);  // the node request
            EXPECT_EQ(r.propertyLength, 35u);  // the caller's data
        } else {
            EXPECT_EQ(r.instanceLength, 32u);
            EXPECT_EQ(r.propertyLength, 59u);  // 35 bytes of data do not fit the 56-byte block
        }
        EXPECT_TRUE(r.ok);
    }
    EXPECT_EQ(log[0].data, write);
    EXPECT_EQ(log[1].data, readRequest);
    EXPECT_EQ(log[2].data, read);
    // The eight bytes land at 0x0040 to 0x0047, so the last one, 0x88, is at 0x0047.
    EXPECT_EQ(cam.mcuData(0x0047), 0x88);
}

TEST_P(UvcEmu, ThirtyTwoBytePieceArrivesWhole) {
    CameraConfig cfg;
    cfg.em = true;
    auto& cam = Attach(cfg);
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    // The head 0x80 | 32 gives 0xA0, and 32 data bytes fill the block up to byte 34.
    auto write = SeqBlock(0x80 | 32, 0x0080, bytes);
    ASSERT_EQ(dev->SetExtensionProperty(kSelMcu, write.data(), 35, nullptr), 1);
    // the piece's last three bytes lie beyond the fixed block's 32-byte data area
    EXPECT_EQ(cam.mcuData(0x0080 + 29), 0xA0 + 29);
    EXPECT_EQ(cam.mcuData(0x0080 + 31), 0xA0 + 31);
    auto read = SeqBlock(32, 0x0080, {});
    ASSERT_EQ(dev->SetExtensionProperty(kSelMcu, read.data(), 35, nullptr), 1);
    ASSERT_EQ(dev->GetExtensionProperty(kSelMcu, read.data(), 35, nullptr), 1);
    // Bytes 3 to 34 are the 32 data bytes read back.
    EXPECT_EQ(std::vector<std::uint8_t>(read.begin() + 3, read.end()), bytes);
}

TEST_P(UvcEmu, ShortControlKeepsTheFixedBlock) {
    auto& cam = Attach({});
    std::uint8_t hw[4] = {0, 0xEE, 0xEE, 0xEE};
    // Only one byte is asked for, so hw[1] must keep its 0xEE.
    ASSERT_EQ(dev->GetExtensionProperty(kSelHwVer, hw, 1, nullptr), 1);
    EXPECT_EQ(hw[0], 0x01);
    EXPECT_EQ(hw[1], 0xEE);
    const auto log = cam.requests();
    ASSERT_EQ(log.size(), 1u);
    // The maker driver still sends its whole 56-byte block, while the class driver sends just the
    // one byte.
    EXPECT_EQ(log[0].propertyLength, ClassMode() ? 1u : 56u);
    EXPECT_EQ(log[0].instanceLength, 32u);
}

// A camera's get that answers half the control, its count saying so: the buffer past the
// answer still holds what the caller had there, so the get fails instead of handing that on.
TEST_P(UvcEmu, VendorGetAnsweredShortFails) {
    auto& cam = Attach({});
    constexpr std::uint8_t kSelCtrlVersion = 0x16;
    std::vector<std::uint8_t> whole(11, 0xEE);
    ASSERT_EQ(dev->GetExtensionProperty(kSelCtrlVersion, whole.data(), 11, nullptr), 1);

    auto faults = cam.faults();
    // Aims the short answer at the very next request, the second get.
    faults.shortReplyRequest = cam.requestCount() + 1;
    cam.setFaults(faults);
    std::vector<std::uint8_t> half(11, 0xEE);
    std::uint32_t returned = 0;
    EXPECT_EQ(dev->GetExtensionProperty(kSelCtrlVersion, half.data(), 11, &returned), 0);
    // In maker mode the count includes the 24 bytes ahead of the data area: 24 + 5 = 29.
    EXPECT_EQ(returned, ClassMode() ? 5u : 24u + 5u);
    const auto log = cam.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[1].ok);  // the camera took the request; only its answer came short
    if (ClassMode()) {
        // the device path's buffer is the caller's: the answer's five bytes, then the old ones
        auto expected = whole;
        // The first five bytes match the earlier full answer, and the rest keep the caller's 0xEE.
        std::fill(expected.begin() + 5, expected.end(), std::uint8_t{0xEE});
        EXPECT_EQ(half, expected);
    }
}

TEST_P(UvcEmu, H264RequestsAddressNodeOne) {
    CameraConfig cfg;
    cfg.xu = true;
    auto& cam = Attach(cfg);
    std::uint8_t data[8] = {};
    dev->GetH264ExtensionProperty(0x01, data, sizeof data, nullptr);
    const auto log = cam.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].unit, guids::kH264Xu);
    if (ClassMode()) {
        // The node id must differ from 1, so that the H.264 request landing on node 1 shows it was
        // not sent to the extension node.
        EXPECT_NE(dev->m_dwXuNodeId, 1u);
        EXPECT_EQ(log[0].nodeId, 1u);
    }
}

TEST_P(UvcEmu, OpenRefusedWhileThePathIsHeld) {
    Attach({});
    // Holding camera 0's path makes the open fail and leaves no handle; releasing it lets the same
    // call succeed.
    world->holdPath(0, true);
    EXPECT_EQ(dev->AcquireIoHandle(), 0);
    EXPECT_FALSE(dev->m_hDev);
    world->holdPath(0, false);
    EXPECT_EQ(dev->AcquireIoHandle(), 1);
}

TEST_P(UvcEmu, PropertyPageValues) {
    CameraConfig cfg;
    // Tests check the camera's values for entries with Enable 1; the Enable 2 entry must keep the
    // 77 the caller gave it.
    cfg.procAmp = {{0, -64, 64, 1, 0, 2, 12}, {13, 0, 2, 1, 1, 2, 2}};
    cfg.cameraControl = {{19, 0, 1, 1, 0, 2, 1}};
    Attach(cfg);
    PropPageCtrl pu[13]{};
    PropPageCtrl ct[8]{};
    pu[0].Enable = 1;
    pu[9].Enable = 1;
    pu[1].Enable = 2;
    pu[1].Val = 77;
    ct[7].Enable = 1;
    ASSERT_EQ(dev->QueryPropertyPages(pu, ct), 1);
    EXPECT_EQ(dev->m_ProcessingUnit[0].Val, 12);
    EXPECT_EQ(dev->m_ProcessingUnit[0].Min, -64);
    EXPECT_EQ(dev->m_ProcessingUnit[9].Val, 2);
    EXPECT_EQ(dev->m_ProcessingUnit[1].Val, 77);
    EXPECT_EQ(dev->m_CameraTerminal[7].Val, 1);
}

// Names each instantiation after its driver mode, so test names show which mode failed.
INSTANTIATE_TEST_SUITE_P(BothModes, UvcEmu, ::testing::Values(DriverMode::Class, DriverMode::Maker),
                         [](const auto& info) {
                             return info.param == DriverMode::Class ? "ClassDriver" : "MakerDriver";
                         });

}  // namespace
