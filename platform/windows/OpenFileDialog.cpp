#include "platform/OpenFileDialog.h"

#include "platform/windows/Win32.h"

#include <commdlg.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumo::os {

// The system's common open-file dialog, owned by the window that is active on this thread (the
// host's, when it calls from its window thread). Cancelled, closed, or not shown at all (no
// desktop): false.
bool systemFileChooser(const std::wstring& initialPath, const OpenFileName& ofn, std::wstring* chosenPath) {
    // The filter as the dialog takes it: shown name, NUL, pattern, NUL, ..., and one more NUL.
    std::wstring filter;
    for (const auto& [shown, pattern] : ofn.lpstrFilter) {
        filter += shown;
        filter.push_back(L'\0');
        filter += pattern;
        filter.push_back(L'\0');
    }
    filter.push_back(L'\0');
    // Room for the longest path the dialog hands back; the caller's own limit is checked later.
    std::vector<wchar_t> file(32768, L'\0');
    initialPath.copy(file.data(), std::min(initialPath.size(), file.size() - 1));

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = ::GetActiveWindow();
    dialog.lpstrFilter = ofn.lpstrFilter.empty() ? nullptr : filter.c_str();
    dialog.nFilterIndex = ofn.nFilterIndex;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = ofn.lpstrTitle;
    dialog.Flags = ofn.Flags | OFN_EXPLORER;
    if (!::GetOpenFileNameW(&dialog)) return false;
    *chosenPath = file.data();
    return true;
}

}  // namespace lumo::os
