#include "platform/linux/UvcXuChannel.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>

#include <algorithm>
#include <cerrno>

#include "common/trace/DEdura.h"
#include "platform/Status.h"
#include "platform/linux/ErrnoStatus.h"

namespace lumo::os::linuxworld {

std::optional<std::uint8_t> CUvcXuChannel::UnitFor(const Guid& propertySet) const {
    for (const auto& unit : m_units) {
        if (unit.kind == UvcUnitKind::Extension && unit.guidExtensionCode == propertySet) return unit.unitId;
    }
    return std::nullopt;
}

int CUvcXuChannel::Query(IVideoDeviceIo& io, int fd, std::uint8_t unit, std::uint8_t selector, std::uint8_t query,
                         std::uint8_t* data, std::uint16_t size) const {
    uvc_xu_control_query q{};
    q.unit = unit;
    q.selector = selector;
    q.query = query;
    q.size = size;
    q.data = data;
    return io.Ioctl(fd, UVCIOC_CTRL_QUERY, &q);
}

std::uint32_t CUvcXuChannel::ControlLength(IVideoDeviceIo& io, int fd, const Guid& propertySet, std::uint32_t selector,
                                           std::uint16_t* length) const {
    const auto unit = UnitFor(propertySet);
    if (!unit) return ERROR_SET_NOT_FOUND;
    if (selector > 0xFF) return ERROR_NOT_FOUND;
    const auto key = static_cast<std::uint16_t>((*unit << 8) | selector);
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_lengths.find(key); it != m_lengths.end()) {
            *length = it->second;
            return ERROR_SUCCESS;
        }
    }
    std::uint8_t le[2] = {0, 0};
    const int rc = Query(io, fd, *unit, static_cast<std::uint8_t>(selector), UVC_GET_LEN, le, 2);
    if (rc != 0) {
        const std::uint32_t error = ioctlErrnoToError(-rc);
        XTRACE(4)
        ("UVCIOC_CTRL_QUERY(unit %u, selector 0x%02X, GET_LEN) FAILED. errno = %d (%s: %s), error = %u XXXXXXXXXX",
         unsigned{*unit}, static_cast<unsigned>(selector), -rc, queryErrnoName(-rc).c_str(), queryErrnoMeaning(-rc),
         static_cast<unsigned>(error));
        return error;
    }
    *length = static_cast<std::uint16_t>(le[0] | (le[1] << 8));
    std::lock_guard lock(m_mutex);
    m_lengths[key] = *length;
    return ERROR_SUCCESS;
}

