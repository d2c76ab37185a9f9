/*
 * Carries out the EEPROM's byte-level behaviour on the ROM store. cell maps each address to a
 * store index by addressing mode, read and write walk a transfer byte by byte through it, and
 * write and fill set m_busyUntilUs so that calls made before that time are refused.
 */
#include "platform/emu/EmuEeprom.h"

#include <algorithm>

namespace lumo::os::emu {

long EmuEeprom::cell(int mode, std::uint32_t address) const {
    const std::uint32_t size = m_store.size();
    // Only the low 16 bits count; in mode 2 an address past the size wraps, e.g. 0x0A05 on a
    // 2048-byte part lands on cell 0x0205.
    address &= 0xFFFF;
    if (mode == 2) return static_cast<long>(address % size);
    if (mode == 1) return address < size ? static_cast<long>(address) : -1;
    return -1;
}

std::uint32_t EmuEeprom::pageBytes() const {
    const std::uint32_t size = m_store.size();
    return size <= 2048 ? 16 : size <= 8192 ? 32 : 64;
}

bool EmuEeprom::read(int mode, std::uint16_t address, std::uint8_t* out, std::size_t length,
                     std::uint64_t nowUs) const {
    if (busy(nowUs)) {
        std::fill_n(out, length, 0xFF);
        return false;
    }
    bool answered = false;
    for (std::size_t i = 0; i < length; ++i) {
        const long c = cell(mode, address + static_cast<std::uint32_t>(i));
        out[i] = c < 0 ? 0xFF : m_store.bytes()[c];
        // One byte inside the part is enough, so a mode-1 read that runs past the end still
        // returns true, with 0xFF for the bytes beyond it.
        answered |= c >= 0;
    }
    return answered;
}

void EmuEeprom::write(int mode, std::uint16_t address, const std::uint8_t* data, std::size_t length, bool writeProtect,
                      std::uint64_t nowUs) {
    if (busy(nowUs)) return;  // no acknowledge during a write cycle: the bytes are lost
    bool answered = false;
    for (std::size_t i = 0; i < length; ++i) {
        const long c = cell(mode, address + static_cast<std::uint32_t>(i));
        if (c < 0) continue;
        answered = true;
        if (!writeProtect) m_store.bytes()[c] = data[i];
    }
    if (answered) m_busyUntilUs = nowUs + m_writeCycleUs;  // a protected part still runs its cycle
}

void EmuEeprom::fill(std::uint8_t value, bool writeProtect, std::uint64_t nowUs) {
    if (busy(nowUs)) return;
    if (!writeProtect) std::fill_n(m_store.bytes(), m_store.size(), value);
    // A 4096-byte part has 128 pages of 32 bytes, so fill keeps it busy for 128 write cycles.
    const std::uint64_t pages = m_store.size() / pageBytes();
    m_busyUntilUs = nowUs + pages * m_writeCycleUs;
}

}  // namespace lumo::os::emu
