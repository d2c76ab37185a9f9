// The window logic against a scripted stand-in of the library: settings, display, the run's
// plans (which export, which address, how many bytes) and the mended run rules.
#include <algorithm>
#include <cwchar>
#include <thread>

#include "platform/Guid.h"
#include "tests/tool/FakeFixture.h"
#include "tool/ControlIds.h"

namespace lumo::tool::test {
namespace {

using fake::Camera;
using fake::Sdk;
using Outcome = MP_CAMERA_RESULT::Outcome;

const auto kVideoClass = lumo::os::guids::kVideoCaptureInterfaceClass.toBytes();

// ---- settings --------------------------------------------------------------------------

TEST_F(ToolFake, WithoutSettingsFileTheImageIsZeroBesideTheProgram) {
    Sdk::get().addCamera(cam());
    openWindow();
    EXPECT_EQ(dlg->BinPath(), wide(m_dir / "0"));
    EXPECT_EQ(dlg->IniPath(), wide(m_dir / "LumoMP.ini"));
    EXPECT_EQ(dlg->DevSelect(), 0);
    EXPECT_EQ(dlg->SpecSectorOn(), 0u);
    EXPECT_EQ(text(IDC_EDIT_BINFILE), L"0");
}

TEST_F(ToolFake, BinFileWithDirectoryIsShownAsWrittenButTakenFromTheProgramFolder) {
    writeIni("[SETTING]\nBinFile=C:\\line\\fw\\image.bin\n");
    Sdk::get().addCamera(cam());
    openWindow();
    EXPECT_EQ(text(IDC_EDIT_BINFILE), L"C:\\line\\fw\\image.bin");
    EXPECT_EQ(dlg->BinPath(), wide(m_dir / "image.bin"));
}

struct SectorCase {
    const char* ini;
    bool on;
    std::uint16_t addr;
    const wchar_t* label;
    bool box;
};

TEST_F(ToolFake, SettingsEdgeCases) {
    const SectorCase cases[] = {
        // not a sector, whatever its low 16 bits say: the mode stays off (and every run is refused)
        {"FlashSectorFeature=1\nSpecificSector=65536\n", false, 0, L"", true},
        {"FlashSectorFeature=1\nSpecificSector=15\n", true, 0xF000, L"Sector 15", false},
        {"FlashSectorFeature=1\nSpecificSector=16\n", false, 0, L"", true},
        {"FlashSectorFeature=2\nSpecificSector=3\n", false, 0, L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        Sdk::get().reset();
        Sdk::get().addCamera(cam());
        writeIni(std::string("[SETTING]\nDevSelect=256\n") + c.ini);
        openWindow();
        EXPECT_EQ(dlg->DevSelect(), 256u);  // camera 256, never camera 0 by its low 8 bits
        EXPECT_EQ(dlg->SpecSectorOn(), c.on ? 1u : 0u);
        EXPECT_EQ(layer->checked[IDC_CHECK_SPEC_SECTOR], c.on);
        if (c.on) {
            EXPECT_EQ(dlg->SectorAddr(), c.addr);
        }
        EXPECT_EQ(text(IDC_STATIC_SECTOR), c.label);
        ASSERT_EQ(layer->boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(layer->boxes[0].text, kMsgSectorInvalid);
            EXPECT_EQ(layer->boxes[0].caption, L"LumoMP");
            EXPECT_EQ(layer->boxes[0].icon, MsgIcon::Stop);
        }
        closeWindow();
    }
}

// ---- display and window situations -----------------------------------------------------

TEST_F(ToolFake, ReadyWindowShowsCameraZero) {
    Sdk::get().addCamera(cam());
    openWindow();
    EXPECT_EQ(layer->title, L"LumoMP v4.0.1000.0");
    EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusReady);
    EXPECT_TRUE(layer->enabled[IDC_BUTTON_UPGRADE_FW]);
    EXPECT_TRUE(layer->enabled[IDC_CHECK_SPEC_SECTOR]);
    EXPECT_EQ(layer->progressLow, 0);
    EXPECT_EQ(layer->progressHigh, 99);
    EXPECT_EQ(text(IDC_STATIC_BCD), L"0100");
    EXPECT_EQ(text(IDC_STATIC_EXTFW), L"0A0B0C0D");
    EXPECT_EQ(text(IDC_STATIC_SETFILE), L"SF1.0");
    EXPECT_EQ(text(IDC_COMBO_BACKEND_TYPE), L"TV5640");
    EXPECT_EQ(text(IDC_STATIC_DEVNUM), L"1");
}

TEST_F(ToolFake, RomTypeAndCountDisplay) {
    const std::pair<std::uint32_t, const wchar_t*> cases[] = {
        {65536, L"SPI"}, {32768, L"I2C"}, {2048, L"I2C"}, {0, L"No Device"}};
    for (const auto& [rom, shown] : cases) {
        Sdk::get().reset();
        for (int i = 0; i < 10; ++i) Sdk::get().addCamera(cam(rom));
        openWindow();
        EXPECT_EQ(text(IDC_COMBO_EEPROM_TYPE), shown) << rom;
        EXPECT_EQ(text(IDC_STATIC_DEVNUM), L"A");
        closeWindow();
    }
}

TEST_F(ToolFake, NoCameraLeavesTheWindowNotReady) {
    openWindow();
    EXPECT_FALSE(layer->enabled[IDC_BUTTON_UPGRADE_FW]);
    EXPECT_FALSE(layer->enabled[IDC_CHECK_SPEC_SECTOR]);
    EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusEnumerating);
    EXPECT_EQ(text(IDC_STATIC_BCD), L"");  // template text
    EXPECT_EQ(text(IDC_STATIC_DEVNUM), L"0");
}

// ---- the click handler -----------------------------------------------------------------

TEST_F(ToolFake, LoadFailureAndSignatureMismatchShowTwoBoxesAndStartNothing) {
    Sdk::get().addCamera(cam());
    Sdk::get().setImage(makeImage(4096, "XY"), false);  // the buffer keeps its 0xFF fill
    openWindow();
    const auto s = runUpgrade();
    EXPECT_TRUE(s.bRefused);
    ASSERT_EQ(layer->boxes.size(), 2u);
    EXPECT_EQ(layer->boxes[0].text, kMsgSourceFileError);
    EXPECT_EQ(layer->boxes[1].text, kMsgSignatureMismatch);
    EXPECT_EQ(layer->boxes[1].icon, MsgIcon::Exclamation);
    EXPECT_TRUE(calls("ExtRomWriteEnable").empty());
    EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusReady);
}

