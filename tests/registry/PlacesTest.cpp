// Where the registry's cameras sit, and the cameras it saw but does not hold: every camera of
// a line is accounted for by its port, whatever request of its enumeration failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/emu/EmuWorld.h"
#include "sdk/LumoCtrl.h"
#include "sdk/LumoSDK.h"
#include "sdk/device/LumoDev.h"
#include "tests/support/EmuWorldFixture.h"

namespace {

using lumo::os::emu::CameraConfig;

class PlacesTest : public lumo::testsupport::EmuWorldFixture {
protected:
    void TearDown() override {
        m_ctrl.reset();
        EmuWorldFixture::TearDown();
    }
    std::size_t addAt(const std::string& port, const std::string& serial = {}, const std::string& chip = "QT7421") {
        CameraConfig c;
        c.chip = chip;
        c.name = "camera " + std::to_string(m_world->cameraCount() + 1);
        c.port = port;
        c.serial = serial;
        return m_world->addCamera(c);
    }
    // Every port the registry accounts for, with what it says there: "held" or the reason.
    std::multimap<std::wstring, std::string> accounts() const {
        std::multimap<std::wstring, std::string> out;
        for (const CLumoDev* d : m_ctrl->m_oDevs) out.emplace(d->m_szPort, "held");
        for (const auto& n : m_ctrl->m_oNotAdmitted) out.emplace(n.szPort, n.szReason);
        return out;
    }
    // The host's part on a removal notice: the camera that left is removed by its path.
    void removeGone() {
        for (std::size_t i = 0; i < m_world->cameraCount(); ++i) {
            if (m_world->camera(i).present()) continue;
            std::wstring path = m_world->camera(i).devicePath();
            m_ctrl->DevsDelElement(path);
        }
    }

