// SPDX-License-Identifier: GPL-3.0-or-later
#include "segment_display.h"

#include "buf_rules.h"
#include "chart_export_dialog.h"
#include "chart_series.h"
#include "debug_output.h"
#include "named_widgets.h"
#include "profile_chart.h"
#include "profile_cursor.h"
#include "profile_graph.h"
#include "profile_rules.h"
#include "text_export.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <qcustomplot.h>

namespace corvix {

namespace {

// Plots only as many points as the shorter of x and y, so a profile shorter than the axis (or an
// empty one) never reads past either vector. Afterwards it hands the graph to markLonePoint.
void setSeries(QCPGraph *g, const Array1 &x, const std::vector<double> &y)
{
    setGraphData(g, x.data(), y.data(), std::min(x.size(), y.size()));
    markLonePoint(g);
}

} // namespace

TSegmentDisplay::TSegmentDisplay(TDisplayHost *host, QWidget *parent)
    : TMDIChild(host, DisplayKind::Segment, parent)
{
    construct();
}

// Same set-up as the raw-pointer constructor, but the host is passed to TMDIChild as a unique_ptr.
TSegmentDisplay::TSegmentDisplay(std::unique_ptr<TDisplayHost> host, QWidget *parent)
    : TMDIChild(std::move(host), DisplayKind::Segment, parent)
{
    construct();
}

TSegmentDisplay::~TSegmentDisplay() = default;

// The order matters here. The axis mode is reset before buildChart so the "segment index" label
// matches mode 0. RedrawDisplay creates the series before the X and Y fits run, because both fits
// return early while nothing is visible.
void TSegmentDisplay::construct()
{
    setWindowTitle(QStringLiteral("Segment profile"));
    setMinimumSize(400, 260);
    // A new window starts with "time scale" unticked, so the axis must count segments too.
    const bool axisWasTime = V.SegmentAxisMode != 0;
    V.SegmentAxisMode = 0;
    buildChart();
    buildControls();
    buildMenu();
    installChartInteraction(m_chart);
    // V.SegmentAxisMode is shared state, so a window closed in time mode leaves the cached x axis
    // in milliseconds.
    if (axisWasTime) {
        // The cache still holds the time axis of an earlier window: fill it again in segments.
        host()->markMathTracesChanged();
        host()->forceRefillAndUpdate();
    }
    RedrawDisplay();
    // The initial fit only runs when the cache already has an axis. Otherwise both buttons would
    // find no visible series and do nothing.
    if (!host()->cache().SegmentXaxis.empty()) {
        buttonXClick();
        buttonYClick();
    }
}

void TSegmentDisplay::buildChart()
{
    m_chart = makeProfileChart(this, "Chart2", this, m_mathTraces);
    m_chart->xAxis->setLabel(QStringLiteral("segment index"));
    // Each cursor snaps to points of the graph it is attached to. rebuildSeries attaches both
    // cursors to the first profile.
    m_cursor1 = new ProfileCursor(m_chart, rgb(0x0000FF), 2);
    m_cursor1->setObjectName(QStringLiteral("ChartTool1"));
    m_cursor2 = new ProfileCursor(m_chart, rgb(0x71B8FF), 2);
    m_cursor2->setObjectName(QStringLiteral("ChartTool2"));
    connect(m_cursor1, &ProfileCursor::dragged, this, &TSegmentDisplay::cursor1Dragged);
    connect(m_cursor2, &ProfileCursor::dragged, this, &TSegmentDisplay::cursor2Dragged);
}

void TSegmentDisplay::buildControls()
{
    auto *yPanel = new QVBoxLayout;
    auto *yTimes2 = namedButton(this, "ButtonYtimes2", QStringLiteral("*2"));
    auto *yFit = namedButton(this, "ButtonY", QStringLiteral("Y"));
    auto *yDiv2 = namedButton(this, "ButtonYdiv2", QStringLiteral("/2"));
    for (auto *b : {yTimes2, yFit, yDiv2}) {
        b->setFixedWidth(32);
        yPanel->addWidget(b);
    }
    m_log = namedBox(this, "LogCheckBox", "Log");
    yPanel->addWidget(m_log);
    yPanel->addStretch();
    // Shared by "*2" and "/2". The current range, the log state and the lowest visible Y are
    // handed to the profile rule, which returns the new range. Nothing changes while no plottable
    // is shown.
    auto yStep = [this](bool twice) {
        if (!anySeriesVisible())
            return;
        const bool log = m_chart->yAxis->scaleType() == QCPAxis::stLogarithmic;
        const QCPRange yr = m_chart->yAxis->range();
        const double yMin = visibleYExtent().YMin;
        const AxisRange r = twice ? yDouble(YRuleKind::Profile, log, yMin, {yr.lower, yr.upper})
                                  : yHalf(YRuleKind::Profile, log, yMin, {yr.lower, yr.upper});
        m_chart->yAxis->setRange(r.Min, r.Max);
        RedrawDisplay();
    };
    connect(yTimes2, &QPushButton::clicked, this, [yStep] { yStep(true); });
    connect(yDiv2, &QPushButton::clicked, this, [yStep] { yStep(false); });
    connect(yFit, &QPushButton::clicked, this, &TSegmentDisplay::buttonYClick);
    connect(m_log, &QCheckBox::toggled, this, [this](bool on) {
        // The range is adjusted before the scale type changes, so the log axis never starts on a
        // non-positive lower bound taken from the linear view. When yLogSwitchOn returns nothing,
        // the range is kept.
        if (on) {
            const QCPRange yr = m_chart->yAxis->range();
            if (auto r = yLogSwitchOn(YRuleKind::Profile, visibleYExtent(), {yr.lower, yr.upper}))
                m_chart->yAxis->setRange(r->Min, r->Max);
            m_chart->yAxis->setScaleType(QCPAxis::stLogarithmic);
            RedrawDisplay();
        } else {
            // Leaving log scale refits Y to the visible data rather than keeping the log range.
            m_chart->yAxis->setScaleType(QCPAxis::stLinear);
            buttonYClick();
        }
    });

    auto *bottom = new QHBoxLayout;
    auto *xDiv2 = namedButton(this, "ButtonXdiv2", QStringLiteral("/2"));
    auto *xFull = namedButton(this, "ButtonX", QStringLiteral("<<   X  >>"));
    auto *xTimes2 = namedButton(this, "ButtonXtimes2", QStringLiteral("*2"));
    auto xStep = [this](bool twice) {
        if (!anySeriesVisible())
            return;
        const QCPRange xr = m_chart->xAxis->range();
        // The X rules may refuse a step by returning nothing; then the range and the display stay
        // as they are.
        if (auto r = twice ? xDouble({xr.lower, xr.upper}) : xHalf({xr.lower, xr.upper})) {
            m_chart->xAxis->setRange(r->Min, r->Max);
            RedrawDisplay();
        }
    };
    connect(xDiv2, &QPushButton::clicked, this, [xStep] { xStep(false); });
    connect(xTimes2, &QPushButton::clicked, this, [xStep] { xStep(true); });
    connect(xFull, &QPushButton::clicked, this, &TSegmentDisplay::buttonXClick);

    m_average = namedBox(this, "AverageCheckBox", "average");
    auto *reset = namedButton(this, "ResetSumButton", QStringLiteral("Reset"));
    m_allMasses = namedBox(this, "AllMassesCheckBox", "all masses");
    auto *edit = namedButton(this, "MathTraceEditButton", QStringLiteral("Edit"));
    connect(edit, &QPushButton::clicked, this, [this] { host()->editMathTraces(); });
    m_mathBox = namedBox(this, "MathTraceCheckBox", "math traces");
    m_resolution = namedBox(this, "ResolutionCheckBox", "Resolution");
    m_timeAxis = namedBox(this, "Chart2TimeAxisCheckBox", "time scale");
    m_wrap = namedBox(this, "SegmentWrapCheckBox", "wrap");
    // "wrap" only means something on the time axis. It stays disabled until axisUnitChanged sees
    // "time scale" ticked.
    m_wrap->setEnabled(false);

    // Three short rows, so that every caption stays whole at the window's default width.
    bottom->addWidget(createCopyButton());
    // Each row is short enough that every caption stays whole at the default width.
    for (QWidget *w : std::initializer_list<QWidget *>{m_average, reset, m_allMasses})
        bottom->addWidget(w);
    bottom->addStretch();
    auto *middle = new QHBoxLayout;
    for (QWidget *w : std::initializer_list<QWidget *>{edit, m_mathBox, m_resolution})
        middle->addWidget(w);
    middle->addStretch();
    // Fixed policies keep the check boxes from stretching, so the stretch items take the spare
    // room.
    for (QCheckBox *b : {m_average, m_allMasses, m_mathBox, m_resolution, m_timeAxis, m_wrap})
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *xRow = new QHBoxLayout;
    xRow->addWidget(m_timeAxis);
    xRow->addWidget(m_wrap);
    xRow->addStretch();
    for (QWidget *w : {xDiv2, xFull, xTimes2})
        xRow->addWidget(w);

    connect(m_average, &QCheckBox::toggled, this, &TSegmentDisplay::optionChanged);
    connect(m_allMasses, &QCheckBox::toggled, this, &TSegmentDisplay::optionChanged);
    connect(reset, &QPushButton::clicked, this, [this] { host()->resetSegmentAverage(); });
    // Math trace visibility is applied in RedrawDisplay, so only a redraw is needed.
    connect(m_mathBox, &QCheckBox::toggled, this, [this] { RedrawDisplay(); });
    // While ticked, the caption holds the fit result written by EvaluateSegmentPeak. "R = " is
    // only a placeholder until the first fit succeeds.
    connect(m_resolution, &QCheckBox::toggled, this, [this](bool on) {
        m_resolution->setText(on ? QStringLiteral("R = ") : QStringLiteral("Resolution"));
        RedrawDisplay();
    });
    connect(m_timeAxis, &QCheckBox::toggled, this, &TSegmentDisplay::axisUnitChanged);
    // Both boxes feed the same handler, which derives the axis mode from the pair.
    connect(m_wrap, &QCheckBox::toggled, this, &TSegmentDisplay::axisUnitChanged);

    auto *top = new QHBoxLayout;
    top->addLayout(yPanel);
    top->addWidget(m_chart, 1);
    auto *all = new QVBoxLayout(this);
    all->addLayout(top, 1);
    all->addLayout(bottom);
    all->addLayout(middle);
    all->addLayout(xRow);
}

void TSegmentDisplay::buildMenu()
{
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("SegmentProfilePopupMenu"));
    m_exportCurrent = m_menu->addAction(QStringLiteral("Export this profile to text file"));
    m_exportCurrent->setObjectName(QStringLiteral("ExportCurrentSegments"));
    m_exportVisible = m_menu->addAction(QStringLiteral("Export all visible profiles to text file"));
    m_exportVisible->setObjectName(QStringLiteral("ExportVisSegments"));
    m_exportAll = m_menu->addAction(QStringLiteral("Export profiles of all masses to text file"));
    m_exportAll->setObjectName(QStringLiteral("ExportAllSegments"));
    connect(m_exportCurrent, &QAction::triggered, this, [this] { runExport(0); });
    connect(m_exportVisible, &QAction::triggered, this, [this] { runExport(1); });
    connect(m_exportAll, &QAction::triggered, this, [this] { runExport(2); });
    // plottableAt is called with onlySelectable true. Only a QCPGraph counts as the clicked
    // profile, so a click on the fit curve or on empty space passes null.
    connect(m_chart, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QCPGraph *clicked = nullptr;
        if (QCPAbstractPlottable *p = m_chart->plottableAt(QPointF(pos), true))
            clicked = qobject_cast<QCPGraph *>(p);
        if (updateMenuItems(clicked))
            m_menu->popup(m_chart->mapToGlobal(pos));
    });
    addChartExportActions(m_menu, m_chart, [this] { return chartExportContext(); });
}

