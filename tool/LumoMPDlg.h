#pragma once
// CLumoMPDlg: the LumoMP window's members and logic, over a dialog layer. It reaches the
// cameras only through the TAVIX_* exports.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/LumoSDK.h"
#include "tool/ContinuousLine.h"
#include "tool/DialogLayer.h"
#include "tool/Fixture.h"
#include "tool/IdleEvent.h"
#include "tool/ImageApproval.h"
#include "tool/RunReport.h"
#include "tool/RunResult.h"

namespace lumo::tool {

class CLumoMPDlg;

// The argument of one worker.
struct MP_THREAD_PARAM {
    CLumoMPDlg* pDlg = nullptr;
    std::uint8_t bDevIdx = 0;
};

class CLumoMPDlg {
public:
    // One worker per registered camera; the registry index allows 255 of them.
    static constexpr std::size_t kMaxWorkers = 255;
    static constexpr std::size_t kBinBufSize = 65536;

    explicit CLumoMPDlg(IDialogLayer& layer);
    ~CLumoMPDlg();
    CLumoMPDlg(const CLumoMPDlg&) = delete;
    CLumoMPDlg& operator=(const CLumoMPDlg&) = delete;

    bool OnInitDialog();
    // "Upgrade FW" as --run clicks it: refused when the start-up told of a setting that cannot
    // be used (the operator at the window decides; an unattended run does not go on).
    void OnAutomatedRun();
    bool OnDeviceChange(std::uint32_t eventType, const TAVIX_DEVICE_INTERFACE_NOTICE* data);
    // A device-change notice as the window received it (the front end's window, on any thread
    // the notice came on): recorded against a run in progress, then handled on the window
    // thread once the current message is done, or, during a run, once the run has ended.
    void OnDeviceChangeNotice(std::uint32_t eventType, const TAVIX_DEVICE_INTERFACE_NOTICE* data) {
        NoticeCallback(this, eventType, data);
    }
    void LumoMPEnableUICtrl(bool enable);
    void ShowInformation();
    void DeleteInformation();
    void OnBnClickedCheckSpecSector();
    void OnBnClickedButtonUpgradeFwMp();

    static unsigned ServiceThdMP(CLumoMPDlg* dlg);
    static unsigned TaskExecThdMP(MP_THREAD_PARAM* param);

    // Front ends: told on the window thread when a run (or a refused click) has ended.
    void SetRunEndedHandler(std::function<void(const MP_RUN_SUMMARY&)> handler);
    // No worker, no service thread and no reset of a run is active.
    bool IsRunIdle() const;
    // On the window thread: waits for the end of any run, serving the run's window calls.
    void WaitForRunEnd();
    // How the last click ended (refused, or the run's results once its last worker ended).
    std::optional<MP_RUN_SUMMARY> LastRun() const;

    // Read-only views for front ends and tests (window thread).
    std::uint32_t DevSelect() const { return m_dwDevSelect; }
    std::uint32_t SpecSectorOn() const { return m_dwSpecSectorOn; }
    std::uint16_t SectorAddr() const { return m_wSectorAddr; }
    std::uint32_t FlashSize() const { return m_dwFlashSize; }
    const std::wstring& BinPath() const { return m_szBinPath; }
    const std::wstring& IniPath() const { return m_szIniPath; }
    std::uint16_t ProgressPos() const { return m_wProgressPos.load(std::memory_order_relaxed); }
    bool VerifyOn() const { return m_dwVerify != 0; }
    std::uint32_t ExpectedCount() const { return m_dwExpectedCount; }
    bool RomProbeOn() const { return m_dwRomProbe != 0; }
    const std::string& ReportPath() const { return m_report.Path(); }
    const std::vector<std::string>& FixturePorts() const { return m_fixture; }

    // Continuous mode ("Continuous"=1): the button starts the line once and stops it; every
    // fixture port then runs its own cycle.
    bool ContinuousOn() const { return m_dwContinuous != 0; }
    // --continuous: continuous mode whatever the settings say (before OnInitDialog).
    void SetContinuousOption(bool on) { m_bContinuousOption = on; }
    void SetLineView(ILineView* view);
    // The line once started (null before); window thread.
    const CContinuousLine* Line() const;
    // The running line, for a second stop that must reach it from another thread.
    CContinuousLine* LineToStop() { return m_line.get(); }
    void ToggleLine();
    // Stops a running line: the cycles that are writing get their verdict, no new one starts.
    void StopLine();

private:
    enum class Plan { Plain, WholeErase, WholeWrite, SpecificSector };

