#include "platform/OpenFileDialog.h"

#include <cwchar>
#include <mutex>

namespace lumo::os {
namespace {

std::mutex g_chooserMutex;
OpenFileChooser g_chooser;

}  // namespace

void installOpenFileChooser(OpenFileChooser chooser) {
    std::lock_guard lock(g_chooserMutex);
    g_chooser = std::move(chooser);
}

bool GetOpenFileName(OpenFileName& ofn) {
    if (ofn.lpstrFile == nullptr || ofn.nMaxFile == 0) return false;
    std::wstring initial(ofn.lpstrFile, ::wcsnlen(ofn.lpstrFile, ofn.nMaxFile));
    OpenFileChooser chooser;
    {
        std::lock_guard lock(g_chooserMutex);
        chooser = g_chooser;
    }
    std::wstring chosen;
    const bool ok = chooser ? chooser(initial, ofn, &chosen) : systemFileChooser(initial, ofn, &chosen);
    if (!ok || chosen.empty()) return false;
    // Like the desktop dialog, a path that does not fit the caller's buffer is a failure.
    if (chosen.size() + 1 > ofn.nMaxFile) return false;
    std::wmemcpy(ofn.lpstrFile, chosen.c_str(), chosen.size() + 1);
    return true;
}

}  // namespace lumo::os
