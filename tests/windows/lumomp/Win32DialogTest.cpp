// The Win32 window of LumoMP: template 102 as the resources hold it (against the control table
// every front end builds from), the window as the dialog manager lays it out, its close rules,
// and the window thread's sent and posted calls. The window tests need a display (Xvfb).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <string>
#include <thread>

#include "platform/Guid.h"
#include "platform/NoticeWindow.h"
#include "platform/TextConv.h"
#include "tests/tool/FakeSdk.h"
#include "tests/tool/ToolTestSupport.h"
#include "tool/ControlIds.h"
#include "tool/LumoMPDlg.h"
#include "tool/ResultsArea.h"
#include "tool/win32/Win32DialogLayer.h"
#include "tool/win32/Win32Window.h"

namespace lumo::tool::test {
namespace {

// Reads the extended dialog template of the program's resources.
class TemplateReader {
public:
    // Walks the resource bytes forward with no bounds check: each reader advances the cursor by
    // what it consumed, so fields must be read in the template's exact order. memcpy reads each
    // field whatever its alignment in the locked resource.
    explicit TemplateReader(const std::uint8_t* p) : m_p(p) {}
    std::uint16_t word() {
        std::uint16_t v;
        std::memcpy(&v, m_p, 2);
        m_p += 2;
        return v;
    }
    std::uint32_t dword() {
        std::uint32_t v;
        std::memcpy(&v, m_p, 4);
        m_p += 4;
        return v;
    }
    // Coordinates and sizes are signed 16-bit in the template, so 0xFFF6 comes back as -10 rather
    // than 65526.
    std::int16_t coord() { return static_cast<std::int16_t>(word()); }
    std::wstring text() {
        std::wstring s;
        // Reads UTF-16 units up to and including the zero terminator; an empty string consumes
        // just the two-byte zero and returns L"".
        for (wchar_t c; (c = static_cast<wchar_t>(word())) != 0;) s.push_back(c);
        return s;
    }
    // A name or an ordinal (shown as "#n").
    std::wstring nameOrOrdinal() {
        // Peeks at the first word without advancing: 0xFFFF marks an ordinal, so the marker and
        // then the ordinal are consumed, e.g. FFFF 0080 gives "#128"; anything else is read as a
        // zero-terminated name.
        std::uint16_t first;
        std::memcpy(&first, m_p, 2);
        if (first == 0xFFFF) {
            word();
            return L"#" + std::to_wstring(word());
        }
        return text();
    }
    void skip(std::size_t n) { m_p += n; }
    // Item templates start on four-byte boundaries measured from the start of the resource, so
    // padding after the previous item is skipped here; base must be the pointer the reader started
    // from.
    void alignDword(const std::uint8_t* base) {
        while ((m_p - base) % 4) ++m_p;
    }

private:
    const std::uint8_t* m_p;
};

// One control as the template declares it, in dialog units; cls and text keep the "#n" form for
// ordinals.
struct ItemTemplate {
    DWORD style, exStyle;
    int x, y, cx, cy, id;
    std::wstring cls, text;
};

struct DialogTemplate {
    DWORD style, exStyle;
    int cx, cy;
    std::wstring title, font;
    int points;
    std::vector<ItemTemplate> items;
};

// Parses the extended dialog header, then exactly as many items as its count word states.
DialogTemplate loadTemplate() {
    const HRSRC res = ::FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_LUMOMP_DIALOG), MAKEINTRESOURCEW(5));  // RT_DIALOG
    EXPECT_NE(res, nullptr);
    const auto* base = static_cast<const std::uint8_t*>(::LockResource(::LoadResource(nullptr, res)));
    TemplateReader r(base);
    DialogTemplate d{};
    EXPECT_EQ(r.word(), 1);       // version of the extended template
    EXPECT_EQ(r.word(), 0xFFFF);  // its signature
    r.dword();                    // help id
    d.exStyle = r.dword();
    d.style = r.dword();
    const int count = r.word();
    // The dialog's own x and y are read only to move past them; the tests compare the size alone.
    r.coord();
    r.coord();
    d.cx = r.coord();
    d.cy = r.coord();
    EXPECT_EQ(r.nameOrOrdinal(), L"");  // no menu
    EXPECT_EQ(r.nameOrOrdinal(), L"");  // the dialog class
    d.title = r.text();
    // Point size, weight, italic, character set and face are read unconditionally, so the template
    // has to carry a font for the items to be found where expected.
    d.points = r.word();
    r.word();  // weight
    r.skip(2);  // italic, character set
    d.font = r.text();
    for (int i = 0; i < count; ++i) {
        r.alignDword(base);
        ItemTemplate item{};
        r.dword();  // help id
        item.exStyle = r.dword();
        item.style = r.dword();
        item.x = r.coord();
        item.y = r.coord();
        item.cx = r.coord();
        item.cy = r.coord();
        item.id = static_cast<int>(r.dword());
        item.cls = r.nameOrOrdinal();
        item.text = r.nameOrOrdinal();
        // The creation-data word gives a byte count; skipping it lands at the end of this item,
        // and the next pass realigns.
        r.skip(r.word());  // creation data
        d.items.push_back(item);
    }
    return d;
}

