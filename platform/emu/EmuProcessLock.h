#pragma once
// Holds a camera for this process against every other process of the machine, as the real
// Linux world's flock on the device node does: an advisory lock on a lock file beside the
// camera's ROM file, taken without waiting. A line with a romdir shares its ROMs between
// processes, so without it two programs could open, erase and write one camera at once.
#include <memory>
#include <string>

namespace lumo::os::emu {

class EmuProcessLock {
public:
    enum class Outcome { Taken, HeldElsewhere, NoLockFile };

    // Locks path (created when missing). *outcome says what happened; the lock is returned only
    // when taken. A lock file that cannot be opened leaves the camera to the in-process check.
    static std::unique_ptr<EmuProcessLock> take(const std::string& path, Outcome* outcome);
    // The lock file of a camera whose ROM lives in romFile: "<romdir>/camera-1.rom" gives
    // "<romdir>/camera-1.lock".
    static std::string pathFor(const std::string& romFile);

    ~EmuProcessLock();  // unlocks
    EmuProcessLock(const EmuProcessLock&) = delete;
    EmuProcessLock& operator=(const EmuProcessLock&) = delete;

private:
    explicit EmuProcessLock(int fd) : m_fd(fd) {}
    int m_fd;
};

}  // namespace lumo::os::emu
