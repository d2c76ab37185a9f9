#pragma once
// An open device path: a descriptor of /dev/videoN holding the advisory lock, and the
// node-property requests on it. A request is an ioctl that returns when the driver is done;
// it is timed on the process clock, and one that the driver gave up on (ETIMEDOUT) or that
// took longer than the interface's wait (kRequestWaitMs) is handed back as a pending request
// whose wait ends in a time-out, so the transport above treats it as it treats one that did
// not complete in time.
#include <memory>

#include "platform/DeviceWorld.h"
#include "platform/linux/UvcXuChannel.h"
#include "platform/linux/VideoDeviceIo.h"

namespace lumo::os::linuxworld {

// The interface's wait for one device-path request, in milliseconds.
inline constexpr std::uint32_t kRequestWaitMs = 2000;

class CLinuxDeviceHandle final : public IDeviceHandle {
public:
    // awake: a hold that keeps the camera's USB device from suspending while the handle lives.
    CLinuxDeviceHandle(CVideoFd fd, std::shared_ptr<const CUvcXuChannel> channel, std::shared_ptr<void> awake = {})
        : m_fd(std::move(fd)), m_channel(std::move(channel)), m_awake(std::move(awake)) {}

    // IOCTL_KS_PROPERTY with the 32-byte node request: GUID at 0, Id at 16, Flags at 20,
    // NodeId at 24 (not needed: the unit follows from the GUID); the output is the data.
    bool DeviceIoControl(std::uint32_t ioControlCode, const void* in, std::uint32_t inLength, void* out,
                         std::uint32_t outLength, std::uint32_t* bytesReturned, std::unique_ptr<IPendingIo>* pending,
                         std::uint32_t* lastError) override;
    std::uint32_t TraceValue() const override { return static_cast<std::uint32_t>(m_fd.get()); }

private:
    CVideoFd m_fd;
    std::shared_ptr<const CUvcXuChannel> m_channel;
    std::shared_ptr<void> m_awake;
};

}  // namespace lumo::os::linuxworld