// ---- plans -----------------------------------------------------------------------------

struct PlanCase {
    const char* name;
    std::uint32_t rom;
    std::vector<std::uint8_t> image;
    const char* ini;
    std::size_t eraseAll;
    std::vector<std::uint32_t> sectors;
    std::size_t writes;
    std::uint32_t block;
    std::uint32_t firstAddr, lastAddr;
    std::size_t blankSkipped;  // blank blocks over erased addresses, not sent when read back
    std::uint32_t lastLength = 0;  // of the last block, when the image ends inside it (0: a whole block)
};

std::vector<std::uint8_t> trimmedAt(std::size_t lastNonBlank) {
    auto img = makeImage(65536);
    std::fill(img.begin() + static_cast<long>(lastNonBlank) + 1, img.end(), 0xFF);
    return img;
}

std::vector<std::uint32_t> sectorsFrom(std::uint32_t a) {
    std::vector<std::uint32_t> s;
    for (; a < 65536; a += 4096) s.push_back(a);
    return s;
}

// Every fourth 32-byte block from 0x100 on made blank (0xFF): a quarter of the blocks past
// the header.
std::vector<std::uint8_t> quarterBlank(std::vector<std::uint8_t> img) {
    for (std::size_t b = 0x100; b + 32 <= img.size(); b += 128) std::fill_n(img.begin() + static_cast<long>(b), 32, 0xFF);
    return img;
}

// Verify=0 sends the original tool's blocks; with the read-back, blank blocks over addresses
// the run has just erased are left out (the read-back still covers them).
TEST_F(ToolFake, EachPlanWritesTheBlocksItShould) {
    const PlanCase cases[] = {
        // whole erase, last byte other than 0xFF at 0x1234: at least 16416 bytes
        {"whole-erase-min", 65536, trimmedAt(0x1234), "", 1, {}, 16416 / 32, 32, 0, 16384, 16416 / 32 - 146},
        // last 32 bytes not blank: all 65536 bytes, ending with the block at 65504
        {"whole-erase-full", 65536, makeImage(65536), "", 1, {}, 2048, 32, 0, 65504, 0},
        {"whole-erase-quarter-blank", 65536, quarterBlank(makeImage(65536)), "", 1, {}, 2048, 32, 0, 65504, 510},
        // a 32 KB EEPROM is written whole: its erase cannot be waited for, so nothing is left out
        {"eeprom-32k", 32768, quarterBlank(makeImage(32768, "TV", 32768)), "", 0, {}, 1024, 32, 0, 32736, 0},
        // the Specific Sector plan writes the image and nothing behind it; an EEPROM has no
        // sectors to erase
        {"sector-eeprom-32k", 32768, quarterBlank(makeImage(4096, "TV", 32768)), "FlashSectorFeature=1\nSpecificSector=0\n", 0,
         {}, 128, 32, 0, 4064, 0},
        {"eeprom-2048", 2048, makeImage(2048, "TV", 2048), "", 0, {}, 128, 16, 0, 2032, 0},
        // nothing is erased: blank blocks are written
        {"plain-4096", 4096, quarterBlank(makeImage(4096, "TV", 4096)), "", 0, {}, 128, 32, 0, 4064, 0},
        // sector 0, 4096-byte image: sixteen sectors erased, 4096 bytes written from 0
        {"sector-0", 65536, makeImage(4096), "FlashSectorFeature=1\nSpecificSector=0\n", 0, sectorsFrom(0), 128, 32, 0,
         4064, 0},
        // a 100-byte image ends with a block of 4 bytes
        {"sector-3", 65536, makeImage(100), "FlashSectorFeature=1\nSpecificSector=3\n", 0, sectorsFrom(0x3000), 4, 32,
         0x3000, 0x3060, 0, 4},
        // on a small EEPROM the Specific Sector plan erases nothing
        {"sector-eeprom", 4096, makeImage(96, "TV", 4096), "FlashSectorFeature=1\nSpecificSector=0\n", 0, {}, 3, 32, 0,
         64, 0},
    };
    for (const auto& c : cases) {
      for (const int verify : {0, 1}) {
        SCOPED_TRACE(std::string(c.name) + (verify ? " Verify=1" : " Verify=0"));
        Sdk::get().reset();
        Sdk::get().addCamera(cam(c.rom));
        Sdk::get().setImage(c.image);
        writeIni(std::string("[SETTING]\nBinFile=fw.bin\nVerify=") + std::to_string(verify) + "\n" + c.ini);
        openWindow();
        const auto s = runUpgrade();
        EXPECT_TRUE(s.bSuccess);
        EXPECT_EQ(calls("EraseAll").size(), c.eraseAll);
        std::vector<std::uint32_t> sectors;
        for (const auto& e : calls("SectorErase")) sectors.push_back(e.a);
        EXPECT_EQ(sectors, c.sectors);
        const auto writes = calls("ExtRomWrite");
        const auto rom = Sdk::get().cameras()[0].rom;
        if (verify) {
            // every block not sent is blank, and the ROM holds the whole write length as planned
            ASSERT_EQ(writes.size(), c.writes - c.blankSkipped);
            const std::uint32_t base = c.firstAddr;
            const std::uint32_t end = c.lastAddr + (c.lastLength ? c.lastLength : c.block);
            std::vector<bool> sent(end - base, false);
            for (const auto& w : writes) std::fill_n(sent.begin() + (w.a - base), w.b, true);
            for (std::uint32_t a = base; a < end; ++a) {
                const std::uint8_t want = a - base < c.image.size() ? c.image[a - base] : 0xFF;
                if (!sent[a - base]) {
                    ASSERT_EQ(want, 0xFF) << "unsent byte at " << a;
                }
                ASSERT_EQ(rom[a], want) << "ROM byte at " << a;
            }
            EXPECT_EQ(calls("ExtRomRead").back().a + calls("ExtRomRead").back().b, end);
            closeWindow();
            continue;
        }
        ASSERT_EQ(writes.size(), c.writes);
        for (const auto& w : writes) EXPECT_EQ(w.b, &w == &writes.back() && c.lastLength ? c.lastLength : c.block);
        EXPECT_EQ(writes.front().a, c.firstAddr);
        EXPECT_EQ(writes.back().a, c.lastAddr);
        for (std::size_t i = 1; i < writes.size(); ++i) EXPECT_EQ(writes[i].a, writes[i - 1].a + c.block);
        // write enable first, protection restored last
        const auto we = calls("ExtRomWriteEnable");
        ASSERT_EQ(we.size(), 2u);
        EXPECT_EQ(we[0].a, 1u);
        EXPECT_EQ(we[1].a, 0u);
        EXPECT_LT(we[0].seq, writes.front().seq);
        EXPECT_GT(we[1].seq, writes.back().seq);
        if (c.eraseAll || !c.sectors.empty()) {
            EXPECT_EQ(calls("SpiWaitBusReady").size(), 1u);
        }
        EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusReady);
        EXPECT_TRUE(layer->enabled[IDC_BUTTON_UPGRADE_FW]);
        EXPECT_TRUE(layer->closeEnabled);
        EXPECT_EQ(layer->offThreadCalls, 0);
        closeWindow();
      }
    }
}

