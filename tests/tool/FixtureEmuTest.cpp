// The fixture on emulated lines: every camera of a line has a result line of its own, named by
// its port, whatever became of it before the run; the "Fixture" setting and its learning.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "tests/tool/ToolEmuFixture.h"
#include "tool/ControlIds.h"
#include "tool/LearnFixture.h"
#include "tool/ResultText.h"

namespace lumo::tool::test {
namespace {

using Outcome = MP_CAMERA_RESULT::Outcome;

class Fixture : public ToolEmu {
protected:
    CameraConfig at(const std::string& name, const std::string& port, const std::string& serial = {}) {
        CameraConfig c = spi(name);
        c.port = port;
        c.serial = serial;
        return c;
    }
    std::string fileText(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool holdsImage(std::size_t camera, const std::vector<std::uint8_t>& img) {
        const auto rom = m_world->camera(camera).rom();
        return rom.size() >= img.size() && std::equal(img.begin(), img.end(), rom.begin());
    }
};

// A four-camera line whose second camera is lost before it is admitted (it leaves, or one of
// its identification requests fails): with the default settings and with "Fixture" the run
// names its port in a FAIL line of its own and is not good; with "ExpectedCount" it is refused
// and the message names the port.
TEST_F(Fixture, ACameraLostBeforeAdmissionIsNamedByItsPort) {
    struct Fault {
        const char* name;
        std::uint64_t failRequest, vanishAt;
    };
    const Fault faults[] = {{"vanish_at 2", 0, 2}, {"vanish_at 5", 0, 5}, {"fail_request 2", 2, 0},
                            {"fail_request 4", 4, 0}};
    const char* settings[] = {"", "ExpectedCount=4\n", "Fixture=1-1, 1-2,1-3 ,1-4\n"};
    const auto img = makeImage(8192, "ED");
    for (const Fault& fault : faults) {
        for (const char* setting : settings) {
            SCOPED_TRACE(std::string(fault.name) + " / " + setting);
            TearDown();
            SetUp();
            for (int i = 1; i <= 4; ++i) m_world->addCamera(at("cam" + std::to_string(i), "1-" + std::to_string(i)));
            auto f = m_world->camera(1).faults();
            f.failRequest = fault.failRequest;
            f.vanishAtRequest = fault.vanishAt;
            m_world->camera(1).setFaults(f);
            writeImage(img, setting);
            openWindow();
            settle();
            const MP_RUN_SUMMARY s = runUpgrade();
            if (s.bSuccess) {
                // a later walk (the cameras' own arrival notices start one) admitted it after
                // all: then it was flashed and proved like the others
                ASSERT_EQ(s.cameras.size(), 4u);
                for (std::size_t i = 0; i < 4; ++i) {
                    EXPECT_EQ(s.cameras[i].szPort, "1-" + std::to_string(i + 1));
                    EXPECT_EQ(s.cameras[i].eOutcome, Outcome::Ok);
                    EXPECT_TRUE(holdsImage(i, img)) << "camera " << i;
                }
                continue;
            }
            if (std::string(setting).rfind("ExpectedCount", 0) == 0) {
                EXPECT_EQ(RunExitCode(s), 2);
                ASSERT_FALSE(layer->boxes.empty());
                const std::wstring& box = layer->boxes.back().text;
                EXPECT_NE(box.find(L"1-2: not admitted: "), std::wstring::npos) << lumo::os::toUtf8(box);
                continue;
            }
            ASSERT_EQ(s.cameras.size(), 4u);
            const std::vector<std::string> ports = {s.cameras[0].szPort, s.cameras[1].szPort, s.cameras[2].szPort,
                                                    s.cameras[3].szPort};
            EXPECT_EQ(ports, (std::vector<std::string>{"1-1", "1-2", "1-3", "1-4"}));
            for (std::size_t i : {0u, 2u, 3u}) EXPECT_EQ(s.cameras[i].eOutcome, Outcome::Ok) << s.cameras[i].szPort;
            EXPECT_EQ(RunExitCode(s), 1);
            EXPECT_FALSE(s.cameras[1].bServed);
            EXPECT_EQ(s.cameras[1].eOutcome, Outcome::Failed);
            EXPECT_EQ(s.cameras[1].szReason.rfind("not admitted: ", 0), 0u) << s.cameras[1].szReason;
            for (std::size_t i : {0u, 2u, 3u}) EXPECT_TRUE(holdsImage(i, img)) << "camera " << i;
            // the report has the line too, with the port
            const std::string csv = fileText(m_dir / "LumoMP-results.csv");
            EXPECT_NE(csv.find(",1-2,,,,,,,,FAIL,not admitted: "), std::string::npos) << csv;
        }
    }
}

// Results are ordered by port as an operator counts them, whatever order the system listed
// the cameras in; each camera's own record keeps its place.
TEST_F(Fixture, ResultsAreOrderedByPort) {
    const char* ports[] = {"1-10", "1-2", "2-1", "1-9.3", "1-9"};
    for (const char* p : ports) m_world->addCamera(at(std::string("cam ") + p, p, std::string("SN") + p));
    const auto img = makeImage(4096, "ED");
    writeImage(img);
    openWindow();
    const auto s = runUpgrade();
    ASSERT_TRUE(s.bSuccess);
    std::vector<std::string> order;
    for (const auto& c : s.cameras) {
        order.push_back(c.szPort);
        EXPECT_EQ(c.szSerial, "SN" + c.szPort);
        EXPECT_EQ(std::string(ports[c.bDevIdx]), c.szPort) << "camera " << int(c.bDevIdx);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"1-2", "1-9", "1-9.3", "1-10", "2-1"}));
}

// A listed port without a camera is a FAIL line; a camera on a port the setting does not list
// is not written, and the operator is told which.
TEST_F(Fixture, TheFixtureSettingDecidesWhatIsWritten) {
    m_world->addCamera(at("a", "3-1"));
    m_world->addCamera(at("stray", "3-7", "X9"));
    m_world->addCamera(at("b", "3-2"));
    const auto img = makeImage(4096, "ED");
    writeImage(img, "Fixture=3-1,3-2,3-3\n");
    openWindow();
    EXPECT_EQ(dlg->FixturePorts(), (std::vector<std::string>{"3-1", "3-2", "3-3"}));
    const auto s = runUpgrade();
    EXPECT_EQ(RunExitCode(s), 1);
    ASSERT_EQ(s.cameras.size(), 3u);
    EXPECT_EQ(s.cameras[0].szPort, "3-1");
    EXPECT_EQ(s.cameras[0].eOutcome, Outcome::Ok);
    EXPECT_EQ(s.cameras[1].szPort, "3-2");
    EXPECT_EQ(s.cameras[1].eOutcome, Outcome::Ok);
    EXPECT_EQ(s.cameras[2].szPort, "3-3");
    EXPECT_EQ(s.cameras[2].eOutcome, Outcome::Failed);
    EXPECT_EQ(s.cameras[2].szReason, "no camera");
    EXPECT_TRUE(holdsImage(0, img));
    EXPECT_TRUE(holdsImage(2, img));
    const auto stray = m_world->camera(1).rom();
    EXPECT_TRUE(std::all_of(stray.begin(), stray.end(), [](std::uint8_t b) { return b == 0xFF; }))
        << "the camera off the fixture was written";
    ASSERT_EQ(layer->boxes.size(), 1u);
    EXPECT_EQ(layer->boxes[0].text, std::wstring(kMsgNotOnFixture) + L"\n3-7 (serial X9)");
}

TEST_F(Fixture, LearningWritesThePortsOfThePresentCamerasAndKeepsEveryOtherLine) {
    m_world->addCamera(at("a", "2-1.10"));
    m_world->addCamera(at("b", "2-1.2"));
    const std::size_t broken = m_world->addCamera(at("c", "2-1.3"));
    auto f = m_world->camera(broken).faults();
    f.failRequest = 1;  // seen, but not admitted: its port is part of the fixture all the same
    m_world->camera(broken).setFaults(f);
    CameraConfig otherMaker = at("other maker", "2-4");
    otherMaker.chip = "other";
    m_world->addCamera(otherMaker);
    const std::string before = "; station 7\r\n[SETTING]\r\nBinFile=fw.bin\r\n; keep me\r\nReset=0\r\n[OTHER]\r\nx=1\r\n";
    std::ofstream(m_dir / "LumoMP.ini", std::ios::binary) << before;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(LearnFixture(wide(m_dir / "LumoMP.ini"), out, err), 0);
    EXPECT_EQ(fileText(m_dir / "LumoMP.ini"),
              "; station 7\r\n[SETTING]\r\nBinFile=fw.bin\r\n; keep me\r\nReset=0\r\nFixture=2-1.2,2-1.3,2-1.10\r\n"
              "[OTHER]\r\nx=1\r\n");
    std::rewind(out);
    char line[256] = "";
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_STREQ(line, "Fixture=2-1.2,2-1.3,2-1.10\n");
    std::fclose(out);
    std::fclose(err);

    // learning again replaces the key; no camera at all leaves the file as it is
    m_world->unplug(0);
    out = std::tmpfile();
    err = std::tmpfile();
    EXPECT_EQ(LearnFixture(wide(m_dir / "LumoMP.ini"), out, err), 0);
    EXPECT_NE(fileText(m_dir / "LumoMP.ini").find("Fixture=2-1.2,2-1.3\r\n"), std::string::npos);
    for (std::size_t i = 0; i < m_world->cameraCount(); ++i) m_world->unplug(i);
    const std::string learnt = fileText(m_dir / "LumoMP.ini");
    EXPECT_EQ(LearnFixture(wide(m_dir / "LumoMP.ini"), out, err), 2);
    EXPECT_EQ(fileText(m_dir / "LumoMP.ini"), learnt);
    std::fclose(out);
    std::fclose(err);
}

// The same line, settings and image give the same plans and the same requests every time:
// the arrival notices of the cameras present at start-up are folded into the window's own
// enumeration instead of starting a second one that races the click. (The requests are
// compared up to the click: during the run, how often a wait asks a busy part depends on the
// threads' timing.)
//
// One image fits one kind of ROM; the Specific Sector mode above the header writes all three.
TEST_F(Fixture, RunsAreRepeatable) {
    const auto img = makeImage(4096, "ED");
    std::vector<std::string> firstPlans;
    std::vector<std::vector<lumo::os::emu::RequestRecord>> firstLogs;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TearDown();
        SetUp();
        // a flash, an 8 KB EEPROM and a 32 KB EEPROM; their plug notices are still on their way
        m_world->addCamera(at("spi", "1-1"));
        m_world->addCamera(eeprom("ee8k", 8192));
        m_world->addCamera(eeprom("ee32k", 32768));
        writeImage(img, "FlashSectorFeature=1\nSpecificSector=1\n");
        openWindow();
        settle();
        std::vector<std::vector<lumo::os::emu::RequestRecord>> logs;
        for (std::size_t i = 0; i < 3; ++i) logs.push_back(m_world->camera(i).requests());
        const auto s = runUpgrade();
        std::vector<std::string> plans;
        for (const auto& c : s.cameras)
            plans.push_back(c.szPort + " " + c.szPlan + " " + OutcomeText(c.eOutcome) + " " + c.szReason);
        if (round == 0) {
            ASSERT_TRUE(s.bSuccess) << ::testing::PrintToString(plans);
            firstPlans = plans;
            firstLogs = logs;
            continue;
        }
        EXPECT_EQ(plans, firstPlans);
        for (std::size_t i = 0; i < 3; ++i) {
            ASSERT_EQ(logs[i].size(), firstLogs[i].size()) << "camera " << i;
            for (std::size_t k = 0; k < logs[i].size(); ++k) {
                const auto &a = logs[i][k], &b = firstLogs[i][k];
                ASSERT_TRUE(a.selector == b.selector && a.set == b.set && a.data == b.data && a.ok == b.ok)
                    << "camera " << i << ", request " << k + 1;
            }
        }
    }
}

}  // namespace
}  // namespace lumo::tool::test
