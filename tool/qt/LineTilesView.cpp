#include "tool/qt/LineTilesView.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cmath>

namespace lumo::tool {
namespace {

// Fills and texts strong enough to tell the states apart from across the line.
struct Look {
    QColor fill, text;
};
const Look kEmptyLook{QColor(0xEC, 0xEF, 0xF1), QColor(0x54, 0x6E, 0x7A)};
const Look kWritingLook{QColor(0xBB, 0xDE, 0xFB), QColor(0x0D, 0x47, 0xA1)};
const Look kOkLook{QColor(0x2E, 0x7D, 0x32), QColor(Qt::white)};
const Look kFailLook{QColor(0xC6, 0x28, 0x28), QColor(Qt::white)};

QFont tileFont(qreal points, bool bold) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

QLabel* label(QWidget* parent, qreal points, bool bold, Qt::Alignment align = Qt::AlignCenter) {
    auto* l = new QLabel(parent);
    l->setFont(tileFont(points, bold));
    l->setAlignment(align);
    return l;
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

CFitLabel::CFitLabel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void CFitLabel::SetFullText(const QString& text) {
    m_full = text;
    setToolTip(text);
    Fit();
}

void CFitLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Fit();
}

void CFitLabel::Fit() {
    const QFontMetrics fm(font());
    const int width = std::max(1, contentsRect().width());
    const int room = std::max(1, contentsRect().height() / std::max(1, fm.lineSpacing()));
    QStringList lines;
    QString line;
    for (const QString& word : m_full.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (line.isEmpty() || fm.horizontalAdvance(longer) <= width) {
            line = longer;
        } else {
            lines << line;
            line = word;
        }
    }
    if (!line.isEmpty()) lines << line;
    if (lines.size() > room) {
        // The last line there is room for takes the rest, cut.
        const QString rest = QStringList(lines.mid(room - 1)).join(QLatin1Char(' '));
        lines = lines.mid(0, room - 1);
        lines << rest;
    }
    for (QString& l : lines) l = fm.elidedText(l, Qt::ElideRight, width);
    setText(lines.join(QLatin1Char('\n')));
}

CLineTile::CLineTile(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("tile"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(6, 4, 6, 4);
    box->setSpacing(2);
    m_port = label(this, 15, true);
    m_verdict = label(this, 22, true);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(12);
    // Its room stays when it is hidden: every tile has its texts in the same places.
    QSizePolicy keep = m_bar->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_bar->setSizePolicy(keep);
    m_reason = new CFitLabel(this);
    m_reason->setFont(tileFont(9, false));
    m_counts = label(this, 9, false);
    box->addWidget(m_port);
    box->addWidget(m_verdict);
    box->addWidget(m_bar);
    box->addWidget(m_reason, 1);
    box->addWidget(m_counts);
    Show(LINE_TILE{});
}

void CLineTile::Show(const LINE_TILE& tile) {
    const bool ok = tile.result.eOutcome == MP_CAMERA_RESULT::Outcome::Ok;
    const std::string serial = tile.result.szSerial.empty() ? std::string() : "SN " + tile.result.szSerial;
    const Look* look = &kEmptyLook;
    QString verdict, reason;
    switch (tile.eState) {
        case CycleState::Empty:
            verdict = QStringLiteral("empty");
            break;
        case CycleState::Gone:
            verdict = QStringLiteral("left");
            break;
        case CycleState::Admitted:
            look = &kWritingLook;
            verdict = QStringLiteral("arrived");
            reason = qs(serial);
            break;
        case CycleState::Writing:
            look = &kWritingLook;
            verdict = QStringLiteral("writing %1 %").arg(tile.wProgress);
            reason = qs(serial);
            break;
        case CycleState::Verdict:
            look = ok ? &kOkLook : &kFailLook;
            verdict = ok ? QStringLiteral("OK") : QStringLiteral("FAIL");
            // A failure says why; a good camera says which one it was.
            reason = ok ? qs(serial) : qs(tile.result.szReason.empty() ? "no reason given" : tile.result.szReason);
            break;
    }
    m_port->setText(qs(tile.szPort));
    m_verdict->setText(verdict);
    if (m_state != tile.eState) {
        m_state = tile.eState;
        ApplyFonts();
    }
    m_reason->SetFullText(reason);
    // Laid out again at once, so a picture taken now shows the new texts in place.
    layout()->activate();
    m_bar->setVisible(tile.eState == CycleState::Writing);
    m_bar->setValue(std::min<int>(tile.wProgress, 100));
    m_counts->setText(QStringLiteral("%1 OK   %2 failed").arg(tile.dwOk).arg(tile.dwFailed));
    if (m_fill != look->fill) {
        m_fill = look->fill;
        setStyleSheet(QStringLiteral("QFrame#tile { background: %1; border: 1px solid %2; border-radius: 6px; }"
                                     "QLabel { color: %3; background: transparent; }")
                          .arg(look->fill.name(), look->fill.darker(130).name(), look->text.name()));
    }
}

void CLineTile::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    ApplyFonts();
}

// Large texts as far as the tile has room: a fixture of many ports gets smaller ones.
void CLineTile::ApplyFonts() {
    const bool roomy = height() >= 135;
    const bool word = m_state != CycleState::Writing && m_state != CycleState::Admitted;
    const qreal portPoints = roomy ? 15 : 12;
    // The writing state is told by its bar; the verdict word is the largest text.
    const qreal verdictPoints = word ? (roomy ? 22 : 18) : (roomy ? 15 : 12);
    // A small tile gives its reason the room of the margins and gaps.
    layout()->setContentsMargins(6, roomy ? 4 : 2, 6, roomy ? 4 : 2);
    layout()->setSpacing(roomy ? 2 : 0);
    m_bar->setFixedHeight(roomy ? 12 : 8);
    if (m_port->font().pointSizeF() != portPoints) m_port->setFont(tileFont(portPoints, true));
    if (m_verdict->font().pointSizeF() != verdictPoints) m_verdict->setFont(tileFont(verdictPoints, true));
}

CLineTilesView::CLineTilesView(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("fixture"));
    setFont(tileFont(10, false));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    auto* head = new QHBoxLayout;
    m_counters = label(this, 14, true, Qt::AlignLeft | Qt::AlignVCenter);
    m_rate = label(this, 14, true, Qt::AlignRight | Qt::AlignVCenter);
    head->addWidget(m_counters, 1);
    head->addWidget(m_rate);
    box->addLayout(head);
    m_grid = new QGridLayout;
    m_grid->setSpacing(6);
    box->addLayout(m_grid, 1);
    m_noPort = label(this, 14, false);
    m_noPort->setWordWrap(true);
    m_grid->addWidget(m_noPort, 0, 0);
    m_event = label(this, 9, false, Qt::AlignLeft | Qt::AlignVCenter);
    m_event->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    box->addWidget(m_event);
    LineFixture({}, LINE_COUNTERS{});
    m_noPort->setText(QStringLiteral("Press \"Start line\": then every port of the fixture runs on its own."));
    m_poll.setInterval(250);
    connect(&m_poll, &QTimer::timeout, this, [this] { Poll(); });
}

int CLineTilesView::Columns(int tiles) {
    // As square a grid as the tiles make, at most six across.
    if (tiles <= 1) return 1;
    return std::min(6, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(tiles)))));
}

