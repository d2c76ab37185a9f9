/*
 * A device world with no devices: enumeration finds nothing, opens fail with file not found,
 * lookups answer false, and registrations succeed but never deliver a notice.
 */
#include "platform/EmptyWorld.h"

namespace lumo::os {
namespace {

class EmptyWorld final : public IDeviceWorld {
public:
    HRESULT CreateClassEnumerator(const Guid&, std::shared_ptr<IEnumMoniker>* out) override {
        if (out) out->reset();
        return S_FALSE;
    }
    std::unique_ptr<IDeviceHandle> CreateFile(const std::wstring&, std::uint32_t, std::uint32_t, std::uint32_t,
                                              std::uint32_t* lastError) override {
        if (lastError) *lastError = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    bool SetupDeviceOfInterface(const std::wstring&, SetupDevice*) override { return false; }
    std::uint64_t RegisterDeviceNotification(DeviceNoticeCallback, const DeviceInterfaceNotice&, std::uint32_t,
                                             std::uint32_t*) override {
        // Each registration gets a distinct non-zero handle. Counting starts from 0, so the first
        // call returns 1, and no caller takes a handle for the failure value 0.
        return ++m_next;
    }
    bool UnregisterDeviceNotification(std::uint64_t, std::uint32_t*) override { return true; }
    bool QueryDevicePlace(const std::wstring&, DevicePlace*) override { return false; }

private:
    std::uint64_t m_next = 0;
};

}  // namespace

std::shared_ptr<IDeviceWorld> makeEmptyWorld() {
    return std::make_shared<EmptyWorld>();
}

}  // namespace lumo::os
