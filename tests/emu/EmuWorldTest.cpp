// The world: plug and unplug notices, faults, line files and ROM backing files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/emu/EmuLineFollower.h"
#include "tests/emu/EmuTestClient.h"

namespace lumo::os::emu::test {
namespace {

using EmuWorldT = EmuFixture;

// One captured notice: its type, interface class and interface name.
struct Notice {
    std::uint32_t type;
    Guid cls;
    std::wstring name;
};

TEST_F(EmuWorldT, PlugAndUnplugNoticeEveryInterface) {
    std::vector<Notice> seen;
    std::uint32_t err = 0;
    DeviceInterfaceNotice all;
    // The first listener takes every interface class and keeps a handle for unregistering; the
    // second counts only video-capture notices.
    const auto h = world->RegisterDeviceNotification(
        [&](std::uint32_t t, const DeviceInterfaceNotice& n) {
            seen.push_back({t, n.classGuid, n.name});
        },
        all, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, &err);
    DeviceInterfaceNotice only;
    only.classGuid = guids::kVideoCaptureInterfaceClass;
    int capture = 0;
    world->RegisterDeviceNotification([&](std::uint32_t, const DeviceInterfaceNotice&) { ++capture; }, only, 0, &err);
    // Plugging then unplugging one camera, counted after settle(), gives six notices across all
    // classes, two of them for the capture class, with an arrival at index 0 and a removal at
    // index 3.
    add(CameraConfig{});
    world->unplug(0);
    world->settle();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(capture, 2);
    EXPECT_EQ(seen[0].type, DBT_DEVICEARRIVAL);
    EXPECT_EQ(seen[3].type, DBT_DEVICEREMOVECOMPLETE);
    std::wstring upperName = seen[0].name;
    // Once uppercased, the notice's name equals devicePath().
    for (auto& c : upperName) c = static_cast<wchar_t>(std::towupper(c));
    EXPECT_EQ(upperName, cam().devicePath());
    Bytes hw(1);
    // The client opened at plug time now fails with not-connected, and with no camera left the
    // enumerator reports S_FALSE.
    EXPECT_FALSE(client().get(0x0A, hw));
    EXPECT_EQ(client().lastError(), ERROR_DEVICE_NOT_CONNECTED);
    std::shared_ptr<IEnumMoniker> e;
    EXPECT_EQ(world->CreateClassEnumerator(guids::kVideoInputDeviceCategory, &e), S_FALSE);
    // After unregistering, the replug adds nothing to seen, while the still-registered capture
    // listener counts its third notice.
    EXPECT_TRUE(world->UnregisterDeviceNotification(h, &err));
    world->plug(0);
    world->settle();
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_EQ(capture, 3);
}

TEST_F(EmuWorldT, FaultsDoWhatTheySay) {
    add(CameraConfig{});
    Bytes hw(1);
    Faults f;
    // failRequest counts from the camera's running total, so +2 fails only the second get and the
    // third succeeds again; failSelector fails every 0x0C request.
    f.failRequest = cam().requestCount() + 2;
    f.failSelector = 0x0C;
    cam().setFaults(f);
    EXPECT_TRUE(client().get(0x0A, hw));
    EXPECT_FALSE(client().get(0x0A, hw));
    EXPECT_TRUE(client().get(0x0A, hw));
    Bytes sf(12);
    EXPECT_FALSE(client().get(0x0C, sf));
    f = {};
    // vanishAtRequest takes the camera away at the next request, which fails, and it stays absent
    // afterwards.
    f.vanishAtRequest = cam().requestCount() + 1;
    cam().setFaults(f);
    EXPECT_FALSE(client().get(0x0A, hw));
    EXPECT_FALSE(cam().present());
    EXPECT_FALSE(client().get(0x0A, hw));
}

TEST_F(EmuWorldT, FlashBusyForeverIgnoresRomRequests) {
    CameraConfig c;
    c.image = Bytes(64, 0x5A);
    add(c);
    Faults f;
    f.flashBusyForever = true;
    cam().setFaults(f);
    // The busy bit stays set however often it is read.
    EXPECT_EQ(client().spiStatus() & 1, 1);
    ASSERT_TRUE(client().set(0x0B, {0xFF}));
    // the controller waits one part-sized operation, then the flash ignores the request
    Bytes b;
    // The read itself succeeds but brings back zeros instead of the 0x5A image.
    EXPECT_TRUE(client().read(0x03, 0, 8, &b));
    EXPECT_EQ(b, Bytes(8, 0x00));
    EXPECT_TRUE(client().romChunk(0x0100, Bytes(32, 0x11), true));
    // romChunk reports success, yet address 0x100 keeps 0xFF rather than the 0x11 written.
    EXPECT_EQ(cam().rom()[0x100], 0xFF);
}

TEST_F(EmuWorldT, UntouchedCameraKeepsItsRom) {
    CameraConfig c;
    c.image.resize(0x10000);
    // i * 13 + 1 truncated to a byte varies from address to address, so a stray write anywhere
    // shows as a mismatch.
    for (std::size_t i = 0; i < c.image.size(); ++i) c.image[i] = static_cast<std::uint8_t>(i * 13 + 1);
    add(c);
    add(CameraConfig{});
    // traffic to the other camera and identification-style reads on this one
    ASSERT_TRUE(client(1).romChunk(0, Bytes(32, 0), true));
    Bytes b;
    ASSERT_TRUE(client(0).read(0x03, 0x40, 24, &b));
    Bytes fw(11);
    ASSERT_TRUE(client(0).get(0x0D, fw));
    EXPECT_EQ(cam(0).rom(), c.image);
}

class LineFile : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per process id and test name, cleared first, so reruns and parallel runs
        // never see each other's files.
        dir =
            std::filesystem::temp_directory_path() / ("lumo-emu-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Each call overwrites the same line.ini and returns its path.
    std::string write(const std::string& text) {
        const auto p = dir / "line.ini";
        std::ofstream(p) << text;
        return p.string();
    }
    std::filesystem::path dir;
};

TEST_F(LineFile, DescribesCamerasInPlugOrderWithBackedRoms) {
    {
        std::ofstream img(dir / "fw.bin", std::ios::binary);
        img << "HELLO";
    }
    // camera 1 takes its ROM from fw.bin; camera 2 is an EEPROM camera on the maker driver with
    // both XU and EM.
    const std::string path = write(
        "; two cameras\n[line]\nromdir = roms\n\n[camera 1]\nchip = QT7421\nctrl = none\nrom = spi:WINBOND W25X10CL\n"
        "driver = class\nimage = fw.bin\n\n[camera 2]\nchip = QT7233\nctrl = XU,EM\nrom = eeprom:4096\n"
        "driver = maker\nvid = 0x1234\npid = 0x5678\nlatency_us = 0\n");
    std::string error;
    {
        auto w = loadLineFile(path, &error);
        ASSERT_TRUE(w) << error;
        ASSERT_EQ(w->cameraCount(), 2u);
        EXPECT_EQ(w->camera(0).config().name, "camera 1");
        EXPECT_EQ(w->camera(0).rom()[0], 'H');
        EXPECT_EQ(w->camera(1).config().driver, DriverMode::Maker);
        EXPECT_EQ(w->camera(1).romSize(), 4096u);
        EXPECT_TRUE(w->camera(1).config().xu && w->camera(1).config().em);
        // Ending the block destroys the world before the file is checked. romdir resolves beside
        // the line file, so the ROM lands in dir/roms/camera-1.rom.
        w->camera(0).writeRom(0, {'J'});
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "roms" / "camera-1.rom"));
    // The second load reads the kept ROM file instead of fw.bin, so the first byte is J.
    auto again = loadLineFile(path, &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->camera(0).rom()[0], 'J') << "the next run sees the same ROM";
}

// A folder named beyond ASCII, such as a user folder "José": the line file, its image and the ROM
// files are read and made there under their own names, on Windows too, whose narrow file names are
// not UTF-8; the follower finds the file there as well.
TEST_F(LineFile, FolderNamedBeyondAsciiHoldsLineImageAndRoms) {
    const auto folder = dir / std::u8string(u8"José-Ωμέγα");
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "fw.bin", std::ios::binary) << "HELLO";
    std::ofstream(folder / "line.ini") << "[line]\nromdir = roms-é\n[camera 1]\nimage = fw.bin\n";
    const std::u8string name = (folder / "line.ini").u8string();
    // The u8 path is copied byte for byte, so path holds UTF-8 bytes, and the loader and the
    // follower must open files by those bytes.
    const std::string path(name.begin(), name.end());
    std::string error;
    {
        auto w = loadLineFile(path, &error);
        ASSERT_TRUE(w) << error;
        EXPECT_EQ(w->camera(0).rom()[0], 'H');
        w->camera(0).writeRom(0, {'J'});
        EmuLineFollower follower(w, path);
        std::ofstream(folder / "line.ini", std::ios::app) << "[camera 2]\n";  // a new size: a change
        // The poll adds camera 2 to the same world w.
        follower.poll();
        EXPECT_EQ(w->cameraCount(), 2u) << "the follower reads the file by its name";
    }
    // The ROM file is under the romdir named with é, beside the line file.
    std::ifstream rom(folder / std::u8string(u8"roms-é") / "camera-1.rom", std::ios::binary);
    char first = 0;
    EXPECT_TRUE(rom.get(first)) << "the ROM file is in the folder named in the line file";
    EXPECT_EQ(first, 'J');
}

