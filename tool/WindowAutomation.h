#pragma once
// What --run and --screenshot do to a window front end, the same in every window: a picture
// once the window is ready, a click on "Upgrade FW" when asked for (or the window's end when no
// camera is ready), a picture after the run and the window's end; and the exit code once the
// window has closed (3 when the window or a picture could not be made).
#include <functional>

#include "tool/RunResult.h"

namespace lumo::tool {

class CLumoMPDlg;

class CWindowAutomation {
public:
    struct Hooks {
        std::function<bool()> shoot;           // saves the picture; false when it could not
        std::function<bool()> upgradeEnabled;  // "Upgrade FW" can be clicked
        std::function<void()> end;             // ends the window (the window waits for any run)
    };

    // Takes over dlg's run-ended handler.
    CWindowAutomation(bool run, bool screenshot, CLumoMPDlg& dlg, Hooks hooks);
    ~CWindowAutomation();
    CWindowAutomation(const CWindowAutomation&) = delete;
    CWindowAutomation& operator=(const CWindowAutomation&) = delete;

    // Window thread, once the window is on show.
    void WindowReady();
    // The window could not be made.
    void WindowFailed() { m_failed = true; }
    // Once the window has closed: waits for any run's end and gives the program's exit code from
    // how the last click ended.
    int WindowClosed();

private:
    void Shoot();

    const bool m_run;
    const bool m_screenshot;
    CLumoMPDlg& m_dlg;
    Hooks m_hooks;
    bool m_failed = false;
    bool m_notReady = false;
};

}  // namespace lumo::tool
