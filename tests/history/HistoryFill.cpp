// history_fill FILE STATION ROWS [FIRST]: writes rows FIRST.. FIRST+ROWS-1 of a fixed pattern
// into a station's history, through the writer LumoMP uses. The tests of lumo-history and of the
// upload know their answers from the pattern:
//   port "1-" (1 + n % 4); ended 2026-12-01T08:00Z plus n minutes; FAIL when n % 4 == 3 (port
//   1-4 fails always) or n % 10 == 0, with the reasons "read-back differs" and "erase timed out";
//   image "fw-a.bin" for n <= 20, "fw-b.bin" after; host "host-of-" and the station.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tool/history/StationHistory.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: history_fill FILE STATION ROWS [FIRST]\n");
        return 2;
    }
    lumo::history::CStationHistory history(argv[1]);
    const long rows = std::atol(argv[3]);
    const long first = argc > 4 ? std::atol(argv[4]) : 1;
    for (long n = first; n < first + rows; ++n) {
        lumo::tool::MP_HISTORY_ROW r;
        const long minute = n;
        char ended[96], started[96];
        std::snprintf(ended, sizeof ended, "2026-12-%02ldT%02ld:%02ld:30.250Z", 1 + minute / 1440 % 28,
                      (8 + minute / 60) % 24, minute % 60);
        std::snprintf(started, sizeof started, "2026-12-%02ldT%02ld:%02ld:00.000Z", 1 + minute / 1440 % 28,
                      (8 + minute / 60) % 24, minute % 60);
        r.szStation = argv[2];
        r.szStartedUtc = started;
        r.szEndedUtc = ended;
        r.nCamera = static_cast<int>(n % 4);
        r.szPort = "1-" + std::to_string(1 + n % 4);
        r.szSerial = "SN" + std::to_string(n);
        r.szVidPid = "2E1A:7421";
        r.szRelease = "0100";
        r.szChip = "QT7421";
        r.szRomKind = "SPI";
        r.nRomSize = 65536;
        r.szImage = n <= 20 ? "fw-a.bin" : "fw-b.bin";
        r.nImageSize = 4096;
        r.szImageCrc16 = "0x1234";
        r.szImageSha256 = std::string(64, n <= 20 ? 'a' : 'b');
        r.szPlan = "whole erase";
        r.bVerify = true;
        const bool readBack = n % 4 == 3, erase = !readBack && n % 10 == 0;
        r.szResult = readBack || erase ? "FAIL" : "OK";
        r.szReason = readBack ? "read-back differs, at \"0x0100\"\ttab" : erase ? "erase timed out" : "";
        r.szFirstBadAddress = readBack ? "0x0100" : "";
        r.dSeconds = 30.25 + static_cast<double>(n % 7) / 1000.0;
        r.szVersion = "v4.0.1000.0";
        r.szHost = std::string("host-of-") + argv[2];
        std::string error;
        if (!history.Append(r, &error)) {
            std::fprintf(stderr, "history_fill: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
