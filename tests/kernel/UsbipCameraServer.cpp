#include "tests/kernel/UsbipCameraServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace lumo::kerneltest {
namespace {

constexpr int kHighSpeed = 3;
constexpr int kFreePortState = 4;  // VDEV_ST_NULL in the controller's status file

}  // namespace

CUsbipCameraServer::CUsbipCameraServer(std::shared_ptr<os::emu::EmuWorld> world, std::string vhciDir)
    : m_world(std::move(world)), m_vhciDir(std::move(vhciDir)) {}

CUsbipCameraServer::~CUsbipCameraServer() {
    DetachAll();
}

CUsbipCameraServer::Camera* CUsbipCameraServer::Find(const std::string& name) {
    for (auto& c : m_cameras)
        if (c->name == name) return c.get();
    return nullptr;
}

bool CUsbipCameraServer::Add(const std::string& name, bool standardH264, std::string* error) {
    return Add(name, standardH264, false, error);
}

bool CUsbipCameraServer::Add(const std::string& name, bool standardH264, bool otherLengths, std::string* error) {
    const auto index = m_world->findCamera(name);
    if (!index) {
        *error = "the line has no camera [" + name + "]";
        return false;
    }
    auto camera = std::make_unique<Camera>();
    camera->name = name;
    camera->controls = CEmuUnitControls::Open(*m_world, *index, error);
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
    camera->devid = static_cast<std::uint32_t>((1u << 16) | (*index + 2));
    std::lock_guard lock(m_mutex);
    m_cameras.push_back(std::move(camera));
    return true;
}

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
        if (!(fields >> hub >> port >> state) || hub != "hs") continue;
        if (state == kFreePortState && !ours.count(port)) return port;
    }
    return -1;
}

bool CUsbipCameraServer::WriteControl(const char* file, const std::string& text, std::string* error) const {
    const std::string path = m_vhciDir + "/" + file;
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const ssize_t n = ::write(fd, text.data(), text.size());
    const int e = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(text.size())) {
        *error = path + " \"" + text + "\": " + std::strerror(e);
        return false;
    }
    return true;
}

void CUsbipCameraServer::Serve(Camera& camera, int fd) {
    const int port = camera.port;
    camera.link->Serve(fd, [this, &camera, port](std::uint64_t n) {
        if (camera.unplugAt.load() != n) return true;
        camera.unplugAt = 0;
        camera.port = -1;
        std::string error;
        if (!WriteControl("detach", std::to_string(port), &error))
            std::fprintf(stderr, "lumo-usbip: unplug of %s: %s\n", camera.name.c_str(), error.c_str());
        else
            std::fprintf(stderr, "lumo-usbip: %s unplugged at its request %llu\n", camera.name.c_str(),
                         static_cast<unsigned long long>(n));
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
    if (camera->thread.joinable()) camera->thread.join();  // an unplug the camera asked for
    const int port = FreePort();
    if (port < 0) {
        *error = "no free high-speed port on " + m_vhciDir;
        return false;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%d %d %u %d", port, pair[1], camera->devid, kHighSpeed);
    const bool attached = WriteControl("attach", text, error);
    ::close(pair[1]);  // the controller holds its own reference
    if (!attached) {
        ::close(pair[0]);
        return false;
    }
    camera->port = port;
    camera->thread = std::thread([this, camera, fd = pair[0]] { Serve(*camera, fd); });
    std::fprintf(stderr, "lumo-usbip: %s attached on port %d\n", name.c_str(), port);
    return true;
}

bool CUsbipCameraServer::Detach(const std::string& name, std::string* error) {
    std::thread ended;
    {
        std::lock_guard lock(m_mutex);
        Camera* camera = Find(name);
        if (!camera || camera->port < 0) {
            *error = name + " is not attached";
            return false;
        }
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
    camera->unplugAt = camera->link->unitRequests() + count;
    return true;
}

void CUsbipCameraServer::DetachAll() {
    std::vector<std::string> attached;
    {
        std::lock_guard lock(m_mutex);
        for (auto& c : m_cameras)
            if (c->port >= 0) attached.push_back(c->name);
    }
    std::string error;
    for (const auto& name : attached) Detach(name, &error);
    std::lock_guard lock(m_mutex);
    for (auto& c : m_cameras)
        if (c->thread.joinable()) c->thread.join();
}

std::uint64_t CUsbipCameraServer::UnitRequests() const {
    std::lock_guard lock(m_mutex);
    std::uint64_t n = 0;
    for (const auto& c : m_cameras) n += c->link->unitRequests();
    return n;
}

}  // namespace lumo::kerneltest
