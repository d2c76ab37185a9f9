#pragma once
// One row of the station's history: what the CSV says of a camera, plus what a later question
// needs (the station, times in UTC, the image's SHA-256, whether the run read back).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tool/RunResult.h"

namespace lumo::tool {

struct MP_IMAGE_INFO;

struct MP_HISTORY_ROW {
    std::string szStation;
    std::string szStartedUtc;  // "2026-12-13T23:16:14.123Z"
    std::string szEndedUtc;
    std::optional<int> nCamera;  // the camera's index in the run; none for a line of its own
    std::string szPort;
    std::string szSerial;
    std::string szVidPid;   // "1234:ABCD"; empty for a line of its own
    std::string szRelease;  // "0100"
    std::string szChip;     // part number
    std::string szRomKind;  // "SPI", "I2C", "No Device"
    std::optional<std::int64_t> nRomSize;
    std::string szImage;
    std::int64_t nImageSize = 0;
    std::string szImageCrc16;  // "0x1234"
    std::string szImageSha256;
    std::string szPlan;
    bool bVerify = true;
    std::string szResult;  // "OK", "FAIL", "NOT RUN"
    std::string szReason;
    std::string szFirstBadAddress;  // "0x1234"; empty when none
    double dSeconds = 0;
    std::string szVersion;  // the writing program's version
    std::string szHost;     // the host it ran on, as the CSV line names it
};

// What is the same for every row a program writes.
struct MP_HISTORY_SETUP {
    std::string szPath;     // the database; empty: no history
    std::string szStation;  // empty: the host name
    std::string szVersion;
    bool bVerify = true;
};

// Text from outside (a camera, the system, another program) as valid UTF-8: each invalid byte
// becomes U+FFFD, and so does a NUL (no text column holds one).
std::string ValidText(std::string_view text);

// A time in milliseconds since 1970 as the history writes it (UTC, ISO 8601, milliseconds).
std::string UtcText(std::int64_t msSinceEpoch);

// The row of a camera whose verdict came at endMs (ms since 1970, UTC), written on host; every
// text in it valid UTF-8.
MP_HISTORY_ROW HistoryRow(const MP_HISTORY_SETUP& setup, const MP_IMAGE_INFO& image, const MP_CAMERA_RESULT& camera,
                          std::int64_t endMs, const std::string& host = {});

}  // namespace lumo::tool
