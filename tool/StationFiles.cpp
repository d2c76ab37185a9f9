#include "tool/StationFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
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

std::string ChangeableByAnyUser(const std::string& utf8Path) {
#if defined(_WIN32)
    (void)utf8Path;
    return {};
#else
    struct stat st {};
    if (::stat(utf8Path.c_str(), &st) != 0) return {};  // a file that is not there is told by its user
    if (st.st_mode & S_IWOTH) return utf8Path + " can be changed by any user: chmod o-w '" + utf8Path + "'";
    // Every folder on the way, of the name as given and of the file it leads to: whoever may
    // write one of them may put another file in its place.
    std::error_code ec;
    const std::filesystem::path given = std::filesystem::absolute(utf8Path, ec);
    const std::filesystem::path real = std::filesystem::canonical(utf8Path, ec);
    for (const std::filesystem::path& start : {given, real}) {
        if (start.empty()) continue;
        for (std::filesystem::path dir = start.parent_path();; dir = dir.parent_path()) {
            struct stat ds {};
            if (::stat(dir.c_str(), &ds) == 0 && (ds.st_mode & S_IWOTH) && !(ds.st_mode & S_ISVTX))
                return utf8Path + " lies in " + dir.string() + ", which any user may write: chmod o-w '" +
                       dir.string() + "' (or chmod +t)";
            if (dir == dir.parent_path()) break;
        }
    }
    return {};
#endif
}

}  // namespace lumo::tool
