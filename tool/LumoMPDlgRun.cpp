// The upgrade run of CLumoMPDlg: the click handler, the service thread and the workers.
#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>

#include "common/trace/DEdura.h"
#include "platform/Clock.h"
#include "platform/TextConv.h"
#include "tool/ControlIds.h"
#include "tool/LumoMPDlg.h"

namespace lumo::tool {
namespace {

constexpr std::uint32_t kBusyWaitMs = 3000;
constexpr std::uint32_t kSectorSize = 4096;
constexpr std::uint32_t kAddressSpace = 65536;  // ROM addresses are 16 bits wide
// The firmware header's span; its first two bytes are the chip's signature.
constexpr std::uint32_t kHeaderStart = 0x40;
constexpr std::uint32_t kHeaderEnd = 0x58;
// Read-back chunk: a multiple of 32 bytes, so every piece of the sequence protocol is full.
constexpr std::uint32_t kVerifyChunk = 1024;
// The bar's share of the writing when the ROM is read back afterwards; the rest is the read-back.
constexpr std::uint32_t kWritePercent = 80;

std::string hex4(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(address));
    return text;
}

bool isWholeEraseSize(std::uint32_t rom) {
    return rom == 65536 || rom == 32768;
}

// Only the SPI flash (always taken as 64 KB) has an erase the host can wait for. A 32 KB ROM is
// an EEPROM: the controller's erase fill writes every page after its request was answered, for
// seconds, and nothing tells the host when it ends; blocks written meanwhile are lost. So that
// part is written whole instead, image and 0xFF fill alike, and every byte is read back.
bool isWholeWriteSize(std::uint32_t rom) {
    return rom == 32768;
}

// A result line of its own: a place of the run where no worker serves a camera.
MP_CAMERA_RESULT PlaceLine(const std::string& port, const std::string& serial, MP_CAMERA_RESULT::Outcome outcome,
                           const std::string& reason) {
    MP_CAMERA_RESULT r;
    r.bServed = false;
    r.szPort = port;
    r.szSerial = serial;
    r.eOutcome = outcome;
    r.szReason = reason;
    return r;
}

// A line for each camera seen but not admitted, where it sits and why.
std::wstring NotAdmittedLines(const std::vector<MP_PLACE>& places) {
    std::string lines;
    for (const MP_PLACE& p : places)
        if (!p.bDevIdx) lines += "\n" + PlaceText(p.szPort, p.szSerial) + ": " + kLineNotAdmitted + p.szReason;
    return lumo::os::fromUtf8(lines);
}

// The operator finds a camera by its port.
void SortByPort(std::vector<MP_CAMERA_RESULT>& lines) {
    std::stable_sort(lines.begin(), lines.end(),
                     [](const MP_CAMERA_RESULT& a, const MP_CAMERA_RESULT& b) { return PortLess(a.szPort, b.szPort); });
}

// A ROM as the operator knows it: "64 KB SPI flash (65536 bytes)", "2 KB EEPROM (2048 bytes)".
std::string RomText(std::uint32_t bytes) {
    char text[64];
    const char* kind = bytes == kAddressSpace ? "SPI flash" : "EEPROM";
    if (bytes != 0 && bytes % 1024 == 0)
        std::snprintf(text, sizeof text, "%u KB %s (%u bytes)", bytes / 1024, kind, bytes);
    else
        std::snprintf(text, sizeof text, "%u-byte %s", bytes, kind);
    return text;
}

std::uint32_t blockSizeFor(std::uint32_t rom) {
    const std::uint32_t q = rom / 128;
    return q >= 32 ? 32 : q >= 5 ? 16 : 8;
}

}  // namespace

