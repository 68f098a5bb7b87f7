// SPDX-License-Identifier: GPL-3.0-or-later
// The segment profile display: the profiles of the selected bufs and writes or the summed ones
// against segment index or time, two snapping cursor lines for the current segment and the end
// of the segment average, the single-peak fit of the current peak's profile, math traces and the
// text exports.
#pragma once

#include "mdi_child.h"
#include "segment_rules.h"

#include <QPoint>
#include <array>
#include <vector>

class QCheckBox;
class QCPCurve;
class QCPGraph;
class QMenu;
class QAction;

namespace corvix {

class ProfileChart;
class ProfileCursor;

class TSegmentDisplay : public TMDIChild
{
    Q_OBJECT

  public:
    explicit TSegmentDisplay(TDisplayHost *host, QWidget *parent = nullptr);
    explicit TSegmentDisplay(std::unique_ptr<TDisplayHost> host, QWidget *parent = nullptr);
    ~TSegmentDisplay() override;

    void RedrawDisplay() override;
    // The fit of the current peak's profile in view; run by the redraw while "Resolution" is ticked.
    void EvaluateSegmentPeak();
    void rescaleAll() override;

    QCustomPlot *chart() const;
    ProfileCursor *segmentCursor() const { return m_cursor1; }
    ProfileCursor *avgEndCursor() const { return m_cursor2; }
    const std::vector<QCPGraph *> &profileSeries() const { return m_profiles; }
    const std::vector<QCPGraph *> &summedSeries() const { return m_summed; }
    QCPCurve *fitCurve() const { return m_fitCurve; }

    void buttonXClick();
    void buttonYClick();
    // The cursor lines landed on point k.
    void cursor1Dragged(int64_t k);
    void cursor2Dragged(int64_t k);
    // Writes the rows of the export choice (0 this profile, 1 visible, 2 all masses) to path.
    bool exportProfiles(int choice, const std::string &path);
    // The shift-click message about the point of a shown series under pixel pos; empty when no
    // series is there.
    std::string pointInfoAt(const QPointF &pos) const;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void construct();
    void buildChart();
    void buildControls();
    void buildMenu();
    // Enables the export items for a right-click on clicked (null: not on a profile); false when
    // the menu stays closed.
    bool updateMenuItems(QCPGraph *clicked);
    void rebuildSeries(size_t rows);
    bool anySeriesVisible() const;
    YExtent visibleYExtent() const;
    void axisUnitChanged();
    void optionChanged();
    std::vector<SegmentExportRow> exportRows(int choice) const;
    void runExport(int choice);

    ProfileChart *m_chart = nullptr;
    std::vector<QCPGraph *> m_profiles, m_summed;
    std::array<QCPGraph *, 5> m_mathTraces{};
    QCPCurve *m_fitCurve = nullptr;
    ProfileCursor *m_cursor1 = nullptr, *m_cursor2 = nullptr;
    QCheckBox *m_log = nullptr, *m_average = nullptr, *m_allMasses = nullptr, *m_mathBox = nullptr,
              *m_resolution = nullptr, *m_timeAxis = nullptr, *m_wrap = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_exportCurrent = nullptr, *m_exportVisible = nullptr, *m_exportAll = nullptr;
    QCPGraph *m_clicked = nullptr;
    bool m_exportSummed = false;
};

} // namespace corvix
