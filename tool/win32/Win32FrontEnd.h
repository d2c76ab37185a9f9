#pragma once
// The Win32 front end of LumoMP: the real dialog window, its own message loop, and, with
// --run, a run started as soon as the window is ready. Exit codes as the console front end's:
// 0 every camera the run served is OK (read back as written), 1 any failed, 2 the run was
// refused or no camera was ready, 3 the window or its screenshot could not be made.
#include <string>

namespace lumo::tool {

struct Win32Options {
    bool run = false;
    std::wstring screenshot;  // PNG of the window once it is ready (and, with run, after the run)
    std::wstring modulePath;  // stands for the program's path when given (tests)
};

int RunWin32FrontEnd(const Win32Options& options);

}  // namespace lumo::tool
