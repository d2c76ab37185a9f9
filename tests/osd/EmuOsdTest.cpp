// The camera's OSD model: selection by read codes, per-slot strings, byte-0 replies, fields
// decoded into typed state and replies built from it, malformed blocks refused.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/emu/EmuOsd.h"

namespace {

using lumo::os::emu::EmuOsd;
using Block = std::array<std::uint8_t, 18>;

// Builds an 18-byte OSD block from the given leading values and zero-fills the rest; callers pass
// at most 18 values.
Block block(std::initializer_list<std::uint8_t> head) {
    Block b{};
    std::size_t i = 0;
    for (auto v : head) b[i++] = v;
    return b;
}

class EmuOsdModel : public ::testing::Test {
protected:
    // Always passes the full 18 bytes; RefusesWrongLengthsAndUnknownCodes shows that the model
    // refuses other lengths such as 17.
    bool set(const Block& b) { return osd.set(b.data(), static_cast<std::uint32_t>(b.size())); }
    // Runs the read handshake: a set carrying a read code selects what to report, then get fills
    // the 18-byte reply. Both steps use EXPECT rather than ASSERT, so a failed step still returns
    // a block for the caller's comparison to reject.
    Block read(const Block& select) {
        Block out{};
        EXPECT_TRUE(set(select));
        EXPECT_TRUE(osd.get(out.data(), static_cast<std::uint32_t>(out.size())));
        return out;
    }
    // TEST_F builds a new fixture for each test, so every test starts from a fresh model with no
    // carried state.
    EmuOsd osd;
};

// The read code is the write code with 0x80 set (0x01 to 0x81, 0x04 to 0x84, 0x10 to 0x90, 0x20 to
// 0xA0). The reply holds the same record moved one byte left, starting at byte 0.
TEST_F(EmuOsdModel, WritesTakeParametersFromByteOneAndReadsAnswerFromByteZero) {
    ASSERT_TRUE(set(block({0x01, 0x01})));
    ASSERT_TRUE(set(block({0x04, 0x07, 0xE8, 5, 17, 12, 34, 56, 1})));
    ASSERT_TRUE(set(block({0x10, 9, 8, 7, 6, 5, 4, 3, 2, 1})));
    ASSERT_TRUE(set(block({0x20, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9})));

    EXPECT_EQ(read(block({0x81})), block({0x01}));
    EXPECT_EQ(read(block({0x84})), block({0x07, 0xE8, 5, 17, 12, 34, 56, 1}));
    EXPECT_EQ(read(block({0x90})), block({9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(read(block({0xA0})), block({0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9}));
}

TEST_F(EmuOsdModel, ColourReadCodeSelectsAndDoesNotWrite) {
    // Colours stored here must survive the refused block below unchanged.
    ASSERT_TRUE(set(block({0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9})));
    EXPECT_FALSE(set(block({0xA0, 0xEE, 0xEE, 0xEE})));  // a read code carries no record
    // Only the bare read code is accepted; it selects the colour record without changing it.
    ASSERT_TRUE(set(block({0xA0})));
    const EmuOsd::Colours want{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    EXPECT_EQ(osd.colours(), want);
    EXPECT_EQ(osd.selectedCode(), 0xA0);
}

TEST_F(EmuOsdModel, StringsAreKeptPerSlotAsSent) {
    Block s1 = block({0x08, 1, 0x12, 0x34});
    for (std::size_t i = 4; i < 18; ++i) s1[i] = static_cast<std::uint8_t>('a' + i);
    ASSERT_TRUE(set(s1));
    ASSERT_TRUE(set(block({0x08, 2, 0x56, 0x78, 'z'})));

    Block want1{};
    // The expected reply is the sent block moved two bytes left, dropping code and slot: number,
    // then text, from byte 0.
    std::copy(s1.begin() + 2, s1.end(), want1.begin());
    EXPECT_EQ(read(block({0x88, 1})), want1);
    // Slot 2's short text leaves the rest of its reply zero.
    EXPECT_EQ(read(block({0x88, 2})), block({0x56, 0x78, 'z'}));
    EXPECT_EQ(read(block({0x88, 3})), Block{});  // unused slot
    // The number is decoded high byte first: 0x12, 0x34 gives 0x1234.
    EXPECT_EQ(osd.string(1).number, 0x1234);
    EXPECT_EQ(osd.string(1).text, "efghijklmnopqr");
    EXPECT_EQ(osd.string(2), (EmuOsd::Text{0x5678, "z"}));
}

TEST_F(EmuOsdModel, ResetClearsStateAndHdrWriteIsCounted) {
    ASSERT_TRUE(set(block({0x01, 1})));
    ASSERT_TRUE(set(block({0x08, 0, 'h', 'i'})));
    // Reset (0x02) clears the enable flag and the strings and is counted once.
    ASSERT_TRUE(set(block({0x02})));
    // 0x40 takes no parameters; the model only counts it, as the assertion below checks.
    ASSERT_TRUE(set(block({0x40})));
    EXPECT_FALSE(osd.enabled());
    EXPECT_EQ(osd.string(0), EmuOsd::Text{});
    EXPECT_EQ(osd.resetCount(), 1u);
    EXPECT_EQ(osd.hdrWriteCount(), 1u);
}

TEST_F(EmuOsdModel, RefusesWrongLengthsAndUnknownCodes) {
    Block b = block({0x01, 1});
    // 17 and 19 are the neighbours of the only accepted length, 18, for both set and get.
    EXPECT_FALSE(osd.set(b.data(), 17));
    EXPECT_FALSE(osd.get(b.data(), 19));
    // None of these codes is accepted. 0x82 follows the read pattern for reset, but reset has no
    // read form.
    for (std::uint8_t code : {0x00, 0x03, 0x80, 0x82, 0xC0, 0xFF}) {
        EXPECT_FALSE(set(block({code}))) << "code " << int(code);
    }
    // The enable block sent with the wrong length did not turn the OSD on.
    EXPECT_FALSE(osd.enabled());
}

TEST_F(EmuOsdModel, ReadWithoutSelectionIsAllZero) {
    Block out;
    // Prefilled with 0x55, so the test can tell that get wrote zeros over every byte rather than
    // leaving the buffer as it was.
    out.fill(0x55);
    ASSERT_TRUE(osd.get(out.data(), 18));
    EXPECT_EQ(out, Block{});
}

TEST_F(EmuOsdModel, DecodesEveryFieldIntoTypedState) {
    ASSERT_TRUE(set(block({0x01, 0x01})));
    // Year 0x07,0xE8 gives 2024, then month 0x0C=12, day 0x1F=31, hour 0x17=23, minute 0x3B=59,
    // second 0x3A=58; the last byte, 0x09, is kept as given.
    ASSERT_TRUE(set(block({0x04, 0x07, 0xE8, 0x0C, 0x1F, 0x17, 0x3B, 0x3A, 0x09})));
    // Four 16-bit fields, high byte first: 0x0010=16, 0x0020=32, 0x0280=640, 0x0040=64, then
    // opacity 0x32=50.
    ASSERT_TRUE(set(block({0x10, 0x00, 0x10, 0x00, 0x20, 0x02, 0x80, 0x00, 0x40, 0x32})));
    ASSERT_TRUE(set(block({0x20, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x10, 0x20, 0x30})));
    // Slot 7 is the highest slot accepted; the malformed-block test shows slot 8 refused.
    ASSERT_TRUE(set(block({0x08, 7, 0x01, 0x02, 'L', 'I', 'N', 'E', ' ', '3'})));

    EXPECT_TRUE(osd.enabled());
    EXPECT_EQ(osd.time(), (EmuOsd::Time{2024, 12, 31, 23, 59, 58, 0x09}));
    EXPECT_EQ(osd.window(), (EmuOsd::Window{16, 32, 640, 64, 50}));
    EXPECT_EQ(osd.colours(), (EmuOsd::Colours{{0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x80}, {0x10, 0x20, 0x30}}));
    EXPECT_EQ(osd.string(7), (EmuOsd::Text{0x0102, "LINE 3"}));
    // the all-zero time stops the clock and reads back as zeros
    ASSERT_TRUE(set(block({0x04})));
    EXPECT_FALSE(osd.time().running());
    EXPECT_EQ(read(block({0x84})), Block{});
}

// Each block is stalled and leaves every feature as it was.
TEST_F(EmuOsdModel, RefusesMalformedBlocksAndKeepsItsState) {
    ASSERT_TRUE(set(block({0x01, 0x01})));
    ASSERT_TRUE(set(block({0x04, 0x07, 0xE8, 5, 17, 12, 34, 56, 1})));
    ASSERT_TRUE(set(block({0x10, 0x00, 0x10, 0x00, 0x20, 0x02, 0x80, 0x00, 0x40, 0x32})));
    ASSERT_TRUE(set(block({0x08, 0, 0x00, 0x01, 'A'})));
    // State is captured after four valid writes, so each refused case can be checked against it.
    const auto enabled = osd.enabled();
    const auto time = osd.time();
    const auto window = osd.window();
    const auto text = osd.string(0);
    struct Case {
        const char* name;
        Block sent;
    };
    // Each case breaks one rule: a range (enable 0/1, month 1..12, day from 1, hour below 24,
    // minute and second below 60, opacity up to 100, slot up to 7, year not 1969), low-byte-first
    // order, a record shifted by one byte, bytes past the record's end, a control character or
    // text after a NUL, or a parameter on a code that takes none.
    const Case cases[] = {
        {"enable 2", block({0x01, 0x02})},
        {"enable, byte after it", block({0x01, 0x01, 0x01})},
        {"year 1969", block({0x04, 0x07, 0xB1, 5, 17, 12, 34, 56, 1})},
        {"year least significant byte first", block({0x04, 0xE8, 0x07, 5, 17, 12, 34, 56, 1})},
        {"month 13", block({0x04, 0x07, 0xE8, 13, 17, 12, 34, 56, 1})},
        {"day 0", block({0x04, 0x07, 0xE8, 5, 0, 12, 34, 56, 1})},
        {"hour 24", block({0x04, 0x07, 0xE8, 5, 17, 24, 34, 56, 1})},
        {"minute 60", block({0x04, 0x07, 0xE8, 5, 17, 12, 60, 56, 1})},
        {"second 60", block({0x04, 0x07, 0xE8, 5, 17, 12, 34, 60, 1})},
        {"reserved display flag", block({0x04, 0x07, 0xE8, 5, 17, 12, 34, 56, 0x10})},
        {"time one byte late", block({0x04, 0x00, 0x07, 0xE8, 5, 17, 12, 34, 56, 1})},
        {"string slot 8", block({0x08, 8, 0x00, 0x01, 'A'})},
        {"string control character", block({0x08, 0, 0x00, 0x01, 'A', '\t'})},
        {"string text after its end", block({0x08, 0, 0x00, 0x01, 'A', 0, 'B'})},
        {"window past the frame's right edge", block({0x10, 0x0F, 0x00, 0x00, 0x20, 0x02, 0x80, 0x00, 0x40, 0x32})},
        {"window width least significant byte first",
         block({0x10, 0x00, 0x10, 0x00, 0x20, 0x80, 0x02, 0x00, 0x40, 0x32})},
        {"opacity 101", block({0x10, 0x00, 0x10, 0x00, 0x20, 0x02, 0x80, 0x00, 0x40, 101})},
        {"window, byte after it", block({0x10, 0x00, 0x10, 0x00, 0x20, 0x02, 0x80, 0x00, 0x40, 0x32, 0x01})},
        {"reset with a parameter", block({0x02, 0x01})},
        {"string read of slot 8", block({0x88, 8})},
        {"enable read with a parameter", block({0x81, 0x01})},
    };
    for (const auto& c : cases) {
        // Names the failing case in the test output.
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(set(c.sent));
        EXPECT_EQ(osd.enabled(), enabled);
        EXPECT_EQ(osd.time(), time);
        EXPECT_EQ(osd.window(), window);
        EXPECT_EQ(osd.string(0), text);
    }
    // The refused reset was not counted, and both refused read codes left the selection at 0, its
    // value before any selection.
    EXPECT_EQ(osd.resetCount(), 0u);
    EXPECT_EQ(osd.selectedCode(), 0);
}

}  // namespace