// An erase that reported success but left old bytes: the blocks left out as blank read back
// wrong, and the camera fails instead of passing with old bytes in its ROM.
TEST_F(ToolFake, ABlankBlockLeftOutOverAFailedEraseFailsTheReadBack) {
    for (const char* ini : {"", "FlashSectorFeature=1\nSpecificSector=0\n"}) {
        SCOPED_TRACE(ini);
        Sdk::get().reset();
        Camera c = cam();
        c.eraseFills = false;
        c.rom.assign(65536, 0x5A);
        Sdk::get().addCamera(c);
        Sdk::get().setImage(trimmedAt(0x1234));
        writeIni(std::string("[SETTING]\n") + ini);
        openWindow();
        const auto s = runUpgrade();
        EXPECT_FALSE(s.bSuccess);
        ASSERT_EQ(s.cameras.size(), 1u);
        EXPECT_EQ(s.cameras[0].szReason, "verify failed at 0x1240");
        closeWindow();
    }
}

TEST_F(ToolFake, AfterASuccessfulRunTheRomHoldsTheImage) {
    const auto img = makeImage(2048, "TV", 2048);
    Sdk::get().addCamera(cam(2048));
    Sdk::get().addCamera(cam(2048));
    Sdk::get().setImage(img);
    openWindow();
    ASSERT_TRUE(runUpgrade().bSuccess);
    for (const auto& c : Sdk::get().cameras()) EXPECT_TRUE(std::equal(img.begin(), img.end(), c.rom.begin()));
}

// ---- plans that would write past the ROM (refused before anything is erased) ------------

struct RefuseCase {
    const char* name;
    std::uint32_t rom;
    std::vector<std::uint8_t> image;
    const char* ini;
};

TEST_F(ToolFake, PlansThatReachPastTheRomAreRefusedBeforeErasing) {
    const RefuseCase cases[] = {
        {"rom-size-unknown", 0, makeImage(4096), ""},
        {"rom-size-all-ones", 0xFFFFFFFF, makeImage(4096), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sdk::get().reset();
        Sdk::get().addCamera(cam(c.rom));
        Sdk::get().setImage(c.image);
        writeIni(std::string("[SETTING]\n") + c.ini);
        openWindow();
        const auto s = runUpgrade();
        EXPECT_FALSE(s.bSuccess);
        EXPECT_FALSE(s.bRefused);
        EXPECT_TRUE(calls("ExtRomWriteEnable").empty());
        EXPECT_TRUE(calls("EraseAll").empty());
        EXPECT_TRUE(calls("SectorErase").empty());
        EXPECT_TRUE(calls("ExtRomWrite").empty());
        EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusFailed);
        EXPECT_TRUE(layer->closeEnabled);
        EXPECT_FALSE(layer->enabled[IDC_BUTTON_UPGRADE_FW]);
        ASSERT_EQ(s.cameras.size(), 1u);
        EXPECT_EQ(s.cameras[0].eOutcome, Outcome::Failed);
        EXPECT_FALSE(s.cameras[0].szReason.empty());
        if (c.rom == 0 || c.rom == 0xFFFFFFFF) {
            EXPECT_EQ(s.cameras[0].szReason, "ROM not detected");
        }
        closeWindow();
    }
}

