// SPDX-License-Identifier: GPL-3.0-or-later
#include "buf_display.h"

#include "chart_export_dialog.h"
#include "chart_series.h"
#include "named_widgets.h"
#include "profile_chart.h"
#include "profile_cursor.h"
#include "profile_graph.h"
#include "profile_rules.h"
#include "text_export.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimeZone>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <qcustomplot.h>

namespace corvix {

namespace {

// The x extent of the chart's series as ChartXExtent works it out, from their keys only: "Auto"
// scales x at every refresh, and the ranges of the values it would also go through are not used.
AxisRange seriesXExtent(QCustomPlot *chart)
{
    std::vector<SeriesExtent> series;
    series.reserve(size_t(chart->plottableCount()));
    for (int i = 0; i < chart->plottableCount(); ++i) {
        const QCPAbstractPlottable *p = chart->plottable(i);
        // Error bars belong to the series that holds their points; hidden series do not count.
        if (!p->visible() || qobject_cast<const QCPErrorBars *>(p) != nullptr)
            continue;
        SeriesExtent e;
        e.Visible = true;
        // getKeyRange sets HasPoints false for an empty series, so chartXExtent skips it.
        const QCPRange keys = p->getKeyRange(e.HasPoints, QCP::sdBoth);
        e.XMin = keys.lower;
        e.XMax = keys.upper;
        series.push_back(e);
    }
    return chartXExtent(series);
}

constexpr double kSecondsPerDay = 86400.0;
// Day 25569 is 1970-01-01 in these day numbers. Day 25570.5 maps to 1.5 × 86400 = 129600 seconds.
constexpr double kDays1899To1970 = 25569.0;

QCPRange toUnixSeconds(const QCPRange &days)
{
    return QCPRange((days.lower - kDays1899To1970) * kSecondsPerDay,
                    (days.upper - kDays1899To1970) * kSecondsPerDay);
}

// Date-time labels for an axis in day numbers (days since 1899-12-30, UTC): the date-time
// ticker's steps and labels, worked out in seconds since 1970.
class DayNumberTicker : public QCPAxisTickerDateTime
{
  public:
    // UTC, so the axis labels match dayNumberText, which also formats in UTC.
    DayNumberTicker()
    {
        setTimeZone(QTimeZone::utc());
        setDateTimeFormat(QStringLiteral("yyyy-MM-dd\nhh:mm:ss"));
    }

