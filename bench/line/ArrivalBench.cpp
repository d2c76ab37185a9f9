// Plug-to-verdict time of a good port on a continuous line, on the real clock: alone, beside a
// neighbour that answers in 200 ms a request, beside six ports whose contacts flap, and every
// port's time when 255 cameras (all the library holds) are plugged at once. Each arrival is admitted by a worker of its
// own, so none of them should slow the good port; a benchmark, not a test: it prints its figures.
//
//   build/bench/line_arrival_bench [repeats]      (default 8)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/NullLayer.h"
#include "platform/DeviceWorld.h"
#include "platform/Guid.h"
#include "platform/emu/EmuWorld.h"
#include "sdk/LumoSDK.h"
#include "tool/ContinuousLine.h"

namespace {

using namespace lumo;
using Steady = std::chrono::steady_clock;
using os::emu::CameraConfig;

constexpr std::uint32_t kLatencyUs = 250;  // a good camera's request time (the other benches' too)
constexpr std::uint32_t kBytes = 2048;

using bench::NullLayer;

std::vector<std::uint8_t> Image() {
    std::vector<std::uint8_t> img(kBytes);
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>((i * 7 + 1) % 251);
    return img;
}

// The camera's procedure of this bench: the image written and read back (the same for every
// scenario, so only the line's own handling differs).
bool Flash(std::uint8_t idx, tool::MP_CAMERA_RESULT& result) {
    static const std::vector<std::uint8_t> img = Image();
    if (TAVIX_ExtRomWriteEnable(1, idx) == 0) return false;
    for (std::uint32_t a = 0; a < kBytes; a += 32)
        if (tool::CycleCancelled() || TAVIX_ExtRomWrite(static_cast<std::uint16_t>(a), 32, img.data() + a, idx) == 0)
            return false;
    std::vector<std::uint8_t> back(kBytes);
    for (std::uint32_t a = 0; a < kBytes; a += 256)
        if (tool::CycleCancelled() || TAVIX_ExtRomRead(static_cast<std::uint16_t>(a), 256, back.data() + a, idx) == 0)
            return false;
    if (back != img) return false;
    result.eOutcome = tool::MP_CAMERA_RESULT::Outcome::Ok;
    return true;
}

struct Scenario {
    std::shared_ptr<os::emu::EmuWorld> world = std::make_shared<os::emu::EmuWorld>();
    NullLayer layer{L"/tmp/line-arrival-bench"};
    std::mutex mu;
    std::map<std::string, Steady::time_point> verdictAt;  // by serial
    std::unique_ptr<tool::CContinuousLine> line;
    TAVIX_NOTICE_RECIPIENT recipient{};

    static void Notice(void* context, std::uint32_t type, const TAVIX_DEVICE_INTERFACE_NOTICE* n) {
        auto* s = static_cast<Scenario*>(context);
        const auto video = os::guids::kVideoCaptureInterfaceClass.toBytes();
        if (n == nullptr || n->dbcc_name == nullptr || !std::equal(video.begin(), video.end(), n->dbcc_classguid))
            return;
        const std::wstring path = n->dbcc_name;
        s->layer.PostToWindowThread([s, type, path] {
            if (type == TAVIX_DBT_DEVICEARRIVAL) s->line->OnArrival(path);
            if (type == TAVIX_DBT_DEVICEREMOVECOMPLETE) s->line->OnRemoval(path);
        });
    }