// An image is written whole or not at all: one longer than a camera's ROM is refused at the
// click on every plan (plain, whole write, whole erase cannot meet one), both sizes named, before
// anything is erased or written. The 32 KB EEPROM's plan writes the ROM whole: a tail of 0xFF
// past its end was never the reason to call a prefix OK.
TEST_F(ToolFake, ImagesLongerThanTheRomAreRefusedAtTheClickNamingBothSizes) {
    std::vector<std::uint8_t> firmwareAndBlank = makeImage(32768, "TV", 32768);
    firmwareAndBlank.resize(40960, 0xFF);
    const RefuseCase cases[] = {
        {"32k-eeprom-whole-write", 32768, firmwareAndBlank, ""},
        {"32k-eeprom-odd-length", 32768, makeImage(40000, "TV", 32768), ""},
        {"2k-eeprom", 2048, makeImage(4096, "TV", 2048), ""},
        {"4k-eeprom-plain", 4096, makeImage(4097, "TV", 4096), ""},
    };
    const wchar_t* roms[] = {L"32 KB EEPROM (32768 bytes)", L"32 KB EEPROM (32768 bytes)", L"2 KB EEPROM (2048 bytes)",
                             L"4 KB EEPROM (4096 bytes)"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        Sdk::get().reset();
        Sdk::get().addCamera(cam(c.rom));
        Sdk::get().addCamera(cam(65536));  // a camera the image fits is not written either
        Sdk::get().setImage(c.image);
        writeIni(std::string("[SETTING]\n") + c.ini);
        openWindow();
        const auto s = runUpgrade();
        EXPECT_TRUE(s.bRefused);
        EXPECT_EQ(RunExitCode(s), 2);
        ASSERT_EQ(layer->boxes.size(), 1u);
        wchar_t head[200];
        std::swprintf(head, 200, kMsgImageTooLong, static_cast<unsigned>(c.image.size()));
        const std::wstring& box = layer->boxes[0].text;
        EXPECT_EQ(box.rfind(head, 0), 0u) << lumo::os::toUtf8(box);
        EXPECT_NE(box.find(roms[i]), std::wstring::npos) << lumo::os::toUtf8(box);
        EXPECT_EQ(box.find(L"65536"), std::wstring::npos) << "only the cameras it does not fit are named";
        EXPECT_TRUE(calls("ExtRomWriteEnable").empty());
        EXPECT_TRUE(calls("EraseAll").empty());
        EXPECT_TRUE(calls("ExtRomWrite").empty());
        EXPECT_TRUE(layer->enabled[IDC_BUTTON_UPGRADE_FW]);
        closeWindow();
    }
}

// A Specific Sector image that cannot fit above its sector is refused at the click, before
// any worker starts.
TEST_F(ToolFake, SpecificSectorImagesThatCannotFitAreRefusedAtTheClick) {
    const RefuseCase cases[] = {
        {"sector-15-image-too-long", 65536, makeImage(4097), "FlashSectorFeature=1\nSpecificSector=15\n"},
        {"sector-past-eeprom", 4096, makeImage(64), "FlashSectorFeature=1\nSpecificSector=1\n"},
    };
    const wchar_t* texts[] = {L"BIN file of 4097 bytes does not fit above Sector 15 (ROM ends at 65536) !",
                              L"BIN file of 64 bytes does not fit above Sector 1 (ROM ends at 4096) !"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        Sdk::get().reset();
        Sdk::get().addCamera(cam(c.rom));
        Sdk::get().setImage(c.image);
        writeIni(std::string("[SETTING]\n") + c.ini);
        openWindow();
        const auto s = runUpgrade();
        EXPECT_TRUE(s.bRefused);
        ASSERT_EQ(layer->boxes.size(), 1u);
        EXPECT_EQ(layer->boxes[0].text, texts[i]);
        EXPECT_TRUE(calls("ExtRomWriteEnable").empty());
        EXPECT_TRUE(layer->enabled[IDC_BUTTON_UPGRADE_FW]);
        EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusReady);
        closeWindow();
    }
}

TEST_F(ToolFake, SectorFifteenCutsThePaddingBlockAtTheEndOfTheAddressSpace) {
    Sdk::get().addCamera(cam(65536));
    Sdk::get().setImage(makeImage(4096));
    writeIni("[SETTING]\nFlashSectorFeature=1\nSpecificSector=15\n");
    openWindow();
    ASSERT_TRUE(runUpgrade().bSuccess);
    const auto writes = calls("ExtRomWrite");
    ASSERT_EQ(writes.size(), 128u);  // 4096 bytes; the 33rd-byte block would pass 0xFFFF
    EXPECT_EQ(writes.front().a, 0xF000u);
    EXPECT_EQ(writes.back().a, 0xFFE0u);
    EXPECT_EQ(calls("SectorErase").size(), 1u);
}

