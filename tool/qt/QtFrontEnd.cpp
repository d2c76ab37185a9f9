#include "tool/qt/QtFrontEnd.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "tool/ControlIds.h"
#include "tool/LumoMPDlg.h"
#include "tool/WindowAutomation.h"
#include "tool/qt/AppIcon.h"
#include "tool/qt/LineTilesView.h"
#include "tool/qt/LumoMPWindow.h"
#include "tool/qt/QtDialogLayer.h"
#include "tool/qt/WindowShot.h"

namespace lumo::tool {
namespace {

bool envSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// A running line's picture is worth taking once more than half of the ports that hold a camera
// show their verdict while another camera is still being written (or nothing is written any
// more): the fixture mid-shift.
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

bool QtDisplayAvailable() {
    return envSet("DISPLAY") || envSet("WAYLAND_DISPLAY") || envSet("QT_QPA_PLATFORM");
}

CLineTilesView* ShowLineView(CLumoMPWindow& window, CLumoMPDlg& dlg) {
    if (!dlg.ContinuousOn()) return nullptr;
    // A child of the window, it outlives the window logic that tells it of the line.
    auto* view = new CLineTilesView;
    window.ShowLineView(view);
    dlg.SetLineView(view);
    view->SetSource([&dlg](std::vector<LINE_TILE>& tiles, LINE_COUNTERS& counters) {
        const CContinuousLine* line = dlg.Line();
        if (!line || !line->Running()) return false;
        tiles = line->Tiles();
        counters = line->Counters();
        return true;
    });
    return view;
}

int RunQtFrontEnd(const QtOptions& options, int& argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(LumoAppIcon());
    return RunQtWindow(options);
}

int RunQtWindow(const QtOptions& options) {
    CLumoMPWindow window;
    CWindowAutomation::Hooks hooks;
    // A running line's picture is taken mid-shift, and is the one kept.
    bool lineShot = false, lineShotSaved = false;
    hooks.shoot = [&] {
        if (lineShot) return lineShotSaved;
        QApplication::processEvents();
        if (SaveWindowShot(window, QString::fromStdString(options.screenshot))) return true;
        std::fprintf(stderr, "LumoMP: cannot save the screenshot %s\n", options.screenshot.c_str());
        return false;
    };
    hooks.upgradeEnabled = [&] { return window.Control(IDC_BUTTON_UPGRADE_FW)->isEnabled(); };
    hooks.end = [&] { window.done(QDialog::Accepted); };
    int exitCode = 0;
    {
        CQtDialogLayer layer(window, options.modulePath);
        // Without a screen nobody can answer a message box: its text goes to stderr instead.
        const QString platform = QGuiApplication::platformName();
        layer.SetUnattended(platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"));
        CLumoMPDlg dlg(layer);
        window.Attach(&dlg);
        CWindowAutomation automation(options.run, !options.screenshot.empty(), dlg, hooks);
        dlg.OnInitDialog();
        CLineTilesView* view = ShowLineView(window, dlg);
        if (view) {
            if (options.run && !options.screenshot.empty()) {
                view->SetShownHandler([&](const std::vector<LINE_TILE>& tiles) {
                    if (lineShot || !dlg.Line() || !dlg.Line()->Running() || !MidShift(tiles)) return;
                    lineShot = true;
                    lineShotSaved = SaveWindowShot(window, QString::fromStdString(options.screenshot));
                    if (!lineShotSaved)
                        std::fprintf(stderr, "LumoMP: cannot save the screenshot %s\n", options.screenshot.c_str());
                    // Then the line stops as its button stops it, and the window closes.
                    QTimer::singleShot(0, &window, [&] { window.done(QDialog::Accepted); });
                });
            }
        }
        window.show();
        QTimer::singleShot(0, &window, [&] { automation.WindowReady(); });
        window.exec();
        if (view) view->SetSource({});  // the window logic goes before the view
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
