// The camera side as strict as a real one: the SPI engine's register protocol, busy parts
// that ignore what reaches them, the WP# pin, what a controller knows after booting from a
// blank ROM, and the one form of the status control. Each case is a host mistake that a
// lenient model would let through.
#include "platform/emu/EmuH264.h"
#include "platform/emu/EmuOsd.h"
#include "tests/emu/EmuTestClient.h"

namespace lumo::os::emu::test {
namespace {

using EmuStrict = EmuFixture;

// The write-enable latch bit of the flash status; a write enable (0x06) that reaches the flash
// sets it, so it shows whether the engine really sent the command.
constexpr std::uint8_t kWel = 0x02;

// ---- SPI engine -------------------------------------------------------------------------

// One write-enable transaction as a host might drive the engine, step by step.
struct EngineSteps {
    const char* name;
    // Per the case names, prepare is the 0x14, command length, enable sequence written before the
    // start (empty skips it); poll waits while bit 0 of 0x0049 is set; finish writes 0x00 to close
    // the transaction.
    bool buffer = true;
    Bytes prepare{0x14, 0x01, 0x01};
    bool poll = true;
    bool finish = true;
    bool weLatched = true;  // did the flash see the command
};

// Each case runs on a new camera: the opcode is put at 0x0100, the engine is prepared and started
// with 0x35, then optionally polled and finished. Without a prepare, with a zero length or a zero
// enable byte, or with a finish written while the engine is still busy, the flash never latches
// the enable; leaving the finish out does not undo a transaction that already ran.
TEST_F(EmuStrict, EngineRunsOnlyAPreparedStartedTransaction) {
    const EngineSteps cases[] = {
        {"whole sequence", true, {0x14, 0x01, 0x01}, true, true, true},
        {"no prepare", true, {}, true, true, false},
        {"enable byte not 1", true, {0x14, 0x01, 0x00}, true, true, false},
        {"command length 0", true, {0x14, 0x00, 0x01}, true, true, false},
        {"finish before the bytes are out", true, {0x14, 0x01, 0x01}, false, true, false},
        {"no finish: the transaction still ran", true, {0x14, 0x01, 0x01}, true, false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::size_t i = add(CameraConfig{});
        Client& c = client(i);
        ASSERT_TRUE(c.write(0x06, 0x0100, {0x06}));
        if (!k.prepare.empty()) {
            ASSERT_TRUE(c.write(0x06, 0x0049, k.prepare));
        }
        ASSERT_TRUE(c.write(0x06, 0x0049, {0x35}));
        if (k.poll) {
            // At most 16 polls; the body is empty because each register read is itself the poll.
            for (int n = 0; n < 16 && (c.reg(0x0049) & 1); ++n) {
            }
        }
        if (k.finish) {
            ASSERT_TRUE(c.write(0x06, 0x0049, {0x00}));
        }
        EXPECT_EQ((cam(i).flashStatus() & kWel) != 0, k.weLatched);
    }
}

// A status read (0x05) is prepared with a read length of 1, started with 0x37 and waited for, but
// never finished; a write enable sent through spiSet is then dropped, and it only lands after 0x00
// closes the first transaction.
TEST_F(EmuStrict, EngineTakesNoTransactionBeforeTheLastOneIsFinished) {
    add(CameraConfig{});
    Client& c = client();
    // a status read left unfinished
    ASSERT_TRUE(c.write(0x06, 0x0100, {0x05}));
    ASSERT_TRUE(c.write(0x06, 0x0049, {0x14, 0x01, 0x01}));
    ASSERT_TRUE(c.write(0x06, 0x0046, {0x01}));
    ASSERT_TRUE(c.write(0x06, 0x0049, {0x37}));
    while (c.reg(0x0049) & 1) {
    }
    ASSERT_TRUE(c.spiSet({0x06}));
    EXPECT_EQ(cam().flashStatus() & kWel, 0) << "the write enable never reached the flash";
    ASSERT_TRUE(c.write(0x06, 0x0049, {0x00}));
    ASSERT_TRUE(c.spiSet({0x06}));
    EXPECT_EQ(cam().flashStatus() & kWel, kWel);
}

// One opcode byte plus 3 read bytes at 1000 µs each is the 4000 µs the busy bit must last. While
// busy, the buffer still shows the opcode, and more than 8 polls show the bit stayed set across
// many reads.
TEST_F(EmuStrict, EngineBusyBitLastsTheModelledTimeAndTheReadPhaseNeedsItsLength) {
    CameraConfig cfg;
    cfg.timings.spiByteUs = 1000;  // a slow clock: 4 ms for the identifier read
    add(cfg);
    Client& c = client();
    ASSERT_TRUE(c.write(0x06, 0x0100, {0x9F}));
    ASSERT_TRUE(c.write(0x06, 0x0049, {0x14, 0x01, 0x01}));
    ASSERT_TRUE(c.write(0x06, 0x0046, {0x03}));
    const auto t0 = clock->nowUs();
    ASSERT_TRUE(c.write(0x06, 0x0049, {0x37}));
    EXPECT_EQ(c.reg(0x0049) & 1, 1);
    Bytes early;
    ASSERT_TRUE(c.read(0x06, 0x0100, 3, &early));
    EXPECT_EQ(early[0], 0x9F) << "nothing read back before the engine is done";
    int polls = 1;
    while (c.reg(0x0049) & 1) ++polls;
    EXPECT_GE(clock->nowUs() - t0, 4000u);
    EXPECT_GT(polls, 8);
    ASSERT_TRUE(c.write(0x06, 0x0049, {0x00}));
    Bytes id;
    ASSERT_TRUE(c.read(0x06, 0x0100, 3, &id));
    // After the finish, the buffer holds the three identifier bytes the flash clocked out in place
    // of the opcode.
    EXPECT_EQ(id, (Bytes{0xEF, 0x30, 0x11}));

    // without the read length the transaction clocks nothing in
    ASSERT_TRUE(c.write(0x06, 0x0100, {0x9F, 0x00, 0x00}));
    ASSERT_TRUE(c.write(0x06, 0x0049, {0x14, 0x01, 0x01}));
    ASSERT_TRUE(c.write(0x06, 0x0046, {0x00}));
    ASSERT_TRUE(c.write(0x06, 0x0049, {0x37}));
    while (c.reg(0x0049) & 1) {
    }
    ASSERT_TRUE(c.write(0x06, 0x0049, {0x00}));
    ASSERT_TRUE(c.read(0x06, 0x0100, 3, &id));
    EXPECT_EQ(id, (Bytes{0x9F, 0x00, 0x00}));
}

// ---- busy parts --------------------------------------------------------------------------

struct EraseCase {
    const char* name;
    bool em;
    // True: a write enable and then a 0x20 sector erase at address 0 through spiSet; false: the
    // controller's whole-ROM erase through control 0x03.
    bool sector;  // sector erase through the engine, else the controller's whole-ROM erase
};

// A zeroed 64 KB image makes a finished erase visible as 0xFF. A 32-byte write sent while the
// erase runs is acknowledged but dropped; only after the clock is advanced past the erase does the
// same write land.
TEST_F(EmuStrict, AProgramThatReachesAnErasingFlashIsLost) {
    const EraseCase cases[] = {
        {"sector erase, 8-byte controller", false, true},
        {"sector erase, EM controller", true, true},
        {"chip erase, 8-byte controller", false, false},
        {"chip erase, EM controller", true, false},
    };
    const Bytes data(32, 0x3C);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CameraConfig cfg;
        cfg.em = k.em;
        cfg.image = Bytes(0x10000, 0x00);
        const std::size_t i = add(cfg);
        Client& c = client(i);
        ASSERT_TRUE(c.set(0x0B, {0xFF}));
        ASSERT_TRUE(c.set(0x0E, {0}));
        if (k.sector) {
            ASSERT_TRUE(c.spiSet({0x06}));
            ASSERT_TRUE(c.spiSet({0x20, 0x00, 0x00, 0x00}));
        } else {
            ASSERT_TRUE(c.set(0x03, Client::block(0x40, 0)));
        }
        // Without a busy flash here the case would not test anything.
        ASSERT_TRUE(cam(i).flashBusy());
        // the host does not wait for the erase: the request succeeds, the flash ignores it
        EXPECT_TRUE(c.romChunk(0x0000, data, true));
        Bytes back;
        ASSERT_TRUE(c.read(0x03, 0x0000, 8, &back));
        // Zeros rather than the erased 0xFF: the busy part drives nothing onto the bus.
        EXPECT_EQ(back, Bytes(8, 0x00)) << "a busy flash drives no data";
        while (c.spiStatus() & 0x01) clock->advanceUs(3000);  // the wait the host skipped
        // Byte 0 is 0xFF after the erase, so the 0x3C written while the flash was busy never
        // landed.
        EXPECT_EQ(cam(i).rom()[0], 0xFF);
        ASSERT_TRUE(c.romChunk(0x0000, data, true));
        EXPECT_EQ(cam(i).rom()[31], 0x3C) << "after the wait the same write lands";
    }
}

// A status write of 0x8C through control 0x12, sent while the whole-ROM erase runs, must leave the
// block-protect bits (0x0C) clear once the erase is over.
TEST_F(EmuStrict, StatusWriteToAnErasingFlashIsIgnored) {
    CameraConfig cfg;
    cfg.em = true;
    add(cfg);
    Client& c = client();
    ASSERT_TRUE(c.set(0x0B, {0xFF}));
    ASSERT_TRUE(c.set(0x0E, {0}));
    ASSERT_TRUE(c.set(0x03, Client::block(0x40, 0)));
    ASSERT_TRUE(c.set(0x12, Client::block(0x80, 0, {0x8C})));
    while (c.spiStatus() & 0x01) clock->advanceUs(3000);
    EXPECT_EQ(cam().flashStatus() & 0x0C, 0x00);
}

// On a 32 KB EEPROM the erase fills the part page by page, one write cycle each; the controller
// returns after a single cycle, so a chunk sent at once is dropped and reads back 0xFF. Advancing
// 512 write cycles lets the fill end, after which the same chunk lands.
TEST_F(EmuStrict, EepromEraseFillRunsForAWriteCyclePerPage) {
    CameraConfig cfg = eepromCamera(32768);
    add(cfg);
    Client& c = client();
    ASSERT_TRUE(c.set(0x0B, {0x00}));  // 32 KB: two-byte addressing
    ASSERT_TRUE(c.set(0x0E, {0}));
    ASSERT_TRUE(c.set(0x03, Client::block(0x40, 0)));
    const auto t0 = clock->nowUs();
    ASSERT_TRUE(c.romChunk(0x0100, Bytes(32, 0x11), false));
    EXPECT_EQ(cam().rom()[0x100], 0xFF) << "the part does not acknowledge during the fill";
    Bytes b;
    ASSERT_TRUE(c.read(0x03, 0x0100, 8, &b));
    EXPECT_EQ(b, Bytes(8, 0xFF));
    // Under 20 ms from the erase to the dropped chunk: the controller did not wait out the fill.
    EXPECT_LT(clock->nowUs() - t0, 20'000u) << "the controller waited one write cycle, not the fill";
    clock->advanceUs(512u * cfg.timings.eepromWriteCycleUs);
    ASSERT_TRUE(c.romChunk(0x0100, Bytes(32, 0x11), false));
    EXPECT_EQ(cam().rom()[0x11F], 0x11);
}

// Each 32-byte chunk spans two 16-byte pages, and the second chunk follows at once; both land only
// if the controller waits a full write cycle after each page.
TEST_F(EmuStrict, BackToBackEepromPagesLandBecauseTheControllerWaitsOneCycle) {
    add(eepromCamera(2048));
    Client& c = client();
    ASSERT_TRUE(c.set(0x0E, {0}));
    // a 32-byte chunk on a part with 16-byte pages: two write cycles inside one request
    ASSERT_TRUE(c.romChunk(0x0000, Bytes(32, 0x42), false));
    ASSERT_TRUE(c.romChunk(0x0020, Bytes(32, 0x43), false));
    const auto rom = cam().rom();
    EXPECT_EQ(Bytes(rom.begin(), rom.begin() + 32), Bytes(32, 0x42));
    EXPECT_EQ(Bytes(rom.begin() + 32, rom.begin() + 64), Bytes(32, 0x43));
}

// ---- WP# ---------------------------------------------------------------------------------

TEST_F(EmuStrict, WpPinFollowsTheGpioOnlyOnceTheLineIsAnOutput) {
    // The status starts with writes disabled, so clearing it depends on the WP# pin. With only the
    // level written at 0x0020 the pin stays low and the unprotect sequence leaves 0x8C; after
    // setGpio(true) the pin is high and the same sequence clears all three bits.
    CameraConfig cfg;
    cfg.initialStatus = 0x8C;  // status-write disable and both block-protect bits
    add(cfg);
    Client& c = client();
    // A write enable, 0x50, and a status write of 0x00; then the clock is advanced by the status
    // write time so it finishes before the status is checked.
    auto unprotect = [&] {
        ASSERT_TRUE(c.spiSet({0x06}));
        ASSERT_TRUE(c.spiSet({0x50}));
        ASSERT_TRUE(c.spiSet({0x01, 0x00}));
        clock->advanceUs(cfg.timings.statusWriteUs);
    };
    ASSERT_TRUE(c.write(0x06, 0x0020, {0x01}));  // level only, the pin not configured
    EXPECT_FALSE(cam().writeProtectPinHigh());
    unprotect();
    EXPECT_EQ(cam().flashStatus() & 0x8C, 0x8C);
    ASSERT_TRUE(c.setGpio(true));
    EXPECT_TRUE(cam().writeProtectPinHigh());
    unprotect();
    EXPECT_EQ(cam().flashStatus() & 0x8C, 0x00);
}

// ---- boot --------------------------------------------------------------------------------

struct BootCase {
    const char* name;
    std::string chip;
    // Two characters written to ROM bytes 0x40 and 0x41 on a zeroed 256-byte image.
    std::string signature;  // at ROM 0x40; empty: blank ROM
    bool eeprom4k;
    bool commandSet;        // 0x0A27 holds the flash's command set
    std::uint8_t romType;   // as the controller starts
    std::uint8_t fwStatus;  // MCU data 0x21
};

// Each case boots a camera with its chip and ROM, then checks the 11 bytes at 0x0A27 against the
// Winbond W25X10CL command set (or all zeros), the ROM type code, and MCU data byte 0x21.
TEST_F(EmuStrict, WhatAControllerKnowsAfterBootDependsOnItsRom) {
    const BootCase cases[] = {
        {"blank flash, AX controller", "QT7310", "", false, false, 0x10, 0x00},
        {"imaged flash, AX controller", "QT7310", "AX", false, true, 0xFF, 0x01},
        {"foreign image, AX controller", "QT7310", "ED", false, false, 0x10, 0x00},
        {"blank flash, ED controller identifies it", "QT7421", "", false, true, 0x10, 0x00},
        {"blank flash, CK controller identifies it", "QT7233", "", false, true, 0x10, 0x00},
        {"imaged 4 KB EEPROM", "QT7310", "AX", true, false, 0x20, 0x01},
        {"blank 4 KB EEPROM", "QT7310", "", true, false, 0x10, 0x00},
    };
    const auto set = findFlashRow("WINBOND W25X10CL")->commandSet();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CameraConfig cfg = k.eeprom4k ? eepromCamera(4096) : CameraConfig{};
        cfg.chip = k.chip;
        if (!k.signature.empty()) {
            cfg.image.assign(0x100, 0x00);
            cfg.image[0x40] = static_cast<std::uint8_t>(k.signature[0]);
            cfg.image[0x41] = static_cast<std::uint8_t>(k.signature[1]);
        }
        const std::size_t i = add(cfg);
        Bytes cmd;
        ASSERT_TRUE(client(i).read(0x06, 0x0A27, 11, &cmd));
        EXPECT_EQ(cmd, k.commandSet ? Bytes(set.begin(), set.end()) : Bytes(11, 0x00));
        EXPECT_EQ(cam(i).romTypeCode(), k.romType);
        EXPECT_EQ(cam(i).mcuData(0x21), k.fwStatus);
    }
}

// Zeros at 0x2000 show whether an erase ran (it would leave 0xFF). A blank AX controller's erase
// reaches the flash neither with nothing set, nor with only 0x0B set; it runs once the host writes
// the flash's command set to 0x0A27.
TEST_F(EmuStrict, BlankAxControllerErasesOnlyWithTheHostsCommandSetAndType) {
    CameraConfig cfg;
    cfg.chip = "QT7310";
    add(cfg);
    Client& c = client();
    cam().writeRom(0x2000, Bytes(16, 0x00));
    ASSERT_TRUE(c.set(0x0E, {0}));
    ASSERT_TRUE(c.set(0x03, Client::block(0x40, 0)));
    EXPECT_FALSE(cam().flashBusy()) << "no type code, no command set: the erase reaches nothing";
    ASSERT_TRUE(c.set(0x0B, {0xFF}));
    ASSERT_TRUE(c.set(0x0E, {0}));
    ASSERT_TRUE(c.set(0x03, Client::block(0x40, 0)));
    EXPECT_FALSE(cam().flashBusy()) << "the chip-erase opcode is still 0";
    const auto row = findFlashRow("WINBOND W25X10CL")->commandSet();
    ASSERT_TRUE(c.write(0x06, 0x0A27, Bytes(row.begin(), row.end())));
    ASSERT_TRUE(c.set(0x0E, {0}));
    ASSERT_TRUE(c.set(0x03, Client::block(0x40, 0)));
    EXPECT_TRUE(cam().flashBusy());
    EXPECT_EQ(cam().rom()[0x2000], 0xFF);
}

// ---- the status control --------------------------------------------------------------------

TEST_F(EmuStrict, StatusControlTakesOnlyItsOneForm) {
    CameraConfig cfg;
    cfg.em = true;
    add(cfg);
    const struct {
        Bytes head;
        bool ok;
    } cases[] = {
        {{0x80, 0x00, 0x00}, true}, {{0x81, 0x00, 0x00}, false}, {{0x00, 0x00, 0x00}, false},
        {{0x80, 0x00, 0x01}, false}, {{0x80, 0x01, 0x00}, false},
    };
    for (const auto& k : cases) {
        // The second and third head bytes form the 16-bit value, so {0x80, 0x01, 0x00} gives
        // 0x0100; only 0x80 with 0x0000 is accepted.
        Bytes b = Client::block(k.head[0], static_cast<std::uint16_t>((k.head[1] << 8) | k.head[2]), {0x00});
        EXPECT_EQ(client().set(0x12, b), k.ok) << int(k.head[0]) << " " << int(k.head[1]) << " " << int(k.head[2]);
        // Lets any status write an accepted case started finish before the next case.
        clock->advanceUs(cfg.timings.statusWriteUs);
    }
}

// A reset is a power cycle: the display and the encoder forget what they were told, and the
// encoder keeps the version it was made with.
TEST_F(EmuStrict, ResetStartsTheDisplayAndTheEncoderAfresh) {
    // The OSD is enabled and the encoder's version set; the write of 0x10 to 0x0026 is the reset
    // under test. After settle the camera is back, the OSD is off again and the version is the one
    // it had.
    CameraConfig cfg;
    cfg.xu = true;
    add(cfg);
    cam().h264().setVersion(0x0234);
    Bytes enable(18, 0x00);
    enable[0] = 0x01;
    enable[1] = 0x01;
    ASSERT_TRUE(client().set(0x13, enable));
    ASSERT_TRUE(cam().osd().enabled());
    ASSERT_TRUE(client().write(0x06, 0x0026, {0x10}));
    world->settle();
    ASSERT_TRUE(cam().present());
    EXPECT_FALSE(cam().osd().enabled());
    EXPECT_EQ(cam().h264().version(), 0x0234);
}

}  // namespace
}  // namespace lumo::os::emu::test
