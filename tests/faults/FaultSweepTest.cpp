// The fault sweep: upgrade runs on emulated lines with one faulty camera at a time, the fault
// placed anywhere in the run (enumeration and ROM detection included). Whatever goes wrong,
// the verdict must hold:
//   - a camera called OK holds the image (read from the camera model, not through the library);
//   - a run called good has every camera of the line served and OK;
//   - a camera that is not OK says why;
//   - every run ends.
// With the default settings (no ExpectedCount), faults in the enumeration of a line of several
// cameras must leave every camera of the line accounted for: a result line at its port.
// Each case names its fault in line-file form, so it can be replayed with LumoMP on a line file.
// Further cases narrow the run (Specific Sector, DevSelect), repeat it, and let another program
// hold a camera.
//
// LUMO_FAULT_SWEEP=quick runs a smaller set (the default under ThreadSanitizer), =full a
// denser one with every fault on every camera of a line in turn (several minutes).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/DeviceWorld.h"
#include "platform/TextConv.h"
#include "platform/emu/EmuProcessLock.h"
#include "platform/emu/EmuWorld.h"
#include "platform/emu/VirtualClock.h"
#include "sdk/LumoSDK.h"
#include "tests/tool/RecordingDialogLayer.h"
#include "tool/ControlIds.h"
#include "tool/LumoMPDlg.h"

namespace lumo::tool::test {
namespace {

using lumo::os::emu::CameraConfig;
using lumo::os::emu::EmuWorld;
using lumo::os::emu::Faults;
using lumo::os::emu::RomKind;
using lumo::os::emu::VirtualClock;

// Cameras of a line differ in their product id only, so a result can be traced to its camera.
constexpr std::uint16_t kPidBase = 0x7500;
// Real time a run may take before it counts as hung (the clock is virtual: a run takes
// well under a second even under a sanitizer).
constexpr auto kRunTimeout = std::chrono::seconds(60);

enum class RomCase { Spi, SpiEm, Eeprom2K, Eeprom32K };

struct LineCase {
    int cameras;
    RomCase rom;
    bool preImaged;  // the ROMs hold another image (same chip, same header) before the run
};

std::uint32_t romBytes(RomCase rom) {
    return rom == RomCase::Eeprom2K ? 2048 : rom == RomCase::Eeprom32K ? 32768 : 65536;
}

std::string lineName(const LineCase& line) {
    static const char* const kRom[] = {"Spi", "SpiEm", "Eeprom2K", "Eeprom32K"};
    return std::to_string(line.cameras) + "x" + kRom[static_cast<int>(line.rom)] +
           (line.preImaged ? "PreImaged" : "Blank");
}
void PrintTo(const LineCase& line, std::ostream* os) {
    *os << lineName(line);
}

// An image for the line's chip and ROM: signature "ED" and the ROM size (512-byte units) in the
// header, and a pattern that never holds 0xFF. `seed` tells two images apart.
std::vector<std::uint8_t> makeImage(std::size_t size, std::uint32_t rom, unsigned seed) {
    std::vector<std::uint8_t> img(size);
    for (std::size_t i = 0; i < size; ++i) img[i] = static_cast<std::uint8_t>((i * (7 + 6 * seed) + 1 + seed) % 251);
    img[0x40] = 'E';
    img[0x41] = 'D';
    img[0x46] = img[0x56] = static_cast<std::uint8_t>(rom / 512);
    return img;
}

struct Fault {
    enum class Kind { None, FailRequest, VanishAt, FailSelector, FlashBusy, SpiStuck };
    Kind kind = Kind::None;
    std::uint64_t value = 0;
    std::size_t camera = 0;  // line position of the faulty camera

