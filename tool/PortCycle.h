#pragma once
// One fixture port's cycle on a continuous line: a camera arrives, is admitted, written, given
// its verdict, and leaves; then the port waits for the next camera. The cycle is a small state
// machine; each event is checked against the state it may come in and written to the trace
// log in the order it happened, so a port's history can be read back from the log alone.
#include <atomic>
#include <cstdint>
#include <string>

#include "tool/RunResult.h"

namespace lumo::tool {

enum class CycleState {
    Empty,     // no camera on the port
    Admitted,  // a camera arrived and the library holds it; nothing written yet
    Writing,   // its worker writes and reads back
    Verdict,   // the verdict is on show until the camera leaves
    Gone,      // the camera left; the port is empty again once its worker is done
};

const char* CycleStateName(CycleState state);

// The camera a cycle serves, as the library holds it.
struct CycleCamera {
    std::wstring szPath;  // the interface path of its arrival (or of its enumeration)
    std::string szSerial;
    std::uint8_t bDevIdx = 0;
    std::uint32_t dwKey = 0;  // the library's key: the index holds this camera and no other
};

class CPortCycle {
public:
    explicit CPortCycle(std::string port) : m_port(std::move(port)) {}
    CPortCycle(const CPortCycle&) = delete;
    CPortCycle& operator=(const CPortCycle&) = delete;

    const std::string& Port() const { return m_port; }
    CycleState State() const { return m_state; }
    const CycleCamera& Camera() const { return m_camera; }
    const MP_CAMERA_RESULT& Result() const { return m_result; }
    bool LeftDuringWrite() const { return m_leftDuringWrite; }
    // A good camera is being reset: it leaves and comes back as the same camera.
    bool ResetPending() const { return m_resetPending; }
    std::uint32_t ResetTick() const { return m_resetTick; }
    std::uint32_t Cycles() const { return m_cycles; }

    // The events; each returns false (and changes nothing) when it cannot come in the state.
    bool Admit(const CycleCamera& camera);  // Empty or Verdict (the last camera left unseen) -> Admitted
    bool StartWrite();                      // Admitted -> Writing
    bool Decide(const MP_CAMERA_RESULT& result, bool resetting, std::uint32_t tick);  // Writing -> Verdict
    // The camera left: Writing stays until its worker is done (marked), Verdict or Admitted ->
    // Gone. A leave of a camera that is being reset keeps the verdict on show.
    bool Leave();
    // The reset camera is back on its port: it keeps its verdict and is not written again.
    bool Return(const CycleCamera& camera);
    bool Clear();  // Gone -> Empty
    // A camera seen on the port that cannot be written (not admitted): Empty or Verdict ->
    // Verdict with its failure, no camera held.
    bool Reject(const MP_CAMERA_RESULT& result);
    // The interface path of the camera's arrival, which tells its removal when it is not held.
    void NotePath(const std::wstring& path) { m_camera.szPath = path; }
    // The camera as the library holds it, once admitted by its worker.
    void NoteCamera(const CycleCamera& camera) { m_camera = camera; }
    // A verdict given without a worker's word says why in its own words.
    void OverrideReason(const std::string& reason) { m_result.szReason = reason; }

    // The worker's progress, 0 to 100 (any thread).
    std::atomic<std::uint16_t> progress{0};

private:
    bool Move(const char* event, std::initializer_list<CycleState> from, CycleState to);

    std::string m_port;
    CycleState m_state = CycleState::Empty;
    CycleCamera m_camera;
    MP_CAMERA_RESULT m_result;
    bool m_leftDuringWrite = false;
    bool m_resetPending = false;
    std::uint32_t m_resetTick = 0;
    std::uint32_t m_cycles = 0;
};

// Where a worker of a cycle puts its progress: set on the worker's thread for its run.
std::atomic<std::uint16_t>*& CycleProgressSink();
// When a worker of a stopped line must give up: at once, or once the tick count reaches the
// stop's bound. Set by the line, read by the camera's procedure at each of its steps.
struct CYCLE_STOP {
    std::atomic<bool> bNow{false};
    std::atomic<bool> bHasDeadline{false};
    std::atomic<std::uint32_t> dwDeadlineTick{0};
    // The line was told that the camera left: a camera plugged again on the same path may be
    // what the worker speaks to now, and it is not reset.
    std::atomic<bool> bCameraLeft{false};
};
// Set on a worker's thread for its run.
CYCLE_STOP*& CycleStopSink();
// True on a worker whose line was stopped and whose time is up: its procedure ends there.
bool CycleCancelled();

}  // namespace lumo::tool
