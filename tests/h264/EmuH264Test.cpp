// The camera's H.264 unit model: fixed lengths, directions, QP steps per layer and frame
// type, bit rates per layer, fields decoded into typed state, out-of-range records refused.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/emu/EmuH264.h"

namespace {

using lumo::os::emu::EmuH264;

// set and get wrap the unit's pointer-and-length calls. get fills its buffer with 0xEE first, so
// any byte the unit fails to write shows up, and it requires the get itself to succeed.
class EmuH264Model : public ::testing::Test {
protected:
    bool set(std::uint8_t sel, std::vector<std::uint8_t> d) {
        return unit.set(sel, d.data(), static_cast<std::uint32_t>(d.size()));
    }
    std::vector<std::uint8_t> get(std::uint8_t sel, std::uint32_t len) {
        std::vector<std::uint8_t> d(len, 0xEE);
        EXPECT_TRUE(unit.get(sel, d.data(), len)) << "selector " << int(sel);
        return d;
    }
    EmuH264 unit;
};

TEST_F(EmuH264Model, EveryControlHasItsLengthAndDirections) {
    struct Row {
        std::uint8_t sel;
        std::uint32_t len;
        bool canSet, canGet;
    };
    // Each row pairs a selector with its exact record length and the directions it accepts.
    // Selector 0x01 has length 0 and is refused both ways.
    const Row rows[] = {{0x03, 4, true, true},  {0x09, 4, true, false}, {0x0A, 2, false, true}, {0x0B, 2, true, false},
                        {0x0E, 10, true, true}, {0x0F, 6, true, true},  {0x01, 0, false, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(int(r.sel));
        EXPECT_EQ(EmuH264::controlLength(r.sel), r.len);
        std::vector<std::uint8_t> d(12, 0);
        d[2] = 1;  // a valid rate-control mode, QP frame type and picture type
        d[4] = 2;  // QP 0 to 2
        EXPECT_EQ(unit.set(r.sel, d.data(), r.len), r.canSet);
        EXPECT_EQ(unit.get(r.sel, d.data(), r.len), r.canGet);
        if (r.len != 0) {
            // The length must match exactly. One byte too many on a set, or one too few on a get,
            // is refused.
            EXPECT_FALSE(unit.set(r.sel, d.data(), r.len + 1));
            EXPECT_FALSE(unit.get(r.sel, d.data(), r.len - 1));
        }
    }
}

TEST_F(EmuH264Model, VersionTravelsMostSignificantByteFirst) {
    unit.setVersion(0x0110);
    EXPECT_EQ(get(0x0A, 2), (std::vector<std::uint8_t>{0x01, 0x10}));
}

TEST_F(EmuH264Model, RecordsComeBackAsSent) {
    ASSERT_TRUE(set(0x03, {0x01, 0x00, 0x02, 0x7F}));
    EXPECT_EQ(get(0x03, 4), (std::vector<std::uint8_t>{0x01, 0x00, 0x02, 0x7F}));
    // The refused record must not overwrite anything: byte 2 still reads back as 0x02.
    EXPECT_FALSE(set(0x03, {0x00, 0x00, 0x04, 0x00}));  // no such mode
    EXPECT_EQ(get(0x03, 4)[2], 0x02);

    // The layer bytes come first, then the peak and the average as four bytes each, least
    // significant first: 0x00112233 and 0x00445566.
    const std::vector<std::uint8_t> rates{0x01, 0x02, 0x33, 0x22, 0x11, 0x00, 0x66, 0x55, 0x44, 0x00};
    ASSERT_TRUE(set(0x0E, rates));
    EXPECT_EQ(get(0x0E, 10), rates);
}

TEST_F(EmuH264Model, QpStepsAreKeptPerFrameTypeAndZeroLimitsOnlySelect) {
    ASSERT_TRUE(set(0x0F, {0x00, 0x00, 0x01, 0x14, 0x28, 0x00}));  // I: 20..40
    ASSERT_TRUE(set(0x0F, {0x00, 0x00, 0x02, 0x18, 0x30, 0x00}));  // P: 24..48

    ASSERT_TRUE(set(0x0F, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(get(0x0F, 6), (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0x14, 0x28, 0x00}));
    ASSERT_TRUE(set(0x0F, {0x00, 0x00, 0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(get(0x0F, 6), (std::vector<std::uint8_t>{0x00, 0x00, 0x02, 0x18, 0x30, 0x00}));
    // A frame type never set reports the encoder's defaults.
    ASSERT_TRUE(set(0x0F, {0x00, 0x00, 0x04, 0x00, 0x00, 0x00}));
    EXPECT_EQ(get(0x0F, 6), (std::vector<std::uint8_t>{0x00, 0x00, 0x04, 10, 51, 0x00}));
    // Minimum above maximum is refused and changes nothing.
    EXPECT_FALSE(set(0x0F, {0x00, 0x00, 0x01, 0x30, 0x10, 0x00}));
    // The refused record left the typed state for layer 0, frame type 1 at 20..40.
    EXPECT_EQ(unit.qpSteps(0, 1), (EmuH264::QpSteps{0x14, 0x28, 0x00}));
}

TEST_F(EmuH264Model, ResetAndNextFrameTypeAreRecorded) {
    ASSERT_TRUE(set(0x0B, {0x02, 0x01}));
    // The picture type sits in bytes 2 and 3, least significant first, so 0x01 0x00 reads as 1.
    ASSERT_TRUE(set(0x09, {0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(unit.resetCount(), 1u);
    // Reset bytes 0x02 0x01 read as layer 0x0102.
    EXPECT_EQ(unit.lastResetLayer(), 0x0102);
    EXPECT_EQ(unit.nextFrameRequests(), 1u);
    EXPECT_EQ(unit.nextFrame(), (EmuH264::NextFrame{0x0000, 0x0001}));
}

TEST_F(EmuH264Model, DecodesRecordsIntoTypedState) {
    ASSERT_TRUE(set(0x03, {0x01, 0x00, 0x02, 0x00}));
    ASSERT_TRUE(set(0x0E, {0x01, 0x02, 0x40, 0x42, 0x0F, 0x00, 0x20, 0xA1, 0x07, 0x00}));
    // A second layer is kept apart from the first. 0x40 0x42 0x0F 0x00 is 0x000F4240, or
    // 1,000,000, and 0x80 0x84 0x1E 0x00 is 2,000,000.
    ASSERT_TRUE(set(0x0E, {0x00, 0x01, 0x80, 0x84, 0x1E, 0x00, 0x40, 0x42, 0x0F, 0x00}));
    ASSERT_TRUE(set(0x0F, {0x01, 0x00, 0x04, 0x1A, 0x2C, 0x00}));
    EXPECT_EQ(unit.rateControl(), (EmuH264::RateControl{0x0001, 2, 0}));
    EXPECT_EQ(unit.bitrates(0x0102), (EmuH264::Bitrates{1'000'000, 500'000}));
    EXPECT_EQ(unit.bitrates(0x0001), (EmuH264::Bitrates{2'000'000, 1'000'000}));
    // A layer never set compares equal to a default-built Bitrates.
    EXPECT_EQ(unit.bitrates(0x0002), EmuH264::Bitrates{});
    // 0x1A and 0x2C give the limits 26 and 44 for layer 0x0001, frame type 4.
    EXPECT_EQ(unit.qpSteps(0x0001, 4), (EmuH264::QpSteps{26, 44, 0}));
    // An unset slot's typed state is default-built, even though a get over the wire for an unset
    // frame type reports 10 and 51.
    EXPECT_EQ(unit.qpSteps(0x0000, 4), EmuH264::QpSteps{});
    // the get answers the layer the last set addressed
    EXPECT_EQ(get(0x0E, 10), (std::vector<std::uint8_t>{0x00, 0x01, 0x80, 0x84, 0x1E, 0x00, 0x40, 0x42, 0x0F, 0x00}));
}

// Each record is stalled and leaves the encoder's state as it was.
TEST_F(EmuH264Model, RefusesRecordsOutOfRange) {
    struct Case {
        const char* name;
        std::uint8_t sel;
        std::vector<std::uint8_t> data;
    };
    // Worked numbers for the bit-rate rows: 240,000,000 is 0x0E4E1C00, sent as 0x00 0x1C 0x4E
    // 0x0E. A first byte of 0x01 makes it 240,000,001, one over the limit.
    const Case cases[] = {
        {"mode 0", 0x03, {0x00, 0x00, 0x00, 0x00}},
        {"rate-control layer with a dependency id", 0x03, {0x08, 0x00, 0x01, 0x00}},
        {"rate-control layer of stream 1", 0x03, {0x00, 0x04, 0x01, 0x00}},
        {"temporal id 4", 0x0F, {0x04, 0x00, 0x01, 0x10, 0x20, 0x00}},
        {"quality id 4", 0x0F, {0x00, 0x02, 0x01, 0x10, 0x20, 0x00}},
        {"QP frame type 3", 0x0F, {0x00, 0x00, 0x03, 0x10, 0x20, 0x00}},
        {"QP maximum 52", 0x0F, {0x00, 0x00, 0x01, 0x10, 52, 0x00}},
        {"QP minimum above maximum", 0x0F, {0x00, 0x00, 0x01, 0x21, 0x20, 0x00}},
        {"peak above 240 Mbit/s", 0x0E, {0x00, 0x00, 0x01, 0x1C, 0x4E, 0x0E, 0x00, 0x00, 0x00, 0x00}},
        {"average above 240 Mbit/s", 0x0E, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x1C, 0x4E, 0x0E}},
        {"picture type 3", 0x09, {0x00, 0x00, 0x03, 0x00}},
        {"reset of quality id 4", 0x0B, {0x00, 0x02}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(set(c.sel, c.data));
    }
    // After every refusal, all typed state is still default-built and no request or reset was
    // counted.
    EXPECT_EQ(unit.rateControl(), EmuH264::RateControl{});
    EXPECT_EQ(unit.qpSteps(0, 1), EmuH264::QpSteps{});
    EXPECT_EQ(unit.bitrates(0), EmuH264::Bitrates{});
    EXPECT_EQ(unit.nextFrameRequests(), 0u);
    EXPECT_EQ(unit.resetCount(), 0u);
    // 240 Mbit/s itself is within range
    EXPECT_TRUE(set(0x0E, {0x00, 0x00, 0x00, 0x1C, 0x4E, 0x0E, 0x00, 0x1C, 0x4E, 0x0E}));
}

}  // namespace
