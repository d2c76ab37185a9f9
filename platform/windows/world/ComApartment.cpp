#include "platform/windows/world/ComApartment.h"

#include "platform/windows/world/WindowsApi.h"

namespace lumo::os::winworld {

void EnterComApartment() {
    // Once per thread. It is not undone at the thread's end: that would run under the loader
    // lock (thread-exit callbacks), where COM must not be called; the system tidies up an
    // ended thread's apartment itself.
    thread_local bool entered = false;
    if (entered) return;
    entered = true;
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // RPC_E_CHANGED_MODE: already in the MTA, fine too
}

}  // namespace lumo::os::winworld