// ---- mixed lines, DevSelect, reset, failures ---------------------------------------------

// One image fits one kind of ROM, so a line of mixed ROMs shows each worker's own plan in the
// Specific Sector mode, with an image above the header.
TEST_F(ToolFake, EachWorkerPlansWithItsOwnRom) {
    Sdk::get().addCamera(cam(65536));
    Sdk::get().addCamera(cam(8192));
    Sdk::get().setImage(makeImage(2048));
    writeIni("[SETTING]\nFlashSectorFeature=1\nSpecificSector=1\n");
    openWindow();
    const auto s = runUpgrade();
    EXPECT_TRUE(s.bSuccess);
    EXPECT_EQ(calls("SectorErase", 0).size(), 15u);  // the flash: every sector from 1 up
    EXPECT_TRUE(calls("SectorErase", 1).empty());    // the EEPROM: nothing erased
    for (const auto& w : calls("ExtRomWrite", 1)) EXPECT_EQ(w.b, 32u);
    EXPECT_EQ(calls("ExtRomWrite", 1).size(), 64u);
}

TEST_F(ToolFake, EachWorkerChecksItsOwnChip) {
    Sdk::get().addCamera(cam(65536));
    Camera other = cam(65536);
    other.sig = "XY";
    other.partNo = "XY1000";
    Sdk::get().addCamera(other);
    Sdk::get().setImage(makeImage(2048));
    openWindow();
    const auto s = runUpgrade();
    EXPECT_FALSE(s.bSuccess);
    EXPECT_TRUE(calls("ExtRomWriteEnable", 1).empty());  // other chip: nothing touched
    ASSERT_EQ(s.cameras.size(), 2u);
    EXPECT_EQ(s.cameras[0].eOutcome, Outcome::Ok);
    EXPECT_EQ(s.cameras[1].eOutcome, Outcome::Failed);
    EXPECT_EQ(s.cameras[1].szPartNo, "XY1000");
    EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusFailed);
}

// The header an image writes must name each camera's ROM: otherwise detection would believe
// it from then on. A misfit is refused at the click, naming every camera that does not fit,
// and nothing is written to any camera.
TEST_F(ToolFake, AnImageWhoseHeaderNamesAnotherRomIsRefusedAtTheClick) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> roms;
        std::vector<std::uint8_t> image;
        const char* ini;
        const wchar_t* box;  // empty: the run goes on
    };
    const Case cases[] = {
        {"64 KB header into a 2 KB EEPROM", {2048}, makeImage(2048, "TV", 65536), "",
         L"BIN file is for a 64 KB SPI flash (65536 bytes): it does not fit these cameras, nothing was written !\n"
         L"1-1: 2 KB EEPROM (2048 bytes)"},
        {"32 KB header into a 64 KB flash", {65536}, makeImage(2048, "TV", 32768), "",
         L"BIN file is for a 32 KB EEPROM (32768 bytes): it does not fit these cameras, nothing was written !\n"
         L"1-1: 64 KB SPI flash (65536 bytes)"},
        {"one camera of three", {2048, 2048, 4096}, makeImage(2048, "TV", 2048), "",
         L"BIN file is for a 2 KB EEPROM (2048 bytes): it does not fit these cameras, nothing was written !\n"
         L"1-3: 4 KB EEPROM (4096 bytes)"},
        {"a header naming no size", {65536}, makeImage(2048, "TV", 0), "",
         L"BIN file is for a 0-byte EEPROM: it does not fit these cameras, nothing was written !\n"
         L"1-1: 64 KB SPI flash (65536 bytes)"},
        {"sector 0 writes the header", {8192}, makeImage(1024, "TV", 65536), "FlashSectorFeature=1\nSpecificSector=0\n",
         L"BIN file is for a 64 KB SPI flash (65536 bytes): it does not fit these cameras, nothing was written !\n"
         L"1-1: 8 KB EEPROM (8192 bytes)"},
        {"sector 1 leaves the header", {8192}, makeImage(1024, "TV", 65536), "FlashSectorFeature=1\nSpecificSector=1\n",
         L""},
        {"the header names the ROM", {65536, 65536}, makeImage(2048, "TV", 65536), "", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sdk::get().reset();
        for (std::uint32_t rom : c.roms) Sdk::get().addCamera(cam(rom));
        Sdk::get().setImage(c.image);
        writeIni(std::string("[SETTING]\n") + c.ini);
        openWindow();
        const auto s = runUpgrade();
        if (c.box[0] == 0) {
            EXPECT_TRUE(s.bSuccess);
            EXPECT_TRUE(layer->boxes.empty());
        } else {
            EXPECT_TRUE(s.bRefused);
            ASSERT_EQ(layer->boxes.size(), 1u);
            EXPECT_EQ(layer->boxes[0].text, c.box);
            EXPECT_TRUE(calls("ExtRomWriteEnable").empty());
            EXPECT_TRUE(calls("ExtRomWrite").empty());
        }
        closeWindow();
    }
}