TEST_F(LineFile, FollowingTheFileDiffsCameraSections) {
    auto path = write("[camera a]\n[camera b]\n");
    std::string error;
    auto w = loadLineFile(path, &error);
    ASSERT_TRUE(w) << error;
    LineDescription line;
    ASSERT_TRUE(parseLineFile(write("[camera b]\n[camera c]\n"), &line, &error)) << error;
    // Sections are matched by name: a is dropped, b keeps index 1, and c is appended at index 2.
    // Cameras stay in the list, so the count only grows and indexes stay valid.
    followLine(*w, line);
    ASSERT_EQ(w->cameraCount(), 3u);
    EXPECT_FALSE(w->camera(0).present());
    EXPECT_TRUE(w->camera(0).released()) << "a section removed takes its camera away for good";
    EXPECT_TRUE(w->camera(1).present());
    EXPECT_EQ(w->camera(2).config().name, "camera c");
    ASSERT_TRUE(parseLineFile(write("[camera a]\n"), &line, &error)) << error;
    // Section a returns as index 3; b at index 1 is now gone, and camera 0 stays released.
    followLine(*w, line);
    ASSERT_EQ(w->cameraCount(), 4u) << "a section added again is a camera of its own";
    EXPECT_EQ(w->camera(3).config().name, "camera a");
    EXPECT_TRUE(w->camera(3).present());
    EXPECT_FALSE(w->camera(0).present());
    EXPECT_FALSE(w->camera(1).present());
}