// Class and style bits each kind of control must have in the template.
// The class as the resource compiler wrote it (an ordinal of a predefined class, or a name in
// any case), as an upper-case name.
std::wstring className(const std::wstring& cls) {
    // Ordinals of the predefined classes that the resource compiler may write instead of a name.
    static const std::pair<const wchar_t*, const wchar_t*> ordinals[] = {
        {L"#128", L"BUTTON"}, {L"#129", L"EDIT"}, {L"#130", L"STATIC"}, {L"#133", L"COMBOBOX"}};
    for (const auto& [ordinal, name] : ordinals)
        if (cls == ordinal) return name;
    // Any other class name is upper-cased, so "Button" and "BUTTON" both compare equal to
    // L"BUTTON".
    std::wstring upper = cls;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    return upper;
}

// What one kind of control must show: its class, the value its style must equal under typeMask,
// and bits that must all be set.
struct KindTraits {
    const wchar_t* cls;
    DWORD typeMask;  // the low bits that say which kind of button, static, combo
    DWORD type;
    DWORD otherBits;
};

// The masks differ by kind: buttons compare the low four bits, so a BS_AUTOCHECKBOX item fails the
// push-button check; combos compare the low two; an edit checks only ES_AUTOHSCROLL; a progress
// bar has mask 0, so only WS_BORDER is required.
KindTraits traitsOf(const ControlTemplate& c) {
    switch (c.kind) {
        case ControlKind::GroupBox:
            return {L"BUTTON", 0x0F, BS_GROUPBOX, 0};
        case ControlKind::Button:
            return {L"BUTTON", 0x0F, BS_PUSHBUTTON, WS_TABSTOP};
        case ControlKind::CheckBox:
            return {L"BUTTON", 0x0F, BS_AUTOCHECKBOX, WS_TABSTOP};
        case ControlKind::Edit:
            return {L"EDIT", ES_AUTOHSCROLL, ES_AUTOHSCROLL, 0};
        case ControlKind::Combo:
            return {L"COMBOBOX", 0x03, CBS_DROPDOWN, 0};
        case ControlKind::Progress:
            return {L"MSCTLS_PROGRESS32", 0, 0, WS_BORDER};
        case ControlKind::Static:
            break;
    }
    // The status line is centred both ways; the other texts are left-aligned.
    if (c.id == IDC_STATIC_STATUS) return {L"STATIC", 0x1F | SS_CENTERIMAGE, SS_CENTER | SS_CENTERIMAGE, 0};
    // SS_CENTERIMAGE lies inside the mask, so a left-aligned text that also had it, or one with
    // SS_CENTER (1 under 0x1F), would not equal SS_LEFT.
    return {L"STATIC", 0x1F | SS_CENTERIMAGE, SS_LEFT, 0};
}