// Stores the average state and the clicked graph. exportRows and runExport read both later, when a
// menu item fires.
bool TSegmentDisplay::updateMenuItems(QCPGraph *clicked)
{
    m_exportSummed = m_average->isChecked();
    m_clicked = clicked;
    const auto &set = m_exportSummed ? m_summed : m_profiles;
    // tof1 is the number of first-TOF rows. For example, with NbrPeaks 3 and a second TOF there
    // are 6 rows, but only rows 0..2 are checked here.
    const size_t tof1 = size_t(std::max(V.NbrPeaks, 0));
    bool tof1Visible = false;
    for (size_t r = 0; r < std::min(tof1, set.size()); ++r)
        tof1Visible = tof1Visible || set[r]->visible();
    const ProfileExportMenu m =
        profileExportMenu(ProfileDisplayKind::Segment, host()->acquisitionLoopRunning(), m_clicked != nullptr,
                          tof1Visible, m_chart->plottableCount());
    if (!m.Open)
        return false;
    // "This profile" needs the clicked graph among the first-TOF rows of the current set. A click
    // on a second-TOF row or a math trace therefore leaves it disabled.
    m_exportCurrent->setEnabled(m.ThisProfile && !exportRows(0).empty());
    m_exportVisible->setEnabled(m.AllVisible);
    m_exportAll->setEnabled(m.AllMasses);
    return true;
}

