#pragma once
// A world that follows its line file while a program runs: a camera section added to the file
// is a plug, a section removed takes its camera away for good (it is released, as a shift's taken
// camera), each with its notices; a camera that left the bus stays gone while its section stays
// (followLine). The file is looked at a few times a second; a file that does not parse, or is
// empty (being written over), keeps the line as it was (with one message).
// A line file with a [shift] has its shift played by the emulated operator from the start (the
// section is read once: a change to it later is not followed).
#include <memory>
#include <optional>
#include <string>

#include "platform/DeviceWorld.h"
#include "platform/emu/EmuShift.h"
#include "platform/emu/EmuWorld.h"

namespace lumo::os::emu {

class EmuLineFollower final : public IDeviceWorld {
public:
    EmuLineFollower(std::shared_ptr<EmuWorld> world, std::string lineFile,
                    const std::optional<ShiftSetup>& shift = std::nullopt);
    ~EmuLineFollower() override;

    EmuWorld& world() { return *m_world; }
    // Looks at the file once (the watcher thread does this on its own).
    void poll();

    HRESULT CreateClassEnumerator(const Guid& category, std::shared_ptr<IEnumMoniker>* out) override;
    std::unique_ptr<IDeviceHandle> CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                                              std::uint32_t flagsAndAttributes, std::uint32_t* lastError) override;
    bool SetupDeviceOfInterface(const std::wstring& interfacePath, SetupDevice* device) override;
    std::uint64_t RegisterDeviceNotification(DeviceNoticeCallback recipient, const DeviceInterfaceNotice& filter,
                                             std::uint32_t flags, std::uint32_t* lastError) override;
    bool UnregisterDeviceNotification(std::uint64_t handle, std::uint32_t* lastError) override;
    bool QueryDevicePlace(const std::wstring& devicePath, DevicePlace* place) override;
    bool QueryOtherUser(const std::wstring& devicePath, std::string* program) override;

private:
    struct Watcher;
    std::shared_ptr<EmuWorld> m_world;
    std::unique_ptr<Watcher> m_watcher;
    std::unique_ptr<EmuShiftPlayer> m_player;
};

}  // namespace lumo::os::emu