void CLineTilesView::SetSource(Source source) {
    m_source = std::move(source);
    if (m_source)
        m_poll.start();
    else
        m_poll.stop();
}

void CLineTilesView::Poll() {
    std::vector<LINE_TILE> tiles;
    LINE_COUNTERS counters;
    if (m_source && m_source(tiles, counters)) LineFixture(tiles, counters);
}

void CLineTilesView::LineEvent(const std::string& text) {
    m_event->setText(qs(text));
    m_event->setToolTip(qs(text));
}

void CLineTilesView::LineFixture(const std::vector<LINE_TILE>& tiles, const LINE_COUNTERS& counters) {
    if (tiles.size() != m_tiles.size()) {
        // The ports change only when a camera shows up on a new one: lay the grid out again.
        for (CLineTile* t : m_tiles) {
            m_grid->removeWidget(t);
            delete t;
        }
        m_tiles.clear();
        const int columns = Columns(static_cast<int>(tiles.size()));
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            auto* t = new CLineTile(this);
            m_grid->addWidget(t, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
            t->show();
            m_tiles.push_back(t);
        }
        // Rows and columns share the room evenly, however many tiles there are.
        for (int c = 0; c < m_grid->columnCount(); ++c) m_grid->setColumnStretch(c, c < columns ? 1 : 0);
        const int rows = (static_cast<int>(tiles.size()) + columns - 1) / columns;
        for (int r = 0; r < m_grid->rowCount(); ++r) m_grid->setRowStretch(r, r < std::max(rows, 1) ? 1 : 0);
        m_noPort->setVisible(tiles.empty());
    }
    for (std::size_t i = 0; i < tiles.size(); ++i) m_tiles[i]->Show(tiles[i]);
    if (tiles.empty())
        m_noPort->setText(QStringLiteral("No camera yet: every port a camera is plugged into is served."));
    QString shift = QStringLiteral("Shift: %1 OK   %2 failed").arg(counters.dwOk).arg(counters.dwFailed);
    // A shift whose rows miss the history says so on its header for as long as it lasts.
    if (!counters.szRecordProblem.empty()) shift += QStringLiteral("   NOT RECORDED");
    m_counters->setText(shift);
    m_counters->setToolTip(qs(counters.szRecordProblem));
    const double rate = counters.CamerasPerHour();
    // The rate says nothing in the shift's first minute.
    m_rate->setText(rate > 0 ? QStringLiteral("%1 cameras/h").arg(std::lround(rate)) : QStringLiteral("- cameras/h"));
    if (m_onShown) m_onShown(tiles);
}

}  // namespace lumo::tool
