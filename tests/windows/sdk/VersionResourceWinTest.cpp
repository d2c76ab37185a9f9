// Version resources on Windows: what lumo_embed_version puts into our files, read back with the
// system's version API, and TAVIX_GetProductVersion on our files and on others'.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ExePath.h"
#include "platform/TextConv.h"
#include "platform/VersionResource.h"
#include "platform/windows/Win32.h"
#include "sdk/LumoSDK.h"
#include <winver.h>

namespace {

using lumo::os::fromUtf8;

// Reads the whole version-information block of a file; an empty vector stands for no resource, no
// file, or a read that failed. A size of 0 from the size query leaves the vector empty, and the
// read is skipped then.
std::vector<std::uint8_t> versionBlock(const std::wstring& file) {
    DWORD ignored = 0;
    std::vector<std::uint8_t> block(::GetFileVersionInfoSizeW(file.c_str(), &ignored));
    if (block.empty() || !::GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(block.size()), block.data()))
        block.clear();
    return block;
}

// The running test program's own path in UTF-16, the form the wide version API takes.
std::wstring self() {
    return fromUtf8(lumo::os::GetModuleFileName());
}

TEST(VersionResourceWin, NumbersTranslationAndTextsOfOurOwnFile) {
    auto block = versionBlock(self());
    ASSERT_FALSE(block.empty());
    void* p = nullptr;
    UINT len = 0;
    // The root sub-block "\\" yields the VS_FIXEDFILEINFO; its length is checked before the
    // pointer is read as one.
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", &p, &len));
    ASSERT_GE(len, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(p);
    // Every VS_FIXEDFILEINFO carries this fixed signature, so a match shows the pointer lands on a
    // real structure.
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, (2u << 16) | 3u);
    EXPECT_EQ(fixed->dwFileVersionLS, (45u << 16) | 6u);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, 1u);  // an application
    // Translation is a list of (language, code page) pairs of two 16-bit words each, so a length
    // of 4 bytes means exactly one pair.
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &p, &len));
    ASSERT_EQ(len, 4u);
    const auto* pair = static_cast<const std::uint16_t*>(p);
    // The string table's key is these two numbers in hex: 0x0404 and 950 = 0x03B6 give "040403b6",
    // the table the texts below are read from.
    EXPECT_EQ(pair[0], 0x0404);
    EXPECT_EQ(pair[1], 950);

    struct Text {
        const char* name;
        const char* value;
    } const texts[] = {{"ProductVersion", "2.3.45.6"},
                       {"FileVersion", "2.3.45.6"},
                       {"ProductName", "windows_sdk_tests"},
                       {"OriginalFilename", "windows_sdk_tests.exe"}};
    const std::string me = lumo::os::GetModuleFileName();
    for (const auto& t : texts) {
        std::string v;
        EXPECT_TRUE(lumo::os::VerQueryFileValue(me, std::string("\\StringFileInfo\\040403b6\\") + t.name, v)) << t.name;
        EXPECT_EQ(v, t.value) << t.name;
    }
    // The preset value shows that a failed query leaves the caller's string untouched; 040904b0 is
    // a table the block does not hold, since it has only the one translation.
    std::string v = "unchanged";
    EXPECT_FALSE(lumo::os::VerQueryFileValue(me, "\\StringFileInfo\\040904b0\\ProductVersion", v));
    EXPECT_EQ(v, "unchanged");
}

TEST(VersionResourceWin, TheProgramsOwnResourceScriptSitsBesideIt) {
    // With a null module the executable itself is searched, for the resource with ID 100.
    HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(100), MAKEINTRESOURCEW(10) /* raw data */);
    ASSERT_NE(found, nullptr);
    HGLOBAL loaded = ::LoadResource(nullptr, found);
    ASSERT_NE(loaded, nullptr);
    // The text is built from the resource's size and not read up to a terminating zero, because
    // resource data need not end with one.
    const std::string text(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(nullptr, found));
    // 38 is the length of the expected sentence, so only its start is compared.
    EXPECT_EQ(text.substr(0, 38), "a resource of the program's own script");
}

// Every file of ours carries its version; the text is handed back as "v" and the version.
TEST(VersionResourceWin, ProductVersionOfEachDeliverable) {
    // Putting L"" in front of each narrow macro string turns the joined literal into a wide one.
    struct File {
        const wchar_t* path;
        const wchar_t* version;
    } const files[] = {
        {L"" LUMO_SDK_FILE, L"v1.1.1000.0"},
        {L"" DEDURA_CAT_FILE, L"v1.1.1000.0"},
        {L"" MKIMAGE_FILE, L"v1.1.1000.0"},
#ifdef LUMOCTL_FILE
        {L"" LUMOCTL_FILE, L"v1.1.1000.0"},
#endif
#ifdef LUMOMP_FILE
        {L"" LUMOMP_FILE, L"v4.0.1000.0"},
#endif
    };
    // Each file must give 1 and have the preset "before" replaced by its version.
    for (const auto& f : files) {
        std::wstring v = L"before";
        EXPECT_EQ(TAVIX_GetProductVersion(f.path, v), 1) << lumo::os::toUtf8(f.path);
        EXPECT_EQ(v, f.version) << lumo::os::toUtf8(f.path);
    }
}

// A file without a resource, and a system file whose resource has no 040403b6 table: 0, and the
// caller's string as it was.
TEST(VersionResourceWin, NoResourceOrNoTableLeavesTheString) {
    const auto text = std::filesystem::temp_directory_path() / "lumo-version-plain.txt";
    std::ofstream(text) << "no resources here";
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring kernel = std::wstring(system) + L"\\kernel32.dll";
    // The check makes kernel32.dll test a missing 040403b6 table and not a missing resource.
    ASSERT_FALSE(versionBlock(kernel).empty()) << "the system library has a version resource";
    // There are three ways to fail: a file with no resource, a resource without the table, and a
    // path that does not exist.
    for (const std::wstring& path : {text.wstring(), kernel, std::wstring(L"C:\\no\\such\\file.dll")}) {
        std::wstring v = L"before";
        EXPECT_EQ(TAVIX_GetProductVersion(path.c_str(), v), 0) << lumo::os::toUtf8(path);
        EXPECT_EQ(v, L"before");
    }
    std::filesystem::remove(text);
}

}  // namespace
