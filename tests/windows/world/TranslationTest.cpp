// The Windows world's translation, driven through the SDK's exports with the fake COM objects
// and the fake device-path calls over an emulated camera: what reaches the system (the 32-byte
// node request, the data, the flags, the property-set block) byte for byte, overlapped
// completion now, later, never (cancelled) or failing, and COM references all released.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "FakeWin32DeviceApi.h"
#include "platform/ProcessEnd.h"
#include "platform/emu/EmuWorld.h"
#include "platform/windows/world/ComThread.h"
#include "platform/windows/world/WindowsWorld.h"
#include "sdk/LumoCtrl.h"
#include "sdk/LumoSDK.h"
#include "sdk/device/LumoDev.h"

namespace {

using namespace winfake;
namespace emu = lumo::os::emu;
using lumo::os::Guid;

std::wstring upper(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The request block's first bytes as the emulated camera's log says it must have arrived.
std::vector<std::uint8_t> expectedHeader(const emu::RequestRecord& r, std::size_t length) {
    std::vector<std::uint8_t> block(length, 0);
    const auto g = r.unit.toBytes();
    std::copy(g.begin(), g.end(), block.begin());
    putLe32(block.data() + 16, r.selector);
    putLe32(block.data() + 20, r.flags);
    if (length >= 28 && r.route == emu::Route::DevicePath) putLe32(block.data() + 24, r.nodeId);
    return block;
}

class WindowsWorldOverEmulatedCamera : public ::testing::Test {
protected:
    static constexpr const wchar_t* kUsbDevice = L"USB\\VID_2E1A&PID_7421\\5&2A3B4C&0&2";

    void start(const emu::CameraConfig& config) {
        clock = emu::VirtualClock::install();
        emulated = std::make_shared<emu::EmuWorld>();
        cam = emulated->addCamera(config);
        api = std::make_shared<FakeWin32DeviceApi>(emulated, behaviour);
        // The system's device tree: the camera is a function of a composite USB device on a root port.
        api->devNodes = {{camera().instanceId(), kUsbDevice, {}},
                         {kUsbDevice, L"", {L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"}}};
        propertySetCalls().clear();
        world = std::make_shared<lumo::os::winworld::CWindowsWorld>(api);
        lumo::os::installDeviceWorld(world);
    }
    void TearDown() override {
        TAVIX_FreeDevs();
        lumo::os::installDeviceWorld(nullptr);
        if (api) {
            EXPECT_EQ(api->openHandles(), 0u) << "a device handle was not closed";
            EXPECT_EQ(api->openDeviceSets(), 0u) << "a setup device set was not destroyed";
            EXPECT_EQ(api->waitsOnUnfinished, 0) << "a wait on a request nobody ends";
        }
        world.reset();
        api.reset();
        emulated.reset();
        EXPECT_EQ(liveObjects().load(), 0) << "a COM reference was not released";
    }
    std::uint8_t count() {
        std::uint8_t n = 0xEE;
        TAVIX_GetDevCount(&n);
        return n;
    }
    emu::EmuCamera& camera() { return emulated->camera(cam); }

    std::shared_ptr<emu::VirtualClock> clock;
    std::shared_ptr<emu::EmuWorld> emulated;
    std::size_t cam = 0;
    std::shared_ptr<ComBehaviour> behaviour = std::make_shared<ComBehaviour>();
    std::shared_ptr<FakeWin32DeviceApi> api;
    std::shared_ptr<lumo::os::winworld::CWindowsWorld> world;
};

// Every device-path request as the emulated camera logged it, against what reached DeviceIoControl.
void expectDevicePathTraffic(const std::vector<IoCall>& calls, const std::vector<emu::RequestRecord>& log) {
    ASSERT_EQ(calls.size(), log.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].code, 0x002F0003u);
        EXPECT_TRUE(calls[i].overlappedWithEvent);
        EXPECT_EQ(calls[i].input, expectedHeader(log[i], 32));
        EXPECT_EQ(log[i].flags, log[i].set ? 0x10000002u : 0x10000001u);
        EXPECT_EQ(calls[i].outLength, log[i].propertyLength);
        if (log[i].set) {
            EXPECT_EQ(calls[i].dataSent, log[i].data);
        }
    }
}

class ClassDriverCompletion : public WindowsWorldOverEmulatedCamera,
                              public ::testing::WithParamInterface<Completion> {};

TEST_P(ClassDriverCompletion, EnumeratesIdentifiesAndRoundTripsTheRom) {
    start(emu::CameraConfig{});
    api->completion = GetParam();
    ASSERT_EQ(TAVIX_EnumDevs(), 1);
    ASSERT_EQ(count(), 1);

    ASSERT_EQ(api->openedPaths.size(), 1u);
    EXPECT_EQ(api->openedPaths[0], upper(camera().devicePath()));
    EXPECT_EQ(api->openArgs[0].access, 0xC0000000u);  // read and write
    EXPECT_EQ(api->openArgs[0].share, 0u);            // exclusive
    EXPECT_EQ(api->openArgs[0].creation, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(api->openArgs[0].flags, 0x40000080u);  // overlapped, normal

    std::uint16_t vid = 0, pid = 0, bcd = 0;
    EXPECT_EQ(TAVIX_GetPidVid(&vid, &pid, 0), 1);
    EXPECT_EQ(vid, 0x2E1A);
    EXPECT_EQ(pid, 0x7421);
    EXPECT_EQ(TAVIX_GetBcdDevice(&bcd, 0), 1);  // from the setup API's hardware IDs
    EXPECT_EQ(bcd, 0x0100);

    ASSERT_EQ(TAVIX_QueryExtRom(), 1);
    std::vector<std::uint8_t> data(32);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x5A ^ (i * 7));
    ASSERT_EQ(TAVIX_ExtRomWriteEnable(1, 0), 1);
    ASSERT_EQ(TAVIX_ExtRomWrite(0x1000, 32, data.data(), 0), 1);
    std::vector<std::uint8_t> back(32);
    ASSERT_EQ(TAVIX_ExtRomRead(0x1000, 32, back.data(), 0), 1);
    EXPECT_EQ(back, data);
    const auto rom = camera().rom();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), rom.begin() + 0x1000));

