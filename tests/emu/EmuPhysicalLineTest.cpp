// The emulated line behaves as a physical one: a camera whose section leaves the line file is
// released as a shift's taken camera is; a camera that left the bus stays gone until its section
// is removed and added again; a camera taken away during its reset does not come back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>

#include "platform/emu/EmuLineFollower.h"
#include "platform/emu/EmuShift.h"
#include "tests/emu/EmuTestClient.h"

namespace lumo::os::emu::test {
namespace {

constexpr std::uint32_t kArrival = DBT_DEVICEARRIVAL;
constexpr std::uint32_t kRemoval = DBT_DEVICEREMOVECOMPLETE;
using Types = std::vector<std::uint32_t>;

std::wstring upper(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

// Holds the world's notices back: the world's monitor waits inside the first notice that matches
// until the test opens it, so no other notice is delivered and no timer of the world fires
// meanwhile, whatever the clock does.
class MonitorPark {
public:
    void arm(std::uint32_t type, std::wstring path) {
        std::lock_guard lock(m_mu);
        m_type = type;
        m_path = std::move(path);
        m_armed = true;
        m_parked = false;
        m_open = false;
    }
    // Called by the world's monitor for every notice.
    void notice(std::uint32_t type, const std::wstring& path) {
        std::unique_lock lock(m_mu);
        if (!m_armed || type != m_type || path != m_path) return;
        m_armed = false;
        m_parked = true;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_open; });
    }
    // A bound only so that a broken world ends the test with a failure instead of a hang.
    bool waitParked() {
        std::unique_lock lock(m_mu);
        return m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_parked; });
    }
    void open() {
        std::lock_guard lock(m_mu);
        m_armed = false;
        m_open = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::uint32_t m_type = 0;
    std::wstring m_path;
    bool m_armed = false, m_parked = false, m_open = true;
};

// A host's hold on a camera, taken while it was there: a device-path handle, and for a camera of
// the maker's driver the property set of its capture filter.
class Host {
public:
    Host(EmuWorld& world, std::size_t index) : m_client(world, index) {
        if (world.camera(index).config().driver != DriverMode::Maker) return;
        std::shared_ptr<IEnumMoniker> walk;
        std::shared_ptr<IMoniker> moniker;
        if (world.CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk) != S_OK) return;
        std::shared_ptr<IPropertyBag> bag;
        while (walk->Next(&moniker) == S_OK) {
            std::shared_ptr<ICaptureFilter> filter;
            if (moniker->BindToObject(&filter) != S_OK) continue;
            std::shared_ptr<IKsPropertySet> set;
            if (filter->QueryPropertySet(&set) == S_OK) {
                // the first camera of the line is the first candidate
                m_set = set;
                return;
            }
        }
    }
    // Asks the camera its hardware version.
    bool ask() {
        if (m_set) {
            std::array<std::uint8_t, 56> block{};
            block[20] = 0x01;
            block[23] = 0x10;
            std::uint32_t returned = 0;
            return m_set->Get(guids::kVendorXu, 0x0A, block.data(), 24, block.data(), 56, &returned) == S_OK;
        }
        Bytes hw(1);
        return m_client.get(0x0A, hw);
    }
    Client& client() { return m_client; }

private:
    Client m_client;
    std::shared_ptr<IKsPropertySet> m_set;
};

