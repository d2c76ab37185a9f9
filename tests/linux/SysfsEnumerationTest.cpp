#include <gtest/gtest.h>

#include "FakeLinux.h"
#include "platform/linux/LinuxWorld.h"
#include "platform/linux/SysfsVideoScanner.h"
#include "platform/linux/WindowsDevicePath.h"
#include "tests/uvc/TraceCapture.h"

namespace lumo::os::linuxworld {
namespace {

using namespace testing;

class SysfsEnumeration : public ::testing::Test {
protected:
    FakeSysfs tree;
    std::shared_ptr<FakeVideoIo> io = std::make_shared<FakeVideoIo>();

    FakeSysfs::Camera camera(const std::string& port, const std::string& pid = "5678") {
        FakeSysfs::Camera c;
        c.port = port;
        c.pid = pid;
        c.descriptors = cameraDescriptors({{4, guids::kVendorXu}});
        return c;
    }
    void addCamera(const FakeSysfs::Camera& c, const std::string& capture, const std::string& meta) {
        tree.addNode(c, capture, 0);
        tree.addNode(c, meta, 1);
        io->cameras[tree.devNode(capture)] = FakeCamera{};
        FakeCamera m;
        m.caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
        io->cameras[tree.devNode(meta)] = m;
    }
    // The capture and metadata nodes of a camera's second streaming interface: uvcvideo hangs
    // them under the same VideoControl interface, numbered on (index 2 and 3).
    void addSecondStream(const FakeSysfs::Camera& c, const std::string& capture, const std::string& meta) {
        tree.addNode(c, capture, 2);
        tree.addNode(c, meta, 3);
        io->cameras[tree.devNode(capture)] = FakeCamera{};
        FakeCamera m;
        m.caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
        io->cameras[tree.devNode(meta)] = m;
    }
    CSysfsVideoScanner scanner() { return CSysfsVideoScanner(tree.sysRoot(), tree.devRoot(), io); }
};

TEST_F(SysfsEnumeration, CaptureNodesOfUsbInterfacesOnly) {
    addCamera(camera("1-2"), "video0", "video1");
    addCamera(camera("1-3.4", "9abc"), "video10", "video11");
    tree.addPlatformNode("video2");
    io->cameras[tree.devNode("video2")] = FakeCamera{};
    const auto nodes = scanner().Scan();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].className, "video0");  // numeric order: video10 after video0 and video2
    EXPECT_EQ(nodes[0].devNode, tree.devNode("video0"));
    EXPECT_EQ(nodes[1].className, "video10");
    EXPECT_EQ(nodes[1].usb.productId, 0x9abc);
    EXPECT_EQ(nodes[1].usb.portPath, "1-3.4");
    ASSERT_EQ(nodes[0].units.size(), 2u);
    EXPECT_EQ(nodes[0].units[1].guidExtensionCode, guids::kVendorXu);
}

TEST_F(SysfsEnumeration, NamesInTheWindowsShape) {
    auto c = camera("1-2");
    c.vid = "0c45";
    c.pid = "6a0f";
    c.bcd = "0b12";
    addCamera(c, "video0", "video1");
    const auto nodes = scanner().Scan();
    ASSERT_EQ(nodes.size(), 1u);
    const auto& n = nodes[0];
    const std::wstring instance = makeInstance(n.usb);
    EXPECT_EQ(n.devicePath,
              L"\\\\?\\USB#VID_0c45&PID_6a0f&MI_00#" + instance + L"#{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\GLOBAL");
    EXPECT_EQ(instance.substr(0, 2), L"6&");
    EXPECT_EQ(instance.substr(instance.size() - 7), L"&0&0000");
    EXPECT_EQ(n.instanceId.substr(0, 25), L"USB\\VID_0C45&PID_6A0F&MI_");
    ASSERT_EQ(n.hardwareIds.size(), 2u);
    EXPECT_EQ(n.hardwareIds[0], L"USB\\VID_0C45&PID_6A0F&REV_0B12&MI_00");
    EXPECT_EQ(n.hardwareIds[1], L"USB\\VID_0C45&PID_6A0F&MI_00");
    // the instance part of the instance ID, upper-cased, lies in the upper-cased path
    const std::wstring third = n.instanceId.substr(n.instanceId.rfind(L'\\') + 1);
    std::wstring upperPath = n.devicePath;
    for (auto& ch : upperPath) ch = static_cast<wchar_t>(std::towupper(ch));
    EXPECT_NE(upperPath.find(third), std::wstring::npos);
}

