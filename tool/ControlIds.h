#pragma once
// Control ids and template texts of the LumoMP window (template 102). Every front end builds
// the same window from these, so tests and operators see one layout.
namespace lumo::tool {

inline constexpr int IDD_LUMOMP_DIALOG = 102;

inline constexpr int IDC_PROGRESS = 1001;           // progress bar, range 0..99
inline constexpr int IDC_BUTTON_UPGRADE_FW = 1000;  // "Upgrade FW"
inline constexpr int IDC_GROUP_DEVICE_INFO = 1002;  // "Device Info"
inline constexpr int IDC_STATIC_STATUS = 1003;      // status line, 30-point font
inline constexpr int IDC_STATIC_BCD_LABEL = 1005;   // "BCD Ver:"
inline constexpr int IDC_STATIC_BCD = 1006;
inline constexpr int IDC_STATIC_EXTFW_LABEL = 1007;  // "External FW Ver:"
inline constexpr int IDC_STATIC_EXTFW = 1008;
inline constexpr int IDC_STATIC_SETFILE_LABEL = 1009;  // "Set File Ver:"
inline constexpr int IDC_STATIC_SETFILE = 1010;
inline constexpr int IDC_EDIT_BINFILE = 1011;          // "BinFile" as written
inline constexpr int IDC_COMBO_EEPROM_TYPE = 1014;     // ROM type of camera 0
inline constexpr int IDC_COMBO_BACKEND_TYPE = 1015;    // chip part number of camera 0
inline constexpr int IDC_CHECK_SPEC_SECTOR = 1016;     // "Specific Sector:"
inline constexpr int IDC_STATIC_SECTOR = 1017;         // "Sector %d" while the mode is on
inline constexpr int IDC_STATIC_BACKEND_LABEL = 1018;  // "BACKEND TYPE"
inline constexpr int IDC_STATIC_EEPROM_LABEL = 1019;   // "EEPROM TYPE"
inline constexpr int IDC_STATIC_DEVNUM_LABEL = 1020;   // "Device Number:"
inline constexpr int IDC_STATIC_DEVNUM = 1021;         // camera count, "%X"

// One control of the template: id, kind, text, position and size in dialog units.
enum class ControlKind { GroupBox, Static, Progress, Button, CheckBox, Edit, Combo };

struct ControlTemplate {
    int id;
    ControlKind kind;
    const wchar_t* text;
    int x, y, cx, cy;
    bool enabled;  // as the template creates it
};

inline constexpr ControlTemplate kControls[] = {
    {IDC_GROUP_DEVICE_INFO, ControlKind::GroupBox, L"Device Info", 4, 4, 292, 92, true},
    {IDC_STATIC_STATUS, ControlKind::Static, L"------", 16, 22, 192, 36, true},
    {IDC_PROGRESS, ControlKind::Progress, L"", 12, 66, 196, 22, true},
    {IDC_BUTTON_UPGRADE_FW, ControlKind::Button, L"Upgrade FW", 216, 19, 71, 70, true},
    {IDC_CHECK_SPEC_SECTOR, ControlKind::CheckBox, L"Specific Sector:", 12, 100, 76, 10, true},
    {IDC_STATIC_SECTOR, ControlKind::Static, L"", 90, 100, 42, 10, true},
    {IDC_STATIC_DEVNUM_LABEL, ControlKind::Static, L"Device Number:", 148, 101, 57, 8, true},
    {IDC_STATIC_DEVNUM, ControlKind::Static, L"", 208, 101, 8, 8, true},
    {IDC_EDIT_BINFILE, ControlKind::Edit, L"", 12, 114, 266, 14, false},
    {IDC_STATIC_EEPROM_LABEL, ControlKind::Static, L"EEPROM TYPE", 12, 138, 45, 8, true},
    {IDC_COMBO_EEPROM_TYPE, ControlKind::Combo, L"", 64, 136, 72, 30, false},
    {IDC_STATIC_BACKEND_LABEL, ControlKind::Static, L"BACKEND TYPE", 153, 136, 50, 12, true},
    {IDC_COMBO_BACKEND_TYPE, ControlKind::Combo, L"", 207, 136, 72, 30, false},
    {IDC_STATIC_BCD_LABEL, ControlKind::Static, L"BCD Ver:", 11, 168, 34, 8, true},
    {IDC_STATIC_BCD, ControlKind::Static, L"", 44, 168, 17, 8, true},
    {IDC_STATIC_EXTFW_LABEL, ControlKind::Static, L"External FW Ver:", 73, 168, 65, 8, true},
    {IDC_STATIC_EXTFW, ControlKind::Static, L"", 139, 168, 45, 8, true},
    {IDC_STATIC_SETFILE_LABEL, ControlKind::Static, L"Set File Ver:", 185, 168, 53, 8, true},
    {IDC_STATIC_SETFILE, ControlKind::Static, L"", 240, 168, 51, 8, true},
};

// Window template: caption (replaced at start-up), size in dialog units, font.
inline constexpr const wchar_t* kTemplateCaption = L"LumoMP";
inline constexpr int kDialogWidth = 302;
inline constexpr int kDialogHeight = 193;
inline constexpr const wchar_t* kDialogFont = L"Consolas";
inline constexpr int kDialogFontPoints = 9;

// Status line texts.
inline constexpr const wchar_t* kStatusTemplate = L"------";
inline constexpr const wchar_t* kStatusEnumerating = L"----";
inline constexpr const wchar_t* kStatusReady = L"MPtool Ready";
inline constexpr const wchar_t* kStatusUpgrading = L"Upgrade FW";
inline constexpr const wchar_t* kStatusFailed = L"Upgrade FW Fail";
// Every text the status line shows: a substitute for the status font must fit all of them.
inline constexpr const wchar_t* kStatusTexts[] = {kStatusTemplate, kStatusEnumerating, kStatusReady, kStatusUpgrading,
                                                  kStatusFailed};

// Message box texts.
inline constexpr const wchar_t* kMsgSourceFileError = L"Firmware source file error !";
inline constexpr const wchar_t* kMsgSignatureMismatch = L"BIN file Header Signature is not match !";
inline constexpr const wchar_t* kMsgSectorInvalid = L"FlashSector is not valid";
inline constexpr const wchar_t* kMsgNoCamera = L"No camera to upgrade !";
// Formats: expected and registered camera counts; image length, sector and ROM end.
inline constexpr const wchar_t* kMsgDevSelectAbsent = L"DevSelect is %u, but %u cameras are registered !";
// DevSelect names one camera of a batch by its place in the registry; a line that flashes
// cameras as they come has no such place, and must not write every camera instead.
inline constexpr const wchar_t* kMsgDevSelectOnLine =
    L"DevSelect is %u, but a continuous line serves every camera of its ports: set DevSelect=0 (Fixture names the "
    L"ports), the line was not started !";
// DevSelect, then one line per camera seen but not admitted.
inline constexpr const wchar_t* kMsgDevSelectShifted =
    L"DevSelect is %u, but a camera was seen and not admitted: the cameras behind it moved up, camera %u may not be the one chosen !";
inline constexpr const wchar_t* kMsgImageEmpty = L"BIN file is empty: nothing to write !";
inline constexpr const wchar_t* kMsgSectorRefusesRun = L"FlashSector is not valid: the run does not start !";
inline constexpr const wchar_t* kMsgCountMismatch = L"ExpectedCount is %u, but %u cameras are registered !";
// Cameras that sit in ports the "Fixture" setting does not list (one line each follows).
inline constexpr const wchar_t* kMsgNotOnFixture = L"Not on the fixture, not written:";
// Line texts of places no worker served.
inline constexpr const char* kLineNotAdmitted = "not admitted: ";
// A camera of a continuous line still being written when the stop's bound was up (its ROM is
// not proven).
inline constexpr const char* kLineStoppedDuringWrite = "the line was stopped during its write";
// A camera that arrived at a port whose camera was being reset, and whose ROM could not be read
// back (it left, or did not answer): the camera back from its reset, or another one; not written.
inline constexpr const char* kLineLeftDuringItsCheck = "its ROM could not be read back after a reset: not written";
// The same, when the line stopped before that camera's ROM was read back.
inline constexpr const char* kLineStoppedBeforeItsCheck =
    "its ROM was not read back after a reset: the line was stopped; not written";
inline constexpr const char* kLineNoCamera = "no camera";
inline constexpr const char* kLineArrived = "arrived during the run: not flashed";
// The ROM the image's header names, then one line per camera whose ROM differs.
inline constexpr const wchar_t* kMsgImageDoesNotFit = L"BIN file is for a %ls: it does not fit these cameras, nothing was written !";
inline constexpr const char* kLineSizedByHeader =
    "These sizes are what the cameras' own firmware headers name; RomProbe=1 probes the parts.";
// The image's length, then one line per camera whose ROM is shorter.
inline constexpr const wchar_t* kMsgImageTooLong =
    L"BIN file of %u bytes is longer than the ROM of these cameras, nothing was written !";
// The image's length: at Sector 0 the image is the ROM's firmware header.
inline constexpr const wchar_t* kMsgHeaderCut =
    L"BIN file of %u bytes does not hold the whole firmware header (0x40 to 0x57) that Sector 0 needs, nothing was "
    L"written !";
inline constexpr const wchar_t* kMsgSectorFit = L"BIN file of %u bytes does not fit above Sector %u (ROM ends at %u) !";

inline constexpr const wchar_t* kNoDevice = L"No Device";
// The button's texts in continuous mode.
inline constexpr const wchar_t* kButtonStartLine = L"Start line";
inline constexpr const wchar_t* kButtonStopLine = L"Stop line";

}  // namespace lumo::tool