// An "ED" header names its ROM in byte 22, not byte 6: an image whose two bytes differ is
// judged by byte 22 (through the library's own reader, which the stand-in library uses).
TEST_F(ToolFake, AnEdImageIsJudgedByItsTwentySecondHeaderByte) {
    std::vector<std::uint8_t> image = makeImage(2048, "ED", 65536);
    image[0x46] = 32768 / 512;  // byte 6: what another chip's header would name
    struct Case {
        const char* name;
        std::uint32_t rom;
        const wchar_t* box;  // empty: the run goes on
    };
    const Case cases[] = {
        {"a 64 KB flash fits", 65536, L""},
        {"a 32 KB EEPROM does not", 32768,
         L"BIN file is for a 64 KB SPI flash (65536 bytes): it does not fit these cameras, nothing was written !\n"
         L"1-1: 32 KB EEPROM (32768 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sdk::get().reset();
        Camera ed = cam(c.rom);
        ed.sig = "ED";
        Sdk::get().addCamera(ed);
        Sdk::get().setImage(image);
        openWindow();
        const auto s = runUpgrade();
        if (c.box[0] == 0) {
            EXPECT_TRUE(s.bSuccess);
            EXPECT_TRUE(layer->boxes.empty());
        } else {
            EXPECT_TRUE(s.bRefused);
            ASSERT_EQ(layer->boxes.size(), 1u);
            EXPECT_EQ(layer->boxes[0].text, c.box);
        }
        closeWindow();
    }
}

// DevSelect names one camera or none: a camera that is not registered refuses the click,
// naming it, for this run and later ones, and no other camera is written in its place.
TEST_F(ToolFake, DevSelectOfACameraNotRegisteredRefusesTheClick) {
    struct Case {
        const char* value;
        const wchar_t* box;
    };
    const Case cases[] = {
        {"3", L"DevSelect is 3, but 2 cameras are registered !"},
        {"257", L"DevSelect is 257, but 2 cameras are registered !"},
        {"-1", L"LumoMP.ini: DevSelect=-1 does not name a camera: no run until it is mended !"},
        {"two", L"LumoMP.ini: DevSelect=two does not name a camera: no run until it is mended !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Sdk::get().reset();
        writeIni(std::string("[SETTING]\nDevSelect=") + c.value + "\n");
        Sdk::get().addCamera(cam());
        Sdk::get().addCamera(cam());
        Sdk::get().setImage(makeImage(4096));
        openWindow();
        for (int run = 0; run < 2; ++run) {
            const auto s = runUpgrade();
            EXPECT_EQ(RunExitCode(s), 2);
            ASSERT_FALSE(layer->boxes.empty());
            EXPECT_EQ(layer->boxes.back().text, c.box);
        }
        EXPECT_TRUE(calls("ExtRomWriteEnable").empty());
        closeWindow();
    }

    // a camera seen but not admitted may have moved the chosen one's index
    Sdk::get().reset();
    writeIni("[SETTING]\nDevSelect=2\n");
    Sdk::get().addCamera(cam());
    Sdk::get().addCamera(cam());
    Sdk::get().notAdmitted.push_back({"1-0", "SN0", "identification failed"});
    Sdk::get().setImage(makeImage(4096));
    openWindow();
    EXPECT_EQ(RunExitCode(runUpgrade()), 2);
    ASSERT_FALSE(layer->boxes.empty());
    EXPECT_EQ(layer->boxes.back().text,
              L"DevSelect is 2, but a camera was seen and not admitted: the cameras behind it moved up, camera 2 may "
              L"not be the one chosen !\n1-0 (serial SN0): not admitted: identification failed");
    EXPECT_TRUE(calls("ExtRomWriteEnable").empty());
    closeWindow();

    // once the chosen camera is there, it alone is written
    Sdk::get().reset();
    writeIni("[SETTING]\nDevSelect=3\n");
    Sdk::get().addCamera(cam());
    Sdk::get().addCamera(cam());
    Sdk::get().setImage(makeImage(4096));
    openWindow();
    ASSERT_EQ(RunExitCode(runUpgrade()), 2);
    Sdk::get().addCamera(cam());
    TAVIX_DEVICE_INTERFACE_NOTICE n{};
    n.dbcc_devicetype = TAVIX_DBT_DEVTYP_DEVICEINTERFACE;
    std::copy(kVideoClass.begin(), kVideoClass.end(), n.dbcc_classguid);
    const std::wstring name = L"\\\\?\\USB#VID_1234&PID_5678#x#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
    n.dbcc_name = name.c_str();
    dlg->OnDeviceChange(TAVIX_DBT_DEVICEARRIVAL, &n);
    EXPECT_EQ(text(IDC_STATIC_DEVNUM), L"3");
    ASSERT_TRUE(runUpgrade().bSuccess);
    EXPECT_TRUE(calls("ExtRomWriteEnable", 0).empty());
    EXPECT_TRUE(calls("ExtRomWriteEnable", 1).empty());
    EXPECT_EQ(calls("ExtRomWriteEnable", 2).size(), 2u);
}

TEST_F(ToolFake, ResetAfterSuccessResetsEveryRegisteredCamera) {
    writeIni("[SETTING]\nReset=1\nDevSelect=1\n");
    for (int i = 0; i < 3; ++i) Sdk::get().addCamera(cam());
    Sdk::get().setImage(makeImage(4096));
    openWindow();
    ASSERT_TRUE(runUpgrade().bSuccess);
    const auto resets = calls("DeviceReset");
    ASSERT_EQ(resets.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(resets[i].idx, i);
    EXPECT_GT(resets.front().seq, calls("ExtRomWriteEnable").back().seq);
    // resetting: ready text, controls and Close stay off until the cameras return
    EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusReady);
    EXPECT_FALSE(layer->enabled[IDC_BUTTON_UPGRADE_FW]);
    EXPECT_FALSE(layer->closeEnabled);
}

TEST_F(ToolFake, OneFailingCameraOfTwoFailsTheRunWithoutReset) {
    writeIni("[SETTING]\nReset=1\n");
    Sdk::get().addCamera(cam());
    Camera bad = cam();
    bad.failWriteAt = 0x0100;
    Sdk::get().addCamera(bad);
    Sdk::get().setImage(makeImage(65536));
    openWindow();
    const auto s = runUpgrade();
    EXPECT_FALSE(s.bSuccess);
    EXPECT_TRUE(calls("DeviceReset").empty());
    EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusFailed);
    EXPECT_EQ(layer->statusHistory.back(), kStatusFailed);
    EXPECT_TRUE(layer->closeEnabled);
    EXPECT_FALSE(layer->enabled[IDC_BUTTON_UPGRADE_FW]);
    EXPECT_TRUE(calls("ExtRomWrite", 1).back().a == 0x0100);  // nothing after the failed block
    EXPECT_EQ(s.cameras[1].szReason, "write failed at 0x0100");
    // the failed camera keeps its protection lifted: no write disable
    EXPECT_EQ(calls("ExtRomWriteEnable", 1).size(), 1u);
}

TEST_F(ToolFake, AnExceptionInAWorkerLeadsToTheFailureEnd) {
    Camera c = cam();
    c.throwWriteAt = 0x40;
    Sdk::get().addCamera(c);
    Sdk::get().setImage(makeImage(65536));
    openWindow();
    const auto s = runUpgrade();
    EXPECT_FALSE(s.bSuccess);
    EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusFailed);
}

