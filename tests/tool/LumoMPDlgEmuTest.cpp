// The window logic on the library and an emulated line: what ends up in the cameras' ROMs,
// and hot-plug and reset as the cameras' own notices bring them.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/Clock.h"
#include "platform/DeviceWorld.h"
#include "platform/emu/EmuWorld.h"
#include "platform/emu/VirtualClock.h"
#include "common/digest/Sha256.h"
#include "tests/support/BitwiseCrc16.h"
#include "tests/tool/ToolEmuFixture.h"
#include "tool/ControlIds.h"

namespace lumo::tool::test {
namespace {

TEST_F(ToolEmu, AfterASuccessfulRunEveryRomHoldsTheImage) {
    for (int i = 0; i < 4; ++i) m_world->addCamera(spi("cam" + std::to_string(i)));
    const auto img = makeImage(8192, "ED");
    writeImage(img);
    openWindow();
    ASSERT_EQ(text(IDC_STATIC_STATUS), kStatusReady);
    EXPECT_EQ(text(IDC_STATIC_DEVNUM), L"4");
    EXPECT_EQ(text(IDC_COMBO_EEPROM_TYPE), L"SPI");
    EXPECT_EQ(text(IDC_COMBO_BACKEND_TYPE), L"QT7421");
    const auto s = runUpgrade();
    ASSERT_TRUE(s.bSuccess);
    ASSERT_EQ(s.cameras.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto rom = m_world->camera(i).rom();
        ASSERT_GE(rom.size(), img.size());
        EXPECT_TRUE(std::equal(img.begin(), img.end(), rom.begin())) << "camera " << i;
        EXPECT_EQ(rom[img.size()], 0xFF);
    }
    EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusReady);
    EXPECT_EQ(layer->offThreadCalls, 0);
}

// The controller's erase fill of a 32 KB EEPROM runs for seconds after its request; nothing
// tells the host when it ends. The part is written whole instead, without the fill.
TEST_F(ToolEmu, A32KEepromIsWrittenWholeWithoutTheEraseFill) {
    m_world->addCamera(eeprom("ee", 32768));
    m_world->camera(0).fillRom(0x5A);  // an old image the new one must replace entirely
    const auto img = makeImage(8192, "ED", 32768);
    writeImage(img);
    openWindow();
    ASSERT_EQ(text(IDC_COMBO_EEPROM_TYPE), L"I2C");
    m_world->camera(0).clearLog();
    const auto s = runUpgrade();
    ASSERT_TRUE(s.bSuccess);
    EXPECT_EQ(s.cameras.at(0).szPlan, "whole write");
    auto expected = img;
    expected.resize(32768, 0xFF);
    EXPECT_EQ(m_world->camera(0).rom(), expected);
    for (const auto& r : m_world->camera(0).vendorRequests(0x03))
        EXPECT_FALSE(r.set && !r.data.empty() && r.data[0] == 0x40) << "no erase fill was asked for";
}

// ---- every plan on the camera kind it is made for ---------------------------------------

// An image for a ROM of romBytes: the chip signature, the ROM size in the header, a pattern
// that never holds 0xFF (seed tells two images apart).
std::vector<std::uint8_t> headedImage(std::size_t size, std::uint32_t romBytes, const char* sig, unsigned seed) {
    std::vector<std::uint8_t> img(size);
    for (std::size_t i = 0; i < size; ++i) img[i] = static_cast<std::uint8_t>((i * (7 + 6 * seed) + 1 + seed) % 251);
    img[0x40] = static_cast<std::uint8_t>(sig[0]);
    img[0x41] = static_cast<std::uint8_t>(sig[1]);
    img[0x46] = img[0x56] = static_cast<std::uint8_t>(romBytes / 512);
    return img;
}

enum class Before {
    Blank,
    Imaged,   // an earlier image of this chip, written and protected as a run leaves it
    Foreign,  // another chip's image: the controller boots as from a blank ROM, but it is not blank
};

struct PlanCase {
    const char* name;
    const char* chip;
    const char* sig;
    bool em;
    std::uint32_t eeprom;  // 0: a 64 KB SPI flash
    Before before;
    int sector;  // -1: the plan the ROM size chooses; else the Specific Sector mode
    const char* plan;
};

// The camera's busy parts ignore whatever reaches them too early, so each plan leaves the
// image in the ROM only if it waited for every erase it asked for, and only on the command
// set, ROM type and write protection the host gave the controller.
TEST_F(ToolEmu, EveryPlanLeavesExactlyTheImageOnItsCameraKind) {
    const PlanCase cases[] = {
        {"SPI, blank", "QT7421", "ED", false, 0, Before::Blank, -1, "whole erase"},
        {"SPI, imaged", "QT7421", "ED", false, 0, Before::Imaged, -1, "whole erase"},
        {"SPI EM, imaged", "QT7421", "ED", true, 0, Before::Imaged, -1, "whole erase"},
        {"SPI on a controller that needs the command set, foreign ROM", "QT7266", "CA", false, 0, Before::Foreign,
         -1, "whole erase"},
        {"SPI, sector 2", "QT7421", "ED", false, 0, Before::Imaged, 2, "sector 2"},
        {"SPI EM, sector 5", "QT7421", "ED", true, 0, Before::Imaged, 5, "sector 5"},
        {"2 KB EEPROM, imaged", "QT7421", "ED", false, 2048, Before::Imaged, -1, "plain"},
        {"32 KB EEPROM, imaged", "QT7421", "ED", false, 32768, Before::Imaged, -1, "whole write"},
        {"32 KB EEPROM EM, blank", "QT7421", "ED", true, 32768, Before::Blank, -1, "whole write"},
        {"32 KB EEPROM, sector 3", "QT7421", "ED", false, 32768, Before::Imaged, 3, "sector 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_world = std::make_shared<EmuWorld>();
        lumo::os::installDeviceWorld(m_world);
        const std::uint32_t romBytes = c.eeprom ? c.eeprom : 65536;
        CameraConfig cfg = c.eeprom ? eeprom("cam", c.eeprom) : spi("cam");
        cfg.chip = c.chip;
        cfg.em = c.em;
        std::vector<std::uint8_t> old(romBytes, 0xFF);
        if (c.before != Before::Blank) {
            old = headedImage(romBytes, romBytes, c.before == Before::Imaged ? c.sig : "QR", 1);
            cfg.image = old;
            if (c.before == Before::Imaged && !c.eeprom) cfg.initialStatus = 0x8C;  // left protected
        }
        m_world->addCamera(cfg);
        const auto img = headedImage(std::min<std::uint32_t>(romBytes, 8192), romBytes, c.sig, 2);
        writeImage(img, c.sector < 0 ? "" : "FlashSectorFeature=1\nSpecificSector=" + std::to_string(c.sector) + "\n");
        openWindow();
        settle();
        const auto s = runUpgrade();
        ASSERT_TRUE(s.bSuccess) << (s.cameras.empty() ? "" : s.cameras[0].szReason);
        EXPECT_EQ(s.cameras.at(0).szPlan, c.plan);

        // the image at its place, erased (or rewritten) bytes 0xFF, untouched bytes as they were
        std::vector<std::uint8_t> expected(romBytes, 0xFF);
        std::size_t base = 0;
        if (c.sector >= 0) {
            base = static_cast<std::size_t>(c.sector) * 4096;
            if (c.eeprom)
                expected = old;  // nothing erased: the bytes above the image stay
            else
                std::copy(old.begin(), old.begin() + static_cast<long>(base), expected.begin());
        } else if (c.eeprom && c.eeprom < 32768) {
            expected = old;  // the plain plan erases nothing
        }
        std::copy(img.begin(), img.end(), expected.begin() + static_cast<long>(base));
        EXPECT_EQ(m_world->camera(0).rom(), expected);
        closeWindow();
    }
}

TEST_F(ToolEmu, AnImageLongerThanTheEepromIsRefusedBeforeAnythingIsWritten) {
    m_world->addCamera(eeprom("ee", 2048));
    m_world->camera(0).fillRom(0x5A);
    writeImage(makeImage(4096, "ED", 2048));  // a header that names the part, an image that does not fit it
    openWindow();
    settle();  // notices still due from the line's start
    const auto requestsAtClick = m_world->camera(0).requestCount();
    const auto s = runUpgrade();
    EXPECT_FALSE(s.bSuccess);
    EXPECT_TRUE(s.bRefused);  // at the click, naming both sizes
    ASSERT_EQ(layer->boxes.size(), 1u);
    EXPECT_EQ(
        layer->boxes[0].text,
        L"BIN file of 4096 bytes is longer than the ROM of these cameras, nothing was written !\n1-1: 2 KB EEPROM "
        L"(2048 bytes)");
    const auto rom = m_world->camera(0).rom();
    EXPECT_TRUE(std::all_of(rom.begin(), rom.end(), [](std::uint8_t b) { return b == 0x5A; }));
    EXPECT_EQ(m_world->camera(0).requestCount(), requestsAtClick);
    EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusReady);
}

// A 2 KB EEPROM and an image whose header names a 64 KB flash: writing it would leave a camera
// that detection sizes by that header at every later run. Refused at the click, the ROM kept.
// A camera whose header already lies is reflashed with RomProbe=1, which sizes the part itself.
TEST_F(ToolEmu, TheImageMustNameTheRomOfEveryCamera) {
    CameraConfig c = eeprom("ee", 2048);
    c.image = makeImage(2048, "ED", 2048);
    m_world->addCamera(c);
    const auto wrong = makeImage(2048, "ED", 65536);
    writeImage(wrong);
    openWindow();
    settle();
    auto s = runUpgrade();
    EXPECT_TRUE(s.bRefused);
    ASSERT_EQ(layer->boxes.size(), 1u);
    EXPECT_NE(layer->boxes[0].text.find(L"1-1: 2 KB EEPROM (2048 bytes)"), std::wstring::npos);
    EXPECT_EQ(m_world->camera(0).rom(), c.image);
    closeWindow();

    // The camera that took the wrong header: believed as a 64 KB flash, the right image misfits.
    m_world->camera(0).writeRom(0, wrong);
    const auto right = makeImage(2048, "ED", 2048);
    for (const char* probe : {"", "RomProbe=1\n"}) {
        SCOPED_TRACE(probe);
        writeImage(right, probe);
        openWindow();
        settle();
        EXPECT_EQ(dlg->RomProbeOn(), probe[0] != 0);
        layer->boxes.clear();
        s = runUpgrade();
        if (probe[0] == 0) {
            EXPECT_TRUE(s.bRefused);
            ASSERT_FALSE(layer->boxes.empty());
            EXPECT_NE(layer->boxes.back().text.find(L"1-1: 64 KB SPI flash (65536 bytes)\nThese sizes are what the "
                                                    L"cameras' own firmware headers name; RomProbe=1 probes the parts."),
                      std::wstring::npos);
            EXPECT_EQ(m_world->camera(0).rom(), wrong);
        } else {
            ASSERT_TRUE(s.bSuccess) << (s.cameras.empty() ? "" : s.cameras[0].szReason);
            EXPECT_EQ(m_world->camera(0).rom(), right);
        }
        closeWindow();
    }
}

TEST_F(ToolEmu, HotPlugWhileIdleFollowsTheLine) {
    m_world->addCamera(spi("a"));
    m_world->addCamera(eeprom("b", 2048), false);
    openWindow();
    EXPECT_EQ(text(IDC_STATIC_DEVNUM), L"1");
    m_world->plug(1);
    settle();
    EXPECT_EQ(text(IDC_STATIC_DEVNUM), L"2");
    m_world->unplug(0);
    settle();
    EXPECT_EQ(text(IDC_STATIC_DEVNUM), L"1");
    EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusReady);
    EXPECT_EQ(text(IDC_COMBO_EEPROM_TYPE), L"I2C");  // the camera now at index 0
    m_world->unplug(1);
    settle();
    EXPECT_EQ(text(IDC_STATIC_DEVNUM), L"0");
    EXPECT_EQ(text(IDC_COMBO_BACKEND_TYPE), kNoDevice);
    EXPECT_FALSE(layer->enabled[IDC_BUTTON_UPGRADE_FW]);
}