std::uint32_t CUvcXuChannel::Transfer(IVideoDeviceIo& io, int fd, const Guid& propertySet, std::uint32_t selector,
                                      bool set, std::uint8_t* data, std::uint32_t size, std::uint32_t* carried) const {
    if (carried) *carried = 0;
    const auto unit = UnitFor(propertySet);
    if (!unit) {
        XTRACE(4)("no extension unit %s on this camera XXXXXXXXXX", propertySet.toString().c_str());
        return ERROR_SET_NOT_FOUND;
    }
    if (selector > 0xFF || size == 0 || size > 0xFFFF || !data) {
        XTRACE(4)
        ("extension-unit request selector 0x%X, %u bytes: not a control request XXXXXXXXXX",
         static_cast<unsigned>(selector), static_cast<unsigned>(size));
        return ERROR_INVALID_PARAMETER;
    }
    const auto sel = static_cast<std::uint8_t>(selector);
    const auto key = static_cast<std::uint16_t>((*unit << 8) | sel);
    const char* const queryName = set ? "SET_CUR" : "GET_CUR";
    std::uint16_t length = 0;
    if (const std::uint32_t error = ControlLength(io, fd, propertySet, selector, &length)) return error;
    if (length == 0) {
        XTRACE(4)
        ("unit %u selector 0x%02X: the camera declares a length of 0 XXXXXXXXXX", unsigned{*unit}, unsigned{sel});
        return ERROR_INVALID_PARAMETER;
    }
    if (length != size) {
        if (set && length > size) {
            XTRACE(4)
            ("unit %u selector 0x%02X: SET_CUR of a %u-byte block, the control's GET_LEN is %u: the camera would "
             "take bytes the block does not have XXXXXXXXXX",
             unsigned{*unit}, unsigned{sel}, static_cast<unsigned>(size), unsigned{length});
            return ERROR_INSUFFICIENT_BUFFER;
        }
        if (set && !CarriesPaddingByte(propertySet, sel, size, length) &&
            std::any_of(data + length, data + size, [](std::uint8_t b) { return b != 0; })) {
            XTRACE(4)
            ("unit %u selector 0x%02X: SET_CUR of a %u-byte block, the control's GET_LEN is %u: the block's bytes "
             "from %u on are not zero and would be lost XXXXXXXXXX",
             unsigned{*unit}, unsigned{sel}, static_cast<unsigned>(size), unsigned{length}, unsigned{length});
            return ERROR_INSUFFICIENT_BUFFER;
        }
        if (FirstNoteOf(key)) {
            XTRACE(1)
            ("unit %u selector 0x%02X: the camera declares %u bytes, our block has %u: %s", unsigned{*unit},
             unsigned{sel}, unsigned{length}, static_cast<unsigned>(size),
             length < size ? "a set sends the block's first bytes, a get fills the rest of the block with 0"
                           : "a get keeps the block's length of the control");
        }
    }
    int rc = 0;
    if (set || length == size) {
        // a set sends at most the control's length; the block itself is never written to
        rc = Query(io, fd, *unit, sel, set ? UVC_SET_CUR : UVC_GET_CUR, data, length);
    } else {
        // the ioctl gets a buffer of the control's length: a failed get leaves the block as it was
        std::vector<std::uint8_t> staged(length, 0);
        rc = Query(io, fd, *unit, sel, UVC_GET_CUR, staged.data(), length);
        if (rc == 0) {
            const std::uint32_t kept = std::min<std::uint32_t>(length, size);
            std::copy(staged.begin(), staged.begin() + kept, data);
            std::fill(data + kept, data + size, std::uint8_t{0});
        }
    }
    if (rc == 0) {
        if (carried) *carried = std::min<std::uint32_t>(length, size);
        return ERROR_SUCCESS;
    }
    // a length refused now is not the one read before (the camera changed): read it again next time
    if (rc == -ENOBUFS || rc == -EOVERFLOW) Forget(key);
    const std::uint32_t error = ioctlErrnoToError(-rc);
    XTRACE(4)
    ("UVCIOC_CTRL_QUERY(unit %u, selector 0x%02X, %s, %u bytes) FAILED. errno = %d (%s: %s), error = %u XXXXXXXXXX",
     unsigned{*unit}, unsigned{sel}, queryName, unsigned{length}, -rc, queryErrnoName(-rc).c_str(),
     queryErrnoMeaning(-rc), static_cast<unsigned>(error));
    return error;
}

bool CUvcXuChannel::FirstNoteOf(std::uint16_t key) const {
    std::lock_guard lock(m_mutex);
    return m_noted.insert(key).second;
}

void CUvcXuChannel::Forget(std::uint16_t key) const {
    std::lock_guard lock(m_mutex);
    m_lengths.erase(key);
}

bool CUvcXuChannel::CarriesPaddingByte(const Guid& propertySet, std::uint8_t selector, std::uint32_t size,
                                       std::uint16_t length) {
    // Our blocks for these controls end in one padding byte that the class's H.264 payload
    // definition does not have: rate-control mode (3 bytes there) and QP steps (5 bytes).
    struct Padded {
        std::uint8_t selector;
        std::uint16_t standardLength;
    };
    constexpr Padded kPadded[] = {{0x03, 3}, {0x0F, 5}};
    if (propertySet != guids::kH264Xu) return false;
    for (const auto& p : kPadded) {
        if (p.selector == selector && p.standardLength == length && size == length + 1u) return true;
    }
    return false;
}

}  // namespace lumo::os::linuxworld