TEST_F(LineFile, ARunningWorldFollowsItsFileWithNotices) {
    auto path = write("[camera a]\n");
    std::string error;
    auto loaded = loadLineFile(path, &error);
    ASSERT_TRUE(loaded) << error;
    EmuLineFollower line(loaded, path);
    std::vector<std::uint32_t> events;
    std::uint32_t err = 0;
    line.RegisterDeviceNotification(
        [&](std::uint32_t t, const DeviceInterfaceNotice& n) {
            if (n.classGuid == guids::kVideoCaptureInterfaceClass) events.push_back(t);
        },
        DeviceInterfaceNotice{}, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, &err);
    // Settling and clearing drops the notices already delivered for camera a, so events holds only
    // what the polls cause.
    loaded->settle();
    events.clear();

    write("[camera a]\n[camera b]\n");
    line.poll();
    loaded->settle();
    EXPECT_EQ(events, std::vector<std::uint32_t>{DBT_DEVICEARRIVAL}) << "a section added is a plug";
    ASSERT_EQ(loaded->cameraCount(), 2u);

    write("[camera a]\nchip = QT9999\n");
    line.poll();
    loaded->settle();
    EXPECT_EQ(events.size(), 1u) << "a file that does not parse keeps the line";
    EXPECT_TRUE(loaded->camera(1).present());

    // Dropping a gives one removal, and b stays.
    write("[camera b]\n");
    line.poll();
    loaded->settle();
    EXPECT_EQ(events, (std::vector<std::uint32_t>{DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE}));
    EXPECT_FALSE(loaded->camera(0).present()) << "a section removed is an unplug";
    EXPECT_TRUE(loaded->camera(0).rom().empty()) << "and the camera taken away is released";
}

