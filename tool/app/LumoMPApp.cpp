// CLumoMPApp: LumoMP's start-up. Runs the window in the front end the command line and the
// session allow, and ends the program when the window closes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/ExePath.h"
#include "platform/TextConv.h"
#include "platform/Utf8FileName.h"
#include "tool/LearnFixture.h"
#include "tool/StationFiles.h"
#include "tool/console/ConsoleFrontEnd.h"
#ifdef LUMO_HAVE_QT
#include "tool/qt/QtFrontEnd.h"
#endif
#ifdef LUMO_HAVE_WIN32
#include "tool/win32/ParentConsole.h"
#include "tool/win32/Win32FrontEnd.h"
#endif

namespace {

void usage() {
    std::printf(
        "usage: LumoMP [--station DIR] [--console] [--continuous] [--run] [--screenshot FILE] | --learn-fixture | --version\n"
        "  --station DIR      keep the settings file, the image, its signature and the results in DIR\n"
        "                     instead of beside the program (also $LUMO_STATION)\n"
        "  --console          the window as text on this terminal (on Linux the default without a\n"
        "                     display)\n"
        "  --run              start \"Upgrade FW\" once the window is ready; exit 0 when every camera\n"
        "                     is OK (read back as written), 1 when any failed, 2 when the run is refused\n"
        "  --continuous       continuous mode on the console, whatever \"Continuous\" says: with --run\n"
        "                     the line starts at once, every port its own cycle, until q, SIGINT or\n"
        "                     SIGTERM; exit 0 when every camera of the shift was OK, 1 when any failed\n"
        "                     or none had a verdict\n"
        "  --screenshot FILE  save a PNG of the window once it is ready and close it; with --run,\n"
        "                     again after the run (needs the window)\n"
        "  --learn-fixture    write the ports of the cameras present into the settings file's\n"
        "                     \"Fixture\" key (a full fixture plugged once sets a station up), print\n"
        "                     them and exit\n"
        "  --version          print the program's version and exit\n");
}

}  // namespace

int main(int argc, char** argv) {
#ifdef LUMO_HAVE_WIN32
    // A program of the graphical subsystem starts without a console: the text of every answer
    // but the window's goes to the prompt it was started from (a console of its own when there
    // is none); the window's few lines (a saved screenshot) go there only when there is one.
    bool window = true;
    // The window keeps the graphical subsystem's silence only when every argument is --run or
    // --screenshot or --station with its value: "--run --screenshot a.png" keeps it, while
    // "--console", "--version" or a trailing "--screenshot" with no value attach a console.
    for (int i = 1; i < argc; ++i) {
        if ((std::strcmp(argv[i], "--screenshot") == 0 || std::strcmp(argv[i], "--station") == 0) && i + 1 < argc) {
            ++i;
        } else if (std::strcmp(argv[i], "--run") != 0) {
            window = false;
        }
    }
    lumo::tool::UseParentConsole(!window);
#endif
    lumo::tool::ConsoleOptions options;
    bool console = false;
    std::string screenshot;
    bool learn = false;
    // Arguments are taken in order, so --help and --version answer as soon as they are reached:
    // "--version --bogus" prints the version and exits 0, while "--bogus --version" exits 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--console") == 0) {
            console = true;
        } else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            // A --screenshot or --station that is the last argument has no value and falls through
            // to the unknown-argument branch.
            screenshot = argv[++i];
        } else if (std::strcmp(argv[i], "--station") == 0 && i + 1 < argc) {
            // The last --station given wins, and it is set before StationFolder is read below.
            lumo::tool::SetStationFolder(lumo::os::fromUtf8(argv[++i]));
        } else if (std::strcmp(argv[i], "--learn-fixture") == 0) {
            learn = true;
        } else if (std::strcmp(argv[i], "--run") == 0) {
            options.run = true;
        } else if (std::strcmp(argv[i], "--continuous") == 0) {
            // Setting console here skips the Qt and Win32 windows below, whatever the other
            // arguments say.
            options.continuous = true;  // a console option: the windows read "Continuous"
            console = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage();
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("LumoMP %s\n", LUMO_PRODUCT_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "LumoMP: unknown argument %s\n", argv[i]);
            usage();
            return 2;
        }
    }
    // A station folder that is not there would leave the program without settings: say so now.
    const std::wstring station = lumo::tool::StationFolder();
    // Passing ec keeps is_directory from throwing; a folder that cannot be examined counts as not
    // a folder.
    std::error_code ec;
    if (!station.empty() && !std::filesystem::is_directory(lumo::os::utf8Path(lumo::os::toUtf8(station)), ec)) {
        std::fprintf(stderr, "LumoMP: the station folder %s is not a folder\n", lumo::os::toUtf8(station).c_str());
        return 2;
    }
    // --learn-fixture is handled after the station check, so it writes the settings file in the
    // station folder when one is named, and it wins over --console, --run and --screenshot.
    if (learn) {
        const std::string self = lumo::os::GetModuleFileName();
        if (self.empty()) {
            std::fprintf(stderr, "LumoMP: the program's own path is not known\n");
            return 2;
        }
        return lumo::tool::LearnFixture(
            lumo::tool::SettingsPathOf(lumo::tool::StationModulePath(lumo::os::fromUtf8(self))), stdout, stderr);
    }
#ifdef LUMO_HAVE_QT
    // Qt is tried first when built in; without a display the program goes on to the Win32 window
    // when that is built, else to the console.
    if (!console && lumo::tool::QtDisplayAvailable()) {
        lumo::tool::QtOptions window;
        window.run = options.run;
        window.screenshot = screenshot;
        return lumo::tool::RunQtFrontEnd(window, argc, argv);
    }
#endif
#ifdef LUMO_HAVE_WIN32
    // No display check is made here: without --console this branch always takes the window, so the
    // screenshot check below is reached only on the console path.
    if (!console) {
        lumo::tool::Win32Options window;
        window.run = options.run;
        window.screenshot = lumo::os::fromUtf8(screenshot);
        return lumo::tool::RunWin32FrontEnd(window);
    }
#endif
    // Reaching this line means the console front end, which cannot make a picture.
    if (!screenshot.empty()) {
        std::fprintf(stderr, "LumoMP: --screenshot needs the window (a display, and a build with Qt)\n");
        return 2;
    }
    // The last argument tells the console front end whether stdout is a terminal.
    return lumo::tool::RunConsoleFrontEnd(options, stdin, stdout, isatty(fileno(stdout)) != 0);
}