TEST_F(ToolFake, RunningStateDuringTheRun) {
    Sdk::get().addCamera(cam());
    Sdk::get().setImage(makeImage(65536));
    openWindow();
    dlg->OnBnClickedButtonUpgradeFwMp();
    // off before any worker's window call is served: no Specific Sector change under a run
    EXPECT_FALSE(layer->enabled[IDC_CHECK_SPEC_SECTOR]);
    EXPECT_FALSE(layer->enabled[IDC_BUTTON_UPGRADE_FW]);
    EXPECT_FALSE(layer->closeEnabled);
    dlg->WaitForRunEnd();
    layer->Pump();
    // the worker's first window calls: disabled, greyed Close, "Upgrade FW"; then ready
    const auto& h = layer->statusHistory;
    ASSERT_GE(h.size(), 2u);
    EXPECT_EQ(h[h.size() - 2], kStatusUpgrading);
    EXPECT_EQ(h.back(), kStatusReady);
    EXPECT_EQ(layer->offThreadCalls, 0);
}

// ---- hot-plug and the run --------------------------------------------------------------

TEST_F(ToolFake, HotPlugWhileIdle) {
    Sdk::get().addCamera(cam());
    openWindow();
    Camera second = cam(32768);
    Sdk::get().addCamera(second);
    const std::wstring path = Sdk::get().attached[1].path;
    std::thread([&] { Sdk::get().notify(TAVIX_DBT_DEVICEARRIVAL, kVideoClass.data(), path); }).join();
    layer->Pump();
    EXPECT_EQ(text(IDC_STATIC_DEVNUM), L"2");
    EXPECT_EQ(text(IDC_COMBO_EEPROM_TYPE), L"SPI");  // still camera 0

    // Camera 0 goes: the camera behind it becomes camera 0 and is shown with its own ROM.
    const std::wstring first = Sdk::get().attached[0].path;
    Sdk::get().removeCamera(0);
    Sdk::get().notify(TAVIX_DBT_DEVICEREMOVECOMPLETE, kVideoClass.data(), first);
    layer->Pump();
    EXPECT_EQ(text(IDC_STATIC_DEVNUM), L"1");
    EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusReady);
    EXPECT_EQ(text(IDC_COMBO_EEPROM_TYPE), L"I2C");

    Sdk::get().removeCamera(0);
    Sdk::get().notify(TAVIX_DBT_DEVICEREMOVECOMPLETE, kVideoClass.data(), path);
    layer->Pump();
    EXPECT_EQ(text(IDC_STATIC_DEVNUM), L"0");
    EXPECT_EQ(text(IDC_COMBO_EEPROM_TYPE), kNoDevice);
    EXPECT_EQ(text(IDC_COMBO_BACKEND_TYPE), kNoDevice);
    EXPECT_EQ(text(IDC_STATIC_BCD), L"");
    EXPECT_FALSE(layer->enabled[IDC_BUTTON_UPGRADE_FW]);
}

TEST_F(ToolFake, NoticesOfOtherClassesOrTypesChangeNothing) {
    Sdk::get().addCamera(cam());
    openWindow();
    const std::size_t enums = calls("EnumDevs").size();
    const auto otherClass = lumo::os::guids::kImageSetupClass.toBytes();
    Sdk::get().notify(TAVIX_DBT_DEVICEARRIVAL, otherClass.data(), L"\\\\?\\USB#VID_1234&PID_5678#x#{6bdd1fc6}");
    Sdk::get().notify(TAVIX_DBT_DEVICEARRIVAL, kVideoClass.data(), L"\\\\?\\USB#x", 3);  // another broadcast type
    Sdk::get().notify(0x0007, kVideoClass.data(), L"\\\\?\\USB#x");                      // another event
    Sdk::get().notify(TAVIX_DBT_DEVICEREMOVECOMPLETE, otherClass.data(), Sdk::get().attached[0].path);
    layer->Pump();
    EXPECT_EQ(calls("EnumDevs").size(), enums);
    EXPECT_TRUE(calls("DevsDelByPath").empty());
    EXPECT_EQ(text(IDC_STATIC_DEVNUM), L"1");
    EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusReady);
}