// The old graphs are removed first and m_clicked is cleared, because it could point at one of
// them. Each row gets one profile graph and one summed graph, both hidden until RedrawDisplay
// shows them.
void TSegmentDisplay::rebuildSeries(size_t rows)
{
    for (QCPGraph *g : m_profiles)
        m_chart->removeGraph(g);
    for (QCPGraph *g : m_summed)
        m_chart->removeGraph(g);
    m_profiles.clear();
    m_summed.clear();
    m_clicked = nullptr;
    // peaks is clamped to at least 1 so the modulo below never divides by zero.
    const int32_t peaks = std::max(V.NbrPeaks, 1);
    for (size_t r = 0; r < rows; ++r) {
        // Row r shows peak r % peaks and belongs to the second TOF once r >= peaks. For example,
        // with 3 peaks, row 4 is peak 1 of the second TOF.
        const int32_t p = int32_t(r % size_t(peaks));
        const bool second = r >= size_t(peaks);
        const TPeakPar peak = size_t(p) < V.PeakList.size() ? V.PeakList[size_t(p)] : TPeakPar{};
        const std::string title = profileSeriesTitle(peak, second);
        QCPGraph *g = addProfileGraph(m_chart);
        g->setName(QString::fromStdString(title));
        g->setVisible(false);
        m_profiles.push_back(g);
        QCPGraph *s = addProfileGraph(m_chart);
        s->setName(QStringLiteral("Summed ") + QString::fromStdString(title));
        s->setVisible(false);
        m_summed.push_back(s);
    }
    // With no rows the cursors are detached (null graph).
    m_cursor1->attach(m_profiles.empty() ? nullptr : m_profiles[0]);
    m_cursor2->attach(m_profiles.empty() ? nullptr : m_profiles[0]);
}