TEST_F(LineFile, ErrorsNameFileAndLine) {
    // Each case pairs a line file with the :N: marker its error must carry. A duplicate section is
    // reported at its second header, and the last case at its nodes line even though ctrl comes
    // after it.
    struct Case {
        const char* text;
        const char* where;
    } cases[] = {
        {"[camera 1]\nchip = QT9999\n", ":2: "},
        {"[camera 1]\nchip = QT7421\ncolour = red\n", ":3: "},
        {"[camera 1]\nrom = eeprom:1000\n", ":2: "},
        {"[camera 1]\nrom = spi:NOBODY X1\n", ":2: "},
        {"[camera 1]\nctrl = XY\n", ":2: "},
        {"[camera 1]\ndriver = fancy\n", ":2: "},
        {"[camera 1]\nvid = 0x10000\n", ":2: "},
        {"[line]\nromdir = r\nfoo = 1\n", ":3: "},
        {"[cam]\n", ":1: "},
        {"[camera 1]\n[camera 1]\n", ":2: "},
        {"[camera 1]\nimage = missing.bin\n", ":2: "},
        {"[camera 1]\nctrl = XU\nnodes = vendor, camera\n", ":3: "},
        {"[camera 1]\nctrl = XU\nnodes = vendor, h264, vendor\n", ":3: "},
        {"[camera 1]\nctrl = XU\nnodes =\n", ":3: "},
        {"[camera 1]\nnodes = processing, h264, vendor\nctrl = EM\n", ":2: "},  // no encoder without XU
    };
    for (const auto& c : cases) {
        std::string error;
        const std::string path = write(c.text);
        EXPECT_EQ(loadLineFile(path, &error), nullptr) << c.text;
        // rfind at position 0 is a prefix test, so the error must start with the line file's path.
        EXPECT_EQ(error.rfind(path, 0), 0u) << error;
        EXPECT_NE(error.find(c.where), std::string::npos) << error;
    }
}

// A camera's port and serial come from its section, the port else from its plug position;
// two cameras cannot sit in one port, and a port holds no comma (the fixture lists ports with
// commas).
TEST_F(LineFile, PortsAndSerialsPlaceTheCameras) {
    LineDescription line;
    std::string error;
    // Camera a sets both keys and camera b neither, so b's port is derived from its plug position
    // and its serial is empty.
    ASSERT_TRUE(parseLineFile(write("[camera a]\nport = 3-1.4\nserial = SN 01\n[camera b]\n"), &line, &error))
        << error;
    auto world = std::make_shared<EmuWorld>();
    for (const auto& c : line.cameras) world->addCamera(c);
    DevicePlace a, b;
    ASSERT_TRUE(world->QueryDevicePlace(world->camera(0).devicePath(), &a));
    ASSERT_TRUE(world->QueryDevicePlace(world->camera(1).devicePath(), &b));
    EXPECT_EQ(a.port, L"3-1.4");
    EXPECT_EQ(a.serial, L"SN 01");
    // The second camera plugged gets 1-2; the clash cases below show the first gets 1-1.
    EXPECT_EQ(b.port, L"1-2");
    EXPECT_EQ(b.serial, L"");
    world->unplug(0);
    EXPECT_FALSE(world->QueryDevicePlace(world->camera(0).devicePath(), &a));  // gone: the world cannot tell

    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"[camera a]\nport = 1-1\n[camera b]\nport = 1-1\n", "[camera b] sits in port 1-1 like [camera a]"},
        {"[camera a]\n[camera b]\nport = 1-1\n", "[camera b] sits in port 1-1 like [camera a]"},
        {"[camera a]\nport = 1-1,1-2\n", "no ','"},
        {"[camera a]\nport =\n", "expected 1 to 200 characters"},
    };
    // The second case pits camera b's explicit 1-1 against camera a's derived 1-1, so a clash is
    // found whichever camera names the port. A comma is refused, and so is an empty port.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(parseLineFile(write(c.text), &line, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// "taken_by": another program opens the camera beside ours once we have opened it. Before
