/*
 * Serves node-property requests on an open video descriptor by sending them through the
 * extension-unit channel. The 32-byte request is read little-endian for its property-set GUID,
 * selector and flags, and only topology gets and sets go on. The transfer is timed with the
 * clock's performance counter. A request the driver gave up on, or one slower than kRequestWaitMs,
 * comes back as a CLateRequest when the caller passed a pending slot, and as ERROR_SEM_TIMEOUT
 * when it did not.
 */
#include "platform/linux/LinuxDeviceHandle.h"

#include "common/trace/DEdura.h"
#include "platform/Clock.h"
#include "platform/linux/ErrnoStatus.h"

namespace lumo::os::linuxworld {
namespace {

// Offsets and flag bits of the node request: the request must be at least this long, and flags
// combine one direction bit with the topology bit.
constexpr std::uint32_t kNodeRequestLength = 32;
constexpr std::uint32_t kTypeGet = 0x00000001;
constexpr std::uint32_t kTypeSet = 0x00000002;
constexpr std::uint32_t kTypeTopology = 0x10000000;

// Reads four bytes at p as a little-endian value, whatever the host's byte order.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// A request the ioctl has finished, late or given up on by the driver: nothing is pending any
// more, its wait only tells whether it finished within the caller's time.
class CLateRequest final : public IPendingIo {
public:
    // Holds the finished request's outcome: the measured time, whether the driver timed out, its
    // error and the bytes it carried.
    CLateRequest(std::uint64_t elapsedMs, bool driverGaveUp, std::uint32_t error, std::uint32_t carried)
        : m_elapsedMs(elapsedMs), m_driverGaveUp(driverGaveUp), m_error(error), m_carried(carried) {}
    std::uint32_t Wait(std::uint32_t ms) override {
        // A driver time-out never reports completion; otherwise the measured time decides: 2500 ms
        // elapsed waited for 3000 ms gives WAIT_OBJECT_0, waited for 2000 ms gives WAIT_TIMEOUT.
        return m_driverGaveUp || m_elapsedMs > ms ? WAIT_TIMEOUT : WAIT_OBJECT_0;
    }
    bool GetResult(std::uint32_t* bytesReturned, std::uint32_t* lastError) override {
        // Bytes count only on success, so a failed or timed-out request reports 0 carried.
        if (bytesReturned) *bytesReturned = m_error == ERROR_SUCCESS ? m_carried : 0;
        if (lastError) *lastError = m_error;
        return m_error == ERROR_SUCCESS;
    }
    void Cancel() override {}  // the ioctl has returned: the caller's buffers are free

private:
    std::uint64_t m_elapsedMs;
    bool m_driverGaveUp;
    std::uint32_t m_error;
    std::uint32_t m_carried;
};

// Converts counter ticks to whole milliseconds: 3,000,000 ticks at 1,000,000 per second give 3000.
// A non-positive frequency or a counter that did not advance gives 0.
std::uint64_t elapsedMs(std::int64_t from, std::int64_t to, std::int64_t frequency) {
    if (frequency <= 0 || to <= from) return 0;
    return static_cast<std::uint64_t>(to - from) * 1000u / static_cast<std::uint64_t>(frequency);
}

}  // namespace

bool CLinuxDeviceHandle::DeviceIoControl(std::uint32_t ioControlCode, const void* in, std::uint32_t inLength, void* out,
                                         std::uint32_t outLength, std::uint32_t* bytesReturned,
                                         std::unique_ptr<IPendingIo>* pending, std::uint32_t* lastError) {
    auto fail = [&](std::uint32_t error) {
        if (lastError) *lastError = error;
        if (bytesReturned) *bytesReturned = 0;
        return false;
    };
    if (ioControlCode != IOCTL_KS_PROPERTY) return fail(ERROR_NOT_SUPPORTED);
    if (!in || inLength < kNodeRequestLength) return fail(ERROR_INVALID_PARAMETER);
    const auto* request = static_cast<const std::uint8_t*>(in);
    const Guid propertySet = Guid::fromBytes(request);
    const std::uint32_t id = le32(request + 16);
    const std::uint32_t flags = le32(request + 20);
    // only plain node gets and sets: basic-support and default-value queries are not offered
    const std::uint32_t direction = flags & ~kTypeTopology;
    if (!(flags & kTypeTopology) || (direction != kTypeGet && direction != kTypeSet)) {
        XTRACE(4)("IOCTL_KS_PROPERTY flags 0x%08X not supported XXXXXXXXXX", static_cast<unsigned>(flags));
        return fail(ERROR_NOT_SUPPORTED);
    }
    std::uint32_t carried = 0;
    IClock& timer = clock();
    const std::int64_t started = timer.QueryPerformanceCounter();
    // The ioctl blocks until the driver is done, so the time taken is measured around it.
    const std::uint32_t error = m_channel->Transfer(m_fd.io(), m_fd.get(), propertySet, id, direction == kTypeSet,
                                                    static_cast<std::uint8_t*>(out), outLength, &carried);
    const std::uint64_t took = elapsedMs(started, timer.QueryPerformanceCounter(), timer.QueryPerformanceFrequency());
    const bool driverGaveUp = error == ERROR_SEM_TIMEOUT;  // ETIMEDOUT: uvcvideo's own bound passed
    // Slow or driver-abandoned requests take the pending path even when the transfer itself
    // succeeded.
    if (driverGaveUp || took > kRequestWaitMs) {
        XTRACE(4)
        ("%s selector 0x%02X: the request took %llu ms%s XXXXXXXXXX", propertySet.toString().c_str(),
         static_cast<unsigned>(id), static_cast<unsigned long long>(took),
         driverGaveUp ? " and the driver gave up on it (ETIMEDOUT)" : "");
        if (!pending) return fail(ERROR_SEM_TIMEOUT);  // the caller cannot wait: it has timed out
        *pending = std::make_unique<CLateRequest>(took, driverGaveUp, error, carried);
        if (bytesReturned) *bytesReturned = 0;
        if (lastError) *lastError = ERROR_IO_PENDING;
        return false;
    }
    // A fast failure is reported directly with the channel's own error.
    if (error != ERROR_SUCCESS) return fail(error);
    if (bytesReturned) *bytesReturned = carried;
    if (lastError) *lastError = ERROR_SUCCESS;
    return true;
}

}  // namespace lumo::os::linuxworld