    expectDevicePathTraffic(api->ioCalls, camera().requests());
    EXPECT_TRUE(propertySetCalls().empty());
    EXPECT_EQ(api->outstanding(), 0u);
    if (GetParam() == Completion::Later) {
        ASSERT_EQ(api->waits.size(), api->ioCalls.size());
        for (DWORD ms : api->waits) EXPECT_EQ(ms, 2000u);
    } else {
        EXPECT_TRUE(api->waits.empty());  // completed at once: no wait
    }
    EXPECT_EQ(api->cancels, 0);
}

INSTANTIATE_TEST_SUITE_P(AtOnceAndLater, ClassDriverCompletion,
                         ::testing::Values(Completion::AtOnce, Completion::Later));

TEST_F(WindowsWorldOverEmulatedCamera, RequestsThatFailOrNeverCompleteFailAndLeaveNothingRunning) {
    start(emu::CameraConfig{});
    ASSERT_EQ(TAVIX_EnumDevs(), 1);
    std::uint8_t value[2] = {};
    ASSERT_EQ(TAVIX_RegRead(0x0100, 2, value, 0), 1);
    struct Case {
        Completion how;
        int cancels;  // the never-completing request is cancelled and waited for
    };
    for (const Case& c :
         {Case{Completion::Never, 1}, Case{Completion::Refused, 0}, Case{Completion::LaterFailing, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.how));
        api->completion = c.how;
        api->cancels = 0;
        api->cancelWaits = 0;
        api->waits.clear();
        EXPECT_EQ(TAVIX_RegRead(0x0100, 2, value, 0), 0);
        EXPECT_EQ(api->outstanding(), 0u);
        EXPECT_EQ(api->cancels, c.cancels);
        EXPECT_EQ(api->cancelWaits, c.cancels);
        if (c.how != Completion::Refused) {
            ASSERT_FALSE(api->waits.empty());
            EXPECT_EQ(api->waits.front(), 2000u);
        }
    }
    api->completion = Completion::AtOnce;
    EXPECT_EQ(TAVIX_RegRead(0x0100, 2, value, 0), 1);  // the camera is still usable
}

