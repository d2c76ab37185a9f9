// The upgrade run of a 64 KB image into 1, 4, 16 and 64 emulated cameras, each request taking
// 250 us, against the floor the protocol allows:
//
//   floor = (the busiest camera's requests in this run) x latency + chip erase time
//           + the pauses its worker asked for
//
// A worker is one thread doing one camera's requests one after another, so no run can be
// shorter. Each part is taken for the run alone: the camera's request counter counts from the
// camera's creation (opening and earlier runs included), so the run's requests are the
// counter's growth across the run, and pauses are booked per thread and cleared before each
// run. The worker waits out the chip erase by polling the flash's status (a status read, then a
// 3 ms pause, while it is busy); those polls overlap the erase, so the floor counts the erase
// time (the emulated flash's own figure) in their place: the polls' pauses and the requests of
// their status reads come off the worker's figures.
//
// The emulated bus keeps its deadline per request; what the requests of the run really waited
// is reported ("latency_real_us") and gives a second floor ("effective"): measured/effective
// floor is what the tool itself adds on top of the camera's time. "time_over_1cam" sets each
// line against one camera in the same process, "heap_per_camera_kb" is the heap in use per
// camera after a run (the camera model, its registry entry, its request log of the run),
// "heap_model_per_camera_kb" the same before the first run (model and registry entry only);
// each worker's thread stack comes on top while a run lasts. "process_cpu_cores" is the
// processor time the whole process used during the run over its wall time: near the machine's
// number of processors, the emulation itself (a thread per camera waking for every request)
// is what the line waits for.
//
// BM_VerifyCost sets the read-back after the write against the write itself (64 KB image, with
// and without "EM", 1 and 16 cameras). BM_BlankBlocks counts the requests a camera takes for
// the sample image and for an image with every fourth block blank, blank blocks sent (as the
// run did when it always sent them) and left out over the freshly erased chip. BM_LineReady
// times a line getting ready: the enumeration, the ROM detection and the window's start.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "bench/NullLayer.h"
#include "platform/Clock.h"
#include "platform/DeviceWorld.h"
#include "platform/emu/BusLatency.h"
#include "platform/emu/EmuWorld.h"
#include "sdk/LumoSDK.h"
#include "tool/LumoMPDlg.h"
#include "tool/WindowThread.h"

namespace {

using namespace lumo;
using Steady = std::chrono::steady_clock;

constexpr std::uint32_t kLatencyUs = 250;
constexpr std::uint32_t kErasePollPauseMs = 3;  // the pause between flash status reads
constexpr int kIterations = 3;

// The real clock, booking each thread's pauses: asked for, really slept, and how many of
// them were the erase wait's poll pause.
class PauseCountingClock final : public os::IClock {
public:
    struct Book {
        std::uint64_t askedMs = 0;
        double realMs = 0;
        std::uint32_t pollPauses = 0;
        double pollRealMs = 0;
    };

    void Sleep(std::uint32_t ms) override {
        const auto t0 = Steady::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        const double real = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
        std::lock_guard lock(m_mutex);
        Book& b = m_books[std::this_thread::get_id()];
        b.askedMs += ms;
        b.realMs += real;
        if (ms == kErasePollPauseMs) {
            ++b.pollPauses;
            b.pollRealMs += real;
        }
    }
    std::uint32_t GetTickCount() override {
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch()).count());
    }
    std::int64_t QueryPerformanceCounter() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count();
    }
    std::int64_t QueryPerformanceFrequency() override { return 1'000'000'000; }

    std::vector<Book> Books() {
        std::lock_guard lock(m_mutex);
        std::vector<Book> out;
        for (const auto& [id, b] : m_books) out.push_back(b);
        return out;
    }
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_books.clear();
    }

private:
    std::mutex m_mutex;
    std::map<std::thread::id, Book> m_books;
};

using bench::NullLayer;

