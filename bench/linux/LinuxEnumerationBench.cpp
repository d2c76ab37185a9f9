// An enumeration in the Linux world over a stand-in sysfs tree of 1, 16 and 64 cameras (each a
// capture and a metadata node), as the registry makes it: the walk of the candidates, then per
// candidate its property bag, its setup entry and its handle. Counters: node opens per
// enumeration and time per camera. The fakes answer at once, so the figures are the library's
// own cost (sysfs reads, descriptor walks, opens) without a camera's.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/LinuxWorld.h"
#include "tests/linux/FakeLinux.h"

namespace {

using namespace lumo::os;
using namespace lumo::os::linuxworld;
using namespace lumo::os::linuxworld::testing;

struct Line {
    FakeSysfs tree;
    std::shared_ptr<FakeVideoIo> io = std::make_shared<FakeVideoIo>();

    explicit Line(int cameras) {
        for (int i = 0; i < cameras; ++i) {
            FakeSysfs::Camera c;
            c.port = "1-" + std::to_string(i / 7 + 1) + "." + std::to_string(i % 7 + 1);  // behind hubs
            c.serial = "SN" + std::to_string(i) + "\n";
            c.descriptors = cameraDescriptors({{4, guids::kVendorXu}, {6, guids::kH264Xu}});
            const std::string capture = "video" + std::to_string(2 * i), meta = "video" + std::to_string(2 * i + 1);
            tree.addNode(c, capture, 0);
            tree.addNode(c, meta, 1);
            io->cameras[tree.devNode(capture)] = FakeCamera{};
            FakeCamera m;
            m.caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
            io->cameras[tree.devNode(meta)] = m;
        }
    }
    LinuxWorldConfig config() const { return {tree.sysRoot(), tree.devRoot(), io, false, tree.procRoot()}; }
};

// The walk alone: one sysfs scan with each node asked its capabilities.
void BM_CandidateWalk(benchmark::State& state) {
    const int cameras = static_cast<int>(state.range(0));
    Line line(cameras);
    CLinuxWorld world(line.config());
    const int opensBefore = line.io->opens;
    for (auto _ : state) {
        std::shared_ptr<IEnumMoniker> walk;
        world.CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk);
        benchmark::DoNotOptimize(walk);
    }
    state.counters["opens"] =
        benchmark::Counter(static_cast<double>(line.io->opens - opensBefore) / static_cast<double>(state.iterations()));
    state.counters["per_camera"] = benchmark::Counter(static_cast<double>(state.iterations()) * cameras,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The registry's whole enumeration: walk, property bags, setup entries, handles.
void BM_Enumeration(benchmark::State& state) {
    const int cameras = static_cast<int>(state.range(0));
    Line line(cameras);
    CLinuxWorld world(line.config());
    const int opensBefore = line.io->opens;
    for (auto _ : state) {
        std::shared_ptr<IEnumMoniker> walk;
        world.CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk);
        std::vector<std::unique_ptr<IDeviceHandle>> handles;
        for (std::shared_ptr<IMoniker> m; walk && walk->Next(&m) == S_OK;) {
            std::shared_ptr<IPropertyBag> bag;
            m->BindToStorage(&bag);
            std::wstring path;
            bag->Read(L"DevicePath", path);
            SetupDevice entry;
            if (!world.SetupDeviceOfInterface(path, &entry)) state.SkipWithError("a camera had no setup entry");
            std::uint32_t err = 0;
            handles.push_back(world.CreateFile(path, 0xC0000000, 0, 0x40000080, &err));
            if (!handles.back()) state.SkipWithError("a camera did not open");
        }
        if (handles.size() != static_cast<std::size_t>(cameras)) state.SkipWithError("cameras missing");
    }
    state.counters["opens"] =
        benchmark::Counter(static_cast<double>(line.io->opens - opensBefore) / static_cast<double>(state.iterations()));
    state.counters["per_camera"] = benchmark::Counter(static_cast<double>(state.iterations()) * cameras,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_CandidateWalk)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Enumeration)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