  protected:
    double getTickStep(const QCPRange &range) override
    {
        // The base ticker picks its step from the range in seconds; the result goes back to days.
        // A 0.5 s step becomes 0.5 / 86400 days and switches the labels to milliseconds.
        const double seconds = QCPAxisTickerDateTime::getTickStep(toUnixSeconds(range));
        // Steps below a second need the milliseconds, or neighbouring labels read the same.
        setDateTimeFormat(seconds < 1 ? QStringLiteral("yyyy-MM-dd\nhh:mm:ss.zzz")
                                      : QStringLiteral("yyyy-MM-dd\nhh:mm:ss"));
        return seconds / kSecondsPerDay;
    }
    int getSubTickCount(double tickStep) override
    {
        // The step arrives in days; the base ticker decides the sub-ticks in seconds.
        return QCPAxisTickerDateTime::getSubTickCount(tickStep * kSecondsPerDay);
    }
    QString getTickLabel(double tick, const QLocale &locale, QChar formatChar, int precision) override
    {
        // Rounded to the millisecond: a day number carries microseconds of rounding, which would
        // turn 10:00:02 into 10:00:01.999999 and its label into 10:00:01.
        const double seconds = std::round((tick - kDays1899To1970) * kSecondsPerDay * 1000.0) / 1000.0;
        return QCPAxisTickerDateTime::getTickLabel(seconds, locale, formatChar, precision);
    }
    QVector<double> createTickVector(double tickStep, const QCPRange &range) override
    {
        // Ticks are placed in seconds by the base ticker, then mapped back to day numbers, because
        // the axis coordinates are days.
        QVector<double> ticks =
            QCPAxisTickerDateTime::createTickVector(tickStep * kSecondsPerDay, toUnixSeconds(range));
        for (double &t : ticks)
            t = t / kSecondsPerDay + kDays1899To1970;
        return ticks;
    }
};

QString dayNumberText(double day)
{
    // dayNumberToUnixMs's result is cut to whole milliseconds by the qint64 conversion.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(dayNumberToUnixMs(day)), QTimeZone::utc());
    // The locale's short date and its time with seconds (and the zone, UTC).
    const QLocale loc;
    return loc.toString(t, loc.dateFormat(QLocale::ShortFormat) + QStringLiteral(" ") +
                               loc.timeFormat(QLocale::LongFormat));
}

const std::vector<double> &rowOf(const Array2 &rows, size_t r)
{
    static const std::vector<double> none;
    // A row index beyond the cache gives the static empty vector, so the caller sets zero points
    // instead of indexing out of range.
    return r < rows.size() ? rows[r] : none;
}

} // namespace

// Takes a host pointer; the overload below takes ownership of the host. Both finish in
// construct().
TBufProfileDisplay::TBufProfileDisplay(TDisplayHost *host, DisplayKind kind, BufDisplayMode mode,
                                       QWidget *parent)
    : TMDIChild(host, kind, parent), m_mode(mode)
{
    construct();
}

TBufProfileDisplay::TBufProfileDisplay(std::unique_ptr<TDisplayHost> host, DisplayKind kind,
                                       BufDisplayMode mode, QWidget *parent)
    : TMDIChild(std::move(host), kind, parent), m_mode(mode)
{
    construct();
}

TBufProfileDisplay::~TBufProfileDisplay() = default;

// Order matters: the chart comes first because the controls, menus and interaction hooks all use
// m_chart and its axes. The final redraw creates the series that rescaleAll then measures.
void TBufProfileDisplay::construct()
{
    setWindowTitle(QString::fromStdString(bufDisplayCaption(m_mode)));
    setMinimumSize(350, 250);
    buildChart();
    buildControls();
    // Only the buf/write display gets the text-export menu; the others get the chart-only menu.
    if (isBufWrite())
        buildMenu();
    else
        buildChartMenu();
    ChartInteraction::Hooks hooks;
    hooks.VisibleY = [this] { return visibleDataY(); };
    // Hover text shows a date only on the date-time axis; otherwise it is empty.
    hooks.XText = [](double x) { return V.DateTimeAxis ? dayNumberText(x).toStdString() : std::string(); };
    installChartInteraction(m_chart, std::move(hooks));
    // Drawn and scaled at once, so a window opened on data does not wait for the next refresh.
    RedrawDisplay();
    rescaleAll();
}

void TBufProfileDisplay::buildChart()
{
    m_chart = makeProfileChart(this, "Chart3", this, m_mathTraces);
    // Only the buf/write display gets the log series; drawLogMarks is called only in that mode.
    if (isBufWrite()) {
        m_logSeries = m_chart->addGraph();
        m_logSeries->setObjectName(QStringLiteral("LogSeries"));
        m_logSeries->setName(QStringLiteral("Log entries"));
        // No line and no symbols: the series only carries the marks' positions, and the visible
        // marks are the items drawLogMarks makes. It stays hidden until the "Log" box turns it on.
        m_logSeries->setLineStyle(QCPGraph::lsNone);
        m_logSeries->setScatterStyle(QCPScatterStyle::ssNone);
        m_logSeries->setVisible(false);
    }
    // Both cursors stand on row 0's points; rebuildSeries attaches them.
    m_cursor1 = new ProfileCursor(m_chart, rgb(0x0000FF), 2);
    m_cursor1->setObjectName(QStringLiteral("ChartTool1"));
    m_cursor2 = new ProfileCursor(m_chart, rgb(0x0080FF), 2);
    m_cursor2->setObjectName(QStringLiteral("ChartTool2"));
    connect(m_cursor1, &ProfileCursor::dragged, this, &TBufProfileDisplay::cursor1Dragged);
    connect(m_cursor2, &ProfileCursor::dragged, this, &TBufProfileDisplay::cursor2Dragged);
}

void TBufProfileDisplay::buildControls()
{
    auto *yPanel = new QVBoxLayout;
    auto *yTimes2 = namedButton(this, "ButtonYtimes2", QStringLiteral("*2"));
    auto *yFit = namedButton(this, "ButtonY", QStringLiteral("Y"));
    auto *yDiv2 = namedButton(this, "ButtonYdiv2", QStringLiteral("/2"));
    for (auto *b : {yTimes2, yFit, yDiv2}) {
        b->setFixedWidth(32);
        yPanel->addWidget(b);
    }
    yPanel->addStretch();
    // Reads the current scale and range each time and applies the "*2" or "/2" rule with the data
    // minimum.
    auto yStep = [this](bool twice) {
        const bool log = m_chart->yAxis->scaleType() == QCPAxis::stLogarithmic;
        const QCPRange yr = m_chart->yAxis->range();
        const double yMin = dataYExtent().YMin;
        const AxisRange r = twice ? yDouble(YRuleKind::Profile, log, yMin, {yr.lower, yr.upper})
                                  : yHalf(YRuleKind::Profile, log, yMin, {yr.lower, yr.upper});
        m_chart->yAxis->setRange(r.Min, r.Max);
        RedrawDisplay();
    };
    connect(yTimes2, &QPushButton::clicked, this, [yStep] { yStep(true); });
    connect(yDiv2, &QPushButton::clicked, this, [yStep] { yStep(false); });
    connect(yFit, &QPushButton::clicked, this, &TBufProfileDisplay::buttonYClick);

    m_log = namedBox(this, "LogCheckBox", "Log scale");
    // On switching on, the range is set before the scale type changes, and log ticks replace the
    // linear ones.
    connect(m_log, &QCheckBox::toggled, this, [this](bool on) {
        if (on) {
            const QCPRange yr = m_chart->yAxis->range();
            if (auto r = yLogSwitchOn(YRuleKind::Profile, dataYExtent(), {yr.lower, yr.upper}))
                m_chart->yAxis->setRange(r->Min, r->Max);
            m_chart->yAxis->setScaleType(QCPAxis::stLogarithmic);
            m_chart->yAxis->setTicker(QSharedPointer<QCPAxisTickerLog>::create());
            RedrawDisplay();
        } else {
            // Back to linear ticks, then a "Y" fit for the linear axis.
            m_chart->yAxis->setScaleType(QCPAxis::stLinear);
            m_chart->yAxis->setTicker(QSharedPointer<QCPAxisTicker>::create());
            buttonYClick();
        }
    });
    auto *xFull = namedButton(this, "ButtonX", QStringLiteral("<<   X  >>"));
    connect(xFull, &QPushButton::clicked, this, &TBufProfileDisplay::buttonXClick);

    m_allMasses = namedBox(this, "AllMassesCheckBox", "all masses");
    m_mathBox = namedBox(this, "MathTraceCheckBox", "math traces");
    auto *edit = namedButton(this, "MathTraceEditButton", QStringLiteral("Edit"));
    m_current = namedBox(this, "CurrentCheckBox", "current");
    // "current" starts checked and disabled; only the math-traces box enables it.
    m_current->setChecked(true);
    m_current->setEnabled(false);
    connect(edit, &QPushButton::clicked, this, [this] {
        host()->editMathTraces();
        RedrawDisplay();
    });
    connect(m_allMasses, &QCheckBox::toggled, this, [this] { RedrawDisplay(); });
    connect(m_current, &QCheckBox::toggled, this, [this] { RedrawDisplay(); });
    connect(m_mathBox, &QCheckBox::toggled, this, [this](bool on) {
        // The current peak's profile can be hidden only while math traces are shown.
        if (!on) {
            // Blocked so m_current's toggled handler does not redraw a second time; the redraw
            // below covers the change.
            const QSignalBlocker block(m_current);
            m_current->setChecked(true);
        }
        m_current->setEnabled(on);
        RedrawDisplay();
    });

    auto *row1 = new QHBoxLayout;
    row1->addWidget(createCopyButton());
    for (QWidget *w : std::initializer_list<QWidget *>{m_allMasses, m_current, edit, m_mathBox})
        row1->addWidget(w);
    row1->addStretch();
    auto *row2 = new QHBoxLayout;
    row2->addWidget(m_log);
    // "Auto" and "Log" exist only in buf/write mode; m_auto and m_showLog are read only under
    // isBufWrite.
    if (isBufWrite()) {
        m_auto = namedBox(this, "AutoScaleX", "Auto");
        m_auto->setChecked(true);
        m_showLog = namedBox(this, "ShowLogCheckBox", "Log");
        connect(m_auto, &QCheckBox::toggled, this, [this] { RedrawDisplay(); });
        connect(m_showLog, &QCheckBox::toggled, this, [this] { RedrawDisplay(); });
        row2->addWidget(m_showLog);
        row2->addWidget(m_auto);
    }
    row2->addStretch();
    row2->addWidget(xFull);
    // Every check box made so far, including the ones in both rows, gets a fixed size.
    for (QCheckBox *b : findChildren<QCheckBox *>())
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto *top = new QHBoxLayout;
    top->addLayout(yPanel);
    top->addWidget(m_chart, 1);
    auto *all = new QVBoxLayout(this);
    all->addLayout(top, 1);
    all->addLayout(row1);
    all->addLayout(row2);
}

void TBufProfileDisplay::buildMenu()
{
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("BufWriteProfilePopupMenu"));
    m_exportCurrent = m_menu->addAction(QStringLiteral("Export this profile to text file"));
    m_exportCurrent->setObjectName(QStringLiteral("ExportCurrentBufWrite"));
    m_exportVisible = m_menu->addAction(QStringLiteral("Export all visible profiles to text file"));
    m_exportVisible->setObjectName(QStringLiteral("ExportVisBufWrites"));
    m_exportAll = m_menu->addAction(QStringLiteral("Export profiles of all masses to text file"));
    m_exportAll->setObjectName(QStringLiteral("ExportAllBufWrites"));
    // choice 0 exports the right-clicked profile, 1 every visible TOF-1 profile, 2 all TOF-1
    // profiles. With no rows nothing opens.
    auto run = [this](int choice) {
        const std::vector<BufExportRow> rows = exportRows(choice, m_clicked);
        if (rows.empty())
            return;
        runTextExport(
            QStringLiteral("Export buf/write profile(s) to text file"), bufExportSuffix(V, rows),
            [this, rows] { return bufExportText(V, host()->dataSourceText(), exportSeconds(), rows); });
    };
    connect(m_exportCurrent, &QAction::triggered, this, [run] { run(0); });
    connect(m_exportVisible, &QAction::triggered, this, [run] { run(1); });
    connect(m_exportAll, &QAction::triggered, this, [run] { run(2); });
    connect(m_chart, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // Only a click on one of the profile series sets clicked; math traces and the log series
        // leave it null.
        QCPGraph *clicked = nullptr;
        if (QCPAbstractPlottable *p = m_chart->plottableAt(QPointF(pos), true)) {
            auto *g = qobject_cast<QCPGraph *>(p);
            if (std::find(m_profiles.begin(), m_profiles.end(), g) != m_profiles.end())
                clicked = g;
        }
        // The menu opens only when updateMenuItems allows it; that call also stores the clicked
        // series for "this profile".
        if (updateMenuItems(clicked))
            m_menu->popup(m_chart->mapToGlobal(pos));
    });
    addChartExportActions(m_menu, m_chart, [this] { return chartExportContext(); });
}

