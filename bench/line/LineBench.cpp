// Cameras per hour of a 16-port fixture, in continuous mode and in batch mode, served by the same
// operator: one person who handles one camera at a time, taking handlingMs to plug one and
// removalMs to take one away. On the real clock, each request of the emulated cameras lasting the
// emulated line's latency.
//
//   limit = min(16 ports / time to write one camera, 1 camera / (handlingMs + removalMs))
//
// The first is what the ports could write if a camera were always waiting, the second what the
// operator can plug and take away if a port were always ready; no line serves more than the
// smaller. The time to write one camera is measured first: one camera alone, plug to verdict.
//
// Continuous: the operator takes away a camera whose verdict is shown (announced by the line in
// this process) before anything else, and otherwise plugs the next camera into an empty port.
// Batch: the operator fills the fixture, clicks once, waits for the slowest camera, empties the
// fixture, fills it again. The rate is taken between the 16th camera taken away and the 16th
// before the last, so neither the first filling of an empty fixture nor the end of the shift
// counts for or against either mode.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/Clock.h"
#include "platform/DeviceWorld.h"
#include "platform/VerdictNotice.h"
#include "platform/emu/EmuShift.h"
#include "platform/emu/EmuWorld.h"
#include "tool/LumoMPDlg.h"
#include "bench/NullLayer.h"
#include "tool/WindowThread.h"

