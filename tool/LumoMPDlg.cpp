#include "tool/LumoMPDlg.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "common/trace/DEdura.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Guid.h"
#include "platform/MessageBox.h"
#include "platform/ProfileFile.h"
#include "platform/TextConv.h"
#include "tool/ControlIds.h"
#include "tool/GuardingSettings.h"
#include "tool/StationFiles.h"

namespace lumo::tool {
namespace {

constexpr const wchar_t* kSection = L"SETTING";
constexpr const char* kImagesNotChecked = "images are not checked: neither TrustedKeys nor ImageSha256 is set";
constexpr std::size_t kPathChars = 260;
constexpr std::size_t kFixtureChars = 32768;  // room for the ports of 255 cameras
constexpr std::size_t kKeysChars = 1u << 20;   // "TrustedKeys": read whole, or refused as too long

// The settings' integers are unsigned (a negative value reads as its two's complement); a
// missing or empty key reads as 0.
std::uint32_t settingInt(const wchar_t* key, const std::wstring& ini, std::int32_t byDefault = 0) {
    return static_cast<std::uint32_t>(os::GetPrivateProfileIntW(kSection, key, byDefault, ini));
}

// The window that device-change notices go to. The library calls the recipient from its
// monitor thread; a window that is being destroyed stops taking notices here first.
std::mutex g_noticeMutex;
CLumoMPDlg* g_noticeTarget = nullptr;

// The window that the tool's message boxes go to (any thread may ask for one).
std::mutex g_boxMutex;
CLumoMPDlg* g_boxTarget = nullptr;

struct PathParts {
    std::wstring drive, dir, name, ext;
};

// Splits like the platform's path splitter: "X:" drive, directory up to the last separator
// (either slash), name, and extension from the name's last dot.
PathParts splitPath(const std::wstring& path) {
    PathParts parts;
    std::wstring rest = path;
    if (rest.size() >= 2 && rest[1] == L':') {
        parts.drive = rest.substr(0, 2);
        rest = rest.substr(2);
    }
    const auto sep = rest.find_last_of(L"/\\");
    if (sep != std::wstring::npos) {
        parts.dir = rest.substr(0, sep + 1);
        rest = rest.substr(sep + 1);
    }
    const auto dot = rest.find_last_of(L'.');
    if (dot != std::wstring::npos) {
        parts.name = rest.substr(0, dot);
        parts.ext = rest.substr(dot);
    } else {
        parts.name = rest;
    }
    return parts;
}

// The whole text as a decimal integer with an optional sign; none when it is anything else
// ("yes", "0x1", "1 camera") or too long to be one.
std::optional<std::int64_t> wholeNumber(const std::wstring& text) {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == L'-' || text[0] == L'+')) {
        negative = text[0] == L'-';
        i = 1;
    }
    if (i == text.size() || text.size() - i > 12) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
        value = value * 10 + (text[i] - L'0');
    }
    return negative ? -value : value;
}

// "SpecificSector": decimal digits only, 0 to 15; missing or empty reads as 0.
std::optional<unsigned> plainSector(const std::wstring& text) {
    unsigned value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - L'0');
        if (value > 15) return std::nullopt;
    }
    return value;
}

// Text of a fixed-size byte field from the camera, up to its first NUL, one byte a character.
std::wstring ansiToWide(const std::uint8_t* bytes, std::size_t size) {
    std::wstring text;
    for (std::size_t i = 0; i < size && bytes[i] != 0; ++i) text.push_back(static_cast<wchar_t>(bytes[i]));
    return text;
}

std::wstring format(const wchar_t* fmt, unsigned a, unsigned b = 0) {
    wchar_t buf[64];
    std::swprintf(buf, 64, fmt, a, b);
    return buf;
}

}  // namespace

CLumoMPDlg::CLumoMPDlg(IDialogLayer& layer) : m_layer(layer) {
    m_abBinBuf.fill(0xFF);
    xtracing_initialize(L"TvDbgCfg.ini");
}