TEST_F(SysfsEnumeration, InstanceFollowsThePortNotTheNodeNumber) {
    UsbInterfaceIdentity a{0x1234, 0x5678, 0x100, 0, "1-2"};
    UsbInterfaceIdentity sameAgain = a;  // re-plugged: same port, maybe another videoN
    UsbInterfaceIdentity other = a;
    other.portPath = "1-3";
    UsbInterfaceIdentity secondFunction = a;
    secondFunction.interfaceNumber = 2;
    EXPECT_EQ(makeDevicePath(a), makeDevicePath(sameAgain));
    EXPECT_NE(makeDevicePath(a), makeDevicePath(other));
    EXPECT_NE(makeDevicePath(a), makeDevicePath(secondFunction));
}

TEST_F(SysfsEnumeration, FriendlyNameFallsBackWhenTheNodeCannotBeOpened) {
    addCamera(camera("1-2"), "video0", "video1");
    io->openErrno = EACCES;  // no permission: the sysfs index tells capture from metadata
    const auto nodes = scanner().Scan();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].className, "video0");
    EXPECT_EQ(nodes[0].friendlyName, L"Lumo Cam");
}

TEST_F(SysfsEnumeration, WorldEnumeratesCandidatesWithPropertyBags) {
    addCamera(camera("1-2"), "video0", "video1");
    CLinuxWorld world({tree.sysRoot(), tree.devRoot(), io, false});
    std::shared_ptr<IEnumMoniker> walk;
    ASSERT_EQ(world.CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk), S_OK);
    ASSERT_EQ(walk->Reset(), S_OK);
    std::shared_ptr<IMoniker> moniker;
    ASSERT_EQ(walk->Next(&moniker), S_OK);
    std::shared_ptr<IPropertyBag> bag;
    ASSERT_EQ(moniker->BindToStorage(&bag), S_OK);
    std::wstring name, clsid, path;
    EXPECT_EQ(bag->Read(L"FriendlyName", name), S_OK);
    EXPECT_EQ(bag->Read(L"CLSID", clsid), S_OK);
    EXPECT_EQ(bag->Read(L"DevicePath", path), S_OK);
    EXPECT_EQ(name, L"Lumo Cam");
    EXPECT_FALSE(clsid.empty());
    EXPECT_EQ(path.rfind(L"\\\\?\\USB#VID_1234&PID_5678&MI_00#", 0), 0u);
    std::shared_ptr<IMoniker> end;
    EXPECT_EQ(walk->Next(&end), S_FALSE);

    std::shared_ptr<ICaptureFilter> filter;
    ASSERT_EQ(moniker->BindToObject(&filter), S_OK);
    std::shared_ptr<ITopologyInfo> topo;
    ASSERT_EQ(filter->QueryTopologyInfo(&topo), S_OK);
    std::uint32_t count = 0;
    ASSERT_EQ(topo->get_NumNodes(&count), S_OK);
    ASSERT_EQ(count, 2u);
    Guid type;
    EXPECT_EQ(topo->get_NodeType(1, &type), S_OK);
    EXPECT_EQ(type, guids::kNodeTypeDevSpecific);
    EXPECT_EQ(topo->get_NodeType(0, &type), S_OK);
    EXPECT_NE(type, guids::kNodeTypeDevSpecific);
    EXPECT_NE(topo->get_NodeType(2, &type), S_OK);

    // the setup entry of the same camera, from its path
    SetupDevice entry;
    ASSERT_TRUE(world.SetupDeviceOfInterface(path, &entry));
    EXPECT_EQ(entry.instanceId.rfind(L"USB\\VID_1234&PID_5678&MI_00\\", 0), 0u);
    ASSERT_EQ(entry.hardwareIds.size(), 2u);
    EXPECT_EQ(entry.hardwareIds[0], L"USB\\VID_1234&PID_5678&REV_0100&MI_00");
}