    void UiCall(const std::function<void()>& fn) { m_layer.CallOnWindowThread(fn); }
    void SetStatus(const wchar_t* text);
    void MessageBoxOwned(const std::wstring& text, MsgIcon icon);
    void ShowDevCount();
    void UpdateProgress(std::uint32_t percent);
    void EnumerateAndShow(bool clearOnEnumFailure);
    void DisableRunControls();
    void JoinRunThreads();
    std::wstring BinFileText() const;
    void ReadSafetySettings();
    bool IsHeld(const std::wstring& path);
    bool RefusedBySettings();
    // After a load: false (the operator told, naming the file and why) when the image is not approved.
    bool ImageApproved(bool sized);
    // True (the operator told, naming the file and the fix) when any user can change the settings
    // file, the image or its signature.
    bool RefusedByStationFiles();
    bool WritesHeader() const;
    bool CutsHeader() const;
    bool ImageCarriesSignature(const std::uint8_t* sig) const;
    const std::uint8_t* WrittenBytesAt(std::uint32_t address, std::uint32_t length) const;
    bool RefusedByCount(const std::vector<MP_PLACE>& places);
    void ServeFixture(const std::vector<MP_PLACE>& places, std::vector<std::uint8_t>& indices,
                      std::vector<MP_CAMERA_RESULT>& ownLines);
    void AddArrivals(MP_RUN_SUMMARY& summary);
    MP_CAMERA_RESULT ServedRecord(std::uint8_t idx);
    bool RefusedBySectorFit(const std::vector<std::uint8_t>& indices);
    bool RefusedByImageLength(const std::vector<MP_PLACE>& places, const std::vector<std::uint8_t>& indices);
    std::optional<std::uint32_t> ImageRomSize() const;
    bool RefusedByImageFit(const std::vector<MP_PLACE>& places, const std::vector<std::uint8_t>& indices);
    void RefuseClick();
    void RunEnded(const MP_RUN_SUMMARY& summary);
    void StartLine();
    bool LineTakesNotice(std::uint32_t eventType, const TAVIX_DEVICE_INTERFACE_NOTICE* data);

    // Worker pieces.
    bool RunCamera(std::uint8_t idx, MP_CAMERA_RESULT& result);
    // False (the result failed with the reason) when another program uses the camera now.
    bool FreeOfOtherPrograms(std::uint8_t idx, MP_CAMERA_RESULT& result);
    // Whether the camera's ROM holds the image now (read back), for a camera back from its reset.
    ProofOfRom RomHoldsImage(std::uint8_t idx);
    bool VerifyRom(std::uint8_t idx, std::uint32_t base, std::uint32_t length, MP_CAMERA_RESULT& result);
    // true when the run is wholly good and its cameras are to be reset (Reset=1).
    bool WorkerSuccessEnd(std::uint8_t idx, std::uint32_t startTick, MP_CAMERA_RESULT& result);
    void WorkerFailureEnd(MP_CAMERA_RESULT& result);
    void WorkerEnded(MP_CAMERA_RESULT& result, bool resetDue = false);
    void ResetRunCameras();
    void ReportLine(const MP_CAMERA_RESULT& result);
    void ThreadEnded();
    static bool Fail(MP_CAMERA_RESULT& result, const std::string& reason);

    // The device-change notices that came during a run, in order, handled once it has ended.
    void RunDeferredNotices();

    static void NoticeCallback(void* context, std::uint32_t eventType, const TAVIX_DEVICE_INTERFACE_NOTICE* notice);
    // The tool's message-box service (the trace's "WriteFile Fail" among its users): shown
    // to the operator by the dialog layer.
    static std::int32_t OperatorMessageBox(std::uint64_t owner, const std::wstring& text, const std::wstring& caption,
                                           std::uint32_t type);

    IDialogLayer& m_layer;