CLumoMPDlg::~CLumoMPDlg() {
    XTRACE(0)("=== CLumoMPDlg::~CLumoMPDlg ====>");
    {
        std::lock_guard lock(g_noticeMutex);
        if (g_noticeTarget == this) g_noticeTarget = nullptr;
    }
    {
        std::lock_guard lock(g_boxMutex);
        if (g_boxTarget == this) {
            g_boxTarget = nullptr;
            lumo::os::installMessageBox(nullptr);
        }
    }
    // A running line ends its writing cycles first: no camera is freed under a worker.
    if (m_line) m_line->Stop();
    m_line.reset();
    *m_alive = false;
    // Closing during a run waits for its end: no camera is freed under a worker.
    WaitForRunEnd();
    JoinRunThreads();
    if (m_bNoticesRegistered) TAVIX_DeviceChangeUnregister();
    TAVIX_FreeDevs();
    if (m_dwContinuous != 0) TAVIX_SetKeepDevIndices(0);
    XTRACE(0)("=== CLumoMPDlg::~CLumoMPDlg <====");
}

// The settings that guard the verdict read strictly: a value that is not what it should be
// never turns a guard off. A guarding key given twice refuses every run, naming both lines;
// "Verify" stays on unless it is 0 (a value that is not a number is told at once);
// "ExpectedCount", "DevSelect", "RomProbe" and "Fixture" values that cannot be read refuse
// every run, naming the value ("SpecificSector" is read with the Specific Sector box).
void CLumoMPDlg::ReadSafetySettings() {
    const std::wstring file = m_szModuleName + L".ini";
    auto text = [this](const wchar_t* key, std::size_t chars = 64) {
        return os::GetPrivateProfileStringW(kSection, key, L"", m_szIniPath, chars);
    };
    auto refuse = [&](const wchar_t* key, const std::wstring& value, const wchar_t* what) {
        if (m_szSettingsError.empty())
            m_szSettingsError = file + L": " + key + L"=" + value + L" " + what + L": no run until it is mended !";
    };
    // A settings file that is there but cannot be read whole would read as all defaults, with
    // every guard off: it refuses every run, naming the file and why. A missing one is defaults.
    if (const std::string why = os::ProfileFileUnreadable(m_szIniPath); !why.empty())
        m_szSettingsError = file + L" cannot be read: " + lumo::os::fromUtf8(why) + L": no run until it is mended !";
    else if (const auto repeated = FindRepeatedGuardInFile(m_szIniPath))
        m_szSettingsError = RepeatedSettingText(file, *repeated);

    const std::wstring verify = text(L"Verify");
    const std::optional<std::int64_t> verifyValue = wholeNumber(verify);
    m_dwVerify = verify.empty() || !verifyValue || *verifyValue != 0 ? 1 : 0;
    if (!verify.empty() && !verifyValue)
        MessageBoxOwned(file + L": Verify=" + verify + L" is not a number: every written byte is read back.",
                        MsgIcon::Exclamation);

    // A count (0 when the key is missing or empty); a value that is no count refuses every run.
    auto count = [&](const wchar_t* key, const wchar_t* what) -> std::uint32_t {
        const std::wstring value = text(key);
        if (value.empty()) return 0;
        const std::optional<std::int64_t> n = wholeNumber(value);
        if (n && *n >= 0 && *n <= 0xFFFFFFFF) return static_cast<std::uint32_t>(*n);
        refuse(key, value, what);
        return 0;
    };
    m_dwExpectedCount = count(L"ExpectedCount", L"is not a number of cameras");
    m_dwDevSelect = count(L"DevSelect", L"does not name a camera");
    m_dwRomProbe = count(L"RomProbe", L"is not 0 or 1");

    // Image approval: keys are checked when an image is loaded (a list that is no key refuses it
    // there); a pinned SHA-256 that is not one refuses every run.
    const std::wstring keys = text(L"TrustedKeys", kKeysChars);
    m_approval.szTrustedKeys = lumo::os::toUtf8(keys);
    if (keys.size() >= kKeysChars - 1)
        refuse(L"TrustedKeys", keys.substr(0, 40) + L"...", L"is longer than this program reads");
    const std::wstring pinned = text(L"ImageSha256", 128);
    m_approval.szSha256.clear();
    if (!pinned.empty()) {
        const std::optional<std::string> sha = ParseImageSha256(lumo::os::toUtf8(pinned));
        if (sha)
            m_approval.szSha256 = *sha;
        else
            refuse(L"ImageSha256", pinned, L"is not a SHA-256 (64 hex digits)");
    }
    if (!m_approval.Checks()) {
        // Said once, at start: the station works as without approval, and whoever reads its
        // output or trace knows.
        XTRACE(0)("%s", kImagesNotChecked);
        lumo::os::OutputDebugStringA((std::string("LumoMP: ") + kImagesNotChecked + "\n").c_str());
    }

    const std::wstring fixture = text(L"Fixture", kFixtureChars);
    m_fixture = ParseFixture(lumo::os::toUtf8(fixture));
    if (fixture.size() >= kFixtureChars - 1)
        refuse(L"Fixture", fixture.substr(0, 40) + L"...", L"is longer than a fixture can be");
    else if (!fixture.empty() && m_fixture.empty())
        refuse(L"Fixture", fixture, L"names no port");
}