// Processor time of the whole process so far (every thread, user and system), in ms.
double ProcessCpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// The heap in use, in bytes (small blocks and the large ones mapped on their own).
double HeapInUse() {
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

// The real time per request of the bus waits since the tally was reset, in us.
double RealLatencyUs() {
    const auto t = os::emu::busLatencyTally();
    return t.waits ? static_cast<double>(t.realNs) / static_cast<double>(t.waits) / 1000.0 : 0;
}

std::vector<std::uint8_t> FullImage() {
    std::vector<std::uint8_t> img(65536);
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>((i * 7 + 1) % 251);
    img[0x40] = 'E';
    img[0x41] = 'D';
    img[0x46] = img[0x56] = 0x80;  // the header names a 64 KB ROM
    return img;
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::shared_ptr<os::emu::EmuWorld> LineOf(int cameras, bool em = false) {
    auto world = std::make_shared<os::emu::EmuWorld>();
    for (int i = 0; i < cameras; ++i) {
        os::emu::CameraConfig c;
        c.name = c.instance = "cam" + std::to_string(i);
        c.em = em;
        c.latencyUs = kLatencyUs;
        world->addCamera(c);
    }
    return world;
}

std::filesystem::path BenchDir(const std::string& what) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumomp-" + what + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// One camera's run time, taken by the first BM_UpgradeRun, for the lines after it.
double g_oneCameraMs = 0;

void BM_UpgradeRun(benchmark::State& state) {
    const int cameras = static_cast<int>(state.range(0));
    const auto dir = BenchDir("bench-" + std::to_string(cameras));
    // A full 64 KB image: every block is written.
    WriteFile(dir / "fw.bin", FullImage());
    std::ofstream(dir / "LumoMP.ini") << "[SETTING]\nBinFile=fw.bin\n";

    auto clock = std::make_shared<PauseCountingClock>();
    os::installClock(clock);
    const double heapBefore = HeapInUse();
    auto world = LineOf(cameras);
    os::installDeviceWorld(world);
    const double eraseMs = os::emu::Timings{}.chipEraseUs / 1000.0;
    const double latencyMs = kLatencyUs / 1000.0;

    double latencyRealMs = 0, floorMs = 0, effFloorMs = 0, measuredMs = 0, requests = 0, pauseMs = 0, pauseRealMs = 0,
           polls = 0, heapPerCamera = 0, heapModelPerCamera = 0, statusReadReq = 0, cpuCores = 0;
    std::string failure;
    {
        NullLayer layer((dir / "LumoMP").wstring());
        tool::CLumoMPDlg dlg(layer);
        tool::MP_RUN_SUMMARY summary;
        bool ended = false;
        dlg.SetRunEndedHandler([&](const tool::MP_RUN_SUMMARY& s) {
            summary = s;
            ended = true;
        });
        dlg.OnInitDialog();
        // the cameras as enumerated and detected, before any request log of a run
        heapModelPerCamera = (HeapInUse() - heapBefore) / cameras;
        for (auto _ : state) {
            std::vector<std::uint64_t> before(static_cast<std::size_t>(cameras));
            for (int i = 0; i < cameras; ++i) {
                auto& cam = world->camera(static_cast<std::size_t>(i));
                cam.clearLog();
                before[static_cast<std::size_t>(i)] = cam.requestCount();
            }
            clock->Clear();
            ended = false;
            os::emu::resetBusLatencyTally();
            const double cpu0 = ProcessCpuMs();
            const auto t0 = Steady::now();
            dlg.OnBnClickedButtonUpgradeFwMp();
            dlg.WaitForRunEnd();
            const auto t1 = Steady::now();
            cpuCores = (ProcessCpuMs() - cpu0) / std::chrono::duration<double, std::milli>(t1 - t0).count();
            latencyRealMs = RealLatencyUs() / 1000.0;
            heapPerCamera = (HeapInUse() - heapBefore) / cameras;
            layer.Pump();
            if (!ended || !summary.bSuccess) {
                failure = ended ? "run failed" : "run did not end";
                for (const auto& r : summary.cameras)
                    if (!r.szReason.empty()) failure += ": cam" + std::to_string(r.bDevIdx) + " " + r.szReason;
                state.SkipWithError(failure.c_str());
                break;
            }
            std::uint64_t maxReq = 0;
            for (int i = 0; i < cameras; ++i) {
                auto& cam = world->camera(static_cast<std::size_t>(i));
                const std::uint64_t n = cam.requestCount() - before[static_cast<std::size_t>(i)];
                maxReq = std::max(maxReq, n);
            }
            // Cameras are alike; the floor takes the busiest camera and the longest-pausing
            // worker, which can only raise it by the small difference between workers.
            PauseCountingClock::Book worst;
            for (const auto& b : clock->Books()) {
                if (b.askedMs > worst.askedMs) worst = b;
            }
            requests = static_cast<double>(maxReq);
            pauseMs = static_cast<double>(worst.askedMs);
            pauseRealMs = worst.realMs;
            polls = worst.pollPauses;
            // the requests of one status read: those of a wait on a flash that is ready
            auto& cam0 = world->camera(0);
            const std::uint64_t r0 = cam0.requestCount();
            TAVIX_SpiWaitBusReady(3000, 0);
            statusReadReq = static_cast<double>(cam0.requestCount() - r0);
            const double outsideErase = requests - polls * statusReadReq;
            floorMs = outsideErase * latencyMs + eraseMs + pauseMs - polls * kErasePollPauseMs;
            effFloorMs = outsideErase * latencyRealMs + eraseMs + pauseRealMs - worst.pollRealMs;
            // the last iteration's figures are reported; the time column is their mean
            measuredMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
        }
    }
    state.counters["floor_ms"] = floorMs;
    state.counters["measured_ms"] = measuredMs;
    state.counters["measured_over_floor"] = floorMs > 0 ? measuredMs / floorMs : 0;
    state.counters["requests_per_camera"] = requests;
    state.counters["pause_ms"] = pauseMs;
    state.counters["pause_real_ms"] = pauseRealMs;
    state.counters["erase_polls"] = polls;
    state.counters["erase_ms"] = eraseMs;
    state.counters["latency_real_us"] = latencyRealMs * 1000.0;
    state.counters["eff_floor_ms"] = effFloorMs;
    state.counters["measured_over_eff_floor"] = effFloorMs > 0 ? measuredMs / effFloorMs : 0;
    state.counters["status_read_req"] = statusReadReq;
    state.counters["process_cpu_cores"] = cpuCores;  // processors the run kept busy, on average
    state.counters["heap_per_camera_kb"] = heapPerCamera / 1024.0;
    state.counters["heap_model_per_camera_kb"] = heapModelPerCamera / 1024.0;
    if (cameras == 1) g_oneCameraMs = measuredMs;
    state.counters["time_over_1cam"] = g_oneCameraMs > 0 ? measuredMs / g_oneCameraMs : 0;
    os::installDeviceWorld(nullptr);
    os::installClock(nullptr);
    std::filesystem::remove_all(dir);
}

// One click of a fresh window over the installed line with the given "Verify": the run's wall
// time in ms, or a negative value when it did not succeed. The cameras' logs hold just the run.
double TimedRun(const std::filesystem::path& dir, os::emu::EmuWorld& world, int cameras, int verify) {
    std::ofstream(dir / "LumoMP.ini") << "[SETTING]\nBinFile=fw.bin\nVerify=" << verify << "\n";
    NullLayer layer((dir / "LumoMP").wstring());
    tool::CLumoMPDlg dlg(layer);
    std::optional<tool::MP_RUN_SUMMARY> summary;
    dlg.SetRunEndedHandler([&](const tool::MP_RUN_SUMMARY& s) { summary = s; });
    dlg.OnInitDialog();
    for (int i = 0; i < cameras; ++i) world.camera(static_cast<std::size_t>(i)).clearLog();
    const auto t0 = Steady::now();
    dlg.OnBnClickedButtonUpgradeFwMp();
    dlg.WaitForRunEnd();
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
    layer.Pump();
    return summary && summary->bSuccess ? ms : -1.0;
}

// What one camera's request log shows of a run with the read-back: the write phase runs up
// to the last ROM write, the verify phase is the ROM reads after it.
struct PhaseSplit {
    std::uint64_t writePhase = 0;    // requests up to and including the last ROM write
    std::uint64_t writeSpan = 0;     // requests from the first ROM write to the last
    std::uint64_t writtenBytes = 0;  // data bytes of the ROM writes
    std::uint64_t verify = 0;        // ROM requests (select and get) after the last write
    std::uint64_t verifyBytes = 0;   // bytes those reads asked for
    std::uint64_t otherAfter = 0;    // other requests after the last write (write disable, ...)
};

PhaseSplit SplitPhases(const std::vector<os::emu::RequestRecord>& log, bool em) {
    constexpr std::uint32_t kRomControl = 0x03;
    const std::uint8_t lengthMask = em ? 0x3F : 0x0F;
    auto isRom = [](const os::emu::RequestRecord& r) { return r.isVendor() && r.selector == kRomControl; };
    auto isWrite = [&](const os::emu::RequestRecord& r) {
        return isRom(r) && r.set && !r.data.empty() && (r.data[0] & 0x80);
    };
    PhaseSplit p;
    std::size_t first = log.size(), last = 0;
    for (std::size_t i = 0; i < log.size(); ++i)
        if (isWrite(log[i])) {
            first = std::min(first, i);
            last = i;
            p.writtenBytes += log[i].data[0] & lengthMask;
        }
    p.writePhase = last + 1;
    p.writeSpan = first < log.size() ? last - first + 1 : 0;
    for (std::size_t i = last + 1; i < log.size(); ++i) {
        if (!isRom(log[i])) {
            ++p.otherAfter;
            continue;
        }
        ++p.verify;
        if (log[i].set && !log[i].data.empty()) p.verifyBytes += log[i].data[0] & lengthMask;
    }
    return p;
}

// The cost of verifying: a run with "Verify=0" times the write phase alone, a run with
// "Verify=1" the write and the read-back; their difference is the verify phase's time. The
// request log of the second run gives each phase's requests. The read-back is held against the
// protocol's least for the bytes it reads: one select (set) and one get of the ROM control per
// piece, a piece being 8 bytes, 32 on "EM" controllers.
void BM_VerifyCost(benchmark::State& state) {
    const bool em = state.range(0) != 0;
    const int cameras = static_cast<int>(state.range(1));
    const auto dir = BenchDir("verify-bench-" + std::to_string(em) + "-" + std::to_string(cameras));
    // A full 64 KB image whose header names a 64 KB ROM, so a ROM written by the first run is
    // detected alike by the next window.
    WriteFile(dir / "fw.bin", FullImage());

    os::installClock(nullptr);
    auto world = LineOf(cameras, em);
    os::installDeviceWorld(world);
    world->settle();

    // One run with the given "Verify"; its wall time in ms, or a negative value on failure.
    auto timedRun = [&](int verify) { return TimedRun(dir, *world, cameras, verify); };

    const std::uint32_t piece = em ? 32 : 8;
    double writeMs = 0, runMs = 0;
    PhaseSplit busiest;
    for (auto _ : state) {
        writeMs = timedRun(0);
        runMs = timedRun(1);
        if (writeMs < 0 || runMs < 0) {
            state.SkipWithError("run failed");
            break;
        }
        busiest = PhaseSplit{};
        for (int i = 0; i < cameras; ++i) {
            const PhaseSplit p = SplitPhases(world->camera(static_cast<std::size_t>(i)).requests(), em);
            if (p.writePhase + p.verify > busiest.writePhase + busiest.verify) busiest = p;
        }
    }
    const double verifyMs = runMs - writeMs;
    const std::uint64_t minimum = 2 * ((busiest.verifyBytes + piece - 1) / piece);
    state.counters["write_ms"] = writeMs;
    state.counters["verify_ms"] = verifyMs;
    state.counters["verify_over_write"] = writeMs > 0 ? verifyMs / writeMs : 0;
    state.counters["write_phase_req"] = static_cast<double>(busiest.writePhase);
    state.counters["verify_req"] = static_cast<double>(busiest.verify);
    state.counters["verify_min_req"] = static_cast<double>(minimum);
    state.counters["verify_bytes"] = static_cast<double>(busiest.verifyBytes);
    state.counters["written_bytes"] = static_cast<double>(busiest.writtenBytes);
    state.counters["after_verify_req"] = static_cast<double>(busiest.otherAfter);
    state.SetLabel(busiest.verify == minimum && busiest.verifyBytes == busiest.writtenBytes
                       ? "verify at the minimum"
                       : "verify above the minimum or not covering the write");
    os::installDeviceWorld(nullptr);
    std::filesystem::remove_all(dir);
}

// Requests of one camera for an image, with the read-back: blank blocks over the erased chip
// left out ("req_after"), and sent as runs did before ("req_before": the same run with the
// blocks that a run without the read-back sends). The time saved is the requests saved at the
// bus latency.
void BM_BlankBlocks(benchmark::State& state) {
    const bool quarterBlank = state.range(0) != 0;
    const bool em = state.range(1) != 0;
    const auto dir = BenchDir("blank-bench-" + std::to_string(quarterBlank) + "-" + std::to_string(em));
    std::vector<std::uint8_t> img;
    if (quarterBlank) {
        img = FullImage();
        for (std::size_t b = 0x100; b + 32 <= img.size(); b += 128) std::fill_n(img.begin() + b, 32, 0xFF);
    } else {
        // the sample image of lumo-mkimage: 16 KB for a 64 KB ROM
        img.resize(16384);
        for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>(i * 7 + 0x11);
        for (std::size_t i = 0; i + 3 < img.size(); i += 256) {
            img[i] = 'L', img[i + 1] = 'M', img[i + 2] = static_cast<std::uint8_t>(i >> 8);
            img[i + 3] = static_cast<std::uint8_t>(i);
        }
        std::fill_n(img.begin() + 0x40, 24, 0);
        img[0x40] = 'E';
        img[0x41] = 'D';
        img[0x46] = img[0x56] = 0x80;
    }
    WriteFile(dir / "fw.bin", img);

    os::installClock(nullptr);
    auto world = LineOf(1, em);
    os::installDeviceWorld(world);
    world->settle();
    auto& cam = world->camera(0);
    // One run with the given "Verify": the camera's requests and those from its first ROM write
    // to its last (the blocks sent), or a negative count when the run failed.
    auto run = [&](int verify, double* writeSpan, double* ms) {
        *ms = TimedRun(dir, *world, 1, verify);
        const auto log = cam.requests();
        *writeSpan = static_cast<double>(SplitPhases(log, em).writeSpan);
        return *ms >= 0 ? static_cast<double>(log.size()) : -1.0;
    };
    double after = 0, plain = 0, afterMs = 0, plainMs = 0, span = 0, plainSpan = 0;
    for (auto _ : state) {
        after = run(1, &span, &afterMs);
        plain = run(0, &plainSpan, &plainMs);
        if (after < 0 || plain < 0) {
            state.SkipWithError("run failed");
            break;
        }
    }
    // Only the blocks sent differ between the two ways (the number of status polls during the
    // erase varies from run to run, so whole runs are not compared).
    const double before = after + plainSpan - span;
    state.counters["req_before"] = before;
    state.counters["req_after"] = after;
    state.counters["req_saved"] = before - after;
    state.counters["saved_ms_at_250us"] = (before - after) * kLatencyUs / 1000.0;
    state.counters["run_ms"] = afterMs;
    state.SetLabel(quarterBlank ? "64 KB image, a quarter of its blocks blank" : "sample image (16 KB)");
    os::installDeviceWorld(nullptr);
    std::filesystem::remove_all(dir);
}

// A line getting ready, on the real clock with 250 us per request: the enumeration and the ROM
// detection through the exports, then the window's whole start (the same two and the display).
// "serial_enum_ms" is what the enumeration costs when candidates go one after another: each
// pauses 600 ms before its requests.
void BM_LineReady(benchmark::State& state) {
    const int cameras = static_cast<int>(state.range(0));
    const auto dir = BenchDir("ready-bench-" + std::to_string(cameras));
    os::installClock(nullptr);
    auto world = LineOf(cameras);
    os::installDeviceWorld(world);
    world->settle();
    double enumMs = 0, romMs = 0, readyMs = 0, requests = 0;
    std::int32_t count = 0;
    for (auto _ : state) {
        const std::uint64_t before = world->camera(0).requestCount();
        const auto t0 = Steady::now();
        const bool enumerated = TAVIX_EnumDevs() != 0;
        const auto t1 = Steady::now();
        const bool detected = TAVIX_QueryExtRom() != 0;
        const auto t2 = Steady::now();
        std::uint8_t n = 0;
        TAVIX_GetDevCount(&n);
        count = n;
        requests = static_cast<double>(world->camera(0).requestCount() - before);
        TAVIX_FreeDevs();
        if (!enumerated || !detected || count != cameras) {
            state.SkipWithError("line not ready");
            break;
        }
        enumMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
        romMs = std::chrono::duration<double, std::milli>(t2 - t1).count();
        {
            NullLayer layer((dir / "LumoMP").wstring());
            tool::CLumoMPDlg dlg(layer);
            const auto t3 = Steady::now();
            dlg.OnInitDialog();
            readyMs = std::chrono::duration<double, std::milli>(Steady::now() - t3).count();
            layer.Pump();
        }
    }
    state.counters["enum_ms"] = enumMs;
    state.counters["rom_detect_ms"] = romMs;
    state.counters["ready_ms"] = readyMs;
    state.counters["registered"] = count;
    state.counters["requests_per_camera"] = requests;
    state.counters["serial_enum_ms"] = cameras * (600.0 + requests * kLatencyUs / 1000.0);
    os::installDeviceWorld(nullptr);
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_LineReady)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Arg(128)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

BENCHMARK(BM_BlankBlocks)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"quarter_blank", "em"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK(BM_VerifyCost)
    ->ArgsProduct({{0, 1}, {1, 16}})
    ->ArgNames({"em", "cameras"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

BENCHMARK(BM_UpgradeRun)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