void CLumoMPDlg::OnBnClickedButtonUpgradeFwMp() {
    XTRACE(2)("%s ===>", "CLumoMPDlg::OnBnClickedButtonUpgradeFwMp");
    if (m_dwContinuous != 0) {
        ToggleLine();
        XTRACE(2)("%s <===", "CLumoMPDlg::OnBnClickedButtonUpgradeFwMp");
        return;
    }
    // A click can come while the last worker of the previous run is still on its way out.
    WaitForRunEnd();
    JoinRunThreads();
    // The notices that came during the previous run change the registry before this one starts.
    RunDeferredNotices();
    // Settings that cannot be trusted are named first, before anything is said of the image.
    if (RefusedBySettings()) {
        RefuseClick();
        XTRACE(2)("%s <===", "CLumoMPDlg::OnBnClickedButtonUpgradeFwMp");
        return;
    }

    // A station whose files anyone can change has no approved image to write.
    const bool stationRefused = RefusedByStationFiles();
    bool refused = stationRefused;
    // A shorter image must not carry the tail of an earlier, longer one into the ROM.
    m_abBinBuf.fill(0xFF);
    const bool loaded = !refused && TAVIX_LoadBinFileFromPath(m_abBinBuf.data(), m_szBinPath.c_str(),
                                                              static_cast<std::int32_t>(m_dwSpecSectorOn)) != 0;
    if (!loaded && !stationRefused) {
        MessageBoxOwned(kMsgSourceFileError, MsgIcon::Exclamation);
        refused = true;
    }
    // The length of the one read the library made: never another look at the file by its name.
    m_dwBinSize = 0;
    const bool sized = loaded && TAVIX_GetBinLength(&m_dwBinSize) != 0;
    bool imageTold = false;  // the operator was told why this image is not written
    m_szImageRefusal.clear();
    m_image.szSha256.clear();
    m_image.szTrustedComment.clear();
    // Only an approved image goes on: checked over the very bytes that would be written.
    if (loaded && !refused && !ImageApproved(sized)) refused = imageTold = true;
    if (!refused && m_dwSpecSectorOn != 0 && m_dwBinSize == 0) {
        MessageBoxOwned(kMsgImageEmpty, MsgIcon::Exclamation);
        refused = imageTold = true;
    } else if (!refused && CutsHeader()) {
        wchar_t text[200];
        std::swprintf(text, 200, kMsgHeaderCut, static_cast<unsigned>(m_dwBinSize));
        MessageBoxOwned(text, MsgIcon::Exclamation);
        refused = imageTold = true;
    }
    // The firmware header must carry the chip's signature whenever the write reaches it.
    if (!imageTold && WritesHeader() && !ImageCarriesSignature(m_szBackendSig.data())) {
        MessageBoxOwned(kMsgSignatureMismatch, MsgIcon::Exclamation);
        refused = true;
    }
    m_bBinLoaded = loaded;
    if (loaded) {
        const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(m_dwBinSize, kBinBufSize));
        m_image.szName = lumo::os::toUtf8(m_szBinPath.substr(m_szBinPath.find_last_of(L"/\\") + 1));
        m_image.dwLength = m_dwBinSize;
        m_image.wCrc16 = static_cast<std::uint16_t>(TAVIX_CRC16Calculate(m_abBinBuf.data(), length));
    }
    m_layer.SetDlgItemText(IDC_EDIT_BINFILE, BinFileText());

    TAVIX_GetDevCount(&m_bDevCount);
    // Every camera the library sees, held or not, and where it sits.
    const std::vector<MP_PLACE> places = ReadPlaces();
    if (!refused && RefusedByCount(places)) refused = true;

    std::vector<std::uint8_t> indices;
    std::vector<MP_CAMERA_RESULT> ownLines;  // places of the run that no worker serves
    if (!refused) {
        if (m_dwDevSelect != 0) {
            // The chosen camera or none: another one must never be written in its place.
            if (m_dwDevSelect > m_bDevCount) {
                wchar_t text[160];
                std::swprintf(text, 160, kMsgDevSelectAbsent, static_cast<unsigned>(m_dwDevSelect),
                              static_cast<unsigned>(m_bDevCount));
                MessageBoxOwned(text, MsgIcon::Exclamation);
                refused = true;
            } else if (std::any_of(places.begin(), places.end(), [](const MP_PLACE& p) { return !p.bDevIdx; })) {
                // Indexes count the registered cameras only: a camera lost before its turn moves
                // every camera behind it up one index.
                wchar_t text[200];
                std::swprintf(text, 200, kMsgDevSelectShifted, static_cast<unsigned>(m_dwDevSelect),
                              static_cast<unsigned>(m_dwDevSelect));
                MessageBoxOwned(text + NotAdmittedLines(places), MsgIcon::Exclamation);
                refused = true;
            } else {
                indices.push_back(static_cast<std::uint8_t>(m_dwDevSelect - 1));
            }
        } else {
            // Every registered camera: the count is one byte, and a record is kept for each.
            for (std::size_t i = 0; i < m_bDevCount; ++i) indices.push_back(static_cast<std::uint8_t>(i));
        }
    }
    if (!refused) {
        ServeFixture(places, indices, ownLines);
        if (indices.empty() && ownLines.empty()) {
            MessageBoxOwned(kMsgNoCamera, MsgIcon::Exclamation);
            refused = true;
        } else if (RefusedBySectorFit(indices) || RefusedByImageLength(places, indices) ||
                   RefusedByImageFit(places, indices)) {
            refused = true;
        }
    }
    if (refused) {
        RefuseClick();
        XTRACE(2)("%s <===", "CLumoMPDlg::OnBnClickedButtonUpgradeFwMp");
        return;
    }

    MP_RUN_SUMMARY started;
    started.bInProgress = true;
    for (std::uint8_t idx : indices) {
        MP_CAMERA_RESULT r;
        r.bDevIdx = idx;
        for (const MP_PLACE& p : places)
            if (p.bDevIdx == idx) {
                r.szPort = p.szPort;
                r.szSerial = p.szSerial;
            }
        r.eOutcome = MP_CAMERA_RESULT::Outcome::Running;
        started.cameras.push_back(r);
    }
    started.cameras.insert(started.cameras.end(), ownLines.begin(), ownLines.end());
    SortByPort(started.cameras);
    {
        std::lock_guard lock(m_resultsMutex);
        m_results = started.cameras;
        m_arrivedDuringRun.clear();
        m_szReportError.clear();
    }
    m_bReportFailed.store(false);
    m_report.TakeHistoryError();  // what an earlier run told is not this run's
    // The places without a worker have their verdict already.
    for (const MP_CAMERA_RESULT& line : ownLines) ReportLine(line);
    if (indices.empty()) {
        // Nothing to write, and every place of the run failed: the run ends here.
        MP_RUN_SUMMARY summary = started;
        summary.bInProgress = false;
        summary.bSuccess = false;
        {
            std::lock_guard lock(m_resultsMutex);
            m_lastRun = summary;
        }
        SetStatus(kStatusFailed);
        RunEnded(summary);
        XTRACE(2)("%s <===", "CLumoMPDlg::OnBnClickedButtonUpgradeFwMp");
        return;
    }
    m_layer.ShowRunResults(started);
    // The controls that alter a run go off at once, not only when the first worker's window
    // call is served: a Specific Sector click in between would change what the workers read.
    LumoMPEnableUICtrl(false);
    // Each run's bar starts at 0, whatever an earlier run left in the progress fields.
    m_wProgressMax.store(0, std::memory_order_relaxed);
    m_wProgressPos.store(0, std::memory_order_relaxed);
    m_layer.SetProgressPos(0);
    m_bRunDevCount = m_bDevCount;
    // A place of the run without a camera has failed it already: no worker may end it as a
    // good run (the one count more never comes down).
    m_bRunFailed.store(!ownLines.empty());
    // Every worker is counted before the first one starts, so none can see the run as done
    // while others have yet to start.
    const auto n = static_cast<std::int32_t>(indices.size());
    m_lRunning.store(ownLines.empty() ? n : n + 1);
    m_lActive.store(n);
    m_lLiveThreads.store(n + 1);
    m_hIdleEvent.Reset();

    auto start = [this](auto&& fn, const char* what) {
        try {
            m_runThreads.emplace_back(std::forward<decltype(fn)>(fn));
            return true;
        } catch (...) {
            XTRACE(4)("%s: thread not started XXXXXXXXXX", what);
            return false;
        }
    };
    if (!start([this] { ServiceThdMP(this); }, "ServiceThdMP")) ThreadEnded();
    for (std::uint8_t idx : indices) {
        MP_THREAD_PARAM* param = &m_ThdParam[idx];
        param->pDlg = this;
        param->bDevIdx = idx;
        if (!start([param] { TaskExecThdMP(param); }, "TaskExecThdMP")) {
            MP_CAMERA_RESULT r = ServedRecord(idx);
            Fail(r, "worker thread not started");
            WorkerFailureEnd(r);
            WorkerEnded(r);
            ThreadEnded();
        }
    }
    XTRACE(2)("%s <===", "CLumoMPDlg::OnBnClickedButtonUpgradeFwMp");
}