TEST(LumoMPTemplate, Template102IsTheWindowOfTheControlTable) {
    const DialogTemplate d = loadTemplate();
    const DWORD frame = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    EXPECT_EQ(d.style & frame, frame);
    EXPECT_EQ(d.style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0u) << "neither maximisable nor resizable";
    EXPECT_TRUE(d.exStyle & WS_EX_APPWINDOW) << "shown in the task bar";
    EXPECT_EQ(d.cx, kDialogWidth);
    EXPECT_EQ(d.cy, kDialogHeight);
    EXPECT_EQ(d.title, kTemplateCaption);
    EXPECT_EQ(d.font, kDialogFont);
    EXPECT_EQ(d.points, kDialogFontPoints);

    // Equal counts mean no item is extra once every control of the table has found its item; the
    // lookup below takes the last item with a given id.
    ASSERT_EQ(d.items.size(), std::size(kControls));
    for (const ControlTemplate& c : kControls) {
        SCOPED_TRACE(c.id);
        const ItemTemplate* item = nullptr;
        for (const auto& it : d.items)
            if (it.id == c.id) item = &it;
        ASSERT_NE(item, nullptr);
        // Compared in dialog units as the resource holds them, before any scaling.
        EXPECT_EQ((std::array{item->x, item->y, item->cx, item->cy}), (std::array{c.x, c.y, c.cx, c.cy}));
        EXPECT_EQ(item->text, c.text);
        const KindTraits t = traitsOf(c);
        EXPECT_EQ(className(item->cls), t.cls);
        EXPECT_EQ(item->style & t.typeMask, t.type);
        EXPECT_EQ(item->style & t.otherBits, t.otherBits);
        // A control enabled in the table must lack WS_DISABLED, and a disabled one must have it.
        EXPECT_EQ((item->style & WS_DISABLED) == 0, c.enabled);
    }
}

TEST(LumoMPTemplate, IconAndManifestOfCommonControlsAndScale) {
    EXPECT_NE(::FindResourceW(nullptr, MAKEINTRESOURCEW(129), MAKEINTRESOURCEW(14)), nullptr);  // RT_GROUP_ICON
    const HRSRC res = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));      // RT_MANIFEST
    ASSERT_NE(res, nullptr);
    // The manifest is not zero-terminated in the resource, so its length comes from
    // SizeofResource.
    const std::string manifest(static_cast<const char*>(::LockResource(::LoadResource(nullptr, res))),
                               ::SizeofResource(nullptr, res));
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
    // Sharp on every monitor: aware of each monitor's scale (version 2 where the system has it).
    EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
    // One manifest serves the 32- and the 64-bit program: an identity naming one architecture
    // keeps the other from starting on Windows (a side-by-side error before main).
    const auto identity = manifest.find("name=\"Lumo.LumoMP\"");
    ASSERT_NE(identity, std::string::npos);
    // The search is limited to the identity element, from its name to the next "/>", so a
    // processorArchitecture attribute elsewhere in the manifest cannot satisfy it.
    const auto identityEnd = manifest.find("/>", identity);
    EXPECT_NE(manifest.substr(identity, identityEnd - identity).find("processorArchitecture=\"*\""), std::string::npos);
}