// Where each camera sits: the port is the USB device's kernel name, on a root port or behind
// hubs, not its interface's; the serial is the device's attribute, trimmed, empty without one.
// Its setup entry is its own too, though the cameras differ only by port.
TEST_F(SysfsEnumeration, WorldTellsThePortSerialAndSetupEntryOfEachPath) {
    struct Case {
        std::string port;
        std::optional<std::string> serialFile;
        std::wstring serial;
    };
    const Case cases[] = {
        {"1-2", "A1B2C3\n", L"A1B2C3"},           // a root port
        {"1-3.4", std::nullopt, L""},             // behind a hub, no serial number
        {"2-1.4.2", "  SN 0042 \n", L"SN 0042"},  // behind two hubs on another bus
    };
    int n = 0;
    for (const auto& c : cases) {
        auto cam = camera(c.port);  // the same identity everywhere: only the port tells them apart
        cam.serial = c.serialFile;
        addCamera(cam, "video" + std::to_string(n), "video" + std::to_string(n + 1));
        n += 2;
    }
    CLinuxWorld world({tree.sysRoot(), tree.devRoot(), io, false});
    const auto nodes = scanner().Scan();
    ASSERT_EQ(nodes.size(), std::size(cases));
    const int opensBefore = io->opens;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(cases[i].port);
        DevicePlace place;
        ASSERT_TRUE(world.QueryDevicePlace(nodes[i].devicePath, &place));
        EXPECT_EQ(place.port, std::wstring(cases[i].port.begin(), cases[i].port.end()));
        EXPECT_EQ(place.serial, cases[i].serial);
        SetupDevice entry;
        ASSERT_TRUE(world.SetupDeviceOfInterface(nodes[i].devicePath, &entry));
        EXPECT_EQ(entry.instanceId, nodes[i].instanceId);
        EXPECT_EQ(entry.hardwareIds, nodes[i].hardwareIds);
    }
    // the world's one scan (it had not enumerated yet), then sysfs alone tells both
    EXPECT_EQ(io->opens - opensBefore, static_cast<int>(2 * nodes.size()));
}

// A camera that left is not answered for (its place, its setup entry), whether the world had
// seen its path or not, nor mistaken for the camera that got its node number next; one plugged
// back into its port (the same path, another node number) is answered for.
TEST_F(SysfsEnumeration, WorldAnswersOnlyForCamerasPresent) {
    addCamera(camera("1-2"), "video0", "video1");
    addCamera(camera("1-3"), "video2", "video3");
    CLinuxWorld world({tree.sysRoot(), tree.devRoot(), io, false});
    std::shared_ptr<IEnumMoniker> walk;
    ASSERT_EQ(world.CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk), S_OK);
    const auto nodes = scanner().Scan();
    ASSERT_EQ(nodes.size(), 2u);
    const std::wstring left = nodes[0].devicePath, stays = nodes[1].devicePath;

    tree.unplug("1-2");
    addCamera(camera("1-5"), "video0", "video1");  // the kernel hands out the freed numbers
    const std::wstring never = makeDevicePath({0x1234, 0x5678, 0x100, 0, "1-4"});
    DevicePlace place;
    SetupDevice entry;
    EXPECT_FALSE(world.QueryDevicePlace(left, &place));
    EXPECT_FALSE(world.SetupDeviceOfInterface(left, &entry));
    ASSERT_TRUE(world.QueryDevicePlace(stays, &place));
    EXPECT_EQ(place.port, L"1-3");
    ASSERT_TRUE(world.SetupDeviceOfInterface(stays, &entry));
    EXPECT_EQ(entry.instanceId, nodes[1].instanceId);
    EXPECT_FALSE(world.QueryDevicePlace(never, &place));
    EXPECT_FALSE(world.SetupDeviceOfInterface(never, &entry));

    addCamera(camera("1-2"), "video4", "video5");
    ASSERT_TRUE(world.QueryDevicePlace(left, &place));
    EXPECT_EQ(place.port, L"1-2");
    ASSERT_TRUE(world.SetupDeviceOfInterface(left, &entry));
    EXPECT_EQ(entry.instanceId, nodes[0].instanceId);
}

