#include "sdk/LumoCtrl.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cwctype>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/emu/EmuH264.h"
#include "platform/emu/EmuOsd.h"
#include "platform/emu/EmuWorld.h"
#include "sdk/device/LumoDev.h"
#include "tests/support/EmuWorldFixture.h"

using lumo::os::emu::CameraConfig;

namespace {

// A registry of its own on an emulated world with a virtual clock.
class RegistryTest : public lumo::testsupport::EmuWorldFixture {
protected:
    void TearDown() override {
        m_ctrl.reset();
        EmuWorldFixture::TearDown();
    }
    std::vector<std::wstring> paths() const {
        std::vector<std::wstring> out;
        for (const CLumoDev* d : m_ctrl->m_oDevs) out.push_back(d->m_szDevPath);
        return out;
    }

    std::unique_ptr<CLumoCtrl> m_ctrl = std::make_unique<CLumoCtrl>();
};

TEST_F(RegistryTest, EmptyCategoryFails) {
    EXPECT_EQ(m_ctrl->EnumDevs(), 0);
    EXPECT_EQ(m_ctrl->m_nDevCount, 0);
}

TEST_F(RegistryTest, OtherVendorsOnlyIsAnEmptyRegistry) {
    add("other");
    add("other");
    EXPECT_EQ(m_ctrl->EnumDevs(), 1);
    EXPECT_EQ(m_ctrl->m_nDevCount, 0);
    EXPECT_TRUE(m_ctrl->m_oDevs.empty());
}

TEST_F(RegistryTest, AdmitsOurChipsInOrderAndFillsIdentity) {
    add("QT7421");
    add("other");
    add("QT7310");
    ASSERT_EQ(m_ctrl->EnumDevs(), 1);
    ASSERT_EQ(m_ctrl->m_nDevCount, 2);
    EXPECT_EQ(m_ctrl->m_oDevs[0]->m_szDevPath, m_world->camera(0).devicePath());
    EXPECT_EQ(m_ctrl->m_oDevs[1]->m_szDevPath, m_world->camera(2).devicePath());
    EXPECT_EQ(m_ctrl->m_oDevs[0]->m_szVidPid, L"VID_2E1A&PID_7421");
    EXPECT_EQ(std::string(m_ctrl->m_oDevs[1]->m_Backend.szSignature.data()), "AX");
}

// The registry finds the vendor unit among the device-specific nodes of the topology: the
// first one when it is alone, else the first that answers the vendor unit's control-version
// read; it addresses the H.264 unit at node 1. Every camera is admitted and driven (identity,
// OSD, encoder where its unit sits at node 1), every request at its unit's node but for the
// version reads that found the vendor unit.
TEST_F(RegistryTest, NodeOrdersItCopesWith) {
    using enum lumo::os::emu::NodeType;
    using lumo::os::emu::NodeType;
    struct Case {
        const char* name;
        bool xu;
        std::vector<NodeType> nodes;
        std::uint32_t vendorNode;  // where the registry addresses the vendor unit
    };
    const Case cases[] = {
        {"default with encoder", true, {}, 0},
        {"default without encoder", false, {}, 2},
        {"vendor unit first", false, {Vendor, Processing, Selector}, 0},
        {"vendor unit between", false, {Processing, Vendor, Selector}, 1},
        {"encoder, then another maker's unit", true, {Vendor, H264, Processing, Other, Selector}, 0},
        {"XU without an encoder unit", true, {Processing, Vendor, Selector}, 1},
        {"vendor unit behind the H.264 unit", true, {Processing, H264, Vendor, Selector}, 2},
        {"H.264 unit first", true, {H264, Vendor, Processing, Selector}, 1},
        {"vendor unit behind another maker's unit", false, {Processing, Other, Vendor, Selector}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_ctrl = std::make_unique<CLumoCtrl>();
        m_world = std::make_shared<lumo::os::emu::EmuWorld>();
        lumo::os::installDeviceWorld(m_world);
        CameraConfig cfg;
        cfg.xu = c.xu;
        cfg.nodes = c.nodes;
        auto& cam = m_world->camera(m_world->addCamera(cfg));
        const bool h264Shown = lumo::os::emu::nodeOf(cfg, H264) == 1u;

        m_ctrl->EnumDevs();
        ASSERT_EQ(m_ctrl->m_nDevCount, 1);
        bool found = false;
        for (const auto& r : cam.requests()) {
            if (r.route != lumo::os::emu::Route::DevicePath) continue;
            if (r.isVendor() && !found && !r.ok) {
                // a version read at a node of another unit, before the vendor unit was found
                EXPECT_EQ(r.selector, 0x16u);
                EXPECT_NE(r.nodeId, c.vendorNode);
                continue;
            }
            found = found || r.isVendor();
            EXPECT_EQ(r.nodeId, r.isVendor() ? c.vendorNode : 1u) << "selector " << r.selector;
            EXPECT_TRUE(!r.isVendor() || r.ok) << "selector " << r.selector;
        }
        CLumoDev& dev = *m_ctrl->m_oDevs[0];
        EXPECT_EQ(dev.m_dwXuNodeId, c.vendorNode);
        EXPECT_EQ(dev.m_bH264Support, c.xu && h264Shown ? 1 : 0);
        if (!c.xu) continue;
        ASSERT_EQ(dev.XuOsdEnableSet(1), 1);
        EXPECT_TRUE(cam.osd().enabled());
        const std::array<std::uint8_t, 2> reset{0x01, 0x00};
        EXPECT_EQ(dev.XuH264Reset(reset.data()), h264Shown ? 1 : 0);
        EXPECT_EQ(cam.h264().resetCount(), h264Shown ? 1u : 0u);
    }
}

TEST_F(RegistryTest, SecondEnumerationDropsDuplicates) {
    add("QT7421");
    add("QT7421");
    ASSERT_EQ(m_ctrl->EnumDevs(), 1);
    const auto before = m_ctrl->m_oDevs;
    EXPECT_EQ(m_ctrl->EnumDevs(), 1);
    EXPECT_EQ(m_ctrl->m_oDevs, before);  // same objects at the same indexes
    EXPECT_EQ(m_ctrl->m_nDevCount, 2);
    // A camera plugged in since takes the next index.
    add("QT7421");
    EXPECT_EQ(m_ctrl->EnumDevs(), 1);
    ASSERT_EQ(m_ctrl->m_nDevCount, 3);
    EXPECT_EQ(m_ctrl->m_oDevs[0], before[0]);
    EXPECT_EQ(m_ctrl->m_oDevs[2]->m_szDevPath, m_world->camera(2).devicePath());
}

TEST_F(RegistryTest, RemovalMovesLaterCamerasDown) {
    for (int i = 0; i < 3; ++i) add("QT7421");
    ASSERT_EQ(m_ctrl->EnumDevs(), 1);
    const auto p = paths();
    EXPECT_EQ(m_ctrl->DevsDelElement(static_cast<std::uint8_t>(0)), 1);
    EXPECT_EQ(m_ctrl->m_nDevCount, 2);
    EXPECT_EQ(paths(), (std::vector<std::wstring>{p[1], p[2]}));
    EXPECT_EQ(m_ctrl->DevsDelElement(static_cast<std::uint8_t>(5)), 0);
    EXPECT_EQ(m_ctrl->m_nDevCount, 2);
}

TEST_F(RegistryTest, RemovalByPathGoesByDeviceInstance) {
    add("QT7421", "5&AAA&0&0000");
    add("QT7421", "5&BBB&0&0000");
    ASSERT_EQ(m_ctrl->EnumDevs(), 1);
    const std::wstring second = m_world->camera(1).devicePath();
    const std::wstring instancePart = second.substr(0, second.find(L'{'));

    struct Case {
        std::wstring path;
        std::int32_t removed;
        std::wstring after;  // the caller's string afterwards
    };
    const Case cases[] = {
        {L"\\\\?\\USB#VID_2E1A&PID_7421&MI_00#5&CCC&0&0000#{65E8773D-8F56-11D0-A3B9-00A0C9223196}", 0,
         L"\\\\?\\USB#VID_2E1A&PID_7421&MI_00#5&CCC&0&0000#"},
        {L"", 0, L""},  // an empty text must not match every camera
        {L"{6994AD05-93EF-11D0-A3CC-00A0C9223196}", 0, L""},
        // the same device instance under another interface class
        {instancePart + L"{6994AD05-93EF-11D0-A3CC-00A0C9223196}\\GLOBAL", 1, instancePart},
    };
    for (const auto& c : cases) {
        std::wstring path = c.path;
        EXPECT_EQ(m_ctrl->DevsDelElement(path), c.removed);
        EXPECT_EQ(path, c.after);
    }
    ASSERT_EQ(m_ctrl->m_nDevCount, 1);
    EXPECT_EQ(m_ctrl->m_oDevs[0]->m_szDevPath, m_world->camera(0).devicePath());
    EXPECT_EQ(m_ctrl->DevsFindElement(m_world->camera(0).devicePath()), 1);
    EXPECT_EQ(m_ctrl->DevsFindElement(second), 0);
}

// What the registry keeps of a camera, as text.
std::string recordOf(const CLumoDev& d) {
    auto narrow = [](const std::wstring& w) { return std::string(w.begin(), w.end()); };
    std::string r = narrow(d.m_szDevPath) + " " + narrow(d.m_szVidPid) + " " + narrow(d.m_szFriendlyName) + " " +
                    narrow(d.m_szClsid) + " bcd " + std::to_string(d.m_wBcdDevice) + " driver " +
                    std::to_string(d.m_eDriver) + " node " + std::to_string(d.m_dwXuNodeId) + " family " +
                    std::to_string(d.m_Backend.dwFamily) + " " + d.m_Backend.szPartNo.data() + " ctrl";
    for (auto b : d.m_CtrlVer.bytes) r += " " + std::to_string(b);
    r += " int " + std::string(d.m_szIntFwVer.data(), d.m_szIntFwVer.size()) + " setfile " +
         std::string(d.m_szSetfileVer.data(), d.m_szSetfileVer.size()) + " hw " + std::to_string(d.m_bHwVer) +
         " ap " + std::to_string(d.m_wExtSensorApId) + " fw " + std::to_string(d.m_wExtFwVer) + " chunk " +
         std::to_string(d.m_bSeqChunkLen) + " h264 " + std::to_string(d.m_wH264CtrlVer) + "/" +
         std::to_string(d.m_bH264Support) + " rom " + std::to_string(d.m_dwRomSize) + "/" +
         std::to_string(d.m_bExtRomType);
    return r;
}

// Candidates are probed side by side, yet the registry holds the cameras in the order the
// system listed them, each with the record and the requests it gets when enumerated alone.
TEST_F(RegistryTest, CandidatesSideBySideGiveTheListedOrderAndTheRecordsOfOneAtATime) {
    std::vector<CameraConfig> line;
    auto cfg = [&](const std::string& chip) -> CameraConfig& {
        CameraConfig& c = line.emplace_back();
        c.chip = chip;
        c.name = "camera " + std::to_string(line.size());
        c.instance = "7&" + std::to_string(line.size()) + "&0&0000";
        return c;
    };
    cfg("QT7421").latencyUs = 3000;  // the slowest to answer is listed first
    cfg("other");
    cfg("QT7310").em = true;
    cfg("QT7421").xu = true;
    cfg("QT7312").driver = lumo::os::emu::DriverMode::Maker;
    cfg("QT7421").driver = lumo::os::emu::DriverMode::None;  // dropped before identification
    CameraConfig& ee = cfg("QT7233");
    ee.rom = lumo::os::emu::RomKind::Eeprom;
    ee.eepromBytes = 2048;
    cfg("QR7680");

    // Each camera alone in a world of its own: its record (or none) and its requests.
    std::vector<std::string> alone;
    std::vector<std::vector<lumo::os::emu::RequestRecord>> aloneLog;
    for (const CameraConfig& c : line) {
        m_world = std::make_shared<lumo::os::emu::EmuWorld>();
        lumo::os::installDeviceWorld(m_world);
        m_world->addCamera(c);
        CLumoCtrl one;
        ASSERT_EQ(one.EnumDevs(), 1);
        alone.push_back(one.m_oDevs.empty() ? "" : recordOf(*one.m_oDevs[0]));
        aloneLog.push_back(m_world->camera(0).requests());
    }

    m_world = std::make_shared<lumo::os::emu::EmuWorld>();
    lumo::os::installDeviceWorld(m_world);
    for (const CameraConfig& c : line) m_world->addCamera(c);
    ASSERT_EQ(m_ctrl->EnumDevs(), 1);
    std::vector<std::string> expected;
    for (const auto& r : alone)
        if (!r.empty()) expected.push_back(r);
    std::vector<std::string> got;
    for (const CLumoDev* d : m_ctrl->m_oDevs) got.push_back(recordOf(*d));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(expected.size(), 6u);
    for (std::size_t i = 0; i < line.size(); ++i) {
        SCOPED_TRACE(line[i].name);
        const auto log = m_world->camera(i).requests();
        ASSERT_EQ(log.size(), aloneLog[i].size());
        for (std::size_t k = 0; k < log.size(); ++k) {
            EXPECT_EQ(log[k].selector, aloneLog[i][k].selector) << k;
            EXPECT_EQ(log[k].set, aloneLog[i][k].set) << k;
            EXPECT_EQ(log[k].data, aloneLog[i][k].data) << k;
        }
    }
}

// A camera whose parameter query fails is not registered, and the walk goes on: the cameras
// after it are registered as if it were not there.
TEST_F(RegistryTest, FailedParameterQueryKeepsNoOtherCameraOut) {
    add("QT7421");
    ASSERT_EQ(m_ctrl->EnumDevs(), 1);  // registered before: stays
    add("QT7421");
    const std::size_t failing = add("QT7421");
    const std::size_t after = add("QT7421");
    // Identification passes; the hardware-version read of the parameter query fails.
    auto f = m_world->camera(failing).faults();
    f.failSelector = XU_CTRL_HW_VER;
    m_world->camera(failing).setFaults(f);
    EXPECT_EQ(m_ctrl->EnumDevs(), 1);
    ASSERT_EQ(m_ctrl->m_nDevCount, 3);
    EXPECT_EQ(m_ctrl->m_oDevs[1]->m_szDevPath, m_world->camera(1).devicePath());
    EXPECT_EQ(m_ctrl->m_oDevs[2]->m_szDevPath, m_world->camera(after).devicePath());
    ASSERT_EQ(m_ctrl->m_oNotAdmitted.size(), 1u);
    EXPECT_EQ(m_ctrl->m_oNotAdmitted[0].szReason, "parameter query failed");
}

TEST_F(RegistryTest, CandidateWhosePathIsHeldIsDropped) {
    add("QT7421");
    add("QT7421");
    m_world->holdPath(0, true);
    EXPECT_EQ(m_ctrl->EnumDevs(), 1);
    ASSERT_EQ(m_ctrl->m_nDevCount, 1);
    EXPECT_EQ(m_ctrl->m_oDevs[0]->m_szDevPath, m_world->camera(1).devicePath());
}

TEST_F(RegistryTest, RefusesA256thCamera) {
    for (std::size_t i = 0; i < CLumoCtrl::kMaxDevs; ++i) ASSERT_EQ(m_ctrl->DevsAddElement(new CLumoDev), 1);
    EXPECT_EQ(m_ctrl->m_nDevCount, 255);
    EXPECT_EQ(m_ctrl->DevsAddElement(new CLumoDev), 0);  // deleted, not leaked (LeakSanitizer)
    EXPECT_EQ(m_ctrl->m_nDevCount, 255);
    EXPECT_EQ(m_ctrl->m_oDevs.size(), 255u);
    EXPECT_EQ(m_ctrl->DevsDelElement(static_cast<std::uint8_t>(254)), 1);
    EXPECT_EQ(m_ctrl->DevsAddElement(new CLumoDev), 1);
}

TEST_F(RegistryTest, FreeDevsAndDestructionReleaseEveryCamera) {
    add("QT7421");
    add("QT7421");
    ASSERT_EQ(m_ctrl->EnumDevs(), 1);
    m_ctrl->FreeDevs();
    EXPECT_EQ(m_ctrl->m_nDevCount, 0);
    EXPECT_TRUE(m_ctrl->m_oDevs.empty());
    // The device paths are free again: another exclusive open succeeds.
    ASSERT_EQ(m_ctrl->EnumDevs(), 1);
    ASSERT_EQ(m_ctrl->m_nDevCount, 2);
    m_ctrl.reset();  // cameras left registered are freed with the registry
    CLumoCtrl again;
    EXPECT_EQ(again.EnumDevs(), 1);
    EXPECT_EQ(again.m_nDevCount, 2);
}

TEST_F(RegistryTest, QueryExtRomSetsSizesAndStopsAtTheFirstFailure) {
    EXPECT_EQ(m_ctrl->QueryExtRom(), 1);  // nothing registered
    add("QT7421");
    CameraConfig e;
    e.name = "eeprom";
    e.rom = lumo::os::emu::RomKind::Eeprom;
    e.eepromBytes = 4096;
    m_world->addCamera(e);
    ASSERT_EQ(m_ctrl->EnumDevs(), 1);
    ASSERT_EQ(m_ctrl->m_nDevCount, 2);
    EXPECT_EQ(m_ctrl->QueryExtRom(), 1);
    EXPECT_EQ(m_ctrl->m_oDevs[0]->m_dwRomSize, 0x10000u);
    EXPECT_EQ(m_ctrl->m_oDevs[1]->m_dwRomSize, 4096u);

    // Camera 1 leaves the bus: its detection fails.
    auto f = m_world->camera(1).faults();
    f.vanishAtRequest = m_world->camera(1).requestCount() + 1;
    m_world->camera(1).setFaults(f);
    m_world->camera(0).clearLog();
    EXPECT_EQ(m_ctrl->QueryExtRom(), 0);
    EXPECT_EQ(m_ctrl->m_oDevs[0]->m_dwRomSize, 0x10000u);  // the cameras before keep what they got
    EXPECT_EQ(m_ctrl->m_oDevs[1]->m_dwRomSize, 0u);        // not detected
}

// One camera's failed detection must not cost the others their second pass: a blank
// camera's EEPROM probe leaves the controller on the I2C route, and only the ROM type sent
// afterwards puts it back on the SPI flash. The failing camera is left with size 0.
TEST_F(RegistryTest, EveryDetectedCameraGetsItsRomTypeWhateverTheOthersDid) {
    struct Case {
        const char* name;
        std::size_t cameras;
        std::size_t failing;
        std::function<void(lumo::os::emu::Faults&, std::uint64_t sent)> fault;
    };
    const Case cases[] = {
        {"SPI engine stuck, third of three", 3, 2, [](auto& f, auto) { f.spiEngineStuck = true; }},
        {"ROM selector fails, third of three", 3, 2, [](auto& f, auto) { f.failSelector = XU_CTRL_EXT_ROM; }},
        {"request 17 of detection, second of two", 2, 1, [](auto& f, auto sent) { f.failRequest = sent + 17; }},
        {"request 20 of detection, second of two", 2, 1, [](auto& f, auto sent) { f.failRequest = sent + 20; }},
        {"first request of detection, first of two", 2, 0, [](auto& f, auto sent) { f.failRequest = sent + 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_ctrl = std::make_unique<CLumoCtrl>();
        m_world = std::make_shared<lumo::os::emu::EmuWorld>();
        lumo::os::installDeviceWorld(m_world);
        for (std::size_t i = 0; i < c.cameras; ++i) add("QT7421");  // blank 64 KB flashes
        ASSERT_EQ(m_ctrl->EnumDevs(), 1);
        ASSERT_EQ(m_ctrl->m_nDevCount, static_cast<std::int32_t>(c.cameras));
        auto& bad = m_world->camera(c.failing);
        auto f = bad.faults();
        c.fault(f, bad.requestCount());
        bad.setFaults(f);

        EXPECT_EQ(m_ctrl->QueryExtRom(), 0);
        for (std::size_t i = 0; i < c.cameras; ++i) {
            const CLumoDev& dev = *m_ctrl->m_oDevs[i];
            if (i == c.failing) {
                EXPECT_EQ(dev.m_dwRomSize, 0u) << "camera " << i;
                continue;
            }
            EXPECT_EQ(dev.m_dwRomSize, 0x10000u) << "camera " << i;
            EXPECT_EQ(m_world->camera(i).romTypeCode(), kExtRomTypeSpi) << "camera " << i << " left off the flash";
        }
        m_ctrl.reset();
    }
}

std::wstring upper(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return s;
}

// Collects notices delivered on the world's monitor thread.
struct NoticeSink {
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::wstring>> notices;
    static void callback(void* context, std::uint32_t eventType, const TAVIX_DEVICE_INTERFACE_NOTICE* notice) {
        auto* self = static_cast<NoticeSink*>(context);
        std::lock_guard lock(self->mutex);
        self->notices.emplace_back(eventType, notice->dbcc_name);
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return notices.size();
    }
};

TEST_F(RegistryTest, DeviceChangeRegistration) {
    EXPECT_EQ(m_ctrl->DeviceChangeUnregister(), 0);  // none yet
    EXPECT_EQ(m_ctrl->DeviceChangeRegister(nullptr), 0);
    TAVIX_NOTICE_RECIPIENT noCallback{nullptr, nullptr};
    EXPECT_EQ(m_ctrl->DeviceChangeRegister(&noCallback), 0);

    NoticeSink sink;
    {
        // The record may go away after the call.
        TAVIX_NOTICE_RECIPIENT r{&NoticeSink::callback, &sink};
        ASSERT_EQ(m_ctrl->DeviceChangeRegister(&r), 1);
        ASSERT_EQ(m_ctrl->DeviceChangeRegister(&r), 1);  // replaces the first
    }
    EXPECT_NE(m_ctrl->m_hDevNotify, 0u);
    const std::size_t cam = add("QT7421");
    m_world->settle();
    const std::size_t perArrival = sink.count();
    ASSERT_GT(perArrival, 0u);
    {
        std::lock_guard lock(sink.mutex);
        bool capture = false;
        for (const auto& n : sink.notices) {
            EXPECT_EQ(n.first, TAVIX_DBT_DEVICEARRIVAL);
            capture = capture || upper(n.second) == upper(m_world->camera(cam).devicePath());
        }
        EXPECT_TRUE(capture) << "no notice for the video-capture interface; first: "
                             << std::string(sink.notices[0].second.begin(), sink.notices[0].second.end());
    }
    // Only one registration delivers: every interface arrives once.
    m_world->unplug(cam);
    m_world->settle();
    EXPECT_EQ(sink.count(), 2 * perArrival);

    EXPECT_EQ(m_ctrl->DeviceChangeUnregister(), 1);
    EXPECT_EQ(m_ctrl->m_hDevNotify, 0u);
    m_world->plug(cam);
    m_world->settle();
    EXPECT_EQ(sink.count(), 2 * perArrival);
}

// A registration without a recipient ends the one before it, which would otherwise go on
// delivering with no handle left to end it.
TEST_F(RegistryTest, RegistrationWithoutRecipientEndsTheEarlierOne) {
    NoticeSink sink;
    TAVIX_NOTICE_RECIPIENT r{&NoticeSink::callback, &sink};
    ASSERT_EQ(m_ctrl->DeviceChangeRegister(&r), 1);
    EXPECT_EQ(m_ctrl->DeviceChangeRegister(nullptr), 0);
    EXPECT_EQ(m_ctrl->m_hDevNotify, 0u);
    add("QT7421");
    m_world->settle();
    EXPECT_EQ(sink.count(), 0u) << "the earlier registration still delivers";
    EXPECT_EQ(m_ctrl->DeviceChangeUnregister(), 0);  // nothing left to end
}

}  // namespace