void CLumoMPDlg::SetRunEndedHandler(std::function<void(const MP_RUN_SUMMARY&)> handler) {
    m_onRunEnded = std::move(handler);
}

bool CLumoMPDlg::IsRunIdle() const {
    return m_hIdleEvent.IsSet() && m_lLiveThreads.load(std::memory_order_acquire) == 0;
}

void CLumoMPDlg::WaitForRunEnd() {
    if (IsRunIdle()) return;
    m_layer.ServeCallsUntil([this] { return IsRunIdle(); });
}

std::optional<MP_RUN_SUMMARY> CLumoMPDlg::LastRun() const {
    std::lock_guard lock(m_resultsMutex);
    return m_lastRun;
}

std::int32_t CLumoMPDlg::OperatorMessageBox(std::uint64_t, const std::wstring& text, const std::wstring& caption,
                                            std::uint32_t type) {
    const std::int32_t answer = (type & 0x0F) == lumo::os::MB_YESNO ? lumo::os::IDYES : lumo::os::IDOK;
    std::lock_guard lock(g_boxMutex);
    CLumoMPDlg* dlg = g_boxTarget;
    if (!dlg) return answer;
    // The caller may be a worker that the window thread waits for: the box is queued, never
    // waited for, and one at a time (a full disk fails every trace record).
    if (dlg->m_bBoxPending.exchange(true)) return answer;
    const MsgIcon icon = (type & 0xF0) == lumo::os::MB_ICONSTOP ? MsgIcon::Stop : MsgIcon::Exclamation;
    dlg->m_layer.PostToWindowThread([dlg, alive = dlg->m_alive, text, caption, icon] {
        if (!*alive) return;
        dlg->m_bBoxPending.store(false);
        dlg->m_layer.MessageBox(text, caption, icon);
    });
    return answer;
}

// The image's name, then what the operator checks it by: its CRC-16 and SHA-256 (short form) and
// the trusted comment of its signature; or why it was refused.
std::wstring CLumoMPDlg::BinFileText() const {
    std::wstring text = m_szBinFile;
    if (m_bBinLoaded) {
        text += format(L"  CRC16 0x%04X", m_image.wCrc16);
        if (!m_image.szSha256.empty()) text += L"  SHA-256 " + lumo::os::fromUtf8(ShortSha256(m_image.szSha256));
        if (!m_image.szTrustedComment.empty()) text += L"  [" + lumo::os::fromUtf8(m_image.szTrustedComment) + L"]";
    }
    if (!m_szImageRefusal.empty()) text += L"  REFUSED: " + lumo::os::fromUtf8(m_szImageRefusal);
    return text;
}

bool CLumoMPDlg::RefusedByStationFiles() {
    for (const std::wstring& file : {m_szIniPath, m_szBinPath, m_szBinPath + L".minisig"}) {
        const std::string wrong = ChangeableByAnyUser(lumo::os::toUtf8(file));
        if (wrong.empty()) continue;
        MessageBoxOwned(lumo::os::fromUtf8(wrong) + L". No run until it is mended !", MsgIcon::Stop);
        return true;
    }
    return false;
}

