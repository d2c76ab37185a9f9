// CLumoMPDlg on a continuous line: the button starts and stops the line, which runs every
// fixture port's cycle on its own (tool/ContinuousLine.h); the window only starts it, hands it
// the device-change notices and shows it.
#include <algorithm>
#include <cwchar>

#include "common/trace/DEdura.h"
#include "platform/Guid.h"
#include "platform/TextConv.h"
#include "platform/Utf8FileName.h"
#include "tool/ContinuousLine.h"
#include "tool/ControlIds.h"
#include "tool/LumoMPDlg.h"

namespace lumo::tool {

void CLumoMPDlg::SetLineView(ILineView* view) {
    m_lineView = view;
    if (m_line) m_line->SetView(view);
}

const CContinuousLine* CLumoMPDlg::Line() const {
    return m_line.get();
}

void CLumoMPDlg::ToggleLine() {
    if (m_line && m_line->Running())
        StopLine();
    else if (!m_line)
        StartLine();
}

// One start loads and checks the image and locks the settings for the whole shift.
void CLumoMPDlg::StartLine() {
    XTRACE(2)("%s ===>", "CLumoMPDlg::StartLine");
    // Settings that cannot be trusted are named first, before anything is said of the image.
    if (RefusedBySettings()) {
        RefuseClick();
        XTRACE(2)("%s <===", "CLumoMPDlg::StartLine");
        return;
    }
    // A station whose files anyone can change has no approved image to write.
    const bool stationRefused = RefusedByStationFiles();
    bool refused = stationRefused;
    m_abBinBuf.fill(0xFF);
    const bool loaded = !refused && TAVIX_LoadBinFileFromPath(m_abBinBuf.data(), m_szBinPath.c_str(),
                                                              static_cast<std::int32_t>(m_dwSpecSectorOn)) != 0;
    if (!loaded && !stationRefused) {
        MessageBoxOwned(kMsgSourceFileError, MsgIcon::Exclamation);
        refused = true;
    }
    // The length of the one read the library made, on an empty fixture too: never another look
    // at the file by its name, which may lead to other bytes by now.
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
    if (!refused && m_dwDevSelect != 0) {
        wchar_t text[200];
        std::swprintf(text, 200, kMsgDevSelectOnLine, static_cast<unsigned>(m_dwDevSelect));
        MessageBoxOwned(text, MsgIcon::Exclamation);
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
    if (refused) {
        RefuseClick();
        XTRACE(2)("%s <===", "CLumoMPDlg::StartLine");
        return;
    }
    m_bReportFailed.store(false);

    CContinuousLine::Settings settings;
    settings.fixture = m_fixture;
    settings.reset = m_dwReset != 0;
    auto flash = [this](std::uint8_t idx, MP_CAMERA_RESULT& result) {
        // Each camera is checked against the image on its own: signature, ROM size and fit.
        return RunCamera(idx, result);
    };
    auto report = [this](const MP_CAMERA_RESULT& result) {
        const bool failedBefore = m_bReportFailed.load();
        ReportLine(result);
        // A shift lasts hours: the operator learns at once, not at its end, that rows are not kept.
        if (!failedBefore && m_bReportFailed.load() && m_lineView != nullptr) {
            std::string error;
            {
                std::lock_guard lock(m_resultsMutex);
                error = m_szReportError;
            }
            m_lineView->LineEvent("run report not written: " + m_report.Path() + ": " + error);
        }
        // The same for the history: told as it happens, and kept on the fixture's header while
        // rows miss it; what it did meanwhile (a lock that held rows back) is an event.
        if (!m_line) return;
        const std::string notice = m_report.TakeHistoryNotice();
        if (!notice.empty() && m_lineView != nullptr) m_lineView->LineEvent("history: " + notice);
        const std::string historyError = m_report.HistoryError();
        if (!historyError.empty()) m_line->SetRecordProblem("history not written: " + historyError);
    };
    // A camera back from its reset keeps its verdict only when its ROM is read back as the image.
    auto prove = [this](std::uint8_t idx) { return RomHoldsImage(idx); };
    m_line = std::make_unique<CContinuousLine>(m_layer, settings, flash, prove, report);
    m_line->SetView(m_lineView);
    // The settings stay as they are for the whole shift; the button now stops the line.
    LumoMPEnableUICtrl(false);
    m_layer.EnableDlgItem(IDC_BUTTON_UPGRADE_FW, true);
    m_layer.EnableSystemMenuClose(true);
    m_layer.SetDlgItemText(IDC_BUTTON_UPGRADE_FW, kButtonStopLine);
    SetStatus(kStatusUpgrading);
    {
        std::lock_guard lock(m_resultsMutex);
        m_lastRun.reset();
    }
    m_line->Start();
    XTRACE(2)("%s <===", "CLumoMPDlg::StartLine");
}

// The cycles that are writing end with their verdict; no new one starts.
void CLumoMPDlg::StopLine() {
    if (!m_line || !m_line->Started()) return;
    XTRACE(2)("%s ===>", "CLumoMPDlg::StopLine");
    m_line->Stop();
    MP_RUN_SUMMARY summary = m_line->Summary();
    summary.bInProgress = false;
    {
        std::lock_guard lock(m_resultsMutex);
        m_lastRun = summary;
    }
    m_layer.EnableDlgItem(IDC_BUTTON_UPGRADE_FW, false);
    SetStatus(summary.bSuccess ? kStatusReady : kStatusFailed);
    if (*m_alive) RunEnded(summary);
    XTRACE(2)("%s <===", "CLumoMPDlg::StopLine");
}

// A video-capture notice while the line runs goes to the line; true when it took it.
bool CLumoMPDlg::LineTakesNotice(std::uint32_t eventType, const TAVIX_DEVICE_INTERFACE_NOTICE* data) {
    if (!m_line || !m_line->Started()) return false;
    if (data->dbcc_devicetype != TAVIX_DBT_DEVTYP_DEVICEINTERFACE) return true;
    const auto videoClass = lumo::os::guids::kVideoCaptureInterfaceClass.toBytes();
    if (!std::equal(videoClass.begin(), videoClass.end(), data->dbcc_classguid)) return true;
    const std::wstring path = data->dbcc_name ? data->dbcc_name : L"";
    if (eventType == TAVIX_DBT_DEVICEARRIVAL)
        m_line->OnArrival(path);
    else if (eventType == TAVIX_DBT_DEVICEREMOVECOMPLETE)
        m_line->OnRemoval(path);
    return true;
}

}  // namespace lumo::tool
