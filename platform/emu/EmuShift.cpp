/*
 * Plans a shift's cameras from a seed and plays it through a state machine for each port: each
 * Step moves a port from Handling (plug the next planned camera into the world) to Holding (wait
 * for its verdict) to Removing (hand it to the takenAway hook, then release it). A verdict comes
 * from the caller's callback, from host announcements gathered under a mutex, or from the host's
 * silence. EmuShiftPlayer repeats Step on its own thread.
 */
#include "platform/emu/EmuShift.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "platform/Clock.h"
#include "platform/VerdictNotice.h"

namespace lumo::os::emu {
namespace {

// Draws without the standard distributions, whose results differ between libraries.
struct Draw {
    std::mt19937 rng;
    // The standard fixes mt19937's sequence, so taking it modulo n gives the same draws for a seed
    // on every library.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); }
};

}  // namespace

std::vector<ShiftCamera> planShift(const ShiftSetup& setup) {
    // Each camera takes one draw, and a faulty one takes one or two more, so reordering the draws
    // changes every later camera's fault.
    Draw draw{std::mt19937(setup.seed)};
    std::vector<ShiftCamera> cameras;
    for (std::uint32_t i = 0; i < setup.cameras; ++i) {
        ShiftCamera c;
        char serial[64];
        // Prefix "SN" with i 0 gives "SN00001"; name, instance and serial all share that text.
        std::snprintf(serial, sizeof serial, "%s%05u", setup.serialPrefix.c_str(), i + 1);
        c.config.name = serial;
        c.config.instance = serial;
        c.config.serial = serial;
        c.config.latencyUs = setup.latencyUs;
        if (setup.eepromBytes != 0) {
            c.config.rom = RomKind::Eeprom;
            c.config.eepromBytes = setup.eepromBytes;
        } else if (!setup.flashName.empty()) {
            c.config.flashName = setup.flashName;
        }
        // below(100) is 0..99, so with faultPercent 10 the draws 0 to 9 make a faulty camera.
        if (draw.below(100) < setup.faultPercent) {
            // The fault kinds a line meets: a request that fails, a camera that drops off the bus,
            // another program on the camera. Request numbers reach into identification, the write
            // and the read-back alike.
            char text[64];
            switch (draw.below(3)) {
                case 0:
                    // The failing request is one of 2 to 151.
                    c.config.faults.failRequest = 2 + draw.below(150);
                    std::snprintf(text, sizeof text, "fail_request %llu",
                                  static_cast<unsigned long long>(c.config.faults.failRequest));
                    break;
                case 1:
                    // Past its identification: a camera gone before anything was asked of it
                    // leaves no place behind to name.
                    c.config.faults.vanishAtRequest = 40 + draw.below(150);
                    // The vanishing request is one of 40 to 189.
                    std::snprintf(text, sizeof text, "vanish_at %llu",
                                  static_cast<unsigned long long>(c.config.faults.vanishAtRequest));
                    break;
                default:
                    c.config.takenBy = "conference (pid 4242)";
                    std::snprintf(text, sizeof text, "taken_by %s", c.config.takenBy.c_str());
                    break;
            }
            c.fault = text;
        }
        cameras.push_back(std::move(c));
    }
    return cameras;
}

EmuShiftOperator::EmuShiftOperator(EmuWorld& world, ShiftSetup setup, VerdictShownFn verdictShown,
                                   TakenAwayFn takenAway)
    : m_world(world),
      m_setup(std::move(setup)),
      m_verdictShown(std::move(verdictShown)),
      m_takenAway(std::move(takenAway)) {
    // Every port starts in Handling, so the first cameras come only after one handling time.
    m_cameras = planShift(m_setup);
    m_ports.resize(m_setup.ports.size());
    const std::uint32_t now = GetTickCount();
    for (Port& p : m_ports) p.until = now + m_setup.handlingMs;
    // Without a callback, announced serials are gathered through the global verdict listener; the
    // destructor clears that listener only in this same case, because the lambda captures this.
    if (!m_verdictShown)
        setVerdictListener([this](const std::string&, const std::string& serial) {
            std::lock_guard lock(m_shownMutex);
            m_shown.insert(serial);
        });
}

EmuShiftOperator::~EmuShiftOperator() {
    if (!m_verdictShown) setVerdictListener({});
}

bool EmuShiftOperator::VerdictShown(const Port& port) {
    const std::string& serial = m_cameras[port.camera].config.serial;
    if (m_verdictShown) return m_verdictShown(serial);
    {
        std::lock_guard lock(m_shownMutex);
        if (m_shown.count(serial) != 0) return true;
    }
    // On a virtual clock time runs ahead of a busy host: only its announcements count there.
    if (dynamic_cast<VirtualClock*>(&clock()) != nullptr) return false;
    const std::size_t w = m_worldIndex[port.camera];
    EmuCamera& camera = m_world.camera(w);
    // A camera that is off the bus but that the world says is returning, as after its own reset,
    // is not done.
    if (!camera.present() && m_world.returning(w)) return false;
    // a camera the host has not asked anything yet waits for it, however long
    const std::uint64_t last = camera.lastRequestUs();
    // Requests from before this plug do not count. Plugged at 10.0 s and last asked at 12.0 s, at
    // 13.6 s the 1.6 s gap reaches 1.5 s and the verdict counts as shown.
    return last >= port.pluggedUs && worldNowUs() - last >= std::uint64_t{kHostDoneMs} * 1000;
}

bool EmuShiftOperator::Step() {
    const std::uint32_t now = GetTickCount();
    // The signed difference still works when the tick count wraps: until 0xFFFFFFF0 and now 0x10
    // differ by 0x20, so the port is due.
    auto due = [now](std::uint32_t until) { return static_cast<std::int32_t>(now - until) >= 0; };
    for (std::size_t i = 0; i < m_ports.size(); ++i) {
        Port& p = m_ports[i];
        switch (p.state) {
            case Port::State::Handling:
                // Ports are served in index order, and any port still empty once the plan runs out
                // stays in Handling.
                if (m_next < m_cameras.size() && due(p.until)) {
                    CameraConfig cfg = m_cameras[m_next].config;
                    cfg.port = m_setup.ports[i];
                    // m_worldIndex grows in plug order, so it is indexed by the shift's camera
                    // number.
                    m_cameras[m_next].config.port = cfg.port;
                    m_worldIndex.push_back(m_world.addCamera(cfg));
                    p.pluggedUs = worldNowUs();
                    p.camera = m_next++;
                    p.state = Port::State::Holding;
                }
                break;
            case Port::State::Holding:
                if (VerdictShown(p)) {
                    p.state = Port::State::Removing;
                    p.until = now + m_setup.removalMs;
                }
                break;
            case Port::State::Removing:
                if (due(p.until)) {
                    const std::size_t w = m_worldIndex[p.camera];
                    // The hook runs before release, because release drops the camera's ROM and
                    // request log.
                    if (m_takenAway) m_takenAway(p.camera, m_world.camera(w));
                    m_world.release(w);
                    if (!m_verdictShown) {
                        std::lock_guard lock(m_shownMutex);
                        m_shown.erase(m_cameras[p.camera].config.serial);
                    }
                    ++m_done;
                    p.state = Port::State::Handling;
                    p.until = now + m_setup.handlingMs;
                }
                break;
        }
    }
    // With 0 planned cameras the first Step already returns false.
    return m_done < m_cameras.size();
}

EmuShiftPlayer::EmuShiftPlayer(std::shared_ptr<EmuWorld> world, ShiftSetup setup,
                               EmuShiftOperator::TakenAwayFn takenAway)
    : m_world(std::move(world)), m_operator(*m_world, std::move(setup), {}, std::move(takenAway)) {
    // m_thread is the last member, so the operator and both flags exist before the thread uses
    // this.
    m_thread = std::thread([this] {
        // On a virtual clock a look costs no time: a real pause keeps the thread from spinning
        // while the line writes.
        const bool virtualTime = dynamic_cast<VirtualClock*>(&clock()) != nullptr;
        while (!m_stop) {
            if (!m_operator.Step()) {
                std::fprintf(stderr, "LUMO_WORLD: the shift is over: %zu cameras plugged and taken away\n",
                             m_operator.TakenAway());
                m_done = true;
                return;
            }
            Sleep(50);
            if (virtualTime) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

EmuShiftPlayer::~EmuShiftPlayer() {
    m_stop = true;
    m_thread.join();
}

}  // namespace lumo::os::emu
