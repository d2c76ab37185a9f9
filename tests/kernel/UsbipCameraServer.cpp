/*
 * Serves emulated cameras to the kernel's USB/IP virtual host controller through its sysfs files.
 * Add opens a camera's unit controls, stacks the optional length wrappers and builds a CUsbipLink
 * over the result. Attach picks a free high-speed port, hands one end of a socket pair to the
 * controller through its attach file and serves the other end on a thread of its own. Detach, and
 * Unplug from the serving thread, write the port to the detach file. Carry parses text commands
 * that attach, detach or arm unplugs by request count or ROM write, and each serving thread checks
 * these triggers before a request is answered. m_mutex guards the camera list, while serving
 * threads read the atomic port and unplugAt.
 */
#include "tests/kernel/UsbipCameraServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace lumo::kerneltest {
namespace {

// This is the speed field of the attach line; FreePort picks only "hs" ports to match it.
constexpr int kHighSpeed = 3;
constexpr int kFreePortState = 4;  // VDEV_ST_NULL in the controller's status file

}  // namespace

CUsbipCameraServer::CUsbipCameraServer(std::shared_ptr<os::emu::EmuWorld> world, std::string vhciDir)
    : m_world(std::move(world)), m_vhciDir(std::move(vhciDir)) {}

CUsbipCameraServer::~CUsbipCameraServer() {
    // Detaching and joining here keeps any serving thread from running on after the server is
    // gone.
    DetachAll();
}

// Callers hold m_mutex. The first camera with a matching name is returned.
CUsbipCameraServer::Camera* CUsbipCameraServer::Find(const std::string& name) {
    for (auto& c : m_cameras)
        if (c->name == name) return c.get();
    return nullptr;
}

bool CUsbipCameraServer::Add(const std::string& name, bool standardH264, std::string* error) {
    return Add(name, standardH264, false, error);
}

// The wrappers stack with the standard H.264 lengths innermost and the other vendor lengths
// outermost, and the link sees the outermost. Camera owns every layer, so the references between
// them stay valid.
bool CUsbipCameraServer::Add(const std::string& name, bool standardH264, bool otherLengths, std::string* error) {
    const auto index = m_world->findCamera(name);
    if (!index) {
        *error = "the line has no camera [" + name + "]";
        return false;
    }
    auto camera = std::make_unique<Camera>();
    camera->name = name;
    camera->controls = CEmuUnitControls::Open(*m_world, *index, error);
    // Open has already written *error.
    if (!camera->controls) return false;
    IUnitControls* controls = camera->controls.get();
    if (standardH264) {
        camera->standard = std::make_unique<CStandardH264Lengths>(*camera->controls);
        controls = camera->standard.get();
    }
    if (otherLengths) {
        camera->otherLengths = std::make_unique<COtherVendorLengths>(*controls);
        controls = camera->otherLengths.get();
    }
    const auto& cfg = m_world->camera(*index).config();
    GadgetIdentity id;
    id.vid = cfg.vid;
    id.pid = cfg.pid;
    id.bcdDevice = cfg.rev;
    UvcCameraShape shape;
    shape.vendorUnit = cfg.chip != "other";
    shape.h264Unit = shape.vendorUnit && cfg.xu;
    camera->link = std::make_unique<CUsbipLink>(id, shape, *controls);
    // For example, index 0 gives 0x10002.
    camera->devid = static_cast<std::uint32_t>((1u << 16) | (*index + 2));
    // Only adding to the list needs the lock; the camera is built before it.
    std::lock_guard lock(m_mutex);
    m_cameras.push_back(std::move(camera));
    return true;
}