QCustomPlot *TSegmentDisplay::chart() const
{
    return m_chart;
}

void TSegmentDisplay::RedrawDisplay()
{
    const TDataCache &c = host()->cache();
    // rows is NbrPeaks, doubled when a second TOF exists. A negative NbrPeaks gives 0 rows, and a
    // count change rebuilds the series.
    const size_t rows = size_t(std::max(V.NbrPeaks, 0)) * (V.HasSecondTof ? 2 : 1);
    if (m_profiles.size() != rows)
        rebuildSeries(rows);
    const std::vector<uint32_t> colours = profileRowColours(V);
    const bool average = m_average->isChecked(), all = m_allMasses->isChecked();
    for (size_t r = 0; r < rows; ++r) {
        // The current peak and the 1-based selectors of profiles 2..5, as in the other displays.
        const bool sel = bufRowShown(V, r, false, true);
        // "average" picks the summed set instead of the single profiles. "all masses" shows every
        // row whatever the selection, otherwise only rows bufRowShown selects.
        const bool profile = !average && (all || sel), summed = average && (all || sel);
        static const std::vector<double> none;
        // Hidden series get their points and pen when they are shown (only this redraw shows
        // them) and hold no stale points meanwhile; the first profile always has its points, the
        // cursor lines stand on them.
        const QColor colour = rgb(r < colours.size() ? colours[r] : kPeakColour);
        // Points are filled when a graph is shown or must carry points; otherwise any old points
        // are cleared. The pen colour is set only on shown graphs.
        const auto update = [&](QCPGraph *g, bool shown, bool points, const Array2 &rowsOf) {
            if (points || shown)
                setSeries(g, c.SegmentXaxis, r < rowsOf.size() ? rowsOf[r] : none);
            else if (g->dataCount() > 0)
                g->data()->clear();
            g->setVisible(shown);
            if (shown)
                setPlainPen(g, colour);
        };
        // points is true for row 0 only, so the first profile keeps its data even while hidden,
        // because both cursors snap to its points.
        update(m_profiles[r], profile, r == 0, c.SegmentProfiles);
        update(m_summed[r], summed, false, c.SegmentProfilesAll);
    }
    for (int k = 0; k < kMathTraceCount; ++k) {
        QCPGraph *g = m_mathTraces[size_t(k)];
        // The series follow the traces evaluated since the last "OK" of the dialog.
        const std::string expr = host()->mathTraceExpression(k);
        // A slot with no expression, or beyond the host's trace count, is hidden without touching
        // its data.
        if (expr.empty() || k >= host()->mathTraceCount()) {
            g->setVisible(false);
            continue;
        }
        g->setName(QString::fromStdString(mathTraceTitle(k, expr)));
        setPlainPen(g, rgb(host()->mathTraceColour(k)));
        setSeries(g, c.SegmentXaxis, c.MathTraceSegment[size_t(k)]);
        g->setVisible(m_mathBox->isChecked());
    }
    // Cursor 2 is hidden when the average end equals the current segment, since there is no
    // averaged range to mark.
    if (!m_profiles.empty()) {
        m_cursor1->setPointIndex(V.CurrentSegment);
        m_cursor2->setVisible(V.SegmentAvgEnd != V.CurrentSegment);
        m_cursor2->setPointIndex(V.SegmentAvgEnd);
    }
    // The fit curve is created on first use and removed again when "Resolution" is unticked.
    // EvaluateSegmentPeak fills its points.
    if (m_resolution->isChecked()) {
        if (!m_fitCurve) {
            m_fitCurve = new QCPCurve(m_chart->xAxis, m_chart->yAxis);
            m_fitCurve->setName(QStringLiteral("Fit"));
            m_fitCurve->setPen(QPen(rgb(0xA6CAF0), 2));
        }
        EvaluateSegmentPeak();
    } else if (m_fitCurve) {
        m_chart->removePlottable(m_fitCurve);
        m_fitCurve = nullptr;
    }
    m_chart->redraw();
}