class PhysicalLine : public ::testing::Test {
public:  // the cases' acts reach the line through the fixture
    void SetUp() override {
        clock = VirtualClock::install();
        dir = std::filesystem::temp_directory_path() /
              ("lumo-physical-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        down();
        installClock(nullptr);
        std::filesystem::remove_all(dir);
    }
    // Takes the line down (between the cases of a table too).
    void down() {
        park.open();
        world.reset();
        std::lock_guard lock(seenMu);
        seen.clear();
    }
    std::string write(const std::string& text) {
        const auto p = dir / "line.ini";
        std::ofstream(p) << text;
        return p.string();
    }
    // Loads a line from this text; its host hears every notice from then on.
    void load(const std::string& text) {
        down();
        std::string error;
        world = loadLineFile(write(text), &error);
        ASSERT_TRUE(world) << error;
        std::uint32_t err = 0;
        world->RegisterDeviceNotification(
            [this](std::uint32_t type, const DeviceInterfaceNotice& n) {
                if (!(n.classGuid == guids::kVideoCaptureInterfaceClass)) return;
                {
                    std::lock_guard lock(seenMu);
                    seen.emplace_back(type, upper(n.name));
                }
                park.notice(type, upper(n.name));
            },
            DeviceInterfaceNotice{}, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, &err);
        world->settle();
        std::lock_guard lock(seenMu);
        seen.clear();
    }
    // The line file edited to this text, as the follower brings a running line in line with it.
    void edit(const std::string& text) {
        LineDescription line;
        std::string error;
        ASSERT_TRUE(parseLineFile(write(text), &line, &error)) << error;
        followLine(*world, line);
    }
    // The notices the host received for the camera at this index.
    Types noticesOf(std::size_t index) {
        const std::wstring path = world->camera(index).devicePath();
        std::lock_guard lock(seenMu);
        Types out;
        for (const auto& [type, p] : seen)
            if (p == path) out.push_back(type);
        return out;
    }

    std::shared_ptr<VirtualClock> clock;
    std::shared_ptr<EmuWorld> world;
    std::filesystem::path dir;
    MonitorPark park;
    std::mutex seenMu;
    std::vector<std::pair<std::uint32_t, std::wstring>> seen;
};

// A camera whose section is removed is released: its ROM, its controller's memories and its
// request log go; its index stays valid, the host's handle on it fails, the rest of the line is
// untouched. A ROM in the line's romdir stays in its file, as a physical camera's ROM stays in it.
TEST_F(PhysicalLine, ASectionRemovedReleasesItsCamera) {
    struct Case {
        const char* what;
        const char* line;
        const char* without;  // the line after the edit
        const char* romFile;  // the released camera's ROM file, relative to the line file
    };
    const Case cases[] = {
        {"flash in memory", "[camera 1]\n[camera 2]\n", "[camera 2]\n", nullptr},
        {"EEPROM in memory", "[camera 1]\nrom = eeprom:2048\n[camera 2]\n", "[camera 2]\n", nullptr},
        {"the maker's driver", "[camera 1]\ndriver = maker\n[camera 2]\n", "[camera 2]\n", nullptr},
        {"ROM in a file", "[line]\nromdir = roms\n[camera 1]\n[camera 2]\n", "[line]\nromdir = roms\n[camera 2]\n",
         "roms/camera-1.rom"},
        {"the last section removed", "[camera 1]\n", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.line);
        {
            Host host(*world, 0);
            ASSERT_TRUE(host.ask());
            world->camera(0).writeRom(0, {'J'});
            ASSERT_FALSE(world->camera(0).requests().empty());
            const std::size_t before = world->cameraCount();

            edit(c.without);
            world->settle();
            EmuCamera& gone = world->camera(0);
            EXPECT_EQ(gone.config().name, "camera 1") << "its index stays valid";
            EXPECT_FALSE(gone.present());
            EXPECT_TRUE(gone.rom().empty()) << "its ROM is released";
            EXPECT_EQ(gone.romSize(), 0u);
            EXPECT_TRUE(gone.requests().empty()) << "its request log is released";
            EXPECT_EQ(gone.reg(0x0020), 0u);
            EXPECT_FALSE(host.ask()) << "the host's hold on it fails";
            EXPECT_EQ(noticesOf(0), Types{kRemoval});
            EXPECT_FALSE(world->findCamera("camera 1")) << "no camera of the line has that section any more";
            EXPECT_EQ(world->cameraCount(), before);
            if (before > 1) {
                EXPECT_TRUE(world->camera(1).present()) << "the other camera stays";
                EXPECT_EQ(world->camera(1).romSize(), 0x10000u);
                EXPECT_TRUE(Host(*world, 1).ask());
            }
            if (c.romFile) {
                std::ifstream rom(dir / c.romFile, std::ios::binary);
                char first = 0;
                EXPECT_TRUE(rom.get(first));
                EXPECT_EQ(first, 'J') << "the ROM file keeps what was written";
            }
        }  // the host lets go of its handle after the camera was released
        down();
    }
}

// A camera added again after its section was removed is a new plug: a new index, its notices, a
// ROM as its section describes it (in memory: from its image; in the romdir: as its file holds it).
TEST_F(PhysicalLine, ASectionAddedAgainIsANewPlug) {
    struct Case {
        const char* what;
        const char* line;
        const char* without;
        std::uint8_t first;  // the first ROM byte of the camera added again
    };
    const Case cases[] = {
        {"ROM in memory", "[camera 1]\n[camera 2]\n", "[camera 2]\n", 0xFF},
        {"ROM in a file", "[line]\nromdir = roms\n[camera 1]\n[camera 2]\n", "[line]\nromdir = roms\n[camera 2]\n",
         'J'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.line);
        world->camera(0).writeRom(0, {'J'});
        edit(c.without);
        edit(c.line);
        world->settle();
        const auto again = world->findCamera("camera 1");
        ASSERT_TRUE(again);
        EXPECT_NE(*again, 0u) << "a new camera";
        EXPECT_TRUE(world->camera(*again).present());
        EXPECT_TRUE(world->camera(0).rom().empty());
        EXPECT_EQ(noticesOf(0), Types{kRemoval});
        EXPECT_EQ(noticesOf(*again), Types{kArrival});
        ASSERT_EQ(world->camera(*again).romSize(), 0x10000u);
        EXPECT_EQ(world->camera(*again).rom()[0], c.first);
        EXPECT_TRUE(Host(*world, *again).ask());
        down();
    }
}

// A camera that left the bus stays gone at every later edit of the line file while its section
// stays; removing its section and adding it again plugs a camera again.
TEST_F(PhysicalLine, AVanishedCameraStaysGoneUntilItsSectionIsRemovedAndAddedAgain) {
    struct Case {
        const char* what;
        const char* keys;  // of camera 1's section
        std::function<void(PhysicalLine&)> leave;
    };
    const Case cases[] = {
        {"vanish_at in its section", "vanish_at = 2\n",
         [](PhysicalLine& t) {
             Host host(*t.world, 0);
             EXPECT_TRUE(host.ask());
             EXPECT_FALSE(host.ask());
         }},
        {"vanish set while it runs", "",
         [](PhysicalLine& t) {
             Faults f;
             f.vanishAtRequest = t.world->camera(0).requestCount() + 1;
             t.world->camera(0).setFaults(f);
             EXPECT_FALSE(Host(*t.world, 0).ask());
         }},
        {"pulled out by the test", "", [](PhysicalLine& t) { t.world->unplug(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = std::string("[camera 1]\n") + c.keys + "[camera 2]\n";
        load(line);
        c.leave(*this);
        world->settle();
        ASSERT_FALSE(world->camera(0).present());
        const std::string edits[] = {
            line + "[camera 3]\n",                  // a camera added
            line + "[camera 3]\nserial = S3\n",     // another section changed
            std::string("[camera 2]\n[camera 1]\n") + c.keys,  // the sections reordered
            line,                                    // a camera removed
        };
        for (const auto& text : edits) {
            edit(text);
            world->settle();
            EXPECT_FALSE(world->camera(0).present()) << "after the edit to:\n" << text;
        }
        EXPECT_EQ(noticesOf(0), Types{kRemoval});
        edit("[camera 2]\n");
        world->settle();
        EXPECT_EQ(noticesOf(0), Types{kRemoval}) << "a camera gone leaves once";
        edit(line);
        world->settle();
        const auto again = world->findCamera("camera 1");
        ASSERT_TRUE(again);
        EXPECT_NE(*again, 0u);
        EXPECT_TRUE(world->camera(*again).present()) << "back after its section was removed and added";
        EXPECT_EQ(noticesOf(*again), Types{kArrival});
        EXPECT_FALSE(world->camera(0).present());
        down();
    }
}

// A camera taken away while it is away for its reset, whoever takes it and whenever during the
// reset, does not come back when its reset time is up: its host sees one removal and nothing
// after. One put back into its port arrives once, after its removal.
TEST_F(PhysicalLine, ACameraRemovedDuringItsResetDoesNotComeBack) {
    enum class When { BeforeItsRemovalNotices, AfterItsRemovalNotices };
    struct How {
        const char* what;
        std::function<void(PhysicalLine&)> act;
        Types expected;  // the host's notices of the camera from its reset on
        bool present;    // at the end
        bool returning;  // still on its way back right after the act
    };
    const How hows[] = {
        {"its section removed from the line file", [](PhysicalLine& t) { t.edit("[camera 2]\n"); }, {kRemoval},
         false, false},
        {"taken away for good, as the shift's operator takes a camera",
         [](PhysicalLine& t) { t.world->release(0); }, {kRemoval}, false, false},
        {"pulled out by the test", [](PhysicalLine& t) { t.world->unplug(0); }, {kRemoval}, false, false},
        {"pulled out and put back by the test",
         [](PhysicalLine& t) {
             t.world->unplug(0);
             t.world->plug(0);
         },
         {kRemoval, kArrival}, true, false},
        {"left in its port", [](PhysicalLine&) {}, {kRemoval, kArrival}, true, true},
    };
    for (const When when : {When::BeforeItsRemovalNotices, When::AfterItsRemovalNotices}) {
        for (const How& how : hows) {
            SCOPED_TRACE(std::string(how.what) + (when == When::BeforeItsRemovalNotices
                                                      ? ", before its removal notices"
                                                      : ", after its removal notices"));
            load("[camera 1]\n[camera 2]\n");
            Host host(*world, 0);
            if (when == When::BeforeItsRemovalNotices) {
                // a camera outside the line's sections whose arrival holds the world's notices
                CameraConfig gate;
                gate.name = "gate";
                gate.port = "9-9";
                gate.instance = "gate";
                park.arm(kArrival, world->camera(world->addCamera(gate, false)).devicePath());
                world->plug(world->cameraCount() - 1);
                ASSERT_TRUE(park.waitParked());
                ASSERT_TRUE(host.client().write(0x06, 0x0026, {0x10}));
            } else {
                park.arm(kRemoval, world->camera(0).devicePath());
                ASSERT_TRUE(host.client().write(0x06, 0x0026, {0x10}));
                ASSERT_TRUE(park.waitParked());
            }
            ASSERT_TRUE(world->returning(0));
            how.act(*this);
            EXPECT_EQ(world->returning(0), how.returning) << "a camera taken away is not on its way back";
            park.open();
            world->settle();
            EXPECT_EQ(noticesOf(0), how.expected);
            EXPECT_EQ(world->camera(0).present(), how.present);
            EXPECT_FALSE(world->returning(0));
            if (how.present) {
                EXPECT_TRUE(Host(*world, 0).ask());
            }
            down();
        }
    }
}

// The shift's operator takes a camera away once its verdict is shown, which can be while the
// camera is away for its reset: it does not come back either.
TEST_F(PhysicalLine, TheShiftsOperatorTakingACameraDuringItsResetKeepsItAway) {
    load("");
    ShiftSetup setup;
    setup.ports = {"2-1"};
    setup.cameras = 2;
    setup.handlingMs = 0;
    setup.removalMs = 0;
    EmuShiftOperator op(*world, setup, [](const std::string&) { return true; });
    ASSERT_TRUE(op.Step());  // the first camera plugged
    world->settle();
    const std::size_t w = op.WorldIndex(0);
    Client client(*world, w);
    park.arm(kRemoval, world->camera(w).devicePath());
    ASSERT_TRUE(client.write(0x06, 0x0026, {0x10}));
    ASSERT_TRUE(park.waitParked());
    ASSERT_TRUE(op.Step());  // its verdict is shown
    ASSERT_TRUE(op.Step());  // taken away
    EXPECT_EQ(op.TakenAway(), 1u);
    EXPECT_FALSE(world->returning(w));
    park.open();
    world->settle();
    EXPECT_FALSE(world->camera(w).present());
    EXPECT_EQ(noticesOf(w), (Types{kArrival, kRemoval}));
}

// The follower itself: a section removed from the file on disk releases its camera, a vanished
// camera stays gone while the file changes, and its section added again brings one back.
TEST_F(PhysicalLine, TheFollowerReleasesAndKeepsVanishedCamerasGone) {
    load("[camera 1]\nvanish_at = 1\n[camera 2]\n");
    const std::string path = (dir / "line.ini").string();
    EmuLineFollower follower(world, path);
    EXPECT_FALSE(Host(*world, 0).ask());
    world->settle();
    write("[camera 1]\nvanish_at = 1\n[camera 2]\n[camera 3]\n");
    follower.poll();
    world->settle();
    EXPECT_FALSE(world->camera(0).present()) << "a vanished camera stays gone";
    EXPECT_TRUE(world->camera(2).present());
    write("[camera 2]\n[camera 3]\nserial = S3\n");
    follower.poll();
    world->settle();
    EXPECT_TRUE(world->camera(0).rom().empty()) << "its section removed releases it";
    write("[camera 2]\n[camera 3]\nserial = S3\n[camera 1]\n");
    follower.poll();
    world->settle();
    const auto again = world->findCamera("camera 1");
    ASSERT_TRUE(again);
    EXPECT_TRUE(world->camera(*again).present());
    EXPECT_EQ(noticesOf(*again), Types{kArrival});
}

// A line file being written over is empty for a moment (truncated, its text still to come): the
// follower keeps the line as it is instead of taking every camera away; a line without cameras
// says so.
TEST_F(PhysicalLine, TheFollowerTakesAnEmptyFileForOneBeingWritten) {
    load("[camera 1]\n[camera 2]\n");
    world->camera(0).writeRom(0, {'J'});
    const std::string path = (dir / "line.ini").string();
    EmuLineFollower follower(world, path);
    write("");
    follower.poll();
    world->settle();
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(world->camera(i).present()) << i;
        EXPECT_TRUE(noticesOf(i).empty()) << i;
    }
    EXPECT_EQ(world->camera(0).rom()[0], 'J');
    write("[camera 1]\n[camera 2]\n");
    follower.poll();
    world->settle();
    EXPECT_EQ(world->cameraCount(), 2u) << "the same cameras";
    EXPECT_TRUE(world->camera(0).present());
    write("[line]\n");
    follower.poll();
    world->settle();
    EXPECT_TRUE(world->camera(0).rom().empty()) << "released";
    EXPECT_TRUE(world->camera(1).rom().empty()) << "released";
}

}  // namespace
}  // namespace lumo::os::emu::test