// The controller frees a port at once on a detach, but the kernel's hub lets go of the device
// on it later; a camera attached there before that would be taken for the one that left (same
// port, connected again) and never enumerated. The hub's child "BUS-(port + 1)" lives until then.
bool CUsbipCameraServer::KernelHoldsPort(int port) const {
    // Passing ec makes filesystem errors end the scan quietly instead of throwing; an unreadable
    // directory reports the port as not held.
    std::error_code ec;
    char suffix[16];
    // For example, port 0 gives "-1", so under hub "usb3" the path checked is "3-1".
    std::snprintf(suffix, sizeof suffix, "-%d", port + 1);
    for (const auto& hub : std::filesystem::directory_iterator(m_vhciDir, ec)) {
        const std::string hubName = hub.path().filename().string();
        if (hubName.rfind("usb", 0) != 0 || !hub.is_directory(ec)) continue;
        const std::string bus = hubName.substr(3);
        if (std::filesystem::exists(hub.path() / (bus + suffix), ec)) return true;
    }
    return false;
}

// Returns the first high-speed port that the status file shows free, that none of our cameras
// holds and that the kernel's hub has let go of, or -1 when there is none. It reads m_cameras
// without locking, so the caller (Attach) holds m_mutex.
int CUsbipCameraServer::FreePort() const {
    // "hs  0003 004 000 00000000 000000 0-0": hub, port, state, ...; high-speed ports only
    std::ifstream status(m_vhciDir + "/status");
    std::set<int> ours;
    for (const auto& c : m_cameras)
        if (c->port >= 0) ours.insert(c->port.load());
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string hub;
        int port = -1, state = -1;
        // Lines that do not parse, such as a header line, or that name another hub are skipped.
        if (!(fields >> hub >> port >> state) || hub != "hs") continue;
        if (state == kFreePortState && !ours.count(port) && !KernelHoldsPort(port)) return port;
    }
    return -1;
}

bool CUsbipCameraServer::WriteControl(const char* file, const std::string& text, std::string* error) const {
    const std::string path = m_vhciDir + "/" + file;
    // O_TRUNC and a single write pass the whole text at once; a short write counts as a failure.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const ssize_t n = ::write(fd, text.data(), text.size());
    // errno is saved before close, which could overwrite it.
    const int e = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(text.size())) {
        *error = path + " \"" + text + "\": " + std::strerror(e);
        return false;
    }
    return true;
}

void CUsbipCameraServer::Unplug(Camera& camera, int port, const std::string& why) {
    // Runs on the serving thread and does not take m_mutex. Clearing port first lets Attach and
    // Detach see the camera as gone, even when the detach write fails.
    camera.unplugAt = 0;
    camera.port = -1;
    std::string error;
    if (!WriteControl("detach", std::to_string(port), &error))
        std::fprintf(stderr, "lumo-usbip: unplug of %s: %s\n", camera.name.c_str(), error.c_str());
    else
        std::fprintf(stderr, "lumo-usbip: %s unplugged at %s\n", camera.name.c_str(), why.c_str());
}

void CUsbipCameraServer::Serve(Camera& camera, int fd) {
    // The port is captured once, so an unplug detaches the port this session was attached on even
    // after camera.port is reset.
    const int port = camera.port;
    // The callback runs for each request before it is answered. It returns true to go on and false
    // after an unplug.
    camera.link->Serve(fd, [this, &camera, port](std::uint64_t n, const ControlSetup& setup, const std::uint8_t* out) {
        const CRomWriteTriggers::Fired fired = camera.triggers.OnRequest(setup, out);
        for (const std::string& command : fired.commands) {
            std::string error;
            // Carry runs on this camera's serving thread. AtWrite refuses commands that name this
            // camera, because Detach would join this very thread.
            if (Carry(command, &error))
                std::fprintf(stderr, "lumo-usbip: at ROM write %llu of %s: %s\n",
                             static_cast<unsigned long long>(fired.write), camera.name.c_str(), command.c_str());
            else
                std::fprintf(stderr, "lumo-usbip: at ROM write of %s: %s\n", camera.name.c_str(), error.c_str());
        }
        if (fired.unplug) {
            Unplug(camera, port, "its ROM write " + std::to_string(fired.write));
            return false;
        }
        // n is the link's running request count, compared with the mark that UnplugAfter set.
        if (camera.unplugAt.load() != n) return true;
        Unplug(camera, port, "its request " + std::to_string(n));
        return false;
    });
    ::close(fd);
}

