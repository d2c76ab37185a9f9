/*
 * Turns run and camera results into the text the operator reads. OutcomeText and RomTypeText map
 * codes to labels, ResultCounts and ResultHeadline summarise a run, and ResultLine and ResultCells
 * lay out one camera. All formatting goes through fixed snprintf buffers, which cut over-long text
 * short.
 */
#include "tool/ResultText.h"

#include <cstdio>

namespace lumo::tool {

const char* OutcomeText(MP_CAMERA_RESULT::Outcome outcome) {
    switch (outcome) {
        case MP_CAMERA_RESULT::Outcome::Ok:
            return "OK";
        case MP_CAMERA_RESULT::Outcome::Failed:
            return "FAIL";
        case MP_CAMERA_RESULT::Outcome::Running:
            return "RUNNING";
        case MP_CAMERA_RESULT::Outcome::NotRun:
            // NotRun shares the last return with values outside the enum.
            break;
    }
    return "NOT RUN";
}

const char* RomTypeText(std::uint32_t romSize) {
    // 65536 gives "SPI", 0 or all ones give "No Device", and any other size, 32768 for one, gives
    // "I2C".
    return romSize == 65536 ? "SPI" : romSize == 0 || romSize == 0xFFFFFFFFu ? "No Device" : "I2C";
}

std::string ResultCounts(const MP_RUN_SUMMARY& summary) {
    std::size_t ok = 0;
    // Only Ok counts as good: Running, NotRun and Failed cameras all count against it.
    for (const auto& c : summary.cameras) ok += c.eOutcome == MP_CAMERA_RESULT::Outcome::Ok ? 1 : 0;
    const std::size_t n = summary.cameras.size();
    const char* plural = n == 1 ? "" : "s";
    char text[96];
    if (summary.bInProgress)
        std::snprintf(text, sizeof text, "%zu camera%s", n, plural);
    else if (summary.bSuccess)
        std::snprintf(text, sizeof text, "%zu of %zu camera%s OK", ok, n, plural);
    else
        std::snprintf(text, sizeof text, "%zu of %zu camera%s failed", n - ok, n, plural);
    return text;
}

std::string ResultHeadline(const MP_RUN_SUMMARY& summary) {
    // A refused run is checked first, so it is reported even if its other flags are set.
    if (summary.bRefused) return "Last run: refused, nothing was written";
    if (summary.bInProgress) return "Run in progress: " + ResultCounts(summary);
    return std::string("Last run: ") + (summary.bSuccess ? "OK, " : "FAIL, ") + ResultCounts(summary);
}

std::string ResultSeconds(const MP_CAMERA_RESULT& camera) {
    char s[32];
    // A dwMs of 1234 shows as "1.23".
    std::snprintf(s, sizeof s, "%.2f", camera.dwMs / 1000.0);
    return s;
}

std::string ResultPort(const MP_CAMERA_RESULT& camera) {
    return camera.szPort.empty() ? "?" : camera.szPort;
}

std::string ResultLine(const MP_CAMERA_RESULT& c) {
    char line[1024];
    const std::string serial = c.szSerial.empty() ? "-" : c.szSerial;
    if (!c.bServed) {
        // An empty padded field stands where the camera block would be, and the outcome and reason
        // follow it.
        std::snprintf(line, sizeof line, "port %-9s %-12s %-34s  %-4s  %s", ResultPort(c).c_str(), serial.c_str(),
                      "", OutcomeText(c.eOutcome), c.szReason.c_str());
        return line;
    }
    // The reason is added after two spaces only when there is one, so a line without a reason ends
    // at the seconds.
    std::snprintf(line, sizeof line, "port %-9s %-12s camera %-3u %04X:%04X  %-8s  %-11s  %-4s  %6s s%s%s",
                  ResultPort(c).c_str(), serial.c_str(), c.bDevIdx, c.wVid, c.wPid, c.szPartNo.c_str(),
                  c.szPlan.c_str(), OutcomeText(c.eOutcome), ResultSeconds(c).c_str(), c.szReason.empty() ? "" : "  ",
                  c.szReason.c_str());
    return line;
}

std::vector<std::string> ResultCells(const MP_CAMERA_RESULT& c) {
    const bool running = c.eOutcome == MP_CAMERA_RESULT::Outcome::Running;
    // Nine cells, one for each column of kResultColumns; an unserved row fills only port, serial,
    // outcome and reason.
    if (!c.bServed) return {ResultPort(c), c.szSerial, "", "", "", "", OutcomeText(c.eOutcome), "", c.szReason};
    char vidPid[16];
    std::snprintf(vidPid, sizeof vidPid, "%04X:%04X", c.wVid, c.wPid);
    return {ResultPort(c),
            c.szSerial,
            std::to_string(c.bDevIdx),
            running ? std::string() : std::string(vidPid),
            c.szPartNo,
            c.szPlan,
            OutcomeText(c.eOutcome),
            running ? std::string() : ResultSeconds(c),
            c.szReason};
}

}  // namespace lumo::tool