// A guarding setting that cannot be read refuses every run until it is mended.
bool CLumoMPDlg::RefusedBySettings() {
    const std::wstring& error = !m_szSettingsError.empty() ? m_szSettingsError : m_szSectorError;
    if (error.empty()) return false;
    MessageBoxOwned(error, MsgIcon::Exclamation);
    return true;
}

void CLumoMPDlg::OnAutomatedRun() {
    if (m_bStartupSettingsFailed) {
        // The setting that cannot be used is named, as at a click.
        MessageBoxOwned(m_szSectorError.empty() ? std::wstring(kMsgSectorRefusesRun)
                                                : std::wstring(kMsgSectorRefusesRun) + L"\n" + m_szSectorError,
                        MsgIcon::Exclamation);
        RefuseClick();
        return;
    }
    OnBnClickedButtonUpgradeFwMp();
}

// Whether the run's write reaches the firmware header (0x40 to 0x57): every plan but a
// Specific Sector image that starts above it.
bool CLumoMPDlg::WritesHeader() const {
    return m_dwSpecSectorOn == 0 || m_wSectorAddr < kHeaderEnd;
}

// A Specific Sector image that starts below the header's end but stops short of it: the sector
// is erased, and the ROM keeps a cut header (or none), which no detection takes for firmware.
bool CLumoMPDlg::CutsHeader() const {
    return m_dwSpecSectorOn != 0 && m_wSectorAddr < kHeaderEnd && m_wSectorAddr + m_dwBinSize < kHeaderEnd;
}

// The image's bytes that land on the header's signature are the chip's. In the Specific Sector
// mode they must be the image's own: nothing beyond the image is written there.
bool CLumoMPDlg::ImageCarriesSignature(const std::uint8_t* sig) const {
    const std::uint8_t* at = WrittenBytesAt(kHeaderStart, 2);
    return at != nullptr && at[0] == sig[0] && at[1] == sig[1];
}

// The image's bytes that the run writes to ROM addresses [address, address + length); null when
// the write does not cover them all. Outside the Specific Sector mode the buffer is the ROM from
// address 0 (0xFF behind the image).
const std::uint8_t* CLumoMPDlg::WrittenBytesAt(std::uint32_t address, std::uint32_t length) const {
    const std::uint32_t base = m_dwSpecSectorOn != 0 ? m_wSectorAddr : 0;
    const std::uint32_t end = m_dwSpecSectorOn != 0 ? base + m_dwBinSize : kBinBufSize;
    if (address < base || address + length > end) return nullptr;
    return m_abBinBuf.data() + (address - base);
}

// A fixture that holds another number of cameras than the line expects has a camera that was
// not recognised (or one too many): the operator must know before anything is written, and
// where the cameras that were seen but not admitted sit.
bool CLumoMPDlg::RefusedByCount(const std::vector<MP_PLACE>& places) {
    if (m_dwExpectedCount == 0 || m_dwExpectedCount == m_bDevCount) return false;
    wchar_t text[160];
    std::swprintf(text, 160, kMsgCountMismatch, static_cast<unsigned>(m_dwExpectedCount),
                  static_cast<unsigned>(m_bDevCount));
    MessageBoxOwned(text + NotAdmittedLines(places), MsgIcon::Exclamation);
    return true;
}