// The registry takes each camera's place from the world while it enumerates, and asks again
// for a path: once the system no longer knows the camera, the place is unknown and the camera,
// removed by its path, is listed as having left with the port it had.
TEST_F(WindowsWorldOverEmulatedCamera, TheRegistryKnowsWhereTheCameraSits) {
    start(emu::CameraConfig{});
    ASSERT_EQ(TAVIX_EnumDevs(), 1);
    char port[TAVIX_PLACE_TEXT_SIZE] = "?", serial[TAVIX_PLACE_TEXT_SIZE] = "?";
    ASSERT_EQ(TAVIX_GetDevPort(port, sizeof port, 0), 1);
    ASSERT_EQ(TAVIX_GetDevSerial(serial, sizeof serial, 0), 1);
    EXPECT_STREQ(port, "1400-2");
    EXPECT_STREQ(serial, "");  // the USB device's instance ID was generated

    std::wstring path = upper(camera().devicePath());
    api->devNodes.clear();  // unplugged
    EXPECT_EQ(TAVIX_GetPlaceOfPath(path.c_str(), port, sizeof port, serial, sizeof serial), 0);
    EXPECT_STREQ(port, "");
    ASSERT_EQ(TAVIX_DevsDelByPath(path), 1);
    std::uint32_t left = 0;
    ASSERT_EQ(TAVIX_GetNotAdmittedCount(&left), 1);
    ASSERT_EQ(left, 1u);
    char reason[TAVIX_PLACE_TEXT_SIZE] = {};
    ASSERT_EQ(TAVIX_GetNotAdmitted(0, port, sizeof port, serial, sizeof serial, reason, sizeof reason), 1);
    EXPECT_STREQ(port, "1400-2");
    EXPECT_STREQ(reason, "left the bus");
}

// One request on the world's device handle: pending until waited for, or cancelled (also by
// dropping it), the caller's buffer written only by a completion.
TEST_F(WindowsWorldOverEmulatedCamera, PendingRequestIsCompletedByTheWaitOrCancelled) {
    emu::CameraConfig config;
    start(config);
    std::uint32_t error = 0;
    auto handle = world->CreateFile(upper(camera().devicePath()), 0xC0000000, 0, 0x40000080, &error);
    ASSERT_TRUE(handle) << error;
    std::uint8_t request[32] = {};
    const auto unit = lumo::os::guids::kVendorXu.toBytes();
    std::copy(unit.begin(), unit.end(), request);
    putLe32(request + 16, 0x16);        // control version
    putLe32(request + 20, 0x10000001);  // get, topology
    putLe32(request + 24, *emu::nodeOf(config, emu::NodeType::Vendor));
    std::uint8_t atOnce[11] = {};
    std::uint32_t returned = 0;
    ASSERT_TRUE(handle->DeviceIoControl(0x002F0003, request, 32, atOnce, 11, &returned, nullptr, &error));
    EXPECT_EQ(returned, 11u);

    enum class End { Wait, Cancel, Drop };
    struct Case {
        Completion how;
        End end;
        std::uint32_t wait;  // what the wait says
    };
    for (const Case& c :
         {Case{Completion::Later, End::Wait, WAIT_OBJECT_0}, Case{Completion::Never, End::Cancel, WAIT_TIMEOUT},
          Case{Completion::Never, End::Drop, WAIT_TIMEOUT}}) {
        SCOPED_TRACE(static_cast<int>(c.end));
        api->completion = c.how;
        api->cancels = api->cancelWaits = 0;
        std::uint8_t out[11] = {};
        std::unique_ptr<lumo::os::IPendingIo> pending;
        EXPECT_FALSE(handle->DeviceIoControl(0x002F0003, request, 32, out, 11, &returned, &pending, &error));
        EXPECT_EQ(error, 997u);  // ERROR_IO_PENDING
        ASSERT_TRUE(pending);
        EXPECT_EQ(std::count(out, out + 11, 0), 11);  // nothing written before completion
        EXPECT_EQ(pending->Wait(2000), c.wait);
        if (c.end == End::Wait) {
            EXPECT_TRUE(pending->GetResult(&returned, &error));
            EXPECT_EQ(returned, 11u);
            EXPECT_TRUE(std::equal(out, out + 11, atOnce));
        } else if (c.end == End::Cancel) {
            pending->Cancel();
        }
        pending.reset();
        EXPECT_EQ(api->cancels, c.end == End::Wait ? 0 : 1);
        EXPECT_EQ(api->cancelWaits, api->cancels);
        EXPECT_EQ(api->outstanding(), 0u);
        if (c.end != End::Wait) {
            EXPECT_EQ(std::count(out, out + 11, 0), 11);
        }
    }
    handle.reset();
    EXPECT_EQ(api->openHandles(), 0u);
}

