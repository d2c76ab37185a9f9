/*
 * Counts the ROM writes that pass through one camera's serving thread and, at the matching write,
 * hands back the commands queued for it and the unplug armed for it. The arming calls may come
 * from other threads, so they share the counter, the queue and the unplug mark under m_mutex.
 */
#include "tests/kernel/RomWriteTriggers.h"

#include "tests/kernel/UvcCameraDescriptors.h"

namespace lumo::kerneltest {
namespace {

constexpr std::uint8_t SET_CUR = 0x01;
constexpr std::uint8_t kExternalRom = 0x03;
constexpr std::uint8_t kWriteBit = 0x80, kEraseBit = 0x40;

}  // namespace

bool CRomWriteTriggers::IsRomWrite(const ControlSetup& s, const std::uint8_t* out) {
    // The checks run in order: host-to-device, SET_CUR, a unit request, the vendor unit in
    // wIndex's high byte, the external-ROM selector in wValue's high byte, and a payload that is
    // present.
    if (s.in() || s.request != SET_CUR || !CUvcClassRequests::IsUnitRequest(s)) return false;
    if (static_cast<std::uint8_t>(s.index >> 8) != kVendorUnitId) return false;
    if (static_cast<std::uint8_t>(s.value >> 8) != kExternalRom || s.length == 0 || !out) return false;
    // For example, 0x88 and 0xA8 count as writes, while 0x40 and 0xC8 do not.
    return (out[0] & (kWriteBit | kEraseBit)) == kWriteBit;
}

void CRomWriteTriggers::AtNextWrite(std::string command) {
    std::lock_guard lock(m_mutex);
    m_commands.push_back(std::move(command));
}

void CRomWriteTriggers::UnplugAtWrite(std::uint64_t count) {
    std::lock_guard lock(m_mutex);
    // The mark is an absolute write number. For example, after 2 writes a count of 3 unplugs at
    // write 5, and a count of 0 disarms.
    m_unplugAt = count == 0 ? 0 : m_writes + count;
}

CRomWriteTriggers::Fired CRomWriteTriggers::OnRequest(const ControlSetup& setup, const std::uint8_t* out) {
    Fired fired;
    if (!IsRomWrite(setup, out)) return fired;
    std::lock_guard lock(m_mutex);
    fired.write = ++m_writes;
    // The swap hands every queued command to this one write and leaves the queue empty, so each
    // command fires only once.
    fired.commands.swap(m_commands);
    if (m_unplugAt != 0 && m_writes == m_unplugAt) {
        fired.unplug = true;
        // The mark is cleared so later writes never unplug again.
        m_unplugAt = 0;
    }
    return fired;
}

}  // namespace lumo::kerneltest
