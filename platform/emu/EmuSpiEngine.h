#pragma once
// The controller's SPI master as its registers show it: 0x0100 command buffer (the bytes read
// land there too), 0x0046 read length, 0x0049 control and status, 0x004A command length,
// 0x004B enable. A transaction runs only when it was prepared (0x14 at 0x0049 with the length
// at 0x004A and 1 at 0x004B) and then started (0x35 write-only, 0x37 with a read phase); bit 0
// of 0x0049 stays set while the bytes are clocked, and the finishing write of 0x00 must come
// before the engine takes the next prepare. A finish written while the bytes are still being
// clocked cuts the transaction: the flash sees its select line rise early and does nothing.
#include <cstdint>
#include <functional>
#include <vector>

namespace lumo::os::emu {

class EmuSpiEngine {
public:
    // Carries one transaction to the flash at its end: command bytes out, readLength bytes in.
    using Transact = std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& command,
                                                             std::size_t readLength)>;

    EmuSpiEngine(std::vector<std::uint8_t>& regs, const std::uint32_t& byteUs) : m_regs(regs), m_byteUs(byteUs) {}

    // A write of 0x0049 (the byte is already in the register file).
    void controlWritten(std::uint8_t value, std::uint64_t nowUs, bool stuck);
    // Ends a transaction whose time is up, handing it to the flash.
    void settle(std::uint64_t nowUs, const Transact& transact);
    // 0x0049 as a read sees it: the last value written, bit 0 set while a transaction runs.
    std::uint8_t control() const;
    bool running() const { return m_state == State::Running; }
    // World time at which the running transaction ends (far future when stuck).
    std::uint64_t doneUs() const { return m_doneUs; }
    void powerOn() { m_state = State::Idle; }

private:
    enum class State { Idle, Prepared, Running, Done };
    std::vector<std::uint8_t>& m_regs;
    const std::uint32_t& m_byteUs;
    State m_state = State::Idle;
    std::vector<std::uint8_t> m_command;  // shifted out as loaded at the start
    std::size_t m_readLength = 0;
    std::uint64_t m_doneUs = 0;
};

}  // namespace lumo::os::emu