TEST_F(WindowsWorldOverEmulatedCamera, MakerDriverCameraIsDrivenThroughThePropertySet) {
    emu::CameraConfig config;
    config.driver = emu::DriverMode::Maker;
    start(config);
    ASSERT_EQ(TAVIX_EnumDevs(), 1);
    ASSERT_EQ(TAVIX_QueryExtRom(), 1);
    std::vector<std::uint8_t> back(16);
    ASSERT_EQ(TAVIX_ExtRomRead(0x0000, 16, back.data(), 0), 1);
    const auto rom = camera().rom();
    EXPECT_TRUE(std::equal(back.begin(), back.end(), rom.begin()));

    EXPECT_TRUE(api->ioCalls.empty());  // the device path is opened but never used in this mode
    const auto log = camera().requests();
    const auto& calls = propertySetCalls();
    ASSERT_EQ(calls.size(), log.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].instanceLength, 32u);
        if (log[i].isVendor()) {  // the fixed 56-byte block, grown for the 35-byte sequence data
            EXPECT_EQ(calls[i].dataLength, std::max<std::uint32_t>(56, 24 + emu::vendorControlLength(log[i].selector)));
        }
        EXPECT_TRUE(calls[i].instanceIsBlockData);
        EXPECT_EQ(calls[i].id, log[i].selector);
        EXPECT_EQ(lumo::os::winworld::fromSystemGuid(calls[i].propSet), log[i].unit);
        EXPECT_EQ(log[i].flags, log[i].set ? 2u : 1u);
        const auto header = expectedHeader(log[i], 24);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), calls[i].block.begin()));
    }
}

// At process exit the library's registry leaves the cameras a host kept registered to the
// system: the modules of their COM objects may be unloaded already. (The registry here stands
// for the library's own as its unload at process exit destroys it.)
TEST_F(WindowsWorldOverEmulatedCamera, AtProcessEndTheRegistryReleasesNoComObject) {
    start(emu::CameraConfig{});
    ASSERT_EQ(TAVIX_EnumDevs(), 1);
    const int held = liveObjects().load();
    ASSERT_GT(held, 0);
    std::vector<CLumoDev*> devs;
    {
        CLumoCtrl ending;
        ending.m_oDevs.swap(CLumoCtrl::Instance().m_oDevs);
        std::swap(ending.m_nDevCount, CLumoCtrl::Instance().m_nDevCount);
        devs = ending.m_oDevs;
        lumo::os::SetProcessEnding(true);
    }
    lumo::os::SetProcessEnding(false);
    EXPECT_EQ(liveObjects().load(), held) << "a COM reference was released at process end";
    for (CLumoDev* dev : devs) delete dev;  // what the system takes back at process end
}