void TBufProfileDisplay::buildChartMenu()
{
    // The buf display has no text exports: its menu holds the chart entries only.
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("BufProfilePopupMenu"));
    addChartExportActions(m_menu, m_chart, [this] { return chartExportContext(); });
    connect(m_chart, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { m_menu->popup(m_chart->mapToGlobal(pos)); });
}

// The log series is hidden for the measurement and shown again afterwards, so the top-hanging
// marks do not widen the y range.
std::optional<YExtent> TBufProfileDisplay::visibleDataY() const
{
    // The log marks sit at the top of the axis; they are not data.
    const bool logShown = m_logSeries != nullptr && m_logSeries->visible();
    if (logShown)
        m_logSeries->setVisible(false);
    const std::optional<YExtent> e = ChartInteraction::visibleY(m_chart);
    if (logShown)
        m_logSeries->setVisible(true);
    return e;
}

bool TBufProfileDisplay::updateMenuItems(QCPGraph *clicked)
{
    m_clicked = clicked;
    // Rows below NbrPeaks are TOF 1. With 3 peaks and a second TOF there are 6 profiles and tof1
    // is 3.
    const size_t tof1 = std::min(size_t(std::max(V.NbrPeaks, 0)), m_profiles.size());
    bool tof1Visible = false;
    for (size_t r = 0; r < tof1; ++r)
        tof1Visible = tof1Visible || m_profiles[r]->visible();
    const ProfileExportMenu m =
        profileExportMenu(ProfileDisplayKind::BufWrite, host()->acquisitionLoopRunning(),
                          m_clicked != nullptr, tof1Visible, int(m_profiles.size()));
    if (!m.Open)
        return false;
    // "This profile" writes TOF-1 rows only.
    m_exportCurrent->setEnabled(m.ThisProfile && !exportRows(0, m_clicked).empty());
    m_exportVisible->setEnabled(m.AllVisible);
    m_exportAll->setEnabled(m.AllMasses && tof1 > 0);
    return true;
}

