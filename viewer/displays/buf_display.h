// SPDX-License-Identifier: GPL-3.0-or-later
// The buf display (the bufs of the current write) and the buf/write display (every buf of every
// write when bufs and writes are linked, else the writes): peak profiles over time, two snapping
// cursor lines for the current buf or write and the end of its average, math traces, and in the
// buf/write display the acquisition's log entries, "Auto" x scaling, the text exports and the
// chart export dialog.
#pragma once

#include "buf_rules.h"
#include "mdi_child.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QCPAbstractItem;
class QCPGraph;
class QMenu;

namespace corvix {

class ProfileChart;
class ProfileCursor;

class TBufProfileDisplay : public TMDIChild
{
    Q_OBJECT

  public:
    ~TBufProfileDisplay() override;

    BufDisplayMode mode() const { return m_mode; }
    void RedrawDisplay() override;
    void rescaleAll() override;

    QCustomPlot *chart() const;
    ProfileCursor *currentCursor() const { return m_cursor1; }
    ProfileCursor *avgEndCursor() const { return m_cursor2; }
    const std::vector<QCPGraph *> &profileSeries() const { return m_profiles; }
    // The "Log entries" series; null in the buf display.
    QCPGraph *logSeries() const { return m_logSeries; }
    // Texts of the log marks shown now.
    QStringList logMarkTexts() const;

    void buttonXClick();
    void buttonYClick();
    // The cursor lines landed on point k.
    void cursor1Dragged(int64_t k);
    void cursor2Dragged(int64_t k);
    // Writes the rows of the export choice (0 this profile, 1 visible, 2 all masses) to path;
    // clicked is the series of "this profile".
    bool exportProfiles(int choice, const std::string &path, QCPGraph *clicked = nullptr);
    // The shift-click message about the point of a shown series under pixel pos; empty when no
    // series is there.
    std::string pointInfoAt(const QPointF &pos) const;
    // The chart export dialog a double-click opens (buf/write display only).
    void openExportDialog();

  protected:
    TBufProfileDisplay(TDisplayHost *host, DisplayKind kind, BufDisplayMode mode, QWidget *parent);
    TBufProfileDisplay(std::unique_ptr<TDisplayHost> host, DisplayKind kind, BufDisplayMode mode,
                       QWidget *parent);
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    bool isBufWrite() const { return m_mode != BufDisplayMode::Buf; }
    void construct();
    void buildChart();
    void buildControls();
    void buildMenu();
    void buildChartMenu();
    // Enables the export items for a right-click on clicked (null: not on a profile); false when
    // the menu stays closed.
    bool updateMenuItems(QCPGraph *clicked);
    // The y extent of the profiles in the x range shown.
    std::optional<YExtent> visibleDataY() const;
    void rebuildSeries(size_t rows);
    void updateTitles();
    void applyXAxisKind();
    void applyXFullRange();
    void drawLogMarks();
    YExtent dataYExtent();
    bool avgTicked() const;
    std::vector<BufExportRow> exportRows(int choice, QCPGraph *clicked) const;
    std::vector<double> exportSeconds() const;

    BufDisplayMode m_mode;
    ProfileChart *m_chart = nullptr;
    std::vector<QCPGraph *> m_profiles;
    std::array<QCPGraph *, 5> m_mathTraces{};
    QCPGraph *m_logSeries = nullptr;
    std::vector<QCPAbstractItem *> m_logItems;
    std::vector<std::pair<double, std::string>> m_logMarks; // x and text of m_logItems
    ProfileCursor *m_cursor1 = nullptr, *m_cursor2 = nullptr;
    QCheckBox *m_log = nullptr, *m_allMasses = nullptr, *m_mathBox = nullptr, *m_current = nullptr,
              *m_auto = nullptr, *m_showLog = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_exportCurrent = nullptr, *m_exportVisible = nullptr, *m_exportAll = nullptr;
    QCPGraph *m_clicked = nullptr;
    bool m_dateAxis = false;
    bool m_axisKindSet = false;
    bool m_scaledToData = false;
    std::string m_scaledSource;
    // The file and peak table the series titles were made from, when m_titled.
    bool m_titled = false;
    std::string m_titleFile;
    std::vector<TPeakPar> m_titlePeaks;
    int m_titledDateTime = -1; // the date-time axis setting the x axis title was made for
};

// "Buf profile": the bufs of the current write.
class TBufDisplay : public TBufProfileDisplay
{
    Q_OBJECT

  public:
    explicit TBufDisplay(TDisplayHost *host, QWidget *parent = nullptr);
    explicit TBufDisplay(std::unique_ptr<TDisplayHost> host, QWidget *parent = nullptr);
};

// "Buf/Write profile" or "Write profile", chosen by V.LinkBufWrite when it is created.
class TWriteDisplay : public TBufProfileDisplay
{
    Q_OBJECT

  public:
    explicit TWriteDisplay(TDisplayHost *host, QWidget *parent = nullptr);
    explicit TWriteDisplay(std::unique_ptr<TDisplayHost> host, QWidget *parent = nullptr);
};

} // namespace corvix
