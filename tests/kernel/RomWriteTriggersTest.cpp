// The server's ROM-write triggers: which requests write the ROM (over either piece size and the
// lengths a camera may declare), and that a trigger fires at the write it was armed for, once.
#include <gtest/gtest.h>

#include "tests/kernel/RomWriteTriggers.h"
#include "tests/kernel/UvcCameraDescriptors.h"

namespace lumo::kerneltest {
namespace {

constexpr std::uint8_t SET_CUR = 0x01, GET_CUR = 0x81;

// The unit id goes in wIndex's high byte and the selector in wValue's high byte, which are the
// bytes IsRomWrite reads.
ControlSetup unitRequest(std::uint8_t type, std::uint8_t request, std::uint8_t unit, std::uint8_t selector,
                         std::uint16_t length) {
    ControlSetup s;
    s.requestType = type;
    s.request = request;
    s.value = static_cast<std::uint16_t>(selector << 8);
    s.index = static_cast<std::uint16_t>(unit << 8);  // interface 0: VideoControl
    s.length = length;
    return s;
}
ControlSetup setRom(std::uint16_t length = 11) {
    return unitRequest(0x21, SET_CUR, kVendorUnitId, 0x03, length);
}

TEST(RomWriteTriggers, TellsRomWritesFromEverythingElse) {
    struct Case {
        const char* what;
        ControlSetup setup;
        std::uint8_t b0;
        bool write;
    };
    // Only a first byte with the write bit and without the erase bit counts: 0x88, 0xA8 and 0xA0
    // do, 0x40 and 0x08 do not, and the length (11 or 35) never matters.
    const Case cases[] = {
        {"an 8-byte piece", setRom(11), 0x88, true},
        {"the piece that commits a gathered chunk", setRom(11), 0xA8, true},
        {"a 32-byte piece of an EM controller", setRom(35), 0xA0, true},
        {"the erase", setRom(11), 0x40, false},
        {"a read's selection", setRom(11), 0x08, false},
        {"a read", unitRequest(0xA1, GET_CUR, kVendorUnitId, 0x03, 11), 0x88, false},
        {"the H.264 unit's control of the same selector", unitRequest(0x21, SET_CUR, kH264UnitId, 0x03, 11), 0x88,
         false},
        {"a register write", unitRequest(0x21, SET_CUR, kVendorUnitId, 0x06, 11), 0x88, false},
        {"the write-protect control", unitRequest(0x21, SET_CUR, kVendorUnitId, 0x0E, 1), 0x80, false},
        {"the streaming interface's probe",
         [] {
             // The probe's index names interface 1 with no unit in the high byte, so it is not the
             // vendor unit's control even with a write-like first byte.
             ControlSetup s = unitRequest(0x21, SET_CUR, 0, 0x01, 34);
             s.index = 1;
             return s;
         }(),
         0x88, false},
    };
    for (const Case& c : cases) {
        const std::uint8_t data[35] = {c.b0};
        // A device-to-host setup is given a null payload, since a read carries no out data.
        EXPECT_EQ(CRomWriteTriggers::IsRomWrite(c.setup, c.setup.in() ? nullptr : data), c.write) << c.what;
    }
}

TEST(RomWriteTriggers, FireAtTheWriteTheyWereArmedFor) {
    CRomWriteTriggers triggers;
    const std::uint8_t write[11] = {0x88}, read[11] = {0x08};
    // writes before the arming do not count
    EXPECT_EQ(triggers.OnRequest(setRom(), write).write, 1u);
    EXPECT_EQ(triggers.OnRequest(setRom(), write).write, 2u);
    triggers.AtNextWrite("attach camera b");
    triggers.AtNextWrite("detach camera c");
    triggers.UnplugAtWrite(3);

    // A read does not count as a write, so the queued commands stay for the next real write.
    EXPECT_TRUE(triggers.OnRequest(setRom(), read).commands.empty()) << "a read fires nothing";
    // This is write 3, which takes both commands in the order they were queued.
    auto fired = triggers.OnRequest(setRom(), write);
    EXPECT_EQ(fired.commands, (std::vector<std::string>{"attach camera b", "detach camera c"}));
    EXPECT_FALSE(fired.unplug);
    fired = triggers.OnRequest(setRom(), write);
    EXPECT_TRUE(fired.commands.empty()) << "a command is carried out once";
    EXPECT_FALSE(fired.unplug);
    EXPECT_FALSE(triggers.OnRequest(setRom(), read).unplug);
    // This is write 5 (2 + 3); the read between writes 4 and 5 moved nothing.
    fired = triggers.OnRequest(setRom(), write);
    EXPECT_TRUE(fired.unplug) << "the third write from the arming";
    EXPECT_EQ(fired.write, 5u);
    // The mark was cleared when write 5 fired, so write 6 does not unplug.
    EXPECT_FALSE(triggers.OnRequest(setRom(), write).unplug) << "once";
}

}  // namespace
}  // namespace lumo::kerneltest
