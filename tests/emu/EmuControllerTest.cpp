// Sequence controls, the ROM chunk gather, ROM buses and the controller's own state.
#include "tests/emu/EmuTestClient.h"

namespace lumo::os::emu::test {
namespace {

using EmuController = EmuFixture;

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// Each pattern byte is seed + 7·i, truncated to 8 bits, so pattern(4, 1) is 01 08 0F 16. The test
// writes 20 such bytes at 0x1FFC through control 0x06, reads them back, and then reads them again
// through a set and get pair.
TEST_F(EmuController, SetSelectsWhatTheNextGetReturns) {
    add(CameraConfig{});
    ASSERT_TRUE(client().write(0x06, 0x1FFC, pattern(20, 1)));
    Bytes back;
    ASSERT_TRUE(client().read(0x06, 0x1FFC, 20, &back));
    EXPECT_EQ(back, pattern(20, 1));
    // the reply echoes the header and carries the bytes from offset 3
    ASSERT_TRUE(client().set(0x06, Client::block(0x04, 0x1FFC)));
    // The header bytes are the block's first byte followed by the address, high byte first, so
    // 0x1FFC gives 1F FC. Only the first seven bytes of this 35-byte reply are checked.
    Bytes reply(35);
    ASSERT_TRUE(client().get(0x06, reply));
    EXPECT_EQ(reply[0], 0x04);
    EXPECT_EQ(reply[1], 0x1F);
    EXPECT_EQ(reply[2], 0xFC);
    EXPECT_EQ(Bytes(reply.begin() + 3, reply.begin() + 7), Bytes(pattern(4, 1)));
}

// Camera 0 is a plain controller and camera 1 is an EM one. Each controller accepts two first
// bytes, 0x08 and 0x88 for the plain one and 0x20 and 0xA0 for the EM one. It refuses the value
// one above each of these, and the plain controller also refuses 0x20.
TEST_F(EmuController, PieceLengthsByControllerKind) {
    CameraConfig em;
    em.em = true;
    add(CameraConfig{});
    add(em);
    struct Case {
        std::size_t cam;
        std::uint8_t b0;
        bool ok;
    } cases[] = {
        {0, 0x08, true}, {0, 0x09, false}, {0, 0x20, false}, {0, 0x88, true},  {0, 0x89, false},
        {1, 0x20, true}, {1, 0x21, false}, {1, 0xA0, true},  {1, 0xA1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client(c.cam).set(0x06, Client::block(c.b0, 0x2000)), c.ok) << c.cam << " " << int(c.b0);
    Bytes code;
    ASSERT_TRUE(client(1).read(0x08, 0x0000, 32, &code, 0x40));  // 0x60: a 32-byte code read
}

// Control 0x07 was never set in this test, so the get has no selection to answer from.
TEST_F(EmuController, GetWithoutSelectionFails) {
    add(CameraConfig{});
    Bytes reply(35);
    EXPECT_FALSE(client().get(0x07, reply));
}

// The last argument of romChunk decides whether 0x0E 0 precedes the commit. Without it the
// gathered chunk is dropped, and with it exactly the 32 bytes from 0x100 to 0x11F are programmed.
TEST_F(EmuController, GatherCommitsOnlyWithWriteEnableBeforeIt) {
    add(CameraConfig{});
    ASSERT_TRUE(client().set(0x0B, {0xFF}));  // a blank ROM leaves the controller on another bus
    const Bytes chunk = pattern(32, 3);
    ASSERT_TRUE(client().romChunk(0x0100, chunk, false));
    EXPECT_EQ(cam().rom()[0x0100], 0xFF) << "a commit without 0x0E 0 leaves the ROM unchanged";
    ASSERT_TRUE(client().romChunk(0x0100, chunk, true));
    const auto rom = cam().rom();
    EXPECT_EQ(Bytes(rom.begin() + 0x100, rom.begin() + 0x120), chunk);
    // The byte right after the chunk stays erased, so the commit covers only the chunk's length.
    EXPECT_EQ(rom[0x120], 0xFF);
    // pieces without a commit program nothing
    ASSERT_TRUE(client().set(0x03, Client::block(0x88, 0x0200, pattern(8, 9))));
    EXPECT_EQ(cam().rom()[0x0200], 0xFF);
    // short chunk: a single 0xA4 piece
    ASSERT_TRUE(client().romChunk(0x0300, pattern(4, 5), true));
    EXPECT_EQ(cam().rom()[0x0303], pattern(4, 5)[3]);
}

// Unlike the plain controller in the previous test, the EM controller programs the chunk even
// though romChunk is told not to send 0x0E 0.
TEST_F(EmuController, EmControllerWritesDirectlyWithItsOwnWriteEnable) {
    CameraConfig em;
    em.em = true;
    add(em);
    ASSERT_TRUE(client().set(0x0B, {0xFF}));
    ASSERT_TRUE(client().romChunk(0x4000, pattern(32, 11), false));
    const auto rom = cam().rom();
    EXPECT_EQ(Bytes(rom.begin() + 0x4000, rom.begin() + 0x4020), pattern(32, 11));
    Bytes back;
    ASSERT_TRUE(client().read(0x03, 0x4000, 32, &back));
    EXPECT_EQ(back, pattern(32, 11));
}

// The image starts with pattern byte 0x01. Block 0x40 on control 0x03 erases the chip only after
// 0x0E 0. The ROM reads 0xFF at once, while flashBusy stays true until the chip-erase time has
// passed on the virtual clock.
TEST_F(EmuController, ChipEraseThroughTheRomControl) {
    CameraConfig c;
    c.image = pattern(4096, 1);
    add(c);
    ASSERT_TRUE(client().set(0x0B, {0xFF}));
    ASSERT_TRUE(client().set(0x03, Client::block(0x40, 0)));
    EXPECT_EQ(cam().rom()[0], pattern(1, 1)[0]) << "no write enable: nothing erased";
    ASSERT_TRUE(client().set(0x0E, {0}));
    ASSERT_TRUE(client().set(0x03, Client::block(0x40, 0)));
    EXPECT_TRUE(cam().flashBusy());
    EXPECT_EQ(cam().rom()[0], 0xFF);
    // the write-protect request that follows an erase does not wait for it
    const auto tw = clock->nowUs();
    // Lowering write protect right after the erase must return within 1 ms of virtual time.
    ASSERT_TRUE(client().set(0x0E, {1}));
    EXPECT_LT(clock->nowUs() - tw, 1000u);
    // a ROM request waits one part-sized operation, not the erase, and reads nothing
    const auto t0 = clock->nowUs();
    Bytes b;
    ASSERT_TRUE(client().read(0x03, 0, 8, &b));
    EXPECT_LT(clock->nowUs() - t0, 10'000u);
    // While the flash is still busy, the ROM read returns zeros rather than the erased contents.
    EXPECT_EQ(b, Bytes(8, 0x00));
    EXPECT_TRUE(cam().flashBusy());
    while (client().spiStatus() & 1) clock->advanceUs(3000);
    // The time counted from t0 comes within 10 ms of the chip-erase duration, which shows the
    // earlier read did not wait for the erase.
    EXPECT_GE(clock->nowUs() - t0, cam().config().timings.chipEraseUs - 10'000);
    ASSERT_TRUE(client().read(0x03, 0, 8, &b));
    EXPECT_EQ(b, Bytes(8, 0xFF));
}

// The flash camera answers only on type code 0xFF, and the EEPROM camera answers on 0x10 and 0x20.
// A bus that does not answer reads 8 bytes of 0xFF.
TEST_F(EmuController, RomBusFollowsTheTypeCode) {
    CameraConfig c;
    c.image = pattern(64, 2);
    add(c);
    add(eepromCamera(2048));
    struct Case {
        std::size_t cam;
        std::uint8_t type;
        bool answers;
    } cases[] = {
        {0, 0xFF, true},  {0, 0x10, false}, {0, 0x20, false}, {0, 0x00, false},
        {1, 0xFF, false}, {1, 0x10, true},  {1, 0x20, true},
    };
    // Both ROMs hold the same first 64 bytes, so a read matching pattern(8, 2) shows that the
    // selected bus reached the ROM.
    cam(1).writeRom(0, pattern(64, 2));
    for (const auto& k : cases) {
        ASSERT_TRUE(client(k.cam).set(0x0B, {k.type}));
        Bytes b;
        ASSERT_TRUE(client(k.cam).read(0x03, 0, 8, &b));
        EXPECT_EQ(b == Bytes(pattern(8, 2)), k.answers) << k.cam << " type " << int(k.type);
        if (!k.answers) {
            EXPECT_EQ(b, Bytes(8, 0xFF));
        }
    }
}

// An EEPROM camera has no flash, so both the SPI status and the 0x9F identifier read as zeros.
TEST_F(EmuController, SpiEngineOnACameraWithoutFlashReadsZero) {
    add(eepromCamera(1024));
    EXPECT_EQ(client().spiStatus(), 0x00);
    Bytes id;
    ASSERT_TRUE(client().spiGet({0x9F}, 3, &id));
    EXPECT_EQ(id, Bytes(3, 0x00));
}

TEST_F(EmuController, PowerOnStateAndReset) {
    add(CameraConfig{});
    world->settle();  // the camera's own arrival
    // At power-on, the chip row's 11-byte command set sits at 0x0A27.
    auto set = findFlashRow("WINBOND W25X10CL")->commandSet();
    Bytes cmd;
    ASSERT_TRUE(client().read(0x06, 0x0A27, 11, &cmd));
    EXPECT_EQ(cmd, Bytes(set.begin(), set.end()));

    // Only notices for the video capture interface class are recorded, by type.
    std::vector<std::uint32_t> notices;
    std::uint32_t err = 0;
    DeviceInterfaceNotice filter;
    world->RegisterDeviceNotification(
        [&](std::uint32_t type, const DeviceInterfaceNotice& n) {
            if (n.classGuid == guids::kVideoCaptureInterfaceClass) notices.push_back(type);
        },
        filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, &err);

    // volatile state that the reset must undo, and non-volatile state it must keep
    ASSERT_TRUE(client().set(0x0B, {0x20}));
    ASSERT_TRUE(client().write(0x06, 0x0A27, Bytes(11, 0)));
    ASSERT_TRUE(client().setGpio(true));
    ASSERT_TRUE(client().set(0x03, Client::block(0x88, 0x0500, pattern(8, 1))));
    cam().setFlashStatus(0x8C);
    cam().writeRom(0x10, {0x42});
    // Writing 0x10 to 0x0026 resets the camera. The camera first leaves the bus with a removal
    // notice and then arrives again.
    ASSERT_TRUE(client().write(0x06, 0x0026, {0x10}));  // the reset write is answered
    Bytes hw(1);
    EXPECT_FALSE(client().get(0x0A, hw)) << "the old handle is dead";
    world->settle();
    EXPECT_EQ(notices, (std::vector<std::uint32_t>{DBT_DEVICEREMOVECOMPLETE, DBT_DEVICEARRIVAL}));
    ASSERT_TRUE(cam().present());
    // The old client's handle failed, so a fresh client on index 0 talks to the camera after it
    // came back.
    Client fresh(*world, 0);
    EXPECT_EQ(cam().romTypeCode(), 0x10) << "a blank ROM boots on the default bus";
    // Register 0x20 holds the GPIO set above, and the reset clears it to 0.
    EXPECT_EQ(fresh.reg(0x20), 0);
    ASSERT_TRUE(fresh.read(0x06, 0x0A27, 11, &cmd));
    EXPECT_EQ(cmd, Bytes(set.begin(), set.end()));
    // The flash status register and the ROM contents survive the reset.
    EXPECT_EQ(cam().flashStatus(), 0x8C);
    EXPECT_EQ(cam().rom()[0x10], 0x42);
    // the gathered piece is gone: a commit now programs only its own bytes
    cam().setFlashStatus(0x00);
    ASSERT_TRUE(fresh.set(0x0B, {0xFF}));
    ASSERT_TRUE(fresh.set(0x0E, {0}));
    ASSERT_TRUE(fresh.set(0x03, Client::block(0xA1, 0x0500, {0x00})));
    EXPECT_EQ(cam().rom()[0x0500], 0x00);
    // Before the reset, the piece gathered at 0x0500 held 8 at 0x0501, which is pattern(8, 1)[1].
    // The 0xFF here shows that the piece did not survive the reset.
    EXPECT_EQ(cam().rom()[0x0501], 0xFF);
}

}  // namespace
}  // namespace lumo::os::emu::test
