#pragma once
// The continuous line: every fixture port runs its own cycle (tool/PortCycle.h). A camera that
// arrives is admitted, written and read back by a worker of its own, and given its verdict,
// without waiting for any other port; its port shows the verdict until it leaves. The line runs
// on the window thread, driven by device-change notices; only the workers run elsewhere.
//
// Exactly one row per plug: the verdict of a written camera, or a failure for a camera on a
// served port that was not admitted. A camera is never written twice in one plug; a camera that
// comes back from its own reset keeps its verdict.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tool/DialogLayer.h"
#include "tool/PortCycle.h"
#include "tool/RunResult.h"

namespace lumo::tool {

// A port as a view shows it.
struct LINE_TILE {
    std::string szPort;
    CycleState eState = CycleState::Empty;
    std::uint16_t wProgress = 0;  // writing: 0 to 100
    MP_CAMERA_RESULT result;      // verdict: the camera's row
    std::uint32_t dwOk = 0, dwFailed = 0;
};

struct LINE_COUNTERS {
    std::uint32_t dwOk = 0, dwFailed = 0;
    std::uint32_t dwStartTick = 0, dwNowTick = 0;
    // What keeps the shift from being recorded (the history cannot be written); empty when all is.
    std::string szRecordProblem;
    // Cameras per hour since the start: 0 until a minute has passed.
    double CamerasPerHour() const;
};

// What the window shows of the line; every call on the window thread.
class ILineView {
public:
    virtual ~ILineView() = default;
    // One line per event: "port 1-2: camera AB12 arrived", "port 1-2: OK", ...
    virtual void LineEvent(const std::string& text) = 0;
    // The fixture after a change: one tile per port in the fixture's order, and the counters.
    virtual void LineFixture(const std::vector<LINE_TILE>& tiles, const LINE_COUNTERS& counters) = 0;
};

class CContinuousLine {
public:
    struct Settings {
        std::vector<std::string> fixture;      // served ports; empty: every port
        bool reset = false;                    // reset each camera after its good verdict
        std::uint32_t resetReturnMs = 10'000;  // a camera without serial back on its port within this is the same
    };
    // Writes one camera and reads it back (the window logic's worker); on the worker's thread.
    using FlashFn = std::function<bool(std::uint8_t idx, MP_CAMERA_RESULT& result)>;
    // Writes a row of the run report (any thread, one at a time per camera).
    using ReportFn = std::function<void(const MP_CAMERA_RESULT& result)>;

    CContinuousLine(IDialogLayer& layer, Settings settings, FlashFn flash, ReportFn report);
    ~CContinuousLine();
    CContinuousLine(const CContinuousLine&) = delete;
    CContinuousLine& operator=(const CContinuousLine&) = delete;

    void SetView(ILineView* view) { m_view = view; }
    // A record of the shift cannot be kept (or can again: empty): an event now, and on the
    // fixture's header until it changes. On the window thread.
    void SetRecordProblem(const std::string& problem);

    // Serves the cameras the library holds now, and from then on those that come.
    void Start();
    // A device-change notice of a video-capture interface.
    void OnArrival(const std::wstring& path);
    void OnRemoval(const std::wstring& path);
    // Starts no new cycle and waits (serving the window calls) until the cycles that are
    // writing have their verdict. The line cannot start again.
    void Stop();

    bool Running() const { return m_started && !m_stopping; }
    bool Started() const { return m_started; }
    bool Writing() const;
    // Every row of the shift so far, in the order the verdicts came.
    std::vector<MP_CAMERA_RESULT> Rows() const;
    std::vector<LINE_TILE> Tiles() const;
    LINE_COUNTERS Counters() const;
    // The shift as a run: failed when any row failed.
    MP_RUN_SUMMARY Summary() const;

private:
    CPortCycle& CycleAt(const std::string& port);
    bool Served(const std::string& port) const;
    void AdmitNewCameras();
    void StartWorker(CPortCycle& cycle);
    void Harvest();
    void Row(const MP_CAMERA_RESULT& result);
    void Event(const std::string& text);
    void ShowFixture();
    void DropFromRegistry(const CycleCamera& camera);

    IDialogLayer& m_layer;
    Settings m_settings;
    FlashFn m_flash;
    ReportFn m_report;
    ILineView* m_view = nullptr;

    std::map<std::string, std::unique_ptr<CPortCycle>> m_cycles;  // by port
    std::set<std::uint32_t> m_knownKeys;
    std::map<std::string, CycleCamera> m_waiting;  // a new camera whose port's last worker is ending // cameras the
                                                   // line has placed
    std::vector<std::wstring> m_unplaced;  // arrivals whose port could not be told, until their removal
    std::vector<MP_CAMERA_RESULT> m_rows;
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> m_portCounts;  // ok, failed
    std::uint32_t m_startTick = 0;
    std::string m_recordProblem;
    bool m_started = false;
    bool m_stopping = false;
    bool m_stopped = false;

    // Finished workers' results, handed from the worker threads to the window thread.
    struct Finished {
        std::string port;
        MP_CAMERA_RESULT result;
        bool resetting = false;
    };
    mutable std::mutex m_finishedMutex;
    std::vector<Finished> m_finished;
    std::map<std::string, std::thread> m_workers;  // by port, window thread
    std::atomic<int> m_liveWorkers{0};
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace lumo::tool