// The window, made from the program's template; each test acts in the window's initialisation
// and ends it.
class LumoMPWindowTest : public ::testing::Test {
protected:
    // RunModal returns -1 when the window could not be made; GetLastError is read straight after,
    // before other calls can change it.
    INT_PTR run(const std::function<void()>& atInit) {
        const INT_PTR ended = window.RunModal(atInit);
        if (ended == -1) ADD_FAILURE() << "the window could not be made (error " << ::GetLastError() << ")";
        return ended;
    }
    // GetWindowRect gives screen coordinates; mapping from the desktop (null) into the dialog's
    // client area treats the RECT as its two corner POINTs.
    RECT clientRectOf(int id) {
        RECT r{};
        ::GetWindowRect(window.Control(id), &r);
        ::MapWindowPoints(nullptr, window.Hwnd(), reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    // As the dialog manager places a template's control: position and size converted each on
    // their own.
    RECT dialogUnits(int x, int y, int cx, int cy) {
        // Width and height ride in right and bottom so MapDialogRect scales them as sizes, apart
        // from the origin, and are added back after. With a horizontal base unit of 7, x=1 and
        // cx=2 give 2 + 4 = 6 pixels for the right edge, where scaling the edge 3 directly would
        // give 5.
        RECT r{x, y, cx, cy};
        ::MapDialogRect(window.Hwnd(), &r);
        return {r.left, r.top, r.left + r.right, r.top + r.bottom};
    }

    CWin32Window window;
};

TEST_F(LumoMPWindowTest, ControlsSitWhereTheTemplateSaysAndTheResultsAreaBelow) {
    run([&] {
        for (const ControlTemplate& c : kControls) {
            SCOPED_TRACE(c.id);
            const RECT want = dialogUnits(c.x, c.y, c.cx, c.cy);
            const RECT got = clientRectOf(c.id);
            EXPECT_EQ(got.left, want.left);
            EXPECT_EQ(got.top, want.top);
            EXPECT_EQ(got.right, want.right);
            // A combo box's template height includes its drop-down list.
            if (c.kind != ControlKind::Combo) {
                EXPECT_EQ(got.bottom, want.bottom);
            }
        }
        // The client area is compared with kWindowHeightUnits rather than the template's height,
        // and the results table is checked against kResultsTableRect the same way as the controls.
        const RECT want = dialogUnits(0, 0, kDialogWidth, kWindowHeightUnits);
        RECT client{};
        ::GetClientRect(window.Hwnd(), &client);
        EXPECT_EQ(client.right, want.right);
        EXPECT_EQ(client.bottom, want.bottom);
        const auto& t = kResultsTableRect;
        const RECT table = clientRectOf(CWin32Window::kIdResultsTable);
        const RECT wantTable = dialogUnits(t.x, t.y, t.cx, t.cy);
        EXPECT_EQ((std::array{table.left, table.top, table.right, table.bottom}),
                  (std::array{wantTable.left, wantTable.top, wantTable.right, wantTable.bottom}));
        // Every check runs inside the initialisation callback; ending with 1 lets RunModal return.
        window.End(1);
    });
}

TEST_F(LumoMPWindowTest, GreyedCloseRefusesTheCloseUntilEnabledAgain) {
    const INT_PTR ended = run([&] {
        // With Close disabled, the system menu's Close must be greyed and both the system command
        // and WM_CLOSE sent below must leave the window open.
        window.SetCloseEnabled(false);
        const UINT state = ::GetMenuState(::GetSystemMenu(window.Hwnd(), FALSE), SC_CLOSE, MF_BYCOMMAND);
        EXPECT_TRUE(state & MF_GRAYED);
        ::SendMessageW(window.Hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
        ::SendMessageW(window.Hwnd(), WM_CLOSE, 0, 0);
        // Still open: the posted check runs from the dialog's loop.
        CWin32WindowCalls& calls = window.Calls();
        // Posted so it runs from the dialog's loop after both refused closes have returned; only
        // then is Close enabled and sent again, which ends the dialog with 2.
        calls.Post([&] {
            EXPECT_TRUE(::IsWindow(window.Hwnd()));
            window.SetCloseEnabled(true);
            ::SendMessageW(window.Hwnd(), WM_CLOSE, 0, 0);
        });
    });
    EXPECT_EQ(ended, 2) << "Close ends the dialog as Escape does";
}

TEST_F(LumoMPWindowTest, SentCallsAreServedWhileWaitingButPostedWorkWaitsForTheLoop) {
    // Written by the worker thread and read by this one, hence atomic.
    std::atomic<DWORD> callThread{0};
    std::atomic<bool> posted{false}, postedRanDuringWait{false};
    run([&] {
        CWin32DialogLayer layer(window);
        EXPECT_TRUE(layer.IsWindowThread());
        // Queued before the wait: ServeCallsUntil must run calls from other threads without
        // draining this posted work.
        layer.PostToWindowThread([&] { posted = true; });
        std::atomic<bool> callDone{false};
        std::thread worker([&] {
            EXPECT_FALSE(layer.IsWindowThread());
            // Blocks the worker until the window thread has run the function; WakeWindowThread
            // afterwards makes the waiting window thread look at callDone again.
            layer.CallOnWindowThread([&] { callThread = ::GetCurrentThreadId(); });
            callDone = true;
            layer.WakeWindowThread();
        });
        // Returns once the predicate holds; posted is sampled right after to show the posted work
        // was still queued.
        layer.ServeCallsUntil([&] { return callDone.load(); });
        postedRanDuringWait = posted.load();
        worker.join();
        EXPECT_EQ(callThread.load(), ::GetCurrentThreadId()) << "the call ran on the window thread";
        // Queued behind the first posted work, so the loop runs that work before the window ends.
        layer.PostToWindowThread([&] { window.End(1); });
    });
    EXPECT_FALSE(postedRanDuringWait.load());
    EXPECT_TRUE(posted.load()) << "the dialog's loop ran the posted work afterwards";
}

// The widest status text at this font, and the control's width.
int widestStatus(HDC dc, HFONT font) {
    // The font is selected into the DC only for measuring and the previous one put back, so the DC
    // is released as it was found.
    const HGDIOBJ old = ::SelectObject(dc, font);
    int widest = 0;
    for (const wchar_t* text : kStatusTexts) {
        SIZE size{};
        ::GetTextExtentPoint32W(dc, text, static_cast<int>(std::wcslen(text)), &size);
        widest = std::max(widest, static_cast<int>(size.cx));
    }
    ::SelectObject(dc, old);
    return widest;
}

TEST_F(LumoMPWindowTest, StatusFontIsThirtyPointsUnlessSmallerIsNeededForEveryStatusTextToFit) {
    run([&] {
        CWin32DialogLayer layer(window);
        // 300 is in tenths of a point, i.e. 30 points; the test allows the layer a smaller height
        // only when the widest status text would not fit.
        layer.SetItemFont(IDC_STATIC_STATUS, L"Consolas", 300);
        const HWND status = window.Control(IDC_STATIC_STATUS);
        const auto font = reinterpret_cast<HFONT>(::SendMessageW(status, WM_GETFONT, 0, 0));
        LOGFONTW lf{};
        ASSERT_TRUE(::GetObjectW(font, sizeof lf, &lf));
        EXPECT_EQ(std::wstring(lf.lfFaceName), L"Consolas");
        const HDC dc = ::GetDC(status);
        // A negative LOGFONT height is the character height in pixels: at 96 pixels per inch,
        // MulDiv(300, 96, 720) is 40, so 30 points is -40.
        const int thirtyPoints = -::MulDiv(300, ::GetDeviceCaps(dc, LOGPIXELSY), 720);
        RECT box{};
        ::GetClientRect(status, &box);
        EXPECT_LE(widestStatus(dc, font), box.right) << "a status text is cut off";
        // Heights are negative, so greater or equal means no taller than 30 points.
        EXPECT_GE(lf.lfHeight, thirtyPoints) << "never above 30 points";
        // A smaller font passes only if 30 points really would cut off a status text, shown by
        // making the full-size font and measuring with it.
        if (lf.lfHeight != thirtyPoints) {
            lf.lfHeight = thirtyPoints;
            const HFONT full = ::CreateFontIndirectW(&lf);
            EXPECT_GT(widestStatus(dc, full), box.right) << "made smaller although 30 points fit";
            ::DeleteObject(full);
        }
        ::ReleaseDC(status, dc);
        window.End(1);
    });
}

// Moved to a monitor of another scale, the window makes its own fonts again for that scale (the
// dialog manager scales the template's) and takes the size the system suggests.
TEST_F(LumoMPWindowTest, OnAMonitorOfAnotherScaleTheWindowsOwnFontsAreMadeForIt) {
    run([&] {
        CWin32DialogLayer layer(window);
        layer.SetItemFont(IDC_STATIC_STATUS, L"Consolas", 300);
        // One and a half times the current scale, e.g. 96 becomes 144, with the window rectangle
        // grown by the same factor as a suggested size.
        const int dpi = window.Dpi() * 3 / 2;
        RECT suggested{};
        ::GetWindowRect(window.Hwnd(), &suggested);
        suggested.right = suggested.left + (suggested.right - suggested.left) * 3 / 2;
        suggested.bottom = suggested.top + (suggested.bottom - suggested.top) * 3 / 2;
        ::SendMessageW(window.Hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        EXPECT_EQ(window.Dpi(), dpi);
        // The font checks are posted so they run from the dialog's loop once the change has been
        // handled.
        window.Calls().Post([&, dpi] {
            auto fontOf = [&](int id) {
                LOGFONTW lf{};
                ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(window.Control(id), WM_GETFONT, 0, 0)), sizeof lf,
                             &lf);
                return lf;
            };
            // The results table's font is one point below the dialog font at the new scale: with a
            // 9-point dialog font at 144 it would be -MulDiv(8, 144, 72) = -16.
            EXPECT_EQ(fontOf(CWin32Window::kIdResultsTable).lfHeight, -::MulDiv(kDialogFontPoints - 1, dpi, 72));
            const LOGFONTW status = fontOf(IDC_STATIC_STATUS);
            EXPECT_EQ(std::wstring(status.lfFaceName), L"Consolas");
            EXPECT_GE(status.lfHeight, -::MulDiv(300, dpi, 720)) << "never above 30 points at the new scale";
            window.End(1);
        });
    });
}

// The results table fits its width at every scale: no sideways scroll, every header whole, with
// long serials, a long reason and enough rows for the vertical scroll bar.
TEST_F(LumoMPWindowTest, TheResultsTableFitsItsWidthWithEveryHeaderWhole) {
    run([&] {
        MP_RUN_SUMMARY summary;
        // Twenty rows bring the vertical scroll bar, which takes width from the client area the
        // columns must fit; row 3 carries a failure with a long reason.
        for (int i = 0; i < 20; ++i) {
            MP_CAMERA_RESULT c;
            c.szPort = "1-" + std::to_string(i + 1);
            c.szSerial = "SN0123456" + std::to_string(i);
            c.bDevIdx = static_cast<std::uint8_t>(i);
            c.eOutcome = i == 3 ? MP_CAMERA_RESULT::Outcome::Failed : MP_CAMERA_RESULT::Outcome::Ok;
            if (i == 3) c.szReason = "read back differs at 0x0040: the ROM does not hold the image";
            summary.cameras.push_back(c);
        }
        window.ShowRunResults(summary);
        const HWND table = window.Control(CWin32Window::kIdResultsTable);
        const HWND header = ListView_GetHeader(table);
        const HDC dc = ::GetDC(header);
        // Header captions are measured in the header's own font, since that decides whether a
        // caption is cut.
        const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(header, WM_GETFONT, 0, 0)));
        int total = 0;
        for (int col = 0; col < static_cast<int>(std::size(kResultColumns)); ++col) {
            const std::wstring name = lumo::os::fromUtf8(kResultColumns[col]);
            SIZE size{};
            ::GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()), &size);
            const int cx = ListView_GetColumnWidth(table, col);
            EXPECT_GE(cx, size.cx) << kResultColumns[col] << " is cut";
            total += cx;
        }
        ::SelectObject(dc, old);
        ::ReleaseDC(header, dc);
        RECT client{};
        ::GetClientRect(table, &client);
        // The column widths together must fit the client width, and the style must not carry
        // WS_HSCROLL.
        EXPECT_LE(total, client.right) << "the table scrolls sideways";
        EXPECT_EQ(::GetWindowLongPtrW(table, GWL_STYLE) & WS_HSCROLL, 0);
        window.End(1);
    });
}

