// What a run's end costs the station: 16 cameras ending at once, each writing its CSV line and
// its history row (one synced transaction each) through the run report, as the workers do.
// Counters: ms_per_camera (the iteration's wall time over 16) and slowest_camera_ms (the last
// camera's wait, queued behind the others). The folder is $LUMO_BENCH_DIR, else the system's
// temporary folder: put it on the station's kind of disk for a true figure.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "tool/RunReport.h"

namespace {

using namespace lumo::tool;

void BM_SixteenCamerasEndAtOnce(benchmark::State& state) {
    constexpr int kCameras = 16;
    const char* base = std::getenv("LUMO_BENCH_DIR");
    const auto dir = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
                     ("lumo-history-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    CRunReport report;
    report.SetPath((dir / CRunReport::kFileName).string());
    report.SetHistory({(dir / CRunReport::kHistoryFileName).string(), "bench", "v4.0.1000.0", true});
    const MP_IMAGE_INFO image{"fw.bin", 65536, 0x1234, std::string(64, 'a'), ""};
    double slowest = 0, total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::atomic<int> ready{0};
        std::vector<double> waits(kCameras);
        std::vector<std::thread> workers;
        for (int i = 0; i < kCameras; ++i) {
            workers.emplace_back([&, i] {
                MP_CAMERA_RESULT c;
                c.bDevIdx = static_cast<std::uint8_t>(i);
                c.szPort = "1-" + std::to_string(i + 1);
                c.szSerial = "SN" + std::to_string(i);
                c.eOutcome = MP_CAMERA_RESULT::Outcome::Ok;
                c.szPlan = "whole erase";
                c.dwMs = 30000;
                ready.fetch_add(1);
                while (ready.load() < kCameras) std::this_thread::yield();
                const auto t0 = std::chrono::steady_clock::now();
                std::string error;
                report.Append(image, c, &error);
                waits[static_cast<std::size_t>(i)] =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            });
        }
        for (auto& w : workers) w.join();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        for (double w : waits) slowest = std::max(slowest, w);
    }
    if (!report.TakeHistoryError().empty()) state.SkipWithError("history not written");
    state.counters["ms_per_camera"] = total / (static_cast<double>(state.iterations()) * kCameras);
    state.counters["slowest_camera_ms"] = slowest;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SixteenCamerasEndAtOnce)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
