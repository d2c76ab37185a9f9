/*
 * Opens the session's video node on first use under the mutex and hands the same descriptor out
 * after that.
 */
#include "platform/linux/LinuxCameraSession.h"

#include <fcntl.h>

#include "common/trace/DEdura.h"

namespace lumo::os::linuxworld {

int CLinuxCameraSession::Fd() {
    std::lock_guard lock(m_mutex);
    if (!m_fd.valid()) {
        const int fd = openVideoNode(*m_io, m_node.devNode);
        // A negative value is the open's errno negated; nothing is stored, so the next call tries
        // the open again.
        if (fd < 0) {
            XTRACE(4)("open(%s) FAILED. errno = %d XXXXXXXXXX", m_node.devNode.c_str(), -fd);
            return fd;
        }
        m_fd = CVideoFd(m_io, fd);
    }
    return m_fd.get();
}

}  // namespace lumo::os::linuxworld