bool CUsbipCameraServer::Attach(const std::string& name, std::string* error) {
    std::lock_guard lock(m_mutex);
    Camera* camera = Find(name);
    if (!camera) {
        *error = "no camera [" + name + "] was added";
        return false;
    }
    if (camera->port >= 0) {
        *error = name + " is attached already";
        return false;
    }
    // A thread that ended through Unplug is left joinable. Joining it here comes before the new
    // assignment, because assigning to a joinable std::thread terminates the program.
    if (camera->thread.joinable()) camera->thread.join();  // an unplug the camera asked for
    const int port = FreePort();
    if (port < 0) {
        *error = "no free high-speed port on " + m_vhciDir;
        return false;
    }
    // pair[1] goes to the controller and pair[0] is served here.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    char text[64];
    // The line holds port, descriptor, devid and speed. For example, port 2 with descriptor 7 for
    // index 0 gives "2 7 65538 3".
    std::snprintf(text, sizeof text, "%d %d %u %d", port, pair[1], camera->devid, kHighSpeed);
    const bool attached = WriteControl("attach", text, error);
    ::close(pair[1]);  // the controller holds its own reference
    if (!attached) {
        ::close(pair[0]);
        return false;
    }
    // The port is recorded only after the controller accepted the attach.
    camera->port = port;
    // The Camera lives in its own heap block, so growing m_cameras does not move the pointer the
    // thread uses.
    camera->thread = std::thread([this, camera, fd = pair[0]] { Serve(*camera, fd); });
    std::fprintf(stderr, "lumo-usbip: %s attached on port %d\n", name.c_str(), port);
    return true;
}

bool CUsbipCameraServer::Detach(const std::string& name, std::string* error) {
    std::thread ended;
    {
        // The state changes happen under the lock, and the join happens after it is released. A
        // serving thread inside Carry may be waiting on m_mutex in Attach or Detach, so joining
        // under the lock could deadlock.
        std::lock_guard lock(m_mutex);
        Camera* camera = Find(name);
        if (!camera || camera->port < 0) {
            *error = name + " is not attached";
            return false;
        }
        // When the detach write fails, the camera stays attached and its thread keeps running.
        if (!WriteControl("detach", std::to_string(camera->port), error)) return false;
        camera->port = -1;
        camera->unplugAt = 0;
        ended = std::move(camera->thread);
    }
    if (ended.joinable()) ended.join();  // the controller closes its end: the thread sees the end
    std::fprintf(stderr, "lumo-usbip: %s detached\n", name.c_str());
    return true;
}

bool CUsbipCameraServer::UnplugAfter(const std::string& name, std::uint64_t count, std::string* error) {
    std::lock_guard lock(m_mutex);
    Camera* camera = Find(name);
    if (!camera || camera->port < 0 || count == 0) {
        *error = name + " is not attached (or the count is 0)";
        return false;
    }
    // The count is relative to requests already served. For example, with 40 served a count of 5
    // unplugs at request 45.
    camera->unplugAt = camera->link->unitRequests() + count;
    return true;
}

bool CUsbipCameraServer::AtWrite(const std::string& name, const std::string& command, std::string* error) {
    std::lock_guard lock(m_mutex);
    Camera* camera = Find(name);
    if (!camera) {
        *error = "no camera [" + name + "] was added";
        return false;
    }
    // Both prefixes are 7 characters, so substr(7) is the other camera's name.
    const bool attach = command.rfind("attach ", 0) == 0, detach = command.rfind("detach ", 0) == 0;
    if (!(attach || detach) || !Find(command.substr(7))) {
        *error = "at a ROM write: \"" + command + "\" is no attach or detach of a camera that was added";
        return false;
    }
    if (command.substr(7) == name) {
        // its own serving thread cannot wait for itself
        *error = "a camera cannot be attached or detached at its own ROM write (unplug-at-write)";
        return false;
    }
    camera->triggers.AtNextWrite(command);
    return true;
}