// A camera with two streaming interfaces has a capture node (and a metadata node) for each,
// all under its VideoControl interface: one candidate, opened once without a record that it
// is in use, whichever node number comes first.
TEST_F(SysfsEnumeration, TwoStreamingInterfacesAreOneCamera) {
    const auto twoStreams = camera("1-2");
    addCamera(twoStreams, "video0", "video1");
    addSecondStream(twoStreams, "video2", "video3");
    addCamera(camera("1-3"), "video4", "video5");

    const auto nodes = scanner().Scan();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].className, "video0");
    EXPECT_EQ(nodes[0].otherCaptureNodes, std::vector<std::string>{"video2"});
    EXPECT_EQ(nodes[1].className, "video4");
    EXPECT_TRUE(nodes[1].otherCaptureNodes.empty());

    TraceCapture trace;
    CLinuxWorld world({tree.sysRoot(), tree.devRoot(), io, false, tree.procRoot()});
    std::shared_ptr<IEnumMoniker> walk;
    ASSERT_EQ(world.CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk), S_OK);
    std::vector<std::wstring> paths;
    std::vector<std::unique_ptr<IDeviceHandle>> handles;  // held, as the registry holds them
    for (std::shared_ptr<IMoniker> m; walk->Next(&m) == S_OK;) {
        std::shared_ptr<IPropertyBag> bag;
        ASSERT_EQ(m->BindToStorage(&bag), S_OK);
        std::wstring path;
        bag->Read(L"DevicePath", path);
        paths.push_back(path);
        std::uint32_t err = 0;
        handles.push_back(world.CreateFile(path, 0xC0000000, 0, 0x40000080, &err));
        EXPECT_TRUE(handles.back()) << err;
    }
    EXPECT_EQ(paths, (std::vector<std::wstring>{nodes[0].devicePath, nodes[1].devicePath}));
    for (const auto& node : nodes) {
        SetupDevice entry;
        ASSERT_TRUE(world.SetupDeviceOfInterface(node.devicePath, &entry));
        EXPECT_EQ(entry.instanceId, node.instanceId);
    }
    for (const auto& record : trace.records()) EXPECT_EQ(record.find("in use"), std::string::npos) << record;
}

// A camera with two configurations: its units are those of the one sysfs names active
// (bConfigurationValue), the first when sysfs does not tell.
TEST_F(SysfsEnumeration, UnitsOfTheActiveConfiguration) {
    struct Case {
        std::optional<std::string> attribute;
        Guid xu;
        std::uint8_t unitId;
    };
    const Case cases[] = {
        {"2\n", guids::kH264Xu, 9},
        {"1\n", guids::kVendorXu, 4},
        {std::nullopt, guids::kVendorXu, 4},
        {"\n", guids::kVendorXu, 4},  // unconfigured: nothing better than the first
    };
    int n = 0;
    for (const auto& c : cases) {
        auto cam = camera("1-" + std::to_string(n + 1));
        cam.descriptors = twoConfigurations({{4, guids::kVendorXu}}, {{9, guids::kH264Xu}});
        cam.configuration = c.attribute;
        addCamera(cam, "video" + std::to_string(2 * n), "video" + std::to_string(2 * n + 1));
        ++n;
    }
    const auto nodes = scanner().Scan();
    ASSERT_EQ(nodes.size(), std::size(cases));
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(cases[i].attribute.value_or("(none)"));
        ASSERT_EQ(nodes[i].units.size(), 2u);
        EXPECT_EQ(nodes[i].units[1].unitId, cases[i].unitId);
        EXPECT_EQ(nodes[i].units[1].guidExtensionCode, cases[i].xu);
    }
}