TEST_F(ToolEmu, ResetAfterSuccessBringsTheWindowBackThroughTheCamerasReturn) {
    for (int i = 0; i < 2; ++i) m_world->addCamera(spi("cam" + std::to_string(i)));
    writeImage(makeImage(4096, "ED"), "Reset=1\n");
    openWindow();
    ASSERT_TRUE(runUpgrade().bSuccess);
    EXPECT_FALSE(layer->enabled[IDC_BUTTON_UPGRADE_FW]);  // resetting
    settle();
    EXPECT_TRUE(layer->enabled[IDC_BUTTON_UPGRADE_FW]);
    EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusReady);
    EXPECT_EQ(text(IDC_STATIC_DEVNUM), L"2");
}

// Vendor requests of the ROM's selector that only read it back: a set without the write and
// erase flags (address and length of the piece) and the get of the piece.
bool isRomRead(const lumo::os::emu::RequestRecord& r) {
    return r.isVendor() && r.selector == 0x03 && (!r.set || (!r.data.empty() && (r.data[0] & 0xC0) == 0));
}

struct VerifyRequestCase {
    const char* name;
    bool em;
    std::size_t pieceSize;
};

bool isRomWriteFrom(const lumo::os::emu::RequestRecord& r, std::uint32_t address) {
    return r.isVendor() && r.selector == 0x03 && r.set && r.data.size() > 2 && (r.data[0] & 0x80) &&
           (std::uint32_t{r.data[1]} << 8 | r.data[2]) >= address;
}

