#pragma once
// What a run did: one record per camera it served, and how the click ended.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumo::tool {

// What one worker of a run did to its camera, or why a place of the fixture had none.
struct MP_CAMERA_RESULT {
    enum class Outcome { NotRun, Running, Ok, Failed };
    std::uint8_t bDevIdx = 0;
    // false: a line of its own for a camera no worker served (not admitted, an empty fixture
    // port, arrived during the run); bDevIdx means nothing then.
    bool bServed = true;
    std::string szPort;    // the USB port it sits in; empty when the system could not tell
    std::string szSerial;  // its USB serial number; empty when it has none
    std::uint16_t wVid = 0;
    std::uint16_t wPid = 0;
    std::uint16_t wBcdDevice = 0;  // release number
    std::string szPartNo;
    std::uint32_t dwRomSize = 0;  // as the camera's ROM detection found it
    std::string szPlan;           // "whole erase", "whole write", "sector N", "plain"; empty before it was chosen
    Outcome eOutcome = Outcome::NotRun;
    std::string szReason;                    // why it failed, empty otherwise
    std::optional<std::uint32_t> dwBadAddr;  // first ROM address that did not read back as written
    std::uint32_t dwMs = 0;                  // time from the worker's start to its end
};

// How a click on "Upgrade FW" ended.
struct MP_RUN_SUMMARY {
    bool bRefused = false;     // a message box stopped it, or there was no camera to run on
    bool bSuccess = false;     // every camera of the run ended OK, its ROM read back as written
    bool bInProgress = false;  // the run has started and its cameras are still at work
    std::vector<MP_CAMERA_RESULT> cameras;
};

// The exit code of a run for scripts: 0 every camera of the run OK, 1 any failed or not flashed,
// 2 refused.
inline int RunExitCode(const MP_RUN_SUMMARY& summary) {
    return summary.bRefused ? 2 : summary.bSuccess ? 0 : 1;
}

// The exit code of a front end once its window has closed: 2 when --run found no camera ready,
// else that of the last click; without a click, 2 with --run (nothing ran) and 0 without.
inline int FrontEndExitCode(bool notReady, const std::optional<MP_RUN_SUMMARY>& last, bool run) {
    if (notReady) return 2;
    if (last) return RunExitCode(*last);
    return run ? 2 : 0;
}

}  // namespace lumo::tool