TEST_F(ToolFake, ANoticeWhileWorkersStartNeitherDeadlocksNorChangesTheRegistryDuringTheRun) {
    for (int i = 0; i < 4; ++i) {
        Camera c = cam();
        c.writeDelayUs = 50;
        Sdk::get().addCamera(c);
    }
    Sdk::get().setImage(makeImage(16384));
    openWindow();
    dlg->OnBnClickedButtonUpgradeFwMp();
    // A notice queued before any worker's first window call was served.
    Sdk::get().notify(TAVIX_DBT_DEVICEARRIVAL, kVideoClass.data(), Sdk::get().attached[0].path);
    layer->Pump();  // serves the notice: it is kept for the run's end
    dlg->WaitForRunEnd();
    layer->Pump();
    ASSERT_TRUE(summary.has_value());
    EXPECT_TRUE(summary->bSuccess);
    // no enumeration while the workers ran; the notice of a camera already registered was
    // folded into the enumeration that found it
    const auto enums = calls("EnumDevs");
    const auto workerCalls = calls("ExtRomWriteEnable");
    ASSERT_FALSE(workerCalls.empty());
    for (const auto& e : enums) EXPECT_TRUE(e.seq < workerCalls.front().seq || e.seq > workerCalls.back().seq);
    EXPECT_EQ(enums.size(), 1u);
    EXPECT_EQ(layer->offThreadCalls, 0);
}

// A notice during a run leaves the window thread to its messages (it paints and answers while
// the workers run) and is handled once the run has ended: the camera that came during the run is
// enumerated then, and the one that left is removed.
TEST_F(ToolFake, NoticesDuringARunAreHandledAtItsEndWithoutHoldingTheWindowThread) {
    for (int i = 0; i < 2; ++i) Sdk::get().addCamera(cam());
    Sdk::get().setImage(makeImage(16384));
    openWindow();
    const std::wstring leaving = Sdk::get().attached[1].path;
    Sdk::get().addCamera(cam());  // comes during the run
    const std::wstring coming = Sdk::get().attached[2].path;
    dlg->OnBnClickedButtonUpgradeFwMp();
    // The run cannot end before the window thread serves its workers' window calls.
    Sdk::get().notify(TAVIX_DBT_DEVICEARRIVAL, kVideoClass.data(), coming);
    Sdk::get().notify(TAVIX_DBT_DEVICEREMOVECOMPLETE, kVideoClass.data(), leaving);
    layer->Pump();  // serves both notices
    EXPECT_FALSE(dlg->IsRunIdle()) << "a notice held the window thread until the run's end";
    EXPECT_EQ(calls("EnumDevs").size(), 1u);
    EXPECT_TRUE(calls("DevsDelByPath").empty());

    dlg->WaitForRunEnd();
    Sdk::get().removeCamera(1);
    // The run's last thread hands the kept notices to the window thread as it ends.
    while (calls("DevsDelByPath").empty()) layer->Pump();
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(calls("EnumDevs").size(), 2u);
    EXPECT_GT(calls("EnumDevs").back().seq, calls("ExtRomWriteEnable").back().seq);
    EXPECT_EQ(text(IDC_STATIC_DEVNUM), L"2");
    EXPECT_EQ(layer->offThreadCalls, 0);
}

TEST_F(ToolFake, ClosingDuringARunWaitsForItsEndBeforeFreeingTheCameras) {
    for (int i = 0; i < 3; ++i) {
        Camera c = cam();
        c.writeDelayUs = 100;
        Sdk::get().addCamera(c);
    }
    Sdk::get().setImage(makeImage(16384));
    openWindow();
    dlg->OnBnClickedButtonUpgradeFwMp();
    closeWindow();
    const auto frees = calls("FreeDevs");
    ASSERT_EQ(frees.size(), 1u);
    for (const auto& c : Sdk::get().calls()) {
        if (c.fn == "ExtRomWrite" || c.fn == "ExtRomWriteEnable") {
            EXPECT_LT(c.seq, frees[0].seq);
        }
    }
    EXPECT_EQ(calls("ExtRomWriteEnable").size(), 6u);  // every worker ended its run
}

TEST_F(ToolFake, ResettingCountsAsRunningUntilTheResetsAreDone) {
    writeIni("[SETTING]\nReset=1\n");
    for (int i = 0; i < 2; ++i) Sdk::get().addCamera(cam());
    Sdk::get().setImage(makeImage(4096));
    openWindow();
    dlg->OnBnClickedButtonUpgradeFwMp();
    closeWindow();
    const auto frees = calls("FreeDevs");
    const auto resets = calls("DeviceReset");
    ASSERT_EQ(resets.size(), 2u);
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_LT(resets.back().seq, frees[0].seq);
}

TEST_F(ToolFake, ARunWithoutCamerasIsRefused) {
    writeIni("[SETTING]\nFlashSectorFeature=0\n");
    Sdk::get().setImage(makeImage(4096, "\xFF\xFF"));
    openWindow();
    const auto s = runUpgrade();
    EXPECT_TRUE(s.bRefused);
    EXPECT_TRUE(dlg->IsRunIdle());
}

}  // namespace
}  // namespace lumo::tool::test
