// The OS services on the real Win32 calls, under Wine or Windows: private profile files, the
// per-user registry, the executable's path and the clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/AnsiCodePage.h"
#include "platform/CameraClaim.h"
#include "platform/Clock.h"
#include "platform/ExePath.h"
#include "platform/ProfileFile.h"
#include "platform/TextConv.h"
#include "platform/UserRegistry.h"
#include "platform/windows/Win32.h"

namespace {

using namespace lumo::os;

class ProfileFileWin : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = std::filesystem::temp_directory_path() /
                 ("lumo-profile-" + std::to_string(::GetCurrentProcessId()) + ".ini");
        std::filesystem::remove(m_path);
    }
    void TearDown() override { std::filesystem::remove(m_path); }
    std::wstring path() const { return m_path.wstring(); }
    std::filesystem::path m_path;
};

TEST_F(ProfileFileWin, WrittenValuesReadBack) {
    ASSERT_TRUE(WritePrivateProfileStringW(L"OUTPUT", L"FILE", L"1", path()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"OUTPUT", L"LEVEL_3", L"-12", path()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Image", L"Path", L"C:\\line\\image.bin", path()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"OUTPUT", L"FILE", L"7", path()));  // replaced, not added
    EXPECT_EQ(GetPrivateProfileIntW(L"OUTPUT", L"FILE", 0, path()), 7);
    EXPECT_EQ(GetPrivateProfileIntW(L"output", L"level_3", 0, path()), -12);  // case-free
    EXPECT_EQ(GetPrivateProfileStringW(L"Image", L"Path", L"", path(), 260), L"C:\\line\\image.bin");
    EXPECT_EQ(GetPrivateProfileStringW(L"Image", L"Path", L"", path(), 5), L"C:\\l");  // cut to the buffer
    EXPECT_EQ(GetPrivateProfileStringW(L"Image", L"Path", L"", path(), 0), L"");
}

TEST_F(ProfileFileWin, MissingFileSectionOrKeyGivesTheDefault) {
    EXPECT_EQ(GetPrivateProfileIntW(L"OUTPUT", L"FILE", 42, path()), 42);
    ASSERT_TRUE(WritePrivateProfileStringW(L"OUTPUT", L"FILE", L"1", path()));
    EXPECT_EQ(GetPrivateProfileIntW(L"OTHER", L"FILE", 42, path()), 42);
    EXPECT_EQ(GetPrivateProfileIntW(L"OUTPUT", L"VIEW", 42, path()), 42);
    EXPECT_EQ(GetPrivateProfileStringW(L"OUTPUT", L"VIEW", L"none", path(), 260), L"none");
}

// A key of the test's own under HKEY_CURRENT_USER, removed afterwards.
class UserRegistryWin : public ::testing::Test {
protected:
    const std::wstring m_subKey = L"Software\\LumoTests\\" + std::to_wstring(::GetCurrentProcessId());
    void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, m_subKey.c_str()); }
    void set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, m_subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                    nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
};

TEST_F(UserRegistryWin, ValuesReadBackWithTheirTypes) {
    const DWORD one = 1;
    const BYTE level[4] = {0, 1, 0, 2};
    const wchar_t note[] = L"text";
    set(L"LOGFILE", 4 /* REG_DWORD */, &one, sizeof one);
    set(L"Level_0", 3 /* REG_BINARY */, level, sizeof level);
    set(L"Note", 1 /* REG_SZ */, note, sizeof note);
    const auto key = RegOpenUserKey(m_subKey);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->size(), 3u);
    const RegValue* dword = RegQueryValue(*key, L"logfile");  // names match without regard to case
    ASSERT_NE(dword, nullptr);
    EXPECT_EQ(dword->type, lumo::os::REG_DWORD);
    EXPECT_EQ(dword->data, (std::vector<std::uint8_t>{1, 0, 0, 0}));
    const RegValue* binary = RegQueryValue(*key, L"LEVEL_0");
    ASSERT_NE(binary, nullptr);
    EXPECT_EQ(binary->type, lumo::os::REG_BINARY);
    EXPECT_EQ(binary->data, (std::vector<std::uint8_t>{0, 1, 0, 2}));
    const RegValue* text = RegQueryValue(*key, L"Note");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->type, lumo::os::REG_SZ);  // UTF-16LE with its terminator
    EXPECT_EQ(text->data, (std::vector<std::uint8_t>{'t', 0, 'e', 0, 'x', 0, 't', 0, 0, 0}));
    EXPECT_EQ(RegQueryValue(*key, L"Missing"), nullptr);
}

TEST_F(UserRegistryWin, AbsentKeyGivesNothing) {
    EXPECT_FALSE(RegOpenUserKey(m_subKey).has_value());
}