// A camera of ours (its video-control interface carries the vendor extension unit) without a
// video node is named at enumeration with the reason it is not seen; another maker's camera
// without a node, and a camera of ours with one, are not.
TEST_F(SysfsEnumeration, CameraWithoutAVideoNodeIsNamed) {
    struct Case {
        const char* port;
        std::optional<std::string> driver;
        bool ours;
        const char* why;  // the record's reason; nullptr: no record
    };
    const Case cases[] = {
        {"1-4", std::nullopt, true, "no driver bound (is uvcvideo loaded? modprobe uvcvideo)"},
        {"1-5.2", "usbfs", true, "bound to the driver \"usbfs\", not uvcvideo"},
        {"1-6", "uvcvideo", true, "uvcvideo bound it but made no video node (see the kernel log)"},
        {"1-7", std::nullopt, false, nullptr},
    };
    addCamera(camera("1-2"), "video0", "video1");  // bound, with its nodes
    for (const auto& c : cases) {
        auto cam = camera(c.port, "9abc");
        if (!c.ours) cam.descriptors = cameraDescriptors({{4, guids::kH264Xu}});
        tree.addWithoutNode(cam, c.driver);
    }
    TraceCapture trace;
    CLinuxWorld world({tree.sysRoot(), tree.devRoot(), io, false, tree.procRoot()});
    std::shared_ptr<IEnumMoniker> walk;
    ASSERT_EQ(world.CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk), S_OK);
    std::size_t named = 0;
    for (const auto& record : trace.records()) named += record.find("has no video node") != std::string::npos;
    std::size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        if (!c.why) continue;
        ++expected;
        EXPECT_TRUE(trace.has(std::string("linux world: the camera at port ") + c.port +
                              " (VID_1234&PID_9ABC, interface 0) has no video node, so it is not enumerated: " + c.why +
                              " XXXXXXXXXX"));
    }
    EXPECT_EQ(named, expected);
}

TEST_F(SysfsEnumeration, EmptySystemIsAnEmptyCategory) {
    CLinuxWorld world({tree.sysRoot(), tree.devRoot(), io, false});
    std::shared_ptr<IEnumMoniker> walk;
    EXPECT_EQ(world.CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk), S_FALSE);
    EXPECT_EQ(walk, nullptr);
}

// An enumeration as the registry makes it: one walk of the candidates, then per camera its
// setup entry and its handle. The nodes are opened once for the walk and once per handle: the
// setup entry comes from the path's own sysfs device.
TEST(EnumerationCost, NodesAreOpenedOncePerWalkAndOncePerHandle) {
    for (const int cameras : {1, 16, 64}) {
        SCOPED_TRACE(cameras);
        FakeSysfs tree;
        auto io = std::make_shared<FakeVideoIo>();
        for (int i = 0; i < cameras; ++i) {
            FakeSysfs::Camera c;
            c.port = "1-" + std::to_string(i + 1);
            c.descriptors = cameraDescriptors({{4, guids::kVendorXu}});
            const std::string name = "video" + std::to_string(2 * i);
            tree.addNode(c, name, 0);
            io->cameras[tree.devNode(name)] = FakeCamera{};
        }
        CLinuxWorld world({tree.sysRoot(), tree.devRoot(), io, false, tree.procRoot()});
        std::shared_ptr<IEnumMoniker> walk;
        ASSERT_EQ(world.CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk), S_OK);
        std::vector<std::unique_ptr<IDeviceHandle>> handles;
        for (std::shared_ptr<IMoniker> m; walk->Next(&m) == S_OK;) {
            std::shared_ptr<IPropertyBag> bag;
            ASSERT_EQ(m->BindToStorage(&bag), S_OK);
            std::wstring path;
            bag->Read(L"DevicePath", path);
            std::uint32_t err = 0;
            for (auto& ch : path) ch = static_cast<wchar_t>(std::towupper(ch));
            SetupDevice entry;
            ASSERT_TRUE(world.SetupDeviceOfInterface(path, &entry));
            std::wstring own = entry.instanceId.substr(entry.instanceId.rfind(L'\\') + 1);  // the camera's own part
            for (auto& ch : own) ch = static_cast<wchar_t>(std::towupper(ch));
            EXPECT_NE(path.find(L'#' + own + L'#'), std::wstring::npos);
            handles.push_back(world.CreateFile(path, 0xC0000000, 0, 0x40000080, &err));
            ASSERT_TRUE(handles.back()) << err;
        }
        EXPECT_EQ(handles.size(), static_cast<std::size_t>(cameras));
        EXPECT_EQ(io->opens, 2 * cameras);
    }
}

}  // namespace
}  // namespace lumo::os::linuxworld
