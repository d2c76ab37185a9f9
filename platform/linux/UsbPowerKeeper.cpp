/*
 * Counts holds per USB sysfs folder under one mutex. Only the first hold of a folder reads
 * power/control, and writes "on" if it reads anything else, keeping the old value. Release
 * restores that value when the last hold goes, and only if the attribute still reads "on". Hold
 * calls shared_from_this, so the keeper must already be owned by a shared_ptr. Each deleter keeps
 * the keeper alive until its hold is dropped.
 */
#include "platform/linux/UsbPowerKeeper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/trace/DEdura.h"
#include "platform/linux/LinuxText.h"

namespace lumo::os::linuxworld {
namespace {

constexpr const char* kOn = "on";

// Trims trailing whitespace only, so sysfs's "auto\n" compares as "auto"; all-whitespace text
// becomes empty.
std::string trimmedValue(const std::string& text) {
    const auto end = text.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// 0, or errno.
int writeAttribute(const std::string& path, const std::string& value) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return errno;
    const ssize_t n = ::write(fd, value.data(), value.size());
    // A short write counts as EIO: writing "on" with only 1 byte taken fails.
    const int err = n == static_cast<ssize_t>(value.size()) ? 0 : (n < 0 ? errno : EIO);
    ::close(fd);
    return err;
}

}  // namespace

std::shared_ptr<void> CUsbPowerKeeper::Hold(const std::string& usbDir) {
    {
        std::lock_guard lock(m_mutex);
        Held& held = m_held[usbDir];
        // Later holds of the same folder only raise the count and leave the attribute alone.
        if (held.count++ == 0) {
            const std::string control = usbDir + "/power/control";
            const auto value = readAttribute(control);
            if (!value) {
                XTRACE(1)("%s: no runtime power management to hold", control.c_str());
            } else if (trimmedValue(*value) != kOn) {
                if (const int err = writeAttribute(control, kOn)) {
                    XTRACE(4)
                    ("%s is \"%s\" and cannot be set to \"on\" (errno = %d): the camera may suspend while idle and "
                     "forget what it was told; see the station set-up in the README XXXXXXXXXX",
                     control.c_str(), trimmedValue(*value).c_str(), err);
                } else {
                    // Set only after a successful write, so a failed write leaves previous empty
                    // and Release puts nothing back.
                    held.previous = trimmedValue(*value);
                    XTRACE(1)("%s: \"on\" while the camera is held (was \"%s\")", control.c_str(), held.previous.c_str());
                }
            }
        }
    }
    auto self = shared_from_this();
    // The pointer owns no object; the deleter runs when the last copy of the hold is dropped.
    return std::shared_ptr<void>(nullptr, [self, usbDir](void*) { self->Release(usbDir); });
}

void CUsbPowerKeeper::Release(const std::string& usbDir) {
    std::lock_guard lock(m_mutex);
    const auto it = m_held.find(usbDir);
    // Unknown folders and folders that still have holds are left untouched.
    if (it == m_held.end() || --it->second.count > 0) return;
    const std::string previous = it->second.previous;
    // The entry is erased before the write back, so a failed write still ends the hold.
    m_held.erase(it);
    if (previous.empty()) return;
    const std::string control = usbDir + "/power/control";
    // only a value that is still ours goes back; a device that left has no attribute any more
    const auto value = readAttribute(control);
    if (!value || trimmedValue(*value) != kOn) return;
    if (const int err = writeAttribute(control, previous)) {
        XTRACE(4)("%s: \"%s\" could not be put back (errno = %d) XXXXXXXXXX", control.c_str(), previous.c_str(), err);
    }
}

}  // namespace lumo::os::linuxworld
