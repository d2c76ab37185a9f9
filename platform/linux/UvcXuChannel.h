#pragma once
// Extension-unit I/O of one camera node: a request addressed by property set (the unit's
// GUID) and selector becomes UVCIOC_CTRL_QUERY on the node, with the unit id of the
// extension unit that carries that GUID, whatever node id the caller named.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Guid.h"
#include "platform/linux/UvcDescriptorParser.h"
#include "platform/linux/VideoDeviceIo.h"

namespace lumo::os::linuxworld {

class CUvcXuChannel {
public:
    explicit CUvcXuChannel(std::vector<UvcUnit> units) : m_units(std::move(units)) {}

    // The extension unit that carries this GUID.
    std::optional<std::uint8_t> UnitFor(const Guid& propertySet) const;

    // One UVC_SET_CUR or UVC_GET_CUR of a block of size bytes. A Win32-style error (0: done).
    // The driver insists that a query carries exactly the control's GET_LEN, which the camera
    // declares as it likes, so the control's length is read first (once, then cached) and the
    // block adapted to it:
    //  - a control shorter than the block: a set sends the block's first bytes, provided that
    //    what is left out is zero (or the padding byte of our H.264 blocks, see
    //    CarriesPaddingByte); a get reads the control and zero-fills the rest of the block;
    //  - a control longer than the block: a get reads the control and keeps the block's
    //    length of it; a set fails, since the camera would take bytes the block does not have.
    // Each mismatch is traced once per control with both lengths, each refusal with both
    // lengths. *carried (optional) receives the count a get's caller reads (see Carried).
    std::uint32_t Transfer(IVideoDeviceIo& io, int fd, const Guid& propertySet, std::uint32_t selector, bool set,
                           std::uint8_t* data, std::uint32_t size, std::uint32_t* carried = nullptr) const;

    // The control's GET_LEN (cached per unit and selector), or a Win32-style error.
    std::uint32_t ControlLength(IVideoDeviceIo& io, int fd, const Guid& propertySet, std::uint32_t selector,
                                std::uint16_t* length) const;

    const std::vector<UvcUnit>& units() const { return m_units; }

    // Whether a block of size bytes is the control's length plus our trailing padding byte.
    static bool CarriesPaddingByte(const Guid& propertySet, std::uint8_t selector, std::uint32_t size,
                                   std::uint16_t length);

    // The bytes counted for a block of size bytes on a control of length bytes: the shorter of
    // the two, except a get of a shorter vendor control, whose zero-filled block counts whole.
    static std::uint32_t Carried(const Guid& propertySet, bool set, std::uint16_t length, std::uint32_t size);

private:
    // After a query refused with ENOENT or EBADRQC: what the control's GET_INFO says about it,
    // read once per control and traced with the refused query.
    void NameRefusal(IVideoDeviceIo& io, int fd, std::uint8_t unit, std::uint8_t selector, const char* queryName,
                     int err) const;
    // The control's GET_INFO: the byte, or the errno (negative) it was refused with; cached.
    int ControlInfo(IVideoDeviceIo& io, int fd, std::uint8_t unit, std::uint8_t selector) const;
    // Whether this mismatch of the control at key is traced for the first time.
    bool FirstNoteOf(std::uint16_t key) const;
    void Forget(std::uint16_t key) const;
    int Query(IVideoDeviceIo& io, int fd, std::uint8_t unit, std::uint8_t selector, std::uint8_t query,
              std::uint8_t* data, std::uint16_t size) const;

    std::vector<UvcUnit> m_units;
    mutable std::mutex m_mutex;
    mutable std::map<std::uint16_t, std::uint16_t> m_lengths;  // (unit << 8 | selector) -> GET_LEN
    mutable std::set<std::uint16_t> m_noted;                    // mismatches traced already
    mutable std::map<std::uint16_t, int> m_infos;               // (unit << 8 | selector) -> ControlInfo
};

}  // namespace lumo::os::linuxworld