// Unlike UnplugAfter, this does not need the camera attached; the count runs from its ROM writes
// so far.
bool CUsbipCameraServer::UnplugAtWrite(const std::string& name, std::uint64_t count, std::string* error) {
    std::lock_guard lock(m_mutex);
    Camera* camera = Find(name);
    if (!camera || count == 0) {
        *error = "no camera [" + name + "] was added (or the count is 0)";
        return false;
    }
    camera->triggers.UnplugAtWrite(count);
    return true;
}

bool CUsbipCameraServer::Carry(const std::string& cmd, std::string* error) {
    // Parses a decimal count followed by a single space, and the rest is the name, which may hold
    // spaces. For example, "unplug-after 5 cam a" gives count 5 and name "cam a".
    auto countAndName = [&](std::size_t from, std::uint64_t* count, std::string* name) {
        char* end = nullptr;
        *count = std::strtoull(cmd.c_str() + from, &end, 10);
        if (!end || *end != ' ') return false;
        *name = end + 1;
        return true;
    };
    std::uint64_t count = 0;
    std::string name;
    // The offsets 7, 13, 16 and 9 are the lengths of the verb prefixes, each with its trailing
    // space.
    if (cmd.rfind("attach ", 0) == 0) return Attach(cmd.substr(7), error);
    if (cmd.rfind("detach ", 0) == 0) return Detach(cmd.substr(7), error);
    if (cmd.rfind("unplug-after ", 0) == 0) {
        if (countAndName(13, &count, &name)) return UnplugAfter(name, count, error);
        *error = "usage: unplug-after COUNT NAME";
        return false;
    }
    if (cmd.rfind("unplug-at-write ", 0) == 0) {
        if (countAndName(16, &count, &name)) return UnplugAtWrite(name, count, error);
        *error = "usage: unplug-at-write COUNT NAME";
        return false;
    }
    if (cmd.rfind("at-write ", 0) == 0) {
        // camera names hold spaces: the command begins at its verb
        for (const char* verb : {" attach ", " detach "}) {
            // " attach " is searched for across the whole string before " detach ". For example,
            // "at-write cam a detach cam b" gives the name "cam a" and the command "detach cam b".
            const std::size_t at = cmd.find(verb, 9);
            if (at != std::string::npos) return AtWrite(cmd.substr(9, at - 9), cmd.substr(at + 1), error);
        }
        *error = "usage: at-write NAME attach|detach OTHER";
        return false;
    }
    *error = "unknown command \"" + cmd + "\"";
    return false;
}

void CUsbipCameraServer::DetachAll() {
    std::vector<std::string> attached;
    {
        // Names are gathered under the lock and Detach runs without it, because Detach takes
        // m_mutex itself and joins outside it.
        std::lock_guard lock(m_mutex);
        for (auto& c : m_cameras)
            if (c->port >= 0) attached.push_back(c->name);
    }
    std::string error;
    for (const auto& name : attached) Detach(name, &error);
    std::lock_guard lock(m_mutex);
    // This also joins threads that ended through Unplug, which Detach skips because their port is
    // already -1.
    for (auto& c : m_cameras)
        if (c->thread.joinable()) c->thread.join();
}

// The total sums the link request counts of every added camera, attached or not.
std::uint64_t CUsbipCameraServer::UnitRequests() const {
    std::lock_guard lock(m_mutex);
    std::uint64_t n = 0;
    for (const auto& c : m_cameras) n += c->link->unitRequests();
    return n;
}

}  // namespace lumo::kerneltest