bool CLumoMPDlg::ImageApproved(bool sized) {
    IMAGE_APPROVAL approval = ApproveImage(m_approval, m_szBinPath, m_abBinBuf.data(), m_dwBinSize);
    // Without its length the bytes checked might not be the bytes loaded.
    if (!sized && m_approval.Checks()) {
        approval.bApproved = false;
        approval.szTrustedComment.clear();
        approval.szRefusal = "its length is not known";
    }
    m_image.szSha256 = approval.szSha256;
    m_image.szTrustedComment = approval.szTrustedComment;
    m_szImageRefusal = approval.szRefusal;
    if (approval.bApproved) return true;
    const std::wstring name = m_szBinPath.substr(m_szBinPath.find_last_of(L"/\\") + 1);
    MessageBoxOwned(name + L" is not approved: " + lumo::os::fromUtf8(approval.szRefusal) + L". Nothing was written !",
                    MsgIcon::Stop);
    return false;
}

void CLumoMPDlg::JoinRunThreads() {
    for (auto& t : m_runThreads)
        if (t.joinable()) t.join();
    m_runThreads.clear();
}

void CLumoMPDlg::SetStatus(const wchar_t* text) {
    m_layer.SetDlgItemText(IDC_STATIC_STATUS, text);
}

void CLumoMPDlg::MessageBoxOwned(const std::wstring& text, MsgIcon icon) {
    m_layer.MessageBox(text, m_szModuleName, icon);
}

void CLumoMPDlg::ShowDevCount() {
    TAVIX_GetDevCount(&m_bDevCount);
    m_layer.SetDlgItemText(IDC_STATIC_DEVNUM, format(L"%X", m_bDevCount));
}

// Enumerates, detects every camera's ROM and shows camera 0 ready when its ROM size is known;
// otherwise the run controls stay off (and, if asked, a failed enumeration clears the display).
void CLumoMPDlg::EnumerateAndShow(bool clearOnEnumFailure) {
    if (TAVIX_EnumDevs() == 0) {
        if (clearOnEnumFailure) DeleteInformation();
        DisableRunControls();
        return;
    }
    TAVIX_QueryExtRom();
    if (TAVIX_GetFlashSize(&m_dwFlashSize, 0) != 0) {
        LumoMPEnableUICtrl(true);
        SetStatus(kStatusReady);
        ShowInformation();
    } else {
        DisableRunControls();
    }
}

void CLumoMPDlg::DisableRunControls() {
    // A line is started without a camera: they come once it runs.
    m_layer.EnableDlgItem(IDC_BUTTON_UPGRADE_FW, m_dwContinuous != 0 && !m_line);
    m_layer.EnableDlgItem(IDC_CHECK_SPEC_SECTOR, false);
}

void CLumoMPDlg::NoticeCallback(void* context, std::uint32_t eventType, const TAVIX_DEVICE_INTERFACE_NOTICE* notice) {
    if (!notice) return;
    // The record lives only during this call: hand a copy to the window thread.
    TAVIX_DEVICE_INTERFACE_NOTICE copy = *notice;
    auto name = std::make_shared<std::wstring>(notice->dbcc_name ? notice->dbcc_name : L"");
    std::lock_guard lock(g_noticeMutex);
    auto* dlg = static_cast<CLumoMPDlg*>(context);
    if (g_noticeTarget != dlg || !dlg) return;
    // A camera that comes while a run is on is not part of it: the run's results say so.
    const auto videoClass = lumo::os::guids::kVideoCaptureInterfaceClass.toBytes();
    if (eventType == TAVIX_DBT_DEVICEARRIVAL && dlg->m_lActive.load() > 0 &&
        std::equal(videoClass.begin(), videoClass.end(), notice->dbcc_classguid)) {
        std::lock_guard results(dlg->m_resultsMutex);
        dlg->m_arrivedDuringRun.push_back(*name);
    }
    dlg->m_layer.PostToWindowThread([dlg, eventType, copy, name]() mutable {
        {
            std::lock_guard again(g_noticeMutex);
            if (g_noticeTarget != dlg) return;
        }
        copy.dbcc_name = name->c_str();
        dlg->OnDeviceChange(eventType, &copy);
    });
}