    std::unique_ptr<CLumoCtrl> m_ctrl = std::make_unique<CLumoCtrl>();
};

TEST_F(PlacesTest, EachCameraCarriesItsPortAndSerial) {
    addAt("3-1.4", "SN0001");
    addAt("");  // no port in the line: its plug position
    addAt("3-2", "");
    ASSERT_EQ(m_ctrl->EnumDevs(), 1);
    ASSERT_EQ(m_ctrl->m_nDevCount, 3);
    EXPECT_EQ(m_ctrl->m_oDevs[0]->m_szPort, L"3-1.4");
    EXPECT_EQ(m_ctrl->m_oDevs[0]->m_szSerial, L"SN0001");
    EXPECT_EQ(m_ctrl->m_oDevs[1]->m_szPort, L"1-2");
    EXPECT_EQ(m_ctrl->m_oDevs[2]->m_szPort, L"3-2");
    EXPECT_EQ(m_ctrl->m_oDevs[2]->m_szSerial, L"");
    EXPECT_TRUE(m_ctrl->m_oNotAdmitted.empty());
}

TEST_F(PlacesTest, AnotherMakersCameraIsNeitherHeldNorListed) {
    addAt("1-1");
    addAt("1-2", "", "other");
    ASSERT_EQ(m_ctrl->EnumDevs(), 1);
    EXPECT_EQ(m_ctrl->m_nDevCount, 1);
    EXPECT_TRUE(m_ctrl->m_oNotAdmitted.empty());
}

// Any one request of the second camera's enumeration fails, or the camera leaves the bus at
// it: the four ports are still accounted for, each once, the failing one with a reason. Two
// later walks (a device notice starts one) forget nobody.
TEST_F(PlacesTest, EveryPortIsAccountedForWhicheverRequestFails) {
    for (const bool vanish : {false, true}) {
        for (std::uint64_t k = 1; k <= 16; ++k) {
            SCOPED_TRACE((vanish ? "vanish_at " : "fail_request ") + std::to_string(k));
            TearDown();
            SetUp();
            m_ctrl = std::make_unique<CLumoCtrl>();
            for (int i = 1; i <= 4; ++i) addAt("1-" + std::to_string(i));
            auto f = m_world->camera(1).faults();
            (vanish ? f.vanishAtRequest : f.failRequest) = k;
            m_world->camera(1).setFaults(f);

            m_ctrl->EnumDevs();
            m_ctrl->QueryExtRom();
            removeGone();
            for (int walk = 0; walk < 2; ++walk) {
                const auto seen = accounts();
                for (const wchar_t* port : {L"1-1", L"1-2", L"1-3", L"1-4"}) {
                    ASSERT_EQ(seen.count(port), 1u) << "walk " << walk << ": port " << port;
                    EXPECT_FALSE(seen.find(port)->second.empty());
                }
                EXPECT_EQ(seen.size(), 4u);
                m_ctrl->EnumDevs();
            }
        }
    }
}

TEST_F(PlacesTest, TheReasonsSayWhatHappened) {
    struct Case {
        const char* name;
        std::function<void(lumo::os::emu::EmuWorld&)> fault;  // on camera 1 of three
        std::vector<std::string> reasons;                     // of the listed ones, in order
    };
    auto faults = [](auto set) {
        return [set](lumo::os::emu::EmuWorld& w) {
            auto f = w.camera(1).faults();
            set(f);
            w.camera(1).setFaults(f);
        };
    };
    const Case cases[] = {
        {"identification request lost", faults([](auto& f) { f.failRequest = 2; }), {"identification failed"}},
        {"left during identification", faults([](auto& f) { f.vanishAtRequest = 2; }), {"left during enumeration"}},
        {"another program holds it", [](auto& w) { w.holdPath(1, true); }, {"in use by another program"}},
        // the walk goes on: the camera after it is registered
        {"parameter query failed",
         faults([](auto& f) { f.failSelector = XU_CTRL_HW_VER; }),
         {"parameter query failed"}},
        {"setfile version lost",
         faults([](auto& f) { f.failSelector = XU_CTRL_SETFILE_VER; }),
         {"parameter query failed"}},
        {"sensor read lost", faults([](auto& f) { f.failSelector = XU_CTRL_SENSOR_REG; }), {"parameter query failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_ctrl = std::make_unique<CLumoCtrl>();
        for (int i = 1; i <= 3; ++i) addAt("1-" + std::to_string(i));
        c.fault(*m_world);
        m_ctrl->EnumDevs();
        std::vector<std::string> reasons;
        for (const auto& n : m_ctrl->m_oNotAdmitted) reasons.push_back(n.szReason);
        EXPECT_EQ(reasons, c.reasons);
        ASSERT_FALSE(m_ctrl->m_oNotAdmitted.empty());
        EXPECT_EQ(m_ctrl->m_oNotAdmitted[0].szPort, L"1-2");
        EXPECT_EQ(m_ctrl->m_nDevCount, 2) << "a camera beside the failing one was not registered";
    }
}

TEST_F(PlacesTest, ACameraThatLeftStaysListedUntilItsPortIsSeenAgain) {
    addAt("1-1", "A");
    addAt("1-2", "B");
    ASSERT_EQ(m_ctrl->EnumDevs(), 1);
    m_world->unplug(0);
    std::wstring path = m_world->camera(0).devicePath();
    ASSERT_EQ(m_ctrl->DevsDelElement(path), 1);
    ASSERT_EQ(m_ctrl->m_oNotAdmitted.size(), 1u);
    EXPECT_EQ(m_ctrl->m_oNotAdmitted[0].szPort, L"1-1");
    EXPECT_EQ(m_ctrl->m_oNotAdmitted[0].szSerial, L"A");
    EXPECT_EQ(m_ctrl->m_oNotAdmitted[0].szReason, "left the bus");

    m_ctrl->EnumDevs();  // another camera's notice: the one that left is still not there
    ASSERT_EQ(m_ctrl->m_oNotAdmitted.size(), 1u);

    m_world->plug(0);  // back in its port
    m_ctrl->EnumDevs();
    EXPECT_TRUE(m_ctrl->m_oNotAdmitted.empty());
    EXPECT_EQ(m_ctrl->m_nDevCount, 2);

    m_world->unplug(1);
    path = m_world->camera(1).devicePath();
    m_ctrl->DevsDelElement(path);
    ASSERT_EQ(m_ctrl->m_oNotAdmitted.size(), 1u);
    m_ctrl->FreeDevs();  // a host that frees its cameras starts afresh
    EXPECT_TRUE(m_ctrl->m_oNotAdmitted.empty());
}

// A host reads the places through the exports: UTF-8 texts that fit TAVIX_PLACE_TEXT_SIZE, and
// a buffer too small for a text gets none.
TEST_F(PlacesTest, TheExportsHandOutThePlaces) {
    addAt("1-1.4", "Kamera-\xC3\xA4");  // a serial outside ASCII
    addAt("1-2");
    auto f = m_world->camera(1).faults();
    f.failRequest = 1;
    m_world->camera(1).setFaults(f);
    ASSERT_EQ(TAVIX_EnumDevs(), 1);

    char port[TAVIX_PLACE_TEXT_SIZE], serial[TAVIX_PLACE_TEXT_SIZE], reason[TAVIX_PLACE_TEXT_SIZE];
    ASSERT_EQ(TAVIX_GetDevPort(port, sizeof port, 0), 1);
    EXPECT_STREQ(port, "1-1.4");
    ASSERT_EQ(TAVIX_GetDevSerial(serial, sizeof serial, 0), 1);
    EXPECT_STREQ(serial, "Kamera-\xC3\xA4");
    char tiny[4] = "xyz";
    EXPECT_EQ(TAVIX_GetDevPort(tiny, sizeof tiny, 0), 0);
    EXPECT_STREQ(tiny, "");
    EXPECT_EQ(TAVIX_GetDevPort(port, sizeof port, 1), 0);  // no camera at index 1

    std::uint32_t count = 0;
    ASSERT_EQ(TAVIX_GetNotAdmittedCount(&count), 1);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(TAVIX_GetNotAdmitted(0, port, sizeof port, serial, sizeof serial, reason, sizeof reason), 1);
    EXPECT_STREQ(port, "1-2");
    EXPECT_STREQ(serial, "");
    EXPECT_STREQ(reason, "identification failed");
    EXPECT_EQ(TAVIX_GetNotAdmitted(1, port, sizeof port, serial, sizeof serial, reason, sizeof reason), 0);

    ASSERT_EQ(TAVIX_GetPlaceOfPath(m_world->camera(1).devicePath().c_str(), port, sizeof port, serial, sizeof serial),
              1);
    EXPECT_STREQ(port, "1-2");
    EXPECT_EQ(TAVIX_GetPlaceOfPath(L"\\\\?\\USB#VID_0000&PID_0000#gone#{x}\\GLOBAL", port, sizeof port, serial,
                                   sizeof serial),
              0);
    EXPECT_EQ(TAVIX_GetPlaceOfPath(nullptr, port, sizeof port, serial, sizeof serial), 0);
    TAVIX_FreeDevs();
    ASSERT_EQ(TAVIX_GetNotAdmittedCount(&count), 1);
    EXPECT_EQ(count, 0u);
}

}  // namespace
