#include "tool/StationFiles.h"

#include <sys/stat.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "platform/TextConv.h"
#include "platform/Utf8FileName.h"

namespace lumo::tool {
namespace {

std::mutex g_mutex;
std::wstring g_station;  // from --station

}  // namespace

void SetStationFolder(const std::wstring& folder) {
    std::lock_guard lock(g_mutex);
    g_station = folder;
}

std::wstring StationFolder() {
    {
        std::lock_guard lock(g_mutex);
        if (!g_station.empty()) return g_station;
    }
    const char* env = std::getenv("LUMO_STATION");
    return env && *env ? lumo::os::fromUtf8(env) : std::wstring();
}

std::wstring StationModulePath(const std::wstring& modulePath) {
    const std::wstring station = StationFolder();
    if (station.empty()) return modulePath;
    const auto sep = modulePath.find_last_of(L"/\\");
    const std::wstring name = sep == std::wstring::npos ? modulePath : modulePath.substr(sep + 1);
    const wchar_t last = station.back();
    return station + (last == L'/' || last == L'\\' ? L"" : L"/") + name;
}

#if !defined(_WIN32)
namespace {

constexpr int kMaxLinks = 40;  // as the kernel gives up

std::string fixOfFolder(const std::string& dir) {
    return "which any user may write: chmod o-w '" + dir + "' (or chmod +t)";
}

void splitInto(const std::string& path, std::deque<std::string>* rest) {
    std::deque<std::string> parts;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at) parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    rest->insert(rest->begin(), parts.begin(), parts.end());
}

std::string join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string parentOf(const std::string& dir) {
    const auto slash = dir.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

}  // namespace
#endif

std::string ChangeableByAnyUser(const std::string& utf8Path) {
#if defined(_WIN32)
    (void)utf8Path;
    return {};
#else
    // The path is walked as the kernel resolves it: name by name from the root (a relative one
    // from the current folder), each symbolic link's target put in its place. Every folder passed
    // through is judged (the folders that hold a link on the way too), and the file reached:
    // whoever may write one of them may put another file, or another link, in its place.
    std::string start = utf8Path;
    if (start.empty()) return {};
    if (start.front() != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return utf8Path + ": the current folder cannot be told";
        start = std::string(cwd) + "/" + start;
    }
    std::deque<std::string> rest;
    splitInto(start, &rest);
    std::string dir = "/";
    struct stat ds {};
    if (::stat("/", &ds) == 0 && (ds.st_mode & S_IWOTH) && !(ds.st_mode & S_ISVTX))
        return utf8Path + " lies under /, " + fixOfFolder("/");
    bool dirSticky = (ds.st_mode & S_IWOTH) != 0;  // world-writable with the sticky bit
    int links = 0;
    while (!rest.empty()) {
        const std::string name = rest.front();
        rest.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            dir = parentOf(dir);
            struct stat ps {};
            dirSticky = ::stat(dir.c_str(), &ps) == 0 && (ps.st_mode & S_IWOTH) != 0;
            continue;
        }
        const std::string next = join(dir, name);
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) return {};  // a file that is not there is told by its user
        // In a folder anyone may write, the sticky bit keeps others from replacing only what is
        // not theirs: an entry that another user owns is theirs to swap.
        if (dirSticky && st.st_uid != 0 && st.st_uid != ::geteuid())
            return utf8Path + " is reached through " + next + ", which belongs to user " + std::to_string(st.st_uid) +
                   " in a folder any user may write: chown it, or move it out of " + dir;
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) return utf8Path + ": too many symbolic links on the way";
            std::string target(4096, '\0');
            const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
            if (n < 0) return {};
            target.resize(static_cast<std::size_t>(n));
            if (!target.empty() && target.front() == '/') dir = "/";
            splitInto(target, &rest);
            if (dir == "/") {
                struct stat rs {};
                dirSticky = ::stat("/", &rs) == 0 && (rs.st_mode & S_IWOTH) != 0;
            }
            continue;
        }
        if (rest.empty()) {
            if (st.st_mode & S_IWOTH) return utf8Path + " can be changed by any user: chmod o-w '" + next + "'";
            return {};
        }
        if (!S_ISDIR(st.st_mode)) return {};  // no folder: nothing is found there
        if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)) {
            const bool holdsFile = rest.size() == 1;
            return utf8Path + (holdsFile ? " lies in " : " is reached through ") + next + ", " + fixOfFolder(next);
        }
        dirSticky = (st.st_mode & S_IWOTH) != 0;
        dir = next;
    }
    return {};
#endif
}

}  // namespace lumo::tool
