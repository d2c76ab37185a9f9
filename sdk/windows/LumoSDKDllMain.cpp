// LumoSDK.dll's entry point (the C runtime's start-up calls it): it notes the unload at process
// exit before the library's static objects are destroyed, so that the registry leaves the cameras
// a host kept registered to the system instead of releasing their COM objects then (see
// platform/ProcessEnd.h). A FreeLibrary while the process goes on is no process end: once the
// real world has made a COM call its COM thread pins the library, so that unload does not happen
// (platform/windows/world/ComThread.h); before that the registry holds no COM object.
#include "platform/ProcessEnd.h"
#include "platform/windows/Win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) lumo::os::SetProcessEnding(true);
    return TRUE;
}
