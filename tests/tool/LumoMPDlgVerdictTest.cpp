// The run's verdict on the stand-in of the library: the read-back after writing, the image
// buffer between runs, every camera served, results that last, the fixture's camera count,
// the bar of each run and the operator's message boxes.
#include <algorithm>
#include <cwchar>
#include <iterator>
#include <thread>

#include "platform/Guid.h"
#include "platform/MessageBox.h"
#include "tests/support/BitwiseCrc16.h"
#include "tests/tool/FakeFixture.h"
#include "tool/ControlIds.h"
#include "tool/ResultText.h"

namespace lumo::tool::test {
namespace {

using fake::Camera;
using fake::Sdk;
using Outcome = MP_CAMERA_RESULT::Outcome;

const auto kVideoClass = lumo::os::guids::kVideoCaptureInterfaceClass.toBytes();

// ---- verify after write ------------------------------------------------------------------

struct VerifyCase {
    const char* name;
    std::uint32_t rom;
    std::size_t imageSize;
    const char* ini;
    std::uint32_t base, written;  // what the plan writes
};

TEST_F(ToolFake, TheReadBackCoversExactlyWhatWasWrittenInFullPieces) {
    const VerifyCase cases[] = {
        {"whole-erase", 65536, 65536, "", 0, 65536},
        {"whole-erase-min", 65536, 4096, "", 0, 16416},
        {"eeprom-plain", 2048, 2000, "", 0, 2000},  // 16-byte blocks: the last one ends at 2000
        {"plain-odd", 4096, 100, "", 0, 128},       // 32-byte blocks past the image's end
        {"sector-3", 65536, 100, "FlashSectorFeature=1\nSpecificSector=3\n", 0x3000, 100},  // the image alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sdk::get().reset();
        Sdk::get().addCamera(cam(c.rom));
        Sdk::get().setImage(makeImage(c.imageSize, "TV", c.rom));
        writeIni(std::string("[SETTING]\n") + c.ini);
        openWindow();
        ASSERT_TRUE(dlg->VerifyOn());
        const auto s = runUpgrade();
        ASSERT_TRUE(s.bSuccess);
        const auto reads = calls("ExtRomRead");
        ASSERT_FALSE(reads.empty());
        std::uint32_t next = c.base;
        for (std::size_t i = 0; i < reads.size(); ++i) {
            EXPECT_EQ(reads[i].a, next);
            if (i + 1 < reads.size()) {
                EXPECT_EQ(reads[i].b % 32, 0u);
            }
            next += reads[i].b;
        }
        EXPECT_EQ(next, c.base + c.written);
        // after the last block, before the write protection is restored
        const auto we = calls("ExtRomWriteEnable");
        ASSERT_EQ(we.size(), 2u);
        EXPECT_GT(reads.front().seq, calls("ExtRomWrite").back().seq);
        EXPECT_LT(reads.back().seq, we[1].seq);
        closeWindow();
    }
}

struct MismatchCase {
    const char* name;
    int corruptAt, failReadAt;
    const char* reason;
    bool badAddr;
};

TEST_F(ToolFake, AReadBackThatDiffersFailsTheCameraWithTheFirstBadAddress) {
    const MismatchCase cases[] = {
        {"byte-differs", 0x1234, -1, "verify failed at 0x1234", true},
        {"read-fails", -1, 0x0800, "read-back failed at 0x0800", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sdk::get().reset();
        Sdk::get().addCamera(cam());
        Camera bad = cam();
        bad.corruptAt = c.corruptAt;
        bad.failReadAt = c.failReadAt;
        Sdk::get().addCamera(bad);
        Sdk::get().setImage(makeImage(8192));
        openWindow();
        const auto s = runUpgrade();
        EXPECT_FALSE(s.bSuccess);
        ASSERT_EQ(s.cameras.size(), 2u);
        EXPECT_EQ(s.cameras[0].eOutcome, Outcome::Ok);
        EXPECT_EQ(s.cameras[1].eOutcome, Outcome::Failed);
        EXPECT_EQ(s.cameras[1].szReason, c.reason);
        EXPECT_EQ(s.cameras[1].dwBadAddr.has_value(), c.badAddr);
        if (c.badAddr) {
            EXPECT_EQ(*s.cameras[1].dwBadAddr, 0x1234u);
        }
        EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusFailed);
        EXPECT_EQ(calls("ExtRomWriteEnable", 1).size(), 1u);  // failure end: no write disable
        closeWindow();
    }
}

// ---- another program took a camera after its enumeration ---------------------------------

struct InUseCase {
    const char* name;
    const char* usedBy;
    const char* reason;
};

TEST_F(ToolFake, ACameraAnotherProgramUsesIsNotDrivenAndFailsWithTheProgram) {
    const InUseCase cases[] = {
        {"named", "cheese (pid 4242)", "in use by another program: cheese (pid 4242)"},
        {"unnamed", "", "in use by another program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sdk::get().reset();
        for (int i = 0; i < 3; ++i) Sdk::get().addCamera(cam());
        Sdk::get().setImage(makeImage(8192));
        openWindow();
        // taken between the enumeration and the click
        {
            std::lock_guard lock(Sdk::get().mutex);
            Sdk::get().devs[1].inUse = true;
            Sdk::get().devs[1].usedBy = c.usedBy;
        }
        const auto s = runUpgrade();
        EXPECT_FALSE(s.bSuccess);
        ASSERT_EQ(s.cameras.size(), 3u);
        for (const auto& r : s.cameras) {
            SCOPED_TRACE(int(r.bDevIdx));
            EXPECT_EQ(r.eOutcome, r.bDevIdx == 1 ? Outcome::Failed : Outcome::Ok);
            EXPECT_EQ(r.szReason, r.bDevIdx == 1 ? c.reason : "");
        }
        EXPECT_FALSE(calls("GetDevInUse", 1).empty());
        EXPECT_TRUE(calls("ExtRomWriteEnable", 1).empty()) << "a camera in use was driven";
        EXPECT_TRUE(calls("ExtRomWrite", 1).empty());
        EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusFailed);
        closeWindow();
    }
}

TEST_F(ToolFake, VerifyZeroReadsNothingBack) {
    writeIni("[SETTING]\nVerify=0\n");
    Camera c = cam();
    c.corruptAt = 0x10;
    Sdk::get().addCamera(c);
    Sdk::get().setImage(makeImage(8192));
    openWindow();
    EXPECT_FALSE(dlg->VerifyOn());
    EXPECT_TRUE(runUpgrade().bSuccess);  // unproven, as the line asked for
    EXPECT_TRUE(calls("ExtRomRead").empty());
}

TEST_F(ToolFake, TheBarCoversWritingAndVerifyingAndStaysBelow100) {
    Camera c = cam();
    c.writeDelayUs = 20;
    Sdk::get().addCamera(c);
    Sdk::get().setImage(makeImage(65536));
    openWindow();
    ASSERT_TRUE(runUpgrade().bSuccess);
    const auto& h = layer->progressHistory;
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h.front(), 0);
    EXPECT_TRUE(std::is_sorted(h.begin(), h.end()));
    EXPECT_LE(h.back(), 99);
}

// ---- the image buffer --------------------------------------------------------------------

TEST_F(ToolFake, AShorterImageDoesNotCarryTheTailOfTheLongerOneBeforeIt) {
    Sdk::get().addCamera(cam());
    Sdk::get().setImage(makeImage(65536));
    openWindow();
    ASSERT_TRUE(runUpgrade().bSuccess);
    const auto shorter = makeImage(4096);
    Sdk::get().setImage(shorter);
    Sdk::get().log.clear();
    ASSERT_TRUE(runUpgrade().bSuccess);
    // the minimum of the whole-erase plan is read back; the blank blocks above the image are
    // not sent over the freshly erased chip
    EXPECT_EQ(calls("ExtRomWrite").size(), 4096u / 32);
    const auto reads = calls("ExtRomRead");
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back().a + reads.back().b, 16416u);
    const auto rom = Sdk::get().cameras()[0].rom;
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), rom.begin()));
    EXPECT_TRUE(std::all_of(rom.begin() + 4096, rom.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

// ---- every camera served -------------------------------------------------------------------

TEST_F(ToolFake, EveryRegisteredCameraIsServedUpTo255) {
    for (int i = 0; i < 255; ++i) Sdk::get().addCamera(cam(2048));
    Sdk::get().setImage(makeImage(128, "TV", 2048));
    openWindow();
    EXPECT_EQ(text(IDC_STATIC_DEVNUM), L"FF");
    const auto s = runUpgrade();
    EXPECT_TRUE(s.bSuccess);
    ASSERT_EQ(s.cameras.size(), 255u);
    for (int i = 0; i < 255; ++i) {
        EXPECT_EQ(s.cameras[static_cast<std::size_t>(i)].bDevIdx, i);
        EXPECT_EQ(s.cameras[static_cast<std::size_t>(i)].eOutcome, Outcome::Ok);
        EXPECT_EQ(calls("ExtRomWriteEnable", i).size(), 2u) << i;
    }
}

// ---- the fixture's camera count ------------------------------------------------------------

TEST_F(ToolFake, ExpectedCountRefusesAClickWithAnotherNumberOfCameras) {
    struct Case {
        const char* ini;
        bool refused;
    } cases[] = {{"ExpectedCount=3\n", true}, {"ExpectedCount=2\n", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        Sdk::get().reset();
        Sdk::get().addCamera(cam());
        Sdk::get().addCamera(cam());
        Sdk::get().setImage(makeImage(4096));
        writeIni(std::string("[SETTING]\n") + c.ini);
        openWindow();
        const auto s = runUpgrade();
        EXPECT_EQ(s.bRefused, c.refused);
        if (c.refused) {
            ASSERT_EQ(layer->boxes.size(), 1u);
            EXPECT_EQ(layer->boxes[0].text, L"ExpectedCount is 3, but 2 cameras are registered !");
            EXPECT_TRUE(calls("ExtRomWriteEnable").empty());
        } else {
            EXPECT_TRUE(s.bSuccess);
            EXPECT_TRUE(layer->boxes.empty());
        }
        closeWindow();
    }
}

// ---- results that last ----------------------------------------------------------------------

TEST_F(ToolFake, AHotPlugAfterAFailedRunKeepsTheResultsAndEmptiesTheBar) {
    Camera slow = cam();
    slow.writeDelayUs = 100;  // the bar is refreshed during the run
    Sdk::get().addCamera(slow);
    Camera bad = cam();
    bad.failWriteAt = 0x2000;
    Sdk::get().addCamera(bad);
    Sdk::get().setImage(makeImage(65536));
    openWindow();
    const auto s = runUpgrade();
    ASSERT_FALSE(s.bSuccess);
    ASSERT_GT(layer->progressPos, 0);
    ASSERT_FALSE(layer->shownResults.empty());
    const std::size_t shown = layer->shownResults.size();
    const auto& last = layer->shownResults.back();
    EXPECT_FALSE(last.bInProgress);
    EXPECT_FALSE(last.bSuccess);
    ASSERT_EQ(last.cameras.size(), 2u);
    EXPECT_EQ(last.cameras[1].eOutcome, Outcome::Failed);
    EXPECT_EQ(last.cameras[1].szReason, "write failed at 0x2000");
    EXPECT_EQ(last.cameras[0].szPlan, "whole erase");
    EXPECT_EQ(last.cameras[0].szPartNo, "TV5640");

    // A camera arrives: the window is ready for the next run, but it does not look like a
    // good one: the results stay and the bar is empty.
    Sdk::get().addCamera(cam());
    Sdk::get().notify(TAVIX_DBT_DEVICEARRIVAL, kVideoClass.data(), Sdk::get().attached[2].path);
    layer->Pump();
    EXPECT_EQ(text(IDC_STATIC_DEVNUM), L"3");
    EXPECT_EQ(layer->progressPos, 0);
    EXPECT_EQ(layer->shownResults.size(), shown);
    EXPECT_FALSE(dlg->LastRun()->bSuccess);

    // The next run starts with its own list.
    Sdk::get().devs[1].failWriteAt = -1;
    const auto again = runUpgrade();
    EXPECT_TRUE(again.bSuccess);
    ASSERT_EQ(layer->shownResults.size(), shown + 2);
    EXPECT_TRUE(layer->shownResults[shown].bInProgress);
    EXPECT_EQ(layer->shownResults[shown].cameras.size(), 3u);
    EXPECT_TRUE(layer->shownResults.back().bSuccess);
}

// A camera that arrives while a run is on was not flashed: the run lists it by its port and
// is not good.
TEST_F(ToolFake, ACameraArrivingDuringARunIsListedAsNotFlashed) {
    Sdk::get().addCamera(cam());
    Sdk::get().setImage(makeImage(4096));
    openWindow();
    Sdk::get().holdWrites = true;
    summary.reset();
    dlg->OnBnClickedButtonUpgradeFwMp();
    Camera late = cam();
    late.port = "1-7";
    late.serial = "L7";
    Sdk::get().addCamera(late);
    Sdk::get().notify(TAVIX_DBT_DEVICEARRIVAL, kVideoClass.data(), Sdk::get().attached[1].path);
    Sdk::get().holdWrites = false;
    dlg->WaitForRunEnd();
    layer->Pump();
    ASSERT_TRUE(summary.has_value());
    EXPECT_FALSE(summary->bSuccess);
    EXPECT_EQ(RunExitCode(*summary), 1);
    ASSERT_EQ(summary->cameras.size(), 2u);
    EXPECT_EQ(summary->cameras[0].szPort, "1-1");
    EXPECT_EQ(summary->cameras[0].eOutcome, Outcome::Ok);
    const MP_CAMERA_RESULT& arrived = summary->cameras[1];
    EXPECT_FALSE(arrived.bServed);
    EXPECT_EQ(arrived.szPort, "1-7");
    EXPECT_EQ(arrived.szSerial, "L7");
    EXPECT_EQ(arrived.eOutcome, Outcome::NotRun);
    EXPECT_EQ(arrived.szReason, kLineArrived);
}

// Places the library saw but does not hold fail the run by their port, in port order, even
// when every camera it holds is OK; so does an empty port of the fixture.
TEST_F(ToolFake, PlacesWithoutACameraFailTheRun) {
    Camera a = cam();
    a.port = "2-10";
    Sdk::get().addCamera(a);
    Camera b = cam();
    b.port = "2-2";
    Sdk::get().addCamera(b);
    Sdk::get().setImage(makeImage(4096));
    Sdk::get().notAdmitted = {{"2-3", "S3", "identification failed"}, {"2-1", "", "left the bus"}};
    openWindow();
    const auto s = runUpgrade();
    EXPECT_EQ(RunExitCode(s), 1);
    std::vector<std::string> lines;
    for (const auto& c : s.cameras) lines.push_back(c.szPort + " " + c.szReason);
    EXPECT_EQ(lines, (std::vector<std::string>{"2-1 not admitted: left the bus", "2-2 ", "2-3 not admitted: identification failed",
                                               "2-10 "}));
    EXPECT_EQ(ResultHeadline(s), "Last run: FAIL, 2 of 4 cameras failed");

    // the only camera held sits off the fixture, whose ports have none: nothing is written,
    // and the run ends at once with their lines
    Sdk::get().reset();
    Camera stray = cam();
    stray.port = "2-9";
    Sdk::get().addCamera(stray);
    Sdk::get().setImage(makeImage(4096));
    Sdk::get().notAdmitted = {{"2-3", "", "identification failed"}};
    writeIni("[SETTING]\nFixture=2-3,2-4\n");
    closeWindow();
    openWindow();
    const auto none = runUpgrade();
    EXPECT_EQ(RunExitCode(none), 1);
    ASSERT_EQ(none.cameras.size(), 2u);
    EXPECT_EQ(none.cameras[0].szReason, "not admitted: identification failed");
    EXPECT_EQ(none.cameras[1].szPort, "2-4");
    EXPECT_EQ(none.cameras[1].szReason, "no camera");
    EXPECT_TRUE(Sdk::get().calls("ExtRomWrite").empty());
    ASSERT_EQ(layer->boxes.size(), 1u);
    EXPECT_EQ(layer->boxes[0].text, std::wstring(kMsgNotOnFixture) + L"\n2-9");
}

// The settings that guard the verdict never turn a guard off by being misread: Verify stays
// on unless it is 0 (a value that is not a number is told at once), and an ExpectedCount or a
// Fixture that cannot be read refuses every run, naming it.
TEST_F(ToolFake, GuardingSettingsFailSafe) {
    struct Case {
        const char* ini;
        bool verify;
        const wchar_t* startBox;  // told when the window opens, or null
        const wchar_t* clickBox;  // the click is refused with this, or null: the run goes on
    };
    const Case cases[] = {
        {"Verify=0\n", false, nullptr, nullptr},
        {"Verify=00\n", false, nullptr, nullptr},
        {"Verify=1\n", true, nullptr, nullptr},
        {"Verify=2\n", true, nullptr, nullptr},
        {"Verify=\n", true, nullptr, nullptr},
        {"Verify=yes\n", true, L"LumoMP.ini: Verify=yes is not a number: every written byte is read back.", nullptr},
        {"Verify=0x1\n", true, L"LumoMP.ini: Verify=0x1 is not a number: every written byte is read back.", nullptr},
        {"Verify=off\n", true, L"LumoMP.ini: Verify=off is not a number: every written byte is read back.", nullptr},
        {"ExpectedCount=1\n", true, nullptr, nullptr},
        {"ExpectedCount=two\n", true, nullptr,
         L"LumoMP.ini: ExpectedCount=two is not a number of cameras: no run until it is mended !"},
        {"ExpectedCount=-1\n", true, nullptr,
         L"LumoMP.ini: ExpectedCount=-1 is not a number of cameras: no run until it is mended !"},
        {"Fixture=1-1\n", true, nullptr, nullptr},
        {"Fixture= , ,\n", true, nullptr, L"LumoMP.ini: Fixture=, , names no port: no run until it is mended !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        Sdk::get().reset();
        Sdk::get().addCamera(cam());
        Sdk::get().setImage(makeImage(4096));
        writeIni(std::string("[SETTING]\n") + c.ini);
        openWindow();
        EXPECT_EQ(dlg->VerifyOn(), c.verify);
        ASSERT_EQ(layer->boxes.size(), c.startBox ? 1u : 0u);
        if (c.startBox) {
            EXPECT_EQ(layer->boxes[0].text, c.startBox);
        }
        const auto s = runUpgrade();
        if (c.clickBox) {
            EXPECT_EQ(RunExitCode(s), 2);
            EXPECT_EQ(layer->boxes.back().text, c.clickBox);
            EXPECT_TRUE(calls("ExtRomWriteEnable").empty());
        } else {
            EXPECT_TRUE(s.bSuccess);
            EXPECT_EQ(calls("ExtRomRead").empty(), !c.verify);
        }
        closeWindow();
    }
}

// A Fixture the settings reader had to cut (it keeps 32767 characters) would lose the ports
// at its end: a value that fills the reader is refused, one just under it is read whole.
TEST_F(ToolFake, AFixtureTheReaderHadToCutRefusesEveryRun) {
    // "1-1", commas, "1-2": `length` characters in all.
    auto fixture = [](std::size_t length) { return "1-1" + std::string(length - 6, ',') + "1-2"; };
    const std::wstring refused = L"LumoMP.ini: Fixture=1-1" + std::wstring(37, L',') +
                                 L"... is longer than a fixture can be: no run until it is mended !";
    struct Case {
        std::size_t length;
        bool runs;
    };
    for (const Case c : {Case{32765, true}, Case{32766, true}, Case{32767, false}, Case{32768, false},
                         Case{32769, false}, Case{40000, false}}) {
        SCOPED_TRACE(c.length);
        Sdk::get().reset();
        Sdk::get().addCamera(cam());
        Sdk::get().addCamera(cam());
        Sdk::get().setImage(makeImage(4096));
        writeIni("[SETTING]\nFixture=" + fixture(c.length) + "\n");
        openWindow();
        const auto s = runUpgrade();
        if (c.runs) {
            EXPECT_TRUE(s.bSuccess);
            EXPECT_EQ(s.cameras.size(), 2u);
            EXPECT_TRUE(layer->boxes.empty());
        } else {
            EXPECT_EQ(RunExitCode(s), 2);
            ASSERT_FALSE(layer->boxes.empty());
            EXPECT_EQ(layer->boxes.back().text, refused);
            EXPECT_TRUE(calls("ExtRomWriteEnable").empty());
        }
        closeWindow();
    }
}

// The Specific Sector mode writes only what makes sense: an empty image is refused, one written
// at sector 0 must hold the whole firmware header (else the sector is erased and the ROM keeps
// a cut header, or none), and one that reaches the header must carry the chip's signature.
TEST_F(ToolFake, SpecificSectorImagesThatWouldHarmAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> image;
        unsigned sector;
        std::wstring box;  // empty: written
    };
    auto cut = [](unsigned length) {
        wchar_t text[200];
        std::swprintf(text, 200, kMsgHeaderCut, length);
        return std::wstring(text);
    };
    EXPECT_EQ(cut(87),
              L"BIN file of 87 bytes does not hold the whole firmware header (0x40 to 0x57) that Sector 0 "
              L"needs, nothing was written !");
    auto foreign = makeImage(4096, "XY");
    const Case cases[] = {
        {"empty", {}, 2, kMsgImageEmpty},
        {"foreign header at sector 0", foreign, 0, kMsgSignatureMismatch},
        // at sector 0 the image is the ROM's firmware header: all of it, through 0x57
        {"too short to hold the signature", makeImage(0x41), 0, cut(0x41)},
        {"no header at all", makeImage(0x40), 0, cut(0x40)},
        {"signature without the size bytes", makeImage(0x42), 0, cut(0x42)},
        {"one byte short of the header", makeImage(0x57), 0, cut(0x57)},
        {"the whole header", makeImage(0x58), 0, L""},
        {"own header at sector 0", makeImage(4096), 0, L""},
        {"foreign bytes above the header", foreign, 1, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sdk::get().reset();
        Sdk::get().addCamera(cam());
        Sdk::get().setImage(c.image);
        writeIni("[SETTING]\nFlashSectorFeature=1\nSpecificSector=" + std::to_string(c.sector) + "\n");
        openWindow();
        const auto s = runUpgrade();
        if (!c.box.empty()) {
            EXPECT_EQ(RunExitCode(s), 2);
            ASSERT_EQ(layer->boxes.size(), 1u);
            EXPECT_EQ(layer->boxes.back().text, c.box);
            EXPECT_TRUE(calls("ExtRomWriteEnable").empty());
        } else {
            EXPECT_TRUE(s.bSuccess);
        }
        closeWindow();
    }
}

// A sector setting that cannot be used is told in a box at start; the operator at the window
// decides, but an unattended run does not go on with another plan.
TEST_F(ToolFake, AnUnattendedRunStopsAtASectorSettingItCannotUse) {
    Sdk::get().addCamera(cam());
    Sdk::get().setImage(makeImage(4096));
    writeIni("[SETTING]\nFlashSectorFeature=1\nSpecificSector=16\n");
    openWindow();
    ASSERT_EQ(layer->boxes.size(), 1u);
    EXPECT_EQ(layer->boxes[0].text, kMsgSectorInvalid);
    summary.reset();
    dlg->OnAutomatedRun();
    dlg->WaitForRunEnd();
    layer->Pump();
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(RunExitCode(*summary), 2);
    EXPECT_EQ(layer->boxes.back().text,
              std::wstring(kMsgSectorRefusesRun) +
                  L"\nLumoMP.ini: SpecificSector=16 is not a sector from 0 to 15: no run until it is mended !");
    EXPECT_TRUE(calls("ExtRomWriteEnable").empty());
    // nor does the operator's own click: the setting is not a sector
    EXPECT_EQ(RunExitCode(runUpgrade()), 2);
    EXPECT_EQ(layer->boxes.back().text,
              L"LumoMP.ini: SpecificSector=16 is not a sector from 0 to 15: no run until it is mended !");
    EXPECT_TRUE(calls("ExtRomWriteEnable").empty());
}

// "SpecificSector" is a plain decimal from 0 to 15 (missing or empty: 0). Anything else would
// be read as some number and pick a sector nobody chose, so it refuses every run, the box on or
// off, naming the value; the box is told at once when it is on. A mended file counts from the
// next click of the box, which reads the key again.
TEST_F(ToolFake, SpecificSectorIsAPlainDecimalFrom0To15) {
    struct Case {
        const char* value;
        bool valid;
        std::uint16_t addr;
    };
    const Case cases[] = {
        {"0", true, 0},           {"15", true, 0xF000}, {"07", true, 0x7000}, {"", true, 0},
        {"16", false, 0},         {"65536", false, 0},  {"65537", false, 0},  {"65551", false, 0},
        {"4294967311", false, 0}, {"-65535", false, 0}, {"-1", false, 0},     {"+1", false, 0},
        {"1e1", false, 0},        {"3abc", false, 0},   {"15.9", false, 0},   {"0x1", false, 0},
        {"1 5", false, 0},
    };
    for (const Case& c : cases) {
        for (const bool boxOn : {true, false}) {
            SCOPED_TRACE(std::string("SpecificSector=") + c.value + (boxOn ? ", box on" : ", box off"));
            Sdk::get().reset();
            Sdk::get().addCamera(cam());
            Sdk::get().setImage(makeImage(4096));
            writeIni(std::string("[SETTING]\nFlashSectorFeature=") + (boxOn ? "1" : "0") +
                     "\nSpecificSector=" + c.value + "\n");
            openWindow();
            EXPECT_EQ(dlg->SpecSectorOn(), boxOn && c.valid ? 1u : 0u);
            if (boxOn && c.valid) {
                EXPECT_EQ(dlg->SectorAddr(), c.addr);
            }
            ASSERT_EQ(layer->boxes.size(), boxOn && !c.valid ? 1u : 0u);
            const auto s = runUpgrade();
            if (c.valid) {
                EXPECT_TRUE(s.bSuccess);
            } else {
                EXPECT_EQ(RunExitCode(s), 2);
                ASSERT_FALSE(layer->boxes.empty());
                EXPECT_EQ(layer->boxes.back().text, L"LumoMP.ini: SpecificSector=" + lumo::os::fromUtf8(c.value) +
                                                        L" is not a sector from 0 to 15: no run until it is mended !");
                EXPECT_TRUE(calls("ExtRomWriteEnable").empty());
            }
            closeWindow();
        }
    }
    // Mended while the window is open: the next click of the box reads it again.
    Sdk::get().reset();
    Sdk::get().addCamera(cam());
    Sdk::get().setImage(makeImage(4096));
    writeIni("[SETTING]\nSpecificSector=1e1\n");
    openWindow();
    EXPECT_EQ(RunExitCode(runUpgrade()), 2);
    writeIni("[SETTING]\nSpecificSector=1\n");
    layer->CheckDlgButton(IDC_CHECK_SPEC_SECTOR, true);
    dlg->OnBnClickedCheckSpecSector();
    EXPECT_EQ(dlg->SectorAddr(), 0x1000);
    EXPECT_TRUE(runUpgrade().bSuccess);
    EXPECT_EQ(calls("ExtRomWrite").front().a, 0x1000u);
}

// A guarding key given twice in [SETTING], or again in a second [SETTING] section, refuses
// every run, naming the key and both lines: the reader takes the first alone, and a guard the
// file names would never be read. Another key given twice keeps the first, as it always did.
TEST_F(ToolFake, AGuardingKeyGivenTwiceRefusesEveryRun) {
    struct Case {
        const char* ini;
        const wchar_t* box;  // null: the run goes on
    };
    const Case cases[] = {
        {"[SETTING]\nFixture=1-1,1-2,1-3\nFixture=1-1\n",
         L"LumoMP.ini: Fixture is given twice in [SETTING], line 2 \"Fixture=1-1,1-2,1-3\" and line 3 "
         L"\"Fixture=1-1\": no run until it is mended !"},
        {"[SETTING]\nBinFile=fw.bin\n[SETTING]\nExpectedCount=2\n",
         L"LumoMP.ini: ExpectedCount is given in a second [SETTING] section, line 3 \"[SETTING]\" and line 4 "
         L"\"ExpectedCount=2\": no run until it is mended !"},
        // told before any other setting that cannot be read
        {"[SETTING]\nExpectedCount=two\nVerify=1\nVerify=1\n",
         L"LumoMP.ini: Verify is given twice in [SETTING], line 3 \"Verify=1\" and line 4 \"Verify=1\": no run "
         L"until it is mended !"},
        {"[SETTING]\nReset=0\nReset=1\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        Sdk::get().reset();
        Sdk::get().addCamera(cam());
        Sdk::get().setImage(makeImage(4096));
        writeIni(c.ini);
        openWindow();
        for (int click = 0; click < 2; ++click) {
            const auto s = runUpgrade();
            if (!c.box) {
                EXPECT_TRUE(s.bSuccess);
                continue;
            }
            EXPECT_EQ(RunExitCode(s), 2);
            ASSERT_FALSE(layer->boxes.empty());
            EXPECT_EQ(layer->boxes.back().text, c.box);
            EXPECT_TRUE(calls("ExtRomWriteEnable").empty());
        }
        closeWindow();
    }
}

TEST_F(ToolFake, EachRunsBarStartsAtZero) {
    Sdk::get().addCamera(cam());
    Camera bad = cam();
    bad.writeEnableOk = false;  // fails at once, the other camera goes on to the end
    Sdk::get().addCamera(bad);
    Sdk::get().setImage(makeImage(65536));
    openWindow();
    ASSERT_FALSE(runUpgrade().bSuccess);
    ASSERT_GT(dlg->ProgressPos(), 0);
    // A run in which no camera gets far enough to move the bar.
    Sdk::get().devs[0].writeEnableOk = false;
    ASSERT_FALSE(runUpgrade().bSuccess);
    EXPECT_EQ(dlg->ProgressPos(), 0);
    EXPECT_EQ(layer->progressPos, 0);
}

TEST_F(ToolFake, TheImagesCrc16IsShownBesideItsNameOnceLoaded) {
    writeIni("[SETTING]\nBinFile=fw.bin\n");
    Sdk::get().addCamera(cam());
    const auto img = makeImage(4096);
    Sdk::get().setImage(img);
    openWindow();
    EXPECT_EQ(text(IDC_EDIT_BINFILE), L"fw.bin");
    ASSERT_TRUE(runUpgrade().bSuccess);
    // and its SHA-256 in short form: the stand-in library's digest of a 4096-byte image
    wchar_t expected[64];
    std::swprintf(expected, 64, L"fw.bin  CRC16 0x%04X  SHA-256 0001020304050607",
                  lumo::test::bitwiseCrc16(img.data(), img.size()));
    EXPECT_EQ(text(IDC_EDIT_BINFILE), expected);
}

// ---- the operator's message boxes ----------------------------------------------------------

TEST_F(ToolFake, TheTracesWriteFileFailReachesTheOperator) {
    Sdk::get().addCamera(cam());
    openWindow();
    // As the trace facility asks for it, from a worker's thread.
    std::thread([] {
        for (int i = 0; i < 3; ++i)
            lumo::os::MessageBox(0, L"WriteFile Fail", L"xtracing_output_debug_string::operator",
                                 lumo::os::MB_OK | lumo::os::MB_ICONSTOP);
    }).join();
    layer->Pump();
    ASSERT_EQ(layer->boxes.size(), 1u);  // one box for a burst of failures
    EXPECT_EQ(layer->boxes[0].text, L"WriteFile Fail");
    EXPECT_EQ(layer->boxes[0].icon, MsgIcon::Stop);
    lumo::os::MessageBox(0, L"WriteFile Fail", L"caption", lumo::os::MB_OK);
    layer->Pump();
    EXPECT_EQ(layer->boxes.size(), 2u);
    closeWindow();
    lumo::os::MessageBox(0, L"WriteFile Fail", L"caption", lumo::os::MB_OK);  // no window: no box
}

}  // namespace
}  // namespace lumo::tool::test
