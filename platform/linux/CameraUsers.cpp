/*
 * Reads sysfs and /proc trees from roots the caller passes. Every directory walk uses error codes
 * instead of exceptions, so an unreadable directory ends that walk quietly and keeps what was
 * found so far. A caller can take a camera's nodes from videoNodesOf and pass them to
 * programsHolding.
 */
#include "platform/linux/CameraUsers.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/linux/LinuxText.h"

namespace fs = std::filesystem;

namespace lumo::os::linuxworld {
namespace {

// Sysfs and /proc attributes end in a newline; all-blank text gives an empty string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Only plain decimal digits pass, so empty text, a sign or a space fails.
bool isNumber(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<StreamingInterface> streamingInterfaces(const std::string& usbDir) {
    std::vector<StreamingInterface> found;
    std::error_code ec;
    const std::string device = fs::path(usbDir).filename().string();
    for (fs::directory_iterator it(usbDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Interface directories are named after the device plus a colon, such as "1-2:1.1" under
        // "1-2"; this skips the device's own attributes.
        if (name.rfind(device + ":", 0) != 0) continue;  // an interface of this device ("1-2:1.1")
        const auto cls = readHexAttribute((it->path() / "bInterfaceClass").string());
        const auto sub = readHexAttribute((it->path() / "bInterfaceSubClass").string());
        if (cls != 0x0E || sub != 0x02) continue;  // video, streaming
        // The alternate setting is read as decimal, and a missing file counts as "0", so it is
        // skipped; the interface number is read as hex, 0 when missing.
        const auto alternate = trimmed(readAttribute((it->path() / "bAlternateSetting").string()).value_or("0"));
        const auto number = readHexAttribute((it->path() / "bInterfaceNumber").string()).value_or(0);
        if (isNumber(alternate) && std::stoul(alternate) != 0)
            found.push_back({static_cast<unsigned>(number), static_cast<unsigned>(std::stoul(alternate))});
    }
    return found;
}

std::vector<std::string> videoNodesOf(const std::string& usbDir, const std::string& devRoot) {
    std::vector<std::string> nodes;
    std::error_code ec;
    for (fs::directory_iterator it(usbDir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code inner;
        // Only entries that have a video4linux subdirectory add nodes; the rest fail to open and
        // are passed over.
        for (fs::directory_iterator v(it->path() / "video4linux", inner), vend; !inner && v != vend; v.increment(inner))
            nodes.push_back(devRoot + "/" + v->path().filename().string());
    }
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

std::vector<std::string> programsHolding(const std::string& procRoot, const std::vector<std::string>& paths,
                                         int selfPid) {
    std::vector<std::string> programs;
    std::error_code ec;
    for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        // Only numeric entries are processes; the caller's own pid is left out so its own open
        // node does not count.
        if (!isNumber(pid) || std::stoi(pid) == selfPid) continue;
        std::error_code inner;
        bool holds = false;
        for (fs::directory_iterator fd(it->path() / "fd", inner), fend; !inner && fd != fend && !holds;
             fd.increment(inner)) {
            std::error_code link;
            const std::string target = fs::read_symlink(fd->path(), link).string();
            // A target must equal one of the paths exactly; the walk stops at the first match, so
            // each process is listed once.
            holds = !link && std::find(paths.begin(), paths.end(), target) != paths.end();
        }
        if (!holds) continue;
        // A process whose comm cannot be read is listed as "?".
        const std::string name = trimmed(readAttribute((it->path() / "comm").string()).value_or("?"));
        programs.push_back(name + " (pid " + pid + ")");
    }
    std::sort(programs.begin(), programs.end());
    return programs;
}

}  // namespace lumo::os::linuxworld
