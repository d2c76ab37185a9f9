#include "tool/ContinuousLine.h"

#include <algorithm>
#include <cwctype>

#include "common/trace/DEdura.h"
#include "platform/Clock.h"
#include "platform/VerdictNotice.h"
#include "sdk/LumoSDK.h"
#include "tool/ControlIds.h"
#include "tool/Fixture.h"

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

bool Ok(const MP_CAMERA_RESULT& r) {
    return r.eOutcome == MP_CAMERA_RESULT::Outcome::Ok;
}

}  // namespace

double LINE_COUNTERS::CamerasPerHour() const {
    const std::uint32_t ms = dwNowTick - dwStartTick;
    if (ms < 60'000) return 0.0;
    return (dwOk + dwFailed) * 3'600'000.0 / ms;
}

CContinuousLine::CContinuousLine(IDialogLayer& layer, Settings settings, FlashFn flash, ReportFn report)
    : m_layer(layer), m_settings(std::move(settings)), m_flash(std::move(flash)), m_report(std::move(report)) {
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
    // The cameras on the fixture now are the first of the shift; so are those seen there but not
    // admitted (a camera that left before the start is not).
    AdmitNewCameras();
    std::uint32_t count = 0;
    TAVIX_GetNotAdmittedCount(&count);
    for (std::uint32_t i = 0; i < count; ++i) {
        char port[TAVIX_PLACE_TEXT_SIZE] = "", serial[TAVIX_PLACE_TEXT_SIZE] = "", reason[TAVIX_PLACE_TEXT_SIZE] = "";
        TAVIX_GetNotAdmitted(i, port, sizeof port, serial, sizeof serial, reason, sizeof reason);
        if (std::string(reason) == "left the bus" || !Served(port)) continue;
        CPortCycle& cycle = CycleAt(port);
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
    ShowFixture();
    XTRACE(2)("%s <===", "CContinuousLine::Start");
}

// Places every camera the library holds that the line has not placed yet; each one on a served
// port starts a cycle there (or is the reset camera of its port, back).
void CContinuousLine::AdmitNewCameras() {
    std::uint8_t count = 0;
    TAVIX_GetDevCount(&count);
    for (unsigned i = 0; i < count; ++i) {
        const auto idx = static_cast<std::uint8_t>(i);
        std::uint32_t key = 0;
        if (TAVIX_GetDevKey(&key, idx) == 0 || m_knownKeys.count(key)) continue;
        m_knownKeys.insert(key);
        char port[TAVIX_PLACE_TEXT_SIZE] = "", serial[TAVIX_PLACE_TEXT_SIZE] = "";
        CycleCamera camera;
        camera.bDevIdx = idx;
        camera.dwKey = key;
        camera.szSerial = DevText(serial, TAVIX_GetDevSerial(serial, sizeof serial, idx) != 0);
        const std::string where = DevText(port, TAVIX_GetDevPort(port, sizeof port, idx) != 0);
        if (!Served(where)) {
            Event("port " + PlaceText(where, camera.szSerial) + ": not on the fixture, not written");
            continue;
        }
        if (m_stopping) {
            Event("port " + PlaceText(where, camera.szSerial) + ": the line is stopping, not written");
            continue;
        }
        CPortCycle& cycle = CycleAt(where);
        // The plug whose camera a walk did not admit has its verdict already: admitted by a later
        // walk, it is still the same plug, and it is not written.
        if (cycle.State() == CycleState::Verdict && cycle.Camera().dwKey == 0 && !cycle.Camera().szPath.empty()) {
            std::uint8_t same = 0;
            if (TAVIX_GetDevIndexOfPath(&same, cycle.Camera().szPath.c_str()) != 0 && same == idx) {
                XTRACE(4)
                ("port %s: admitted after its plug was told not admitted: not written XXXXXXXXXX", where.c_str());
                continue;
            }
        }
        if (cycle.ResetPending()) {
            const bool sameSerial = !camera.szSerial.empty() && camera.szSerial == cycle.Camera().szSerial;
            const bool inTime = camera.szSerial.empty() && cycle.Camera().szSerial.empty() &&
                                lumo::os::GetTickCount() - cycle.ResetTick() <= m_settings.resetReturnMs;
            if (sameSerial || inTime) {
                cycle.Return(camera);
                Event("port " + PlaceText(where, camera.szSerial) + ": back after its reset, keeps its verdict");
                continue;
            }
        }
        if (cycle.State() == CycleState::Writing) {
            // A new camera in the port: the one being written has left, whether or not its
            // removal was told yet. The new one starts once the old one's worker is done.
            cycle.Leave();
            m_waiting[where] = camera;
            Event("port " + PlaceText(where, camera.szSerial) + ": camera arrived, waits for the cycle before");
            continue;
        }
        if (!cycle.Admit(camera)) continue;
        Event("port " + PlaceText(where, camera.szSerial) + ": camera arrived");
        StartWorker(cycle);
    }
}

void CContinuousLine::StartWorker(CPortCycle& cycle) {
    const std::uint8_t idx = cycle.Camera().bDevIdx;
    cycle.StartWrite();
    MP_CAMERA_RESULT record = cycle.Result();
    const bool reset = m_settings.reset;
    m_liveWorkers.fetch_add(1);
    auto work = [this, &cycle, record, reset, idx, alive = m_alive]() mutable {
        CycleProgressSink() = &cycle.progress;
        const std::uint32_t start = lumo::os::GetTickCount();
        bool ok = false;
        try {
            // Its own ROM is detected here, on its own thread: a camera slow to answer holds up
            // no other port. The other cameras are not asked anything.
            TAVIX_QueryDevExtRom(idx);
            ok = m_flash(idx, record);
        } catch (...) {
            record.eOutcome = MP_CAMERA_RESULT::Outcome::Failed;
            if (record.szReason.empty()) record.szReason = "exception in the worker";
        }
        if (!ok && record.eOutcome == MP_CAMERA_RESULT::Outcome::Ok)
            record.eOutcome = MP_CAMERA_RESULT::Outcome::Failed;
        record.dwMs = lumo::os::GetTickCount() - start;
        bool resetting = false;
        if (ok && reset) {
            XTRACE(2)("port %s: Device Reset", record.szPort.c_str());
            TAVIX_DeviceReset(idx);
            resetting = true;
        }
        CycleProgressSink() = nullptr;
        {
            std::lock_guard lock(m_finishedMutex);
            m_finished.push_back({cycle.Port(), record, resetting});
        }
        IDialogLayer& layer = m_layer;
        layer.PostToWindowThread([this, alive] {
            if (*alive) Harvest();
        });
        m_liveWorkers.fetch_sub(1);
        layer.WakeWindowThread();
    };
    auto& worker = m_workers[cycle.Port()];
    if (worker.joinable()) worker.join();  // the port's last worker, ended already
    try {
        worker = std::thread(std::move(work));
    } catch (...) {
        m_liveWorkers.fetch_sub(1);
        MP_CAMERA_RESULT r = record;
        r.eOutcome = MP_CAMERA_RESULT::Outcome::Failed;
        r.szReason = "worker thread not started";
        std::lock_guard lock(m_finishedMutex);
        m_finished.push_back({cycle.Port(), r, false});
    }
}

// The verdicts of the workers that have ended, in the order they ended.
void CContinuousLine::Harvest() {
    std::vector<Finished> finished;
    {
        std::lock_guard lock(m_finishedMutex);
        finished.swap(m_finished);
    }
    for (Finished& f : finished) {
        auto w = m_workers.find(f.port);
        if (w != m_workers.end() && w->second.joinable()) w->second.join();
        CPortCycle& cycle = CycleAt(f.port);
        // A camera that failed because it was gone has left, whether or not its removal notice
        // has come yet.
        if (!Ok(f.result) && cycle.State() == CycleState::Writing && !cycle.Camera().szPath.empty() &&
            PlaceOfPath(cycle.Camera().szPath).szPort != cycle.Port())
            cycle.Leave();
        const bool left = cycle.LeftDuringWrite();
        if (!cycle.Decide(f.result, f.resetting, lumo::os::GetTickCount())) continue;
        Row(cycle.Result());
        if (left) DropFromRegistry(cycle.Camera());
        if (cycle.State() == CycleState::Gone) cycle.Clear();
        const auto waiting = m_waiting.find(f.port);
        if (waiting != m_waiting.end()) {
            const CycleCamera next = waiting->second;
            m_waiting.erase(waiting);
            std::uint32_t key = 0;
            const bool present = TAVIX_GetDevKey(&key, next.bDevIdx) != 0 && key == next.dwKey;
            if (present && !m_stopping && cycle.Admit(next)) {
                StartWorker(cycle);
            } else if (present) {
                Event("port " + PlaceText(f.port, next.szSerial) + ": the line is stopping, not written");
            }
        }
    }
    if (!finished.empty()) ShowFixture();
}

void CContinuousLine::OnArrival(const std::wstring& path) {
    if (!m_started || m_stopping) return;
    const MP_PLACE place = PlaceOfPath(path);
    XTRACE(2)("line: arrival at port %s", place.szPort.c_str());
    const bool walked = TAVIX_EnumDevs() != 0;
    AdmitNewCameras();
    if (!place.szPort.empty() && Served(place.szPort)) {
        CPortCycle& cycle = CycleAt(place.szPort);
        const CycleState state = cycle.State();
        std::uint32_t key = 0;
        const bool present =
            (state == CycleState::Admitted || state == CycleState::Writing || state == CycleState::Verdict) &&
            cycle.Camera().dwKey != 0 && TAVIX_GetDevKey(&key, cycle.Camera().bDevIdx) != 0 &&
            key == cycle.Camera().dwKey;
        if (present && cycle.Camera().szPath.empty()) cycle.NotePath(path);
        // A second notice of a plug already told (not admitted) is not a new plug.
        const bool toldAlready = state == CycleState::Verdict && cycle.Camera().dwKey == 0 &&
                                 !cycle.Camera().szPath.empty() &&
                                 InstancePart(cycle.Camera().szPath) == InstancePart(path);
        if (!present && !toldAlready && !cycle.ResetPending() &&
            (state == CycleState::Empty || state == CycleState::Verdict)) {
            // Seen on the port but not admitted: the plug's verdict is the reason.
            MP_CAMERA_RESULT r;
            r.bServed = false;
            r.szPort = place.szPort;
            r.szSerial = place.szSerial;
            r.eOutcome = MP_CAMERA_RESULT::Outcome::Failed;
            std::uint32_t count = 0;
            TAVIX_GetNotAdmittedCount(&count);
            for (std::uint32_t i = 0; i < count; ++i) {
                char port[TAVIX_PLACE_TEXT_SIZE] = "", serial[TAVIX_PLACE_TEXT_SIZE] = "";
                char reason[TAVIX_PLACE_TEXT_SIZE] = "";
                TAVIX_GetNotAdmitted(i, port, sizeof port, serial, sizeof serial, reason, sizeof reason);
                if (place.szPort != port) continue;
                r.szSerial = serial;
                r.szReason = std::string(kLineNotAdmitted) + (reason[0] ? reason : "not readable");
                break;
            }
            // Neither held nor told by the walk: it left before the walk came to it (or the walk
            // could not start). The plug still has its one row; a later walk that finds the
            // camera still there does not write it (AdmitNewCameras).
            std::uint8_t held = 0;
            if (r.szReason.empty() && TAVIX_GetDevIndexOfPath(&held, path.c_str()) == 0)
                r.szReason = std::string(kLineNotAdmitted) +
                             (walked ? "gone before it could be enumerated" : "enumeration failed");
            if (!r.szReason.empty() && cycle.Reject(r)) {
                cycle.NotePath(path);
                Row(cycle.Result());
            }
        }
    } else if (place.szPort.empty() && !path.empty()) {
        // Gone before its port could be told (the system places only a present camera): its
        // removal says so. Bounded: a path is forgotten with its removal or the oldest goes.
        if (m_unplaced.size() >= 64) m_unplaced.erase(m_unplaced.begin());
        m_unplaced.push_back(InstancePart(path));
    }
    ShowFixture();
}

void CContinuousLine::OnRemoval(const std::wstring& path) {
    if (!m_started) return;
    std::uint8_t idx = 0;
    std::uint32_t key = 0;
    const bool held = TAVIX_GetDevIndexOfPath(&idx, path.c_str()) != 0 && TAVIX_GetDevKey(&key, idx) != 0;
    for (auto& [port, cycle] : m_cycles) {
        const bool mine =
            held ? cycle->Camera().dwKey == key
                 : !cycle->Camera().szPath.empty() && InstancePart(cycle->Camera().szPath) == InstancePart(path);
        if (!mine || cycle->State() == CycleState::Empty || cycle->State() == CycleState::Gone) continue;
        const bool writing = cycle->State() == CycleState::Writing;
        cycle->Leave();
        Event("port " + port + (writing ? ": camera left during the write" : ": camera left"));
        // A camera's worker lets go of it before the registry does.
        if (!writing && held) DropFromRegistry(cycle->Camera());
        if (cycle->State() == CycleState::Gone) cycle->Clear();
        ShowFixture();
        return;
    }
    // A camera that waited for its port's last worker left before its turn.
    for (auto w = m_waiting.begin(); held && w != m_waiting.end(); ++w) {
        if (w->second.dwKey != key) continue;
        MP_CAMERA_RESULT r;
        r.bDevIdx = idx;
        r.szPort = w->first;
        r.szSerial = w->second.szSerial;
        r.eOutcome = MP_CAMERA_RESULT::Outcome::Failed;
        r.szReason = "left before its write";
        m_waiting.erase(w);
        Row(r);
        break;
    }
    // A camera that arrived and left before the line could tell its port was never written; with
    // no port it has no row, but the operator is told.
    const auto unplaced = std::find(m_unplaced.begin(), m_unplaced.end(), InstancePart(path));
    if (unplaced != m_unplaced.end()) {
        m_unplaced.erase(unplaced);
        if (!held) Event("a camera arrived and left before its port could be told: it was not written");
    }
    // A camera the line does not serve (not on the fixture, or arrived while stopping).
    if (held) {
        CycleCamera other;
        other.bDevIdx = idx;
        other.dwKey = key;
        DropFromRegistry(other);
    }
}

void CContinuousLine::DropFromRegistry(const CycleCamera& camera) {
    std::uint32_t key = 0;
    if (TAVIX_GetDevKey(&key, camera.bDevIdx) != 0 && key == camera.dwKey) TAVIX_DevsDelByIndex(camera.bDevIdx);
}

void CContinuousLine::Stop() {
    if (!m_started || m_stopped) return;
    if (!m_stopping) {
        m_stopping = true;
        XTRACE(2)("line: stopping, %d cycles writing", m_liveWorkers.load());
        if (*m_alive) Event("line stopping: the cameras being written get their verdict first");
    }
    m_layer.ServeCallsUntil([this] { return m_liveWorkers.load() == 0; });
    Harvest();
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