TEST(ExePathWin, IsThisProgramAndItsFolder) {
    wchar_t own[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
    ASSERT_GT(n, 0u);
    const std::string path = lumo::os::GetModuleFileName();
    EXPECT_EQ(path, toUtf8(std::wstring(own, n)));
    EXPECT_TRUE(path.ends_with("\\windows_os_tests.exe")) << path;
    const std::string dir = GetModuleDirectory();
    EXPECT_EQ(dir, path.substr(0, path.size() - std::string("windows_os_tests.exe").size()));
}

// Wide strings are UTF-16 here: a character beyond the first plane is a surrogate pair, and
// converts to and from UTF-8 as one character.
TEST(TextConvWin, BeyondTheFirstPlaneIsASurrogatePair) {
    const std::string camera = "\xF0\x9F\x93\xB7";  // U+1F4F7
    const std::wstring wide = fromUtf8("a" + camera);
    EXPECT_EQ(wide, (std::wstring{L'a', static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDCF7)}));
    EXPECT_EQ(toUtf8(wide), "a" + camera);
    EXPECT_EQ(fromUtf16(u"\U0001F4F7"), wide.substr(1));
    EXPECT_EQ(toUtf8(std::wstring{static_cast<wchar_t>(0xD83D)}), "\xEF\xBF\xBD");  // a lone half
}

// The ANSI round trip keeps what the code page holds: a Japanese or Chinese system keeps a
// camera's name in its own script, a Western one keeps the euro sign; the rest becomes '?'.
TEST(AnsiCodePageWin, KeepsWhatThePageHolds) {
    const struct {
        unsigned page;
        const wchar_t* text;
        const wchar_t* kept;
    } cases[] = {
        {932, L"\u30AB\u30E1\u30E9 1", L"\u30AB\u30E1\u30E9 1"},  // katakana on a Japanese system
        {936, L"\u6444\u50CF\u5934 1", L"\u6444\u50CF\u5934 1"},  // hanzi on a Chinese one
        {1252, L"\u30AB\u30E1\u30E9 1", L"??? 1"},
        {1252, L"Cam \u20AC \u00E9", L"Cam \u20AC \u00E9"},
        {932, L"Cam \u03A9", L"Cam \u03A9"},
        {1252, L"Cam \u03A9", L"Cam ?"},
        {1252, L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(throughCodePage(c.text, c.page), c.kept) << c.page;
    EXPECT_EQ(throughAnsiCodePage(L"\u30AB\u20AC"), throughCodePage(L"\u30AB\u20AC", ::GetACP()));
}

TEST(ClockWin, CountersAreTheSystemsAndMoveForward) {
    IClock& c = systemClock();
    LARGE_INTEGER freq;
    ::QueryPerformanceFrequency(&freq);
    EXPECT_EQ(c.QueryPerformanceFrequency(), freq.QuadPart);
    const std::int64_t before = c.QueryPerformanceCounter();
    c.Sleep(2);
    EXPECT_GT(c.QueryPerformanceCounter(), before);
}

// One program per camera: the claim's name is the device instance, whatever the path's case,
// interface class or reference; a second claim on it fails while the first is held.
TEST(CameraClaim, NamedAfterTheDeviceInstance) {
    const struct {
        const wchar_t* path;
        const wchar_t* name;
    } cases[] = {
        {L"\\\\?\\USB#VID_2E1A&PID_7421&MI_00#6&1a2b3c00&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
         L"Global\\LumoCamera#USB#VID_2E1A&PID_7421&MI_00#6&1A2B3C00&0&0000"},
        {L"\\\\?\\usb#vid_2e1a&pid_7421&mi_00#6&1A2B3C00&0&0000#{6994AD05-93EF-11D0-A3CC-00A0C9223196}",
         L"Global\\LumoCamera#USB#VID_2E1A&PID_7421&MI_00#6&1A2B3C00&0&0000"},
        {L"USB\\VID_2E1A&PID_7421\\SN01", L"Global\\LumoCamera#USB#VID_2E1A&PID_7421#SN01"},
    };
    for (const auto& c : cases) EXPECT_EQ(cameraClaimName(c.path), c.name) << c.path;
}

TEST(CameraClaim, ASecondClaimOnTheSameCameraFailsUntilTheFirstEnds) {
    const std::wstring a = L"\\\\?\\USB#VID_2E1A&PID_7421&MI_00#6&77&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
    const std::wstring b = L"\\\\?\\USB#VID_2E1A&PID_7421&MI_00#6&78&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
    std::uint32_t error = 0;
    auto first = claimCamera(a, &error);
    ASSERT_TRUE(first) << error;
    EXPECT_FALSE(claimCamera(a, &error));
    EXPECT_EQ(error, 32u);  // a sharing violation, as an exclusive open that finds the camera held
    EXPECT_FALSE(claimCamera(L"\\\\?\\usb#vid_2e1a&pid_7421&mi_00#6&77&0&0000#{other}", &error));
    auto other = claimCamera(b, &error);
    EXPECT_TRUE(other) << "another camera is claimed apart";
    first.reset();
    EXPECT_TRUE(claimCamera(a, &error)) << "released with its holder";
}

}  // namespace