// The window logic on the real window, the library's stand-in behind it.
class LumoMPWindowRunTest : public WindowFixture {
protected:
    // The SDK state is reset and given one camera with signature "TV" and a 16384-byte image
    // before the layer and dialog are built; the dialog is attached to the window last.
    void SetUp() override {
        WindowFixture::SetUp();
        fake::Sdk::get().reset();
        fake::Camera c;
        c.sig = "TV";
        fake::Sdk::get().addCamera(c);
        fake::Sdk::get().setImage(makeImage(16384, "TV"));
        writeIni("[SETTING]\nBinFile=fw.bin\n");
        winLayer = std::make_unique<CWin32DialogLayer>(window, programPath());
        winDlg = std::make_unique<CLumoMPDlg>(*winLayer);
        window.Attach(winDlg.get());
    }
    void TearDown() override {
        fake::Sdk::get().holdWrites = false;
        // Detached before the dialog is destroyed so the window keeps no pointer to it; holdWrites
        // is cleared first so a run held by a test can finish.
        window.Attach(nullptr);
        winDlg.reset();
        winLayer.reset();
        WindowFixture::TearDown();
        // Reset after the base fixture so the next test starts from an empty SDK state.
        fake::Sdk::get().reset();
    }
    // OnInitDialog runs inside RunModal's initialisation, before the test's own step.
    INT_PTR run(const std::function<void()>& afterInit) {
        const INT_PTR ended = window.RunModal([&] {
            winDlg->OnInitDialog();
            afterInit();
        });
        if (ended == -1) ADD_FAILURE() << "the window could not be made (error " << ::GetLastError() << ")";
        return ended;
    }
    std::wstring itemText(int id) {
        // Text longer than 255 characters comes back cut.
        wchar_t text[256] = L"";
        ::GetDlgItemTextW(window.Hwnd(), id, text, 256);
        return text;
    }

