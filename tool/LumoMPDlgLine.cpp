// CLumoMPDlg on a continuous line: the button starts and stops the line, which runs every
// fixture port's cycle on its own (tool/ContinuousLine.h); the window only starts it, hands it
// the device-change notices and shows it.
#include <algorithm>
#include <filesystem>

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
    // A station whose files anyone can change has no approved image to write.
    if (RefusedByStationFiles()) {
        RefuseClick();
        XTRACE(2)("%s <===", "CLumoMPDlg::StartLine");
        return;
    }
    m_abBinBuf.fill(0xFF);
    bool refused = false;
    const bool loaded = TAVIX_LoadBinFileFromPath(m_abBinBuf.data(), m_szBinPath.c_str(),
                                                  static_cast<std::int32_t>(m_dwSpecSectorOn)) != 0;
    if (!loaded) {
        MessageBoxOwned(kMsgSourceFileError, MsgIcon::Exclamation);
        refused = true;
    }
    // The library tells the image's length only while a camera is registered; a line may start
    // on an empty fixture, and then the loaded file's length is the image's.
    m_dwBinSize = 0;
    if (loaded && TAVIX_GetBinFileSize(&m_dwBinSize) == 0) {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(lumo::os::utf8Path(lumo::os::toUtf8(m_szBinPath)), error);
        m_dwBinSize = error ? 0 : static_cast<std::uint32_t>(std::min<std::uintmax_t>(bytes, kBinBufSize));
    }
    if (!refused && m_dwSpecSectorOn != 0 && m_dwBinSize == 0) {
        MessageBoxOwned(kMsgImageEmpty, MsgIcon::Exclamation);
        refused = true;
    }
    // Only an approved image goes on the line: checked over the very bytes that would be written.
    m_szImageRefusal.clear();
    m_image.szSha256.clear();
    m_image.szTrustedComment.clear();
    if (loaded && !refused && !ImageApproved(m_dwBinSize != 0)) refused = true;
    if (!refused && RefusedBySettings()) refused = true;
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
    auto report = [this](const MP_CAMERA_RESULT& result) { ReportLine(result); };
    m_line = std::make_unique<CContinuousLine>(m_layer, settings, flash, report);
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