// A filter bound on a worker that has ended since, used from another worker and released from a
// third thread: every COM call is made on the world's COM thread, in the one apartment that
// holds the objects, never on the callers' threads.
TEST_F(WindowsWorldOverEmulatedCamera, EveryComCallIsMadeOnTheComThreadWhoeverCalls) {
    emu::CameraConfig config;
    config.driver = emu::DriverMode::Maker;  // the ROM is read through the filter's property set
    start(config);
    clearComCallThreads();
    std::set<DWORD> callers{::GetCurrentThreadId()};
    auto onWorker = [&](auto fn) {
        std::thread([&] {
            callers.insert(::GetCurrentThreadId());
            fn();
        }).join();
    };
    onWorker([] { ASSERT_EQ(TAVIX_EnumDevs(), 1); });  // binds the filter, then ends
    onWorker([] {
        ASSERT_EQ(TAVIX_QueryExtRom(), 1);
        std::uint8_t back[16] = {};
        ASSERT_EQ(TAVIX_ExtRomRead(0x0000, sizeof back, back, 0), 1);
    });
    EXPECT_FALSE(propertySetCalls().empty());
    TAVIX_FreeDevs();  // releases the filter here
    EXPECT_EQ(liveObjects().load(), 0);
    const std::set<DWORD> used = comCallThreads();
    EXPECT_EQ(used, std::set<DWORD>{lumo::os::winworld::comThreadId()});
    for (DWORD caller : callers) EXPECT_EQ(used.count(caller), 0u) << "a COM call on a caller's thread";
}

TEST_F(WindowsWorldOverEmulatedCamera, PropertyPageValuesComeFromProcAmpAndCameraControl) {
    start(emu::CameraConfig{});
    ASSERT_EQ(TAVIX_EnumDevs(), 1);
    TAVIX_PROP_PAGE_CTRL pu[TAVIX_PU_COUNT] = {};
    TAVIX_PROP_PAGE_CTRL ct[TAVIX_CT_COUNT] = {};
    pu[0].Enable = 1;  // brightness
    ct[7].Enable = 1;  // auto-exposure priority, property 19
    ASSERT_EQ(TAVIX_GetPropPageCurVal(pu, ct, 0), 1);

    // the same values straight from the emulated filter
    std::shared_ptr<lumo::os::IEnumMoniker> walk;
    std::shared_ptr<lumo::os::IMoniker> moniker;
    std::shared_ptr<lumo::os::ICaptureFilter> filter;
    ASSERT_EQ(emulated->CreateClassEnumerator(lumo::os::guids::kVideoInputDeviceCategory, &walk), 0u);
    ASSERT_EQ(walk->Next(&moniker), 0u);
    ASSERT_EQ(moniker->BindToObject(&filter), 0u);
    std::shared_ptr<lumo::os::IVideoProcAmp> procAmp;
    std::shared_ptr<lumo::os::ICameraControl> cameraControl;
    ASSERT_EQ(filter->QueryVideoProcAmp(&procAmp), 0u);
    ASSERT_EQ(filter->QueryCameraControl(&cameraControl), 0u);
    std::int32_t min = 0, max = 0, step = 0, def = 0, flags = 0, value = 0;
    procAmp->GetRange(0, &min, &max, &step, &def, &flags);
    procAmp->Get(0, &value, &flags);
    EXPECT_EQ(pu[0].Min, min);
    EXPECT_EQ(pu[0].Max, max);
    EXPECT_EQ(pu[0].Default, def);
    EXPECT_EQ(pu[0].Val, value);
    cameraControl->Get(19, &value, &flags);
    EXPECT_EQ(ct[7].Val, value);
}