// Fits the current peak's row in the visible x range, taken from the summed or single profiles
// according to "average". It returns without change when that row is missing or the rule does not
// evaluate. Otherwise it copies the result into the host's fit-result buffer, shows the caption
// and replaces the curve points.
void TSegmentDisplay::EvaluateSegmentPeak()
{
    const TDataCache &c = host()->cache();
    SegmentFitInput in;
    const QCPRange xr = m_chart->xAxis->range();
    in.XMin = xr.lower;
    in.XMax = xr.upper;
    in.Average = m_average->isChecked();
    in.FileData = host()->fileDataValid();
    in.LiveAverageCount = host()->liveSegmentAverageCount();
    const Array2 &set = in.Average ? c.SegmentProfilesAll : c.SegmentProfiles;
    if (V.CurrentPeak < 0 || size_t(V.CurrentPeak) >= set.size())
        return;
    in.Y = set[size_t(V.CurrentPeak)];
    const SegmentFitOutcome out = evaluateSegmentPeak(V, in, localeSeparators());
    if (!out.Evaluated)
        return;
    std::copy(out.Result.begin(), out.Result.end(), host()->segmentFitResult());
    m_resolution->setText(QString::fromStdString(out.Caption));
    if (m_fitCurve)
        setCurveData(m_fitCurve, out.CurveX.data(), out.CurveY.data(), out.CurveX.size());
}

