#include "tool/ContinuousLine.h"

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <thread>

#include "common/trace/DEdura.h"
#include "platform/Clock.h"
#include "platform/VerdictNotice.h"
#include "sdk/LumoSDK.h"
#include "tool/ControlIds.h"
#include "tool/Fixture.h"
#include "tool/WriteBound.h"

namespace lumo::tool {
namespace {

// The device-instance part of an interface path, for comparing a removal with an arrival.
std::wstring InstancePart(const std::wstring& path) {
    std::wstring part = path.substr(0, path.find(L'{'));
    for (wchar_t& c : part) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return part;
}

std::string DevText(char (&buffer)[TAVIX_PLACE_TEXT_SIZE], bool ok) {
    return ok ? std::string(buffer) : std::string();
}

// How long a stop waits, once the bound is up, for the workers it cancelled to end.
constexpr std::uint32_t kCancelGraceMs = 3'000;

bool Ok(const MP_CAMERA_RESULT& r) {
    return r.eOutcome == MP_CAMERA_RESULT::Outcome::Ok;
}

}  // namespace

double LINE_COUNTERS::CamerasPerHour() const {
    const std::uint32_t ms = dwNowTick - dwStartTick;
    if (ms < 60'000) return 0.0;
    return (dwOk + dwFailed) * 3'600'000.0 / ms;
}

CContinuousLine::CContinuousLine(IDialogLayer& layer, Settings settings, FlashFn flash, ProveFn prove, ReportFn report)
    : m_layer(layer),
      m_settings(std::move(settings)),
      m_flash(std::move(flash)),
      m_prove(std::move(prove)),
      m_report(std::move(report)) {
    for (const std::string& port : m_settings.fixture) CycleAt(port);
}

CContinuousLine::~CContinuousLine() {
    *m_alive = false;
    Stop();
    for (auto& [port, worker] : m_workers)
        if (worker.joinable()) worker.join();
}

CPortCycle& CContinuousLine::CycleAt(const std::string& port) {
    auto& slot = m_cycles[port];
    if (!slot) slot = std::make_unique<CPortCycle>(port);
    m_ports[port];
    return *slot;
}

bool CContinuousLine::Served(const std::string& port) const {
    const auto& f = m_settings.fixture;
    return f.empty() || std::find(f.begin(), f.end(), port) != f.end();
}

void CContinuousLine::Start() {
    if (m_started) return;
    XTRACE(2)("%s ===>", "CContinuousLine::Start");
    m_started = true;
    m_startTick = lumo::os::GetTickCount();
    Event("line started");
    // The cameras on the fixture now are the first of the shift, each in its port's turn.
    std::uint8_t count = 0;
    TAVIX_GetDevCount(&count);
    for (unsigned i = 0; i < count; ++i) {
        const auto idx = static_cast<std::uint8_t>(i);
        std::uint32_t key = 0;
        if (TAVIX_GetDevKey(&key, idx) == 0 || m_knownKeys.count(key)) continue;
        m_knownKeys.insert(key);
        char port[TAVIX_PLACE_TEXT_SIZE] = "", serial[TAVIX_PLACE_TEXT_SIZE] = "";
        Plug plug;
        plug.bHeld = true;
        plug.bDevIdx = idx;
        plug.dwKey = key;
        plug.szSerial = DevText(serial, TAVIX_GetDevSerial(serial, sizeof serial, idx) != 0);
        const std::string where = DevText(port, TAVIX_GetDevPort(port, sizeof port, idx) != 0);
        if (!Served(where)) {
            Event("port " + PlaceText(where, plug.szSerial) + ": not on the fixture, not written");
            continue;
        }
        CycleAt(where);
        m_ports[where].queue.push_back(plug);
        Event("port " + PlaceText(where, plug.szSerial) + ": camera arrived");
    }
    // So are those seen there but not admitted (a camera that left before the start is not);
    // one refused for a full registry waits for a slot and then has its cycle.
    std::uint32_t notAdmitted = 0;
    TAVIX_GetNotAdmittedCount(&notAdmitted);
    for (std::uint32_t i = 0; i < notAdmitted; ++i) {
        char port[TAVIX_PLACE_TEXT_SIZE] = "", serial[TAVIX_PLACE_TEXT_SIZE] = "", reason[TAVIX_PLACE_TEXT_SIZE] = "";
        TAVIX_GetNotAdmitted(i, port, sizeof port, serial, sizeof serial, reason, sizeof reason);
        if (std::string(reason) == "left the bus" || !Served(port)) continue;
        CPortCycle& cycle = CycleAt(port);
        wchar_t path[512] = L"";
        if (std::string(reason) == "registry full" && TAVIX_GetNotAdmittedPath(i, path, 512) != 0 && path[0]) {
            Plug plug;
            plug.szPath = path;
            plug.szSerial = serial;
            m_ports[port].queue.push_back(plug);
            continue;
        }
        if (cycle.State() != CycleState::Empty) continue;
        MP_CAMERA_RESULT r;
        r.bServed = false;
        r.szPort = port;
        r.szSerial = serial;
        r.eOutcome = MP_CAMERA_RESULT::Outcome::Failed;
        r.szReason = std::string(kLineNotAdmitted) + (reason[0] ? reason : "not readable");
        cycle.Reject(r);
        Row(cycle.Result());
    }
    for (auto& [port, p] : m_ports) Pump(port);
    ShowFixture();
    XTRACE(2)("%s <===", "CContinuousLine::Start");
}

// The next camera of a port has its turn once the one before is done with.
void CContinuousLine::Pump(const std::string& port) {
    Port& p = m_ports[port];
    // One gone before its arrival was handled has its failure in its turn, without a worker.
    while (!m_stopping && !p.workerLive && !p.inFlight && !p.queue.empty() && p.queue.front().bGone) {
        const Plug gone = p.queue.front();
        p.queue.pop_front();
        FailQueued(port, gone, "left before it could be admitted: not written");
    }
    if (m_stopping || p.workerLive || p.inFlight || p.queue.empty()) return;
    CPortCycle& cycle = CycleAt(port);
    p.inFlight = p.queue.front();
    p.queue.pop_front();
    p.inFlightLeft = false;
    p.resetLeft = false;
    p.decided = false;
    p.waitingForSlot = false;
    // A camera back from its reset keeps the verdict on show while it shows its ROM.
    p.proving = p.inFlight->bMayBeReturn && cycle.State() == CycleState::Verdict && cycle.ResetPending();
    if (!p.proving) {
        if (cycle.State() == CycleState::Gone) cycle.Clear();
        CycleCamera camera;
        camera.szPath = p.inFlight->szPath;
        camera.szSerial = p.inFlight->szSerial;
        camera.bDevIdx = p.inFlight->bDevIdx;
        camera.dwKey = p.inFlight->dwKey;
        cycle.Admit(camera);
        cycle.StartWrite();
    }
    StartWorker(port);
}

void CContinuousLine::PumpSlotWaiters() {
    for (auto& [port, p] : m_ports)
        if (p.waitingForSlot && !p.workerLive && !m_stopping) StartWorker(port);
}

void CContinuousLine::StartWorker(const std::string& port) {
    Port& p = m_ports[port];
    p.workerLive = true;
    p.waitingForSlot = false;
    p.cancel = std::make_shared<CYCLE_STOP>();
    p.romBytes = std::make_shared<std::atomic<std::uint32_t>>(0);
    p.resetAsked = std::make_shared<std::atomic<bool>>(false);
    m_liveWorkers.fetch_add(1);
    auto& worker = m_workers[port];
    if (worker.joinable()) worker.join();  // the port's last worker, ended already
    try {
        worker = std::thread([this, port, plug = *p.inFlight, prove = p.proving, cancel = p.cancel, rom = p.romBytes,
                              reset = p.resetAsked, progress = &CycleAt(port).progress] {
            Work(port, plug, prove, progress, cancel, reset, rom);
        });
    } catch (...) {
        m_liveWorkers.fetch_sub(1);
        Finished f;
        f.port = port;
        f.result = CycleAt(port).Result();
        f.result.eOutcome = MP_CAMERA_RESULT::Outcome::Failed;
        f.result.szReason = "worker thread not started";
        std::lock_guard lock(m_finishedMutex);
        m_finished.push_back(std::move(f));
        m_layer.PostToWindowThread([this, alive = m_alive] {
            if (*alive) Harvest();
        });
    }
}

// One camera's turn, on its own thread: admitted (nothing asked of any other camera), its ROM
// detected, then written and read back, or, back from its reset, its ROM read back first.
void CContinuousLine::Work(const std::string& port, Plug plug, bool prove, std::atomic<std::uint16_t>* progress,
                           const std::shared_ptr<CYCLE_STOP>& cancel,
                           const std::shared_ptr<std::atomic<bool>>& resetAsked,
                           const std::shared_ptr<std::atomic<std::uint32_t>>& romBytes) {
    CycleProgressSink() = progress;
    CycleStopSink() = cancel.get();
    const std::uint32_t start = lumo::os::GetTickCount();
    Finished f;
    f.port = port;
    f.result.szPort = port;
    f.result.szSerial = plug.szSerial;
    f.camera.szPath = plug.szPath;
    f.camera.szSerial = plug.szSerial;
    MP_CAMERA_RESULT& record = f.result;
    try {
        std::uint8_t idx = plug.bDevIdx;
        char reason[TAVIX_PLACE_TEXT_SIZE] = "";
        bool admitted = plug.bHeld;
        if (!admitted) admitted = TAVIX_AdmitDevOfPath(plug.szPath.c_str(), &idx, reason, sizeof reason) != 0;
        if (!admitted && std::string(reason) == "registry full") {
            f.outcome = Outcome::WaitSlot;
        } else if (!admitted) {
            record.bServed = false;
            record.eOutcome = MP_CAMERA_RESULT::Outcome::Failed;
            // At a port whose camera is being reset nothing tells the camera back from another.
            record.szReason = prove ? std::string(kLineLeftDuringItsCheck)
                                    : std::string(kLineNotAdmitted) + (reason[0] ? reason : "not readable");
        } else {
            char serial[TAVIX_PLACE_TEXT_SIZE] = "";
            TAVIX_GetDevKey(&f.camera.dwKey, idx);
            f.camera.bDevIdx = idx;
            if (TAVIX_GetDevSerial(serial, sizeof serial, idx) != 0) f.camera.szSerial = record.szSerial = serial;
            record.bDevIdx = idx;
            // Its own ROM is detected here, on its own thread: the other cameras are not asked.
            TAVIX_QueryDevExtRom(idx);
            std::uint32_t rom = 0;
            if (TAVIX_GetFlashSize(&rom, idx) != 0) romBytes->store(rom);
            ProofOfRom proof = prove ? m_prove(idx) : ProofOfRom::Differs;
            // A camera that left while its ROM was read proved nothing either way.
            if (prove && proof == ProofOfRom::Differs && PlaceOfPath(plug.szPath).szPort != port)
                proof = ProofOfRom::Unreadable;
            if (proof == ProofOfRom::Holds) {
                f.outcome = Outcome::Returned;
            } else if (proof == ProofOfRom::Unreadable) {
                // Gone (or not answering) before its ROM could be read: the camera back from its
                // reset, or another one; nothing says which, so the arrival fails unwritten.
                record.eOutcome = MP_CAMERA_RESULT::Outcome::Failed;
                record.szReason = kLineLeftDuringItsCheck;
            } else {
                const bool ok = m_flash(idx, record);
                if (!ok && record.eOutcome == MP_CAMERA_RESULT::Outcome::Ok)
                    record.eOutcome = MP_CAMERA_RESULT::Outcome::Failed;
                if (ok && m_settings.reset && !CycleCancelled() && !cancel->bCameraLeft.load()) {
                    XTRACE(2)("port %s: Device Reset", port.c_str());
                    resetAsked->store(true);  // its leave from now on is the reset's
                    TAVIX_DeviceReset(idx);
                    f.resetting = true;
                }
            }
        }
    } catch (...) {
        f.outcome = Outcome::Verdict;
        record.eOutcome = MP_CAMERA_RESULT::Outcome::Failed;
        if (record.szReason.empty()) record.szReason = "exception in the worker";
    }
    record.dwMs = lumo::os::GetTickCount() - start;
    CycleProgressSink() = nullptr;
    CycleStopSink() = nullptr;
    {
        std::lock_guard lock(m_finishedMutex);
        m_finished.push_back(std::move(f));
    }
    IDialogLayer& layer = m_layer;
    layer.PostToWindowThread([this, alive = m_alive] {
        if (*alive) Harvest();
    });
    m_liveWorkers.fetch_sub(1);
    layer.WakeWindowThread();
}

// The verdicts of the workers that have ended, in the order they ended.
void CContinuousLine::Harvest() {
    std::vector<Finished> finished;
    {
        std::lock_guard lock(m_finishedMutex);
        finished.swap(m_finished);
    }
    for (Finished& f : finished) HarvestOne(f);
    if (!finished.empty()) ShowFixture();
}

void CContinuousLine::HarvestOne(Finished& f) {
    auto w = m_workers.find(f.port);
    if (w != m_workers.end() && w->second.joinable()) w->second.join();
    Port& p = m_ports[f.port];
    CPortCycle& cycle = CycleAt(f.port);
    p.workerLive = false;
    if (f.camera.dwKey != 0) m_knownKeys.insert(f.camera.dwKey);
    const bool left = p.inFlightLeft;
    if (p.decided) {
        // The stop gave this camera its verdict already; what the worker found is not shown.
        if (f.camera.dwKey != 0) DropFromRegistry(f.camera);
        p.inFlight.reset();
        Pump(f.port);
        return;
    }
    if (f.outcome == Outcome::WaitSlot) {
        if (left) {
            FailInFlight(f.port, "left before its write");
        } else {
            p.waitingForSlot = true;
            Event("port " + PlaceText(f.port, f.camera.szSerial) +
                  ": the library holds as many cameras as it can; waits for one to go");
            if (m_stopping) FailInFlight(f.port, "not written: the line was stopped before its write");
        }
        Pump(f.port);
        return;
    }
    if (f.outcome == Outcome::Returned) {
        p.inFlight.reset();
        if (cycle.Return(f.camera))
            Event("port " + PlaceText(f.port, f.camera.szSerial) +
                  ": back after its reset, its ROM holds the image: keeps its verdict");
        if (left) {
            cycle.Leave();
            DropFromRegistry(f.camera);
            if (cycle.State() == CycleState::Gone) cycle.Clear();
        }
        Pump(f.port);
        return;
    }
    if (p.proving) {
        // Back from its reset with a ROM that is not the image: another camera, as far as
        // anyone can tell, and a new plug with its own cycle.
        if (f.result.szReason != kLineLeftDuringItsCheck)
            Event("port " + PlaceText(f.port, f.camera.szSerial) +
                  ": a camera came back after the reset without the image: a new camera, written");
        cycle.Admit(f.camera);
        cycle.StartWrite();
        if (left) cycle.Leave();
    }
    p.inFlight.reset();
    // A camera that failed because it was gone has left, whether or not its removal notice has
    // come yet.
    if (f.result.eOutcome != MP_CAMERA_RESULT::Outcome::Ok && cycle.State() == CycleState::Writing &&
        !f.camera.szPath.empty() && PlaceOfPath(f.camera.szPath).szPort != f.port)
        cycle.Leave();
    const bool gone = cycle.LeftDuringWrite();
    if (cycle.State() == CycleState::Writing && f.camera.dwKey != 0) {
        // Its index and key, now that the library holds it: a removal finds it by them.
        CycleCamera held = cycle.Camera();
        held.bDevIdx = f.camera.bDevIdx;
        held.dwKey = f.camera.dwKey;
        if (held.szSerial.empty()) held.szSerial = f.camera.szSerial;
        cycle.NoteCamera(held);
    }
    const bool resetLeft = p.resetLeft;
    p.resetLeft = false;
    if (cycle.Decide(f.result, f.resetting, lumo::os::GetTickCount())) {
        // Not written at all: its own reason, not "left during the write".
        if (f.result.szReason == kLineLeftDuringItsCheck || f.result.szReason.rfind(kLineNotAdmitted, 0) == 0)
            cycle.OverrideReason(f.result.szReason);
        Row(cycle.Result());
        if ((gone || resetLeft) && f.camera.dwKey != 0) DropFromRegistry(f.camera);
        if (cycle.State() == CycleState::Gone) cycle.Clear();
    }
    Pump(f.port);
}

// The camera whose turn it is gets its verdict now, without (or without waiting for) a worker.
void CContinuousLine::FailInFlight(const std::string& port, const std::string& reason) {
    Port& p = m_ports[port];
    if (!p.inFlight) return;
    CPortCycle& cycle = CycleAt(port);
    MP_CAMERA_RESULT r = cycle.Result();
    r.szPort = port;
    if (r.szSerial.empty()) r.szSerial = p.inFlight->szSerial;
    r.eOutcome = MP_CAMERA_RESULT::Outcome::Failed;
    r.szReason = reason;
    if (p.proving) {
        // it was showing its ROM: a new plug as far as the record goes
        cycle.Admit(cycle.Camera());
        cycle.StartWrite();
    }
    // Its own words, not "left during the write": it was never written, or was stopped.
    const bool left = cycle.LeftDuringWrite();
    if (cycle.Decide(r, false, lumo::os::GetTickCount())) {
        if (left) cycle.OverrideReason(reason);
        Row(cycle.Result());
        if (cycle.State() == CycleState::Gone) cycle.Clear();
    }
    p.decided = p.workerLive;
    p.waitingForSlot = false;
    if (!p.workerLive) p.inFlight.reset();
}

void CContinuousLine::FailQueued(const std::string& port, Plug plug, const std::string& reason) {
    MP_CAMERA_RESULT r;
    r.bDevIdx = plug.bDevIdx;
    r.szPort = port;
    r.szSerial = plug.szSerial;
    r.eOutcome = MP_CAMERA_RESULT::Outcome::Failed;
    r.szReason = reason;
    Row(r);
}

// Whether the path is a camera the line knows on some port already: the one in its turn, one
// waiting, or one it holds (a second notice of the same plug is no new plug).
bool CContinuousLine::Known(const std::wstring& path) const {
    const std::wstring part = InstancePart(path);
    std::uint8_t idx = 0;
    std::uint32_t key = 0;
    const bool held = TAVIX_GetDevIndexOfPath(&idx, path.c_str()) != 0 && TAVIX_GetDevKey(&key, idx) != 0;
    auto same = [&](const Plug& q) {
        return (!q.szPath.empty() && InstancePart(q.szPath) == part) || (held && q.bHeld && q.dwKey == key);
    };
    for (const auto& [port, p] : m_ports) {
        // One that left is not this arrival, even with the same path: that is a plug of its own.
        if (p.inFlight && !p.inFlightLeft && !p.resetLeft && same(*p.inFlight)) return true;
        for (const Plug& q : p.queue)
            if (same(q)) return true;
        const CPortCycle& cycle = *m_cycles.at(port);
        const CycleState state = cycle.State();
        if (held && cycle.Camera().dwKey == key && !cycle.LeftDuringWrite() &&
            (state == CycleState::Admitted || state == CycleState::Writing || state == CycleState::Verdict))
            return true;
    }
    return false;
}

void CContinuousLine::OnArrival(const std::wstring& path) {
    if (!m_started || m_stopped) return;
    // Read at once: a camera that leaves during its enumeration still has its port.
    const MP_PLACE place = PlaceOfPath(path);
    XTRACE(2)("line: arrival at port %s", place.szPort.c_str());
    if (place.szPort.empty() && !path.empty() && !m_stopping) {
        // Gone before its arrival was handled: the system places only a present camera. Seen at
        // a served port before in this shift, it has its row there, in its turn.
        const auto known = m_placeOfInstance.find(InstancePart(path));
        if (known != m_placeOfInstance.end() && Served(known->second.szPort)) {
            Port& p = m_ports[known->second.szPort];
            Plug plug;
            plug.szPath = path;
            plug.szSerial = known->second.szSerial;
            plug.bGone = true;
            p.queue.push_back(plug);
            Pump(known->second.szPort);
            ShowFixture();
            return;
        }
    }
    if (place.szPort.empty()) {
        // Gone before its port could be told, and never placed before: its removal says so.
        // Bounded: a path is forgotten with its removal or the oldest goes.
        if (!path.empty()) {
            if (m_unplaced.size() >= 64) m_unplaced.erase(m_unplaced.begin());
            m_unplaced.push_back(InstancePart(path));
        }
        return;
    }
    if (!Served(place.szPort)) {
        Event("port " + PlaceText(place.szPort, place.szSerial) + ": not on the fixture, not written");
        return;
    }
    if (m_stopping) {
        Event("port " + PlaceText(place.szPort, place.szSerial) + ": the line is stopping, not written");
        return;
    }
    CPortCycle& cycle = CycleAt(place.szPort);
    if (Known(path)) return;
    if (m_placeOfInstance.size() >= 4096) m_placeOfInstance.clear();
    m_placeOfInstance[InstancePart(path)] = place;
    // A second notice of a plug already told (not admitted) is not a new plug.
    if (cycle.State() == CycleState::Verdict && cycle.Camera().dwKey == 0 && !cycle.Camera().szPath.empty() &&
        InstancePart(cycle.Camera().szPath) == InstancePart(path) && !cycle.ResetPending())
        return;
    Port& p = m_ports[place.szPort];
    Plug plug;
    plug.szPath = path;
    plug.szSerial = place.szSerial;
    // The first camera to come while the port's camera is away for its reset may be that camera.
    plug.bMayBeReturn =
        p.queue.empty() &&
        ((!p.inFlight && cycle.State() == CycleState::Verdict && cycle.ResetPending()) || (p.inFlight && p.resetLeft));
    const bool waits = p.inFlight.has_value() || !p.queue.empty();
    p.queue.push_back(plug);
    Event("port " + PlaceText(place.szPort, place.szSerial) +
          (waits ? ": camera arrived, waits for the cycle before" : ": camera arrived"));
    Pump(place.szPort);
    ShowFixture();
}

void CContinuousLine::OnRemoval(const std::wstring& path) {
    if (!m_started) return;
    const std::wstring part = InstancePart(path);
    std::uint8_t idx = 0;
    std::uint32_t key = 0;
    const bool held = TAVIX_GetDevIndexOfPath(&idx, path.c_str()) != 0 && TAVIX_GetDevKey(&key, idx) != 0;
    auto samePath = [&](const std::wstring& p) { return !p.empty() && InstancePart(p) == part; };
    for (auto& [port, p] : m_ports) {
        CPortCycle& cycle = CycleAt(port);
        // The camera whose turn it is.
        if (p.inFlight && !p.inFlightLeft && !p.resetLeft &&
            (samePath(p.inFlight->szPath) || (held && p.inFlight->bHeld && p.inFlight->dwKey == key) ||
             (held && cycle.State() == CycleState::Writing && cycle.Camera().dwKey == key))) {
            if (p.workerLive && p.resetAsked && p.resetAsked->load()) {
                // The reset its worker asked for: the camera comes back and proves itself.
                p.resetLeft = true;
                Event("port " + port + ": camera left for its reset");
                ShowFixture();
                return;
            }
            p.inFlightLeft = true;
            if (p.cancel) p.cancel->bCameraLeft.store(true);
            if (cycle.State() == CycleState::Writing) cycle.Leave();
            if (p.waitingForSlot) {
                FailInFlight(port, "left before its write");
                Pump(port);
            } else {
                Event("port " + port + ": camera left during the write");
            }
            ShowFixture();
            return;
        }
        // A camera waiting for its turn: it was never written.
        for (auto q = p.queue.begin(); q != p.queue.end(); ++q) {
            if (!samePath(q->szPath) && !(held && q->bHeld && q->dwKey == key)) continue;
            const Plug plug = *q;
            p.queue.erase(q);
            FailQueued(port, plug, plug.bMayBeReturn ? kLineLeftDuringItsCheck : "left before its write");
            if (held) DropFromRegistry(CycleCamera{L"", "", idx, key});
            ShowFixture();
            return;
        }
        // The camera whose verdict is on show.
        const bool mine = held ? cycle.Camera().dwKey == key : samePath(cycle.Camera().szPath);
        if (!mine || cycle.State() == CycleState::Empty || cycle.State() == CycleState::Gone) continue;
        cycle.Leave();
        Event("port " + port + ": camera left");
        if (held) DropFromRegistry(cycle.Camera());
        if (cycle.State() == CycleState::Gone) cycle.Clear();
        Pump(port);
        ShowFixture();
        return;
    }
    // A camera that arrived and left before the line could tell its port was never written; with
    // no port it has no row, but the operator is told.
    const auto unplaced = std::find(m_unplaced.begin(), m_unplaced.end(), part);
    if (unplaced != m_unplaced.end()) {
        m_unplaced.erase(unplaced);
        if (!held) Event("a camera arrived and left before its port could be told: it was not written");
    }
    // A camera the line does not serve (not on the fixture, or arrived while stopping).
    if (held) DropFromRegistry(CycleCamera{L"", "", idx, key});
}

void CContinuousLine::DropFromRegistry(const CycleCamera& camera) {
    std::uint32_t key = 0;
    if (camera.dwKey == 0 || TAVIX_GetDevKey(&key, camera.bDevIdx) == 0 || key != camera.dwKey) return;
    // Only a camera whose key the line was told by a worker that has ended (or at the start),
    // and that no worker speaks to now: one a worker admitted is dropped by its verdict.
    if (m_knownKeys.count(camera.dwKey) == 0) return;
    for (const auto& [port, p] : m_ports)
        if (p.workerLive && p.inFlight && p.inFlight->bHeld && p.inFlight->dwKey == camera.dwKey) return;
    TAVIX_DevsDelByIndex(camera.bDevIdx);
    PumpSlotWaiters();  // a slot is free
}

void CContinuousLine::StopNow() {
    m_stopNow.store(true);
    m_layer.WakeWindowThread();
}

void CContinuousLine::Stop() {
    if (!m_started || m_stopped) return;
    const std::uint32_t stopTick = lumo::os::GetTickCount();
    if (!m_stopping) {
        m_stopping = true;
        // The longest the cameras in flight may still take, from their ROMs.
        m_stopBoundMs = 0;
        for (const auto& [port, p] : m_ports)
            if (p.workerLive) m_stopBoundMs = std::max(m_stopBoundMs, LineWriteBoundMs(p.romBytes->load()));
        // Each worker gives up by itself once the bound is up, at its next step.
        for (auto& [port, p] : m_ports) {
            if (!p.workerLive) continue;
            p.cancel->dwDeadlineTick.store(stopTick + m_stopBoundMs);
            p.cancel->bHasDeadline.store(true);
        }
        XTRACE(2)("line: stopping, %d cycles writing, bound %u ms", m_liveWorkers.load(), m_stopBoundMs);
        if (*m_alive)
            Event(m_liveWorkers.load() == 0
                      ? std::string("line stopping")
                      : "line stopping: the cameras being written have " +
                            std::to_string((m_stopBoundMs + 999) / 1000) + " s to get their verdict");
        // Cameras that waited for their turn are not written; each has its row.
        for (auto& [port, p] : m_ports) {
            while (!p.queue.empty()) {
                const Plug plug = p.queue.front();
                p.queue.pop_front();
                FailQueued(port, plug,
                           plug.bMayBeReturn ? kLineStoppedBeforeItsCheck
                                             : "not written: the line was stopped before its write");
                if (plug.bHeld) DropFromRegistry(CycleCamera{L"", "", plug.bDevIdx, plug.dwKey});
            }
            if (p.waitingForSlot) FailInFlight(port, "not written: the line was stopped before its write");
        }
    }
    // The tick count moves with the cameras' requests; the window thread is woken to look at it.
    std::atomic<bool> waiting{true};
    std::thread ticker([this, &waiting] {
        while (waiting.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            m_layer.WakeWindowThread();
        }
    });
    m_layer.ServeCallsUntil([&] {
        return m_liveWorkers.load() == 0 || m_stopNow.load() || lumo::os::GetTickCount() - stopTick >= m_stopBoundMs;
    });
    Harvest();
    if (m_liveWorkers.load() > 0) {
        // Their time is up: each fails now, its ROM unproven, and ends at its next step.
        for (auto& [port, p] : m_ports) {
            if (!p.workerLive || p.decided) continue;
            p.cancel->bNow.store(true);
            FailInFlight(port, kLineStoppedDuringWrite);
        }
        // They end at their next step; a camera that takes longer than a short grace for that
        // (a request crawling) is not waited for: the program may end without it.
        const std::uint32_t cancelTick = lumo::os::GetTickCount();
        m_layer.ServeCallsUntil([&] {
            return m_liveWorkers.load() == 0 || m_stopNow.load() ||
                   lumo::os::GetTickCount() - cancelTick >= kCancelGraceMs;
        });
        Harvest();
    }
    waiting.store(false);
    ticker.join();
    m_stopped = true;
    if (*m_alive) {
        Event(m_rows.empty() ? "line stopped: no camera had a verdict in this shift" : "line stopped");
        ShowFixture();
    }
}

bool CContinuousLine::Writing() const {
    return m_liveWorkers.load() > 0;
}

void CContinuousLine::Row(const MP_CAMERA_RESULT& result) {
    m_rows.push_back(result);
    auto& counts = m_portCounts[result.szPort];
    (Ok(result) ? counts.first : counts.second) += 1;
    if (m_report) m_report(result);
    Event("port " + PlaceText(result.szPort, result.szSerial) + ": " +
          (Ok(result) ? std::string("OK") : "FAIL: " + result.szReason));
    lumo::os::noteVerdictShown(result.szPort, result.szSerial);
}

void CContinuousLine::Event(const std::string& text) {
    XTRACE(2)("line: %s", text.c_str());
    if (m_view) m_view->LineEvent(text);
}

void CContinuousLine::SetRecordProblem(const std::string& problem) {
    if (problem == m_recordProblem) return;
    m_recordProblem = problem;
    if (!problem.empty()) Event(problem);
    ShowFixture();
}

void CContinuousLine::ShowFixture() {
    if (m_view) m_view->LineFixture(Tiles(), Counters());
}

std::vector<MP_CAMERA_RESULT> CContinuousLine::Rows() const {
    return m_rows;
}

std::vector<LINE_TILE> CContinuousLine::Tiles() const {
    std::vector<std::string> ports = m_settings.fixture;
    if (ports.empty()) {
        for (const auto& [port, cycle] : m_cycles) ports.push_back(port);
        std::sort(ports.begin(), ports.end(), PortLess);
    }
    std::vector<LINE_TILE> tiles;
    for (const std::string& port : ports) {
        const auto it = m_cycles.find(port);
        LINE_TILE tile;
        tile.szPort = port;
        if (it != m_cycles.end()) {
            tile.eState = it->second->State();
            tile.wProgress = it->second->progress.load(std::memory_order_relaxed);
            tile.result = it->second->Result();
            // A camera taken away before its verdict: the port shows that failure until the next
            // camera comes, so the operator knows the camera in hand was not flashed.
            if (tile.eState == CycleState::Empty && it->second->LeftDuringWrite() && !Ok(tile.result))
                tile.eState = CycleState::Verdict;
        }
        const auto counts = m_portCounts.find(port);
        if (counts != m_portCounts.end()) {
            tile.dwOk = counts->second.first;
            tile.dwFailed = counts->second.second;
        }
        tiles.push_back(std::move(tile));
    }
    return tiles;
}

LINE_COUNTERS CContinuousLine::Counters() const {
    LINE_COUNTERS c;
    for (const MP_CAMERA_RESULT& r : m_rows) (Ok(r) ? c.dwOk : c.dwFailed) += 1;
    c.dwStartTick = m_startTick;
    c.szRecordProblem = m_recordProblem;
    c.dwNowTick = lumo::os::GetTickCount();
    return c;
}

MP_RUN_SUMMARY CContinuousLine::Summary() const {
    MP_RUN_SUMMARY s;
    s.cameras = m_rows;
    s.bInProgress = Running();
    // A shift that proved no camera is not a good one: nothing it did can be shipped.
    s.bSuccess = !m_rows.empty() && std::all_of(m_rows.begin(), m_rows.end(), Ok);
    return s;
}

}  // namespace lumo::tool