// Old series are removed and new ones start hidden. m_clicked is cleared because its graph is
// gone. m_titled is cleared so updateTitles names the new series. Both cursors move to row 0, or
// to none when there are no rows.
void TBufProfileDisplay::rebuildSeries(size_t rows)
{
    for (QCPGraph *g : m_profiles)
        m_chart->removeGraph(g);
    m_profiles.clear();
    m_clicked = nullptr;
    for (size_t r = 0; r < rows; ++r) {
        QCPGraph *g = addProfileGraph(m_chart);
        g->setVisible(false);
        m_profiles.push_back(g);
    }
    m_titled = false;
    m_cursor1->attach(m_profiles.empty() ? nullptr : m_profiles[0]);
    m_cursor2->attach(m_profiles.empty() ? nullptr : m_profiles[0]);
}

void TBufProfileDisplay::updateTitles()
{
    // Titled again when the peak table or the file changes, not only the number of peaks: a
    // table of the same size would otherwise keep the former labels. The titles were made from
    // m_titleFile and the labels and masses of m_titlePeaks (compared as bytes: a text of the mass
    // would cost more than the titles).
    const std::string file = host()->dataFileName();
    const auto same = [](const TPeakPar &a, const TPeakPar &b) {
        return std::memcmp(a.Label, b.Label, sizeof a.Label) == 0 &&
               std::memcmp(&a.Mass, &b.Mass, sizeof a.Mass) == 0;
    };
    // The four-iterator std::equal also compares sizes, so a peak list that grows or shrinks
    // retitles.
    if (m_titled && file == m_titleFile &&
        std::equal(V.PeakList.begin(), V.PeakList.end(), m_titlePeaks.begin(), m_titlePeaks.end(), same))
        return;
    m_titled = true;
    m_titleFile = file;
    m_titlePeaks = V.PeakList;
    // At least 1, so the modulo below never divides by zero. With 3 peaks, row 4 is peak 1 on the
    // second TOF.
    const int32_t peaks = std::max(V.NbrPeaks, 1);
    for (size_t r = 0; r < m_profiles.size(); ++r) {
        const int32_t p = int32_t(r % size_t(peaks));
        const bool second = r >= size_t(peaks);
        // A peak index beyond the list gets a default-constructed TPeakPar.
        TPeakPar peak = size_t(p) < V.PeakList.size() ? V.PeakList[size_t(p)] : TPeakPar{};
        // The buf display names its series as the open file stores the peaks; a peak that cannot
        // be read there (live data, no file) keeps the viewer's peak list entry.
        if (m_mode == BufDisplayMode::Buf) {
            TPeakPar fromFile{};
            if (host()->peakParametersFromFile(p, fromFile))
                peak = fromFile;
        }
        m_profiles[r]->setName(QString::fromStdString(profileSeriesTitle(peak, second)));
    }
}

