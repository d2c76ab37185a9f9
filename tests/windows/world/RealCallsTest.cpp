// The Windows world on the real system calls, under Wine (no camera there): the default world
// enumerates nothing and says so, a missing device path has no setup entry, fails to open and
// has no place, and device-change registration works end to end: a notice sent to the world's
// hidden window reaches the recipient on the monitor thread with its event, class and name.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <vector>

#include "platform/windows/world/WindowsWorld.h"
#include "sdk/LumoSDK.h"

namespace {

using lumo::os::Guid;
using lumo::os::winworld::CWindowsWorld;
namespace guids = lumo::os::guids;

constexpr wchar_t kCameraPath[] =
    L"\\\\?\\USB#VID_2E1A&PID_7421&MI_00#6&1A2B3C4D&0&0000#{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\GLOBAL";

TEST(RealWindowsWorld, FindsNoCameraUnderWineAndSaysSo) {
    ::SetEnvironmentVariableW(L"LUMO_WORLD", nullptr);
    _putenv("LUMO_WORLD=");
    lumo::os::installDeviceWorld(nullptr);  // the default choice: the real world
    EXPECT_EQ(TAVIX_EnumDevs(), 0);         // an empty category is a failed enumeration
    std::uint8_t count = 0xEE;
    TAVIX_GetDevCount(&count);
    EXPECT_EQ(count, 0);

    CWindowsWorld world;
    std::shared_ptr<lumo::os::IEnumMoniker> walk;
    EXPECT_EQ(world.CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk), 1u);  // S_FALSE
    EXPECT_FALSE(walk);
}

TEST(RealWindowsWorld, AMissingDevicePathHasNoSetupEntryNoHandleAndNoPlace) {
    CWindowsWorld world;
    lumo::os::SetupDevice entry;
    EXPECT_FALSE(world.SetupDeviceOfInterface(kCameraPath, &entry));  // the setup API knows no such interface
    std::uint32_t error = 0;
    EXPECT_EQ(world.CreateFile(kCameraPath, 0xC0000000, 0, 0x40000080, &error), nullptr);
    EXPECT_NE(error, 0u);
    lumo::os::DevicePlace place;
    EXPECT_FALSE(world.QueryDevicePlace(kCameraPath, &place));  // the device tree has no such camera
}

// What reached a recipient, and on which thread.
struct Received {
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, lumo::os::DeviceInterfaceNotice>> notices;
    DWORD thread = 0;
    void add(std::uint32_t event, const lumo::os::DeviceInterfaceNotice& n) {
        std::lock_guard lock(mutex);
        thread = ::GetCurrentThreadId();
        if (n.name.find(L"VID_2E1A") != std::wstring::npos)
            notices.emplace_back(event, n);  // Wine announces its own devices too
    }
};

// A device-interface broadcast record with its name, as the system sends it.
struct InterfaceRecord {
    DEV_BROADCAST_DEVICEINTERFACE_W head;
    wchar_t rest[160];
};
InterfaceRecord makeRecord(const Guid& cls, const wchar_t* name) {
    InterfaceRecord r{};
    r.head.dbcc_size =
        static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (wcslen(name) + 1) * 2);
    r.head.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    r.head.dbcc_classguid = lumo::os::winworld::toSystemGuid(cls);
    std::wmemcpy(r.head.dbcc_name, name, wcslen(name) + 1);
    return r;
}

TEST(RealWindowsWorld, NoticesSentToTheHiddenWindowReachTheRecipient) {
    CWindowsWorld world;
    Received received;
    lumo::os::DeviceInterfaceNotice filter;
    filter.size = 32;
    filter.classGuid = guids::kVideoCaptureInterfaceClass;
    std::uint32_t error = 0;
    const std::uint64_t handle = world.RegisterDeviceNotification(
        [&](std::uint32_t e, const lumo::os::DeviceInterfaceNotice& n) { received.add(e, n); }, filter, 0, &error);
    ASSERT_NE(handle, 0u) << error;
    const HWND window = world.NoticeWindow(handle);
    ASSERT_NE(window, nullptr);

    const Guid otherClass{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    auto capture = makeRecord(guids::kVideoCaptureInterfaceClass, kCameraPath);
    auto other = makeRecord(otherClass, L"\\\\?\\HID#VID_2E1A&PID_0001#1#{other}");
    DEV_BROADCAST_HDR volume{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_VOLUME, 0};
    ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&capture));
    ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&other));   // not its class
    ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));  // not an interface
    ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);                               // no record
    ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&capture));

    {
        std::lock_guard lock(received.mutex);
        ASSERT_EQ(received.notices.size(), 2u);
        EXPECT_EQ(received.notices[0].first, 0x8000u);
        EXPECT_EQ(received.notices[1].first, 0x8004u);
        const auto& n = received.notices[0].second;
        EXPECT_EQ(n.deviceType, 5u);
        EXPECT_EQ(n.size, capture.head.dbcc_size);
        EXPECT_EQ(n.classGuid, guids::kVideoCaptureInterfaceClass);
        EXPECT_EQ(n.name, kCameraPath);
        EXPECT_NE(received.thread, ::GetCurrentThreadId());  // the world's monitor thread
    }

    EXPECT_TRUE(world.UnregisterDeviceNotification(handle, &error));
    EXPECT_EQ(world.NoticeWindow(handle), nullptr);
    EXPECT_FALSE(world.UnregisterDeviceNotification(handle, &error));
    EXPECT_EQ(error, 6u);  // ERROR_INVALID_HANDLE
}

