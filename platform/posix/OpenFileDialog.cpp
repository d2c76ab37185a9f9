/*
 * Asks the user for one file to open. On a desktop session it runs zenity, or kdialog when zenity
 * is not on PATH, without a shell; otherwise it prompts on a terminal. The chooser is found by
 * scanning PATH and spawned with its output piped back. Its first output line is taken as the path
 * once it exits with status 0. Only the first filter entry of ofn is passed on, and the filter
 * defaults to Bin / *.bin.
 */
#include "platform/OpenFileDialog.h"

#include "platform/TextConv.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace lumo::os {
namespace {

// Walks PATH's colon-separated entries in order and returns the first dir/program the caller may
// execute. Empty entries are skipped rather than read as the current folder: PATH=/usr/bin::/bin
// tries /usr/bin, then /bin.
std::string findInPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    std::string all(path);
    std::size_t start = 0;
    // The <= lets a trailing colon yield one last empty entry, which is skipped; start then passes
    // the end and the loop stops.
    while (start <= all.size()) {
        std::size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return {};
}

// Runs a chooser program without a shell and returns its first output line when it exits 0.
bool runChooser(const std::string& program, const std::vector<std::string>& args, std::string* line) {
    int fds[2];
    // Both pipe ends close on exec. The dup2 action gives the child its own copy of the write end
    // as stdout, and that copy does not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // stderr and stdin go to /dev/null, so the chooser neither writes onto this program's terminal
    // nor reads from it.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent then drops its write end; while that stays open, the reads below would never see
    // end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return false;
    }
    std::string out;
    char buf[512];
    for (;;) {
        // All output is collected up to end of file before waiting, so a chooser that writes much
        // cannot block on a full pipe.
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    // waitpid is retried after a signal until the child has been reaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A non-zero exit status, an abnormal end or an empty first line gives no path.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    std::size_t nl = out.find('\n');
    if (nl != std::string::npos) out.resize(nl);
    if (out.empty()) return false;
    *line = out;
    return true;
}

}  // namespace

bool systemFileChooser(const std::wstring& initialPath, const OpenFileName& ofn, std::wstring* chosen) {
    std::string initial = toUtf8(initialPath);
    std::string shown = "Bin";
    std::string pattern = "*.bin";
    if (!ofn.lpstrFilter.empty()) {
        shown = toUtf8(ofn.lpstrFilter.front().first);
        pattern = toUtf8(ofn.lpstrFilter.front().second);
    }
    std::string title = ofn.lpstrTitle ? toUtf8(ofn.lpstrTitle) : "Open";
    // A desktop is assumed when DISPLAY or WAYLAND_DISPLAY is set; without either, the graphical
    // choosers are not tried.
    const bool desktop = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
    std::string line;
    if (desktop) {
        std::string zenity = findInPath("zenity");
        if (!zenity.empty()) {
            std::vector<std::string> args{"--file-selection", "--title=" + title,
                                          "--file-filter=" + shown + " | " + pattern};
            if (!initial.empty()) args.push_back("--filename=" + initial);
            // Once a chooser is found, its failure ends the call: neither kdialog nor the terminal
            // prompt is tried after it.
            if (!runChooser(zenity, args, &line)) return false;
            *chosen = fromUtf8(line);
            return true;
        }
        std::string kdialog = findInPath("kdialog");
        if (!kdialog.empty()) {
            // kdialog takes its filter as pattern|shown and starts in "." when there is no initial
            // path.
            std::vector<std::string> args{"--title", title, "--getopenfilename", initial.empty() ? "." : initial,
                                          pattern + "|" + shown};
            if (!runChooser(kdialog, args, &line)) return false;
            *chosen = fromUtf8(line);
            return true;
        }
    }
    // The prompt is used only when standard input is a terminal, as in "Bin (*.bin) [/tmp/a.bin]:
    // ". An empty answer takes the initial path, and if that is empty too, nothing is chosen.
    if (::isatty(STDIN_FILENO)) {
        std::cerr << shown << " (" << pattern << ")";
        if (!initial.empty()) std::cerr << " [" << initial << "]";
        std::cerr << ": " << std::flush;
        if (!std::getline(std::cin, line)) return false;
        if (line.empty()) line = initial;
        if (line.empty()) return false;
        *chosen = fromUtf8(line);
        return true;
    }
    return false;
}

}  // namespace lumo::os