// Which registered cameras the run serves, and a line of its own for every place of the run
// that has no camera to serve: a camera seen but not admitted, and with a "Fixture" setting, a
// listed port where no camera was seen. Cameras on ports the setting does not list are not
// written; the operator is told which.
void CLumoMPDlg::ServeFixture(const std::vector<MP_PLACE>& places, std::vector<std::uint8_t>& indices,
                              std::vector<MP_CAMERA_RESULT>& ownLines) {
    auto listed = [this](const std::string& port) {
        return m_fixture.empty() || std::find(m_fixture.begin(), m_fixture.end(), port) != m_fixture.end();
    };
    auto ownLine = [](const std::string& port, const std::string& serial, const std::string& reason) {
        return PlaceLine(port, serial, MP_CAMERA_RESULT::Outcome::Failed, reason);
    };
    std::wstring unlisted;
    std::vector<std::uint8_t> served;
    for (std::uint8_t idx : indices) {
        for (const MP_PLACE& p : places) {
            if (p.bDevIdx != idx) continue;
            if (listed(p.szPort))
                served.push_back(idx);
            else
                unlisted += lumo::os::fromUtf8("\n" + PlaceText(p.szPort, p.szSerial));
        }
    }
    indices = std::move(served);
    for (const MP_PLACE& p : places) {
        if (p.bDevIdx) continue;
        if (listed(p.szPort))
            ownLines.push_back(ownLine(p.szPort, p.szSerial, kLineNotAdmitted + p.szReason));
        else
            unlisted +=
                lumo::os::fromUtf8("\n" + PlaceText(p.szPort, p.szSerial) + ": " + kLineNotAdmitted + p.szReason);
    }
    for (const std::string& port : m_fixture) {
        const bool seen =
            std::any_of(places.begin(), places.end(), [&](const MP_PLACE& p) { return p.szPort == port; });
        if (!seen) ownLines.push_back(ownLine(port, "", kLineNoCamera));
    }
    if (!unlisted.empty()) MessageBoxOwned(kMsgNotOnFixture + unlisted, MsgIcon::Exclamation);
}

// The record a worker starts from: the camera's place as the run began.
MP_CAMERA_RESULT CLumoMPDlg::ServedRecord(std::uint8_t idx) {
    MP_CAMERA_RESULT r;
    r.bDevIdx = idx;
    std::lock_guard lock(m_resultsMutex);
    for (const MP_CAMERA_RESULT& c : m_results)
        if (c.bServed && c.bDevIdx == idx) {
            r.szPort = c.szPort;
            r.szSerial = c.szSerial;
        }
    return r;
}

// A camera that arrived while the run was on was not flashed: its place gets a line of its own,
// unless the run already has a line there (a served camera that left and came back).
void CLumoMPDlg::AddArrivals(MP_RUN_SUMMARY& summary) {
    std::vector<std::wstring> arrived;
    {
        std::lock_guard lock(m_resultsMutex);
        arrived.swap(m_arrivedDuringRun);
    }
    for (const std::wstring& path : arrived) {
        const MP_PLACE place = PlaceOfPath(path);
        const bool hasLine =
            !place.szPort.empty() && std::any_of(summary.cameras.begin(), summary.cameras.end(),
                                                 [&](const MP_CAMERA_RESULT& c) { return c.szPort == place.szPort; });
        if (hasLine) continue;
        const MP_CAMERA_RESULT r =
            PlaceLine(place.szPort, place.szSerial, MP_CAMERA_RESULT::Outcome::NotRun, kLineArrived);
        ReportLine(r);
        summary.cameras.push_back(r);
    }
    SortByPort(summary.cameras);
}

// In the Specific Sector mode the image must fit between its sector and the end of each
// camera's ROM (a camera whose ROM was not detected fails in its worker with that reason).
bool CLumoMPDlg::RefusedBySectorFit(const std::vector<std::uint8_t>& indices) {
    if (m_dwSpecSectorOn == 0) return false;
    for (std::uint8_t idx : indices) {
        std::uint32_t rom = 0;
        if (TAVIX_GetFlashSize(&rom, idx) == 0 || rom == 0 || rom == 0xFFFFFFFFu) continue;
        const std::uint32_t limit = std::min(rom, kAddressSpace);
        if (std::uint64_t{m_wSectorAddr} + m_dwBinSize <= limit) continue;
        wchar_t text[200];
        std::swprintf(text, 200, kMsgSectorFit, static_cast<unsigned>(m_dwBinSize),
                      static_cast<unsigned>(m_wSectorAddr / kSectorSize), static_cast<unsigned>(limit));
        MessageBoxOwned(text, MsgIcon::Exclamation);
        return true;
    }
    return false;
}

// An image is written whole or not at all: one longer than a camera's ROM (an EEPROM aliases
// past its end, and a plan that stops at the end would call a prefix OK) is refused before
// anything is erased or written, naming both sizes. A Specific Sector image is measured from its
// sector (above); a camera whose ROM was not detected fails in its worker with that reason.
bool CLumoMPDlg::RefusedByImageLength(const std::vector<MP_PLACE>& places, const std::vector<std::uint8_t>& indices) {
    if (m_dwSpecSectorOn != 0) return false;
    std::string misfits;
    for (std::uint8_t idx : indices) {
        std::uint32_t rom = 0;
        if (TAVIX_GetFlashSize(&rom, idx) == 0 || rom == 0 || rom == 0xFFFFFFFFu) continue;
        if (m_dwBinSize <= std::min(rom, kAddressSpace)) continue;
        for (const MP_PLACE& p : places)
            if (p.bDevIdx == idx) misfits += "\n" + PlaceText(p.szPort, p.szSerial) + ": " + RomText(rom);
    }
    if (misfits.empty()) return false;
    wchar_t text[200];
    std::swprintf(text, 200, kMsgImageTooLong, static_cast<unsigned>(m_dwBinSize));
    MessageBoxOwned(text + lumo::os::fromUtf8(misfits), MsgIcon::Exclamation);
    return true;
}