// What tells the Verify=1 log from the Verify=0 log apart from the read-back and the blank
// blocks (from blankFrom to the end of the write) that the erased chip need not be sent; empty
// when the read-back uses one set and one get per piece of the written bytes, blank blocks
// included, and nothing else changed.
std::string readBackDifference(std::vector<lumo::os::emu::RequestRecord> plain,
                               const std::vector<lumo::os::emu::RequestRecord>& verified, std::size_t pieceSize,
                               std::uint32_t blankFrom) {
    using Log = std::vector<lumo::os::emu::RequestRecord>;
    if (std::any_of(plain.begin(), plain.end(), isRomRead)) return "a ROM read with Verify=0";
    if (std::any_of(verified.begin(), verified.end(), [&](const auto& r) { return isRomWriteFrom(r, blankFrom); }))
        return "a blank block written with Verify=1";
    // Verify=0 sends the blank blocks: everything from their first piece to the last ROM write.
    const auto first = std::find_if(plain.begin(), plain.end(), [&](const auto& r) { return isRomWriteFrom(r, blankFrom); });
    const auto last = std::find_if(plain.rbegin(), plain.rend(), [&](const auto& r) { return isRomWriteFrom(r, 0); });
    if (first == plain.end()) return "no blank block written with Verify=0";
    plain.erase(first, last.base());
    std::size_t gets = 0;
    Log rest;
    for (const auto& r : verified) {
        if (!isRomRead(r)) rest.push_back(r);
        gets += isRomRead(r) && !r.set ? 1 : 0;
    }
    // The whole-erase plan writes at least 16416 bytes; each piece is one set and one get.
    const std::size_t fewest = (16416 + pieceSize - 1) / pieceSize;
    if (gets != fewest) return std::to_string(gets) + " piece reads, not " + std::to_string(fewest);
    std::size_t i = 0;
    while (i < rest.size() && i < plain.size() && rest[i].selector == plain[i].selector &&
           rest[i].set == plain[i].set && rest[i].data == plain[i].data)
        ++i;
    if (i == rest.size() && i == plain.size()) return {};
    auto show = [](const Log& log, std::size_t at) {
        std::string out;
        for (std::size_t k = at; k < log.size() && k < at + 8; ++k)
            out += " " + std::to_string(log[k].selector) + (log[k].set ? "s" : "g");
        return out;
    };
    return "the runs part at request " + std::to_string(i) + ": Verify=1" + show(rest, i) + " / Verify=0" +
           show(plain, i);
}