void TBufProfileDisplay::applyXAxisKind()
{
    // The ticker is replaced only on the first call or when V.DateTimeAxis changes, so the axis
    // keeps its ticker between refreshes.
    if (m_axisKindSet && m_dateAxis == V.DateTimeAxis)
        return;
    m_axisKindSet = true;
    m_dateAxis = V.DateTimeAxis;
    if (m_dateAxis)
        m_chart->xAxis->setTicker(QSharedPointer<DayNumberTicker>::create());
    else
        m_chart->xAxis->setTicker(QSharedPointer<QCPAxisTicker>::create());
}

bool TBufProfileDisplay::avgTicked() const
{
    return m_mode == BufDisplayMode::Buf ? host()->bufAvgActive() : host()->writeAvgActive();
}

QCustomPlot *TBufProfileDisplay::chart() const
{
    return m_chart;
}

// Series count and titles first, then axis label and ticker, then the profile rows, cursors, math
// traces, first-time scaling and log marks. The chart is redrawn last.
void TBufProfileDisplay::RedrawDisplay()
{
    const TDataCache &c = host()->cache();
    // A negative NbrPeaks counts as 0 rows; a second TOF doubles the count.
    const size_t rows = size_t(std::max(V.NbrPeaks, 0)) * (V.HasSecondTof ? 2 : 1);
    if (m_profiles.size() != rows)
        rebuildSeries(rows);
    updateTitles();
    // The label is set only when the date-time setting differs from the one last labelled.
    if (m_titledDateTime != int(V.DateTimeAxis)) {
        m_titledDateTime = int(V.DateTimeAxis);
        m_chart->xAxis->setLabel(QString::fromStdString(bufAxisTitle(V.DateTimeAxis)));
    }
    applyXAxisKind();

    const bool live = host()->acquisitionLoopRunning();
    const int64_t total = host()->totalBufsProcessed();
    const bool write = m_mode == BufDisplayMode::Write;
    const Array1 &axis = write ? c.WriteXaxis : c.BufXaxis;
    const size_t points = bufPointCount(m_mode, V, live, total, axis.size());
    const std::vector<double> x = bufChartX(m_mode, V, c, points);
    const Array2 &profiles = write ? c.WriteProfiles : c.BufProfiles;
    const std::vector<uint32_t> colours = profileRowColours(V);
    for (size_t r = 0; r < rows; ++r) {
        const bool shown = bufRowShown(V, r, m_allMasses->isChecked(), m_current->isChecked());
        // Hidden rows get their points when they are shown (every box that shows them redraws);
        // row 0 always has them, the cursor lines stand on its points.
        if (shown || r == 0) {
            const std::vector<double> &y = rowOf(profiles, r);
            // Only as many points as both x and y have; a missing row from rowOf gives none.
            setGraphData(m_profiles[r], x.data(), y.data(), std::min(x.size(), y.size()));
            markLonePoint(m_profiles[r]);
        } else if (m_profiles[r]->dataCount() > 0) {
            m_profiles[r]->data()->clear();
        }
        m_profiles[r]->setVisible(shown);
        // Likewise their colour: only a shown series draws with it.
        if (shown)
            setPlainPen(m_profiles[r], rgb(r < colours.size() ? colours[r] : kPeakColour));
    }

    // Which cursors show and where they go come from bufCursorView, given the mode, live state,
    // buffer count and the average tick.
    const BufCursorView cv = bufCursorView(m_mode, V, live, total, avgTicked());
    m_cursor1->setVisible(cv.Show1);
    m_cursor2->setVisible(cv.Show2);
    // Placed again even on the same index: the points under it may have moved (another file, the
    // date-time axis).
    if (!x.empty() && cv.Move) {
        if (cv.Show1)
            m_cursor1->setPointIndex(cv.Index1);
        if (cv.Show2)
            m_cursor2->setPointIndex(cv.Index2);
    }

    const auto &traces = write ? c.MathTraceWrite : c.MathTraceBuf;
    for (int k = 0; k < kMathTraceCount; ++k) {
        QCPGraph *g = m_mathTraces[size_t(k)];
        // The series follow the traces evaluated since the last "OK" of the dialog.
        const std::string expr = host()->mathTraceExpression(k);
        // An empty expression or an index beyond the host's trace count hides the series.
        if (expr.empty() || k >= host()->mathTraceCount()) {
            g->setVisible(false);
            continue;
        }
        g->setName(QString::fromStdString(mathTraceTitle(k, expr)));
        setPlainPen(g, rgb(host()->mathTraceColour(k)));
        const Array1 &y = traces[size_t(k)];
        setGraphData(g, x.data(), y.data(), std::min(x.size(), y.size()));
        markLonePoint(g);
        // The data are set even when the math box is unchecked, so ticking it shows them without
        // new points.
        g->setVisible(m_mathBox->isChecked());
    }

    // The first data a window shows are scaled to, so it never opens on an empty-looking chart;
    // again when the data change from a file to the live acquisition or to another file.
    const std::string source = (live ? "live:" : "file:") + host()->dataFileName();
    if (source != m_scaledSource) {
        m_scaledSource = source;
        m_scaledToData = false;
    }
    // Scaling waits until some visible profile has points.
    if (!m_scaledToData && !x.empty() && std::any_of(m_profiles.begin(), m_profiles.end(), [](QCPGraph *g) {
            return g->visible() && g->dataCount() > 0;
        })) {
        applyXFullRange();
        const bool log = m_chart->yAxis->scaleType() == QCPAxis::stLogarithmic;
        const QCPRange yr = m_chart->yAxis->range();
        // Live data start with a single point, which the "Y" rule leaves alone: try again with
        // the next points.
        if (auto r = yFit(YRuleKind::Profile, log, dataYExtent(), {yr.lower, yr.upper})) {
            m_chart->yAxis->setRange(r->Min, r->Max);
            m_scaledToData = true;
        }
    }
    // Log marks come before the Auto x scaling: when shown, their x positions count in
    // seriesXExtent as well.
    if (isBufWrite()) {
        drawLogMarks();
        if (m_auto->isChecked())
            applyXFullRange();
    }
    m_chart->redraw();
}