// The ROM size the image's header names, when the run writes the whole header; a Specific
// Sector image that starts above it or ends inside it leaves the ROM's own size bytes there.
std::optional<std::uint32_t> CLumoMPDlg::ImageRomSize() const {
    const std::uint8_t* header = WrittenBytesAt(kHeaderStart, kHeaderEnd - kHeaderStart);
    std::uint32_t size = 0;
    if (header == nullptr || TAVIX_GetHeaderRomSize(header, &size) == 0) return std::nullopt;
    return size;
}

// The header the image puts into each camera's ROM must name the ROM the camera has: detection
// believes that header from then on, and a camera whose header names another ROM is planned
// and verified with the wrong size at every later run. A camera whose ROM was not detected
// fails in its worker with that reason.
bool CLumoMPDlg::RefusedByImageFit(const std::vector<MP_PLACE>& places, const std::vector<std::uint8_t>& indices) {
    const std::optional<std::uint32_t> named = ImageRomSize();
    if (!named) return false;
    std::string misfits;
    bool sizedByHeader = false;  // a misfit's size is what its own header named
    for (std::uint8_t idx : indices) {
        std::uint32_t rom = 0, header = 0;
        if (TAVIX_GetFlashSize(&rom, idx) == 0 || rom == 0 || rom == 0xFFFFFFFFu || rom == *named) continue;
        if (TAVIX_GetDevHeaderRomSize(&header, idx) != 0 && header == rom && m_dwRomProbe == 0) sizedByHeader = true;
        for (const MP_PLACE& p : places)
            if (p.bDevIdx == idx) misfits += "\n" + PlaceText(p.szPort, p.szSerial) + ": " + RomText(rom);
    }
    if (misfits.empty()) return false;
    if (sizedByHeader) misfits += "\n" + std::string(kLineSizedByHeader);
    wchar_t text[200];
    std::swprintf(text, 200, kMsgImageDoesNotFit, lumo::os::fromUtf8(RomText(*named)).c_str());
    MessageBoxOwned(text + lumo::os::fromUtf8(misfits), MsgIcon::Exclamation);
    return true;
}

void CLumoMPDlg::RefuseClick() {
    MP_RUN_SUMMARY summary;
    summary.bRefused = true;
    {
        std::lock_guard lock(m_resultsMutex);
        m_results.clear();
        m_lastRun = summary;
    }
    if (m_onRunEnded) m_onRunEnded(summary);
}

unsigned CLumoMPDlg::ServiceThdMP(CLumoMPDlg* dlg) {
    XTRACE(2)("%s ===>", "CLumoMPDlg::ServiceThdMP");
    dlg->UiCall([dlg] { dlg->m_layer.SetProgressPos(0); });
    while (!dlg->m_hIdleEvent.Wait(50)) {
        const int pos = dlg->m_wProgressPos.load(std::memory_order_relaxed);
        dlg->UiCall([dlg, pos] { dlg->m_layer.SetProgressPos(pos); });
    }
    XTRACE(2)("%s <===", "CLumoMPDlg::ServiceThdMP");
    dlg->ThreadEnded();
    return 0;
}

unsigned CLumoMPDlg::TaskExecThdMP(MP_THREAD_PARAM* param) {
    CLumoMPDlg* dlg = param->pDlg;
    const std::uint8_t idx = param->bDevIdx;
    dlg->UiCall([dlg] {
        dlg->LumoMPEnableUICtrl(false);
        dlg->SetStatus(kStatusUpgrading);
    });
    XTRACE(2)("%s ===>", "CLumoMPDlg::TaskExecThdMP");

    MP_CAMERA_RESULT result = dlg->ServedRecord(idx);
    const std::uint32_t startTick = lumo::os::GetTickCount();
    bool ok = false;
    try {
        ok = dlg->RunCamera(idx, result);
    } catch (...) {
        ok = Fail(result, "exception in the worker");
    }
    result.dwMs = lumo::os::GetTickCount() - startTick;
    bool resetDue = false;
    try {
        if (ok)
            resetDue = dlg->WorkerSuccessEnd(idx, startTick, result);
        else
            dlg->WorkerFailureEnd(result);
    } catch (...) {
        // Only a window call can get here; the run cannot count as good.
        Fail(result, "exception at the end of the worker");
        dlg->m_bRunFailed.store(true);
        resetDue = false;
    }
    XTRACE(2)("%s <===", "CLumoMPDlg::TaskExecThdMP");
    dlg->WorkerEnded(result, resetDue);
    dlg->ThreadEnded();
    return 0;
}

// Reads back every byte the plan wrote and compares it with what was sent. The chunks are
// multiples of 32 bytes, so the command layer splits them into full pieces only.
bool CLumoMPDlg::VerifyRom(std::uint8_t idx, std::uint32_t base, std::uint32_t length, MP_CAMERA_RESULT& result) {
    std::vector<std::uint8_t> back(kVerifyChunk);
    for (std::uint32_t off = 0; off < length; off += kVerifyChunk) {
        if (CycleCancelled()) return Fail(result, kLineStoppedDuringWrite);
        UpdateProgress(kWritePercent + off * (100 - kWritePercent) / length);
        const std::uint32_t address = base + off;
        const std::uint32_t len = std::min(kVerifyChunk, length - off);
        if (TAVIX_ExtRomRead(static_cast<std::uint16_t>(address), len, back.data(), idx) == 0)
            return Fail(result, "read-back failed at " + hex4(address));
        const auto sent = m_abBinBuf.begin() + off;
        const auto diff = std::mismatch(back.begin(), back.begin() + len, sent).first;
        if (diff != back.begin() + len) {
            const auto bad = address + static_cast<std::uint32_t>(diff - back.begin());
            result.dwBadAddr = bad;
            return Fail(result, "verify failed at " + hex4(bad));
        }
    }
    return true;
}