// that nobody uses it; after, the check names the program and a second open is refused.
TEST_F(LineFile, TakenByOpensTheCameraBesideOurs) {
    LineDescription line;
    std::string error;
    ASSERT_TRUE(parseLineFile(write("[camera a]\ntaken_by = zoom\n[camera b]\n"), &line, &error)) << error;
    auto world = std::make_shared<EmuWorld>();
    for (const auto& c : line.cameras) world->addCamera(c);
    std::string program = "?";
    // Before our open, nobody else uses camera a.
    EXPECT_FALSE(world->QueryOtherUser(world->camera(0).devicePath(), &program));
    std::uint32_t lastError = 0;
    auto ours = world->CreateFile(world->camera(0).devicePath(), 0xC0000000u, 0, 0, &lastError);
    ASSERT_NE(ours, nullptr);
    // Our own open brings the other program in, and the check then names the program from
    // taken_by.
    EXPECT_TRUE(world->QueryOtherUser(world->camera(0).devicePath(), &program));
    EXPECT_EQ(program, "zoom");
    ours.reset();
    // With our handle gone the other program still holds the camera, so a new open is refused.
    EXPECT_EQ(world->CreateFile(world->camera(0).devicePath(), 0xC0000000u, 0, 0, &lastError), nullptr);
    EXPECT_EQ(lastError, ERROR_SHARING_VIOLATION);
    // the camera without the key is nobody else's
    auto other = world->CreateFile(world->camera(1).devicePath(), 0xC0000000u, 0, 0, &lastError);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(world->QueryOtherUser(world->camera(1).devicePath(), &program));

    // An empty name and a name with a control character are both refused.
    for (const char* bad : {"[camera a]\ntaken_by =\n", "[camera a]\ntaken_by = \x01x\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseLineFile(write(bad), &line, &error));
    }
}

TEST_F(LineFile, NodesKeyOrdersTheTopology) {
    std::string error;
    LineDescription line;
    // Node names ignore case and surrounding spaces.
    ASSERT_TRUE(parseLineFile(write("[camera 1]\nctrl = XU\nnodes = Processing, h264 ,vendor,other, selector\n"
                                    "[camera 2]\nctrl = XU\n"),
                              &line, &error))
        << error;
    ASSERT_EQ(line.cameras.size(), 2u);
    using enum NodeType;
    EXPECT_EQ(line.cameras[0].nodes, (std::vector<NodeType>{Processing, H264, Vendor, Other, Selector}));
    // nodeOf gives a unit's index in the list, vendor 2 and h264 1 here; with no list, the default
    // order puts vendor at 0 and h264 at 1.
    EXPECT_EQ(nodeOf(line.cameras[0], Vendor), 2u);
    EXPECT_EQ(nodeOf(line.cameras[0], H264), 1u);
    EXPECT_TRUE(line.cameras[1].nodes.empty());  // the default order
    EXPECT_EQ(nodeOf(line.cameras[1], Vendor), 0u);
    EXPECT_EQ(nodeOf(line.cameras[1], H264), 1u);
}

// An image path is the line file's folder's when relative, and stands as it is when absolute, in
// the system's own forms (on Windows also backslashes and a drive).
TEST_F(LineFile, ImagePathsRelativeToTheLineFileOrAbsolute) {
    std::filesystem::create_directories(dir / "sub");
    std::filesystem::create_directories(dir / "elsewhere");
    std::ofstream(dir / "sub" / "a.bin", std::ios::binary) << "A";
    std::ofstream(dir / "elsewhere" / "b.bin", std::ios::binary) << "B";
    struct Case {
        std::string image;
        char first;
    } const cases[] = {
        {"sub/a.bin", 'A'},
        {(dir / "elsewhere" / "b.bin").string(), 'B'},
#if defined(_WIN32)
        {"sub\\a.bin", 'A'},
#endif
    };
    // Relative images resolve against dir, the line file's folder, and absolute paths are used as
    // written.
    for (const auto& c : cases) {
        std::string error;
        auto w = loadLineFile(write("[camera 1]\nimage = " + c.image + "\n"), &error);
        ASSERT_TRUE(w) << c.image << ": " << error;
        EXPECT_EQ(w->camera(0).rom()[0], c.first) << c.image;
    }
}

TEST_F(LineFile, ImageIsABoundedRegularFile) {
    // Each would hang the load (a FIFO without writer, an endless device), exhaust memory or
    // pass as an empty image (a folder).
    std::filesystem::create_directories(dir / "folder.bin");
    { std::ofstream touch(dir / "huge.bin"); }
    // 16 MiB is 16,777,216 bytes, so this file is one byte over, at 16,777,217.
    std::filesystem::resize_file(dir / "huge.bin", (16u << 20) + 1);  // sparse: costs no disk
    std::vector<const char*> images = {"folder.bin", "huge.bin"};
#if !defined(_WIN32)  // Windows has no FIFOs and no /dev
    ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    images.insert(images.end(), {"pipe.bin", "/dev/zero"});
#endif
    for (const char* image : images) {
        std::string error;
        const std::string path = write(std::string("[camera 1]\nimage = ") + image + "\n");
        EXPECT_EQ(loadLineFile(path, &error), nullptr) << image;
        EXPECT_NE(error.find(":2: "), std::string::npos) << error;
    }
}

TEST_F(LineFile, TheLineFileItselfIsARegularFile) {
    // A FIFO named as the line file would block the load until a writer came.
    std::vector<std::string> paths = {dir.string()};
#if !defined(_WIN32)  // Windows has no FIFOs and no /dev
    ASSERT_EQ(::mkfifo((dir / "line.fifo").c_str(), 0600), 0);
    paths.insert(paths.end(), {(dir / "line.fifo").string(), std::string("/dev/zero")});
#endif
    for (const std::string& path : paths) {
        std::string error;
        // The load runs on its own thread, so a blocking open is noticed after 10 seconds instead
        // of stalling the test.
        auto load = std::async(std::launch::async, [&] { return loadLineFile(path, &error) == nullptr; });
        if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Become the FIFO's writer so that the test fails instead of hanging.
#if !defined(_WIN32)
            const int fd = ::open((dir / "line.fifo").c_str(), O_WRONLY | O_NONBLOCK);
            // The wait is needed in both branches because the lambda writes error and reads path
            // by reference.
            load.wait();
            if (fd >= 0) ::close(fd);
#else
            load.wait();
#endif
            ADD_FAILURE() << "the load blocked on " << path;
            continue;
        }
        // A folder, a FIFO and /dev/zero all fail with the same not-a-regular-file message.
        EXPECT_TRUE(load.get()) << path;
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    }
}

TEST_F(LineFile, SampleLineLoads) {
    std::string error;
    // a copy, so the ROM files land in the test's folder
    const auto sample = (dir / "line4.ini").string();
    std::filesystem::copy_file(std::string(LUMO_SOURCE_DIR) + "/samples/line4.ini", sample);
    auto w = loadLineFile(sample, &error);
    ASSERT_TRUE(w) << error;
    // The sample describes four cameras, the first with a 64 KiB ROM.
    EXPECT_EQ(w->cameraCount(), 4u);
    EXPECT_EQ(w->camera(0).romSize(), 0x10000u);
}

}  // namespace
}  // namespace lumo::os::emu::test