// Counts every plottable, including math traces and the fit curve, not only profiles.
bool TSegmentDisplay::anySeriesVisible() const
{
    for (int i = 0; i < m_chart->plottableCount(); ++i)
        if (m_chart->plottable(i)->visible())
            return true;
    return false;
}

YExtent TSegmentDisplay::visibleYExtent() const
{
    return ChartYExtent(m_chart);
}

// Sets X to the full range of the visible data as returned by xFullRange, then redraws so the fit
// follows the new view.
void TSegmentDisplay::buttonXClick()
{
    if (!anySeriesVisible())
        return;
    const AxisRange r = xFullRange(ChartXExtent(m_chart));
    m_chart->xAxis->setRange(r.Min, r.Max);
    RedrawDisplay();
}

void TSegmentDisplay::buttonYClick()
{
    if (!anySeriesVisible())
        return;
    const bool log = m_chart->yAxis->scaleType() == QCPAxis::stLogarithmic;
    const QCPRange yr = m_chart->yAxis->range();
    // When yFit returns nothing the Y range is kept, but the display is still redrawn.
    if (auto r = yFit(YRuleKind::Profile, log, visibleYExtent(), {yr.lower, yr.upper}))
        m_chart->yAxis->setRange(r->Min, r->Max);
    RedrawDisplay();
}

void TSegmentDisplay::rescaleAll()
{
    buttonXClick();
    buttonYClick();
}

// Unticking "time scale" also unticks "wrap". The signal blocker stops that change from
// re-entering this handler. For example, time with wrap gives mode 2, and time alone gives mode 1.
void TSegmentDisplay::axisUnitChanged()
{
    const bool time = m_timeAxis->isChecked();
    if (!time) {
        const QSignalBlocker block(m_wrap);
        m_wrap->setChecked(false);
    }
    m_wrap->setEnabled(time);
    V.SegmentAxisMode = segmentAxisMode(time, m_wrap->isChecked());
    m_chart->xAxis->setLabel(QString::fromStdString(segmentAxisTitle(V.SegmentAxisMode)));
    // The fill rebuilds the profiles and their axis for the new unit.
    host()->markMathTracesChanged();
    host()->forceRefillAndUpdate();
    // The refill changed the axis unit, so the old X range no longer fits and X is refit to the
    // data.
    buttonXClick();
}

// Average or all-masses changes alter which profiles are filled, so the math traces are marked and
// the host refreshes before the redraw.
void TSegmentDisplay::optionChanged()
{
    host()->markMathTracesChanged();
    host()->refreshAfterSelectionChange();
    RedrawDisplay();
}

// When the rule reports no change, the redraw puts the cursor back on V.CurrentSegment. Otherwise
// the average end is stored first, then the average flag, then the segment is selected through the
// host.
void TSegmentDisplay::cursor1Dragged(int64_t k)
{
    const SegmentCursorMove mv =
        segmentCursor1Drag(k, V.CurrentSegment, V.SegmentAvgEnd, host()->segmentAvgActive(),
                           host()->segmentUpDownPosition(), V.NbrSegments);
    if (!mv.Change) {
        RedrawDisplay();
        return;
    }
    V.SegmentAvgEnd = mv.AvgEnd;
    if (mv.AvgActive != host()->segmentAvgActive())
        host()->setSegmentAvgActive(mv.AvgActive);
    host()->selectSegment(mv.Segment);
}

// The current segment does not move here, so the host refreshes instead of selecting a segment.
// The rule only ever switches the average off.
void TSegmentDisplay::cursor2Dragged(int64_t k)
{
    const SegmentCursorMove mv =
        segmentCursor2Drag(k, V.CurrentSegment, V.SegmentAvgEnd, host()->segmentAvgActive(), V.NbrSegments);
    if (!mv.Change) {
        RedrawDisplay();
        return;
    }
    V.SegmentAvgEnd = mv.AvgEnd;
    if (!mv.AvgActive)
        host()->setSegmentAvgActive(false);
    host()->refreshAfterSelectionChange();
}

