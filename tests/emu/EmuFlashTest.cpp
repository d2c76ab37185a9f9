// The SPI NOR flash through the controller's SPI engine: identifiers, status register,
// protection rules, erase timing and NOR program semantics.
#include "tests/emu/EmuTestClient.h"

namespace lumo::os::emu::test {
namespace {

using EmuFlash = EmuFixture;

// Builds a camera config that names its flash chip and may select the EM controller.
CameraConfig flashCamera(const std::string& name, bool em = false) {
    CameraConfig c;
    c.flashName = name;
    c.em = em;
    return c;
}

// The host's search: first row whose command answers its id.
int search(Client& cl) {
    // For each row, the probe sends the row's read-id opcode padded with zeros to the row's
    // command length, and reads the row's id length. The search returns the first row whose id
    // matches those bytes, or -1 if none does.
    for (std::size_t r = 0; r < kFlashRowCount; ++r) {
        const FlashChipRow& row = flashRow(r);
        Bytes cmd(row.idCommandLength(), 0);
        cmd[0] = row.readId;
        Bytes id;
        // Because this is an EXPECT, a failed transfer is reported but the search goes on to the
        // next row.
        EXPECT_TRUE(cl.spiGet(cmd, row.idLength(), &id));
        if (std::equal(id.begin(), id.end(), row.id.begin())) return static_cast<int>(r);
    }
    return -1;
}

TEST_F(EmuFlash, EveryChipIsFoundAtItsOwnRow) {
    // Cameras are added for every row except the last, so camera index r equals row index r. The
    // unknown chip then takes index kFlashRowCount - 1.
    for (std::size_t r = 0; r + 1 < kFlashRowCount; ++r) add(flashCamera(flashRow(r).name));
    add(flashCamera("unknown"));
    for (std::size_t r = 0; r + 1 < kFlashRowCount; ++r)
        EXPECT_EQ(search(client(r)), static_cast<int>(r)) << flashRow(r).name;
    // an unknown chip answers no row's probe, the default row's included
    EXPECT_EQ(search(client(kFlashRowCount - 1)), -1);
}

// The ATMEL chip has no 0x9F read and answers its ID on 0x15 followed by three zero bytes. The SST
// chip answers on 0x90 with three trailing bytes, and the same opcode sent alone reads zeros.
TEST_F(EmuFlash, IdentifierFormats) {
    add(flashCamera("ATMEL AT25F512A"));
    add(flashCamera("SST SST25VF512A"));
    Bytes id;
    ASSERT_TRUE(client(0).spiGet({0x9F}, 3, &id));
    EXPECT_EQ(id, Bytes(3, 0)) << "this chip has no JEDEC read";
    ASSERT_TRUE(client(0).spiGet({0x15, 0, 0, 0}, 2, &id));
    EXPECT_EQ(id, (Bytes{0x1F, 0x65}));
    ASSERT_TRUE(client(1).spiGet({0x90, 0, 0, 0}, 2, &id));
    EXPECT_EQ(id, (Bytes{0xBF, 0x48}));
    ASSERT_TRUE(client(1).spiGet({0x90}, 3, &id));
    EXPECT_EQ(id, Bytes(3, 0));
}

// Opcode 0x06 sets status bit 1, the write latch, and 0x04 clears it.
TEST_F(EmuFlash, EngineRegisterSequence) {
    add(CameraConfig{});
    ASSERT_TRUE(client().spiSet({0x06}));
    EXPECT_EQ(client().spiStatus() & 0x02, 0x02);
    EXPECT_EQ(client().reg(0x0049), 0x00);
    ASSERT_TRUE(client().spiSet({0x04}));
    EXPECT_EQ(client().spiStatus() & 0x02, 0x00);
    // 0x49 keeps bit 0 set only while a transaction runs
    ASSERT_TRUE(client().write(0x06, 0x0049, {0x35}));
    // Without faults, the transaction started by 0x35 finishes at once, so bit 0 of 0x49 reads
    // clear.
    EXPECT_EQ(client().reg(0x0049) & 1, 0);
    Faults f;
    f.spiEngineStuck = true;
    cam().setFaults(f);
    ASSERT_TRUE(client().write(0x06, 0x0049, {0x00}));
    ASSERT_TRUE(client().write(0x06, 0x0049, {0x14, 0x01, 0x01}));
    ASSERT_TRUE(client().write(0x06, 0x0049, {0x35}));
    // With spiEngineStuck set, the same sequence leaves bit 0 of 0x49 set.
    EXPECT_EQ(client().reg(0x0049) & 1, 1);
}

TEST_F(EmuFlash, StatusRegisterRules) {
    add(CameraConfig{});
    Client& c = client();
    // status write needs the latch; 0x50 keeps it
    ASSERT_TRUE(c.spiSet({0x01, 0x8C}));
    EXPECT_EQ(c.spiStatus(), 0x00);
    ASSERT_TRUE(c.spiSet({0x06}));
    ASSERT_TRUE(c.spiSet({0x50}));
    EXPECT_EQ(c.spiStatus(), 0x02);
    ASSERT_TRUE(c.spiSet({0x01, 0x8C}));
    // Reading 0x8D means the written 0x8C plus bit 0 busy, with the latch in bit 1 cleared by the
    // write.
    EXPECT_EQ(c.spiStatus(), 0x8D) << "busy for the write, latch cleared";
    clock->advanceUs(cam().config().timings.statusWriteUs);
    EXPECT_EQ(c.spiStatus(), 0x8C);
    // bit 7 with WP# low refuses the write; WP# high (GPIO 0x20 bit 0) allows it
    ASSERT_TRUE(c.spiSet({0x06}));
    ASSERT_TRUE(c.spiSet({0x01, 0x00}));
    // The 0xFC mask hides busy and latch. The register still holds 0x8C because bit 7 is set while
    // WP# is low.
    EXPECT_EQ(c.spiStatus() & 0xFC, 0x8C);
    ASSERT_TRUE(c.setGpio(true));
    ASSERT_TRUE(c.spiSet({0x06}));
    ASSERT_TRUE(c.spiSet({0x01, 0x00}));
    clock->advanceUs(cam().config().timings.statusWriteUs);
    EXPECT_EQ(c.spiStatus(), 0x00);
    EXPECT_EQ(cam().flashStatus(), 0x00);
}

// The command 0x20 00 30 00 erases the 4096-byte sector at 0x3000, from 0x3000 to 0x3FFF, leaving
// 0x4000 at 0x00. Status 0x0C blocks the erase, while 0x04 protects only the upper quarter and
// leaves that sector free.
TEST_F(EmuFlash, EraseNeedsLatchAndNoProtectionAndTakesItsTime) {
    CameraConfig cfg;
    cfg.image = Bytes(0x10000, 0x00);
    add(cfg);
    Client& c = client();
    struct Case {
        const char* what;
        std::uint8_t status;
        bool wren;
        bool erased;
    } cases[] = {
        {"no latch", 0x00, false, false},
        {"protected", 0x0C, true, false},
        {"upper quarter protected, sector 0 free", 0x04, true, true},
        {"writable", 0x00, true, true},
    };
    for (const auto& k : cases) {
        // The sector is refilled with zeros each time because the previous case may have erased
        // it.
        cam().writeRom(0x3000, Bytes(4096, 0x00));
        cam().setFlashStatus(k.status);
        if (k.wren) {
            ASSERT_TRUE(c.spiSet({0x06}));
        }
        ASSERT_TRUE(c.spiSet({0x20, 0x00, 0x30, 0x00}));
        EXPECT_EQ(cam().rom()[0x3000] == 0xFF, k.erased) << k.what;
        EXPECT_EQ(cam().rom()[0x3FFF] == 0xFF, k.erased) << k.what;
        EXPECT_EQ(cam().rom()[0x4000], 0x00) << k.what;
        if (k.erased) {
            const auto t0 = clock->nowUs();
            int polls = 0;
            while (c.spiStatus() & 1) {
                clock->advanceUs(3000);
                ++polls;
            }
            EXPECT_GT(polls, 0);
            // Polling in 3 ms steps must end within 5 ms of the configured sector-erase time.
            EXPECT_NEAR(static_cast<double>(clock->nowUs() - t0), cam().config().timings.sectorEraseUs, 5000.0);
        }
        // The latch is cleared in every case, including a refused erase or no latch at all.
        EXPECT_EQ(c.spiStatus() & 0x02, 0) << "latch cleared";
    }
    // an opcode the chip does not have erases nothing
    cam().setFlashStatus(0);
    ASSERT_TRUE(c.spiSet({0x06}));
    ASSERT_TRUE(c.spiSet({0xD8, 0x00, 0x30, 0x00}));
    // Address 0x8000 lies outside the sector erased above, so it stays 0x00 unless some larger
    // erase ran.
    EXPECT_EQ(cam().rom()[0x8000], 0x00);
}

TEST_F(EmuFlash, ProgramHasNorSemantics) {
    add(CameraConfig{});
    Client& c = client();
    ASSERT_TRUE(c.set(0x0B, {0xFF}));  // a blank ROM leaves the controller on another bus
    ASSERT_TRUE(c.romChunk(0x0000, Bytes(8, 0xF0), true));
    ASSERT_TRUE(c.romChunk(0x0000, Bytes(8, 0x3C), true));
    // Programming 0x3C over 0xF0 leaves 0xF0 AND 0x3C, which is 0x30.
    EXPECT_EQ(cam().rom()[0], 0x30) << "bits only go from 1 to 0";
    cam().setFlashStatus(0x0C);
    // The control request succeeds, but with protection bits 0x0C set the byte at 0x100 stays
    // erased.
    ASSERT_TRUE(c.romChunk(0x0100, Bytes(8, 0x00), true)) << "programming a protected flash is no error";
    EXPECT_EQ(cam().rom()[0x100], 0xFF);
}

TEST_F(EmuFlash, EmProtectionThroughWriteProtectAndStatusControls) {
    add(flashCamera("WINBOND W25X10CL", true));
    Client& c = client();
    ASSERT_TRUE(c.set(0x0B, {0xFF}));
    cam().setFlashStatus(0x8C);
    // WP# low (power-on) and bit 7 set: the controller's status write is refused
    ASSERT_TRUE(c.set(0x12, Client::block(0x80, 0, {0x00})));
    EXPECT_EQ(cam().flashStatus(), 0x8C);
    // On the EM controller, 0x0E 0 raises WP#, so the status write that follows succeeds.
    ASSERT_TRUE(c.set(0x0E, {0}));
    EXPECT_TRUE(cam().writeProtectPinHigh());
    ASSERT_TRUE(c.set(0x12, Client::block(0x80, 0, {0x00})));
    EXPECT_EQ(cam().flashStatus() & 0xFC, 0x00);
    // the program waits for the status write: a part-sized operation
    ASSERT_TRUE(c.romChunk(0x0000, Bytes(32, 0x11), false));
    EXPECT_EQ(cam().rom()[31], 0x11);
    ASSERT_TRUE(c.set(0x12, Client::block(0x80, 0, {0x8C})));
    // Putting 0x8C back and then lowering WP# protects the flash again, so the chunk at 0x40 stays
    // 0xFF.
    ASSERT_TRUE(c.set(0x0E, {1}));
    EXPECT_FALSE(cam().writeProtectPinHigh());
    ASSERT_TRUE(c.romChunk(0x0040, Bytes(32, 0x22), false));
    EXPECT_EQ(cam().rom()[0x40], 0xFF);
    // a controller without "EM" has no status control
    CameraConfig plain;
    add(plain);
    // The plain controller refuses control 0x12.
    EXPECT_FALSE(client(1).set(0x12, Client::block(0x80, 0, {0x00})));
}

// Each page program takes 2000 µs, and each chunk's ROM requests stall until the previous program
// is done.
TEST_F(EmuFlash, BusyFlashStallsRomRequestsWithoutPolling) {
    add(CameraConfig{});
    Client& c = client();
    ASSERT_TRUE(c.set(0x0B, {0xFF}));
    Timings t;
    t.pageProgramUs = 2000;
    cam().setTimings(t);
    const auto t0 = clock->nowUs();
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(c.romChunk(static_cast<std::uint16_t>(k * 32), Bytes(32, 0x5A), true));
    // The three chunks after the first each wait for a 2000 µs program, so at least 6000 µs pass.
    // The fourth program may still be running when the loop ends.
    EXPECT_GE(clock->nowUs() - t0, 3u * 2000u);
    // All 128 bytes of the four 32-byte chunks are programmed.
    for (int k = 0; k < 128; ++k) EXPECT_EQ(cam().rom()[k], 0x5A);
}

}  // namespace
}  // namespace lumo::os::emu::test
