#pragma once
// The real Linux world over a sysfs root and a /dev root.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/DeviceWorld.h"
#include "platform/linux/SysfsVideoScanner.h"
#include "platform/linux/UdevEventTranslator.h"
#include "platform/linux/UdevMonitor.h"
#include "platform/linux/UsbPowerKeeper.h"
#include "platform/linux/UvcXuChannel.h"

namespace lumo::os::linuxworld {

struct LinuxWorldConfig {
    LinuxWorldConfig(std::string sys = "/sys", std::string dev = "/dev", std::shared_ptr<IVideoDeviceIo> videoIo = {},
                     bool monitor = true, std::string proc = "/proc")
        : sysRoot(std::move(sys)),
          devRoot(std::move(dev)),
          io(std::move(videoIo)),
          udevMonitor(monitor),
          procRoot(std::move(proc)) {}
    std::string sysRoot;
    std::string devRoot;
    std::shared_ptr<IVideoDeviceIo> io;  // null: the system's calls
    bool udevMonitor;                    // false: notices only from DeliverEvent (tests)
    std::string procRoot;                // where the programs that hold a camera are looked for
};

class CLinuxWorld final : public IDeviceWorld {
public:
    explicit CLinuxWorld(LinuxWorldConfig config);
    ~CLinuxWorld() override;

    HRESULT CreateClassEnumerator(const Guid& category, std::shared_ptr<IEnumMoniker>* out) override;
    std::unique_ptr<IDeviceHandle> CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                                              std::uint32_t flagsAndAttributes, std::uint32_t* lastError) override;
    bool SetupDeviceOfInterface(const std::wstring& interfacePath, SetupDevice* device) override;
    std::uint64_t RegisterDeviceNotification(DeviceNoticeCallback recipient, const DeviceInterfaceNotice& filter,
                                             std::uint32_t flags, std::uint32_t* lastError) override;
    bool UnregisterDeviceNotification(std::uint64_t handle, std::uint32_t* lastError) override;
    bool QueryDevicePlace(const std::wstring& devicePath, DevicePlace* place) override;
    // The test of the open, made again: another program streams from the camera or holds one
    // of its nodes open (this process's own descriptors apart). Recorded with the program.
    bool QueryOtherUser(const std::wstring& devicePath, std::string* program) override;

    // One udev event as the monitor thread hands it over: translated and sent to every recipient.
    void DeliverEvent(const UdevEvent& event);
    // Events were lost: a rescan, and a removal of every node gone or replaced since it was
    // last seen and an arrival of every node new or replaced, sent to every recipient.
    void DeliverLostEvents();
    bool monitorRunning() const;
    // Where the monitor takes its events, how it waits for them and how it pauses before it
    // tries again after a failure, instead of libudev, poll and the clock (tests); takes effect
    // at the next start of the monitor.
    void UseEventSource(CUdevMonitor::SourceFactory open, CUdevMonitor::PollFn poll, CUdevMonitor::PauseFn pause = {});

private:
    struct Known {
        LinuxVideoNode node;
        std::shared_ptr<const CUvcXuChannel> channel;
    };
    struct Recipient {
        DeviceNoticeCallback callback;
        Guid classGuid;
        bool allClasses = false;
    };

    std::vector<Known> Rescan();
    std::vector<Known> Store(std::vector<LinuxVideoNode> nodes);
    void Send(const TranslatedNotice& translated);
    // Records every camera of ours that has no video node, so none is invisible without a word.
    void NoteUnboundCameras();
    // Records once which kernel drives the cameras and how long its uvcvideo waits for a request.
    void NoteKernel();
    // Whether another program streams from the camera or holds it open (recorded, with the
    // program when it can be told: "name (pid N)", several joined by commas).
    bool UsedByAnotherProgram(const LinuxVideoNode& node, const std::string& usbDir, std::string* program = nullptr);
    std::optional<Known> Lookup(const std::wstring& path);
    // The USB interface behind a device path, read from sysfs without opening its node; nothing
    // when the path's node has gone or now leads to another device.
    std::optional<SysfsUsbInterface> UsbInterfaceOfPath(const std::wstring& devicePath);

    LinuxWorldConfig m_config;
    CSysfsVideoScanner m_scanner;
    CUdevEventTranslator m_translator;

    std::once_flag m_kernelNoted;
    std::shared_ptr<CUsbPowerKeeper> m_power = std::make_shared<CUsbPowerKeeper>();
    std::mutex m_mutex;
    std::map<std::wstring, Known> m_byPath;  // upper-case device path -> node

    mutable std::mutex m_noticeMutex;
    std::map<std::uint64_t, Recipient> m_recipients;
    std::uint64_t m_nextHandle = 0;
    std::unique_ptr<CUdevMonitor> m_monitor;
    CUdevMonitor::SourceFactory m_openEvents;  // null: libudev
    CUdevMonitor::PollFn m_poll;
    CUdevMonitor::PauseFn m_pause;
};

}  // namespace lumo::os::linuxworld