// Copies the graph points so a binary search can run on the keys, which QCPGraph keeps in
// ascending order.
std::string TSegmentDisplay::pointInfoAt(const QPointF &pos) const
{
    auto *g = qobject_cast<QCPGraph *>(m_chart->plottableAt(pos, true));
    if (!g || g->dataCount() == 0)
        return {};
    std::vector<double> xs, ys;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) {
        xs.push_back(it->key);
        ys.push_back(it->value);
    }
    const double x = g->keyAxis()->pixelToCoord(pos.x());
    // The last point at or left of the click, then the nearer of it and its right neighbour.
    const size_t i =
        size_t(std::max<ptrdiff_t>(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin() - 1, 0));
    // For example, with keys {0,1,2} and a click at x=1.4, upper_bound gives 2, so i is 1. A click
    // left of the first point gives -1, clamped to 0. clickedPointIndex then chooses between i and
    // its right neighbour. The message reports that point index as the segment index.
    const size_t k = clickedPointIndex(xs, i, x);
    return shiftClickMessage(g->name().toStdString(), segmentPositionText(int64_t(k)), ys[k],
                             localeSeparators());
}

bool TSegmentDisplay::eventFilter(QObject *watched, QEvent *event)
{
    // A shift-left-click is consumed only when it hits a series with points. Any other press goes
    // on to TMDIChild.
    if (watched == m_chart && event->type() == QEvent::MouseButtonPress) {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() == Qt::LeftButton && (e->modifiers() & Qt::ShiftModifier)) {
            const std::string info = pointInfoAt(e->position());
            if (!info.empty()) {
                QMessageBox::information(this, windowTitle(), QString::fromStdString(info));
                return true;
            }
        }
    }
    if (watched == m_chart && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // The whole-chart text exports; none while the live acquisition keeps the menu closed.
        const bool text = updateMenuItems(nullptr);
        ChartExportDialog::openFor(m_chart, this, QStringLiteral("Chart2Editor"),
                                   chartExportContext(text ? textExportsOf({m_exportVisible, m_exportAll})
                                                           : std::vector<ChartTextExport>{}));
        return true;
    }
    return TMDIChild::eventFilter(watched, event);
}

// Only first-TOF rows are exported, capped by the series count and the cached row count. Each row
// points into the cache data. Choice 0 takes the row whose graph is m_clicked, choice 1 the
// visible rows, and choice 2 every row.
std::vector<SegmentExportRow> TSegmentDisplay::exportRows(int choice) const
{
    const TDataCache &c = host()->cache();
    const auto &set = m_exportSummed ? m_summed : m_profiles;
    const Array2 &data = m_exportSummed ? c.SegmentProfilesAll : c.SegmentProfiles;
    std::vector<SegmentExportRow> rows;
    const size_t tof1 = std::min({size_t(std::max(V.NbrPeaks, 0)), set.size(), data.size()});
    for (size_t r = 0; r < tof1; ++r) {
        const bool take =
            choice == 2 || (choice == 1 && set[r]->visible()) || (choice == 0 && set[r] == m_clicked);
        if (take)
            rows.push_back({int32_t(r), &data[r]});
    }
    return rows;
}

// Reads the "average" box itself instead of relying on an earlier updateMenuItems.
bool TSegmentDisplay::exportProfiles(int choice, const std::string &path)
{
    m_exportSummed = m_average->isChecked();
    const std::vector<SegmentExportRow> rows = exportRows(choice);
    if (rows.empty())
        return false;
    return writeExportFile(path, segmentExportText(V, host()->dataSourceText(), m_exportSummed,
                                                   host()->fileDataValid(), host()->liveSegmentAverageCount(),
                                                   rows));
}

// Uses the summed flag and clicked graph left by the last updateMenuItems. An empty selection
// opens no dialog.
void TSegmentDisplay::runExport(int choice)
{
    const std::vector<SegmentExportRow> rows = exportRows(choice);
    if (rows.empty())
        return;
    runTextExport(QStringLiteral("Export segment profile(s) to text file"),
                  segmentExportSuffix(V, m_exportSummed, rows), [this, rows] {
                      return segmentExportText(V, host()->dataSourceText(), m_exportSummed,
                                               host()->fileDataValid(), host()->liveSegmentAverageCount(),
                                               rows);
                  });
}

} // namespace corvix