    CIdleEvent m_hIdleEvent{true};
    std::uint32_t m_dwFlashSize = 0;
    std::uint32_t m_dwBinSize = 0;
    std::array<std::uint8_t, kBinBufSize> m_abBinBuf;
    std::array<std::uint8_t, 4> m_szBackendSig{};
    std::array<std::uint8_t, 8> m_szBackendPartNo{};
    std::uint16_t m_wExtSensorApId = 0;
    std::uint16_t m_wExtFwVer = 0;
    std::array<std::uint8_t, 12> m_szSetfileVer{};
    std::uint16_t m_wBcdDevice = 0;
    std::wstring m_szIniPath;
    std::wstring m_szBinFile;
    std::wstring m_szBinPath;
    std::wstring m_szModulePath;
    std::wstring m_szModuleName;  // file name without extension: the message boxes' caption
    std::wstring m_strRemovedPath;
    std::uint16_t m_wSpecificSector = 0;
    std::uint32_t m_dwFlashSectorFeature = 0;
    std::uint32_t m_dwReset = 0;
    std::uint32_t m_dwSpecSectorOn = 0;
    std::uint16_t m_wSectorAddr = 0;
    std::uint32_t m_dwDevSelect = 0;  // "DevSelect": 0 every camera, n the camera at index n - 1
    std::wstring m_szSettingsError;   // a guarding setting that cannot be read: every run is refused
    std::wstring m_szSectorError;     // the same for "SpecificSector", read again at each box click
    bool m_bStartupSettingsFailed = false;  // a box at start-up told of a setting that cannot be used
    std::uint32_t m_dwVerify = 1;         // "Verify": read every written byte back
    std::uint32_t m_dwExpectedCount = 0;  // "ExpectedCount": cameras the fixture holds, 0 any
    std::uint32_t m_dwRomProbe = 0;       // "RomProbe": detection probes the part, not the ROM's header
    std::vector<std::string> m_fixture;   // "Fixture": the ports a run flashes; empty: every camera
    bool m_bBinLoaded = false;            // the buffer holds the image named by "BinFile"
    MP_IMAGE_INFO m_image;                // name, length, CRC-16, SHA-256 and signature of the loaded image
    IMAGE_APPROVAL_SETTINGS m_approval;   // "TrustedKeys", "ImageSha256"
    std::string m_szImageRefusal;         // why the last loaded image was refused; empty when it was not
    std::array<MP_THREAD_PARAM, kMaxWorkers> m_ThdParam{};
    // Workers of the run that have not yet ended successfully.
    std::atomic<std::int32_t> m_lRunning{0};
    // Workers of the run that have not yet ended at all (resets included); idle at 0.
    std::atomic<std::int32_t> m_lActive{0};
    // Threads of the run (workers and service thread) still inside their procedure.
    std::atomic<std::int32_t> m_lLiveThreads{0};
    std::atomic<bool> m_bRunFailed{false};
    std::atomic<std::uint16_t> m_wProgressMax{0};
    std::atomic<std::uint16_t> m_wProgressPos{0};
    std::uint8_t m_bDevCount = 0;
    std::uint8_t m_bRunDevCount = 0;  // camera count the run's resets cover

    // Per-camera results of the current run, guarded by m_resultsMutex.
    mutable std::mutex m_resultsMutex;
    std::vector<MP_CAMERA_RESULT> m_results;
    // Interface paths of video devices that arrived while the run was on (monitor thread).
    std::vector<std::wstring> m_arrivedDuringRun;
    std::optional<MP_RUN_SUMMARY> m_lastRun;
    std::function<void(const MP_RUN_SUMMARY&)> m_onRunEnded;

    CRunReport m_report;
    std::atomic<bool> m_bReportFailed{false};
    std::string m_szReportError;  // guarded by m_resultsMutex

    // Work posted to the window thread checks that the window still exists.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::atomic<bool> m_bBoxPending{false};  // an operator message box is queued

    struct DeferredNotice {
        std::uint32_t eventType = 0;
        TAVIX_DEVICE_INTERFACE_NOTICE notice{};
        std::wstring name;  // the notice's interface path
    };
    std::vector<DeferredNotice> m_deferredNotices;  // window thread

    std::vector<std::thread> m_runThreads;
    std::uint32_t m_dwContinuous = 0;  // "Continuous": each port its own cycle
    bool m_bContinuousOption = false;
    std::unique_ptr<CContinuousLine> m_line;
    ILineView* m_lineView = nullptr;
    TAVIX_NOTICE_RECIPIENT m_recipient{};
    bool m_bNoticesRegistered = false;
};

}  // namespace lumo::tool