    CWin32Window window;
    std::unique_ptr<CWin32DialogLayer> winLayer;
    std::unique_ptr<CLumoMPDlg> winDlg;
};

TEST_F(LumoMPWindowRunTest, DeviceNoticesSentToTheDialogsWindowAreHandledFromItsLoop) {
    run([&] {
        // The set-up's single camera.
        EXPECT_EQ(itemText(IDC_STATIC_DEVNUM), L"1");
        fake::Camera second;
        second.sig = "TV";
        fake::Sdk::get().addCamera(second);
        const auto videoClass = lumo::os::guids::kVideoCaptureInterfaceClass.toBytes();
        // The notice is sent to the dialog's window from the library's thread; the window thread
        // serves sent messages while it waits for that thread.
        lumo::os::runServingSentMessages([&] {
            fake::Sdk::get().notify(TAVIX_DBT_DEVICEARRIVAL, videoClass.data(),
                                    L"\\\\?\\USB#VID_1234&PID_5678&MI_00#7&2&0&0000#{65E8773D-8F56-11D0-A3B9-00A0C9223196}");
        });
        // Right after the notice the count still shows 1: handling it is left to the dialog's
        // loop.
        EXPECT_EQ(itemText(IDC_STATIC_DEVNUM), L"1") << "served by the dialog's loop, not on the notifying thread";
        // Posted behind that work, so by the time it runs the second camera is counted and the
        // status is back to ready.
        winLayer->PostToWindowThread([&] {
            EXPECT_EQ(itemText(IDC_STATIC_DEVNUM), L"2");
            EXPECT_EQ(itemText(IDC_STATIC_STATUS), kStatusReady);
            window.End(1);
        });
    });
}

