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
#include "tool/qt/LumoMPWindow.h"
#include "tool/qt/QtDialogLayer.h"
#include "tool/qt/WindowShot.h"

namespace lumo::tool {
namespace {

bool envSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

}  // namespace

bool QtDisplayAvailable() {
    return envSet("DISPLAY") || envSet("WAYLAND_DISPLAY") || envSet("QT_QPA_PLATFORM");
}

int RunQtFrontEnd(const QtOptions& options, int& argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(LumoAppIcon());
    return RunQtWindow(options);
}

int RunQtWindow(const QtOptions& options) {
    CLumoMPWindow window;
    CWindowAutomation::Hooks hooks;
    hooks.shoot = [&] {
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
        window.show();
        QTimer::singleShot(0, &window, [&] { automation.WindowReady(); });
        window.exec();
        exitCode = automation.WindowClosed();
        window.Attach(nullptr);
    }  // the window logic's end waits for any run and frees the cameras
    return exitCode;
}

}  // namespace lumo::tool
