/*
 * Without a window system, nothing is a notice window, no callback is returned, and work runs
 * directly on the calling thread.
 */
#include "platform/NoticeWindow.h"

namespace lumo::os {

bool isNoticeWindow(const void*) {
    return false;
}

DeviceNoticeCallback noticeToWindow(void*) {
    return {};
}

void runServingSentMessages(const std::function<void()>& work) {
    work();
}

}  // namespace lumo::os
