/*
 * Emulates a SPI NOR flash over an EmuRomStore. transact decodes one finished transaction into a
 * status read, an identifier read, a data read or a write command, and command, writeStatus, erase
 * and program apply these under the chip's rules for the write-enable latch, the block protection
 * bits and the busy time. The chip row supplies the erase and identify opcodes; with no row the
 * chip answers 0x9F with an identifier of its own.
 */
#include "platform/emu/EmuSpiFlash.h"

#include <algorithm>

#include "platform/emu/EmuWorld.h"

namespace lumo::os::emu {
namespace {
constexpr std::uint32_t kSector = 4096;
constexpr std::uint8_t kUnknownChipId[3] = {0x5E, 0x40, 0x10};  // an id no table row names
}  // namespace

EmuSpiFlash::EmuSpiFlash(const FlashChipRow* chip, EmuRomStore& store, const Timings& timings)
    : m_chip(chip), m_store(store), m_timings(timings) {}

std::uint8_t EmuSpiFlash::status(std::uint64_t nowUs) const {
    // Bits 0 and 1 are never stored: the write-enable latch comes from m_wel and the busy bit from
    // busy(nowUs).
    std::uint8_t s = static_cast<std::uint8_t>(m_store.status() & 0xFC);
    if (m_wel) s |= kWel;
    if (busy(nowUs)) s |= kBusy;
    return s;
}

void EmuSpiFlash::setStatus(std::uint8_t s) {
    m_store.setStatus(static_cast<std::uint8_t>(s & 0xFC));
    m_wel = (s & kWel) != 0;
}

bool EmuSpiFlash::addressProtected(std::uint32_t address) const {
    // BP1:BP0 = 01 upper quarter, 10 upper half, 11 everything
    const std::uint32_t bp = (m_store.status() & kBpMask) >> 2;
    if (bp == 0) return false;
    const std::uint32_t size = m_store.size();
    const std::uint32_t protectedBytes = bp == 3 ? size : (bp == 2 ? size / 2 : size / 4);
    // With a 1 MiB store and bp 1 the upper quarter, from 0xC0000 up, is protected; the modulo
    // first folds wrapped addresses back into the store.
    return address % size >= size - protectedBytes;
}

std::vector<std::uint8_t> EmuSpiFlash::transact(const std::uint8_t* cmd, std::size_t cmdLength, std::size_t readLength,
                                                bool wpHigh, std::uint64_t nowUs) {
    std::vector<std::uint8_t> in(readLength, 0x00);  // an undriven line reads 0
    if (cmdLength == 0) return in;
    const std::uint8_t op = cmd[0];
    // This is answered even while busy, unlike every command below.
    if (op == 0x05) {  // status, repeated for every byte clocked in
        std::fill(in.begin(), in.end(), status(nowUs));
        return in;
    }
    if (busy(nowUs)) return in;  // a busy flash ignores everything but the status read
    const FlashChipRow& row = commands();
    // The identifier is given only for the row's exact command length, and at most idLength bytes
    // of it.
    if (m_chip && op == row.readId && cmdLength == row.idCommandLength()) {
        for (std::size_t i = 0; i < readLength && i < row.idLength(); ++i) in[i] = row.id[i];
        return in;
    }
    // With cmdLength 1 the answer starts at the table's first byte, and with 2 at its second.
    if (!m_chip && op == 0x9F) {
        // The identifier repeats while it is clocked out, so bytes sent after the opcode
        // already carry part of it: no command length turns this chip's answer into a row's.
        for (std::size_t i = 0; i < readLength; ++i) in[i] = kUnknownChipId[(cmdLength - 1 + i) % 3];
        return in;
    }
    // The 24-bit address arrives most significant byte first and wraps through read.
    if (op == 0x03 && cmdLength >= 4 && readLength > 0) {
        const std::uint32_t address = (std::uint32_t{cmd[1]} << 16) | (std::uint32_t{cmd[2]} << 8) | cmd[3];
        read(address, in.data(), readLength);
        return in;
    }
    // Any other command that has a read phase is ignored.
    if (readLength == 0) command(op, cmd + 1, cmdLength - 1, wpHigh, nowUs);
    return in;
}

void EmuSpiFlash::command(std::uint8_t op, const std::uint8_t* args, std::size_t argLength, bool wpHigh,
                          std::uint64_t nowUs) {
    if (busy(nowUs)) return;
    const FlashChipRow& row = commands();
    auto address = [&]() -> std::uint32_t {
        if (argLength < 3) return 0;
        return (std::uint32_t{args[0]} << 16) | (std::uint32_t{args[1]} << 8) | args[2];
    };
    switch (op) {
        case 0x06:
            m_wel = true;
            return;
        case 0x04:
            m_wel = false;
            m_ewsr = false;
            return;
        case 0x50:
            m_ewsr = true;
            return;  // leaves the latch as it is
        case 0x01:
            if (argLength >= 1) writeStatus(args[0], wpHigh, nowUs);
            return;
        case 0x02: {
            const bool wel = m_wel;
            // The latch is cleared whether or not the program runs, so every page program needs
            // its own 0x06.
            m_wel = false;
            if (!wel || argLength < 3) return;
            // within one page the address wraps, as on the chip
            const std::uint32_t a = address() % m_store.size();
            for (std::size_t i = 3; i < argLength; ++i) {
                // From 0x1F0 with 32 data bytes, the first 16 go to 0x1F0..0x1FF and the rest wrap
                // to 0x100..0x10F; the AND only clears bits.
                const std::uint32_t at = (a & ~0xFFu) | ((a + static_cast<std::uint32_t>(i - 3)) & 0xFF);
                if (!addressProtected(at)) m_store.bytes()[at] &= args[i];
            }
            m_busyUntilUs = nowUs + m_timings.pageProgramUs;
            return;
        }
        default:
            break;
    }
    // Every erase other than a chip erase needs a 3-byte address.
    if (argLength < 3 && op != row.chipErase) return;
    if (op == row.chipErase && argLength == 0) {
        chipErase(op, nowUs);
    } else if (row.sectorErase != 0 && op == row.sectorErase) {
        erase(address() / kSector * kSector, kSector, m_timings.sectorEraseUs, nowUs);
    } else if (op == row.blockErase) {
        // Opcode 0x52 erases 32 KiB and the others 64 KiB, from the address rounded down: 0x12345
        // gives 0x10000.
        const std::uint32_t block = op == 0x52 ? 0x8000 : 0x10000;
        erase(address() / block * block, block, m_timings.blockEraseUs, nowUs);
    }
    // any other opcode is not one this chip knows: nothing happens
}

void EmuSpiFlash::writeStatus(std::uint8_t value, bool wpHigh, std::uint64_t nowUs) {
    if (busy(nowUs)) return;
    // Either latch allows the write, unless SRWD is set and write protect is low; both latches
    // clear either way.
    const bool allowed = (m_wel || m_ewsr) && !((m_store.status() & kSrwd) && !wpHigh);
    if (allowed) {
        m_store.setStatus(static_cast<std::uint8_t>(value & 0xFC));
        m_busyUntilUs = nowUs + m_timings.statusWriteUs;
    }
    m_wel = false;
    m_ewsr = false;
}

void EmuSpiFlash::chipErase(std::uint8_t opcode, std::uint64_t nowUs) {
    if (busy(nowUs)) return;
    if (opcode != commands().chipErase) return;
    if ((m_store.status() & kBpMask) != 0) {  // any protected area refuses a chip erase
        m_wel = false;
        return;
    }
    erase(0, m_store.size(), m_timings.chipEraseUs, nowUs);
}

void EmuSpiFlash::erase(std::uint32_t first, std::uint32_t length, std::uint32_t timeUs, std::uint64_t nowUs) {
    const bool wel = m_wel;
    m_wel = false;
    if (!wel) return;
    first %= m_store.size();
    length = std::min(length, m_store.size() - first);
    // The length is cut at the store's end, and a single protected sector start leaves the whole
    // range untouched, with the latch already cleared.
    for (std::uint32_t a = first; a < first + length; a += kSector)
        if (addressProtected(a)) return;
    std::fill_n(m_store.bytes() + first, length, 0xFF);
    m_busyUntilUs = nowUs + timeUs;
}

void EmuSpiFlash::program(std::uint32_t address, const std::uint8_t* data, std::size_t length, std::uint64_t nowUs) {
    if (busy(nowUs)) return;
    const bool wel = m_wel;
    m_wel = false;
    if (!wel) return;  // without the latch the program is ignored, not an error
    std::uint8_t* rom = m_store.bytes();
    for (std::size_t i = 0; i < length; ++i) {
        // Unlike the page program command, this wraps over the whole store.
        const std::uint32_t a = static_cast<std::uint32_t>((address + i) % m_store.size());
        if (!addressProtected(a)) rom[a] &= data[i];
    }
    m_busyUntilUs = nowUs + m_timings.pageProgramUs;
}

void EmuSpiFlash::read(std::uint32_t address, std::uint8_t* out, std::size_t length) const {
    const std::uint8_t* rom = m_store.bytes();
    // Reads wrap at the store's end.
    for (std::size_t i = 0; i < length; ++i) out[i] = rom[(address + i) % m_store.size()];
}

}  // namespace lumo::os::emu