// Whether the camera's ROM holds the image now: every byte of the image read back where a run
// writes it (the fill behind it is not looked at). A camera whose ROM was not detected does not.
ProofOfRom CLumoMPDlg::RomHoldsImage(std::uint8_t idx) {
    std::uint32_t rom = 0;
    if (TAVIX_GetFlashSize(&rom, idx) == 0 || rom == 0 || rom == 0xFFFFFFFFu || m_dwBinSize == 0)
        return ProofOfRom::Unreadable;
    const std::uint32_t base = m_dwSpecSectorOn != 0 ? m_wSectorAddr : 0;
    if (std::uint64_t{base} + m_dwBinSize > std::min(rom, kAddressSpace)) return ProofOfRom::Differs;
    std::vector<std::uint8_t> back(kVerifyChunk);
    for (std::uint32_t off = 0; off < m_dwBinSize; off += kVerifyChunk) {
        if (CycleCancelled()) return ProofOfRom::Unreadable;
        const std::uint32_t len = std::min(kVerifyChunk, m_dwBinSize - off);
        // Whole 32-byte pieces are read; only the image's own bytes are compared.
        const std::uint32_t asked = std::min((len + 31) / 32 * 32, std::min(rom, kAddressSpace) - base - off);
        if (TAVIX_ExtRomRead(static_cast<std::uint16_t>(base + off), asked, back.data(), idx) == 0)
            return ProofOfRom::Unreadable;
        if (!std::equal(back.begin(), back.begin() + len, m_abBinBuf.begin() + off)) return ProofOfRom::Differs;
    }
    return ProofOfRom::Holds;
}

bool CLumoMPDlg::Fail(MP_CAMERA_RESULT& result, const std::string& reason) {
    result.eOutcome = MP_CAMERA_RESULT::Outcome::Failed;
    if (result.szReason.empty()) result.szReason = reason;
    return false;
}

// Another program may have started to stream from the camera, or opened it, since it was
// enumerated: its frames or requests would interleave with the run's, so it is not driven.
bool CLumoMPDlg::FreeOfOtherPrograms(std::uint8_t idx, MP_CAMERA_RESULT& result) {
    std::int32_t inUse = 0;
    char program[TAVIX_PLACE_TEXT_SIZE] = {};
    if (TAVIX_GetDevInUse(&inUse, program, sizeof program, idx) == 0 && inUse == 0)
        return Fail(result, "in-use check failed");
    if (inUse == 0) return true;
    XTRACE(4)
    ("camera %u is in use by another program: %s XXXXXXXXXX", static_cast<unsigned>(idx),
     program[0] != '\0' ? program : "the program cannot be told");
    return Fail(result, program[0] != '\0' ? "in use by another program: " + std::string(program)
                                           : "in use by another program");
}

void CLumoMPDlg::UpdateProgress(std::uint32_t percent) {
    const auto p = static_cast<std::uint16_t>(percent);
    // A worker of a line's cycle has a bar of its own.
    if (std::atomic<std::uint16_t>* sink = CycleProgressSink()) {
        sink->store(p, std::memory_order_relaxed);
        return;
    }
    // Several workers compare and store without a lock; a lost update only shows a lower
    // percentage for a moment.
    if (p > m_wProgressMax.load(std::memory_order_relaxed)) {
        m_wProgressMax.store(p, std::memory_order_relaxed);
        m_wProgressPos.store(p, std::memory_order_relaxed);
    }
}

