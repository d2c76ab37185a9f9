// A seeded, careless operator on a continuous line, on the virtual clock: plugs and pulls at
// random moments (during enumeration, during the write, during a reset), swaps a camera at once,
// plugs in bursts, lets contacts flap, puts slow and failing cameras beside good ones, and stops
// the line wherever the shift happens to be. After every shift: each plug exactly one row, OK only
// when the camera's ROM held the image when it left the fixture, every failure with a reason, the
// exit code as documented.
//
// LUMO_OPERATOR_SEED picks the first seed and LUMO_OPERATOR_SHIFTS how many shifts run (the test
// command runs the fixed default; scripts/operator-trial.sh runs many more).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/tool/LineEmuFixture.h"

namespace lumo::tool::test {
namespace {

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

class OperatorTrial : public Line {
protected:
    struct PlugRecord {
        std::size_t camera = 0;
        std::string serial;
        bool takenAway = false;
        bool heldImageWhenTaken = false;
    };
    struct PortState {
        bool occupied = false;
        std::size_t camera = 0;
    };

    // One shift of the operator; every finding is a test failure naming the seed.
    void Shift(std::uint64_t seed) {
        std::mt19937_64 rng(seed);
        auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
        const bool reset = chance(40);
        const int ports = 2 + static_cast<int>(rng() % 5);
        const int actions = 40 + static_cast<int>(rng() % 40);
        startLine(reset ? "Reset=1\n" : "");
        view.keepEvents = std::getenv("LUMO_OPERATOR_VERBOSE") != nullptr;
        view.events.clear();
        auto say = [&](const std::string& text) {
            if (view.keepEvents) view.events.push_back("OPERATOR " + text);
        };
        std::vector<PortState> fixture(ports);
        std::vector<PlugRecord> plugs;
        std::map<std::string, std::vector<std::size_t>> plugsOfSerial;  // serial -> plug numbers in order
        int made = 0;

        auto takeAway = [&](int port, bool forGood) {
            PortState& p = fixture[port];
            if (!p.occupied) return;
            say((forGood ? "takes away " : "pulls ") + m_world->camera(p.camera).config().serial + " at 3-" +
                std::to_string(port + 1));
            // Out of its port first: from then on nothing changes its ROM, which is looked at now.
            m_world->unplug(p.camera);
            for (PlugRecord& r : plugs)
                if (r.camera == p.camera && !r.takenAway) {
                    r.takenAway = true;
                    r.heldImageWhenTaken = holdsImage(p.camera);
                }
            if (forGood) m_world->release(p.camera);  // also a camera away for its reset: it stays away
            p.occupied = false;
        };
        auto plugNew = [&](int port) {
            CameraConfig c = at_(port, "H" + std::to_string(seed) + "-" + std::to_string(++made));
            const int kind = static_cast<int>(rng() % 100);
            if (kind < 6)
                c.faults.failRequest = 1 + rng() % 14;  // not admitted, or a failed parameter query
            else if (kind < 12)
                c.faults.vanishAtRequest = 1 + rng() % 12;  // leaves during its enumeration
            else if (kind < 20)
                c.faults.vanishAtRequest = 20 + rng() % 200;  // leaves during its write
            else if (kind < 28)
                // A slow one, on the machine's time: on the virtual clock its slowness would be
                // everybody's time, and the others' bounded waits would run out with it.
                c.latencyUs = 100 + static_cast<std::uint32_t>(rng() % 400);
            else if (kind < 32)
                c.faults.failRequest = 30 + rng() % 150;  // a request fails in its write
            say("plugs " + c.serial + " at 3-" + std::to_string(port + 1) + " fail " +
                std::to_string(c.faults.failRequest) + " vanish " + std::to_string(c.faults.vanishAtRequest) +
                " slow " + std::to_string(c.latencyUs));
            const std::size_t cam = m_world->addCamera(c);
            fixture[port] = {true, cam};
            plugsOfSerial[c.serial].push_back(plugs.size());
            plugs.push_back({cam, c.serial});
        };
        auto replug = [&](int port, std::size_t cam) {  // a flapping contact: the same camera again
            say("plugs again " + m_world->camera(cam).config().serial);
            m_world->plug(cam);
            fixture[port] = {true, cam};
            const std::string serial = m_world->camera(cam).config().serial;
            plugsOfSerial[serial].push_back(plugs.size());
            plugs.push_back({cam, serial});
        };

        for (int step = 0; step < actions; ++step) {
            const int port = static_cast<int>(rng() % ports);
            const int what = static_cast<int>(rng() % 100);
            if (what < 30) {
                if (fixture[port].occupied) takeAway(port, true);
                plugNew(port);  // a swap at once when the port held one
            } else if (what < 50) {
                takeAway(port, true);
            } else if (what < 58) {
                // a burst: every empty port at once
                for (int p = 0; p < ports; ++p)
                    if (!fixture[p].occupied) plugNew(p);
            } else if (what < 64 && fixture[port].occupied && m_world->camera(fixture[port].camera).present()) {
                // flapping: out and in again before anything is served
                const std::size_t cam = fixture[port].camera;
                takeAway(port, false);
                replug(port, cam);
            } else if (what < 80) {
                notices();  // the notices come; workers run on
            } else if (what < 92) {
                // time passes: the workers' requests, then a reset's return
                serveUntil([&] { return true; });
                m_clock->advanceUs(rng() % 2'000'000);
            } else {
                quiet();
            }
            notices();
        }
        // The shift ends wherever it is: a stop, perhaps with cameras in flight.
        if (chance(50)) quiet();
        dlg->StopLine();
        quiet();
        for (int p = 0; p < ports; ++p) takeAway(p, false);

        const std::vector<MP_CAMERA_RESULT> shown = rows();
        if (view.keepEvents) {
            std::printf("=== seed %llu\n", static_cast<unsigned long long>(seed));
            for (const std::string& e : view.events) std::printf("  %s\n", e.c_str());
        }
        // A camera that came while its port's camera was away for its reset and whose ROM could
        // not be read back may have been that camera (no plug of the operator's) or a new one:
        // its failure is the row of a plug only when that plug has no other.
        auto uncertain = [](const MP_CAMERA_RESULT& r) {
            return r.szReason == kLineLeftDuringItsCheck || r.szReason == kLineStoppedBeforeItsCheck;
        };
        std::map<std::string, std::size_t> seen;
        // A camera pulled and put back at once (a flapping contact) is the same camera: an OK of
        // any of its plugs must be true when it leaves the fixture for good.
        auto finalPlugOf = [&](std::size_t camera) {
            const PlugRecord* last = nullptr;
            for (const PlugRecord& r : plugs)
                if (r.camera == camera) last = &r;
            return last;
        };
        auto check = [&](const MP_CAMERA_RESULT& r, const PlugRecord& plug) {
            if (r.eOutcome == MP_CAMERA_RESULT::Outcome::Ok)
                EXPECT_TRUE(finalPlugOf(plug.camera)->heldImageWhenTaken)
                    << "seed " << seed << ": " << r.szSerial << " OK without the image";
            else
                EXPECT_FALSE(r.szReason.empty()) << "seed " << seed << ": " << r.szSerial << " failed without a reason";
        };
        for (const MP_CAMERA_RESULT& r : shown) {
            if (uncertain(r)) continue;
            const auto it = plugsOfSerial.find(r.szSerial);
            if (it == plugsOfSerial.end()) {
                ADD_FAILURE() << "seed " << seed << ": a row for no plug: serial \"" << r.szSerial << "\" at "
                              << r.szPort << ": " << r.szReason;
                continue;
            }
            const std::size_t nth = seen[r.szSerial]++;
            if (nth >= it->second.size()) {
                std::string all;
                for (const MP_CAMERA_RESULT& o : shown)
                    if (o.szSerial == r.szSerial)
                        all +=
                            std::string(" [") + (o.eOutcome == MP_CAMERA_RESULT::Outcome::Ok ? "OK" : o.szReason) + "]";
                ADD_FAILURE() << "seed " << seed << ": a second row for one plug of " << r.szSerial << ":" << all;
                continue;
            }
            check(r, plugs[it->second[nth]]);
        }
        for (const MP_CAMERA_RESULT& r : shown) {
            if (!uncertain(r)) continue;
            EXPECT_TRUE(reset) << "seed " << seed;
            EXPECT_EQ(r.eOutcome, MP_CAMERA_RESULT::Outcome::Failed) << "seed " << seed;
            const auto it = plugsOfSerial.find(r.szSerial);
            if (it != plugsOfSerial.end() && seen[r.szSerial] < it->second.size()) ++seen[r.szSerial];
        }
        for (const auto& [serial, list] : plugsOfSerial)
            EXPECT_EQ(seen[serial], list.size()) << "seed " << seed << ": plugs of " << serial << " without a row";
        ASSERT_TRUE(summary.has_value()) << "seed " << seed;
        const bool allOk = !shown.empty() && std::all_of(shown.begin(), shown.end(), [](const MP_CAMERA_RESULT& r) {
            return r.eOutcome == MP_CAMERA_RESULT::Outcome::Ok;
        });
        EXPECT_EQ(RunExitCode(*summary), allOk ? 0 : 1) << "seed " << seed;
        EXPECT_EQ(csvRows().size(), shown.size()) << "seed " << seed;
    }

    CameraConfig at_(int port, const std::string& serial) {
        CameraConfig c = at(serial, "3-" + std::to_string(port + 1), serial);
        return c;
    }
};

TEST_F(OperatorTrial, EveryPlugHasOneTrueVerdictWhateverTheOperatorDoes) {
    const std::uint64_t first = envNumber("LUMO_OPERATOR_SEED", 4200);
    const std::uint64_t shifts = envNumber("LUMO_OPERATOR_SHIFTS", 12);
    std::printf("operator trial: seeds %llu to %llu (LUMO_OPERATOR_SEED, LUMO_OPERATOR_SHIFTS)\n",
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + shifts - 1));
    for (std::uint64_t seed = first; seed < first + shifts; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        if (seed != first) {
            TearDown();
            SetUp();
        }
        Shift(seed);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace lumo::tool::test
