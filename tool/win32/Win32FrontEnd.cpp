#include "tool/win32/Win32FrontEnd.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/TextConv.h"
#include "tool/ControlIds.h"
#include "tool/LumoMPDlg.h"
#include "tool/WindowAutomation.h"
#include "tool/win32/Win32DialogLayer.h"
#include "tool/win32/Win32LineTiles.h"
#include "tool/win32/Win32Window.h"
#include "tool/win32/WindowShot.h"

namespace lumo::tool {
namespace {

// A running line's picture is worth taking once more than half of the ports that hold a camera
// show their verdict while another camera is still being written (or nothing is written any
// more): the fixture mid-shift, as the Qt window takes it.
bool MidShift(const std::vector<LINE_TILE>& tiles) {
    int occupied = 0, verdicts = 0, writing = 0;
    for (const LINE_TILE& t : tiles) {
        if (t.eState == CycleState::Empty || t.eState == CycleState::Gone) continue;
        ++occupied;
        if (t.eState == CycleState::Verdict) ++verdicts;
        if (t.eState == CycleState::Writing || t.eState == CycleState::Admitted) ++writing;
    }
    return verdicts > 0 && (writing == 0 || 2 * verdicts > occupied);
}

}  // namespace

int RunWin32FrontEnd(const Win32Options& options) {
    CWin32Window window;
    const std::string shotName = lumo::os::toUtf8(options.screenshot);
    CWindowAutomation::Hooks hooks;
    // A running line's picture is taken mid-shift, and is the one kept.
    bool lineShot = false, lineShotSaved = false;
    hooks.shoot = [&] {
        if (lineShot) return lineShotSaved;
        int w = 0, h = 0;
        if (!SaveWindowShot(window.Hwnd(), options.screenshot, &w, &h)) {
            std::fprintf(stderr, "LumoMP: cannot save the screenshot %s\n", shotName.c_str());
            return false;
        }
        std::printf("LumoMP: window %dx%d saved to %s\n", w, h, shotName.c_str());
        std::fflush(stdout);
        return true;
    };
    hooks.upgradeEnabled = [&] { return ::IsWindowEnabled(window.Control(IDC_BUTTON_UPGRADE_FW)) != FALSE; };
    hooks.end = [&] { window.End(1); };
    int exitCode = 0;
    {
        CWin32DialogLayer layer(window, options.modulePath);
        // A screenshot run closes by itself: nobody is there to answer a message box.
        layer.SetUnattended(!options.screenshot.empty());
        if (!options.screenshot.empty()) window.SetStopLineQuestion([] { return true; });
        // The fixture view outlives the window logic, whose end stops a running line.
        std::unique_ptr<CWin32LineTiles> tiles;
        CLumoMPDlg dlg(layer);
        window.Attach(&dlg);
        CWindowAutomation automation(options.run, !options.screenshot.empty(), dlg, hooks);
        const INT_PTR ended = window.RunModal([&] {
            dlg.OnInitDialog();
            // On a continuous line the fixture view stands beside the batch window's controls.
            if (dlg.ContinuousOn()) {
                tiles = std::make_unique<CWin32LineTiles>(window);
                tiles->SetSource([&dlg](std::vector<LINE_TILE>& t, LINE_COUNTERS& c) {
                    const CContinuousLine* line = dlg.Line();
                    if (!line) return false;
                    t = line->Tiles();
                    c = line->Counters();
                    return true;
                });
                dlg.SetLineView(tiles.get());
                if (options.run && !options.screenshot.empty()) {
                    tiles->SetShownHandler([&](const std::vector<LINE_TILE>& shown) {
                        if (lineShot || !dlg.Line() || !dlg.Line()->Running() || !MidShift(shown)) return;
                        lineShotSaved = hooks.shoot();
                        lineShot = true;
                        // Then the line stops as its button stops it, and the window closes.
                        layer.PostToWindowThread([&] { window.End(1); });
                    });
                }
            }
            // Posted: served by the dialog's loop once the window is on show.
            layer.PostToWindowThread([&] {
                // A modal dialog shows itself once its queue has run empty; this runs before.
                ::ShowWindow(window.Hwnd(), SW_SHOWNORMAL);
                automation.WindowReady();
            });
        });
        if (ended == -1) {
            std::fprintf(stderr, "LumoMP: the window could not be created (error %lu)\n", ::GetLastError());
            automation.WindowFailed();
        }
        exitCode = automation.WindowClosed();
        if (dlg.Line() != nullptr && dlg.Line()->StoppedWithCamerasInFlight()) {
            // The stop gave every camera its row; a camera still crawling is not waited for.
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(exitCode);
        }
        window.Attach(nullptr);
    }  // the window logic's end waits for any run and frees the cameras
    return exitCode;
}

}  // namespace lumo::tool