TEST_F(LumoMPWindowRunTest, EscapeDuringARunEndsTheWindowOnlyOnceTheRunHasEnded) {
    // Writes are held so the run started below cannot finish before Escape arrives.
    fake::Sdk::get().holdWrites = true;
    std::thread release;
    bool pendingDuringRun = false;
    const INT_PTR ended = run([&] {
        ::SendMessageW(window.Hwnd(), WM_COMMAND, MAKEWPARAM(IDC_BUTTON_UPGRADE_FW, BN_CLICKED),
                       reinterpret_cast<LPARAM>(window.Control(IDC_BUTTON_UPGRADE_FW)));
        ASSERT_FALSE(winDlg->IsRunIdle());
        ::SendMessageW(window.Hwnd(), WM_COMMAND, 2, 0);  // Escape
        pendingDuringRun = window.IsEndPending() && ::IsWindow(window.Hwnd());
        // Releases the held writes after 200 ms from another thread, letting the run finish inside
        // the dialog's loop; joined only after RunModal has returned.
        release = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            fake::Sdk::get().holdWrites = false;
        });
    });
    if (release.joinable()) release.join();
    EXPECT_TRUE(pendingDuringRun);
    // 2 comes from the Escape, acted on once the run had ended.
    EXPECT_EQ(ended, 2);
    ASSERT_TRUE(winDlg->LastRun().has_value());
    EXPECT_TRUE(winDlg->LastRun()->bSuccess) << "the run ended whole before the window did";
}

}  // namespace
}  // namespace lumo::tool::test
