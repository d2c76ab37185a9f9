/*
 * Runs each fixture port's cycle as a state machine in which every event method calls Move, which
 * refuses an event unless the current state is one it may come in, logs the step and sets the new
 * state; a refused event changes nothing and returns false. Admit and Reject open a new cycle,
 * counting it and clearing the camera, result and flags, while StartWrite, Decide, Leave, Return
 * and Clear carry it on. A good camera that is being reset leaves and comes back without losing
 * its verdict, through m_resetPending. Thread-local sinks give a worker's procedure its progress
 * counter and its stop request, and CycleCancelled reads the stop request.
 */
#include "tool/PortCycle.h"

#include <algorithm>

#include "common/trace/DEdura.h"
#include "platform/Clock.h"

namespace lumo::tool {

const char* CycleStateName(CycleState state) {
    switch (state) {
        case CycleState::Empty:
            return "empty";
        case CycleState::Admitted:
            return "admitted";
        case CycleState::Writing:
            return "writing";
        case CycleState::Verdict:
            return "verdict";
        case CycleState::Gone:
            return "gone";
    }
    // An enum value outside the listed cases reaches here.
    return "?";
}

bool CPortCycle::Move(const char* event, std::initializer_list<CycleState> from, CycleState to) {
    // The event is refused when the current state is not in its list, and m_state is left as it
    // was.
    if (std::find(from.begin(), from.end(), m_state) == from.end()) {
        XTRACE(4)
        ("port %s: %s refused in state %s XXXXXXXXXX", m_port.c_str(), event, CycleStateName(m_state));
        return false;
    }
    XTRACE(2)
    ("port %s cycle %u: %s: %s -> %s", m_port.c_str(), static_cast<unsigned>(m_cycles), event, CycleStateName(m_state),
     CycleStateName(to));
    m_state = to;
    return true;
}

bool CPortCycle::Admit(const CycleCamera& camera) {
    if (!Move("admit", {CycleState::Empty, CycleState::Verdict}, CycleState::Admitted)) return false;
    // The cycle count grows with each Admit and each Reject, so the first camera on a port is
    // cycle 1.
    ++m_cycles;
    m_camera = camera;
    // The result is rebuilt from empty so that nothing of the previous camera's verdict carries
    // over into this cycle.
    m_result = MP_CAMERA_RESULT{};
    m_result.bDevIdx = camera.bDevIdx;
    m_result.szPort = m_port;
    m_result.szSerial = camera.szSerial;
    m_leftDuringWrite = false;
    m_resetPending = false;
    progress.store(0, std::memory_order_relaxed);
    XTRACE(2)
    ("port %s cycle %u: camera index %u key %u serial \"%s\"", m_port.c_str(), static_cast<unsigned>(m_cycles),
     static_cast<unsigned>(camera.bDevIdx), static_cast<unsigned>(camera.dwKey), camera.szSerial.c_str());
    return true;
}

bool CPortCycle::StartWrite() {
    if (!Move("write", {CycleState::Admitted}, CycleState::Writing)) return false;
    // A Running outcome makes ResultCells leave the identity and time cells empty.
    m_result.eOutcome = MP_CAMERA_RESULT::Outcome::Running;
    return true;
}

bool CPortCycle::Decide(const MP_CAMERA_RESULT& result, bool resetting, std::uint32_t tick) {
    // A Leave during Writing only set this flag, so the flag alone decides whether the verdict
    // goes to Verdict or straight to Gone.
    const bool left = m_leftDuringWrite;
    if (!Move("verdict", {CycleState::Writing}, left ? CycleState::Gone : CycleState::Verdict)) return false;
    m_result = result;
    // The port comes from the cycle, not from the worker's result, so the row always names this
    // port.
    m_result.szPort = m_port;
    // A camera that left during its write has no proof, whatever its worker read back: the same
    // path may have been plugged again meanwhile, and the read-back be of that plug. (The leave
    // of the worker's own reset is not told to the cycle as a leave.)
    if (left) {
        m_result.eOutcome = MP_CAMERA_RESULT::Outcome::Failed;
        m_result.szReason = "left during the write";
    }
    // Only a good camera waits for its reset: with resetting true but outcome Failed this stays
    // false, and the next Leave moves Verdict to Gone.
    m_resetPending = resetting && m_result.eOutcome == MP_CAMERA_RESULT::Outcome::Ok;
    m_resetTick = tick;
    XTRACE(2)
    ("port %s cycle %u: %s%s%s", m_port.c_str(), static_cast<unsigned>(m_cycles),
     m_result.eOutcome == MP_CAMERA_RESULT::Outcome::Ok ? "OK" : "FAIL", m_result.szReason.empty() ? "" : ": ",
     m_result.szReason.c_str());
    return true;
}

bool CPortCycle::Leave() {
    if (m_state == CycleState::Writing) {
        XTRACE(2)("port %s cycle %u: left during the write", m_port.c_str(), static_cast<unsigned>(m_cycles));
        m_leftDuringWrite = true;
        // The state stays Writing so that Decide, not this leave, ends the write.
        return true;
    }
    if (m_state == CycleState::Verdict && m_resetPending) {
        XTRACE(2)("port %s cycle %u: left for its reset", m_port.c_str(), static_cast<unsigned>(m_cycles));
        return true;
    }
    // From Empty or Gone a leave is refused.
    return Move("leave", {CycleState::Admitted, CycleState::Verdict}, CycleState::Gone);
}

bool CPortCycle::Return(const CycleCamera& camera) {
    // Clearing the pending flag below means a second leave of this camera moves it to Gone.
    if (m_state != CycleState::Verdict || !m_resetPending) return false;
    XTRACE(2)
    ("port %s cycle %u: back after its reset (index %u key %u): not written again", m_port.c_str(),
     static_cast<unsigned>(m_cycles), static_cast<unsigned>(camera.bDevIdx), static_cast<unsigned>(camera.dwKey));
    // The returned camera may come back with another index and key; the verdict is kept as it was.
    m_camera = camera;
    m_resetPending = false;
    return true;
}

bool CPortCycle::Reject(const MP_CAMERA_RESULT& result) {
    if (!Move("reject", {CycleState::Empty, CycleState::Verdict}, CycleState::Verdict)) return false;
    ++m_cycles;
    // A rejected camera is not held, so Camera() is empty for this cycle.
    m_camera = CycleCamera{};
    m_result = result;
    m_result.szPort = m_port;
    m_leftDuringWrite = false;
    m_resetPending = false;
    XTRACE(2)
    ("port %s cycle %u: FAIL: %s", m_port.c_str(), static_cast<unsigned>(m_cycles), m_result.szReason.c_str());
    return true;
}

bool CPortCycle::Clear() {
    return Move("clear", {CycleState::Gone}, CycleState::Empty);
}

std::atomic<std::uint16_t>*& CycleProgressSink() {
    // Each worker thread has its own pointer, nullptr until the worker sets it.
    thread_local std::atomic<std::uint16_t>* sink = nullptr;
    return sink;
}

CYCLE_STOP*& CycleStopSink() {
    thread_local CYCLE_STOP* sink = nullptr;
    return sink;
}

bool CycleCancelled() {
    const CYCLE_STOP* stop = CycleStopSink();
    // A thread with no stop set, such as any thread that is not a worker, is never cancelled.
    if (stop == nullptr) return false;
    if (stop->bNow.load()) return true;
    if (!stop->bHasDeadline.load()) return false;
    // The unsigned difference cast to signed survives tick wraparound: with a deadline of
    // 0xFFFFFFF0 and a tick of 0x10, late is 32 and the worker is cancelled, while with a tick of
    // 0xFFFFFFE0 it is -16 and the worker runs on, as long as the gap stays under 2^31 ms.
    const auto late = static_cast<std::int32_t>(lumo::os::GetTickCount() - stop->dwDeadlineTick.load());
    return late >= 0;
}

}  // namespace lumo::tool
