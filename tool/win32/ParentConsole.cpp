#include "tool/win32/ParentConsole.h"

#include <cstdio>

#include "tool/win32/Win32Ui.h"

namespace lumo::tool {
namespace {

bool Given(DWORD which) {
    const HANDLE h = ::GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

}  // namespace

bool UseParentConsole(bool makeOwn) {
    // Looked at before a console is attached: attaching may fill the empty ones in.
    const bool in = Given(STD_INPUT_HANDLE), out = Given(STD_OUTPUT_HANDLE), err = Given(STD_ERROR_HANDLE);
    if (in && out && err) return true;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS) && !(makeOwn && ::AllocConsole())) return out && err;
    bool ok = true;
    if (!in) ok = std::freopen("CONIN$", "r", stdin) != nullptr && ok;
    if (!out) ok = std::freopen("CONOUT$", "w", stdout) != nullptr && ok;
    if (!err) ok = std::freopen("CONOUT$", "w", stderr) != nullptr && ok;
    return ok;
}

}  // namespace lumo::tool
