#pragma once
// An emulated operator on an emulated line: a shift of cameras, each plugged into a port after a
// handling time, left there until its verdict is shown plus a removal time, then taken away.
// Which cameras are faulty, and how, is drawn from a seed, so a shift is the same every time;
// its time is the world's clock (virtual in tests, where a shift of hours runs in seconds).
//
//   ShiftSetup setup;  setup.ports = {"1-1", "1-2"};  setup.cameras = 500;
//   EmuShiftOperator op(*world, setup, [&](const std::string& serial) { return rowFor(serial); });
//   while (op.Step()) { ...serve the line; lumo::os::Sleep(50); }
//
// A camera taken away is released by the world (its ROM and request log are dropped), so a
// whole shift holds no more cameras than the fixture has ports; whoever wants to look at a
// camera's ROM does so when it is taken away (the takenAway hook).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/emu/EmuShiftSetup.h"
#include "platform/emu/EmuWorld.h"

namespace lumo::os::emu {

// A camera of the shift and what was done to it.
struct ShiftCamera {
    CameraConfig config;
    std::string fault;  // empty for a good camera: "fail_request 37", "vanish_at 120", "taken_by ..."
};

// The shift's cameras in the order they are plugged, the same for the same setup.
std::vector<ShiftCamera> planShift(const ShiftSetup& setup);

class EmuShiftOperator {
public:
    // verdictShown(serial): the line shows the verdict of the camera with this serial. Without
    // it the operator takes a verdict as shown when a host announces it (platform/VerdictNotice.h,
    // as LumoMP's continuous line does when it runs in the same module as the world, as in the
    // tests), or, on the real clock, once the host has asked the camera nothing for
    // kHostDoneMs (the library in its own module, as LumoMP's, whose announcements stay there).
    using VerdictShownFn = std::function<bool(const std::string& serial)>;
    // Called with the shift's camera n just before it is taken away and released.
    using TakenAwayFn = std::function<void(std::size_t n, EmuCamera& camera)>;
    // A host that has asked a camera something in this plug and then nothing for this long
    // (world time), while the camera is not away for its own reset, is done with it. A camera
    // the host never asks anything (a port it does not serve) stays.
    static constexpr std::uint32_t kHostDoneMs = 1500;

    EmuShiftOperator(EmuWorld& world, ShiftSetup setup, VerdictShownFn verdictShown = {}, TakenAwayFn takenAway = {});
    ~EmuShiftOperator();
    EmuShiftOperator(const EmuShiftOperator&) = delete;
    EmuShiftOperator& operator=(const EmuShiftOperator&) = delete;

    // One look at the fixture at the clock's time: plugs a camera into every port whose handling
    // time is over, takes away every camera whose removal time is over. False once every camera
    // of the shift has been plugged and taken away.
    bool Step();

    const std::vector<ShiftCamera>& Cameras() const { return m_cameras; }
    // The world's index of the shift's camera n; only for cameras already plugged.
    std::size_t WorldIndex(std::size_t n) const { return m_worldIndex.at(n); }
    std::size_t Plugged() const { return m_next; }
    std::size_t TakenAway() const { return m_done; }

private:
    struct Port {
        enum class State { Handling, Holding, Removing } state = State::Handling;
        std::uint32_t until = 0;  // the end of handling or removal
        std::size_t camera = 0;   // the shift's camera in it (Holding, Removing)
        std::uint64_t pluggedUs = 0;
    };
    bool VerdictShown(const Port& port);

    EmuWorld& m_world;
    ShiftSetup m_setup;
    VerdictShownFn m_verdictShown;
    TakenAwayFn m_takenAway;
    std::vector<ShiftCamera> m_cameras;
    std::vector<std::size_t> m_worldIndex;
    std::vector<Port> m_ports;
    std::size_t m_next = 0;
    std::size_t m_done = 0;
    // Verdicts announced by the host, by serial, until their camera is taken away.
    std::mutex m_shownMutex;
    std::set<std::string> m_shown;
};

// Plays a shift by itself on a thread of its own, looking at the fixture every 50 ms of the
// world's clock; the verdicts come from the host in this process. Stops (and leaves the cameras
// where they are) when destroyed.
class EmuShiftPlayer {
public:
    EmuShiftPlayer(std::shared_ptr<EmuWorld> world, ShiftSetup setup, EmuShiftOperator::TakenAwayFn takenAway = {});
    ~EmuShiftPlayer();
    EmuShiftPlayer(const EmuShiftPlayer&) = delete;
    EmuShiftPlayer& operator=(const EmuShiftPlayer&) = delete;

    // Every camera of the shift has been plugged and taken away.
    bool Done() const { return m_done; }
    const EmuShiftOperator& Operator() const { return m_operator; }

private:
    std::shared_ptr<EmuWorld> m_world;
    EmuShiftOperator m_operator;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

}  // namespace lumo::os::emu