bool CLumoMPDlg::OnInitDialog() {
    XTRACE(0)(XTRACE_LINE_STAR);
    XTRACE(0)("%s ===>", "CLumoMPDlg::OnInitDialog");

    m_recipient.callback = &CLumoMPDlg::NoticeCallback;
    m_recipient.context = this;
    {
        std::lock_guard lock(g_noticeMutex);
        g_noticeTarget = this;
    }
    // The front end's own window when it has one (like any host on Windows), else the record.
    void* const noticeWindow = m_layer.NoticeWindow();
    m_bNoticesRegistered = TAVIX_DeviceChangeRegister(noticeWindow ? noticeWindow : &m_recipient) != 0;
    {
        std::lock_guard lock(g_boxMutex);
        g_boxTarget = this;
        lumo::os::installMessageBox(&CLumoMPDlg::OperatorMessageBox);
    }

    SetStatus(kStatusEnumerating);
    m_layer.SetItemFont(IDC_STATIC_STATUS, L"Consolas", 300);
    m_layer.SetProgressRange(0, 99);

    std::wstring module = m_layer.GetModuleFileName();
    if (module.size() >= kPathChars) module.resize(kPathChars - 1);
    const PathParts self = splitPath(module);
    m_szModulePath = self.drive + self.dir + self.name + self.ext;
    m_szModuleName = self.name;
    // Settings, image and results lie in the station folder (--station, $LUMO_STATION), else here.
    const PathParts station = splitPath(StationModulePath(m_szModulePath));
    m_szIniPath = station.drive + station.dir + self.name + L".ini";
    m_report.SetPath(lumo::os::toUtf8(station.drive + station.dir) + CRunReport::kFileName);

    m_szBinFile = os::GetPrivateProfileStringW(kSection, L"BinFile", L"0", m_szIniPath, kPathChars);
    const PathParts bin = splitPath(m_szBinFile);
    m_szBinPath = station.drive + station.dir + bin.name + bin.ext;

    m_dwReset = settingInt(L"Reset", m_szIniPath);
    m_dwFlashSectorFeature = settingInt(L"FlashSectorFeature", m_szIniPath);
    m_dwContinuous = m_bContinuousOption ? 1 : settingInt(L"Continuous", m_szIniPath);
    ReadSafetySettings();

    if (m_dwFlashSectorFeature == 1) m_layer.CheckDlgButton(IDC_CHECK_SPEC_SECTOR, true);
    OnBnClickedCheckSpecSector();
    // A sector setting that cannot be used was told in a box: an unattended run must not go
    // on with another plan.
    m_bStartupSettingsFailed = m_dwFlashSectorFeature == 1 && m_dwSpecSectorOn == 0;

    std::wstring version;
    TAVIX_GetProductVersion(m_szModulePath.c_str(), version);
    m_layer.SetWindowText(L"LumoMP " + version);
    // The station's history beside the CSV; "Station" names it in a fleet (the host name when unset).
    m_report.SetHistory({lumo::os::toUtf8(station.drive + station.dir) + CRunReport::kHistoryFileName,
                         lumo::os::toUtf8(os::GetPrivateProfileStringW(kSection, L"Station", L"", m_szIniPath, 256)),
                         lumo::os::toUtf8(version), m_dwVerify != 0});

    // Before the first detection: a rework station probes every part instead of believing the
    // header that its ROM holds.
    TAVIX_SetRomProbe(m_dwRomProbe != 0 ? 1 : 0);
    // On a line cameras come and go while others are written: each keeps its index.
    if (m_dwContinuous != 0) {
        TAVIX_SetKeepDevIndices(1);
        m_layer.SetDlgItemText(IDC_BUTTON_UPGRADE_FW, kButtonStartLine);
    }
    EnumerateAndShow(false);
    if (m_dwContinuous != 0) m_layer.EnableDlgItem(IDC_BUTTON_UPGRADE_FW, true);
    ShowDevCount();

    XTRACE(0)("%s <===", "CLumoMPDlg::OnInitDialog");
    XTRACE(0)(XTRACE_LINE_STAR);
    return true;
}