void TBufProfileDisplay::drawLogMarks()
{
    std::vector<std::pair<double, std::string>> marks;
    // logMarkX turns each entry's stamp into the chart's x unit.
    for (const LogMark &m : host()->acquisitionLog())
        marks.emplace_back(logMarkX(V, m.Stamp), m.Text);
    // Points go in sorted by x.
    std::stable_sort(marks.begin(), marks.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    // Every mark sits at the top of the current y range.
    std::vector<double> xs, ys(marks.size(), m_chart->yAxis->range().upper);
    for (const auto &m : marks)
        xs.push_back(m.first);
    setGraphData(m_logSeries, xs.data(), ys.data(), xs.size());
    const bool show = m_showLog->isChecked();
    m_logSeries->setVisible(show);
    // The marks hang from the top of the plot, so a new y range needs no new items; they are made
    // again only when the entries or their places change.
    if (show && marks != m_logMarks) {
        for (QCPAbstractItem *item : m_logItems)
            m_chart->removeItem(item);
        m_logItems.clear();
        m_logMarks = marks;
        const QColor blue = rgb(0x0000FF);
        for (const auto &[x, label] : marks) {
            // A callout line from the point down to its text, which hangs 30 pixels below it.
            auto *line = new QCPItemLine(m_chart);
            line->setPen(QPen(blue));
            line->start->setTypeX(QCPItemPosition::ptPlotCoords);
            line->start->setTypeY(QCPItemPosition::ptAxisRectRatio);
            // x in plot coordinates, y at ratio 0 of the axis rect, which is its top edge.
            line->start->setCoords(x, 0);
            line->end->setParentAnchor(line->start);
            line->end->setType(QCPItemPosition::ptAbsolute);
            // The line's end hangs 13 pixels below its start.
            line->end->setCoords(0, 13);
            auto *text = new QCPItemText(m_chart);
            text->setText(QString::fromStdString(label));
            text->setColor(blue);
            text->setPen(QPen(blue));
            text->setBrush(QBrush(Qt::white));
            text->setPadding(QMargins(2, 1, 2, 1));
            text->setPositionAlignment(Qt::AlignHCenter | Qt::AlignTop);
            text->position->setParentAnchor(line->start);
            text->position->setType(QCPItemPosition::ptAbsolute);
            // The label's top centre sits 30 pixels below the line's start.
            text->position->setCoords(0, 30);
            for (QCPAbstractItem *item :
                 {static_cast<QCPAbstractItem *>(line), static_cast<QCPAbstractItem *>(text)}) {
                item->setSelectable(false);
                // Clipped to the axis rect, so marks outside the x range are not drawn over the
                // axes.
                item->setClipToAxisRect(true);
                m_logItems.push_back(item);
            }
        }
    }
    // All items follow the box, including those left from an earlier draw while the marks are
    // hidden.
    for (QCPAbstractItem *item : m_logItems)
        item->setVisible(show);
}

// Only visible label items count; hidden marks give an empty list.
QStringList TBufProfileDisplay::logMarkTexts() const
{
    QStringList out;
    for (QCPAbstractItem *item : m_logItems)
        if (auto *t = qobject_cast<QCPItemText *>(item); t && t->visible())
            out << t->text();
    return out;
}

// Same hiding of the log series as visibleDataY, but measured with ChartYExtent.
YExtent TBufProfileDisplay::dataYExtent()
{
    // Log marks sit at the top of the axis; they must not count as data.
    const bool logShown = m_logSeries && m_logSeries->visible();
    if (logShown)
        m_logSeries->setVisible(false);
    const YExtent e = ChartYExtent(m_chart);
    if (logShown)
        m_logSeries->setVisible(true);
    return e;
}

void TBufProfileDisplay::applyXFullRange()
{
    // When bufXFullRange gives nothing, the x axis keeps its range.
    if (auto r = bufXFullRange(seriesXExtent(m_chart)))
        m_chart->xAxis->setRange(r->Min, r->Max);
}

void TBufProfileDisplay::buttonXClick()
{
    applyXFullRange();
    RedrawDisplay();
}

void TBufProfileDisplay::buttonYClick()
{
    const bool log = m_chart->yAxis->scaleType() == QCPAxis::stLogarithmic;
    const QCPRange yr = m_chart->yAxis->range();
    if (auto r = yFit(YRuleKind::Profile, log, dataYExtent(), {yr.lower, yr.upper}))
        m_chart->yAxis->setRange(r->Min, r->Max);
    RedrawDisplay();
}

void TBufProfileDisplay::rescaleAll()
{
    // X first, then Y; each click handler redraws.
    buttonXClick();
    buttonYClick();
}

void TBufProfileDisplay::cursor1Dragged(int64_t k)
{
    // Cursor drags are ignored during a live acquisition.
    if (host()->acquisitionLoopRunning())
        return;
    const BufCursorMove m = bufCursor1Drag(m_mode, V, k, host()->bufAvgActive(), host()->writeAvgActive());
    // Without a change the display is only redrawn, so RedrawDisplay places the cursor again from
    // the settings.
    if (!m.Change) {
        RedrawDisplay();
        return;
    }
    if (m.BufAvgEnd)
        V.BufAvgEnd = *m.BufAvgEnd;
    if (m.WriteAvgEnd)
        V.WriteAvgEnd = *m.WriteAvgEnd;
    // The selection goes to the host after the average ends are stored in V.
    host()->selectBufWrite(m.Buf, m.Write);
}

void TBufProfileDisplay::cursor2Dragged(int64_t k)
{
    if (host()->acquisitionLoopRunning())
        return;
    // Cursor 2 may untick the buf or write average and set both average ends through the host.
    const BufCursorMove m = bufCursor2Drag(m_mode, V, k);
    if (!m.Change) {
        RedrawDisplay();
        return;
    }
    if (m.UntickBufAvg)
        host()->setBufAvgActive(false);
    if (m.UntickWriteAvg)
        host()->setWriteAvgActive(false);
    if (m.SetAvgEnds)
        host()->setAvgEnds(m.BufAvgEnd, m.WriteAvgEnd);
}

std::string TBufProfileDisplay::pointInfoAt(const QPointF &pos) const
{
    auto *g = qobject_cast<QCPGraph *>(m_chart->plottableAt(pos, true));
    // The log series and empty series produce no message.
    if (!g || g == m_logSeries || g->dataCount() == 0)
        return {};
    std::vector<double> xs, ys;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) {
        xs.push_back(it->key);
        ys.push_back(it->value);
    }
    const double x = g->keyAxis()->pixelToCoord(pos.x());
    // upper_bound finds the first key above x; one step back is the last point at or before x,
    // clamped to 0. With keys 1, 2, 3 and x = 2.4, i is 1.
    const size_t i =
        size_t(std::max<ptrdiff_t>(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin() - 1, 0));
    // clickedPointIndex picks the point reported, starting from i.
    const size_t k = clickedPointIndex(xs, i, x);
    const std::string date = V.DateTimeAxis ? dayNumberText(xs[k]).toStdString() : std::string();
    return shiftClickMessage(g->name().toStdString(),
                             bufPositionText(V.DateTimeAxis, xs[k], date, localeSeparators()), ys[k],
                             localeSeparators());
}