bool CLumoMPDlg::RunCamera(std::uint8_t idx, MP_CAMERA_RESULT& result) {
    std::uint8_t sig[4] = {};
    std::uint8_t partNo[9] = {};
    TAVIX_GetPidVid(&result.wVid, &result.wPid, idx);
    TAVIX_GetBcdDevice(&result.wBcdDevice, idx);
    const bool haveBackend = TAVIX_GetBackendInfo(sig, partNo, idx) != 0;
    result.szPartNo.assign(reinterpret_cast<const char*>(partNo));
    // Each worker plans with its own camera's ROM, never with camera 0's.
    std::uint32_t rom = 0;
    const bool haveRomSize = TAVIX_GetFlashSize(&rom, idx) != 0;
    result.dwRomSize = rom;
    // What enumeration found is on the camera's line (none of it is a request); from here on
    // the camera is driven, so no other program may be on it.
    if (!FreeOfOtherPrograms(idx, result)) return false;
    if (!haveRomSize) return Fail(result, "ROM size not available");
    if (rom == 0 || rom == 0xFFFFFFFFu) return Fail(result, "ROM not detected");
    if (CutsHeader()) return Fail(result, "image cuts the firmware header");
    // A camera of another chip would be bricked by this image.
    if (WritesHeader() && (!haveBackend || !ImageCarriesSignature(sig)))
        return Fail(result, "chip signature differs from the image");
    // The header written must name the ROM the camera has (a continuous line checks each camera
    // here, as it comes; a batch run refused such cameras at the click already).
    if (const std::optional<std::uint32_t> named = ImageRomSize(); named && rom != *named)
        return Fail(result, "image is for a " + RomText(*named) + ", the camera has a " + RomText(rom));

    const std::uint32_t block = blockSizeFor(rom);
    // Nothing is written at or above this address: an EEPROM aliases, so a write past its
    // size would land on the image's own start.
    const std::uint32_t limit = std::min(rom, kAddressSpace);

    Plan plan = Plan::Plain;
    if (m_dwSpecSectorOn != 0)
        plan = Plan::SpecificSector;
    else if (isWholeWriteSize(rom))
        plan = Plan::WholeWrite;
    else if (isWholeEraseSize(rom))
        plan = Plan::WholeErase;
    result.szPlan = plan == Plan::Plain        ? "plain"
                    : plan == Plan::WholeErase ? "whole erase"
                    : plan == Plan::WholeWrite ? "whole write"
                                               : "sector " + std::to_string(m_wSectorAddr / kSectorSize);

    std::uint32_t base = 0;        // ROM address of buffer offset 0
    std::uint32_t writeEnd = 0;    // offsets below this are written
    std::uint32_t progressOf = 0;  // the percentage is taken of this
    // Every plan writes the whole image or nothing of it.
    if (plan != Plan::SpecificSector && m_dwBinSize > limit) return Fail(result, "image longer than the ROM");
    switch (plan) {
        case Plan::Plain:
            // Whole blocks, as the plain plan always wrote them (the fill behind the image is
            // 0xFF and is read back like the image).
            writeEnd = std::min((m_dwBinSize + block - 1) / block * block, limit);
            progressOf = rom;
            break;
        case Plan::WholeErase:
        case Plan::WholeWrite: {
            // The last 32-byte block with a byte other than 0xFF ends the write (an erased chip
            // already reads 0xFF above it), but at least the first 0x4000 + 32 bytes are written.
            std::uint32_t p = kBinBufSize - 1;
            while (p > 0x4000 && m_abBinBuf[p] == 0xFF) --p;
            writeEnd = (p & ~31u) + 32;
            if (writeEnd > limit) return Fail(result, "write length longer than the ROM");
            if (plan == Plan::WholeWrite) writeEnd = limit;
            progressOf = writeEnd;
            break;
        }
        case Plan::SpecificSector: {
            base = m_wSectorAddr;
            // The image must fit between the sector and the end of the ROM; the image alone is
            // written, never the buffer's fill behind it.
            if (base + m_dwBinSize > limit) return Fail(result, "image does not fit above the chosen sector");
            writeEnd = m_dwBinSize;
            progressOf = m_dwBinSize;
            break;
        }
    }

    // Nothing written proves nothing: an empty image never reads back as an OK.
    if (writeEnd == 0) return Fail(result, "image empty: nothing to write");
    if (CycleCancelled()) return Fail(result, kLineStoppedDuringWrite);
    if (TAVIX_ExtRomWriteEnable(1, idx) == 0) return Fail(result, "write enable failed");

    // True once this run has erased every address it writes and the flash reported the erase
    // done: those addresses read 0xFF already. Only the SPI flash (always taken as 64 KB) can
    // say so; an EEPROM's erase cannot be waited for.
    bool erasedForWrite = false;
    if (plan == Plan::WholeErase) {
        if (TAVIX_EraseAll(idx) == 0) return Fail(result, "chip erase failed");
        if (TAVIX_SpiWaitBusReady(kBusyWaitMs, idx) == 0) return Fail(result, "flash not ready after erase");
        erasedForWrite = true;  // the plan of the 64 KB flash only
    } else if (plan == Plan::SpecificSector && rom == kAddressSpace) {
        // Every sector from the chosen one up to the top of the flash. An EEPROM, of any size,
        // has no sectors to erase: the SPI commands never reach it, and its bytes are simply
        // written over.
        for (std::uint32_t a = base; a < limit; a += kSectorSize)
            if (TAVIX_SpiCmdSectorEraseByAddr(static_cast<std::uint16_t>(a), idx) == 0)
                return Fail(result, "sector erase failed");
        if (TAVIX_SpiWaitBusReady(kBusyWaitMs, idx) == 0) return Fail(result, "flash not ready after erase");
        erasedForWrite = true;
    }
    // A blank block over freshly erased addresses need not be sent, but only when the read-back
    // follows: it proves those addresses hold 0xFF like every written byte. Without it, an erase
    // that silently failed would leave old bytes there under an OK.
    const bool skipBlank = erasedForWrite && m_dwVerify != 0;

    // With the read-back the bar's first part is the writing and the rest the verifying.
    const std::uint32_t writeShare = m_dwVerify != 0 ? kWritePercent : 100;
    std::uint32_t written = 0;  // bytes from base on that the blocks covered
    for (std::uint32_t off = 0; off < writeEnd; off += block) {
        // A stopped line's camera whose time is up ends here (its verdict is given already).
        if (CycleCancelled()) return Fail(result, kLineStoppedDuringWrite);
        UpdateProgress(off * writeShare / progressOf);
        const std::uint32_t address = base + off;
        // The last block of an image ends with the image.
        const std::uint32_t len = std::min({block, limit - address, writeEnd - off});
        const std::uint8_t* src = m_abBinBuf.data() + off;
        const bool blank = skipBlank && std::all_of(src, src + len, [](std::uint8_t b) { return b == 0xFF; });
        if (!blank && TAVIX_ExtRomWrite(static_cast<std::uint16_t>(address), len, src, idx) == 0)
            return Fail(result, "write failed at " + hex4(address));
        written = off + len;
    }
    if (m_dwVerify != 0 && !VerifyRom(idx, base, written, result)) return false;

    if (TAVIX_ExtRomWriteEnable(0, idx) == 0) return Fail(result, "write protection not restored");
    result.eOutcome = MP_CAMERA_RESULT::Outcome::Ok;
    return true;
}

