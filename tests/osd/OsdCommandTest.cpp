// The OSD commands of CLumoDev against an emulated camera: block layouts from the request
// log, the read handshake, the string record's byte exchange, availability.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/osd/EmuDeviceFixture.h"

namespace {

using lumo::os::emu::DriverMode;
using lumo::test::Bytes;
using lumo::test::EmuDevice;

// An 18-byte block: the given head, zeros after.
Bytes block(std::initializer_list<std::uint8_t> head) {
    Bytes b(18, 0);
    std::size_t i = 0;
    for (auto v : head) b[i++] = v;
    return b;
}

const std::array<std::uint8_t, 8> kTime{0x20, 0x24, 0x05, 0x17, 0x0C, 0x22, 0x38, 0x01};
// Decodes on the camera as 0x0102, 0x0304, 0x0506, 0x0708 and opacity 9.
const std::array<std::uint8_t, 9> kWindow{1, 2, 3, 4, 5, 6, 7, 8, 9};
const std::array<std::uint8_t, 9> kColour{0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9};

// 0x1234 held least significant byte first, then text.
std::array<std::uint8_t, 16> stringRecord() {
    // Value-initialisation zeroes bytes 2..15, so the 11 text characters are followed by three
    // zero bytes.
    std::array<std::uint8_t, 16> r{0x34, 0x12};
    const std::string text = "CAM-01 LINE";
    std::copy(text.begin(), text.end(), r.begin() + 2);
    return r;
}

class OsdCommands : public ::testing::TestWithParam<DriverMode> {
protected:
    // Each instantiation builds its camera for the driver mode under test.
    OsdCommands() : cam(EmuDevice::xuCamera(GetParam())) {}
    // The one OSD write the camera received.
    Bytes onlyWrite() {
        // Fails the test unless exactly one OSD request was logged and it was a set. An empty log
        // returns an empty block instead of indexing, so the comparison also fails.
        const auto log = cam.vendor(XU_CTRL_OSD);
        EXPECT_EQ(log.size(), 1u);
        if (log.empty()) return {};
        EXPECT_TRUE(log[0].set);
        return log[0].data;
    }
    EmuDevice cam;
};

TEST_P(OsdCommands, WritesBuildTheirBlock) {
    const auto str = stringRecord();
    // The caller's number, 0x34, 0x12, must go out as 0x12, 0x34: the driver exchanges the two
    // bytes and sends the text unchanged from byte 4.
    Bytes strBlock = block({0x08, 0x03, 0x12, 0x34});
    std::copy(str.begin() + 2, str.end(), strBlock.begin() + 4);
    struct Case {
        const char* name;
        std::function<std::int32_t(CLumoDev&)> call;
        Bytes sent;
    };
    // Any nonzero enable value, including 5 and -1, goes out as 1; 0 stays 0.
    const Case cases[] = {
        {"enable 5", [](CLumoDev& d) { return d.XuOsdEnableSet(5); }, block({0x01, 0x01})},
        {"enable 0", [](CLumoDev& d) { return d.XuOsdEnableSet(0); }, block({0x01, 0x00})},
        {"enable -1", [](CLumoDev& d) { return d.XuOsdEnableSet(-1); }, block({0x01, 0x01})},
        {"reset", [](CLumoDev& d) { return d.XuOsdReset(); }, block({0x02})},
        {"hdr write", [](CLumoDev& d) { return d.XuOsdHdrWrite(); }, block({0x40})},
        {"time", [](CLumoDev& d) { return d.XuOsdTimeSyncSet(kTime.data()); },
         block({0x04, 0x20, 0x24, 0x05, 0x17, 0x0C, 0x22, 0x38, 0x01})},
        {"window", [](CLumoDev& d) { return d.XuOsdWindowSet(kWindow.data()); },
         block({0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {"colour", [](CLumoDev& d) { return d.XuOsdColorSet(kColour.data()); },
         block({0x20, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9})},
        {"string", [&](CLumoDev& d) { return d.XuOsdStringSet(3, str.data()); }, strBlock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the log so onlyWrite sees only this case's request.
        cam.camera().clearLog();
        // Every OSD call here returns 1 on success and 0 on failure.
        EXPECT_EQ(c.call(cam.dev), 1);
        EXPECT_EQ(onlyWrite(), c.sent);
    }
}

TEST_P(OsdCommands, StringSetLeavesTheCallersRecordAsItWas) {
    const auto original = stringRecord();
    // A second copy, so that any byte exchange done in place on the caller's record would show up
    // against original.
    auto record = original;
    ASSERT_EQ(cam.dev.XuOsdStringSet(1, record.data()), 1);
    EXPECT_EQ(record, original);
    ASSERT_EQ(cam.dev.XuOsdStringSet(1, record.data()), 1);  // reused: same bytes on the wire
    const auto log = cam.vendor(XU_CTRL_OSD);
    ASSERT_EQ(log.size(), 2u);
    // Identical bytes on both sends show that no exchange was left applied to the reused record.
    EXPECT_EQ(log[0].data, log[1].data);
}

TEST_P(OsdCommands, StringGetRestoresTheCallersByteOrder) {
    const auto sent = stringRecord();
    ASSERT_EQ(cam.dev.XuOsdStringSet(7, sent.data()), 1);
    // The camera decodes 0x1234, so the bytes arrived exchanged relative to the caller's
    // low-byte-first record.
    EXPECT_EQ(cam.osd().string(7), (lumo::os::emu::EmuOsd::Text{0x1234, "CAM-01 LINE"}));
    cam.camera().clearLog();

    std::array<std::uint8_t, 16> got{};
    // The driver selects with 0x88 and the slot, reads the reply, and exchanges the number's bytes
    // back, so got equals what was sent.
    ASSERT_EQ(cam.dev.XuOsdStringGet(7, got.data()), 1);
    EXPECT_EQ(got, sent);
    const auto log = cam.vendor(XU_CTRL_OSD);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].data, block({0x88, 7}));
    EXPECT_FALSE(log[1].set);
    EXPECT_EQ(log[1].data[0], 0x12);  // the reply carries the number MSB first from byte 0
    EXPECT_EQ(log[1].data[1], 0x34);
}

TEST_P(OsdCommands, ReadsSelectThenTakeTheRecordFromReplyByteZero) {
    ASSERT_EQ(cam.dev.XuOsdEnableSet(1), 1);
    ASSERT_EQ(cam.dev.XuOsdTimeSyncSet(kTime.data()), 1);
    ASSERT_EQ(cam.dev.XuOsdWindowSet(kWindow.data()), 1);
    ASSERT_EQ(cam.dev.XuOsdColorSet(kColour.data()), 1);
    // what the camera made of them
    using lumo::os::emu::EmuOsd;
    EXPECT_TRUE(cam.osd().enabled());
    // The year is 0x2024 because both bytes are read high byte first; 0x17 arrives as day 23.
    EXPECT_EQ(cam.osd().time(), (EmuOsd::Time{0x2024, 5, 0x17, 12, 34, 56, 1}));
    EXPECT_EQ(cam.osd().window(), (EmuOsd::Window{0x0102, 0x0304, 0x0506, 0x0708, 9}));
    EXPECT_EQ(cam.osd().colours(), (EmuOsd::Colours{{0xF1, 0xF2, 0xF3}, {0xF4, 0xF5, 0xF6}, {0xF7, 0xF8, 0xF9}}));
    cam.camera().clearLog();

    // Starts as 0x55, so a read that left it alone would fail the check for 1.
    std::uint8_t enable = 0x55;
    std::array<std::uint8_t, 8> time{};
    std::array<std::uint8_t, 9> window{}, colour{};
    EXPECT_EQ(cam.dev.XuOsdEnableGet(&enable), 1);
    EXPECT_EQ(cam.dev.XuOsdTimeSyncGet(time.data()), 1);
    EXPECT_EQ(cam.dev.XuOsdWindowGet(window.data()), 1);
    EXPECT_EQ(cam.dev.XuOsdColorGet(colour.data()), 1);
    EXPECT_EQ(enable, 1);
    EXPECT_EQ(time, kTime);
    EXPECT_EQ(window, kWindow);
    EXPECT_EQ(colour, kColour);

    const auto log = cam.vendor(XU_CTRL_OSD);
    // Each of the four reads costs two requests: a set carrying only the read code, then a get.
    ASSERT_EQ(log.size(), 8u);
    const std::uint8_t codes[] = {0x81, 0x84, 0x90, 0xA0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(log[2 * i].set);
        EXPECT_EQ(log[2 * i].data, block({codes[i]}));
        EXPECT_FALSE(log[2 * i + 1].set);
    }
}

// Runs every OsdCommands test under both driver modes and names the instances "Class" and "Maker".
INSTANTIATE_TEST_SUITE_P(BothDrivers, OsdCommands, ::testing::Values(DriverMode::Class, DriverMode::Maker),
                         [](const auto& info) { return info.param == DriverMode::Class ? "Class" : "Maker"; });

// Every OSD operation, each with its own record.
struct OsdOp {
    const char* name;
    // Marks the operations the handshake test picks out.
    bool read;
    // EnableSet, Reset and HdrWrite ignore the pointer; the null-record test skips exactly these
    // three by name.
    std::function<std::int32_t(CLumoDev&, std::uint8_t*)> call;
};
const OsdOp kOps[] = {
    {"EnableSet", false, [](CLumoDev& d, std::uint8_t*) { return d.XuOsdEnableSet(1); }},
    {"Reset", false, [](CLumoDev& d, std::uint8_t*) { return d.XuOsdReset(); }},
    {"TimeSyncSet", false, [](CLumoDev& d, std::uint8_t* r) { return d.XuOsdTimeSyncSet(r); }},
    {"StringSet", false, [](CLumoDev& d, std::uint8_t* r) { return d.XuOsdStringSet(0, r); }},
    {"WindowSet", false, [](CLumoDev& d, std::uint8_t* r) { return d.XuOsdWindowSet(r); }},
    {"ColorSet", false, [](CLumoDev& d, std::uint8_t* r) { return d.XuOsdColorSet(r); }},
    {"HdrWrite", false, [](CLumoDev& d, std::uint8_t*) { return d.XuOsdHdrWrite(); }},
    {"EnableGet", true, [](CLumoDev& d, std::uint8_t* r) { return d.XuOsdEnableGet(r); }},
    {"TimeSyncGet", true, [](CLumoDev& d, std::uint8_t* r) { return d.XuOsdTimeSyncGet(r); }},
    {"StringGet", true, [](CLumoDev& d, std::uint8_t* r) { return d.XuOsdStringGet(0, r); }},
    {"WindowGet", true, [](CLumoDev& d, std::uint8_t* r) { return d.XuOsdWindowGet(r); }},
    {"ColorGet", true, [](CLumoDev& d, std::uint8_t* r) { return d.XuOsdColorGet(r); }},
};

TEST(OsdAvailability, WithoutXuNothingIsSent) {
    EmuDevice cam(EmuDevice::xuCamera());
    // Requests sent while opening the camera are excluded by taking this count as the baseline.
    const std::uint64_t before = cam.camera().requestCount();  // opening the camera sends its own
    cam.dev.m_CtrlVer = {};  // the record read from a camera without the extended set
    std::array<std::uint8_t, 18> raw{};
    for (const auto& op : kOps) {
        SCOPED_TRACE(op.name);
        std::array<std::uint8_t, 16> record{};
        record.fill(0x5A);
        // Without the extended controls every operation returns 0, and the check below shows no
        // read wrote into the record.
        EXPECT_EQ(op.call(cam.dev, record.data()), 0);
        EXPECT_EQ(record[0], 0x5A);
    }
    // The raw block entry points are refused in the same way.
    EXPECT_EQ(cam.dev.XuSetOsdCtrl(raw.data()), 0);
    EXPECT_EQ(cam.dev.XuGetOsdCtrl(raw.data()), 0);
    // No request at all reached the camera.
    EXPECT_EQ(cam.camera().requestCount(), before);
}

TEST(OsdHandshake, AFailedStepLeavesTheCallersRecordUnchanged) {
    EmuDevice cam(EmuDevice::xuCamera());
    // Writes state for every read to return, so a read that wrongly succeeded would overwrite the
    // 0xC3 fill.
    const std::array<std::uint8_t, 16> filled{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_EQ(cam.dev.XuOsdTimeSyncSet(filled.data()), 1);
    ASSERT_EQ(cam.dev.XuOsdWindowSet(kWindow.data()), 1);
    ASSERT_EQ(cam.dev.XuOsdColorSet(filled.data()), 1);
    ASSERT_EQ(cam.dev.XuOsdEnableSet(1), 1);
    ASSERT_EQ(cam.dev.XuOsdStringSet(0, stringRecord().data()), 1);
    for (const auto& op : kOps) {
        if (!op.read) continue;
        // The trace names label step 1 as the selecting write and step 2 as the reply read.
        for (std::uint64_t step : {1u, 2u}) {
            SCOPED_TRACE(std::string(op.name) + (step == 1 ? " select" : " read"));
            cam.failRequestAfter(step);
            std::array<std::uint8_t, 16> record{};
            record.fill(0xC3);
            EXPECT_EQ(op.call(cam.dev, record.data()), 0);
            // The whole record must keep its fill, so no reply byte may reach the caller's buffer
            // unless both steps succeed.
            EXPECT_EQ(record, (std::array<std::uint8_t, 16>{0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3,
                                                            0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3}));
            // A failed selection ends the read: no get follows it.
            const auto log = cam.vendor(XU_CTRL_OSD);
            if (step == 1) {
                // The last logged request after a failed selection is the set itself.
                EXPECT_TRUE(log.back().set);
            }
            // Clears the log so the next iteration's log.back() is its own request.
            cam.camera().clearLog();
        }
    }
}

TEST(OsdRecords, AMissingRecordIsRefusedBeforeAnyTransfer) {
    EmuDevice cam(EmuDevice::xuCamera());
    const std::uint64_t before = cam.camera().requestCount();  // opening the camera sends its own
    for (const auto& op : kOps) {
        // These three take no record, so a null pointer is not expected to fail them.
        if (std::string(op.name) == "EnableSet" || std::string(op.name) == "Reset" ||
            std::string(op.name) == "HdrWrite")
            continue;
        SCOPED_TRACE(op.name);
        // A null record returns 0; the count below shows no transfer was made.
        EXPECT_EQ(op.call(cam.dev, nullptr), 0);
    }
    EXPECT_EQ(cam.camera().requestCount(), before);
}

// Host mistakes in building a block, each sent as the faulty host would send it: the camera
// stalls it, or decodes another value than the one meant, and a correct read shows that.
TEST(OsdHostSlips, AreRefusedOrReadBackAsAnotherValue) {
    EmuDevice cam(EmuDevice::xuCamera());
    const auto record = stringRecord();  // 0x1234, "CAM-01 LINE"
    // True only when every feature holds what the host meant. The string reads back intact and the
    // camera holds 0x1234 and the text. Time has year 8228, enable is on, and the window is 258,
    // 772, 1286, 1800 (0x0102 to 0x0708) with opacity 9.
    auto meant = [&](EmuDevice& c) {
        std::array<std::uint8_t, 16> back{};
        return c.dev.XuOsdStringGet(3, back.data()) == 1 && back == record && c.osd().string(3).number == 0x1234 &&
               c.osd().string(3).text == "CAM-01 LINE" &&
               c.osd().time() == lumo::os::emu::EmuOsd::Time{8228, 5, 23, 12, 34, 56, 1} && c.osd().enabled() &&
               c.osd().window() == lumo::os::emu::EmuOsd::Window{258, 772, 1286, 1800, 9};
    };
    // the correct host
    ASSERT_EQ(cam.dev.XuOsdStringSet(3, record.data()), 1);
    ASSERT_EQ(cam.dev.XuOsdTimeSyncSet(kTime.data()), 1);
    ASSERT_EQ(cam.dev.XuOsdEnableSet(1), 1);
    ASSERT_EQ(cam.dev.XuOsdWindowSet(kWindow.data()), 1);
    ASSERT_TRUE(meant(cam));

    // The raw record is sent without exchanging its number, so the camera accepts 0x34, 0x12 and
    // stores 0x3412.
    Bytes noExchange = block({0x08, 3});
    std::copy(record.begin(), record.end(), noExchange.begin() + 2);
    // Without the slot byte, 0x12 lands where the slot belongs; 18 is above the highest slot, 7,
    // so the block is stalled. Copying stops one byte short so the text fits.
    Bytes noSlot = block({0x08, 0x12, 0x34});
    std::copy(record.begin() + 2, record.end() - 1, noSlot.begin() + 3);
    // A zero byte before the record makes the year 0x0020 and the month 0x24 = 36, so the block is
    // stalled. The last time byte is dropped to fit.
    Bytes timeLate = block({0x04, 0x00});
    std::copy(kTime.begin(), kTime.end() - 1, timeLate.begin() + 2);
    struct Case {
        const char* name;
        Bytes sent;
        bool stalled;
    };
    const Case cases[] = {
        {"string number not exchanged", noExchange, false},
        {"string slot left out", noSlot, true},
        {"time record one byte late", timeLate, true},
        {"enable value not made 0 or 1", block({0x01, 0x05}), true},
        {"window x and width least significant byte first", block({0x10, 0x02, 0x01, 3, 4, 0x06, 0x05, 7, 8, 9}),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset clears enable and strings, so nothing left from an earlier case can stand in for
        // the broken feature.
        ASSERT_EQ(cam.dev.XuOsdReset(), 1);
        Bytes sent = c.sent;
        // XuSetOsdCtrl sends the caller's block as given; it returns 0 when the camera stalls it.
        EXPECT_EQ(cam.dev.XuSetOsdCtrl(sent.data()), c.stalled ? 0 : 1);
        // the rest of what the host meant, sent correctly
        const std::uint8_t code = c.sent[0];
        // The || short-circuits for the feature the faulty block covered, so that feature is left
        // as the faulty block set it.
        EXPECT_TRUE(code == 0x08 || cam.dev.XuOsdStringSet(3, record.data()) == 1);
        EXPECT_TRUE(code == 0x04 || cam.dev.XuOsdTimeSyncSet(kTime.data()) == 1);
        EXPECT_TRUE(code == 0x01 || cam.dev.XuOsdEnableSet(1) == 1);
        EXPECT_TRUE(code == 0x10 || cam.dev.XuOsdWindowSet(kWindow.data()) == 1);
        // Whether stalled or misdecoded, the state the host meant is never reached.
        EXPECT_FALSE(meant(cam));
    }
}

}  // namespace
