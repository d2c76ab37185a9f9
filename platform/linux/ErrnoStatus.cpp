#include "platform/linux/ErrnoStatus.h"

#include <cerrno>

#include "platform/Status.h"

namespace lumo::os::linuxworld {

std::uint32_t openErrnoToError(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
        case ENOTDIR:
            return ERROR_FILE_NOT_FOUND;
        case ENODEV:
        case ENXIO:
            return ERROR_DEVICE_NOT_CONNECTED;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EBUSY:
        case EWOULDBLOCK:
            return ERROR_SHARING_VIOLATION;
        default:
            return ERROR_GEN_FAILURE;
    }
}

std::uint32_t ioctlErrnoToError(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_NOT_FOUND;  // no such unit or control
        case EINVAL:
        case EFAULT:
            return ERROR_INVALID_PARAMETER;
        case ENOBUFS:
        case EOVERFLOW:
            return ERROR_INSUFFICIENT_BUFFER;  // size differs from the control's length
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENODEV:
        case ENXIO:
        case ESHUTDOWN:
            return ERROR_DEVICE_NOT_CONNECTED;
        case ETIMEDOUT:
            return ERROR_SEM_TIMEOUT;
        case EBUSY:
            return ERROR_BUSY;
        case ENOTTY:
        case EOPNOTSUPP:
            return ERROR_NOT_SUPPORTED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        default:
            return ERROR_GEN_FAILURE;  // EIO, EPIPE (a stall), EPROTO, ...
    }
}

namespace {

struct QueryErrno {
    int err;
    const char* name;
    const char* meaning;
};

// What uvcvideo's answer to UVCIOC_CTRL_QUERY says, as its 6.1 sources read (uvc_ctrl.c,
// uvc_xu_ctrl_query; uvc_video.c, uvc_query_ctrl). After a stall the driver asks the camera
// for its request error code and hands it on as one of the errnos marked "the camera"; a
// request its record of the control's GET_INFO does not allow is refused before it is sent.
constexpr QueryErrno kQueryErrnos[] = {
    {ENOENT, "ENOENT", "no such control here: the unit is not in the node's chain, the control's bit is clear in "
                       "the unit's descriptor, or the camera failed the driver's first GET_LEN or GET_INFO of it"},
    {ENOBUFS, "ENOBUFS", "the size differs from the control's GET_LEN"},
    {EOVERFLOW, "EOVERFLOW", "the size differs from the control's GET_LEN"},
    {EPIPE, "EPIPE", "the camera stalled the request and gave no reason"},
    {EBADRQC, "EBADRQC", "the control does not take this request (the GET_INFO the driver read of it)"},
    {EACCES, "EACCES", "access refused (not an answer of uvcvideo's extension-unit query)"},
    {EINVAL, "EINVAL", "the camera: invalid value within range; or a query the driver does not know"},
    {ERANGE, "ERANGE", "the camera: value out of range"},
    {EBUSY, "EBUSY", "the camera: not ready"},
    {EREMOTE, "EREMOTE", "the camera: not enough power"},
    {EILSEQ, "EILSEQ", "the camera: wrong state"},
    {ETIMEDOUT, "ETIMEDOUT", "the driver's wait for the camera ended"},
    {EPROTO, "EPROTO", "USB protocol error"},
    {EIO, "EIO", "I/O error, or the camera: invalid unit, control or request"},
    {ENODEV, "ENODEV", "the camera has gone"},
    {ESHUTDOWN, "ESHUTDOWN", "the camera has gone"},
    {EFAULT, "EFAULT", "bad buffer"},
    {ENOTTY, "ENOTTY", "not a uvcvideo node"},
    {EBADF, "EBADF", "the node is not open"},
};

}  // namespace

std::string queryErrnoName(int err) {
    for (const auto& e : kQueryErrnos)
        if (e.err == err) return e.name;
    return "errno " + std::to_string(err);
}

const char* queryErrnoMeaning(int err) {
    for (const auto& e : kQueryErrnos)
        if (e.err == err) return e.meaning;
    return "";
}

}  // namespace lumo::os::linuxworld
