#include "platform/emu/EmuLineFollower.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/Utf8FileName.h"

namespace lumo::os::emu {
namespace {

// What tells a changed file from an unchanged one without reading it.
struct FileStamp {
    bool exists = false;
    std::int64_t mtimeNs = 0;
    std::int64_t size = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stampOf(const std::string& path) {
    const std::filesystem::path name = utf8Path(path);
    std::error_code ec;
    const auto mtime = std::filesystem::last_write_time(name, ec);
    if (ec) return {};
    const auto size = std::filesystem::file_size(name, ec);
    if (ec) return {};
    return {true, std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count(),
            static_cast<std::int64_t>(size)};
}

constexpr auto kPollInterval = std::chrono::milliseconds(250);

}  // namespace

struct EmuLineFollower::Watcher {
    std::mutex pollMu;  // one look at a time: the watcher thread's and a caller's
    std::string path;
    FileStamp seen;
    bool reportedError = false;
    std::mutex mu;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

EmuLineFollower::EmuLineFollower(std::shared_ptr<EmuWorld> world, std::string lineFile,
                                 const std::optional<ShiftSetup>& shift)
    : m_world(std::move(world)), m_watcher(std::make_unique<Watcher>()) {
    if (shift) m_player = std::make_unique<EmuShiftPlayer>(m_world, *shift);
    m_watcher->path = std::move(lineFile);
    m_watcher->seen = stampOf(m_watcher->path);
    // real time on purpose: the file is edited by a person, not by the product's clock
    m_watcher->thread = std::thread([this] {
        std::unique_lock lock(m_watcher->mu);
        while (!m_watcher->wake.wait_for(lock, kPollInterval, [this] { return m_watcher->stop; })) {
            lock.unlock();
            poll();
            lock.lock();
        }
    });
}

EmuLineFollower::~EmuLineFollower() {
    m_player.reset();
    {
        std::lock_guard lock(m_watcher->mu);
        m_watcher->stop = true;
    }
    m_watcher->wake.notify_all();
    m_watcher->thread.join();
}

void EmuLineFollower::poll() {
    std::lock_guard lock(m_watcher->pollMu);
    const FileStamp now = stampOf(m_watcher->path);
    if (now == m_watcher->seen) return;
    // A file that is gone or half written keeps the line as it is; the next change is read again.
    // An empty file is one being written over (truncated, its text still to come): taken as a line
    // without cameras it would take every camera away, and their ROMs with them.
    LineDescription line;
    std::string error;
    if (!now.exists) error = m_watcher->path + ": cannot be read";
    if (now.exists && now.size == 0) error = m_watcher->path + ": empty (a line without cameras says [line])";
    if (!error.empty() || !parseLineFile(m_watcher->path, &line, &error)) {
        if (!m_watcher->reportedError)
            std::fprintf(stderr, "LUMO_WORLD: %s; the line stays as it was\n", error.c_str());
        m_watcher->reportedError = true;
        m_watcher->seen = now;
        return;
    }
    m_watcher->reportedError = false;
    m_watcher->seen = now;
    followLine(*m_world, line);
}

HRESULT EmuLineFollower::CreateClassEnumerator(const Guid& category, std::shared_ptr<IEnumMoniker>* out) {
    return m_world->CreateClassEnumerator(category, out);
}
std::unique_ptr<IDeviceHandle> EmuLineFollower::CreateFile(const std::wstring& path, std::uint32_t access,
                                                           std::uint32_t share, std::uint32_t flagsAndAttributes,
                                                           std::uint32_t* lastError) {
    return m_world->CreateFile(path, access, share, flagsAndAttributes, lastError);
}
bool EmuLineFollower::SetupDeviceOfInterface(const std::wstring& interfacePath, SetupDevice* device) {
    return m_world->SetupDeviceOfInterface(interfacePath, device);
}
std::uint64_t EmuLineFollower::RegisterDeviceNotification(DeviceNoticeCallback recipient,
                                                          const DeviceInterfaceNotice& filter, std::uint32_t flags,
                                                          std::uint32_t* lastError) {
    return m_world->RegisterDeviceNotification(std::move(recipient), filter, flags, lastError);
}
bool EmuLineFollower::UnregisterDeviceNotification(std::uint64_t handle, std::uint32_t* lastError) {
    return m_world->UnregisterDeviceNotification(handle, lastError);
}

bool EmuLineFollower::QueryDevicePlace(const std::wstring& devicePath, DevicePlace* place) {
    return m_world->QueryDevicePlace(devicePath, place);
}

bool EmuLineFollower::QueryOtherUser(const std::wstring& devicePath, std::string* program) {
    return m_world->QueryOtherUser(devicePath, program);
}

}  // namespace lumo::os::emu
