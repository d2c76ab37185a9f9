#pragma once
// The fixture view of a continuous line in the Qt window: one tile per port in the fixture's
// order, big enough to be read from a few steps away. A tile is grey while its port is empty,
// blue with its own bar while its camera is written, green for OK and red for FAIL with the
// reason, and counts its port's cameras of the shift; above the tiles the shift's counters and
// its rate, below them the line's last event.
#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "tool/ContinuousLine.h"

class QGridLayout;
class QProgressBar;

namespace lumo::tool {

// A label that shows as much of its text as its room holds: wrapped at words, the last line it
// has room for cut with an ellipsis (the whole text in its tooltip).
class CFitLabel final : public QLabel {
public:
    explicit CFitLabel(QWidget* parent);
    void SetFullText(const QString& text);
    QString FullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Fit();
    QString m_full;
};

// One port as the view shows it.
class CLineTile final : public QFrame {
public:
    explicit CLineTile(QWidget* parent);
    void Show(const LINE_TILE& tile);

    QLabel* PortLabel() const { return m_port; }
    QLabel* VerdictLabel() const { return m_verdict; }   // "empty", "writing", "OK", "FAIL", ...
    CFitLabel* ReasonLabel() const { return m_reason; }  // the failure's reason, or the camera's serial
    QLabel* CountsLabel() const { return m_counts; }     // "3 OK  1 failed"
    QProgressBar* Bar() const { return m_bar; }          // visible while writing
    // The tile's fill: grey, blue, green or red.
    QColor Fill() const { return m_fill; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyFonts();

    QLabel* m_port;
    QLabel* m_verdict;
    CFitLabel* m_reason;
    QLabel* m_counts;
    QProgressBar* m_bar;
    QColor m_fill;
    CycleState m_state = CycleState::Empty;
};

class CLineTilesView final : public QFrame, public ILineView {
public:
    explicit CLineTilesView(QWidget* parent = nullptr);

    void LineEvent(const std::string& text) override;
    void LineFixture(const std::vector<LINE_TILE>& tiles, const LINE_COUNTERS& counters) override;

    // The line as it is now (false while there is none); read a few times a second, so that the
    // writing tiles' bars and the rate move between the line's events.
    using Source = std::function<bool(std::vector<LINE_TILE>& tiles, LINE_COUNTERS& counters)>;
    void SetSource(Source source);
    // Told after every change the view shows (window thread).
    void SetShownHandler(std::function<void(const std::vector<LINE_TILE>&)> handler) { m_onShown = std::move(handler); }

    int TileCount() const { return static_cast<int>(m_tiles.size()); }
    CLineTile* Tile(int i) const { return m_tiles.at(static_cast<std::size_t>(i)); }
    QLabel* CountersLabel() const { return m_counters; }
    QLabel* RateLabel() const { return m_rate; }
    QLabel* EventLabel() const { return m_event; }
    // Columns of the grid for this many tiles.
    static int Columns(int tiles);

private:
    void Poll();

    QLabel* m_counters;
    QLabel* m_rate;
    QLabel* m_event;
    QLabel* m_noPort;
    QGridLayout* m_grid;
    std::vector<CLineTile*> m_tiles;
    QTimer m_poll;
    Source m_source;
    std::function<void(const std::vector<LINE_TILE>&)> m_onShown;
};

}  // namespace lumo::tool