namespace {

using namespace lumo;
using Steady = std::chrono::steady_clock;

constexpr int kPorts = 16;
constexpr std::uint32_t kLatencyUs = 250;  // the emulated line's request latency (the upgrade bench's too)
constexpr std::uint32_t kHandlingMs = 400;
constexpr std::uint32_t kRemovalMs = 200;
constexpr std::uint32_t kCameras = 96;  // six fixtures full

using bench::NullLayer;

std::vector<std::uint8_t> Image() {
    std::vector<std::uint8_t> img(2048);
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>((i * 7 + 1) % 251);
    img[0x40] = 'E';
    img[0x41] = 'D';
    img[0x46] = img[0x56] = 2048 / 512;  // the header names a 2 KB ROM
    return img;
}

std::filesystem::path BenchDir() {
    const auto dir = std::filesystem::temp_directory_path() / ("lumomp-line-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto img = Image();
    std::ofstream(dir / "fw.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    return dir;
}

os::emu::ShiftSetup Setup(std::uint32_t cameras) {
    os::emu::ShiftSetup setup;
    for (int i = 1; i <= kPorts; ++i) setup.ports.push_back("1-" + std::to_string(i));
    setup.cameras = cameras;
    setup.handlingMs = kHandlingMs;
    setup.removalMs = kRemovalMs;
    setup.latencyUs = kLatencyUs;
    setup.eepromBytes = 2048;
    return setup;
}

double Seconds(Steady::time_point a, Steady::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The person at the fixture, on a thread of its own: one camera at a time, whatever the window
// thread is doing.
struct Operator {
    Operator(os::emu::EmuWorld& w, std::vector<os::emu::ShiftCamera> c) : world(w), cameras(std::move(c)) {}
    os::emu::EmuWorld& world;
    std::vector<os::emu::ShiftCamera> cameras;
    std::size_t next = 0;
    std::vector<std::optional<std::size_t>> ports = std::vector<std::optional<std::size_t>>(kPorts);  // world index
    std::vector<Steady::time_point> takenAway;
    std::atomic<bool> done{false};

    static void Work(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void Plug(int port) {
        Work(kHandlingMs);
        os::emu::CameraConfig c = cameras[next++].config;
        c.port = "1-" + std::to_string(port + 1);
        ports[port] = world.addCamera(c);
    }
    void TakeAway(int port) {
        Work(kRemovalMs);
        world.release(*ports[port]);
        ports[port].reset();
        takenAway.push_back(Steady::now());
    }
    // Cameras per hour from the 16th camera taken away to the 16th before the last: neither the
    // first filling of the fixture nor the last cameras, taken away with nothing left to plug,
    // count (in batch mode: whole fixtures between the end of the first and of the last but one).
    double Rate() const {
        const std::size_t first = kPorts - 1, last = takenAway.size() - kPorts - 1;
        if (takenAway.size() < 3 * kPorts) return 0;
        return static_cast<double>(last - first) / Seconds(takenAway[first], takenAway[last]) * 3600.0;
    }
};

// The window thread serves the line until the operator is done.
void Serve(NullLayer& layer, const std::function<bool()>& done, const std::function<void()>& also = {}) {
    while (!done()) {
        layer.Pump();
        if (also) also();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// One camera alone, plug to verdict, in continuous mode: the time to write one camera.
double g_writeOneS = 0;

double RunContinuous(const std::filesystem::path& dir, std::uint32_t cameras, bool timeOne) {
    std::ofstream(dir / "LumoMP.ini") << "[SETTING]\nBinFile=fw.bin\nContinuous=1\n";
    auto world = std::make_shared<os::emu::EmuWorld>();
    os::installDeviceWorld(world);
    double rate = 0;
    {
        NullLayer layer((dir / "LumoMP").wstring());
        tool::CLumoMPDlg dlg(layer);
        dlg.OnInitDialog();
        dlg.OnBnClickedButtonUpgradeFwMp();
        std::mutex mu;
        std::set<std::string> shown;
        os::setVerdictListener([&](const std::string&, const std::string& serial) {
            std::lock_guard lock(mu);
            shown.insert(serial);
        });
        auto verdictShown = [&](std::size_t w) {
            std::lock_guard lock(mu);
            return shown.count(world->camera(w).config().serial) != 0;
        };
        Operator op(*world, os::emu::planShift(Setup(cameras)));
        std::thread person([&] {
            if (timeOne) {
                os::emu::CameraConfig c = op.cameras[op.next++].config;
                c.port = "1-1";
                const auto t0 = Steady::now();
                const std::size_t w = world->addCamera(c);
                while (!verdictShown(w)) std::this_thread::sleep_for(std::chrono::microseconds(200));
                g_writeOneS = Seconds(t0, Steady::now());
                world->release(w);
                op.done = true;
                return;
            }
            while (op.takenAway.size() < cameras) {
                // a camera whose verdict is shown goes first: it frees a port
                int port = -1;
                for (int p = 0; p < kPorts && port < 0; ++p)
                    if (op.ports[p] && verdictShown(*op.ports[p])) port = p;
                if (port >= 0) {
                    op.TakeAway(port);
                    continue;
                }
                for (int p = 0; p < kPorts && port < 0; ++p)
                    if (!op.ports[p] && op.next < op.cameras.size()) port = p;
                if (port >= 0)
                    op.Plug(port);
                else
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            op.done = true;
        });
        Serve(layer, [&] { return op.done.load(); });
        person.join();
        rate = timeOne ? 0 : op.Rate();
        dlg.StopLine();
        os::setVerdictListener({});
        const auto rows = dlg.Line()->Rows();
        const auto ok = std::count_if(rows.begin(), rows.end(), [](const tool::MP_CAMERA_RESULT& r) {
            return r.eOutcome == tool::MP_CAMERA_RESULT::Outcome::Ok;
        });
        if (!timeOne && static_cast<std::size_t>(ok) != op.takenAway.size()) rate = -1;  // not a good shift
        layer.Pump();
    }
    os::installDeviceWorld(nullptr);
    return rate;
}

double RunBatch(const std::filesystem::path& dir, std::uint32_t cameras) {
    std::ofstream(dir / "LumoMP.ini") << "[SETTING]\nBinFile=fw.bin\n";
    auto world = std::make_shared<os::emu::EmuWorld>();
    os::installDeviceWorld(world);
    double rate = 0;
    {
        NullLayer layer((dir / "LumoMP").wstring());
        tool::CLumoMPDlg dlg(layer);
        std::optional<tool::MP_RUN_SUMMARY> summary;
        dlg.SetRunEndedHandler([&](const tool::MP_RUN_SUMMARY& s) { summary = s; });
        dlg.OnInitDialog();
        Operator op(*world, os::emu::planShift(Setup(cameras)));
        std::atomic<bool> clickAsked{false}, runEnded{false};
        std::thread person([&] {
            while (op.takenAway.size() < cameras) {
                for (int p = 0; p < kPorts && op.next < op.cameras.size(); ++p) op.Plug(p);
                runEnded = false;
                clickAsked = true;
                while (!runEnded) std::this_thread::sleep_for(std::chrono::microseconds(200));
                for (int p = 0; p < kPorts; ++p)
                    if (op.ports[p]) op.TakeAway(p);
            }
            op.done = true;
        });
        bool good = true;
        Serve(
            layer, [&] { return op.done.load(); },
            [&] {
                if (!clickAsked) return;
                clickAsked = false;
                world->settle();
                layer.Pump();
                summary.reset();
                dlg.OnBnClickedButtonUpgradeFwMp();
                dlg.WaitForRunEnd();
                layer.Pump();
                good = good && summary && summary->bSuccess;
                runEnded = true;
            });
        person.join();
        rate = good ? op.Rate() : -1;
        layer.Pump();
    }
    os::installDeviceWorld(nullptr);
    return rate;
}

void BM_LineThroughput(benchmark::State& state) {
    const auto dir = BenchDir();
    for (auto _ : state) {
        RunContinuous(dir, 1, true);
        const double continuous = RunContinuous(dir, kCameras, false);
        const double batch = RunBatch(dir, kCameras);
        const double portsRate = kPorts / g_writeOneS * 3600.0;
        const double operatorRate = 3600.0 * 1000.0 / (kHandlingMs + kRemovalMs);
        const double limit = std::min(portsRate, operatorRate);
        state.counters["write_one_s"] = g_writeOneS;
        state.counters["limit_per_h"] = limit;
        state.counters["continuous_per_h"] = continuous;
        state.counters["batch_per_h"] = batch;
        state.counters["continuous_of_limit"] = continuous / limit;
        state.counters["batch_of_limit"] = batch / limit;
        std::printf("one camera written in %.3f s; ports %.0f/h, operator %.0f/h: limit %.0f cameras/h\n", g_writeOneS,
                    portsRate, operatorRate, limit);
        std::printf("continuous %.0f cameras/h = %.1f %% of the limit%s\n", continuous, 100.0 * continuous / limit,
                    continuous >= 0.97 * limit ? "" : "  (below 97 %)");
        std::printf("batch      %.0f cameras/h = %.1f %% of the limit\n", batch, 100.0 * batch / limit);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LineThroughput)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