void TBufProfileDisplay::openExportDialog()
{
    // The buf/write display offers its whole-chart text exports too (none while live).
    std::vector<ChartTextExport> text;
    // updateMenuItems(nullptr) also clears m_clicked. When the menu would not open, the dialog
    // gets no text exports.
    if (isBufWrite() && updateMenuItems(nullptr))
        text = textExportsOf({m_exportVisible, m_exportAll});
    ChartExportDialog::openFor(m_chart, this, QStringLiteral("Chart3Editor"),
                               chartExportContext(std::move(text)));
}

bool TBufProfileDisplay::eventFilter(QObject *watched, QEvent *event)
{
    // A Shift+left click on a point shows its information and consumes the event; with no point it
    // falls through to the base filter.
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
    // A left double click opens the export dialog and consumes the event.
    if (watched == m_chart && event->type() == QEvent::MouseButtonDblClick) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            openExportDialog();
            return true;
        }
    }
    return TMDIChild::eventFilter(watched, event);
}

std::vector<BufExportRow> TBufProfileDisplay::exportRows(int choice, QCPGraph *clicked) const
{
    const TDataCache &c = host()->cache();
    const Array2 &data = m_mode == BufDisplayMode::Write ? c.WriteProfiles : c.BufProfiles;
    std::vector<BufExportRow> rows;
    // Limited by the peak count, the series count and the cache rows together, so data[r] is
    // always in range.
    const size_t tof1 = std::min({size_t(std::max(V.NbrPeaks, 0)), m_profiles.size(), data.size()});
    for (size_t r = 0; r < tof1; ++r) {
        const bool take = choice == 2 || (choice == 1 && m_profiles[r]->visible()) ||
                          (choice == 0 && clicked != nullptr && m_profiles[r] == clicked);
        if (take)
            rows.push_back({int32_t(r), &data[r]});
    }
    return rows;
}