bool CLumoMPDlg::WorkerSuccessEnd(std::uint8_t idx, std::uint32_t startTick, MP_CAMERA_RESULT& result) {
    if (m_lRunning.fetch_sub(1) != 1) return false;  // others still run, or one has failed
    // The last worker of a fully successful run.
    XTRACE(2)("Upgrade OK");
    UiCall([this] { SetStatus(kStatusReady); });
    XTRACE(2)("dwTimeInterval =%d", static_cast<int>(lumo::os::GetTickCount() - startTick));
    m_wProgressMax.store(0, std::memory_order_relaxed);
    // The controls stay disabled with Reset=1: the cameras' return makes the window ready again.
    if (m_dwReset != 0) return true;
    UiCall([this] { LumoMPEnableUICtrl(true); });
    return false;
}

// Once the last camera's report line is out: a reset in the middle of the records would have the
// cameras back, and the window ready, before the run's end.
void CLumoMPDlg::ResetRunCameras() {
    XTRACE(2)("Device Reset");
    for (std::uint32_t i = 0; i < m_bRunDevCount; ++i) TAVIX_DeviceReset(static_cast<std::uint8_t>(i));
}

void CLumoMPDlg::WorkerFailureEnd(MP_CAMERA_RESULT& result) {
    m_bRunFailed.store(true);
    m_wProgressMax.store(0, std::memory_order_relaxed);
    UiCall([this] {
        m_layer.EnableSystemMenuClose(true);
        SetStatus(kStatusFailed);
    });
    XTRACE(4)("Upgrade FW Fail XXXXXXXXXX");
}

// One line of the run report; a failure is kept for the operator's message at the run's end.
void CLumoMPDlg::ReportLine(const MP_CAMERA_RESULT& result) {
    std::string reportError;
    if (!m_report.Append(m_image, result, &reportError)) {
        XTRACE(4)("run report %s: %s XXXXXXXXXX", m_report.Path().c_str(), reportError.c_str());
        std::lock_guard lock(m_resultsMutex);
        if (m_szReportError.empty()) m_szReportError = reportError;
        m_bReportFailed.store(true);
    }
}

void CLumoMPDlg::WorkerEnded(MP_CAMERA_RESULT& result, bool resetDue) {
    // The line of the run report is written as soon as the camera's verdict is known.
    ReportLine(result);
    if (resetDue) ResetRunCameras();
    {
        std::lock_guard lock(m_resultsMutex);
        for (auto& r : m_results)
            if (r.bServed && r.bDevIdx == result.bDevIdx) r = result;
    }
    if (m_lActive.fetch_sub(1) != 1) return;
    // The last worker of the run to end, whichever way.
    MP_RUN_SUMMARY summary;
    {
        std::lock_guard lock(m_resultsMutex);
        summary.cameras = m_results;
    }
    AddArrivals(summary);
    // OK only when every camera of the run proved its ROM.
    summary.bSuccess = !m_bRunFailed.load() && !summary.cameras.empty() &&
                       std::all_of(summary.cameras.begin(), summary.cameras.end(), [](const MP_CAMERA_RESULT& c) {
                           return c.eOutcome == MP_CAMERA_RESULT::Outcome::Ok;
                       });
    if (!summary.bSuccess) {
        // A worker that started after another failed showed "Upgrade FW" again.
        UiCall([this] {
            m_layer.EnableSystemMenuClose(true);
            SetStatus(kStatusFailed);
        });
    }
    {
        std::lock_guard lock(m_resultsMutex);
        m_lastRun = summary;
    }
    m_layer.PostToWindowThread([this, alive = m_alive, summary] {
        if (*alive) RunEnded(summary);
    });
    m_hIdleEvent.Set();
}

// On the window thread, once per run: the results go on show until the next run starts.
void CLumoMPDlg::RunEnded(const MP_RUN_SUMMARY& summary) {
    m_layer.ShowRunResults(summary);
    if (m_bReportFailed.load()) {
        std::string error;
        {
            std::lock_guard lock(m_resultsMutex);
            error = m_szReportError;
        }
        MessageBoxOwned(L"Run report not written: " + lumo::os::fromUtf8(m_report.Path() + ": " + error),
                        MsgIcon::Exclamation);
    }
    const std::string historyError = m_report.TakeHistoryError();
    if (!historyError.empty())
        MessageBoxOwned(
            L"History not written (the verdicts and the CSV report stand): " + lumo::os::fromUtf8(historyError),
            MsgIcon::Exclamation);
    // Rows another process's lock held back are written when it frees: said once, not lost.
    const std::string historyNotice = m_report.TakeHistoryNotice();
    if (!historyNotice.empty())
        MessageBoxOwned(L"History: " + lumo::os::fromUtf8(historyNotice), MsgIcon::Exclamation);
    if (m_onRunEnded) m_onRunEnded(summary);
}

void CLumoMPDlg::ThreadEnded() {
    // The window may be gone once the count is down: what is needed after it is copied first.
    IDialogLayer& layer = m_layer;
    const std::shared_ptr<bool> alive = m_alive;
    if (m_lLiveThreads.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // The run's last thread: the notices that came during the run are handled now.
        layer.PostToWindowThread([this, alive] {
            if (*alive) RunDeferredNotices();
        });
    }
    layer.WakeWindowThread();
}

}  // namespace lumo::tool
