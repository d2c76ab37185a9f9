#pragma once
// One row of the station's history: what the CSV says of a camera, plus what a later question
// needs (the station, times in UTC, the image's SHA-256, whether the run read back).
#include <cstdint>
#include <optional>
#include <string>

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
};

// What is the same for every row a program writes.
struct MP_HISTORY_SETUP {
    std::string szPath;     // the database; empty: no history
    std::string szStation;  // empty: the host name
    std::string szVersion;
    bool bVerify = true;
};

// A time in milliseconds since 1970 as the history writes it (UTC, ISO 8601, milliseconds).
std::string UtcText(std::int64_t msSinceEpoch);

// The row of a camera whose verdict came at endMs (ms since 1970, UTC).
MP_HISTORY_ROW HistoryRow(const MP_HISTORY_SETUP& setup, const MP_IMAGE_INFO& image, const MP_CAMERA_RESULT& camera,
                          std::int64_t endMs);

}  // namespace lumo::tool
