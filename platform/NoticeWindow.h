#pragma once
// Device-change notices for a host's window. On Windows a host names its window as the
// recipient of the notices: each one reaches the window as WM_DEVICECHANGE, wParam the event,
// lParam a device-interface broadcast record that is valid during the message only, sent from
// the world's monitor thread as the system sends its own. Elsewhere there are no windows.
#include <functional>

#include "platform/DeviceWorld.h"

namespace lumo::os {

// True when the argument names an existing window of the system (never on Linux).
bool isNoticeWindow(const void* window);

// The delivery of notices to that window.
DeviceNoticeCallback noticeToWindow(void* window);

// Runs work (which may wait for a delivery in progress to end) on the calling thread's behalf
// while the calling thread goes on serving messages sent to its windows, so a host that ends
// its registration from its window thread is not left waiting for a notice that waits for it.
void runServingSentMessages(const std::function<void()>& work);

}  // namespace lumo::os