// A camera's setup entry as the world reads it, from its interface path: an instance ID longer
// than the first read's buffer is read again at its size; the hardware IDs come whole from
// their multi-string. A path of no present camera has no entry.
TEST_F(WindowsWorldOverEmulatedCamera, SetupEntryIsReadWholeFromTheInterfacePath) {
    emu::CameraConfig config;
    config.instance = "7&" + std::string(300, 'A') + "&0&0000";
    start(config);
    lumo::os::SetupDevice entry;
    ASSERT_TRUE(world->SetupDeviceOfInterface(camera().devicePath(), &entry));
    EXPECT_EQ(entry.instanceId, camera().instanceId());
    lumo::os::SetupDevice direct;
    ASSERT_TRUE(emulated->SetupDeviceOfInterface(camera().devicePath(), &direct));
    EXPECT_EQ(entry.hardwareIds, direct.hardwareIds);
    EXPECT_FALSE(entry.hardwareIds.empty());

    emulated->unplug(cam);
    EXPECT_FALSE(world->SetupDeviceOfInterface(camera().devicePath(), &entry));
}

// Windows installs a camera in the setup class its driver names: "Image" for the older drivers,
// "Camera" for the current ones. The release number comes from the camera's own setup entry
// whatever its class, so both are admitted.
TEST_F(WindowsWorldOverEmulatedCamera, CamerasOfEitherSetupClassAreAdmitted) {
    const Guid kCameraSetupClass{0xCA3E7AB9, 0xB4C3, 0x4AE6, {0x82, 0x51, 0x57, 0x9E, 0xF9, 0x33, 0x89, 0x0F}};
    const struct {
        const char* setupClass;
        Guid guid;
    } cases[] = {{"Image", lumo::os::guids::kImageSetupClass}, {"Camera", kCameraSetupClass}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setupClass);
        start(emu::CameraConfig{});
        api->setupClasses[camera().instanceId()] = c.guid;
        EXPECT_EQ(TAVIX_EnumDevs(), 1);
        EXPECT_EQ(count(), 1);
        std::uint16_t bcd = 0;
        EXPECT_EQ(TAVIX_GetBcdDevice(&bcd, 0), 1);
        EXPECT_EQ(bcd, 0x0100);
        TearDown();
        api.reset();
    }
}

// Candidates the library cannot drive are dropped, the walk goes on and nothing leaks; an
// empty category and an enumerator that cannot be made fail the enumeration.
TEST_F(WindowsWorldOverEmulatedCamera, CandidatesThatCannotBeDrivenAreDropped) {
    struct Case {
        const char* what;
        void (*arrange)(emu::CameraConfig&, ComBehaviour&);
        std::int32_t result;  // TAVIX_EnumDevs
        std::uint32_t walk;   // the world's CreateClassEnumerator
    };
    const Case cases[] = {
        {"property bag value not text", [](emu::CameraConfig&, ComBehaviour& b) { b.friendlyNameNotText = true; }, 1,
         0},
        {"no property set", [](emu::CameraConfig&, ComBehaviour& b) { b.noPropertySet = true; }, 1, 0},
        {"no topology", [](emu::CameraConfig& c, ComBehaviour&) { c.driver = emu::DriverMode::None; }, 1, 0},
        {"another vendor's chip", [](emu::CameraConfig& c, ComBehaviour&) { c.chip = "other"; }, 1, 0},
        {"empty category", [](emu::CameraConfig&, ComBehaviour& b) { b.categoryResult = S_FALSE; }, 0, 1},
        {"no device enumerator", [](emu::CameraConfig&, ComBehaviour& b) { b.enumeratorResult = REGDB_E_CLASSNOTREG; },
         0, 0x80040154},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu::CameraConfig config;
        *behaviour = ComBehaviour{};
        c.arrange(config, *behaviour);
        start(config);
        std::shared_ptr<lumo::os::IEnumMoniker> walk;
        EXPECT_EQ(world->CreateClassEnumerator(lumo::os::guids::kVideoInputDeviceCategory, &walk), c.walk);
        EXPECT_EQ(walk != nullptr, c.walk == 0);
        walk.reset();
        EXPECT_EQ(TAVIX_EnumDevs(), c.result);
        EXPECT_EQ(count(), 0);
        TearDown();
        api.reset();
    }
}

}  // namespace