std::vector<double> TBufProfileDisplay::exportSeconds() const
{
    // The points series 0 draws, in seconds whatever the axis shows.
    std::vector<double> s;
    if (m_profiles.empty())
        return s;
    for (auto it = m_profiles[0]->data()->constBegin(); it != m_profiles[0]->data()->constEnd(); ++it)
        s.push_back(bufChartXToSeconds(V, it->key));
    return s;
}

bool TBufProfileDisplay::exportProfiles(int choice, const std::string &path, QCPGraph *clicked)
{
    const std::vector<BufExportRow> rows = exportRows(choice, clicked);
    if (rows.empty())
        return false;
    // Returns false when no rows match the choice; otherwise returns writeExportFile's result.
    return writeExportFile(path, bufExportText(V, host()->dataSourceText(), exportSeconds(), rows));
}

TBufDisplay::TBufDisplay(TDisplayHost *host, QWidget *parent)
    : TBufProfileDisplay(host, DisplayKind::Buf, BufDisplayMode::Buf, parent)
{
}

TBufDisplay::TBufDisplay(std::unique_ptr<TDisplayHost> host, QWidget *parent)
    : TBufProfileDisplay(std::move(host), DisplayKind::Buf, BufDisplayMode::Buf, parent)
{
}

TWriteDisplay::TWriteDisplay(TDisplayHost *host, QWidget *parent)
    : TBufProfileDisplay(host, DisplayKind::Write, bufWriteMode(V.LinkBufWrite), parent)
{
}

TWriteDisplay::TWriteDisplay(std::unique_ptr<TDisplayHost> host, QWidget *parent)
    : TBufProfileDisplay(std::move(host), DisplayKind::Write, bufWriteMode(V.LinkBufWrite), parent)
{
}

} // namespace corvix
