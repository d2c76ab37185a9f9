#pragma once
// Whether the process is ending: on Windows the library's unload at process exit, when the
// system has already ended every other thread and may have unloaded the modules that the
// library's COM objects live in. What the library holds is then left to the system, never
// released: a Release would run the code of those objects (or wait for the COM thread, which
// is gone). Set only by LumoSDK.dll's entry point (and by tests).
namespace lumo::os {

void SetProcessEnding(bool ending);
bool ProcessEnding();

}  // namespace lumo::os