bool CLumoMPDlg::OnDeviceChange(std::uint32_t eventType, const TAVIX_DEVICE_INTERFACE_NOTICE* data) {
    if (!data) return true;
    const bool arrival = eventType == TAVIX_DBT_DEVICEARRIVAL;
    if (!arrival && eventType != TAVIX_DBT_DEVICEREMOVECOMPLETE) return true;
    if (LineTakesNotice(eventType, data)) return true;
    if (data->dbcc_devicetype != TAVIX_DBT_DEVTYP_DEVICEINTERFACE) return true;
    if (!arrival) {
        const std::wstring name = data->dbcc_name ? data->dbcc_name : L"";
        m_strRemovedPath = name.size() > 6 ? name.substr(6) : std::wstring();
    }
    const auto videoClass = lumo::os::guids::kVideoCaptureInterfaceClass.toBytes();
    if (!std::equal(videoClass.begin(), videoClass.end(), data->dbcc_classguid)) return true;

    const char* what = arrival ? "OnDeviceChange DEVICE ARRIVAL" : "OnDeviceChange DEVICE REMOVE COMPLETE";
    XTRACE(0)(XTRACE_LINE_STAR);
    XTRACE(0)("%s ===>", what);

    // No registry change while any worker of a run still uses a camera. The notice is kept for
    // the run's end rather than waited out here: the window thread goes back to its messages
    // (it paints, and serves the run's window calls) and no camera that came or left is lost.
    if (!IsRunIdle()) {
        DeferredNotice& kept = m_deferredNotices.emplace_back();
        kept.eventType = eventType;
        kept.notice = *data;
        kept.name = data->dbcc_name ? data->dbcc_name : L"";
        XTRACE(0)("%s: kept until the run has ended <===", what);
        return true;
    }
    JoinRunThreads();
    RunDeferredNotices();  // those of the run that has ended go first

    // The arrival of a camera the registry already holds (the notices of the cameras present
    // at start-up come while the window enumerates them) is folded into that enumeration: a
    // second one would detect every ROM again and race the operator's click.
    if (arrival && IsHeld(data->dbcc_name ? data->dbcc_name : L"")) {
        XTRACE(0)("%s: the camera is registered already <===", what);
        return true;
    }

    SetStatus(kStatusEnumerating);
    m_wProgressPos.store(0, std::memory_order_relaxed);
    m_wProgressMax.store(0, std::memory_order_relaxed);
    // The bar of the last run goes too: a full bar beside "MPtool Ready" reads as a good run.
    m_layer.SetProgressPos(0);

    if (arrival) {
        EnumerateAndShow(true);
    } else {
        std::uint8_t count = 0;
        if (TAVIX_DevsDelByPath(m_strRemovedPath) != 0) TAVIX_GetDevCount(&count);
        if (count > 0) {
            // The camera now at index 0 may be another one: show its own ROM size.
            TAVIX_GetFlashSize(&m_dwFlashSize, 0);
            LumoMPEnableUICtrl(true);
            SetStatus(kStatusReady);
            ShowInformation();
        } else {
            DeleteInformation();
            DisableRunControls();
        }
    }
    ShowDevCount();

    XTRACE(0)("%s <===", what);
    XTRACE(0)(XTRACE_LINE_STAR);
    return true;
}

void CLumoMPDlg::RunDeferredNotices() {
    if (!IsRunIdle() || m_deferredNotices.empty()) return;  // a later run's end brings them
    std::vector<DeferredNotice> notices;
    notices.swap(m_deferredNotices);
    for (DeferredNotice& kept : notices) {
        kept.notice.dbcc_name = kept.name.c_str();
        OnDeviceChange(kept.eventType, &kept.notice);
    }
}

// Whether the device behind an interface path sits where a registered camera sits.
bool CLumoMPDlg::IsHeld(const std::wstring& path) {
    const std::string port = PlaceOfPath(path).szPort;
    if (port.empty()) return false;
    for (const MP_PLACE& p : ReadPlaces())
        if (p.bDevIdx && p.szPort == port) return true;
    return false;
}

void CLumoMPDlg::LumoMPEnableUICtrl(bool enable) {
    XTRACE(2)("%s ===>", "CLumoMPDlg::LumoMPEnableUICtrl");
    m_layer.EnableDlgItem(IDC_BUTTON_UPGRADE_FW, enable);
    m_layer.EnableDlgItem(IDC_CHECK_SPEC_SECTOR, enable);
    m_layer.EnableSystemMenuClose(enable);
    XTRACE(2)("%s <===", "CLumoMPDlg::LumoMPEnableUICtrl");
}

