// What a run's end costs the station: 16 cameras ending at once, each writing its CSV line and
// its history row (one synced transaction each) through the run report, as the workers do.
// Counters: ms_per_camera (the iteration's wall time over 16) and slowest_camera_ms (the last
// camera's wait, queued behind the others). The folder is $LUMO_BENCH_DIR, else the system's
// temporary folder: put it on the station's kind of disk for a true figure.
#include <sqlite3.h>
#include <sys/wait.h>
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

// Another process holds the history's write lock while four cameras end: the verdicts and CSV
// lines must not wait for it (each history write gives up after a short wait and keeps its row in
// memory); the rows go in once the lock frees.
void BM_FourCamerasWhileAnotherProcessHoldsTheLock(benchmark::State& state) {
    constexpr int kCameras = 4;
    const char* base = std::getenv("LUMO_BENCH_DIR");
    const auto dir = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
                     ("lumo-history-held-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string history = (dir / CRunReport::kHistoryFileName).string();
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CRunReport report;
        report.SetPath((dir / CRunReport::kFileName).string());
        report.SetHistory({history, "bench", "v4.0.1000.0", true});
        int go[2], done[2];
        if (::pipe(go) != 0 || ::pipe(done) != 0) {
            state.SkipWithError("pipe");
            break;
        }
        const pid_t holder = ::fork();
        if (holder == 0) {
            sqlite3* db = nullptr;
            sqlite3_open(history.c_str(), &db);
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            char c = 'h';
            if (::write(go[1], &c, 1) != 1 || ::read(done[0], &c, 1) != 1) ::_exit(1);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            ::_exit(0);
        }
        char c = 0;
        if (::read(go[0], &c, 1) != 1) state.SkipWithError("holder");
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int i = 0; i < kCameras; ++i)
            workers.emplace_back([&, i] {
                MP_CAMERA_RESULT r;
                r.bDevIdx = static_cast<std::uint8_t>(i);
                r.szPort = "1-" + std::to_string(i + 1);
                r.eOutcome = MP_CAMERA_RESULT::Outcome::Ok;
                std::string error;
                report.Append({"fw.bin", 65536, 0x1234, std::string(64, 'a'), ""}, r, &error);
            });
        for (auto& w : workers) w.join();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        if (::write(done[1], "r", 1) != 1) state.SkipWithError("release");
        int status = 0;
        ::waitpid(holder, &status, 0);
        for (int fd : {go[0], go[1], done[0], done[1]}) ::close(fd);
        state.ResumeTiming();
    }
    state.counters["ms_for_four_verdicts"] = total / static_cast<double>(state.iterations());
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FourCamerasWhileAnotherProcessHoldsTheLock)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
