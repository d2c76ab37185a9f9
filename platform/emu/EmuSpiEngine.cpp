/*
 * Runs the SPI master's transaction state machine over a register file and a per-byte time that
 * the caller owns. controlWritten moves it from Idle to Prepared to Running on the prepare and
 * start bytes. settle hands the latched command to the flash once its clocking time is over and
 * copies the answer into the buffer, and control reports the running bit.
 */
#include "platform/emu/EmuSpiEngine.h"

#include <algorithm>
#include <limits>

namespace lumo::os::emu {
namespace {
constexpr std::uint16_t kBuffer = 0x0100;
constexpr std::uint16_t kReadLength = 0x0046;
constexpr std::uint16_t kCommandLength = 0x004A;
constexpr std::uint16_t kEnable = 0x004B;
constexpr std::uint8_t kPrepare = 0x14;
constexpr std::uint8_t kStartWrite = 0x35;
constexpr std::uint8_t kStartRead = 0x37;
constexpr std::uint8_t kFinish = 0x00;
constexpr std::size_t kBufferBytes = 8;
}  // namespace

void EmuSpiEngine::controlWritten(std::uint8_t value, std::uint64_t nowUs, bool stuck) {
    switch (value) {
        case kPrepare:
            // A transaction that was never finished keeps the engine from taking a new one.
            if (m_state == State::Idle || m_state == State::Prepared) m_state = State::Prepared;
            return;
        case kStartWrite:
        case kStartRead: {
            if (m_state != State::Prepared) return;
            const std::size_t cmdLength = m_regs[kCommandLength];
            const std::size_t readLength = value == kStartRead ? m_regs[kReadLength] : 0;
            if (m_regs[kEnable] != 0x01 || cmdLength == 0 || cmdLength > kBufferBytes || readLength > kBufferBytes)
                return;  // the engine does not start without a sane set-up
            m_command.assign(m_regs.begin() + kBuffer, m_regs.begin() + kBuffer + cmdLength);
            m_readLength = readLength;
            m_state = State::Running;
            // With byteUs 10, a 4-byte command with 4 bytes to read ends 80 µs after the start; a
            // stuck engine never settles.
            m_doneUs = stuck ? std::numeric_limits<std::uint64_t>::max()
                             : nowUs + std::uint64_t{m_byteUs} * (cmdLength + readLength);
            return;
        }
        case kFinish:
            m_state = State::Idle;  // while running: cut short, nothing reaches the flash
            return;
        default:
            return;
    }
}

void EmuSpiEngine::settle(std::uint64_t nowUs, const Transact& transact) {
    if (m_state != State::Running || nowUs < m_doneUs) return;
    const std::vector<std::uint8_t> in = transact(m_command, m_readLength);
    // At most 8 answer bytes land from 0x0100 on.
    std::copy_n(in.begin(), std::min(in.size(), kBufferBytes), m_regs.begin() + kBuffer);
    m_state = State::Done;
}

std::uint8_t EmuSpiEngine::control() const {
    // A written 0x35 reads back as 0x35 while running and as 0x34 once done.
    const std::uint8_t v = static_cast<std::uint8_t>(m_regs[0x0049] & ~1u);
    return m_state == State::Running ? static_cast<std::uint8_t>(v | 1u) : v;
}

}  // namespace lumo::os::emu
