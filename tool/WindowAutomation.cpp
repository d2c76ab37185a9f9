/*
 * Runs --run and --screenshot over a window: WindowReady takes the first picture, then clicks
 * Upgrade FW or ends the window; the run-ended handler set here takes the second picture and ends
 * it. WindowClosed turns the flags into the exit code, with m_failed (a failed picture or window)
 * giving 3 whatever the run did.
 */
#include "tool/WindowAutomation.h"

#include <cstdio>

#include "tool/LumoMPDlg.h"

namespace lumo::tool {

CWindowAutomation::CWindowAutomation(bool run, bool screenshot, CLumoMPDlg& dlg, Hooks hooks)
    : m_run(run), m_screenshot(screenshot), m_dlg(dlg), m_hooks(std::move(hooks)) {
    m_dlg.SetRunEndedHandler([this](const MP_RUN_SUMMARY&) {
        if (!m_run) return;
        m_dlg.WaitForRunEnd();  // the service thread's last position is on the bar
        Shoot();
        m_hooks.end();
    });
}

CWindowAutomation::~CWindowAutomation() {
    // The handler captures this; clearing it keeps a later run end from reaching a destroyed
    // object.
    m_dlg.SetRunEndedHandler({});
}

void CWindowAutomation::Shoot() {
    if (m_screenshot && !m_hooks.shoot()) m_failed = true;
}

void CWindowAutomation::WindowReady() {
    Shoot();
    if (m_run && !m_failed) {
        if (!m_hooks.upgradeEnabled()) {
            std::fprintf(stderr, "LumoMP: Upgrade FW is not available: no camera is ready.\n");
            m_notReady = true;
            m_hooks.end();
            return;
        }
        m_dlg.OnAutomatedRun();
    } else if (m_screenshot) {
        m_hooks.end();  // a screenshot without a run is the whole job
    }
}

int CWindowAutomation::WindowClosed() {
    m_dlg.WaitForRunEnd();
    return m_failed ? 3 : FrontEndExitCode(m_notReady, m_dlg.LastRun(), m_run);
}

}  // namespace lumo::tool
