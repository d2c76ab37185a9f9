/*
 * Tests the lookup and forwarding layer of the frame exports in three parts. runCases builds an
 * array of FakeDev for each table row and checks whether checkedDevice, under the check flags
 * given as its template argument, returns exactly the element at the row's index or null. The
 * registry test expects the process-wide CLumoCtrl to start empty, and expects every withDevice
 * and withRegistry call to return 0 without running its callback. The version tests read the SDK
 * library's own product version, and expect a path that fails to return 0 and leave the output
 * string as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/ExportFrame.h"
#include "sdk/LumoCtrl.h"
#include "sdk/LumoSDK.h"

using namespace lumo::frame;

namespace {

// Has only the H.264 support field, which runCases sets from each row's h264 value.
struct FakeDev {
    std::uint8_t m_bH264Support = 0;
};

// count is signed so that a negative count can be tried, and devices may differ from count. index
// is one byte, so 255 is the highest index a row can ask for. passes says whether a device is
// expected back.
struct Case {
    const char* name;
    std::int32_t count;
    std::size_t devices;
    std::uint8_t index;
    std::uint32_t length;
    std::uint8_t h264;
    bool passes;
};

template <unsigned Checks>
void runCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // store owns the devices and devs points into it. store is never resized afterwards, so
        // the pointers stay valid for the whole row.
        std::vector<FakeDev> store(c.devices);
        std::vector<FakeDev*> devs;
        for (auto& d : store) {
            d.m_bH264Support = c.h264;
            devs.push_back(&d);
        }
        // The count and the array are passed apart. In "count ahead of the array" the count is 3
        // but there is only one device, and index 2 must still give null.
        FakeDev* got = checkedDevice<Checks>(devs, c.count, c.index, c.length);
        EXPECT_EQ(got != nullptr, c.passes) << c.name;
        if (got != nullptr) {
            // A non-null result must be the very element at the index, not just any device.
            EXPECT_EQ(got, devs[c.index]) << c.name;
        }
    }
}

}  // namespace

TEST(ExportFrame, IndexChecks) {
    // The boundaries run both ways: index 2 of count 2 is refused, while index 254 of 255 devices
    // is accepted.
    runCases<I>({
        {"no device", 0, 0, 0, 1, 0, false},
        {"first of one", 1, 1, 0, 1, 0, true},
        {"index equal to the count", 2, 2, 2, 1, 0, false},
        {"index 255 with one device", 1, 1, 255, 1, 0, false},
        {"last of 255", 255, 255, 254, 1, 0, true},
        {"count ahead of the array", 3, 1, 2, 1, 0, false},
        {"negative count", -1, 1, 0, 1, 0, false},
    });
}

TEST(ExportFrame, LengthAndH264ChecksInOrder) {
    runCases<I | L>({
        {"length 0", 1, 1, 0, 0, 1, false},
        {"length 1", 1, 1, 0, 1, 0, true},
    });
    // The last row has the H.264 flag set but index 1 of one device. It is refused, so the flag of
    // an element past the end is never what lets it through.
    runCases<I | H>({
        {"no H.264 unit", 1, 1, 0, 0, 0, false},
        {"H.264 unit", 1, 1, 0, 0, 1, true},
        {"bad index before the H.264 flag is read", 1, 1, 1, 0, 1, false},
    });
    // With both flags, length 0 is refused even though the H.264 flag is set.
    runCases<I | L | H>({
        {"length before H.264", 1, 1, 0, 0, 1, false},
        {"all pass", 1, 1, 0, 4, 1, true},
    });
}

TEST(ExportFrame, EmptyRegistryRefusesEveryCall) {
    const CLumoCtrl& ctrl = CLumoCtrl::Instance();
    EXPECT_TRUE(ctrl.m_oDevs.empty());
    EXPECT_EQ(ctrl.m_nDevCount, 0);
    EXPECT_EQ(ctrl.m_hDevNotify, 0u);
    EXPECT_EQ(ctrl.m_nRefDevIdx, 0);
    int reached = 0;
    // Each callback bumps reached, so reached still being 0 at the end proves that no callback
    // ran.
    EXPECT_EQ(withDevice<I>(0, [&](CLumoDev&) { return ++reached; }), 0);
    EXPECT_EQ(withDevice<I | L>(0, 4, [&](CLumoDev&) { return ++reached; }), 0);
    EXPECT_EQ(withRegistry([&](CLumoCtrl&) { return ++reached; }), 0);
    EXPECT_EQ(reached, 0);

    // Starts at 7 so that reading 0 shows the export wrote the count.
    std::uint8_t count = 7;
    TAVIX_GetDevCount(&count);
    EXPECT_EQ(count, 0);
    TAVIX_GetDevCount(nullptr);  // no crash
}

TEST(ProductVersion, OfTheLibraryFile) {
    std::wstring v = L"before";
    // The empty wide literal joined to LUMO_SDK_FILE makes the library path a wide string.
    ASSERT_EQ(TAVIX_GetProductVersion(L"" LUMO_SDK_FILE, v), 1);
    EXPECT_EQ(v, L"v1.1.1000.0");
}

TEST(ProductVersion, MissingOrTruncatedLeavesTheString) {
    const std::string lib = LUMO_SDK_FILE;
    std::ifstream in(lib, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), {});
    const auto cut = std::filesystem::temp_directory_path() / "lumo-frame-cut.so";
#if defined(_WIN32)
    // A DLL's resources lie well inside it; only a cut before them takes the version away.
    const std::size_t keep = 4096;
#else
    // Half of the file is kept, so the image is cut short of its end.
    const std::size_t keep = image.size() / 2;
#endif
    std::ofstream(cut, std::ios::binary) << image.substr(0, keep);

    // Three paths: one that does not exist, an existing executable, and the truncated copy. Each
    // must return 0 and leave "before" in place.
    for (const std::wstring& path : {std::wstring(L"/no/such/file"), std::wstring(L"/bin/sh"), cut.wstring()}) {
        std::wstring v = L"before";
        EXPECT_EQ(TAVIX_GetProductVersion(path.c_str(), v), 0);
        EXPECT_EQ(v, L"before");
    }
    std::wstring v = L"before";
    // A null path is refused the same way.
    EXPECT_EQ(TAVIX_GetProductVersion(nullptr, v), 0);
    std::filesystem::remove(cut);
}
