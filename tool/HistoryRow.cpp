/*
 * Builds one history row from a camera's result, the image info and the run's setup. Outside text
 * is made valid UTF-8, times become ISO 8601 UTC strings, and IDs become four-digit hex. The
 * camera index and the USB and ROM fields are filled only for a camera the run served.
 */
#include "tool/HistoryRow.h"

#include <cstdio>
#include <ctime>

#include "platform/TextConv.h"
#include "tool/ResultText.h"
#include "tool/RunReport.h"

namespace lumo::tool {
namespace {

// Only the low 16 bits are kept, as four upper-case hex digits; 0x1ABCD gives "ABCD".
std::string hex4(unsigned v) {
    char s[16];
    std::snprintf(s, sizeof s, "%04X", v & 0xFFFFu);
    return s;
}

}  // namespace

std::string ValidText(std::string_view text) {
    std::string out = lumo::os::toUtf8(lumo::os::fromUtf8(text));
    // A NUL is replaced by the bytes EF BF BD (U+FFFD), and the search restarts from the beginning
    // after each replacement.
    for (std::size_t at; (at = out.find('\0')) != std::string::npos;) out.replace(at, 1, "\xEF\xBF\xBD");
    return out;
}

std::string UtcText(std::int64_t ms) {
    // Division rounds toward negative infinity. For ms = -1: seconds = -1, millis = -1 + 1000 =
    // 999, giving 1969-12-31T23:59:59.999Z.
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const int millis = static_cast<int>(ms - static_cast<std::int64_t>(seconds) * 1000);
    std::tm utc{};
#if defined(_WIN32)
    // A time the platform cannot convert yields an empty string.
    if (::gmtime_s(&utc, &seconds) != 0) return {};
#else
    if (::gmtime_r(&seconds, &utc) == nullptr) return {};
#endif
    char s[96];
    std::snprintf(s, sizeof s, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return s;
}

MP_HISTORY_ROW HistoryRow(const MP_HISTORY_SETUP& setup, const MP_IMAGE_INFO& image, const MP_CAMERA_RESULT& c,
                          std::int64_t endMs, const std::string& host) {
    const bool served = c.bServed;
    MP_HISTORY_ROW row;
    row.szStation = ValidText(setup.szStation);
    row.szHost = ValidText(host);
    // The start time is the end time minus the camera's run length dwMs.
    row.szStartedUtc = UtcText(endMs - c.dwMs);
    row.szEndedUtc = UtcText(endMs);
    if (served) row.nCamera = c.bDevIdx;
    row.szPort = ValidText(c.szPort);
    row.szSerial = ValidText(c.szSerial);
    if (served) {
        row.szVidPid = hex4(c.wVid) + ":" + hex4(c.wPid);
        row.szRelease = hex4(c.wBcdDevice);
        row.szRomKind = RomTypeText(c.dwRomSize);
        row.nRomSize = c.dwRomSize;
    }
    row.szChip = ValidText(c.szPartNo);
    row.szImage = ValidText(image.szName);
    row.nImageSize = image.dwLength;
    row.szImageCrc16 = "0x" + hex4(image.wCrc16);
    row.szImageSha256 = ValidText(image.szSha256);
    row.szPlan = ValidText(c.szPlan);
    row.bVerify = setup.bVerify;
    row.szResult = OutcomeText(c.eOutcome);
    row.szReason = ValidText(c.szReason);
    if (c.dwBadAddr) row.szFirstBadAddress = "0x" + hex4(*c.dwBadAddr);
    // For example, 1500 ms is written as 1.5.
    row.dSeconds = c.dwMs / 1000.0;
    row.szVersion = ValidText(setup.szVersion);
    return row;
}

}  // namespace lumo::tool
