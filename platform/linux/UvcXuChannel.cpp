#include "platform/linux/UvcXuChannel.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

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
    if (rc > 0) {
        XTRACE(4)
        ("UVCIOC_CTRL_QUERY(unit %u, selector 0x%02X, GET_LEN): the camera answered %d of 2 bytes FAILED.XXXXXXXXXX",
         unsigned{*unit}, static_cast<unsigned>(selector), rc);
        return ERROR_GEN_FAILURE;
    }
    if (rc != 0) {
        const std::uint32_t error = ioctlErrnoToError(-rc);
        XTRACE(4)
        ("UVCIOC_CTRL_QUERY(unit %u, selector 0x%02X, GET_LEN) FAILED. errno = %d (%s: %s), error = %u XXXXXXXXXX",
         unsigned{*unit}, static_cast<unsigned>(selector), -rc, queryErrnoName(-rc).c_str(), queryErrnoMeaning(-rc),
         static_cast<unsigned>(error));
        NameRefusal(io, fd, *unit, static_cast<std::uint8_t>(selector), "GET_LEN", -rc);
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
    if (set) {
        // a set sends at most the control's length; the block itself is never written to
        rc = Query(io, fd, *unit, sel, UVC_SET_CUR, data, length);
        if (rc > 0) {
            XTRACE(4)
            ("UVCIOC_CTRL_QUERY(unit %u, selector 0x%02X, SET_CUR, %u bytes): the camera took %d bytes "
             "FAILED.XXXXXXXXXX",
             unsigned{*unit}, unsigned{sel}, unsigned{length}, rc);
            return ERROR_GEN_FAILURE;
        }
    } else {
        // the ioctl gets a buffer of the control's length: a failed get leaves the block as it was
        std::vector<std::uint8_t> staged(length, 0);
        rc = Query(io, fd, *unit, sel, UVC_GET_CUR, staged.data(), length);
        if (rc >= 0) {
            // uvcvideo hands on a camera's answer shorter than the control as its byte count, with
            // the rest of its buffer not the camera's: only the bytes that came are kept, and
            // counted, so that the transport judges the reply as it judges any other world's
            const std::uint32_t answered = rc > 0 ? std::min<std::uint32_t>(rc, length) : length;
            const std::uint32_t kept = std::min<std::uint32_t>(answered, size);
            std::copy(staged.begin(), staged.begin() + kept, data);
            std::fill(data + kept, data + size, std::uint8_t{0});
            if (rc > 0) {
                XTRACE(1)
                ("UVCIOC_CTRL_QUERY(unit %u, selector 0x%02X, GET_CUR, %u bytes): the camera answered %d bytes",
                 unsigned{*unit}, unsigned{sel}, unsigned{length}, rc);
            }
            if (carried) *carried = rc > 0 ? kept : Carried(propertySet, false, length, size);
            return ERROR_SUCCESS;
        }
    }
    if (rc == 0) {
        if (carried) *carried = Carried(propertySet, set, length, size);
        return ERROR_SUCCESS;
    }
    // a length refused now is not the one read before (the camera changed): read it again next time
    if (rc == -ENOBUFS || rc == -EOVERFLOW) Forget(key);
    const std::uint32_t error = ioctlErrnoToError(-rc);
    XTRACE(4)
    ("UVCIOC_CTRL_QUERY(unit %u, selector 0x%02X, %s, %u bytes) FAILED. errno = %d (%s: %s), error = %u XXXXXXXXXX",
     unsigned{*unit}, unsigned{sel}, queryName, unsigned{length}, -rc, queryErrnoName(-rc).c_str(),
     queryErrnoMeaning(-rc), static_cast<unsigned>(error));
    NameRefusal(io, fd, *unit, sel, queryName, -rc);
    return error;
}

int CUvcXuChannel::ControlInfo(IVideoDeviceIo& io, int fd, std::uint8_t unit, std::uint8_t selector) const {
    const auto key = static_cast<std::uint16_t>((unit << 8) | selector);
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_infos.find(key); it != m_infos.end()) return it->second;
    }
    std::uint8_t info = 0;
    const int rc = Query(io, fd, unit, selector, UVC_GET_INFO, &info, 1);
    const int answer = rc == 0 ? int{info} : rc;
    std::lock_guard lock(m_mutex);
    m_infos[key] = answer;
    return answer;
}

void CUvcXuChannel::NameRefusal(IVideoDeviceIo& io, int fd, std::uint8_t unit, std::uint8_t selector,
                                const char* queryName, int err) const {
    // uvcvideo answers ENOENT when it knows no such control on the node's chain and EBADRQC when
    // its record of the control's GET_INFO does not allow the request: the control's GET_INFO
    // tells which, instead of a guess. The driver lets GET_INFO through for every control it
    // knows, whatever the control allows.
    if (err != ENOENT && err != EBADRQC) return;
    const int info = ControlInfo(io, fd, unit, selector);
    if (info < 0) {
        const auto declared = std::find_if(m_units.begin(), m_units.end(), [&](const UvcUnit& u) {
            return u.kind == UvcUnitKind::Extension && u.unitId == unit;
        });
        const char* said = info != -ENOENT ? "the camera did not answer it"
                           : declared != m_units.end() && declared->Declares(selector)
                               ? "the unit's descriptor declares the control, the driver does not reach it: the unit "
                                 "is outside this node's chain, or the camera failed the driver's first GET_LEN or "
                                 "GET_INFO of it"
                               : "the control is not supported: the unit's descriptor does not declare it";
        XTRACE(4)
        ("unit %u selector 0x%02X: %s refused, GET_INFO refused too (%s): %s XXXXXXXXXX", unsigned{unit},
         unsigned{selector}, queryName, queryErrnoName(-info).c_str(), said);
        return;
    }
    const bool set = std::string_view(queryName) == "SET_CUR";
    const char* said =
        (info & (UVC_CONTROL_CAP_GET | UVC_CONTROL_CAP_SET)) == 0 ? "the control is not supported"
        : set && (info & UVC_CONTROL_CAP_SET) == 0                ? "the control does not support SET"
        : !set && (info & UVC_CONTROL_CAP_GET) == 0               ? "the control does not support GET"
        : (info & UVC_CONTROL_CAP_DISABLED) != 0
            ? "the control is disabled by an automatic mode"
            : "the control allows it now: the driver holds the GET_INFO it read at the control's first use";
    XTRACE(4)
    ("unit %u selector 0x%02X: %s refused, GET_INFO 0x%02X: %s XXXXXXXXXX", unsigned{unit}, unsigned{selector},
     queryName, static_cast<unsigned>(info), said);
}

std::uint32_t CUvcXuChannel::Carried(const Guid& propertySet, bool set, std::uint16_t length, std::uint32_t size) {
    // The transport takes a vendor reply only when it counts the whole block: a short count
    // there means bytes that never came. A vendor control that this camera declares shorter
    // is another matter: the camera answered all of it (GET_LEN said how much) and the rest
    // of the block is our zero fill, so the block is whole and counted so. An H.264 get counts
    // the control's bytes; the transport takes that and zeroes the rest itself.
    if (!set && length < size && propertySet == guids::kVendorXu) return size;
    return std::min<std::uint32_t>(length, size);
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