TEST_F(ToolEmu, TheReadBackUsesTheFewestRequestsLeavesOutBlankBlocksAndVerifyZeroKeepsTheOriginalSequence) {
    const VerifyRequestCase cases[] = {{"8-byte pieces", false, 8}, {"EM, 32-byte pieces", true, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = [&](int verify) {
            m_world = std::make_shared<EmuWorld>();
            lumo::os::installDeviceWorld(m_world);
            CameraConfig cfg = spi("cam");
            cfg.em = c.em;
            m_world->addCamera(cfg);
            writeImage(makeImage(8192, "ED"), "Verify=" + std::to_string(verify) + "\n");
            openWindow();
            settle();
            m_world->camera(0).clearLog();
            EXPECT_TRUE(runUpgrade().bSuccess);
            auto log = m_world->camera(0).requests();
            closeWindow();
            return log;
        };
        // Once on a heavily loaded machine the two logs differed by one 24-byte ROM read and one
        // other request, and never again in hundreds of runs: a difference is reported with where
        // the logs part, and the pair is recorded once more before it counts as a failure.
        // The image's 8192 bytes are followed by blank blocks up to the plan's 16416.
        std::string difference = readBackDifference(record(0), record(1), c.pieceSize, 8192);
        if (!difference.empty()) {
            std::fprintf(stderr, "first pair of runs differs: %s\n", difference.c_str());
            difference = readBackDifference(record(0), record(1), c.pieceSize, 8192);
        }
        EXPECT_EQ(difference, "");
    }
}

// Whatever a camera does during detection, a camera called OK holds the image.
TEST_F(ToolEmu, NoCameraIsOkUnlessItsRomHoldsTheImage) {
    for (std::uint64_t k : {17u, 20u}) {
        SCOPED_TRACE(k);
        m_world = std::make_shared<EmuWorld>();
        lumo::os::installDeviceWorld(m_world);
        m_world->addCamera(spi("a"));
        CameraConfig b = spi("b");
        b.faults.failRequest = k;
        m_world->addCamera(b);
        const auto img = makeImage(8192, "ED");
        writeImage(img);
        openWindow();
        settle();
        const auto s = runUpgrade();
        for (const auto& cam : s.cameras) {
            if (cam.eOutcome != MP_CAMERA_RESULT::Outcome::Ok) {
                EXPECT_FALSE(cam.szReason.empty());
                continue;
            }
            const auto rom = m_world->camera(cam.bDevIdx).rom();
            EXPECT_TRUE(std::equal(img.begin(), img.end(), rom.begin())) << "camera " << int(cam.bDevIdx);
        }
        if (s.bSuccess) {
            EXPECT_EQ(s.cameras.size(), 2u);
        }
        closeWindow();
    }
}

// Another program opens a camera between the enumeration and the click: the library asks the
// world again before the camera is driven, and that camera alone fails, its ROM untouched. The
// program is one a test takes the path for (no name), or the line's "taken_by" (named).
TEST_F(ToolEmu, ACameraTakenByAnotherProgramAfterItsEnumerationIsNotWritten) {
    struct Case {
        const char* takenBy;  // the line's program; null: the test holds the path after the open
        const char* reason;
    };
    for (const Case& c : {Case{nullptr, "in use by another program"},
                          Case{"zoom", "in use by another program: zoom"}}) {
        SCOPED_TRACE(c.reason);
        TearDown();
        SetUp();
        for (int i = 0; i < 3; ++i) {
            auto cfg = spi("cam" + std::to_string(i));
            if (i == 1 && c.takenBy) cfg.takenBy = c.takenBy;
            m_world->addCamera(cfg);
        }
        const auto img = makeImage(8192, "ED");
        writeImage(img);
        openWindow();
        ASSERT_EQ(text(IDC_STATIC_DEVNUM), L"3");
        if (!c.takenBy) m_world->holdPath(1, true);
        const auto before = m_world->camera(1).rom();
        const auto s = runUpgrade();
        EXPECT_FALSE(s.bSuccess);
        ASSERT_EQ(s.cameras.size(), 3u);
        for (const auto& cam : s.cameras) {
            SCOPED_TRACE(int(cam.bDevIdx));
            const auto rom = m_world->camera(cam.bDevIdx).rom();
            if (cam.bDevIdx == 1) {
                EXPECT_EQ(cam.eOutcome, MP_CAMERA_RESULT::Outcome::Failed);
                EXPECT_EQ(cam.szReason, c.reason);
                EXPECT_EQ(rom, before);
                // its line still tells what enumeration found of it
                EXPECT_EQ(cam.szPartNo, "QT7421");
                EXPECT_EQ(cam.dwRomSize, 65536u);
            } else {
                EXPECT_EQ(cam.eOutcome, MP_CAMERA_RESULT::Outcome::Ok);
                EXPECT_TRUE(std::equal(img.begin(), img.end(), rom.begin()));
            }
        }
        m_world->holdPath(1, false);
        closeWindow();
    }
}

TEST_F(ToolEmu, TheReportCarriesTheImagesCrc16) {
    m_world->addCamera(spi("cam"));
    const auto img = makeImage(4096, "ED");
    writeImage(img);
    openWindow();
    ASSERT_TRUE(runUpgrade().bSuccess);
    std::ifstream in(m_dir / "LumoMP-results.csv");
    std::string header, line;
    ASSERT_TRUE(std::getline(in, header));
    ASSERT_TRUE(std::getline(in, line));
    char crc[256];
    std::snprintf(crc, sizeof crc, ",fw.bin,4096,0x%04X,%s,,0,1-1,,2E1A:7421,0100,QT7421,SPI,65536,whole erase,OK,,,",
                  lumo::test::bitwiseCrc16(img.data(), img.size()),
                  lumo::digest::Sha256Text(lumo::digest::Sha256(img.data(), img.size())).c_str());
    EXPECT_NE(line.find(crc), std::string::npos) << line;
}

}  // namespace
}  // namespace lumo::tool::test