    void applyTo(Faults& f) const {
        switch (kind) {
            case Kind::None:
                break;
            case Kind::FailRequest:
                f.failRequest = value;
                break;
            case Kind::VanishAt:
                f.vanishAtRequest = value;
                break;
            case Kind::FailSelector:
                f.failSelector = static_cast<int>(value);
                break;
            case Kind::FlashBusy:
                f.flashBusyForever = true;
                break;
            case Kind::SpiStuck:
                f.spiEngineStuck = true;
                break;
        }
    }
    // In line-file form.
    std::string text() const {
        std::ostringstream s;
        s << "[camera " << camera << "] ";
        switch (kind) {
            case Kind::None:
                return "no fault";
            case Kind::FailRequest:
                s << "fail_request = " << value;
                break;
            case Kind::VanishAt:
                s << "vanish_at = " << value;
                break;
            case Kind::FailSelector:
                s << "fail_selector = 0x" << std::hex << value;
                break;
            case Kind::FlashBusy:
                s << "flash_busy = yes";
                break;
            case Kind::SpiStuck:
                s << "spi_stuck = yes";
                break;
        }
        return s.str();
    }
};

// What one run showed.
struct RunRecord {
    std::vector<std::string> violations;
    bool success = false;
    bool refused = false;                            // "Upgrade FW" was off, or the click was refused
    int caught = 0;                                  // cameras failed with a reason
    int proven = 0;                                  // cameras OK whose ROM holds the image
    std::vector<std::uint64_t> requests;             // per line camera: requests received
    std::vector<std::uint64_t> atClick;              // per line camera: requests before the click
    std::vector<std::string> lines;                  // port, plan, result and reason of each result line
    std::vector<std::set<std::uint32_t>> selectors;  // per line camera: vendor selectors used
    std::vector<std::vector<std::uint8_t>> roms;     // per line camera: its ROM after the run
    std::vector<std::wstring> boxes;                 // the message boxes' texts, in order
};

struct Totals {
    int runs = 0, refused = 0, caught = 0, proven = 0;
};
Totals g_totals;

class PrintTotals : public ::testing::Environment {
public:
    void TearDown() override {
        std::printf("fault sweep: %d runs (%d refused before any write), %d faults caught, %d OKs proven\n",
                    g_totals.runs, g_totals.refused, g_totals.caught, g_totals.proven);
    }
};
const auto* const g_printTotals = ::testing::AddGlobalTestEnvironment(new PrintTotals);

// How densely faults are placed: points in the enumeration; the first requests of the ROM
// detection one by one (where one camera's failure used to stop the others' detection), then
// points over the rest of it; points over the whole run; and whether every fault goes on every
// camera of the line in turn (or on one camera, changing from fault to fault).
struct Density {
    int enumeration, detectionHead, detection, whole;
    bool everyPosition;
};

Density sweepDensity() {
    constexpr Density kQuick{1, 2, 4, 4, false}, kStandard{2, 6, 12, 8, false}, kFull{4, 12, 24, 12, true};
    if (const char* v = std::getenv("LUMO_FAULT_SWEEP")) {
        const std::string s(v);
        if (s == "full") return kFull;
        if (s == "quick") return kQuick;
    }
#if defined(__SANITIZE_THREAD__)
    constexpr bool kThreadSanitizer = true;
#else
    constexpr bool kThreadSanitizer = false;
#endif
    return kThreadSanitizer ? kQuick : kStandard;
}

// n request numbers spread evenly over [first, last], both ends included.
std::vector<std::uint64_t> spread(std::uint64_t first, std::uint64_t last, int n) {
    std::vector<std::uint64_t> out;
    if (last < first || n <= 0) return out;
    const std::uint64_t span = last - first;
    if (span + 1 <= static_cast<std::uint64_t>(n)) {
        for (std::uint64_t k = first; k <= last; ++k) out.push_back(k);
        return out;
    }
    for (int i = 0; i < n; ++i) out.push_back(first + (n == 1 ? 0 : span * static_cast<std::uint64_t>(i) / (n - 1)));
    return out;
}

class FaultSweep : public ::testing::TestWithParam<LineCase> {
protected:
    void SetUp() override {
        // A fresh folder of its own under the system's temporary folder.
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        do m_dir = base / ("lumomp-faults-" + std::to_string(random()));
        while (!std::filesystem::create_directory(m_dir));
        const LineCase& line = GetParam();
        const std::uint32_t rom = romBytes(line.rom);
        // The whole-erase plan writes at least 16 KB and 32 bytes whatever the image's length.
        m_image = makeImage(line.rom == RomCase::Eeprom2K ? 2048 : 16384, rom, 0);
        if (line.preImaged) m_preImage = makeImage(m_image.size(), rom, 1);
        std::ofstream(m_dir / "fw.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(m_image.data()), static_cast<std::streamsize>(m_image.size()));
        // The fixture's size is known: a camera that never registered must not go unnoticed.
        std::ofstream(m_dir / "LumoMP.ini") << "[SETTING]\nBinFile=fw.bin\nExpectedCount=" << line.cameras << "\n";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    CameraConfig cameraConfig(int position) const {
        const LineCase& line = GetParam();
        CameraConfig c;
        c.name = c.instance = "cam" + std::to_string(position);
        c.pid = static_cast<std::uint16_t>(kPidBase + position);
        c.em = line.rom == RomCase::SpiEm;
        if (line.rom == RomCase::Eeprom2K || line.rom == RomCase::Eeprom32K) {
            c.rom = RomKind::Eeprom;
            c.eepromBytes = romBytes(line.rom);
        }
        c.image = m_preImage;
        // Held by another program: its ROM lives in a file, whose lock the test holds.
        if (position == m_heldElsewhere) c.romFile = (m_dir / ("camera-" + std::to_string(position) + ".rom")).string();
        return c;
    }

    std::shared_ptr<EmuWorld> buildWorld(const Fault& fault) const {
        auto world = std::make_shared<EmuWorld>();
        for (int i = 0; i < GetParam().cameras; ++i) {
            CameraConfig c = cameraConfig(i);
            if (fault.kind != Fault::Kind::None && fault.camera == static_cast<std::size_t>(i)) fault.applyTo(c.faults);
            world->addCamera(c);
        }
        return world;
    }

    bool holdsImage(const std::vector<std::uint8_t>& rom) const {
        return rom.size() >= m_image.size() && std::equal(m_image.begin(), m_image.end(), rom.begin());
    }

    // Per camera: the requests that enumeration and then ROM detection leave behind.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> detectionRegions() {
        auto clock = VirtualClock::install();
        auto world = buildWorld(Fault{});
        lumo::os::installDeviceWorld(world);
        world->settle();
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out(static_cast<std::size_t>(GetParam().cameras));
        TAVIX_EnumDevs();
        for (std::size_t i = 0; i < out.size(); ++i) out[i].first = world->camera(i).requestCount();
        TAVIX_QueryExtRom();
        for (std::size_t i = 0; i < out.size(); ++i) out[i].second = world->camera(i).requestCount();
        TAVIX_FreeDevs();
        lumo::os::installDeviceWorld(nullptr);
        world.reset();
        lumo::os::installClock(nullptr);
        return out;
    }

    // One run as the operator makes it: open the window (enumeration and detection), click
    // "Upgrade FW", wait for the end. Runs on its own thread, which is the window thread.
    RunRecord runOnce(const Fault& fault) {
        RunRecord rec;
        const int n = GetParam().cameras;
        auto clock = VirtualClock::install();
        auto world = buildWorld(fault);
        lumo::os::installDeviceWorld(world);
        world->settle();  // the plug-in notices go to nobody: the window enumerates by itself
        {
            RecordingDialogLayer layer((m_dir / "LumoMP").wstring());
            CLumoMPDlg dlg(layer);
            std::optional<MP_RUN_SUMMARY> summary;
            dlg.SetRunEndedHandler([&](const MP_RUN_SUMMARY& s) { summary = s; });
            dlg.OnInitDialog();
            world->settle();
            while (layer.Pump()) {
            }
            for (int i = 0; i < n; ++i) rec.atClick.push_back(world->camera(static_cast<std::size_t>(i)).requestCount());
            const bool clickable = layer.enabled[IDC_BUTTON_UPGRADE_FW];
            const std::size_t boxesBefore = layer.boxes.size();
            if (clickable) {
                dlg.OnBnClickedButtonUpgradeFwMp();
                dlg.WaitForRunEnd();
            }
            const std::wstring statusAtEnd = layer.texts[IDC_STATIC_STATUS];
            while (layer.Pump()) {
            }
            judge(rec, clickable, summary, statusAtEnd, layer.boxes.size() > boxesBefore, *world);
            if (summary && !summary->bRefused && m_devSelect == 0) judgeAccounts(rec, *summary);
            if (summary)
                for (const auto& r : summary->cameras)
                    rec.lines.push_back(r.szPort + " " + r.szPlan + " " + std::to_string(static_cast<int>(r.eOutcome)) +
                                        " " + r.szReason);
            // The notices that follow a failed run (a camera that left) must not make the window
            // look like a good run: the failed run's results stay on show.
            if (summary && !summary->bRefused && !summary->bSuccess &&
                (layer.shownResults.empty() || layer.shownResults.back().bSuccess ||
                 layer.shownResults.back().bInProgress))
                rec.violations.push_back("after the run the window no longer shows its failures");
            if (layer.offThreadCalls != 0) rec.violations.push_back("window controls used off the window thread");
            for (const auto& box : layer.boxes) rec.boxes.push_back(box.text);
        }
        for (int i = 0; i < n; ++i) {
            auto& cam = world->camera(static_cast<std::size_t>(i));
            rec.requests.push_back(cam.requestCount());
            std::set<std::uint32_t> sel;
            for (const auto& r : cam.requests())
                if (r.isVendor()) sel.insert(r.selector);
            rec.selectors.push_back(std::move(sel));
            rec.roms.push_back(cam.rom());
        }
        lumo::os::installDeviceWorld(nullptr);
        world.reset();
        lumo::os::installClock(nullptr);
        return rec;
    }

    void judge(RunRecord& rec, bool clickable, const std::optional<MP_RUN_SUMMARY>& summary,
               const std::wstring& statusAtEnd, bool boxShown, EmuWorld& world) const {
        const int n = GetParam().cameras;
        auto say = [&rec](const std::string& s) { rec.violations.push_back(s); };
        rec.refused = !clickable || (summary && summary->bRefused);
        if (!clickable) {
            // Nothing could be started: the window shows no camera ready, which is no success.
            if (statusAtEnd == kStatusReady) say("\"Upgrade FW\" is off but the status says ready");
            return;
        }
        if (!summary) {
            say("the run ended without a result");
            return;
        }
        if (summary->bRefused) {
            // Refused at the click (a camera of the line missing, say): a message box says why.
            if (!boxShown) say("the click was refused without a message box");
            if (summary->bSuccess) say("a refused click is called good");
        }
        bool allOk = !summary->cameras.empty();
        for (const auto& r : summary->cameras) {
            const int pos = r.wPid - kPidBase;
            const std::string who = "camera index " + std::to_string(r.bDevIdx);
            if (r.eOutcome == MP_CAMERA_RESULT::Outcome::Ok) {
                if (pos < 0 || pos >= n) {
                    say(who + " is OK but cannot be traced to a camera of the line");
                    continue;
                }
                const auto rom = world.camera(static_cast<std::size_t>(pos)).rom();
                // Nothing beyond the image but the erased state (an earlier image is as long).
                if (std::any_of(rom.begin() + static_cast<long>(std::min(rom.size(), m_image.size())), rom.end(),
                                [](std::uint8_t b) { return b != 0xFF; }))
                    say(who + " is OK but its ROM holds more than the image");
                if (!holdsImage(rom)) {
                    std::size_t at = 0;
                    while (at < m_image.size() && at < rom.size() && rom[at] == m_image[at]) ++at;
                    char buf[96];
                    std::snprintf(buf, sizeof buf, " (camera %d) is OK but its ROM differs from the image at 0x%04zX",
                                  pos, at);
                    say(who + buf);
                    continue;
                }
                ++rec.proven;
            } else {
                allOk = false;
                if (r.szReason.empty())
                    say(who + " is not OK and gives no reason");
                else
                    ++rec.caught;
            }
        }
        rec.success = summary->bSuccess;
        // A camera nobody chose keeps its ROM, whatever happened to the chosen one.
        if (m_devSelect != 0)
            for (int i = 0; i < n; ++i)
                if (i != static_cast<int>(m_devSelect) - 1 && world.camera(static_cast<std::size_t>(i)).rom() != initialRom())
                    say("camera " + std::to_string(i) + " was not chosen but its ROM changed");
        if (summary->bSuccess && m_devSelect != 0) {
            if (!allOk || summary->cameras.size() != 1 ||
                summary->cameras[0].wPid - kPidBase != static_cast<int>(m_devSelect) - 1)
                say("a DevSelect run is called good but not the chosen camera alone is OK");
        } else if (summary->bSuccess) {
            if (!allOk) say("the run is called good while a served camera is not OK");
            for (int i = 0; i < n; ++i) {
                const bool served = std::any_of(summary->cameras.begin(), summary->cameras.end(),
                                                [&](const MP_CAMERA_RESULT& r) { return r.wPid - kPidBase == i; });
                if (!served)
                    say("the run is called good but camera " + std::to_string(i) + " of the line was not served");
            }
        } else if (!summary->bRefused && statusAtEnd == kStatusReady) {
            say("the run failed but the status says ready");
        }
    }

    // Every camera of the line has exactly one result line, at its port (the line's cameras sit
    // in ports "1-1", "1-2", ... by position).
    void judgeAccounts(RunRecord& rec, const MP_RUN_SUMMARY& summary) const {
        for (int i = 0; i < GetParam().cameras; ++i) {
            const std::string port = "1-" + std::to_string(i + 1);
            const auto lines = std::count_if(summary.cameras.begin(), summary.cameras.end(),
                                             [&](const MP_CAMERA_RESULT& r) { return r.szPort == port; });
            if (lines != 1)
                rec.violations.push_back("camera " + std::to_string(i) + " (port " + port + ") has " +
                                         std::to_string(lines) + " result lines");
        }
    }

    // The station as it comes, without the fixture's size, and any further keys.
    void useDefaultSettings(const std::string& more = {}) const {
        std::ofstream(m_dir / "LumoMP.ini", std::ios::trunc) << "[SETTING]\nBinFile=fw.bin\n" << more;
    }

    // Runs one case with a bound on its real time; a run that does not end stops the program,
    // since its threads cannot be taken back.
    RunRecord runBounded(const Fault& fault) {
        std::packaged_task<RunRecord()> task([this, fault] { return runOnce(fault); });
        auto result = task.get_future();
        std::thread t(std::move(task));
        if (result.wait_for(kRunTimeout) != std::future_status::ready) {
            ADD_FAILURE() << lineName(GetParam()) << ", " << fault.text() << ": the run did not end within "
                          << kRunTimeout.count() << " s";
            std::fflush(stdout);
            std::_Exit(1);
        }
        t.join();
        RunRecord rec = result.get();
        ++g_totals.runs;
        g_totals.refused += rec.refused ? 1 : 0;
        g_totals.caught += rec.caught;
        g_totals.proven += rec.proven;
        return rec;
    }

    // A camera's ROM before the run.
    std::vector<std::uint8_t> initialRom() const {
        std::vector<std::uint8_t> rom(romBytes(GetParam().rom), 0xFF);
        std::copy(m_preImage.begin(), m_preImage.end(), rom.begin());
        return rom;
    }

    std::filesystem::path m_dir;
    std::vector<std::uint8_t> m_image, m_preImage;
    std::uint32_t m_devSelect = 0;  // the run's "DevSelect"
    int m_heldElsewhere = -1;       // line position of a camera another program holds
};

TEST_P(FaultSweep, EveryVerdictHolds) {
    const LineCase& line = GetParam();
    const Density d = sweepDensity();

    const auto regions = detectionRegions();
    const RunRecord clean = runBounded(Fault{});
    {
        SCOPED_TRACE(lineName(line) + ", no fault");
        for (const auto& v : clean.violations) ADD_FAILURE() << v;
        ASSERT_TRUE(clean.success) << "the line must upgrade cleanly without a fault";
        ASSERT_EQ(clean.proven, line.cameras);
    }

    std::vector<Fault> faults;
    for (int pos = 0; pos < line.cameras; ++pos) {
        const auto p = static_cast<std::size_t>(pos);
        std::set<std::uint64_t> ks;
        for (auto k : spread(1, regions[p].first, d.enumeration)) ks.insert(k);
        const std::uint64_t detectionStart = regions[p].first + 1;
        for (auto k : spread(detectionStart, detectionStart + d.detectionHead - 1, d.detectionHead))
            if (k <= regions[p].second) ks.insert(k);
        for (auto k : spread(detectionStart, regions[p].second, d.detection)) ks.insert(k);
        for (auto k : spread(1, clean.requests[p], d.whole)) ks.insert(k);
        std::vector<Fault> mine;
        for (auto k : ks) {
            mine.push_back({Fault::Kind::FailRequest, k, p});
            mine.push_back({Fault::Kind::VanishAt, k, p});
        }
        for (auto s : clean.selectors[p]) mine.push_back({Fault::Kind::FailSelector, s, p});
        mine.push_back({Fault::Kind::FlashBusy, 0, p});
        mine.push_back({Fault::Kind::SpiStuck, 0, p});
        faults.insert(faults.end(), mine.begin(), mine.end());
    }
    if (!d.everyPosition && line.cameras > 1) {
        // One position a fault, in turn: every place in the run still meets every camera.
        std::vector<Fault> turned;
        std::size_t i = 0;
        for (const auto& f : faults)
            if (f.camera == 0) {
                Fault g = f;
                g.camera = i++ % static_cast<std::size_t>(line.cameras);
                // keep k within the request count of the camera it now goes to
                if (g.kind == Fault::Kind::FailRequest || g.kind == Fault::Kind::VanishAt)
                    g.value = std::min<std::uint64_t>(g.value, clean.requests[g.camera]);
                turned.push_back(g);
            }
        faults.swap(turned);
    }

    int runs = 0, refused = 0, caught = 0, proven = 0, broken = 0;
    for (const auto& fault : faults) {
        SCOPED_TRACE(lineName(line) + ", " + fault.text());
        const RunRecord rec = runBounded(fault);
        for (const auto& v : rec.violations) ADD_FAILURE() << v;
        ++runs;
        refused += rec.refused ? 1 : 0;
        caught += rec.caught;
        proven += rec.proven;
        broken += rec.violations.empty() ? 0 : 1;
    }
    std::string selectors;
    for (auto sel : clean.selectors[0]) {
        char buf[8];
        std::snprintf(buf, sizeof buf, " 0x%02X", static_cast<unsigned>(sel));
        selectors += buf;
    }
    std::printf(
        "%s: %d runs with a fault (%d broke the verdict, %d refused), %d faults caught, %d OKs proven "
        "(requests per camera %llu, detection %llu..%llu, selectors%s)\n",
        lineName(line).c_str(), runs, broken, refused, caught, proven,
        static_cast<unsigned long long>(clean.requests[0]), static_cast<unsigned long long>(regions[0].first + 1),
        static_cast<unsigned long long>(regions[0].second), selectors.c_str());
}

// Lines of several cameras with the default settings: a fault at any request of a camera's
// enumeration (identification, parameter query) or the first ones of its ROM detection.
class FaultSweepDefaults : public FaultSweep {};

TEST_P(FaultSweepDefaults, EveryCameraIsAccountedFor) {
    const LineCase& line = GetParam();
    useDefaultSettings();
    const auto regions = detectionRegions();
    int runs = 0, broken = 0;
    for (int pos = 0; pos < line.cameras; ++pos) {
        const auto p = static_cast<std::size_t>(pos);
        for (std::uint64_t k = 1; k <= regions[p].first + 2; ++k) {
            for (const auto kind : {Fault::Kind::FailRequest, Fault::Kind::VanishAt}) {
                const Fault fault{kind, k, p};
                SCOPED_TRACE(lineName(line) + ", default settings, " + fault.text());
                const RunRecord rec = runBounded(fault);
                for (const auto& v : rec.violations) ADD_FAILURE() << v;
                ++runs;
                broken += rec.violations.empty() ? 0 : 1;
            }
        }
    }
    std::printf("%s, default settings: %d runs with a fault in enumeration (%d lost a camera or broke the verdict)\n",
                lineName(line).c_str(), runs, broken);
}

std::vector<LineCase> allLines() {
    std::vector<LineCase> out;
    for (int cameras : {1, 3})
        for (RomCase rom : {RomCase::Spi, RomCase::SpiEm, RomCase::Eeprom2K, RomCase::Eeprom32K})
            for (bool pre : {false, true}) out.push_back({cameras, rom, pre});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Lines, FaultSweep, ::testing::ValuesIn(allLines()),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return lineName(info.param); });

// Settings written the way people write them ("Verify=yes", "ExpectedCount=two") never turn a
// guard off: with a fault anywhere in the run, every verdict still holds and every camera is
// accounted for; a count that cannot be read refuses every run before anything is written.
TEST_P(FaultSweepDefaults, MisreadSettingsTurnNoGuardOff) {
    const LineCase& line = GetParam();
    const Density d = sweepDensity();
    for (const char* more : {"Verify=yes\n", "Verify=0x1\nExpectedCount=two\n"}) {
        useDefaultSettings(more);
        const RunRecord clean = runBounded(Fault{});
        const bool refusing = std::string(more).find("ExpectedCount=two") != std::string::npos;
        std::vector<Fault> faults = {Fault{}};
        for (auto k : spread(1, clean.requests[1], d.whole * 2)) {
            faults.push_back({Fault::Kind::FailRequest, k, 1});
            faults.push_back({Fault::Kind::VanishAt, k, 1});
        }
        for (const Fault& fault : faults) {
            SCOPED_TRACE(lineName(line) + ", " + more + ", " + fault.text());
            const RunRecord rec = fault.kind == Fault::Kind::None ? clean : runBounded(fault);
            for (const auto& v : rec.violations) ADD_FAILURE() << v;
            if (refusing) {
                EXPECT_TRUE(rec.refused);
                EXPECT_EQ(rec.proven, 0);
            }
        }
    }
}

// Settings that narrow the run: the image written at a chosen sector (0, so the header is
// written and must be the chip's), and one chosen camera. With a fault anywhere on camera 1,
// every verdict holds, an OK camera holds the image and nothing beyond it, and a camera nobody
// chose keeps its ROM. An empty image in the sector mode is refused before anything is written.
TEST_P(FaultSweepDefaults, NarrowedRunsKeepEveryVerdict) {
    const LineCase& line = GetParam();
    const Density d = sweepDensity();
    struct Narrowing {
        const char* settings;
        std::uint32_t devSelect;
    };
    for (const Narrowing& n : {Narrowing{"FlashSectorFeature=1\nSpecificSector=0\n", 0}, Narrowing{"DevSelect=2\n", 2}}) {
        useDefaultSettings(n.settings);
        m_devSelect = n.devSelect;
        const RunRecord clean = runBounded(Fault{});
        {
            SCOPED_TRACE(lineName(line) + ", " + n.settings + ", no fault");
            for (const auto& v : clean.violations) ADD_FAILURE() << v;
            EXPECT_TRUE(clean.success);
        }
        std::vector<Fault> faults;
        for (auto k : spread(1, clean.requests[1], d.whole)) {
            faults.push_back({Fault::Kind::FailRequest, k, 1});
            faults.push_back({Fault::Kind::VanishAt, k, 1});
        }
        for (const Fault& fault : faults) {
            SCOPED_TRACE(lineName(line) + ", " + n.settings + ", " + fault.text());
            const RunRecord rec = runBounded(fault);
            for (const auto& v : rec.violations) ADD_FAILURE() << v;
        }
    }
    m_devSelect = 0;

    useDefaultSettings("FlashSectorFeature=1\nSpecificSector=0\n");
    std::ofstream(m_dir / "fw.bin", std::ios::binary | std::ios::trunc).close();
    const RunRecord empty = runBounded(Fault{});
    SCOPED_TRACE(lineName(line) + ", an empty image at sector 0");
    for (const auto& v : empty.violations) ADD_FAILURE() << v;
    EXPECT_TRUE(empty.refused);
    EXPECT_EQ(empty.proven, 0);
}

// What a refused click must leave behind: nothing proven, no ROM changed, and a box whose text
// holds every one of `says`.
void expectRefusedUntouched(const RunRecord& rec, const std::vector<std::uint8_t>& initial,
                            const std::vector<std::wstring>& says) {
    EXPECT_TRUE(rec.refused);
    EXPECT_EQ(rec.proven, 0);
    for (std::size_t i = 0; i < rec.roms.size(); ++i) {
        std::vector<std::uint8_t> rom = rec.roms[i];
        rom.resize(initial.size(), 0xFF);
        EXPECT_TRUE(rom == initial) << "camera " << i << " changed its ROM";
    }
    for (const std::wstring& text : says) {
        const bool told = std::any_of(rec.boxes.begin(), rec.boxes.end(),
                                      [&](const std::wstring& box) { return box.find(text) != std::wstring::npos; });
        std::string shown;
        for (const auto& box : rec.boxes) shown += "\n  " + lumo::os::toUtf8(box);
        EXPECT_TRUE(told) << "no box says \"" << lumo::os::toUtf8(text) << "\"; the boxes:" << shown;
    }
}

// An image is written whole or not at all, on every plan and ROM kind. One longer than the ROM
// (the firmware with 8 KB of 0xFF behind it) is refused at the click, naming both sizes; so is,
// at Sector 0, one that stops short of the firmware header's end (0x57), signature or not. No
// ROM changes. The shortest image that holds the whole header is written at Sector 0.
TEST_P(FaultSweepDefaults, ImagesThatCannotBeWrittenWholeAreRefused) {
    const LineCase& line = GetParam();
    const std::uint32_t rom = romBytes(line.rom);
    const std::vector<std::uint8_t> firmware = makeImage(rom, rom, 0);
    const std::string sector0 = "FlashSectorFeature=1\nSpecificSector=0\n";
    struct Case {
        std::string name;
        std::vector<std::uint8_t> image;
        std::string settings;
        bool refused;
        std::vector<std::wstring> says;  // in the refusal's box
    };
    std::vector<Case> cases;
    std::vector<std::uint8_t> longer = firmware;
    longer.resize(rom + 8192, 0xFF);
    // Past 64 KB no ROM can take the image: the loader refuses it before any size is compared.
    const std::vector<std::wstring> sizes =
        rom < 65536 ? std::vector<std::wstring>{std::to_wstring(longer.size()), std::to_wstring(rom)}
                    : std::vector<std::wstring>{};
    for (const std::string& settings :
         {std::string(), sector0, std::string("FlashSectorFeature=1\nSpecificSector=1\n")})
        cases.push_back({"an image longer than the ROM", longer, settings, true, sizes});
    for (const std::size_t cut : {std::size_t{1}, std::size_t{0x40}, std::size_t{0x42}, std::size_t{0x57}}) {
        std::vector<std::uint8_t> image(firmware.begin(), firmware.begin() + static_cast<long>(cut));
        cases.push_back({"the first " + std::to_string(cut) + " bytes at Sector 0",
                         image,
                         sector0,
                         true,
                         {std::to_wstring(cut) + L" bytes", L"firmware header"}});
    }
    // An EEPROM keeps its earlier image above what Sector 0 writes: only a blank one reads as
    // the image alone.
    if (!line.preImaged)
        cases.push_back({"the whole header at Sector 0",
                         std::vector<std::uint8_t>(firmware.begin(), firmware.begin() + 0x58),
                         sector0,
                         false,
                         {}});

    const std::vector<std::uint8_t> image = m_image;
    for (const Case& c : cases) {
        SCOPED_TRACE(lineName(line) + ", " + c.name + ", settings \"" + c.settings + "\"");
        useDefaultSettings(c.settings);
        std::ofstream(m_dir / "fw.bin", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.image.data()), static_cast<std::streamsize>(c.image.size()));
        m_image = c.image;
        const RunRecord rec = runBounded(Fault{});
        for (const auto& v : rec.violations) ADD_FAILURE() << v;
        if (c.refused) {
            expectRefusedUntouched(rec, initialRom(), c.says);
        } else {
            EXPECT_TRUE(rec.success);
            EXPECT_EQ(rec.proven, line.cameras);
        }
    }
    m_image = image;
}

// Settings that guard are read strictly. A Specific Sector that is not a plain decimal 0 to 15
// (read as a number it would pick another sector and erase everything above it), and a guarding
// key given twice in [SETTING] or again in a second [SETTING] section (the reader takes the
// first one only, so the guard the file names is never read), refuse every run, naming the key
// and the lines; no ROM changes. Other keys given twice keep the first one, as they always did.
TEST_P(FaultSweepDefaults, GuardingSettingsGivenAmissRefuseEveryRun) {
    const LineCase& line = GetParam();
    struct Case {
        std::string settings;            // after "[SETTING]", "BinFile=fw.bin" (lines 1 and 2)
        std::vector<std::wstring> says;  // empty: the run goes on and is good
    };
    std::vector<Case> cases;
    for (const char* v : {"65537", "65551", "4294967311", "-65535", "1e1", "3abc", "15.9", "16", "+1", "0x1"}) {
        const std::wstring named = L"SpecificSector=" + lumo::os::fromUtf8(v) + L" is not a sector from 0 to 15";
        cases.push_back({std::string("FlashSectorFeature=1\nSpecificSector=") + v + "\n", {named}});
    }
    // The box off: still refused.
    for (const char* v : {"65537", "1e1", "16"})
        cases.push_back({std::string("SpecificSector=") + v + "\n",
                         {L"SpecificSector=" + lumo::os::fromUtf8(v) + L" is not a sector from 0 to 15"}});
    const std::wstring twice = L" is given twice in [SETTING], line ";
    const std::wstring again = L" is given in a second [SETTING] section, line ";
    cases.push_back({"[SETTING]\nExpectedCount=2\n",
                     {L"ExpectedCount" + again + L"3 \"[SETTING]\" and line 4 \"ExpectedCount=2\""}});
    cases.push_back({"[SETTING]\nFixture=1-1\n", {L"Fixture" + again + L"3 \"[SETTING]\" and line 4 \"Fixture=1-1\""}});
    cases.push_back({"Fixture=1-1,1-2,1-3\nFixture=1-1\n",
                     {L"Fixture" + twice + L"3 \"Fixture=1-1,1-2,1-3\" and line 4 \"Fixture=1-1\""}});
    cases.push_back(
        {"Verify=1\nReset=0\nverify = 0\n", {L"Verify" + twice + L"3 \"Verify=1\" and line 5 \"verify = 0\""}});
    cases.push_back({"DevSelect=0\n[Other]\nDevSelect=1\n[setting]\nDEVSELECT=2\n",
                     {L"DevSelect" + again + L"3 \"DevSelect=0\" and line 7 \"DEVSELECT=2\""}});
    cases.push_back({"RomProbe=0\nRomProbe=0\n", {L"RomProbe" + twice + L"3 \"RomProbe=0\" and line 4"}});
    cases.push_back({"SpecificSector=0\nSpecificSector=0\n", {L"SpecificSector" + twice + L"3"}});
    cases.push_back(
        {"FlashSectorFeature=0\n[SETTING]\nFlashSectorFeature=1\n", {L"FlashSectorFeature" + again + L"3"}});
    // Keys that guard nothing, other sections and comments: the first one wins, the run goes on.
    cases.push_back({"Reset=0\nReset=1\nBinFile=missing.bin\n", {}});
    cases.push_back({"[Other]\nExpectedCount=2\nFixture=9-9\n", {}});
    cases.push_back({"; ExpectedCount=2\nExpectedCount=" + std::to_string(line.cameras) + "\n", {}});
    cases.push_back({"FlashSectorFeature=1\nSpecificSector=0\n", {}});

    for (const Case& c : cases) {
        SCOPED_TRACE(lineName(line) + ", settings \"" + c.settings + "\"");
        useDefaultSettings(c.settings);
        const RunRecord rec = runBounded(Fault{});
        for (const auto& v : rec.violations) ADD_FAILURE() << v;
        if (!c.says.empty()) {
            expectRefusedUntouched(rec, initialRom(), c.says);
        } else {
            EXPECT_TRUE(rec.success);
            EXPECT_EQ(rec.proven, line.cameras);
        }
    }
}

// The same line, settings and image: the same requests up to the click and the same result
// lines, run after run.
TEST_P(FaultSweepDefaults, RunsAreRepeatable) {
    const LineCase& line = GetParam();
    useDefaultSettings();
    const RunRecord first = runBounded(Fault{});
    for (int round = 1; round < 4; ++round) {
        SCOPED_TRACE(lineName(line) + ", round " + std::to_string(round));
        const RunRecord again = runBounded(Fault{});
        for (const auto& v : again.violations) ADD_FAILURE() << v;
        EXPECT_EQ(again.atClick, first.atClick);
        EXPECT_EQ(again.lines, first.lines);
    }
}

// Another program holds camera 1 (its lock, as a second LumoMP on the same line would): it is
// not written, its line says why, and the run is not good; faults on another camera change
// nothing of that.
TEST_P(FaultSweepDefaults, AnotherProgramsCameraIsNotWritten) {
    const LineCase& line = GetParam();
    const Density d = sweepDensity();
    useDefaultSettings();
    m_heldElsewhere = 1;
    const auto lockPath = lumo::os::emu::EmuProcessLock::pathFor((m_dir / "camera-1.rom").string());
    auto outcome = lumo::os::emu::EmuProcessLock::Outcome::NoLockFile;
    const auto held = lumo::os::emu::EmuProcessLock::take(lockPath, &outcome);
    ASSERT_TRUE(held);
    std::vector<Fault> faults = {Fault{}};
    for (auto k : spread(1, 60, d.enumeration * 2)) faults.push_back({Fault::Kind::FailRequest, k, 0});
    for (const Fault& fault : faults) {
        SCOPED_TRACE(lineName(line) + ", camera 1 held elsewhere, " + fault.text());
        std::filesystem::remove(m_dir / "camera-1.rom");  // the held camera starts from its own ROM each time
        const RunRecord rec = runBounded(fault);
        for (const auto& v : rec.violations) ADD_FAILURE() << v;
        EXPECT_FALSE(rec.success);
        const bool named = std::any_of(rec.lines.begin(), rec.lines.end(), [](const std::string& l) {
            return l.rfind("1-2 ", 0) == 0 && l.find("in use by another program") != std::string::npos;
        });
        if (!rec.refused) {
            EXPECT_TRUE(named) << ::testing::PrintToString(rec.lines);
        }
        std::ifstream f(m_dir / "camera-1.rom", std::ios::binary);
        std::vector<std::uint8_t> rom((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_GE(rom.size(), romBytes(line.rom));
        rom.resize(romBytes(line.rom));
        EXPECT_EQ(rom, initialRom());
    }
    m_heldElsewhere = -1;
}

// One camera never blocks the others. The healthy cameras of a line are written and proven
// whatever their neighbour does in enumeration or ROM detection; the neighbour is a FAIL line
// at its port with the reason.
void expectOthersServed(const RunRecord& rec, int cameras, std::size_t faulty) {
    for (const auto& v : rec.violations) ADD_FAILURE() << v;
    EXPECT_FALSE(rec.refused) << "the click must not be refused for one camera's fault";
    EXPECT_FALSE(rec.success);
    EXPECT_EQ(rec.proven, cameras - 1) << ::testing::PrintToString(rec.lines);
    const std::string port = "1-" + std::to_string(faulty + 1) + " ";
    const bool failedWithReason = std::any_of(rec.lines.begin(), rec.lines.end(), [&](const std::string& l) {
        return l.rfind(port, 0) == 0 &&
               l.find(" " + std::to_string(static_cast<int>(MP_CAMERA_RESULT::Outcome::Failed)) + " ") !=
                   std::string::npos &&
               l.size() > port.size() + 4;
    });
    EXPECT_TRUE(failedWithReason) << ::testing::PrintToString(rec.lines);
}

// A camera whose parameter query fails (hardware version, setfile version, the sensor read
// behind the module's firmware version), on camera 2 of 3.
TEST_P(FaultSweepDefaults, AFailedParameterQueryBlocksNoOtherCamera) {
    const LineCase& line = GetParam();
    useDefaultSettings();
    for (const std::uint64_t selector : {0x07, 0x0A, 0x0C}) {
        const Fault fault{Fault::Kind::FailSelector, selector, 1};
        SCOPED_TRACE(lineName(line) + ", " + fault.text());
        expectOthersServed(runBounded(fault), line.cameras, 1);
    }
}

// A camera that leaves at any request of its enumeration, on camera 2 of 3: the cameras that
// stay are detected and written.
TEST_P(FaultSweepDefaults, ACameraLeavingDuringEnumerationBlocksNoOther) {
    const LineCase& line = GetParam();
    useDefaultSettings();
    const auto regions = detectionRegions();
    for (std::uint64_t k = 1; k <= regions[1].first; ++k) {
        const Fault fault{Fault::Kind::VanishAt, k, 1};
        SCOPED_TRACE(lineName(line) + ", " + fault.text());
        expectOthersServed(runBounded(fault), line.cameras, 1);
    }
}

// A blank EEPROM camera that leaves while its ROM is probed may keep the probe's pattern: its
// line says so, whatever the run says of the others.
TEST_P(FaultSweepDefaults, AProbePatternLeftBehindIsOnItsCamerasLine) {
    const LineCase& line = GetParam();
    if (line.preImaged || (line.rom != RomCase::Eeprom2K && line.rom != RomCase::Eeprom32K))
        GTEST_SKIP() << "only a blank EEPROM is probed by writing";
    useDefaultSettings();
    const auto regions = detectionRegions();
    int leftBehind = 0;
    for (const std::uint64_t k : spread(regions[1].first + 1, regions[1].second, 32)) {
        const Fault fault{Fault::Kind::VanishAt, k, 1};
        SCOPED_TRACE(lineName(line) + ", " + fault.text());
        const RunRecord rec = runBounded(fault);
        for (const auto& v : rec.violations) ADD_FAILURE() << v;
        if (rec.roms[1] == initialRom()) continue;
        ++leftBehind;
        const bool told = std::any_of(rec.lines.begin(), rec.lines.end(), [](const std::string& l) {
            return l.rfind("1-2 ", 0) == 0 && l.find("probe's pattern") != std::string::npos;
        });
        EXPECT_TRUE(told) << ::testing::PrintToString(rec.lines);
    }
    EXPECT_GT(leftBehind, 0) << "no request of the probe left its pattern behind";
}

// Two 32 KB EEPROM cameras, the second leaving at its 14th request (in its enumeration), run
// again and again: the first is written every time.
class FaultSweepPair : public FaultSweep {};

TEST_P(FaultSweepPair, ACameraLeavingDuringEnumerationBlocksNoOther) {
    const LineCase& line = GetParam();
    useDefaultSettings();
    for (int round = 0; round < 4; ++round) {
        const Fault fault{Fault::Kind::VanishAt, 14, 1};
        SCOPED_TRACE(lineName(line) + ", " + fault.text() + ", round " + std::to_string(round));
        expectOthersServed(runBounded(fault), line.cameras, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, FaultSweepPair,
                         ::testing::Values(LineCase{2, RomCase::Eeprom32K, false},
                                           LineCase{2, RomCase::Eeprom32K, true}),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return lineName(info.param); });

// One camera has nobody to be lost among.
std::vector<LineCase> linesOfSeveral() {
    std::vector<LineCase> out;
    for (const LineCase& line : allLines())
        if (line.cameras > 1) out.push_back(line);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Lines, FaultSweepDefaults, ::testing::ValuesIn(linesOfSeveral()),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return lineName(info.param); });

}  // namespace
}  // namespace lumo::tool::test
