// Erase: SPI transactions of sector and block erase, the refused indexes and opcode, and
// the whole-ROM erase with the write-protect value it leaves behind.
#include <functional>

#include "sdk/device/SpiFlashTable.h"
#include "tests/device/DeviceFixture.h"

namespace lumo::test {
namespace {

using Erase = DeviceTest;

// Drops the one-byte 0x05 commands, the status reads of busy polling, whose number depends on
// timing; the other commands keep their order.
std::vector<Bytes> withoutStatusReads(std::vector<Bytes> v) {
    std::erase_if(v, [](const Bytes& b) { return b.size() == 1 && b[0] == 0x05; });
    return v;
}

// The index forms scale the index by 0x1000 (sector 3 gives address bytes 00 30 00, block 15 gives
// 00 F0 00); the address forms send the address unchanged, unaligned 0x1234 included. Each erase
// is framed by write enable 0x06 and write disable 0x04.
TEST_F(Erase, SectorAndBlockCommands) {
    struct Case {
        const char* name;
        std::function<std::int32_t(CLumoDev&)> call;
        Bytes command;
    };
    const std::vector<Case> cases = {
        {"sector index 3", [](CLumoDev& d) { return d.SpiCmdSectorErase(std::uint8_t{3}); }, {0x20, 0x00, 0x30, 0x00}},
        {"sector address",
         [](CLumoDev& d) { return d.SpiCmdSectorErase(std::uint32_t{0x1234}); },
         {0x20, 0x00, 0x12, 0x34}},
        {"block index 15", [](CLumoDev& d) { return d.SpiCmdBlockErase(std::uint8_t{15}); }, {0xD8, 0x00, 0xF0, 0x00}},
        {"block address",
         [](CLumoDev& d) { return d.SpiCmdBlockErase(std::uint32_t{0x8000}); },
         {0xD8, 0x00, 0x80, 0x00}},
    };
    openIdentified(spiCamera());
    detect();
    ASSERT_EQ(dev->ExtRomWriteEnable(1), 1);
    // Fixed opcodes keep the expected bytes independent of the table row detection chose.
    dev->m_SpiFlash.bSectorEraseCmd = 0x20;
    dev->m_SpiFlash.bBlockEraseCmd = 0xD8;
    for (const auto& c : cases) {
        // Only this case's transactions are compared.
        cam().clearLog();
        ASSERT_EQ(c.call(*dev), 1) << c.name;
        EXPECT_EQ(withoutStatusReads(spiCommands()), (std::vector<Bytes>{{0x06}, c.command, {0x04}})) << c.name;
    }
}

TEST_F(Erase, SectorEraseClearsTheSector) {
    auto c = spiCamera();
    // An all-zero image makes the erased span show as 0xFF: sector 2 covers 0x2000 to 0x2FFF, and
    // 0x1FFF and 0x3000 stay zero.
    c.image = Bytes(0x10000, 0x00);
    openIdentified(c);
    detect();
    ASSERT_EQ(dev->ExtRomWriteEnable(1), 1);
    ASSERT_EQ(dev->SpiCmdSectorErase(std::uint8_t{2}), 1);
    const auto rom = cam().rom();
    EXPECT_EQ(rom[0x1FFF], 0x00);
    EXPECT_EQ(rom[0x2000], 0xFF);
    EXPECT_EQ(rom[0x2FFF], 0xFF);
    EXPECT_EQ(rom[0x3000], 0x00);
}

TEST_F(Erase, RefusesWhatWouldLandElsewhereOrEraseNothing) {
    openIdentified(spiCamera());
    dev->m_SpiFlash = SpiFlashTable()[3];  // AT25F512A: no sector erase opcode
    EXPECT_EQ(dev->SpiCmdSectorErase(std::uint8_t{1}), 0);
    // The row of the 64 KB flash: sector 16 and address 0x10000 both start at 0x10000, one past
    // the end, and block 255 lies far beyond; all are refused without a request.
    dev->m_SpiFlash = SpiFlashTable()[21];
    EXPECT_EQ(dev->SpiCmdSectorErase(std::uint8_t{16}), 0);
    EXPECT_EQ(dev->SpiCmdBlockErase(std::uint8_t{255}), 0);
    EXPECT_EQ(dev->SpiCmdSectorErase(std::uint32_t{0x10000}), 0);
    EXPECT_TRUE(log().empty());
}

// A flash still busy before the erase would ignore its write enable: nothing is sent. One
// that stays busy past the limit after it fails the erase without the write disable.
TEST_F(Erase, FlashThatStaysBusyFailsTheErase) {
    struct Case {
        const char* name;
        bool busyBefore;
        std::size_t commands;
    };
    // The counts after status reads are dropped: nothing when busy before, and write enable plus
    // erase with no write disable when the erase outlasts the limit.
    for (const Case& c : {Case{"busy before", true, 0}, Case{"erase slower than the limit", false, 2}}) {
        SCOPED_TRACE(c.name);
        openIdentified(spiCamera());
        detect();
        if (c.busyBefore) {
            auto f = cam().faults();
            f.flashBusyForever = true;
            cam().setFaults(f);
        } else {
            emu::Timings t;
            t.sectorEraseUs = 1'500'000;
            cam().setTimings(t);
        }
        // Its result is not checked; the log is cleared after it so only the erase's traffic
        // counts.
        dev->ExtRomWriteEnable(1);
        cam().clearLog();
        EXPECT_EQ(dev->SpiCmdSectorErase(std::uint8_t{0}), 0);
        EXPECT_EQ(withoutStatusReads(spiCommands()).size(), c.commands);
        TearDown();
    }
}

TEST_F(Erase, ChipEraseFromAFreshCameraEndsProtected) {
    openIdentified(spiCamera());
    // Without detection or a prior write enable, the erase lifts protection, sends one 0x40 ROM
    // request padded to 35 bytes, and protects again.
    ASSERT_EQ(dev->SpiCmdChipErase(), 1);
    Bytes erase(35, 0);
    erase[0] = 0x40;
    EXPECT_EQ(log(), (std::vector<Req>{{XU_CTRL_WRITE_PROTECT, true, {0x00}},
                                       {XU_CTRL_EXT_ROM, true, erase},
                                       {XU_CTRL_WRITE_PROTECT, true, {0x01}}}));
}

TEST_F(Erase, ChipEraseOnAWritableEepromLeavesItWritableSoTheImageLands) {
    auto c = eepromCamera(0x1000);
    c.image = Bytes(0x1000, 0x5A);
    openIdentified(c);
    detect();
    ASSERT_EQ(dev->ExtRomWriteEnable(1), 1);
    cam().clearLog();
    ASSERT_EQ(dev->SpiCmdChipErase(), 1);
    auto wp = cam().vendorRequests(XU_CTRL_WRITE_PROTECT);
    // The second write-protect request sends 0x00, so the part stays writable after the erase.
    ASSERT_EQ(wp.size(), 2u);
    EXPECT_EQ(wp[1].data, Bytes{0x00});
    // The virtual clock moves 2 s ahead before the write.
    clock().advanceUs(2'000'000);
    const Bytes image = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(dev->XuExtRomWrite(0x0000, 8, image.data()), 1);
    const auto rom = cam().rom();
    EXPECT_EQ(Bytes(rom.begin(), rom.begin() + 8), image);
}

}  // namespace
}  // namespace lumo::test
