// Where a camera sits on Windows: the port named from the USB device's location paths, the
// serial number from its instance ID, found from the interface path through the device tree.
#include <gtest/gtest.h>

#include "FakeWin32DeviceApi.h"
#include "platform/emu/EmuWorld.h"
#include "platform/windows/world/LocationPathPort.h"
#include "platform/windows/world/WindowsWorld.h"

namespace {

using lumo::os::winworld::PortOfLocationPaths;

// A path of the form PCIROOT(0)#PCI(x)[#PCI(y)]#USBROOT(0)#USB(a)#USB(b)… shortens to x[.y]-a.b….
// For example, PCI(1400) with USB(2), USB(3), USB(11) gives "1400-2.3.11". Any other form is kept
// whole. When the list holds several paths, the one of the usual form is used. An empty list gives
// an empty port.
TEST(LocationPathPort, UsualPathsAreShortenedOthersKeptWhole) {
    struct Case {
        const char* what;
        std::vector<std::wstring> paths;
        std::wstring port;
    };
    // This is the ACPI form of a location path. It never shortens, so in the third case the
    // PCIROOT path after it decides the port.
    const std::wstring acpi = L"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS02)#USB(3)";
    const Case cases[] = {
        {"root port", {L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)"}, L"1400-4"},
        {"behind two hubs", {L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)#USB(11)"}, L"1400-2.3.11"},
        {"the usual path after another form", {acpi, L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)"}, L"1400-2.3"},
        // two add-in cards both sit at 0000 behind their bridges: the bridges keep them apart
        {"controller behind a PCI bridge", {L"PCIROOT(0)#PCI(1C00)#PCI(0000)#USBROOT(0)#USB(1)"}, L"1C00.0000-1"},
        {"controller not on PCI",
         {L"ACPI(_SB_)#ACPI(USB0)#USBROOT(0)#USB(1)"},
         L"ACPI(_SB_)#ACPI(USB0)#USBROOT(0)#USB(1)"},
        {"second root hub", {L"PCIROOT(0)#PCI(1400)#USBROOT(1)#USB(2)"}, L"PCIROOT(0)#PCI(1400)#USBROOT(1)#USB(2)"},
        {"second PCI root", {L"PCIROOT(1)#PCI(1400)#USBROOT(0)#USB(2)"}, L"PCIROOT(1)#PCI(1400)#USBROOT(0)#USB(2)"},
        {"a function's own path",
         {L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USBMI(0)"},
         L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USBMI(0)"},
        {"the root hub itself", {L"PCIROOT(0)#PCI(1400)#USBROOT(0)"}, L"PCIROOT(0)#PCI(1400)#USBROOT(0)"},
        {"empty brackets", {L"PCIROOT(0)#PCI()#USBROOT(0)#USB(2)"}, L"PCIROOT(0)#PCI()#USBROOT(0)#USB(2)"},
        {"no path", {}, L""},
    };
    // SCOPED_TRACE names the case in any failure message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PortOfLocationPaths(c.paths), c.port);
    }
}

// This is the instance ID of the camera's first function (MI_00), the node the interface path
// below leads to.
constexpr const wchar_t* kFunction = L"USB\\VID_2E1A&PID_7421&MI_00\\6&1A2B3C4D&0&0000";
// Interface paths keep the case the driver gave them; instance IDs compare without case.
constexpr const wchar_t* kFunctionPath =
    L"\\\\?\\usb#vid_2e1a&pid_7421&mi_00#6&1a2b3c4d&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
// The last segment is the serial number the device reports, so "ABC123" is expected back.
constexpr const wchar_t* kWithSerial = L"USB\\VID_2E1A&PID_7421\\ABC123";
// A last segment holding '&' is one the system generated, and the expected serial is empty for it.
constexpr const wchar_t* kWithoutSerial = L"USB\\VID_2E1A&PID_7421\\5&2A3B4C&0&4";
// In usual form this path shortens to "1400-2.3", the port expected for the composite cases that
// use it.
constexpr const wchar_t* kHubPath = L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)";

// QueryDevicePlace goes from an interface path to its function's node and up to the USB device.
// The port comes from that device's location paths and the serial from its instance ID, all served
// by the fake device API.
TEST(UsbDevicePlace, PortAndSerialComeFromTheUsbDevice) {
    using winfake::DevNode;
    // Each node in tree is read as {instance ID, parent instance ID, location paths}; found is
    // what QueryDevicePlace must return.
    struct Case {
        const char* what;
        const wchar_t* path;
        std::vector<DevNode> tree;
        bool found;
        std::wstring port, serial;
    };
    // A composite camera: its function (with a location path of its own, which is not the port)
    // under the USB device.
    auto composite = [](const wchar_t* device, std::vector<std::wstring> paths) {
        // The function's own path ends in USBMI(0), which would be kept whole. The expected
        // shortened ports show that the parent device's paths are the ones used.
        return std::vector<DevNode>{{kFunction, device, {kHubPath + std::wstring(L"#USBMI(0)")}},
                                    {device, L"USB\\ROOT_HUB30\\4&1&0&0", std::move(paths)}};
    };
    // These are three long paths with the usual form last, expected to shorten to
    // "1C00.0000-2.3.4.1.2".
    const std::vector<std::wstring> longList = {
        L"ACPI(_SB_)#ACPI(PCI0)#ACPI(RP05)#ACPI(PXSX)#ACPI(RHUB)#ACPI(HS01)#USB(2)#USB(3)#USB(4)#USB(1)#USB(2)",
        L"ACPI(_SB_)#ACPI(PCI0)#ACPI(RP05)#ACPI(PXSX)#ACPI(RHUB)#ACPI(SS01)#USB(2)#USB(3)#USB(4)#USB(1)#USB(2)",
        L"PCIROOT(0)#PCI(1C00)#PCI(0000)#USBROOT(0)#USB(2)#USB(3)#USB(4)#USB(1)#USB(2)"};
    // The third case's interface path is upper case while the tree's IDs are mixed, which checks
    // that the match ignores case.
    const Case cases[] = {
        {"composite behind a hub, with a serial number", kFunctionPath,
         composite(kWithSerial, {kHubPath, L"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS02)#USB(3)"}), true,
         L"1400-2.3", L"ABC123"},
        {"composite on a root port, without a serial number", kFunctionPath,
         composite(kWithoutSerial, {L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)"}), true, L"1400-4", L""},
        {"one function: the interface's own device is the USB device",
         L"\\\\?\\USB#VID_2E1A&PID_7421#ABC123#{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\GLOBAL",
         {{kWithSerial, L"USB\\VID_05E3&PID_0610\\5&1&0&1", {L"PCIROOT(0)#PCI(0D00)#USBROOT(0)#USB(1)#USB(2)"}},
          {L"USB\\VID_05E3&PID_0610\\5&1&0&1", L"", {L"PCIROOT(0)#PCI(0D00)#USBROOT(0)#USB(1)"}}},
         true,
         L"0D00-1.2",
         L"ABC123"},
        {"host controller not on PCI", kFunctionPath,
         composite(kWithoutSerial, {L"ACPI(_SB_)#ACPI(USB0)#USBROOT(0)#USB(1)"}), true,
         L"ACPI(_SB_)#ACPI(USB0)#USBROOT(0)#USB(1)", L""},
        {"a list longer than the first read", kFunctionPath, composite(kWithSerial, longList), true,
         L"1C00.0000-2.3.4.1.2", L"ABC123"},
        // Still present: only its port is unknown.
        {"no location paths", kFunctionPath, composite(kWithSerial, {}), true, L"", L"ABC123"},
        {"a path the system no longer knows", kFunctionPath, {}, false, L"", L""},
        {"the USB device gone before its function", kFunctionPath, {{kFunction, kWithSerial, {}}}, false, L"", L""},
        {"not an interface path", kFunction, composite(kWithSerial, {kHubPath}), false, L"", L""},
    };
    // The fake API sits over an empty emulated world; only its device nodes, replaced per case,
    // matter here.
    auto api = std::make_shared<winfake::FakeWin32DeviceApi>(std::make_shared<lumo::os::emu::EmuWorld>(),
                                                             std::make_shared<winfake::ComBehaviour>());
    lumo::os::winworld::CWindowsWorld world(api);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One world is reused, so each case's tree replaces the last one's before the query.
        api->devNodes = c.tree;
        lumo::os::DevicePlace place;
        ASSERT_EQ(world.QueryDevicePlace(c.path, &place), c.found);
        // When the query fails, the place's contents are not checked.
        if (!c.found) continue;
        EXPECT_EQ(place.port, c.port);
        EXPECT_EQ(place.serial, c.serial);
    }
}

}  // namespace
