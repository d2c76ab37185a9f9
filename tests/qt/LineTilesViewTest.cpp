// The continuous line's fixture view in the Qt window, offscreen: the tiles as the operator reads
// them, and the window on an emulated line with the view the front end gives it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DeviceWorld.h"
#include "platform/emu/EmuWorld.h"
#include "platform/emu/VirtualClock.h"
#include "tests/support/MinisignSigner.h"
#include "tool/ControlIds.h"
#include "tool/LumoMPDlg.h"
#include "tool/qt/LineTilesView.h"
#include "tool/qt/LumoMPWindow.h"
#include "tool/qt/QtDialogLayer.h"
#include "tool/qt/QtFrontEnd.h"

namespace lumo::tool {
namespace {

namespace emu = lumo::os::emu;
namespace fs = std::filesystem;
using Outcome = MP_CAMERA_RESULT::Outcome;

LINE_TILE tile(const std::string& port, CycleState state, Outcome outcome = Outcome::NotRun,
               const std::string& reason = {}) {
    LINE_TILE t;
    t.szPort = port;
    t.eState = state;
    t.result.szSerial = "SN" + port;
    t.result.eOutcome = outcome;
    t.result.szReason = reason;
    return t;
}

bool green(const QColor& c) {
    return c.green() > c.red() + 40 && c.green() > c.blue() + 40;
}
bool red(const QColor& c) {
    return c.red() > c.green() + 80 && c.red() > c.blue() + 80;
}

// Each state of a port as its tile shows it: the word, the bar, the fill, what the small line says.
TEST(LineTiles, EveryStateReadsAsItIs) {
    CLineTilesView view;
    view.resize(800, 600);
    LINE_TILE writing = tile("1-2", CycleState::Writing);
    writing.wProgress = 45;
    LINE_TILE failed = tile("1-4", CycleState::Verdict, Outcome::Failed, "left during the write");
    failed.dwOk = 3;
    failed.dwFailed = 1;
    LINE_COUNTERS counters;
    counters.dwOk = 3;
    counters.dwFailed = 1;
    view.LineFixture({tile("1-1", CycleState::Empty), writing, tile("1-3", CycleState::Verdict, Outcome::Ok), failed},
                     counters);
    view.show();
    QApplication::processEvents();
    ASSERT_EQ(view.TileCount(), 4);

    struct Case {
        int tile;
        const char* port;
        const char* verdict;
        bool bar;
        const char* small;
    } cases[] = {
        {0, "1-1", "empty", false, ""},
        {1, "1-2", "writing 45 %", true, "SN SN1-2"},
        {2, "1-3", "OK", false, "SN SN1-3"},
        {3, "1-4", "FAIL", false, "left during the write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const CLineTile* t = view.Tile(c.tile);
        EXPECT_EQ(t->PortLabel()->text(), c.port);
        EXPECT_EQ(t->VerdictLabel()->text(), c.verdict);
        EXPECT_EQ(t->Bar()->isVisible(), c.bar);
        EXPECT_EQ(t->ReasonLabel()->FullText(), c.small);
    }
    EXPECT_EQ(view.Tile(1)->Bar()->value(), 45);
    EXPECT_TRUE(green(view.Tile(2)->Fill()));
    EXPECT_TRUE(red(view.Tile(3)->Fill()));
    EXPECT_FALSE(green(view.Tile(0)->Fill()) || red(view.Tile(0)->Fill()));
    EXPECT_FALSE(green(view.Tile(1)->Fill()) || red(view.Tile(1)->Fill()));
    // Per port and for the shift.
    EXPECT_EQ(view.Tile(3)->CountsLabel()->text(), "3 OK   1 failed");
    EXPECT_EQ(view.CountersLabel()->text(), "Shift: 3 OK   1 failed");
    // The port name and the verdict are the large texts; a reason stays readable.
    EXPECT_GE(view.Tile(3)->VerdictLabel()->font().pointSizeF(), 20);
    EXPECT_GE(view.Tile(3)->PortLabel()->font().pointSizeF(), 14);
    EXPECT_GE(view.Tile(3)->ReasonLabel()->font().pointSizeF(), 9);
    // The tiles sit in a grid in the fixture's order: 1-1 1-2 / 1-3 1-4.
    EXPECT_EQ(view.Tile(0)->y(), view.Tile(1)->y());
    EXPECT_LT(view.Tile(0)->x(), view.Tile(1)->x());
    EXPECT_GT(view.Tile(2)->y(), view.Tile(0)->y());
    EXPECT_EQ(view.Tile(2)->x(), view.Tile(0)->x());

    // The next change of the same fixture moves the bar and turns the tile without a new grid.
    const CLineTile* before = view.Tile(1);
    writing.eState = CycleState::Verdict;
    writing.result.eOutcome = Outcome::Ok;
    writing.dwOk = 1;
    view.LineFixture({tile("1-1", CycleState::Empty), writing, tile("1-3", CycleState::Verdict, Outcome::Ok), failed},
                     counters);
    EXPECT_EQ(view.Tile(1), before);
    EXPECT_EQ(view.Tile(1)->VerdictLabel()->text(), "OK");
    EXPECT_FALSE(view.Tile(1)->Bar()->isVisible());
    EXPECT_TRUE(green(view.Tile(1)->Fill()));
}

// A fixture of many ports in a small view: every tile's texts stay inside the tile, a long reason
// is cut to the lines there is room for (the whole of it in the tooltip).
TEST(LineTiles, ALongReasonFitsASmallTile) {
    CLineTilesView view;
    view.resize(620, 480);
    std::vector<LINE_TILE> tiles;
    for (int i = 1; i <= 16; ++i) tiles.push_back(tile("2-" + std::to_string(i), CycleState::Empty));
    const std::string reason = "in use by another program: CameraViewer, and the flash did not answer after the erase";
    tiles[6] = tile("2-7", CycleState::Verdict, Outcome::Failed, reason);
    view.LineFixture(tiles, LINE_COUNTERS{});
    view.show();
    QApplication::processEvents();
    ASSERT_EQ(view.TileCount(), 16);
    const CFitLabel* label = view.Tile(6)->ReasonLabel();
    EXPECT_EQ(label->FullText().toStdString(), reason);
    EXPECT_EQ(label->toolTip().toStdString(), reason);
    const QFontMetrics fm(label->font());
    const QStringList lines = label->text().split('\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_LE(lines.size() * fm.lineSpacing(), label->contentsRect().height());
    for (const QString& l : lines) EXPECT_LE(fm.horizontalAdvance(l), label->contentsRect().width()) << l.toStdString();
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << label->text().toStdString();  // cut, and says so
    EXPECT_TRUE(label->text().startsWith("in use by"));
    // The tile's own texts lie inside it, one below the other.
    const CLineTile* t = view.Tile(6);
    const QWidget* parts[] = {t->PortLabel(), t->VerdictLabel(), t->ReasonLabel(), t->CountsLabel()};
    for (std::size_t i = 0; i < std::size(parts); ++i) {
        EXPECT_TRUE(t->rect().contains(parts[i]->geometry())) << i;
        if (i > 0) {
            EXPECT_GE(parts[i]->geometry().top(), parts[i - 1]->geometry().bottom()) << i;
        }
    }
    // The verdict still reads from afar.
    EXPECT_GE(t->VerdictLabel()->font().pointSizeF(), 18);
    EXPECT_GE(QFontMetrics(t->VerdictLabel()->font()).height(), 20);
}

TEST(LineTiles, TheRateAndTheGrid) {
    CLineTilesView view;
    LINE_COUNTERS c;
    c.dwOk = 9;
    c.dwFailed = 1;
    c.dwStartTick = 1000;
    c.dwNowTick = 1000 + 30'000;  // the first minute says nothing yet
    view.LineFixture({}, c);
    EXPECT_EQ(view.RateLabel()->text(), "- cameras/h");
    c.dwNowTick = 1000 + 300'000;  // 10 cameras in 5 minutes
    view.LineFixture({}, c);
    EXPECT_EQ(view.RateLabel()->text(), "120 cameras/h");

    struct {
        int tiles, columns;
    } grids[] = {{0, 1}, {1, 1}, {2, 2}, {4, 2}, {8, 3}, {9, 3}, {16, 4}, {17, 5}, {64, 6}};
    for (const auto& g : grids) EXPECT_EQ(CLineTilesView::Columns(g.tiles), g.columns) << g.tiles;
}

// An image for the QT7421 and its 64 KB ROM.
std::vector<std::uint8_t> makeImage(std::size_t size) {
    std::vector<std::uint8_t> img(size);
    for (std::size_t i = 0; i < size; ++i) img[i] = static_cast<std::uint8_t>((i * 7 + 1) % 251);
    img[0x40] = 'E';
    img[0x41] = 'D';
    img[0x46] = 0x80;
    img[0x56] = 0x80;
    return img;
}

class QtLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = emu::VirtualClock::install();
        world = std::make_shared<emu::EmuWorld>();
        lumo::os::installDeviceWorld(world);
        char tmpl[] = "/tmp/lumomp-qtline-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::create_symlink(fs::read_symlink("/proc/self/exe"), dir / "LumoMP");
        image = makeImage(0x4000);
        std::ofstream(dir / "fw.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), image.size());
        writeIni("[SETTING]\nBinFile=fw.bin\nContinuous=1\n");
    }
    void TearDown() override {
        closeWindow();
        lumo::os::installDeviceWorld(nullptr);
        world.reset();
        lumo::os::installClock(nullptr);
        fs::remove_all(dir);
    }
    void writeIni(const std::string& body) { std::ofstream(dir / "LumoMP.ini") << body; }

    emu::CameraConfig camera(const std::string& port, std::uint32_t latencyUs = 0) {
        emu::CameraConfig cfg;
        cfg.name = "camera " + port;
        cfg.port = port;
        cfg.serial = "SN" + port;
        cfg.latencyUs = latencyUs;
        return cfg;
    }
    void openWindow() {
        window = std::make_unique<CLumoMPWindow>();
        layer = std::make_unique<CQtDialogLayer>(*window, (dir / "LumoMP").wstring());
        dlg = std::make_unique<CLumoMPDlg>(*layer);
        window->Attach(dlg.get());
        dlg->OnInitDialog();
        view = ShowLineView(*window, *dlg);
        window->show();
        QApplication::processEvents();
    }
    void closeWindow() {
        if (view) view->SetSource({});
        if (window) window->Attach(nullptr);
        dlg.reset();
        layer.reset();
        window.reset();
        view = nullptr;
    }
    template <class F>
    bool pumpUntil(F cond) {
        QElapsedTimer t;
        t.start();
        while (!cond()) {
            if (t.elapsed() > 20'000) return false;
            world->settle();
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    QPushButton* button() const { return static_cast<QPushButton*>(window->Control(IDC_BUTTON_UPGRADE_FW)); }
    // The tile of a port, or null.
    const CLineTile* tileOf(const QString& port) const {
        for (int i = 0; view && i < view->TileCount(); ++i)
            if (view->Tile(i)->PortLabel()->text() == port) return view->Tile(i);
        return nullptr;
    }
    QString verdictOf(const QString& port) const {
        const CLineTile* t = tileOf(port);
        return t ? t->VerdictLabel()->text() : QString();
    }
    bool holdsImage(std::size_t camera) {
        const auto rom = world->camera(camera).rom();
        return rom.size() >= image.size() && std::equal(image.begin(), image.end(), rom.begin());
    }

    std::shared_ptr<emu::VirtualClock> clock;
    std::shared_ptr<emu::EmuWorld> world;
    fs::path dir;
    std::vector<std::uint8_t> image;
    std::unique_ptr<CLumoMPWindow> window;
    std::unique_ptr<CQtDialogLayer> layer;
    std::unique_ptr<CLumoMPDlg> dlg;
    CLineTilesView* view = nullptr;
};

// A camera plugged while another port writes is written in its own cycle and shown OK beside the
// other's bar; a camera another program holds is shown FAIL in red with the reason; the one taken
// away mid-write leaves an empty port and a failure in its port's count; the counters count them
// all, per port and for the shift.
TEST_F(QtLineTest, TilesFollowTheCyclesOfTheirPorts) {
    openWindow();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(window->LineView(), view);
    EXPECT_EQ(button()->text(), "Start line");
    EXPECT_TRUE(button()->isEnabled());  // a line starts on an empty fixture
    button()->click();
    EXPECT_EQ(button()->text(), "Stop line");
    ASSERT_TRUE(dlg->Line() && dlg->Line()->Running());
    EXPECT_TRUE(window->IsCloseEnabled());

    const std::size_t slow = world->addCamera(camera("1-1", 1000));  // still writing when 1-2 is done
    ASSERT_TRUE(pumpUntil([&] { return verdictOf("1-1").startsWith("writing"); }));
    world->addCamera(camera("1-2"));
    emu::CameraConfig held = camera("1-3");
    held.takenBy = "CameraViewer";
    world->addCamera(held);
    ASSERT_TRUE(pumpUntil([&] { return verdictOf("1-2") == "OK" && verdictOf("1-3") == "FAIL"; }));
    ASSERT_TRUE(verdictOf("1-1").startsWith("writing")) << verdictOf("1-1").toStdString();
    EXPECT_TRUE(tileOf("1-1")->Bar()->isVisible());
    EXPECT_TRUE(green(tileOf("1-2")->Fill()));
    EXPECT_EQ(tileOf("1-2")->ReasonLabel()->FullText(), "SN SN1-2");
    EXPECT_TRUE(holdsImage(1));
    EXPECT_TRUE(red(tileOf("1-3")->Fill()));
    EXPECT_EQ(tileOf("1-3")->ReasonLabel()->FullText(), "in use by another program: CameraViewer");
    EXPECT_EQ(tileOf("1-3")->CountsLabel()->text(), "0 OK   1 failed");
    EXPECT_EQ(tileOf("1-2")->CountsLabel()->text(), "1 OK   0 failed");
    EXPECT_EQ(view->CountersLabel()->text(), "Shift: 1 OK   1 failed");
    ASSERT_EQ(view->TileCount(), 3);
    EXPECT_EQ(view->Tile(0)->PortLabel()->text(), "1-1");
    EXPECT_EQ(view->Tile(2)->PortLabel()->text(), "1-3");

    world->unplug(slow);
    ASSERT_TRUE(pumpUntil([&] { return view->CountersLabel()->text() == "Shift: 1 OK   2 failed"; }));
    EXPECT_EQ(verdictOf("1-1"), "empty");
    EXPECT_EQ(tileOf("1-1")->CountsLabel()->text(), "0 OK   1 failed");

    // A verdict stays until its camera leaves; then the port waits for the next one.
    world->unplug(1);
    ASSERT_TRUE(pumpUntil([&] { return verdictOf("1-2") == "empty"; }));
    EXPECT_EQ(tileOf("1-2")->CountsLabel()->text(), "1 OK   0 failed");
    EXPECT_EQ(verdictOf("1-3"), "FAIL");

    button()->click();  // stop
    EXPECT_FALSE(dlg->Line()->Running());
    const auto rows = dlg->Line()->Rows();
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& r : rows) {
        if (r.szPort == "1-1") {
            EXPECT_EQ(r.szReason, "left during the write");
        }
    }
}

// Closing the window while a camera is written stops the line as its button does: the camera
// gets its verdict (written whole and read back) before the window goes.
TEST_F(QtLineTest, ClosingARunningLineFinishesTheCameraBeingWritten) {
    openWindow();
    button()->click();
    world->addCamera(camera("1-1", 300));
    ASSERT_TRUE(pumpUntil([&] { return verdictOf("1-1").startsWith("writing"); }));
    window->close();
    EXPECT_FALSE(window->isVisible());
    ASSERT_NE(dlg->Line(), nullptr);
    EXPECT_FALSE(dlg->Line()->Running());
    EXPECT_FALSE(dlg->Line()->Writing());
    const auto rows = dlg->Line()->Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].eOutcome, Outcome::Ok) << rows[0].szReason;
    EXPECT_TRUE(holdsImage(0));
    // The shift's rows are the last run's.
    ASSERT_TRUE(dlg->LastRun().has_value());
    EXPECT_TRUE(dlg->LastRun()->bSuccess);
    EXPECT_EQ(window->ResultsTable()->rowCount(), 1);
}

// Only an approved image starts a line: with TrustedKeys set, an unsigned image is refused at
// "Start line" with the stop box a run gives, and no camera plugged afterwards is written.
TEST_F(QtLineTest, AnUnsignedImageStartsNoLine) {
    const lumo::test::MinisignSigner key(1);
    writeIni("[SETTING]\nBinFile=fw.bin\nContinuous=1\nTrustedKeys=" + key.PublicKeyLine() + "\n");
    openWindow();
    QString boxText;
    QTimer::singleShot(0, [&] {
        auto* mb = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(mb, nullptr);
        boxText = mb->text();
        mb->accept();
    });
    button()->click();
    EXPECT_EQ(boxText, "fw.bin is not approved: no signature. Nothing was written !");
    EXPECT_EQ(dlg->Line(), nullptr);
    ASSERT_TRUE(dlg->LastRun().has_value());
    EXPECT_TRUE(dlg->LastRun()->bRefused);
    EXPECT_EQ(button()->text(), "Start line");
    world->addCamera(camera("1-1"));
    world->settle();
    QApplication::processEvents();
    QApplication::processEvents();
    const auto rom = world->camera(0).rom();
    EXPECT_TRUE(std::all_of(rom.begin(), rom.end(), [](std::uint8_t b) { return b == 0xFF; }));

    // Signed, the same image starts the line.
    std::ofstream(dir / "fw.bin.minisig") << key.Sign(image, "release 4.2");
    button()->click();
    ASSERT_NE(dlg->Line(), nullptr);
    EXPECT_TRUE(dlg->Line()->Running());
    ASSERT_TRUE(pumpUntil([&] { return verdictOf("1-1") == "OK"; }));
    EXPECT_TRUE(holdsImage(0));
}

// With Continuous=0 the window is the batch window: no fixture view, its size and its button.
TEST_F(QtLineTest, WithoutContinuousTheWindowIsTheBatchWindow) {
    writeIni("[SETTING]\nBinFile=fw.bin\n");
    world->addCamera(camera("1-1"));
    openWindow();
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(window->LineView(), nullptr);
    const auto& du = window->Units();
    EXPECT_EQ(window->size(), QSize(du.x(kDialogWidth), du.y(CLumoMPWindow::HeightUnits())));
    EXPECT_EQ(button()->text(), "Upgrade FW");
    EXPECT_TRUE(window->ResultsTable()->isVisible());
}

// --run --screenshot on a line: the picture is taken mid-shift (verdicts beside a camera still
// being written), then the line stops with every camera's verdict and the run's exit code.
TEST_F(QtLineTest, ALinesScreenshotIsTakenMidShift) {
    world->addCamera(camera("1-1"));
    world->addCamera(camera("1-2"));
    emu::CameraConfig held = camera("1-3");
    held.takenBy = "CameraViewer";
    world->addCamera(held);
    world->addCamera(camera("1-4", 300));
    QtOptions options;
    options.run = true;
    options.modulePath = (dir / "LumoMP").wstring();
    options.screenshot = (dir / "line.png").string();
    EXPECT_EQ(RunQtWindow(options), 1);  // the camera in use failed
    QImage shot(QString::fromStdString(options.screenshot));
    ASSERT_FALSE(shot.isNull());
    // The window with its fixture view, mid-shift: green and red tiles beside a blue one.
    EXPECT_GT(shot.width(), shot.height());
    int okFill = 0, failFill = 0, writingFill = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) {
            const QRgb p = shot.pixel(x, y) & 0xFFFFFF;
            okFill += p == 0x2E7D32;
            failFill += p == 0xC62828;
            writingFill += p == 0xBBDEFB;
        }
    EXPECT_GT(okFill, 1000);
    EXPECT_GT(failFill, 500);
    EXPECT_GT(writingFill, 500);
    std::ifstream csv(dir / "LumoMP-results.csv");
    int rows = -1, ok = 0;
    for (std::string line; std::getline(csv, line); ++rows) ok += line.find(",OK,") != std::string::npos;
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(ok, 3);
    EXPECT_TRUE(holdsImage(3));
}

}  // namespace
}  // namespace lumo::tool