void CLumoMPDlg::ShowInformation() {
    XTRACE(2)("%s ===>", "CLumoMPDlg::ShowInformation");
    m_szSetfileVer.fill(0);
    m_szBackendPartNo.fill(0);
    if (TAVIX_GetBcdDevice(&m_wBcdDevice, 0) != 0)
        m_layer.SetDlgItemText(IDC_STATIC_BCD, format(L"%04X", m_wBcdDevice));
    if (TAVIX_GetModuleInfo(&m_wExtSensorApId, &m_wExtFwVer, m_szSetfileVer.data(), 0) != 0) {
        m_layer.SetDlgItemText(IDC_STATIC_EXTFW, format(L"%04X%04X", m_wExtSensorApId, m_wExtFwVer));
        m_layer.SetDlgItemText(IDC_STATIC_SETFILE, ansiToWide(m_szSetfileVer.data(), m_szSetfileVer.size()));
    }
    if (TAVIX_GetBackendInfo(m_szBackendSig.data(), m_szBackendPartNo.data(), 0) != 0)
        m_layer.SetDlgItemText(IDC_COMBO_BACKEND_TYPE, ansiToWide(m_szBackendPartNo.data(), m_szBackendPartNo.size()));
    else
        m_layer.SetDlgItemText(IDC_COMBO_BACKEND_TYPE, kNoDevice);
    const wchar_t* romType = m_dwFlashSize == 65536 ? L"SPI" : m_dwFlashSize == 0 ? kNoDevice : L"I2C";
    m_layer.SetDlgItemText(IDC_COMBO_EEPROM_TYPE, romType);
    m_layer.SetDlgItemText(IDC_EDIT_BINFILE, BinFileText());
    XTRACE(2)("%s <===", "CLumoMPDlg::ShowInformation");
}

void CLumoMPDlg::DeleteInformation() {
    XTRACE(2)("%s ===>", "CLumoMPDlg::DeleteInformation");
    m_layer.SetDlgItemText(IDC_STATIC_BCD, L"");
    m_layer.SetDlgItemText(IDC_STATIC_EXTFW, L"");
    m_layer.SetDlgItemText(IDC_STATIC_SETFILE, L"");
    m_layer.SetDlgItemText(IDC_COMBO_BACKEND_TYPE, kNoDevice);
    m_layer.SetDlgItemText(IDC_COMBO_EEPROM_TYPE, kNoDevice);
    m_wProgressPos.store(0, std::memory_order_relaxed);
    XTRACE(2)("%s <===", "CLumoMPDlg::DeleteInformation");
}

void CLumoMPDlg::OnBnClickedCheckSpecSector() {
    XTRACE(2)("%s ===>", "CLumoMPDlg::OnBnClickedCheckSpecSector");
    // A sector is a plain decimal 0 to 15 (missing or empty: 0). Anything else ("65537",
    // "-1", "1e1", "3abc", "15.9") refuses every run, the box on or off: read as a number it
    // would pick some other sector and erase everything above it.
    const std::wstring value = os::GetPrivateProfileStringW(kSection, L"SpecificSector", L"", m_szIniPath, 64);
    const std::optional<unsigned> sector = plainSector(value);
    m_wSpecificSector = static_cast<std::uint16_t>(sector.value_or(16));
    m_szSectorError.clear();
    if (!sector)
        m_szSectorError = m_szModuleName + L".ini: SpecificSector=" + value +
                          L" is not a sector from 0 to 15: no run until it is mended !";
    if (m_layer.IsDlgButtonChecked(IDC_CHECK_SPEC_SECTOR)) {
        if (!sector) {
            MessageBoxOwned(kMsgSectorInvalid, MsgIcon::Stop);
            m_layer.CheckDlgButton(IDC_CHECK_SPEC_SECTOR, false);
            // The mode is off: do not leave an earlier sector on show.
            m_layer.SetDlgItemText(IDC_STATIC_SECTOR, L"");
            m_dwSpecSectorOn = 0;
        } else {
            m_wSectorAddr = static_cast<std::uint16_t>(m_wSpecificSector * 4096u);
            m_layer.SetDlgItemText(IDC_STATIC_SECTOR, format(L"Sector %d", m_wSpecificSector));
            m_dwSpecSectorOn = 1;
        }
    } else {
        m_layer.SetDlgItemText(IDC_STATIC_SECTOR, L"");
        m_dwSpecSectorOn = 0;
    }
    XTRACE(2)("%s <===", "CLumoMPDlg::OnBnClickedCheckSpecSector");
}

}  // namespace lumo::tool
