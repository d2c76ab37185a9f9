/*
 * Exercises the library's flat TAVIX_ exports against cameras simulated by the emulated world.
 * Each test adds cameras with add(), registers them with TAVIX_EnumDevs, and then checks return
 * codes and copied values. The fixture's totalRequests() sums every camera's request counter, so a
 * test can prove that a refused call never reached a camera. checkedExports() adapts each export
 * that takes an index to one (index, length) signature, so a single loop can probe all of them
 * with bad arguments. The fixture empties the registry after each test because that registry
 * belongs to the library, not to the test.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/emu/EmuWorld.h"
#include "sdk/LumoCtrl.h"
#include "sdk/LumoSDK.h"
#include "sdk/device/LumoDev.h"
#include "tests/support/EmuWorldFixture.h"

namespace {

// The library's own registry on an emulated world; emptied after every test.
class ExportsTest : public lumo::testsupport::EmuWorldFixture {
protected:
    void TearDown() override {
        // The registry outlives the test object, so it is freed here; otherwise the next test
        // would begin with these cameras still counted.
        TAVIX_FreeDevs();
        EmuWorldFixture::TearDown();
    }
    std::uint8_t count() {
        // If the count query fails without writing, the sentinel 0xEE comes back, and that matches
        // none of the expected counts, so a failure is never read as an empty registry.
        std::uint8_t n = 0xEE;
        TAVIX_GetDevCount(&n);
        return n;
    }
    std::uint64_t totalRequests() {
        std::uint64_t n = 0;
        // A before/after difference of zero shows that no camera received a request in between.
        for (std::size_t i = 0; i < m_world->cameraCount(); ++i) n += m_world->camera(i).requestCount();
        return n;
    }
};

// The name labels failure messages, and takesLength marks the exports whose length argument is
// also checked for 0.
struct CheckedExport {
    const char* name;
    bool takesLength;
    std::function<std::int32_t(std::uint8_t index, std::uint32_t length)> call;
};

std::vector<CheckedExport> checkedExports() {
    // The lambdas capture raw pointers into these buffers, so the buffers are static to stay valid
    // after the function returns and across its two calls per test.
    static std::vector<std::uint8_t> buf(64, 0);
    static TAVIX_PROP_PAGE_CTRL pu[TAVIX_PU_COUNT], ct[TAVIX_CT_COUNT];
    std::uint8_t* b = buf.data();
    // u16 and u32 alias the same 64 bytes; GetModuleInfo's two u16 outputs fill bytes 0–3, and its
    // third output starts at b + 8.
    auto u16 = reinterpret_cast<std::uint16_t*>(b);
    auto u32 = reinterpret_cast<std::uint32_t*>(b);
    return {
        {"ExtRomRead", true, [=](std::uint8_t i, std::uint32_t n) { return TAVIX_ExtRomRead(0, n, b, i); }},
        {"ExtRomWrite", true, [=](std::uint8_t i, std::uint32_t n) { return TAVIX_ExtRomWrite(0, n, b, i); }},
        {"RegWrite", true, [=](std::uint8_t i, std::uint32_t n) { return TAVIX_RegWrite(0x100, n, b, i); }},
        {"RegRead", true, [=](std::uint8_t i, std::uint32_t n) { return TAVIX_RegRead(0x100, n, b, i); }},
        {"SensorRegRead", true, [=](std::uint8_t i, std::uint32_t n) { return TAVIX_SensorRegRead(0, n, b, i); }},
        {"SensorRegWrite", true, [=](std::uint8_t i, std::uint32_t n) { return TAVIX_SensorRegWrite(0, n, b, i); }},
        {"McuDataRead", true, [=](std::uint8_t i, std::uint32_t n) { return TAVIX_McuDataRead(0, n, b, i); }},
        {"McuDataWrite", true, [=](std::uint8_t i, std::uint32_t n) { return TAVIX_McuDataWrite(0, n, b, i); }},
        {"McuCodeRead", true, [=](std::uint8_t i, std::uint32_t n) { return TAVIX_McuCodeRead(0, n, b, i); }},
        {"ExtRomWriteEnable", false, [](std::uint8_t i, std::uint32_t) { return TAVIX_ExtRomWriteEnable(1, i); }},
        {"EraseAll", false, [](std::uint8_t i, std::uint32_t) { return TAVIX_EraseAll(i); }},
        {"SectorEraseById", false, [](std::uint8_t i, std::uint32_t) { return TAVIX_SpiCmdSectorEraseById(1, i); }},
        {"SectorEraseByAddr", false,
         [](std::uint8_t i, std::uint32_t) { return TAVIX_SpiCmdSectorEraseByAddr(0x1000, i); }},
        {"BlockEraseById", false, [](std::uint8_t i, std::uint32_t) { return TAVIX_SpiCmdBlockEraseById(0, i); }},
        {"BlockEraseByAddr", false, [](std::uint8_t i, std::uint32_t) { return TAVIX_SpiCmdBlockEraseByAddr(0, i); }},
        {"DeviceReset", false,
         [](std::uint8_t i, std::uint32_t) {
             // DeviceReset returns nothing, so its row can only be judged by the request count,
             // never by its fixed 0.
             TAVIX_DeviceReset(i);
             return 0;
         }},
        {"SpiWaitBusReady", false, [](std::uint8_t i, std::uint32_t) { return TAVIX_SpiWaitBusReady(10, i); }},
        {"DevsDelByIndex", false, [](std::uint8_t i, std::uint32_t) { return TAVIX_DevsDelByIndex(i); }},
        {"GetPropPageCurVal", false, [](std::uint8_t i, std::uint32_t) { return TAVIX_GetPropPageCurVal(pu, ct, i); }},
        {"GetModuleInfo", false,
         [=](std::uint8_t i, std::uint32_t) { return TAVIX_GetModuleInfo(u16, u16 + 1, b + 8, i); }},
        {"GetBackendInfo", false, [=](std::uint8_t i, std::uint32_t) { return TAVIX_GetBackendInfo(b, b + 8, i); }},
        {"GetFlashSize", false, [=](std::uint8_t i, std::uint32_t) { return TAVIX_GetFlashSize(u32, i); }},
        {"GetPidVid", false, [=](std::uint8_t i, std::uint32_t) { return TAVIX_GetPidVid(u16, u16 + 1, i); }},
        {"GetBcdDevice", false, [=](std::uint8_t i, std::uint32_t) { return TAVIX_GetBcdDevice(u16, i); }},
        {"GetXuCtrlVer", false, [=](std::uint8_t i, std::uint32_t) { return TAVIX_GetXuCtrlVer(b, i); }},
    };
}

// Every index export refuses, before any request: no camera, an index equal to the count,
// index 255, and (where a length is taken) length 0.
// The ROM size a firmware header names: byte 22 (512-byte units) when the header's text (up to
// its first zero) carries "ED" or "AX", else byte 6. Every case has bytes 6 and 22 different.
TEST(HeaderRomSize, ByteSixOrByteTwentyTwoByTheHeadersText) {
    // named is the size expected from the header; byte6 and byte22 always differ, so the result
    // shows which byte was read.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> text;  // the header's first bytes
        std::uint8_t byte6, byte22;
        std::uint32_t named;
    };
    // For "AX further on", "AX" appears in "ZAX", so byte 22 (0x40) is used and 0x40 * 512 =
    // 32768. For "ED behind the text's end", the zero at offset 2 ends the text, so byte 6 (0x04)
    // gives 2048.
    const Case cases[] = {
        {"ED", {'E', 'D'}, 0x40, 0x80, 0x80 * 512u},
        {"AX", {'A', 'X'}, 0x80, 0x04, 0x04 * 512u},
        {"ED further on", {'Q', 'T', 'E', 'D'}, 0x40, 0x80, 0x80 * 512u},
        {"AX further on", {'Z', 'A', 'X'}, 0x10, 0x40, 0x40 * 512u},
        {"another text", {'T', 'V'}, 0x40, 0x80, 0x40 * 512u},
        {"ED behind the text's end", {'Q', 'T', 0, 'E', 'D'}, 0x04, 0x80, 0x04 * 512u},
        {"E and D apart", {'E', 'X', 'D'}, 0x40, 0x80, 0x40 * 512u},
        {"lower case", {'e', 'd'}, 0x40, 0x80, 0x40 * 512u},
        {"ED naming 0", {'E', 'D'}, 0x80, 0x00, 0u},
        {"ED naming 0xFF", {'E', 'D'}, 0x00, 0xFF, 0xFFu * 512u},
        {"other naming 0", {'T', 'V'}, 0x00, 0x80, 0u},
        {"other naming 0xFF", {'T', 'V'}, 0xFF, 0x00, 0xFFu * 512u},
        {"no text", {0}, 0x40, 0x80, 0x40 * 512u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Texts are at most five bytes and the header is zero-filled, so every text ends before
        // byte 6.
        std::uint8_t header[24] = {};
        std::copy(c.text.begin(), c.text.end(), header);
        header[6] = c.byte6;
        header[22] = c.byte22;
        // 0xDEAD matches no expected size, so a call that leaves size unwritten fails the check.
        std::uint32_t size = 0xDEAD;
        // The call succeeds even when the named size is 0.
        ASSERT_EQ(TAVIX_GetHeaderRomSize(header, &size), 1);
        EXPECT_EQ(size, c.named);
    }
    std::uint32_t size = 0;
    // A null header is refused with 0.
    EXPECT_EQ(TAVIX_GetHeaderRomSize(nullptr, &size), 0);
}

TEST_F(ExportsTest, FrameChecksRefuseWithoutARequest) {
    for (const auto& e : checkedExports()) {
        // Index 0 is already out of range while the registry is empty.
        EXPECT_EQ(e.call(0, 4), 0) << e.name << ": no camera";
    }
    EXPECT_EQ(TAVIX_FreeDevs(), 0);
    EXPECT_EQ(TAVIX_QueryExtRom(), 0);
    // DevsDelByPath can rewrite its argument in place (RegistryExports shows this), so this check
    // proves that it leaves the path alone when there is no camera.
    std::wstring path = L"\\\\?\\usb#x{y}";
    EXPECT_EQ(TAVIX_DevsDelByPath(path), 0);
    EXPECT_EQ(path, L"\\\\?\\usb#x{y}") << "touched without a camera";
    std::uint32_t size = 0;
    EXPECT_EQ(TAVIX_GetBinFileSize(&size), 0);
    EXPECT_EQ(count(), 0);

    add();
    ASSERT_EQ(TAVIX_EnumDevs(), 1);
    ASSERT_EQ(count(), 1);
    const std::uint64_t before = totalRequests();
    for (const auto& e : checkedExports()) {
        // With one camera, index 1 equals the count and is the first index out of range.
        EXPECT_EQ(e.call(1, 4), 0) << e.name << ": index equal to the count";
        EXPECT_EQ(e.call(255, 4), 0) << e.name << ": index 255";
        if (e.takesLength) {
            EXPECT_EQ(e.call(0, 0), 0) << e.name << ": length 0";
        }
    }
    // Neither 0 nor 1: nothing changes, so it is no success.
    EXPECT_EQ(TAVIX_ExtRomWriteEnable(2, 0), 0);
    // -1 is refused just as 2 is.
    EXPECT_EQ(TAVIX_ExtRomWriteEnable(-1, 0), 0);
    EXPECT_EQ(totalRequests(), before) << "a refused call reached the camera";
    EXPECT_EQ(count(), 1);
}

TEST_F(ExportsTest, IdentityCopies) {
    add();
    ASSERT_EQ(TAVIX_EnumDevs(), 1);
    ASSERT_EQ(TAVIX_QueryExtRom(), 1);
    std::uint16_t vid = 0, pid = 0, bcd = 0;
    EXPECT_EQ(TAVIX_GetPidVid(&vid, &pid, 0), 1);
    // These identity values are the emulated camera's defaults.
    EXPECT_EQ(vid, 0x2E1A);
    EXPECT_EQ(pid, 0x7421);
    EXPECT_EQ(TAVIX_GetBcdDevice(&bcd, 0), 1);
    EXPECT_EQ(bcd, 0x0100);
    std::uint8_t sig[4] = {}, part[8] = {};
    EXPECT_EQ(TAVIX_GetBackendInfo(sig, part, 0), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sig), 2), "ED");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(part), 6), "QT7421");
    std::uint32_t rom = 0;
    EXPECT_EQ(TAVIX_GetFlashSize(&rom, 0), 1);
    EXPECT_EQ(rom, 0x10000u);
    // A null output pointer is refused with 0.
    EXPECT_EQ(TAVIX_GetFlashSize(nullptr, 0), 0);
}

// A camera whose ROM was never detected, or whose detection failed, has ROM size 0; the
// size query itself succeeds. The export keeps its result of 1.
TEST_F(ExportsTest, RomSizeIsZeroUnlessDetected) {
    add();
    add();
    ASSERT_EQ(TAVIX_EnumDevs(), 1);
    std::uint32_t rom = 0xEEEE;
    EXPECT_EQ(TAVIX_GetFlashSize(&rom, 0), 1);
    EXPECT_EQ(rom, 0u) << "never detected";
    // The faults are copied, changed and stored back so the other fault settings stay as they
    // were.
    auto f = m_world->camera(0).faults();
    // Only camera 0's ROM query fails; the batch query still returns 1, and camera 1 is still
    // detected.
    f.failSelector = XU_CTRL_EXT_ROM;
    m_world->camera(0).setFaults(f);
    EXPECT_EQ(TAVIX_QueryExtRom(), 1);
    rom = 0xEEEE;
    EXPECT_EQ(TAVIX_GetFlashSize(&rom, 0), 1);
    EXPECT_EQ(rom, 0u) << "detection failed";
    EXPECT_EQ(TAVIX_GetFlashSize(&rom, 1), 1);
    EXPECT_EQ(rom, 0x10000u) << "the camera after the failing one";
    EXPECT_EQ(m_world->camera(1).romTypeCode(), kExtRomTypeSpi);
}

TEST_F(ExportsTest, RegistryExports) {
    add();
    add();
    add();
    ASSERT_EQ(TAVIX_EnumDevs(), 1);
    ASSERT_EQ(count(), 3);
    const std::wstring third = m_world->camera(2).devicePath();

    // This path names a camera that is not present: the call returns 1 and removes nothing.
    std::wstring nomatch = L"\\\\?\\usb#vid_ffff&pid_0001#9&x#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
    EXPECT_EQ(TAVIX_DevsDelByPath(nomatch), 1);
    // The argument is rewritten in place: it is upper-cased and cut after the last '#', which
    // drops the interface GUID.
    EXPECT_EQ(nomatch, L"\\\\?\\USB#VID_FFFF&PID_0001#9&X#");
    EXPECT_EQ(count(), 3);

    std::wstring lower = third;
    for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    // A lower-cased copy still finds the third camera, so the path comparison ignores case.
    EXPECT_EQ(TAVIX_DevsDelByPath(lower), 1);
    EXPECT_EQ(count(), 2);

    EXPECT_EQ(TAVIX_DevsDelByIndex(0), 1);
    ASSERT_EQ(count(), 1);
    // Without kept indices the list closes up, so camera 1 now sits at index 0.
    EXPECT_EQ(CLumoCtrl::Instance().m_oDevs[0]->m_szDevPath, m_world->camera(1).devicePath());

    // The detection result does not reach the caller.
    auto f = m_world->camera(1).faults();
    // The camera vanishes at its next request, that is, during detection; QueryExtRom still
    // returns 1.
    f.vanishAtRequest = m_world->camera(1).requestCount() + 1;
    m_world->camera(1).setFaults(f);
    EXPECT_EQ(TAVIX_QueryExtRom(), 1);

    EXPECT_EQ(TAVIX_FreeDevs(), 1);
    EXPECT_EQ(count(), 0);
}

TEST_F(ExportsTest, ImageAgainstCameraZeroOnly) {
    // The process id keeps concurrent test runs from sharing a directory.
    const auto dir = std::filesystem::temp_directory_path() / ("lumo-exports-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Builds a 1024-byte image of 0x11 bytes with the two signature characters at 0x40 and 0x41,
    // and returns its wide path.
    auto image = [&](const char* name, const char* sig) {
        std::vector<char> bytes(1024, '\x11');
        bytes[0x40] = sig[0];
        bytes[0x41] = sig[1];
        std::ofstream((dir / name), std::ios::binary).write(bytes.data(), 1024);
        return (dir / name).wstring();
    };
    const std::wstring ed = image("ed.bin", "ED"), ax = image("ax.bin", "AX");
    std::vector<std::uint8_t> buf(65536);
    std::uint32_t size = 0;

    // No camera: the signature is not tested, and the byte count is not handed out.
    EXPECT_EQ(TAVIX_LoadBinFileFromPath(buf.data(), ax.c_str(), 0), 1);
    EXPECT_EQ(TAVIX_GetBinFileSize(&size), 0);

    // Camera 0, the one images are checked against, carries backend signature "ED"; camera 1
    // carries "AX".
    add("QT7421");  // "ED"
    add("QT7310");  // "AX"
    ASSERT_EQ(TAVIX_EnumDevs(), 1);
    ASSERT_EQ(count(), 2);
    EXPECT_EQ(TAVIX_LoadBinFileFromPath(buf.data(), ed.c_str(), 0), 1);
    // The "AX" image does not match camera 0 and is refused, even though camera 1 would match it.
    EXPECT_EQ(TAVIX_LoadBinFileFromPath(buf.data(), ax.c_str(), 0), 0);
    EXPECT_EQ(TAVIX_GetBinFileSize(&size), 1);
    // Both images are 1024 bytes long.
    EXPECT_EQ(size, 1024u);
    // "123456789" is the usual CRC check input; this CRC-16 gives 0xAEE7 for it.
    EXPECT_EQ(TAVIX_CRC16Calculate(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xAEE7u);
    // Empty input yields 0xFFFF.
    EXPECT_EQ(TAVIX_CRC16Calculate(nullptr, 0), 0xFFFFu);
    std::filesystem::remove_all(dir);
}

// A range that runs past 0xFFFF is refused before any request, however large its length
// (address + length must not wrap round to a small number); a range that ends at 0xFFFF passes.
TEST_F(ExportsTest, RomRangesEndAtTheLastAddress) {
    add();
    ASSERT_EQ(TAVIX_EnumDevs(), 1);
    ASSERT_EQ(TAVIX_QueryExtRom(), 1);
    std::vector<std::uint8_t> buf(0x10000, 0x5A);
    struct Case {
        std::uint16_t address;
        std::uint32_t length;
        bool accepted;
    };
    // 0x8000 + 0xFFFF8000 wraps to 0 in 32 bits; 0xFF00 + 0x101 and 0x0001 + 0x10000 both end at
    // 0x10000, one past the last address; 0xFF00 + 0x100 ends exactly at 0xFFFF.
    const Case cases[] = {
        {0x8000, 0xFFFF8000u, false}, {0x0000, 0xFFFFFFFFu, false}, {0xFF00, 0x101, false},
        {0x0001, 0x10000, false},     {0xFF00, 0x100, true},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = totalRequests();
        EXPECT_EQ(TAVIX_ExtRomWrite(c.address, c.length, buf.data(), 0), c.accepted ? 1 : 0)
            << std::hex << c.address << " " << c.length;
        EXPECT_EQ(TAVIX_ExtRomRead(c.address, c.length, buf.data(), 0), c.accepted ? 1 : 0)
            << std::hex << c.address << " " << c.length;
        if (!c.accepted) {
            EXPECT_EQ(totalRequests(), before) << "a refused range reached the camera";
        }
    }
    const auto rom = m_world->camera(0).rom();
    // The buffer holds 0x5A, so a 0x5A at address 0 would mean that a refused write starting there
    // had been carried out.
    EXPECT_EQ(rom[0x0000], 0xFF) << "the start of the ROM was written";
}

// A FIFO or a device file has no version resource; the query must not wait for a writer.
TEST_F(ExportsTest, ProductVersionOfAFifoIsRefusedAtOnce) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no FIFOs in its file system";
#else
    const auto fifo = std::filesystem::temp_directory_path() / ("lumo-fifo-" + std::to_string(::getpid()));
    std::filesystem::remove(fifo);
    // Any FIFO left by an earlier run is removed first, because mkfifo fails on an existing name.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // /dev/null and /dev/zero test device files, beside the FIFO.
    for (const std::wstring& path : {fifo.wstring(), std::wstring(L"/dev/null"), std::wstring(L"/dev/zero")}) {
        std::wstring version = L"unchanged";
        // The query runs on its own thread so that a blocking open can be timed out instead of
        // hanging the test.
        auto query = std::async(std::launch::async, [&] { return TAVIX_GetProductVersion(path.c_str(), version); });
        if (query.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Release the blocked open by becoming its writer, so the test fails instead of hanging.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            query.wait();
            if (fd >= 0) ::close(fd);
            ADD_FAILURE() << "the version query blocked on " << std::string(path.begin(), path.end());
            continue;
        }
        // The call is refused and the version string is left untouched.
        EXPECT_EQ(query.get(), 0);
        EXPECT_EQ(version, L"unchanged");
    }
    std::filesystem::remove(fifo);
#endif
}

}  // namespace