// The host's side: TAVIX_DeviceChangeRegister on the real world, its recipient record called
// with the notice's bytes.
struct HostRecipient {
    std::vector<std::pair<std::uint32_t, std::wstring>> notices;
    std::uint8_t classGuid[16] = {};
    static void callback(void* context, std::uint32_t event, const TAVIX_DEVICE_INTERFACE_NOTICE* notice) {
        auto* self = static_cast<HostRecipient*>(context);
        if (!std::wcsstr(notice->dbcc_name, L"VID_2E1A")) return;
        self->notices.emplace_back(event, notice->dbcc_name);
        std::copy(notice->dbcc_classguid, notice->dbcc_classguid + 16, self->classGuid);
    }
};

TEST(RealWindowsWorld, HostRegistersThroughTheExportsAndGetsItsNotices) {
    lumo::os::installDeviceWorld(std::make_shared<CWindowsWorld>());
    HostRecipient host;
    TAVIX_NOTICE_RECIPIENT recipient{&HostRecipient::callback, &host};
    ASSERT_EQ(TAVIX_DeviceChangeRegister(&recipient), 1);

    // the world's windows are message-only windows of its own class; the one registered answers
    auto capture = makeRecord(guids::kVideoCaptureInterfaceClass, kCameraPath);
    for (HWND w = nullptr; (w = ::FindWindowExW(HWND_MESSAGE, w, L"LumoDeviceNoticeWindow", nullptr)) != nullptr;)
        ::SendMessageW(w, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&capture));
    ASSERT_EQ(host.notices.size(), 1u);
    EXPECT_EQ(host.notices[0].first, TAVIX_DBT_DEVICEARRIVAL);
    EXPECT_EQ(host.notices[0].second, kCameraPath);
    const auto bytes = guids::kVideoCaptureInterfaceClass.toBytes();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), host.classGuid));

    EXPECT_EQ(TAVIX_DeviceChangeUnregister(), 1);
    EXPECT_EQ(TAVIX_DeviceChangeUnregister(), 0);  // nothing registered any more
    lumo::os::installDeviceWorld(nullptr);
}

// A host of the original kind: its window's handle is the argument, and the world's notices
// reach that window as the system's device-change message, for every interface class (the host
// tells its cameras' class itself), until the registration ends.
struct HostWindow {
    struct Notice {
        WPARAM event;
        DWORD size, deviceType;
        Guid classGuid;
        std::wstring name;
        DWORD thread;
    };
    static std::vector<Notice>& received() {
        static std::vector<Notice> notices;
        return notices;
    }
    static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg != WM_DEVICECHANGE) return ::DefWindowProcW(w, msg, wParam, lParam);
        const auto* r = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
        if (r && std::wcsstr(r->dbcc_name, L"VID_2E1A"))
            received().push_back({wParam, r->dbcc_size, r->dbcc_devicetype,
                                  lumo::os::winworld::fromSystemGuid(r->dbcc_classguid), r->dbcc_name,
                                  ::GetCurrentThreadId()});
        return TRUE;
    }
};

TEST(RealWindowsWorld, HostWindowRegisteredThroughTheExportsGetsTheDeviceChangeMessage) {
    lumo::os::installDeviceWorld(std::make_shared<CWindowsWorld>());
    WNDCLASSW cls{};
    cls.lpfnWndProc = &HostWindow::proc;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = L"LumoTestHostWindow";
    ::RegisterClassW(&cls);
    // message-only: no display here; the host's window is any window of the system
    const HWND host = ::CreateWindowExW(0, cls.lpszClassName, L"host", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        cls.hInstance, nullptr);
    ASSERT_NE(host, nullptr);
    HostWindow::received().clear();
    ASSERT_EQ(TAVIX_DeviceChangeRegister(host), 1);

    const Guid otherClass{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    auto capture = makeRecord(guids::kVideoCaptureInterfaceClass, kCameraPath);
    auto other = makeRecord(otherClass, L"\\\\?\\HID#VID_2E1A&PID_0001#1#{other}");
    const auto sendToWorld = [](WPARAM event, const void* record) {
        for (HWND w = nullptr; (w = ::FindWindowExW(HWND_MESSAGE, w, L"LumoDeviceNoticeWindow", nullptr)) != nullptr;)
            ::SendMessageW(w, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record));
    };
    sendToWorld(DBT_DEVICEARRIVAL, &capture);
    sendToWorld(DBT_DEVICEREMOVECOMPLETE, &other);
    sendToWorld(DBT_DEVICEREMOVECOMPLETE, &capture);

    const auto& got = HostWindow::received();
    ASSERT_EQ(got.size(), 3u);
    const struct {
        WPARAM event;
        Guid cls;
        const wchar_t* name;
    } expected[] = {{DBT_DEVICEARRIVAL, guids::kVideoCaptureInterfaceClass, kCameraPath},
                    {DBT_DEVICEREMOVECOMPLETE, otherClass, L"\\\\?\\HID#VID_2E1A&PID_0001#1#{other}"},
                    {DBT_DEVICEREMOVECOMPLETE, guids::kVideoCaptureInterfaceClass, kCameraPath}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].event, expected[i].event);
        EXPECT_EQ(got[i].deviceType, DBT_DEVTYP_DEVICEINTERFACE);
        EXPECT_EQ(got[i].size, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                                   (std::wcslen(expected[i].name) + 1) * sizeof(wchar_t));
        EXPECT_EQ(got[i].classGuid, expected[i].cls);
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].thread, ::GetCurrentThreadId());  // the window's own thread, as sent messages are
    }

    EXPECT_EQ(TAVIX_DeviceChangeUnregister(), 1);
    sendToWorld(DBT_DEVICEARRIVAL, &capture);
    EXPECT_EQ(got.size(), 3u) << "no message after the registration ended";
    ::DestroyWindow(host);
    lumo::os::installDeviceWorld(nullptr);
}

}  // namespace
