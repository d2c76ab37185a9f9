#include "tool/win32/Win32FrontEnd.h"

#include <cstdio>
#include <optional>

#include "platform/TextConv.h"
#include "tool/ControlIds.h"
#include "tool/LumoMPDlg.h"
#include "tool/win32/Win32DialogLayer.h"
#include "tool/win32/Win32Window.h"
#include "tool/win32/WindowShot.h"

namespace lumo::tool {

void LeaveOwnConsole() {
    DWORD processes[2];
    if (::GetConsoleWindow() != nullptr && ::GetConsoleProcessList(processes, 2) == 1) ::FreeConsole();
}

int RunWin32FrontEnd(const Win32Options& options) {
    CWin32Window window;
    int exitCode = 0;
    bool notReady = false;
    std::optional<MP_RUN_SUMMARY> last;
    auto shoot = [&] {
        if (options.screenshot.empty()) return;
        int w = 0, h = 0;
        if (SaveWindowShot(window.Hwnd(), options.screenshot, &w, &h)) {
            std::printf("LumoMP: window %dx%d saved to %s\n", w, h, lumo::os::toUtf8(options.screenshot).c_str());
            std::fflush(stdout);
        } else {
            std::fprintf(stderr, "LumoMP: cannot save the screenshot %s\n", lumo::os::toUtf8(options.screenshot).c_str());
            exitCode = 3;
        }
    };
    {
        CWin32DialogLayer layer(window, options.modulePath);
        // A screenshot run closes by itself: nobody is there to answer a message box.
        layer.SetUnattended(!options.screenshot.empty());
        CLumoMPDlg dlg(layer);
        window.Attach(&dlg);
        dlg.SetRunEndedHandler([&](const MP_RUN_SUMMARY&) {
            if (!options.run) return;
            dlg.WaitForRunEnd();  // the service thread's last position is on the bar
            shoot();
            window.End(1);
        });
        const INT_PTR ended = window.RunModal([&] {
            dlg.OnInitDialog();
            // Posted: served by the dialog's loop once the window is on show.
            layer.PostToWindowThread([&] {
                // A modal dialog shows itself once its queue has run empty; this runs before.
                ::ShowWindow(window.Hwnd(), SW_SHOWNORMAL);
                shoot();
                if (options.run && exitCode == 0) {
                    if (!::IsWindowEnabled(window.Control(IDC_BUTTON_UPGRADE_FW))) {
                        std::fprintf(stderr, "LumoMP: Upgrade FW is not available: no camera is ready.\n");
                        notReady = true;
                        window.End(1);
                        return;
                    }
                    dlg.OnBnClickedButtonUpgradeFwMp();
                } else if (!options.screenshot.empty()) {
                    window.End(1);  // a screenshot without a run is the whole job
                }
            });
        });
        if (ended == -1) {
            std::fprintf(stderr, "LumoMP: the window could not be created (error %lu)\n", ::GetLastError());
            exitCode = 3;
        }
        dlg.WaitForRunEnd();
        last = dlg.LastRun();
        window.Attach(nullptr);
    }  // the window logic's end waits for any run and frees the cameras
    return exitCode == 3 ? exitCode : FrontEndExitCode(notReady, last, options.run);
}

}  // namespace lumo::tool