    Scenario() {
        os::installDeviceWorld(world);
        TAVIX_SetKeepDevIndices(1);
        tool::CContinuousLine::Settings settings;
        line = std::make_unique<tool::CContinuousLine>(
            layer, settings, Flash, [](std::uint8_t) { return tool::ProofOfRom::Differs; },
            [this](const tool::MP_CAMERA_RESULT& r) {
                std::lock_guard lock(mu);
                verdictAt.emplace(r.szSerial, Steady::now());
            });
        recipient.callback = &Scenario::Notice;
        recipient.context = this;
        TAVIX_DeviceChangeRegister(&recipient);
        line->Start();
    }
    ~Scenario() {
        line->StopNow();  // a neighbour crawling through its enumeration is not waited for
        line->Stop();
        TAVIX_DeviceChangeUnregister();
        line.reset();
        TAVIX_FreeDevs();
        os::installDeviceWorld(nullptr);
    }
    static CameraConfig Camera(const std::string& port, const std::string& serial, std::uint32_t latencyUs) {
        CameraConfig c;
        c.name = c.instance = serial;
        c.rom = os::emu::RomKind::Eeprom;
        c.eepromBytes = kBytes;
        c.port = port;
        c.serial = serial;
        c.latencyUs = latencyUs;
        return c;
    }
    // Serves the window thread until every serial has its verdict; the seconds from plug to it.
    std::vector<double> WaitFor(const std::map<std::string, Steady::time_point>& plugged) {
        const auto end = Steady::now() + std::chrono::minutes(10);
        for (;;) {
            layer.Pump();
            {
                std::lock_guard lock(mu);
                bool all = true;
                for (const auto& [serial, at] : plugged) all = all && verdictAt.count(serial);
                if (all || Steady::now() > end) break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::vector<double> out;
        std::lock_guard lock(mu);
        for (const auto& [serial, at] : plugged) {
            const auto v = verdictAt.find(serial);
            out.push_back(v == verdictAt.end() ? -1.0 : std::chrono::duration<double>(v->second - at).count());
        }
        return out;
    }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The good port's plug-to-verdict time, with whatever the neighbours do started first.
double GoodPort(int repeat, const std::function<void(Scenario&, std::atomic<bool>&)>& neighbours) {
    Scenario s;
    std::atomic<bool> stop{false};
    std::thread beside([&] { neighbours(s, stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::map<std::string, Steady::time_point> plugged;
    const std::string serial = "G" + std::to_string(repeat);
    plugged[serial] = Steady::now();
    s.world->addCamera(Scenario::Camera("1-1", serial, kLatencyUs));
    const double t = s.WaitFor(plugged).front();
    stop = true;
    beside.join();
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    std::vector<double> alone, slow, flapping;
    for (int r = 0; r < repeats; ++r) {
        alone.push_back(GoodPort(r, [](Scenario&, std::atomic<bool>&) {}));
        slow.push_back(GoodPort(r, [](Scenario& s, std::atomic<bool>&) {
            s.world->addCamera(Scenario::Camera("1-2", "SLOW", 200'000));  // 200 ms a request
        }));
        flapping.push_back(GoodPort(r, [](Scenario& s, std::atomic<bool>& stop) {
            std::vector<std::size_t> cams;
            for (int p = 0; p < 6; ++p)
                cams.push_back(s.world->addCamera(
                    Scenario::Camera("1-" + std::to_string(p + 3), "F" + std::to_string(p), kLatencyUs)));
            for (int turn = 0; !stop; ++turn) {  // every contact opens and closes every 30 ms
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
                for (std::size_t c : cams) turn % 2 ? s.world->plug(c) : s.world->unplug(c);
            }
        }));
    }
    const double a = Median(alone), b = Median(slow), c = Median(flapping);
    std::printf(
        "good port, plug to verdict (median of %d): alone %.3f s; beside a camera at 200 ms a request "
        "%.3f s (%+.1f %%); beside 6 flapping ports %.3f s (%+.1f %%)\n",
        repeats, a, b, (b / a - 1) * 100, c, (c / a - 1) * 100);

    // 255 cameras at once (what the library holds): each one's plug to verdict, against one
    // camera's cycle alone.
    Scenario s;
    std::map<std::string, Steady::time_point> plugged;
    for (int p = 0; p < 255; ++p) {
        const std::string serial = "M" + std::to_string(p);
        plugged[serial] = Steady::now();
        s.world->addCamera(Scenario::Camera("2-" + std::to_string(p + 1), serial, kLatencyUs));
    }
    std::vector<double> times = s.WaitFor(plugged);
    std::sort(times.begin(), times.end());
    const double within = a * 2;
    const auto late = std::count_if(times.begin(), times.end(), [&](double t) { return t < 0 || t > within; });
    std::printf(
        "255 ports plugged at once: verdicts after %.3f s (fastest), %.3f s (median), %.3f s (slowest); "
        "%ld of 255 later than two single-camera cycles (%.3f s)\n",
        times.front(), times[times.size() / 2], times.back(), static_cast<long>(late), within);
    return 0;
}
