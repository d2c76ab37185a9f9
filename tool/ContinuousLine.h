#pragma once
// The continuous line: every fixture port runs its own cycle (tool/PortCycle.h). A camera that
// arrives is admitted, written and read back by a worker of its own, and given its verdict,
// without waiting for any other port; its port shows the verdict until it leaves. The line runs
// on the window thread, driven by device-change notices; only the workers run elsewhere.
//
// Exactly one row per plug: the verdict of a written camera, or a failure with its reason (not
// admitted, left before or during its write, the line stopped). A camera is never written twice
// in one plug; a camera that comes back from its own reset keeps its verdict only when its ROM
// is read back as the image.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tool/DialogLayer.h"
#include "tool/Fixture.h"
#include "tool/PortCycle.h"
#include "tool/RunResult.h"

namespace lumo::tool {

// What a camera's ROM showed when it was read back against the image.
enum class ProofOfRom { Holds, Differs, Unreadable };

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
        std::vector<std::string> fixture;  // served ports; empty: every port
        bool reset = false;                // reset each camera after its good verdict
    };
    // Writes one camera and reads it back (the window logic's worker); on the worker's thread.
    using FlashFn = std::function<bool(std::uint8_t idx, MP_CAMERA_RESULT& result)>;
    // Whether a camera's ROM holds the image now (read back whole); on the worker's thread.
    using ProveFn = std::function<ProofOfRom(std::uint8_t idx)>;
    // Writes a row of the run report (any thread, one at a time per camera).
    using ReportFn = std::function<void(const MP_CAMERA_RESULT& result)>;

    CContinuousLine(IDialogLayer& layer, Settings settings, FlashFn flash, ProveFn prove, ReportFn report);
    ~CContinuousLine();
    CContinuousLine(const CContinuousLine&) = delete;
    CContinuousLine& operator=(const CContinuousLine&) = delete;

    void SetView(ILineView* view) { m_view = view; }
    // A record of the shift cannot be kept (or can again: empty): an event now, and on the
    // fixture's header until it changes. On the window thread.
    void SetRecordProblem(const std::string& problem);

    // Serves the cameras the library holds now, and from then on those that come.
    void Start();
    // A device-change notice of a video-capture interface. Each arrival is placed at once and
    // admitted by a worker of its own, so no camera waits for another's enumeration.
    void OnArrival(const std::wstring& path);
    void OnRemoval(const std::wstring& path);
    // Starts no new cycle and lets the cycles that are writing end, for at most StopBoundMs():
    // a camera not done by then fails ("the line was stopped during its write"). Serves the
    // window calls while it waits. The line cannot start again.
    void Stop();
    // From any thread (a second signal, a second "q"): a Stop that waits ends at once, every
    // camera in flight failing as above; one not begun yet ends at once too.
    void StopNow();
    bool StoppedNow() const { return m_stopNow.load(); }
    // Stopped while a worker still speaks to its camera (its verdict given already): the
    // program ends without waiting for it.
    bool StoppedWithCamerasInFlight() const { return m_stopped && m_liveWorkers.load() > 0; }
    // The longest the cameras being written may take to finish once the line is stopped: the
    // longest write of their ROMs on the bus, set when the stop comes.
    std::uint32_t StopBoundMs() const { return m_stopBoundMs; }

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
    // A camera that arrived at a port and has not had its turn yet.
    struct Plug {
        std::wstring szPath;  // its interface path; empty for a camera held at the start
        std::string szSerial;
        bool bHeld = false;  // held by the library already (bDevIdx, dwKey)
        std::uint8_t bDevIdx = 0;
        std::uint32_t dwKey = 0;
        // Came while the port's camera was away for its reset: perhaps that camera, back.
        bool bMayBeReturn = false;
        // Gone before its arrival was handled (the system could not place it any more); its
        // port is where its path was last seen. It gets its failure in its turn.
        bool bGone = false;
    };
    // What a port has beyond its cycle: the cameras waiting for their turn, in the order they
    // came, and the one whose turn it is.
    struct Port {
        std::deque<Plug> queue;
        std::optional<Plug> inFlight;
        bool workerLive = false;
        bool waitingForSlot = false;  // refused for a full registry: admitted again when a slot frees
        bool proving = false;         // the camera back from its reset shows its ROM first
        bool inFlightLeft = false;
        bool decided = false;                           // the stop gave the camera in flight its verdict already
        bool resetLeft = false;                         // the camera in flight left for the reset its worker asked
        std::shared_ptr<std::atomic<bool>> resetAsked;  // set by the worker before it resets
        std::shared_ptr<CYCLE_STOP> cancel;
        std::shared_ptr<std::atomic<std::uint32_t>> romBytes;  // its ROM, once detected
    };
    enum class Outcome { Verdict, Returned, WaitSlot };
    struct Finished {
        std::string port;
        MP_CAMERA_RESULT result;
        CycleCamera camera;
        Outcome outcome = Outcome::Verdict;
        bool resetting = false;
    };

    CPortCycle& CycleAt(const std::string& port);
    bool Served(const std::string& port) const;
    void Pump(const std::string& port);
    void PumpSlotWaiters();
    void StartWorker(const std::string& port);
    void Work(const std::string& port, Plug plug, bool prove, std::atomic<std::uint16_t>* progress,
              const std::shared_ptr<CYCLE_STOP>& cancel, const std::shared_ptr<std::atomic<bool>>& resetAsked,
              const std::shared_ptr<std::atomic<std::uint32_t>>& romBytes);
    void Harvest();
    void HarvestOne(Finished& f);
    void FailInFlight(const std::string& port, const std::string& reason);
    void FailQueued(const std::string& port, Plug plug, const std::string& reason);
    void Row(const MP_CAMERA_RESULT& result);
    void Event(const std::string& text);
    void ShowFixture();
    void DropFromRegistry(const CycleCamera& camera);
    bool Known(const std::wstring& path) const;

    IDialogLayer& m_layer;
    Settings m_settings;
    FlashFn m_flash;
    ProveFn m_prove;
    ReportFn m_report;
    ILineView* m_view = nullptr;

    std::map<std::string, std::unique_ptr<CPortCycle>> m_cycles;  // by port
    std::map<std::string, Port> m_ports;                          // by port
    std::set<std::uint32_t> m_knownKeys;
    std::vector<std::wstring> m_unplaced;  // arrivals whose port could not be told, until their removal
    // The port each device instance was last placed at in this shift (bounded): a camera gone
    // again before its arrival was handled still has its row there.
    std::map<std::wstring, MP_PLACE> m_placeOfInstance;
    std::vector<MP_CAMERA_RESULT> m_rows;
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> m_portCounts;  // ok, failed
    std::uint32_t m_startTick = 0;
    std::uint32_t m_stopBoundMs = 0;
    std::string m_recordProblem;
    bool m_started = false;
    bool m_stopping = false;
    bool m_stopped = false;
    std::atomic<bool> m_stopNow{false};

    // Finished workers' results, handed from the worker threads to the window thread.
    mutable std::mutex m_finishedMutex;
    std::vector<Finished> m_finished;
    std::map<std::string, std::thread> m_workers;  // by port, window thread
    std::atomic<int> m_liveWorkers{0};
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace lumo::tool
