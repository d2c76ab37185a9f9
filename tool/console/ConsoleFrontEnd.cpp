#include "tool/console/ConsoleFrontEnd.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "tool/ContinuousLine.h"
#include "tool/ControlIds.h"
#include "tool/Fixture.h"
#include "tool/LumoMPDlg.h"
#include "tool/console/ConsoleDialogLayer.h"
#include "tool/console/ConsoleLineView.h"

namespace lumo::tool {
namespace {

// SIGINT and SIGTERM stop a running line the way "q" does: its writing cycles end first, within
// the line's bound. A second one ends it at once.
volatile std::sig_atomic_t g_stopAsked = 0;
extern "C" void AskStop(int) {
    g_stopAsked = g_stopAsked + 1;
}

}  // namespace

int RunConsoleFrontEnd(const ConsoleOptions& options, std::FILE* in, std::FILE* out, bool terminal) {
    CConsoleDialogLayer layer(out, terminal, options.modulePath);
    auto thread = layer.Thread();
    // Exit code of a click that found no camera ready; the program exits with the code of what
    // it did last, so a later run clears it and a later refusal brings it back.
    std::optional<int> notReady;
    std::optional<MP_RUN_SUMMARY> last;
    {
        CConsoleLineView lineView(layer);
        CLumoMPDlg dlg(layer);
        dlg.SetContinuousOption(options.continuous);
        dlg.SetLineView(&lineView);
        bool inRun = false;          // a click started a run whose end has not been told yet
        bool closeAfterRun = false;  // the operator closed the window during the run
        // The line being stopped: a second stop, from the key reader or a signal, reaches it
        // while the first one waits on the window thread.
        // Shared with the key reader, which may outlive this scope in its read.
        auto stopping = std::make_shared<std::atomic<CContinuousLine*>>(nullptr);
        auto stopAgain = [stopping] {
            if (CContinuousLine* line = stopping->load()) line->StopNow();
        };
        auto close = [&] {
            if (dlg.Line() != nullptr && dlg.Line()->Running()) {
                layer.PrintLine(
                    "Stopping the line: the cameras being written get their verdict first "
                    "(q or Ctrl+C again ends at once) ...");
                stopping->store(dlg.LineToStop());
                dlg.StopLine();  // its end quits
                return;
            }
            if (inRun) {
                layer.PrintLine("Closing: waiting for the run to end ...");
                closeAfterRun = true;
                return;
            }
            thread->Quit();
        };
        dlg.SetRunEndedHandler([&](const MP_RUN_SUMMARY& summary) {
            const bool lineEnded = dlg.ContinuousOn() && !summary.bRefused;
            inRun = false;
            layer.Render();
            if (summary.bRefused) layer.PrintLine("Run refused: nothing was written.");
            if (options.run || closeAfterRun || lineEnded) thread->Quit();
        });
        auto click = [&](bool automated) {
            if (dlg.ContinuousOn()) {
                // The button starts the line, and stops it.
                inRun = dlg.Line() == nullptr;
                dlg.OnBnClickedButtonUpgradeFwMp();
                return;
            }
            if (inRun) {
                layer.PrintLine("A run is in progress: its result follows when it ends.");
                return;
            }
            if (!layer.IsEnabled(IDC_BUTTON_UPGRADE_FW)) {
                layer.PrintLine("ERROR: Upgrade FW is not available: no camera is ready.");
                // The cameras that were seen say why they are not.
                for (const MP_PLACE& p : ReadPlaces())
                    if (!p.bDevIdx)
                        layer.PrintLine("  port " + PlaceText(p.szPort, p.szSerial) + "  not admitted: " + p.szReason);
                notReady = 2;
                if (options.run) thread->Quit();
                return;
            }
            notReady.reset();
            inRun = true;  // a refused click ends it again before the handler returns
            if (automated)
                dlg.OnAutomatedRun();
            else
                dlg.OnBnClickedButtonUpgradeFwMp();
        };
        auto toggleSector = [&] {
            if (!layer.IsEnabled(IDC_CHECK_SPEC_SECTOR)) return;
            layer.CheckDlgButton(IDC_CHECK_SPEC_SECTOR, !layer.IsDlgButtonChecked(IDC_CHECK_SPEC_SECTOR));
            dlg.OnBnClickedCheckSpecSector();
        };

        dlg.OnInitDialog();
        layer.Render();
        if (options.run) thread->Post([&click] { click(true); });

        // The operator's keys, one line each. The reader may block in its read beyond the
        // window's end, so it holds the queue, never the window.
        std::thread reader([thread, in, run = options.run, &close, &click, &toggleSector, stopping, stopAgain] {
            char buf[256];
            while (std::fgets(buf, sizeof buf, in)) {
                const char key = buf[0];
                if (key == 'q' || key == 'Q') {
                    // A line being stopped: a second "q" ends its stop at once.
                    if (stopping->load() != nullptr) {
                        stopAgain();
                        return;
                    }
                    thread->Post([&close] { close(); });
                    continue;  // a line's stop may be asked again
                }
                if (key == 's' || key == 'S') thread->Post([&toggleSector] { toggleSector(); });
                if (key == '\n' || key == '\r') thread->Post([&click] { click(false); });
            }
            if (!run) thread->Post([&close] { close(); });  // end of input closes the window
        });
        reader.detach();

        // The signals are only noted in their handler; a watcher hands them to the window thread.
        g_stopAsked = 0;
        auto oldInt = std::signal(SIGINT, AskStop);
        auto oldTerm = std::signal(SIGTERM, AskStop);
        std::atomic<bool> watching{true};
        std::thread watcher([thread, &watching, &close, stopping, stopAgain] {
            while (watching.load()) {
                if (g_stopAsked) {
                    g_stopAsked = 0;
                    if (stopping->load() != nullptr)
                        stopAgain();
                    else
                        thread->Post([&close] { close(); });
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });

        thread->Run([&] { layer.Render(); });
        watching.store(false);
        watcher.join();
        if (CContinuousLine* line = stopping->exchange(nullptr);
            line != nullptr && (line->StoppedNow() || line->StoppedWithCamerasInFlight())) {
            // Stopped at once: every row is written; a camera still crawling through a request
            // is not waited for.
            layer.Render();
            const int code = FrontEndExitCode(false, dlg.LastRun(), options.run);
            // Not every stream: the key reader may hold stdin's lock in its read.
            std::fflush(out);
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(code);
        }
        std::signal(SIGINT, oldInt);
        std::signal(SIGTERM, oldTerm);
        dlg.WaitForRunEnd();
        layer.Render();
        if (!notReady) last = dlg.LastRun();
    }  // the window's destruction waits for any run and frees the cameras
    return FrontEndExitCode(notReady.has_value(), last, options.run);
}

}  // namespace lumo::tool
