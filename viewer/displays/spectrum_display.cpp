// SPDX-License-Identifier: GPL-3.0-or-later
#include "spectrum_display.h"

#include "axis_ticker_linear.h"
#include "axis_ticker_log.h"
#include "chart_export_dialog.h"
#include "chart_series.h"
#include "named_widgets.h"
#include "spectrum_chart.h"
#include "spectrum_export.h"
#include "spectrum_marks.h"
#include "spectrum_units.h"
#include "toollib.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <qcustomplot.h>

namespace corvix {

namespace {

// Builds and runs the mass spectrum window: a SpectrumChart with six SpanGraph traces, two
// StickCurve stick sets, a fit curve with two draggable border crosses, border points with error
// bars and marks, and an isotope pattern, plus the buttons, boxes, side panel and menus around it.
// Nearly every change ends in RedrawDisplay, which reads the host's cache and the globals V, fills
// the traces for the current view, evaluates the peak into the persistent m_fit, and then either
// redraws the chart or, inside rescaleAll, leaves it for later. The mass-set handler and the two
// window factories are function-local statics, so every display shares them and a setter can be
// called before any display exists. Mouse input reaches the chart through eventFilter, which
// handles panning, cross drags, menus and trace selection itself and passes the rest on to the
// chart.
TSpectrumDisplay::MassSetHandler &massSetHandler()
{
    static TSpectrumDisplay::MassSetHandler handler;
    return handler;
}

} // namespace

// Replaces the handler for all displays. A display reads it once to enable its Set button when it
// is built, and again on every click, so a handler cleared later makes the click do nothing.
void TSpectrumDisplay::setMassSetHandler(MassSetHandler handler)
{
    massSetHandler() = std::move(handler);
}

namespace {

// Decides whether an export menu entry is enabled: an empty array, or one holding only zeros,
// negatives or NaNs, gives false.
bool anyPositive(const std::vector<double> &a)
{
    return std::any_of(a.begin(), a.end(), [](double y) { return y > 0; });
}

// Constructed on first use, so setIdentifyWindowFactory works even when it is called before the
// first display is built.
TSpectrumDisplay::IdentifyWindowFactory &identifyWindowFactory()
{
    static TSpectrumDisplay::IdentifyWindowFactory factory;
    return factory;
}

TSpectrumDisplay::PeakFitWindowFactory &peakFitWindowFactory()
{
    static TSpectrumDisplay::PeakFitWindowFactory factory;
    return factory;
}

// Only the first-TOF combined and average traces qualify; the raw channels and the second-TOF
// traces never enable "detach peak fit".
bool detachableTrace(SpectrumTrace t)
{
    return t == SpectrumTrace::Combined || t == SpectrumTrace::Average;
}

} // namespace

// Both constructors share construct(); they differ only in whether the host is owned.
TSpectrumDisplay::TSpectrumDisplay(TDisplayHost *host, QWidget *parent)
    : TMDIChild(host, DisplayKind::Spectrum, parent)
{
    construct();
}

TSpectrumDisplay::TSpectrumDisplay(std::unique_ptr<TDisplayHost> host, QWidget *parent)
    : TMDIChild(std::move(host), DisplayKind::Spectrum, parent)
{
    construct();
}

// The order matters. buildControls places m_chart in its layout, buildMenus makes the
// m_spectrumMenu that the export actions are added to, and RedrawDisplay needs every widget to
// exist.
void TSpectrumDisplay::construct()
{
    setWindowTitle(QStringLiteral("Mass Spectrum"));
    setMinimumSize(510, 325);
    // A new window starts with a linear axis, whatever an earlier one was left with.
    V.SpectrumLogScale = false;
    buildChart();
    buildControls();
    buildMenus();
    // Wheel zooms take the path of the other range changes: the redraw decimates the traces for
    // the new range, moves the scroll bar and evaluates the peak in view.
    ChartInteraction::Hooks hooks;
    hooks.Redraw = [this] { RedrawDisplay(); };
    // Returning nullopt tells the interaction that nothing is shown, so it computes no y extent
    // from empty traces.
    hooks.VisibleY = [this]() -> std::optional<YExtent> {
        if (!anySeriesVisible())
            return std::nullopt;
        return visibleYExtent();
    };
    m_interaction = installChartInteraction(m_chart, std::move(hooks));
    // The lambda is evaluated at each export, so the context reflects the chart as it is then
    // rather than as it was at construction.
    addChartExportActions(m_spectrumMenu, m_chart, [this] { return chartExportContext(); });
    // This first redraw makes the ticked traces visible, which buttonXClick and buttonYClick below
    // need: both return early while no plottable is visible.
    RedrawDisplay();
    // Opened on data already loaded: show all of it rather than the chart's empty default range.
    if (!host()->cache().SpecXaxis.empty()) {
        buttonXClick();
        buttonYClick();
    }
}

TSpectrumDisplay::~TSpectrumDisplay() = default;

void TSpectrumDisplay::buildChart()
{
    m_chart = new SpectrumChart(this);
    m_chart->setObjectName(QStringLiteral("Chart1"));
    m_chart->setToolTip(QStringLiteral("Double click for export dialog"));
    // Plottables are drawn aliased. plainPixels in spectrum_chart.cpp refuses an antialiasing
    // painter, so this is what lets SpanGraph and StickCurve write their pixels straight into the
    // image.
    m_chart->setNotAntialiasedElements(QCP::aePlottables);
    // No legend is shown; items of a hidden legend would still be measured at every replot.
    m_chart->setAutoAddPlottableToLegend(false);
    // Nothing needs the overlay layer's own buffer (cleared and blended at every replot): the
    // zoom rectangle drawn there then comes with a full replot.
    m_chart->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    m_chart->xAxis->setLabel(QStringLiteral("m/q (Th)"));
    m_chart->yAxis->setLabel(QStringLiteral("mV"));
    m_chart->yAxis->setTicker(QSharedPointer<QCPAxisTicker>(new TLinearAxisTicker));
    // In custom mode the rectangle selects nothing; its accepted signal only hands the dragged
    // rectangle to chartZoomed.
    m_chart->setSelectionRectMode(QCP::srmCustom);
    connect(m_chart->selectionRect(), &QCPSelectionRect::accepted, this,
            [this](const QRect &r, QMouseEvent *) { chartZoomed(r); });
    // The display sees the chart's mouse events before the chart does; see eventFilter for which
    // of them it consumes.
    m_chart->installEventFilter(this);
    // Whatever changed the view, the traces are decimated for it before the chart draws.
    connect(m_chart, &QCustomPlot::afterLayout, this, [this] {
        // The values compared here are the view recorded by the last fillTraces. For example, a
        // resize that changes the axis rectangle from 800 to 900 columns triggers a refill even
        // though the key range is unchanged.
        const QCPRange xr = m_chart->xAxis->range();
        if (xr.lower != m_filledLo || xr.upper != m_filledHi ||
            m_chart->axisRect()->width() != m_filledColumns)
            fillTraces();
    });

    struct TraceDef
    {
        const char *name, *title;
        uint32_t colour;
    };
    // The order must match the Series indices: defs[i] goes to m_traces[i], and fillTraces maps
    // index i to its trace through traceOfSeries in this same order. Colours are 0xRRGGBB.
    const TraceDef defs[sCount] = {{"Series1", "Ch1", 0x0000FF},        {"Series2", "Ch2", 0x008000},
                                   {"Series3", "Combined", 0xFF0000},   {"Series4", "Average", 0x804040},
                                   {"Series10", "Combined2", 0xFF8080}, {"Series11", "Average2", 0xB66B6B}};
    for (int i = 0; i < sCount; ++i) {
        auto *g = new SpanGraph(m_chart->xAxis, m_chart->yAxis);
        g->setObjectName(QString::fromLatin1(defs[i].name));
        g->setName(QString::fromLatin1(defs[i].title));
        g->setPen(QPen(rgb(defs[i].colour)));
        // Per-pixel-column min/max sampling: exact peak heights at a fraction of the drawing cost.
        g->setAdaptiveSampling(true);
        g->setVisible(false);
        m_traces[size_t(i)] = g;
    }
    // Stick sets get StickCurve, which draws a stick's way back down only once; the other curves
    // use the chart's plain QCPCurve. Every curve starts hidden until RedrawDisplay fills it.
    auto curve = [this](const char *name, const char *title, uint32_t colour, int width,
                        bool sticks = false) {
        auto *c = sticks ? new StickCurve(m_chart->xAxis, m_chart->yAxis)
                         : new QCPCurve(m_chart->xAxis, m_chart->yAxis);
        c->setObjectName(QString::fromLatin1(name));
        c->setName(QString::fromLatin1(title));
        c->setPen(QPen(rgb(colour), width));
        c->setVisible(false);
        return c;
    };
    m_sticks = curve("Series5", "Sticks", 0x800080, 1, true);
    m_sticks2 = curve("Series12", "Sticks2", 0xE100E1, 1, true);
    m_fitCurve = curve("Series6", "Fit", 0xFF8000, 2);
    // The fit border is two points shown as crosses with no connecting line. RedrawDisplay puts
    // them at the fit curve's ends, and eventFilter lets the user drag them to fix the fit range.
    m_fitBorder = curve("Series9", "FitBorder", 0xFF8000, 3);
    m_fitBorder->setLineStyle(QCPCurve::lsNone);
    m_fitBorder->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssCross, QPen(rgb(0xFF8000), 3), QBrush(), 9));
    m_isotope = curve("Series8", "IsotopePattern", 0x0080FF, 2);

    // Each border is a point whose horizontal error bar is its half-width. The bars pair with the
    // points by index, which is why fillBorders sorts the points before setting them.
    m_borders = m_chart->addGraph();
    m_borders->setObjectName(QStringLiteral("Series7"));
    m_borders->setName(QStringLiteral("Borders"));
    m_borders->setLineStyle(QCPGraph::lsNone);
    m_borders->setVisible(false);
    m_borderBars = new QCPErrorBars(m_chart->xAxis, m_chart->yAxis);
    m_borderBars->setErrorType(QCPErrorBars::etKeyError);
    m_borderBars->setDataPlottable(m_borders);
    m_borderBars->setVisible(false);
    m_borderMarks = new SpectrumMarks(m_chart);
}

// Lays out the y zoom column on the left, the chart with its button row and scroll bar in the
// centre, and the scrolling side panel on the right.
void TSpectrumDisplay::buildControls()
{
    // Y panel and log box left of the chart.
    auto *yPanel = new QVBoxLayout;
    auto *yTimes2 = namedButton(this, "ButtonYtimes2", QStringLiteral("*2"));
    auto *yFit = namedButton(this, "ButtonY", QStringLiteral("Y"));
    auto *yDiv2 = namedButton(this, "ButtonYdiv2", QStringLiteral("/2"));
    for (auto *b : {yTimes2, yFit, yDiv2}) {
        b->setFixedWidth(32);
        yPanel->addWidget(b);
    }
    yPanel->addStretch();
    connect(yTimes2, &QPushButton::clicked, this, &TSpectrumDisplay::buttonYtimes2Click);
    connect(yFit, &QPushButton::clicked, this, &TSpectrumDisplay::buttonYClick);
    connect(yDiv2, &QPushButton::clicked, this, &TSpectrumDisplay::buttonYdiv2Click);

    // Row under the chart.
    auto *bottom = new QHBoxLayout;
    m_logCheckBox = namedBox(this, "LogCheckBox", "Log scale", nullptr);
    m_resolutionCheckBox = namedBox(this, "ResolutionCheckBox", "peak parameters", nullptr);
    // Right-clicking "peak parameters" opens the peak shape menu, with its ticks refreshed from
    // V.PeakType first.
    m_resolutionCheckBox->setContextMenuPolicy(Qt::CustomContextMenu);
    m_applyAvgCheckBox = namedBox(this, "ApplyAvgCheckBox", "use avg. settings", nullptr);
    auto *xDiv2 = namedButton(this, "ButtonXdiv2", QStringLiteral("/2"));
    auto *xFull = namedButton(this, "ButtonX", QStringLiteral("<<   X  >>"));
    auto *xTimes2 = namedButton(this, "ButtonXtimes2", QStringLiteral("*2"));
    // The check boxes keep their captions; the zoom buttons give way first, down to the width
    // their own captions need.
    for (QPushButton *b : {xDiv2, xFull, xTimes2}) {
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // Example: a caption 40 px wide, a button margin of 6 and a frame of 2 give a minimum
        // width of 40 + 2 × (6 + 2) = 56 px.
        const int margins = 2 * (b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b) +
                                 b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b));
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + margins);
    }
    for (QCheckBox *c : {m_logCheckBox, m_resolutionCheckBox, m_applyAvgCheckBox})
        c->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    bottom->addWidget(createCopyButton());
    bottom->addWidget(m_logCheckBox);
    bottom->addWidget(m_resolutionCheckBox);
    bottom->addWidget(m_applyAvgCheckBox);
    bottom->addStretch();
    bottom->addWidget(xDiv2);
    bottom->addWidget(xFull);
    bottom->addWidget(xTimes2);
    connect(xDiv2, &QPushButton::clicked, this, &TSpectrumDisplay::buttonXdiv2Click);
    connect(xFull, &QPushButton::clicked, this, &TSpectrumDisplay::buttonXClick);
    connect(xTimes2, &QPushButton::clicked, this, &TSpectrumDisplay::buttonXtimes2Click);
    connect(m_logCheckBox, &QCheckBox::clicked, this, &TSpectrumDisplay::logCheckBoxClick);
    // Turning the box off drops a range fixed by dragging, so the next fit finds its own range.
    // The redraw then zeroes the host's fit results instead of evaluating.
    connect(m_resolutionCheckBox, &QCheckBox::clicked, this, [this](bool on) {
        m_peakPar->setVisible(on);
        if (!on)
            m_fit.FitRangeFixed = false;
        RedrawDisplay();
    });
    connect(m_resolutionCheckBox, &QCheckBox::customContextMenuRequested, this, [this](const QPoint &p) {
        updatePeakTypePopupItems();
        m_peakTypeMenu->popup(m_resolutionCheckBox->mapToGlobal(p));
    });
    // V is set before the reread, so the reread uses the new choice. The wait cursor covers the
    // reread, which may take noticeable time.
    connect(m_applyAvgCheckBox, &QCheckBox::clicked, this, [this](bool on) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        V.ApplyAvgToSpectrum = on;
        host()->rereadSpectrumAndUpdate();
        QApplication::restoreOverrideCursor();
    });

    m_scrollBar = new QScrollBar(Qt::Horizontal, this);
    m_scrollBar->setObjectName(QStringLiteral("ScrollBar"));
    // A placeholder until updateScrollBar sets the range from the view in the first RedrawDisplay.
    m_scrollBar->setRange(0, 1);
    m_scrollBar->setPageStep(1);
    connect(m_scrollBar, &QScrollBar::valueChanged, this, &TSpectrumDisplay::scrollBarMoved);

    auto *centre = new QVBoxLayout;
    centre->addWidget(m_chart, 1);
    centre->addLayout(bottom);
    centre->addWidget(m_scrollBar);

    // Side panel: TIC, display choice, peak parameters.
    auto *side = new QVBoxLayout;
    m_specInfo = new QGroupBox(this);
    m_specInfo->setObjectName(QStringLiteral("SpecInfoGroupBox"));
    auto *info = new QGridLayout(m_specInfo);
    info->addWidget(new QLabel(QStringLiteral("TIC:"), m_specInfo), 0, 0);
    m_ticPerEx = namedLabel(m_specInfo, "TICperExLabel", QStringLiteral("0 ions/ex."));
    m_ticCps = namedLabel(m_specInfo, "TICcpsLabel", QStringLiteral("0 cps"));
    info->addWidget(m_ticPerEx, 0, 1);
    info->addWidget(m_ticCps, 1, 1);
    side->addWidget(m_specInfo);

    auto *display = new QGroupBox(QStringLiteral("Display"), this);
    display->setObjectName(QStringLiteral("DisplayGroupBox"));
    auto *dl = new QGridLayout(display);
    m_primary = namedBox(display, "PrimaryCheckBox", "1st", nullptr);
    m_secondary = namedBox(display, "SecondaryCheckBox", "2nd", nullptr);
    // The first and combined boxes start ticked, so a new window shows and evaluates the combined
    // spectrum.
    m_primary->setChecked(true);
    m_ch1 = namedBox(display, "Ch1CheckBox", "Ch 1", "#0000FF");
    m_ch2 = namedBox(display, "Ch2CheckBox", "Ch 2", "#008000");
    m_combined = namedBox(display, "CombinedCheckBox", "Combined", "#FF0000");
    m_combined->setChecked(true);
    m_sum = namedBox(display, "SumCheckBox", "Average", "#800000");
    m_sticksBox = namedBox(display, "SticksCheckBox", "Sticks", "#800080");
    m_bordersBox = namedBox(display, "BordersCheckBox", "Borders", nullptr);
    m_resetAvgButton = namedButton(display, "ResetAvgSpecButton", QStringLiteral("reset average spectrum"));
    dl->addWidget(m_primary, 0, 0);
    dl->addWidget(m_secondary, 0, 1);
    dl->addWidget(m_ch1, 1, 0);
    dl->addWidget(m_ch2, 1, 1);
    dl->addWidget(m_combined, 2, 0);
    dl->addWidget(m_sum, 2, 1);
    dl->addWidget(m_sticksBox, 3, 0);
    dl->addWidget(m_bordersBox, 3, 1);
    dl->addWidget(m_resetAvgButton, 4, 0, 1, 2);
    // traceShown reads these boxes directly, so a redraw is all a click needs to show or hide
    // traces.
    for (auto *b : {m_primary, m_secondary, m_ch1, m_ch2, m_combined, m_sum, m_sticksBox, m_bordersBox})
        connect(b, &QCheckBox::clicked, this, [this] { RedrawDisplay(); });
    connect(m_resetAvgButton, &QPushButton::clicked, this, [this] { host()->resetLiveAverage(); });
    side->addWidget(display);

    m_peakPar = new QGroupBox(QStringLiteral("Peak parameters"), this);
    m_peakPar->setObjectName(QStringLiteral("PeakParGroupBox"));
    auto *pl = new QGridLayout(m_peakPar);
    m_resolutionLabel = namedLabel(m_peakPar, "ResolutionLabel", {});
    m_ppLabel1 = namedLabel(m_peakPar, "PPLabel1", QStringLiteral("Tof:"));
    m_tofLabel = namedLabel(m_peakPar, "TofLabel", {});
    m_label2 = namedLabel(m_peakPar, "Label2", QStringLiteral("ns"));
    m_massLabel = namedLabel(m_peakPar, "MassLabel", {});
    m_areaLabel = namedLabel(m_peakPar, "AreaLabel", {});
    m_countLabel = namedLabel(m_peakPar, "CountLabel", {});
    m_rawAreaLabel = namedLabel(m_peakPar, "RawAreaLabel", {});
    m_rawCountLabel = namedLabel(m_peakPar, "RawCountLabel", {});
    int row = 0;
    auto addRow = [&](QWidget *caption, QLabel *value, const QString &unit) {
        if (caption != nullptr)
            pl->addWidget(caption, row, 0);
        pl->addWidget(value, row, 1);
        if (!unit.isEmpty())
            pl->addWidget(new QLabel(unit, m_peakPar), row, 2);
        ++row;
    };
    addRow(new QLabel(QStringLiteral("Resolution:"), m_peakPar), m_resolutionLabel, {});
    pl->addWidget(m_ppLabel1, row, 0);
    pl->addWidget(m_tofLabel, row, 1);
    pl->addWidget(m_label2, row, 2);
    ++row;
    addRow(new QLabel(QStringLiteral("m/z:"), m_peakPar), m_massLabel, QStringLiteral("Th"));
    addRow(new QLabel(QStringLiteral("Area:"), m_peakPar), m_areaLabel, QStringLiteral("cps"));
    addRow(nullptr, m_countLabel, QStringLiteral("counts"));
    addRow(new QLabel(QStringLiteral("rawA:"), m_peakPar), m_rawAreaLabel, QStringLiteral("cps"));
    addRow(nullptr, m_rawCountLabel, QStringLiteral("counts"));
    m_identifyButton = namedButton(m_peakPar, "IdentifyButton", QStringLiteral("ID"));
    m_massSetButton = namedButton(m_peakPar, "MassSetButton", QStringLiteral("Set"));
    // The identification window and the calibration dialog open from here once they exist.
    m_identifyButton->setEnabled(bool(identifyWindowFactory()));
    connect(m_identifyButton, &QPushButton::clicked, this, &TSpectrumDisplay::identifyButtonClick);
    m_massSetButton->setEnabled(bool(massSetHandler()));
    connect(m_massSetButton, &QPushButton::clicked, this, [this] {
        if (const MassSetHandler &handler = massSetHandler())
            handler(*this);
    });
    pl->addWidget(m_identifyButton, row, 0);
    pl->addWidget(m_massSetButton, row, 1);
    // Hidden until "peak parameters" is ticked. fitSidePanel still counts this group, so ticking
    // it does not widen the panel.
    m_peakPar->setVisible(false);
    side->addWidget(m_peakPar);
    side->addStretch();

    // Value labels keep room for the widest text their formats usually give, so a new value does
    // not push its unit out of the panel.
    for (QLabel *l : {m_resolutionLabel, m_tofLabel, m_massLabel, m_areaLabel, m_countLabel, m_rawAreaLabel,
                      m_rawCountLabel})
        l->setMinimumWidth(l->fontMetrics().horizontalAdvance(QStringLiteral("-0.00000E+00")));
    m_ticPerEx->setMinimumWidth(
        m_ticPerEx->fontMetrics().horizontalAdvance(QStringLiteral("0,000,000 ions/ex.")));
    m_ticCps->setMinimumWidth(m_ticCps->fontMetrics().horizontalAdvance(QStringLiteral("0.000000E+00 cps")));

    // The side panel scrolls when the window is lower than the panel, so the chart and the
    // controls under it keep the whole height at the compact default size.
    auto *sidePanel = new QWidget;
    sidePanel->setLayout(side);
    m_sideScroll = new QScrollArea(this);
    m_sideScroll->setObjectName(QStringLiteral("SidePanelScrollArea"));
    m_sideScroll->setWidget(sidePanel);
    m_sideScroll->setWidgetResizable(true);
    m_sideScroll->setFrameShape(QFrame::NoFrame);
    m_sideScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sideScroll->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    // Called before anything is shown. The width covers the hidden peak parameters group, and
    // later calls from RedrawDisplay only ever widen the panel.
    fitSidePanel();

    auto *top = new QHBoxLayout(this);
    top->addLayout(yPanel);
    top->addLayout(centre, 1);
    top->addWidget(m_sideScroll);
}

// Example: groups with size hints of 180 and 200 px inside 9 px margins need 218 px; a 17 px
// scroll bar makes 235. setFixedWidth also raises the minimum width, so a later, narrower result
// is ignored.
void TSpectrumDisplay::fitSidePanel()
{
    // The panel is as wide as its widest group, the hidden peak parameters included, plus the
    // vertical scroll bar it shows when the window is low. It only grows, so it does not jump
    // with every new value.
    QWidget *panel = m_sideScroll->widget();
    const QMargins m = panel->layout()->contentsMargins();
    int width = panel->sizeHint().width();
    // The groups are direct children of the panel because setting the layout reparented them. A
    // hidden group's size hint still counts.
    for (QWidget *group : panel->findChildren<QGroupBox *>(Qt::FindDirectChildrenOnly))
        width = std::max(width, group->sizeHint().width() + m.left() + m.right());
    width += m_sideScroll->verticalScrollBar()->sizeHint().width();
    if (width > m_sideScroll->minimumWidth())
        m_sideScroll->setFixedWidth(width);
}

void TSpectrumDisplay::buildMenus()
{
    auto action = [this](QMenu *menu, const char *name, const char *text) {
        QAction *a = menu->addAction(QString::fromLatin1(text));
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    m_spectrumMenu = new QMenu(this);
    m_spectrumMenu->setObjectName(QStringLiteral("SpectrumPopupMenu"));
    m_exportRaw = action(m_spectrumMenu, "ExportRawSpectra", "Export raw spectra to text file (Ch1/Ch2)");
    m_exportCombined =
        action(m_spectrumMenu, "ExportCombinedSpectrum", "Export combined spectrum to text file");
    m_exportSum = action(m_spectrumMenu, "ExportSumSpectrum", "Export average spectrum to text file");
    m_exportSticks = action(m_spectrumMenu, "ExportStickSpectrum", "Export stick spectrum to text file");
    m_useAsBackground = action(m_spectrumMenu, "UseAsBackground", "Use this spectrum as background");
    m_resetBackground = action(m_spectrumMenu, "Resetbackground", "Reset background");
    m_searchNist = action(m_spectrumMenu, "SearchNist", "NIST library search");
    connect(m_exportRaw, &QAction::triggered, this, [this] {
        exportSpectra({SpectrumTrace::Ch1, SpectrumTrace::Ch2});
    });
    connect(m_exportCombined, &QAction::triggered, this,
            [this] { exportSpectra({SpectrumTrace::Combined}); });
    connect(m_exportSum, &QAction::triggered, this, [this] { exportSpectra({SpectrumTrace::Average}); });
    connect(m_exportSticks, &QAction::triggered, this, &TSpectrumDisplay::exportSticks);
    connect(m_useAsBackground, &QAction::triggered, this, &TSpectrumDisplay::useAsBackgroundClick);
    connect(m_resetBackground, &QAction::triggered, this, &TSpectrumDisplay::resetBackgroundClick);
    connect(m_searchNist, &QAction::triggered, this, &TSpectrumDisplay::searchNistClick);

    m_peakTypeMenu = new QMenu(this);
    m_peakTypeMenu->setObjectName(QStringLiteral("PeakTypePopupMenu"));
    // An action group is exclusive by default, so exactly one of the three shapes is ticked at a
    // time.
    auto *shapes = new QActionGroup(m_peakTypeMenu);
    m_gaussian = action(m_peakTypeMenu, "Gaussian1", "Gaussian");
    m_lorentzian = action(m_peakTypeMenu, "Lorentzian1", "Lorentzian");
    m_pseudoVoigt = action(m_peakTypeMenu, "PseudoVoigt1", "Pseudo Voigt");
    for (QAction *a : {m_gaussian, m_lorentzian, m_pseudoVoigt}) {
        a->setCheckable(true);
        shapes->addAction(a);
        connect(a, &QAction::triggered, this, &TSpectrumDisplay::applyPeakTypeMenu);
    }
    m_peakTypeMenu->addSeparator()->setEnabled(false);
    m_fitBaseline = action(m_peakTypeMenu, "fitbaseline1", "fit baseline");
    m_asymmetric = action(m_peakTypeMenu, "asymmetric1", "asymmetric");
    for (QAction *a : {m_fitBaseline, m_asymmetric}) {
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, &TSpectrumDisplay::applyPeakTypeMenu);
    }
    m_peakTypeMenu->addSeparator();
    m_detach = action(m_peakTypeMenu, "detach1", "detach peak fit");
    // Enabled only in updatePeakTypePopupItems, right before the menu pops up.
    m_detach->setEnabled(false);
    connect(m_detach, &QAction::triggered, this, &TSpectrumDisplay::detachPeakFit);

    m_xAxisMenu = new QMenu(this);
    m_xAxisMenu->setObjectName(QStringLiteral("XaxisPopupMenu"));
    const char *units[4][2] = {{"SampleIndexMenuItem", "sample index"},
                               {"MassMenuItem", "mass"},
                               {"TofMenuItem", "TOF"},
                               {"FreqMenuItem", "frequency"}};
    // The row index u is passed to chooseXUnit as the unit code, so the rows must stay in this
    // order.
    for (int u = 0; u < 4; ++u)
        connect(action(m_xAxisMenu, units[u][0], units[u][1]), &QAction::triggered, this,
                [this, u] { chooseXUnit(u); });
}

// Returns nullptr for None and any other value; callers that loop over the six real traces never
// get null.
QCPGraph *TSpectrumDisplay::traceGraph(SpectrumTrace t) const
{
    switch (t) {
    case SpectrumTrace::Ch1:
        return m_traces[sCh1];
    case SpectrumTrace::Ch2:
        return m_traces[sCh2];
    case SpectrumTrace::Combined:
        return m_traces[sCombined];
    case SpectrumTrace::Average:
        return m_traces[sAverage];
    case SpectrumTrace::Combined2:
        return m_traces[sCombined2];
    case SpectrumTrace::Average2:
        return m_traces[sAverage2];
    default:
        return nullptr;
    }
}

// Points into the host's cache, so the pointed-to data changes whenever the cache is refilled.
// Returns nullptr for None, which EvaluatePeak and useAsBackgroundClick check for.
const std::vector<double> *TSpectrumDisplay::traceArray(SpectrumTrace t) const
{
    TDataCache &c = host()->cache();
    switch (t) {
    case SpectrumTrace::Ch1:
        return &c.RawCh1;
    case SpectrumTrace::Ch2:
        return &c.RawCh2;
    case SpectrumTrace::Combined:
        return &c.TofSpectrum;
    case SpectrumTrace::Average:
        return &c.SumSpectrum;
    case SpectrumTrace::Combined2:
        return &c.TofSpectrum2;
    case SpectrumTrace::Average2:
        return &c.SumSpectrum2;
    default:
        return nullptr;
    }
}

// The raw channels ignore the first/second choice. The combined and average traces also need their
// TOF's box, so for example Average2 is shown only when both "Average" and "2nd" are ticked.
bool TSpectrumDisplay::traceShown(SpectrumTrace t) const
{
    switch (t) {
    case SpectrumTrace::Ch1:
        return m_ch1->isChecked();
    case SpectrumTrace::Ch2:
        return m_ch2->isChecked();
    case SpectrumTrace::Combined:
        return m_combined->isChecked() && m_primary->isChecked();
    case SpectrumTrace::Average:
        return m_sum->isChecked() && m_primary->isChecked();
    case SpectrumTrace::Combined2:
        return m_combined->isChecked() && m_secondary->isChecked();
    case SpectrumTrace::Average2:
        return m_sum->isChecked() && m_secondary->isChecked();
    default:
        return false;
    }
}

// Returns None for null and for any plottable that is not one of the six traces, such as the
// sticks, the fit curve or the borders.
SpectrumTrace TSpectrumDisplay::traceOf(QCPAbstractPlottable *p) const
{
    const SpectrumTrace all[] = {SpectrumTrace::Ch1,     SpectrumTrace::Ch2,       SpectrumTrace::Combined,
                                 SpectrumTrace::Average, SpectrumTrace::Combined2, SpectrumTrace::Average2};
    for (SpectrumTrace t : all)
        if (p != nullptr && traceGraph(t) == p)
            return t;
    return SpectrumTrace::None;
}

// Rebuilds everything from the cache in a fixed order: captions, traces, sticks, borders, then the
// peak fit (whose curve places the border crosses), the isotope pattern, panel width, axis format
// and scroll bar. The chart is drawn last, unless rescaleAll holds it.
void TSpectrumDisplay::RedrawDisplay()
{
    TDataCache &c = host()->cache();
    const NumberSeparators sep = localeSeparators();

    m_specInfo->setTitle(QString::fromStdString(spectrumCaption(V)));
    // Without a result, the TIC labels keep their last text.
    if (auto tic = ticTexts(V, host()->tofSpectrumSum(), sep)) {
        m_ticPerEx->setText(QString::fromStdString(tic->PerExtraction));
        m_ticCps->setText(QString::fromStdString(tic->PerSecond));
    }
    // Keeps the box in step with V, which other code may change, without sending any signal from
    // the box.
    if (m_applyAvgCheckBox->isChecked() != V.ApplyAvgToSpectrum) {
        const QSignalBlocker block(m_applyAvgCheckBox);
        m_applyAvgCheckBox->setChecked(V.ApplyAvgToSpectrum);
    }
    // The libraries deliver the unit label as UTF-8 ("µs" is C2 B5).
    m_chart->xAxis->setLabel(
        QString::fromUtf8(V.XAxisLabel, int(strnlen(V.XAxisLabel, sizeof V.XAxisLabel))));
    // Without a second TOF, "1st" is forced on and "2nd" off, so no second-TOF trace can stay
    // shown after the boxes are hidden.
    if (V.HasSecondTof) {
        m_primary->setVisible(true);
        m_secondary->setVisible(true);
    } else {
        m_primary->setChecked(true);
        m_primary->setVisible(false);
        m_secondary->setChecked(false);
        m_secondary->setVisible(false);
    }

    fillTraces();
    const bool sticks = m_sticksBox->isChecked();
    // A count of zero empties the curve when "Sticks" is unticked, so hidden sticks hold no
    // points.
    setCurveData(m_sticks, c.StickX.data(), c.StickY.data(),
                 sticks ? std::min(c.StickX.size(), c.StickY.size()) : 0);
    setCurveData(m_sticks2, c.StickX2.data(), c.StickY2.data(),
                 sticks ? std::min(c.StickX2.size(), c.StickY2.size()) : 0);
    m_sticks->setVisible(sticks);
    m_sticks2->setVisible(sticks);

    fillBorders();

    m_fitCurve->data()->clear();
    m_fitBorder->data()->clear();
    m_fitCurve->setVisible(false);
    m_fitBorder->setVisible(false);
    if (m_resolutionCheckBox->isChecked()) {
        EvaluatePeak();
        const auto &fx = m_fit.FitCurveX;
        const auto &fy = m_fit.FitCurveY;
        // The crosses go on the first and last points of the fit curve that EvaluatePeak just
        // made. An empty curve leaves them cleared and hidden.
        if (!fx.empty()) {
            const double bx[2] = {fx.front(), fx.back()};
            const double by[2] = {fy.front(), fy.back()};
            setCurveData(m_fitBorder, bx, by, 2);
            m_fitBorder->setVisible(true);
        }
    } else {
        // With "peak parameters" off, the first eight entries of the host's fit results are zeroed
        // so nothing reads a stale fit.
        double *r = host()->peakFitResult();
        std::fill(r, r + 8, 0.0);
    }
    fillIsotopePattern();

    fitSidePanel();
    updateLeftAxisFormat();
    updateScrollBar();
    // Set only inside rescaleAll, whose steps redraw several times; only its final RedrawDisplay
    // draws the chart.
    if (!m_replotHeld)
        m_chart->redraw();
    emit redrawn();
}

// Refills the traces for the current view with the new setting; nothing here redraws the chart.
void TSpectrumDisplay::setColumnDecimation(bool on)
{
    m_decimate = on;
    fillTraces();
}

namespace {

// New values for a graph that holds the same keys in the same order: only the values are written.
// False (the graph partly written) when the count differs or a value is not finite.
bool setGraphValues(QCPGraph *graph, const double *y, size_t n)
{
    QSharedPointer<QCPGraphDataContainer> data = graph->data();
    if (data->size() != qsizetype(n))
        return false;
    auto it = data->begin();
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(y[i]))
            return false;
        // Values are written in place and the keys are left alone, so the container is not sorted
        // again. This matches because m_graphKeys is only kept for ascending keys.
        it[qsizetype(i)].value = y[i];
    }
    return true;
}

} // namespace

void TSpectrumDisplay::fillTraces()
{
    // Shown traces get their points (in place when the count is unchanged); the others are
    // emptied and hidden. Clicks and the peak evaluation work on the cache arrays, not on these.
    TDataCache &c = host()->cache();
    // The view filled for is recorded so the afterLayout hook in buildChart can tell when a refill
    // is due.
    const QCPRange xr = m_chart->xAxis->range();
    const int columns = m_chart->axisRect()->width();
    m_filledLo = xr.lower;
    m_filledHi = xr.upper;
    m_filledColumns = columns;
    // Decimation bins by equal key steps per pixel column, which holds only on a linear x axis; on
    // a log axis every sample is given to the graph.
    const bool decimate = m_decimate && m_chart->xAxis->scaleType() == QCPAxis::stLinear;
    struct Axis
    {
        const std::vector<double> *X;
        uint64_t Generation;
        Series Traces[2];
    };
    const Axis axes[3] = {{&c.RawXaxis, c.RawXaxisGeneration, {sCh1, sCh2}},
                          {&c.SpecXaxis, c.SpecXaxisGeneration, {sCombined, sAverage}},
                          {&c.SpecXaxis2, c.SpecXaxis2Generation, {sCombined2, sAverage2}}};
    const SpectrumTrace traceOfSeries[sCount] = {SpectrumTrace::Ch1,       SpectrumTrace::Ch2,
                                                 SpectrumTrace::Combined,  SpectrumTrace::Average,
                                                 SpectrumTrace::Combined2, SpectrumTrace::Average2};
    for (size_t a = 0; a < 3; ++a) {
        const std::vector<double> &x = *axes[a].X;
        // What is known of the keys holds while the cache's writers leave them alone.
        KeyState &keys = m_keys[a];
        // Example: the same pointer and size with a generation bumped by a cache writer still
        // counts as new keys. The ascending check is redone and the decimation's saved stops are
        // dropped.
        if (keys.X != x.data() || keys.N != x.size() || keys.Generation != axes[a].Generation) {
            keys.X = x.data();
            keys.N = x.size();
            keys.Generation = axes[a].Generation;
            keys.Checked = false;
            keys.Stops.reset();
        }
        // Whether the keys can be binned: checked once per change of them, and only for the keys
        // of shown traces.
        auto ascending = [&keys] {
            if (!keys.Checked) {
                keys.Ascending = ascendingKeys(keys.X, keys.N);
                keys.Checked = true;
            }
            return keys.Ascending;
        };
        Series shown[2];
        const double *ys[2];
        size_t count = 0, n = 0;
        // Decimates every queued trace of one length in a single pass over the shared keys. A
        // trace that came out reduced to column extremes gets its dense view, so SpanGraph may
        // draw it as spans.
        auto flush = [&] {
            if (count == 0)
                return;
            decimateAscendingToColumns(x.data(), ys, count, n, xr.lower, xr.upper, columns,
                                       m_decimated.data(), ScanLanes::Best, &keys.Stops);
            for (size_t k = 0; k < count; ++k) {
                SpanGraph *g = m_traces[shown[k]];
                setGraphData(g, m_decimated[k].X.data(), m_decimated[k].Y.data(), m_decimated[k].X.size());
                // Reduced to column extremes: drawn as spans while this view stays.
                if (m_decimated[k].Reduced)
                    g->setDenseView(xr.lower, xr.upper, columns);
            }
            count = 0;
        };
        for (Series s : axes[a].Traces) {
            SpanGraph *g = m_traces[s];
            // Cleared first, so a graph never draws spans for a view its current data was not
            // reduced for. Only flush sets it again.
            g->setDenseView(0, 0, 0);
            const std::vector<double> *y = traceArray(traceOfSeries[s]);
            if (!traceShown(traceOfSeries[s])) {
                g->data()->clear();
                g->setVisible(false);
                m_graphKeys[s] = {};
                continue;
            }
            g->setVisible(true);
            const size_t yn = std::min(x.size(), y->size());
            if (decimate && ascending()) {
                // Traces of one length go through the columns together.
                if (count > 0 && yn != n)
                    flush();
                shown[count] = s;
                ys[count++] = y->data();
                n = yn;
                // The graph is about to hold decimated points, not these keys, so the in-place
                // value path must not match it later.
                m_graphKeys[s] = {};
                continue;
            }
            // Every sample: while the graph holds these very keys in order, only the values change.
            const GraphKeys held{x.data(), yn, keys.Generation};
            if (m_graphKeys[s] == held && setGraphValues(g, y->data(), yn))
                continue;
            setGraphData(g, x.data(), y->data(), yn);
            // Remembered only when the graph kept all yn points and the keys ascend, so that the
            // container's index i is sample i for setGraphValues.
            m_graphKeys[s] = g->data()->size() == qsizetype(yn) && ascending() ? held : GraphKeys{};
        }
        // Queued traces are decimated even when no length change forced an earlier flush.
        flush();
    }
}

void TSpectrumDisplay::setIdentifyWindowFactory(IdentifyWindowFactory factory)
{
    identifyWindowFactory() = std::move(factory);
}

// The window is made once and reused. A missing factory, or one that returns nullptr, leaves the
// button doing nothing.
void TSpectrumDisplay::identifyButtonClick()
{
    if (m_identifyWindow == nullptr) {
        if (!identifyWindowFactory())
            return;
        m_identifyWindow = identifyWindowFactory()(*this);
        if (m_identifyWindow == nullptr)
            return;
    }
    m_identifyWindow->show();
    m_identifyWindow->raise();
    m_identifyWindow->activateWindow();
}

// samples are sample positions on the axis given by tof. fillIsotopePattern converts them into the
// current x unit.
void TSpectrumDisplay::setIsotopePattern(std::vector<double> samples, std::vector<double> y, int32_t tof)
{
    m_patternSamples = std::move(samples);
    m_patternY = std::move(y);
    m_patternTof = tof;
    fillIsotopePattern();
    m_chart->replot();
}

void TSpectrumDisplay::clearIsotopePattern()
{
    m_patternSamples.clear();
    m_patternY.clear();
    fillIsotopePattern();
    m_chart->replot();
}

void TSpectrumDisplay::fillIsotopePattern()
{
    // Kept in sample positions, so a change of unit or calibration puts it where its samples are.
    const size_t n = m_identifyWindow != nullptr ? std::min(m_patternSamples.size(), m_patternY.size()) : 0;
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = ConvertSpectrumX(V, m_patternSamples[i], XUnitSampleIndex, V.XAxisType, m_patternTof);
    setCurveData(m_isotope, x.data(), m_patternY.data(), n);
    m_isotope->setVisible(n > 0);
}

void TSpectrumDisplay::fillBorders()
{
    const bool shown = m_bordersBox->isChecked();
    m_borders->setVisible(shown);
    m_borderBars->setVisible(shown);
    TDataCache &c = host()->cache();
    std::vector<std::string> marks;
    if (shown) {
        const QCPRange r = m_chart->yAxis->range();
        // The y range is passed so the border texts can be placed within the visible height;
        // computeBorders returns one text per border.
        marks = computeBorders(V, c, {r.lower, r.upper}, V.SpectrumLogScale, localeSeparators());
    }
    // Error bars pair with the points by index, so the points go in sorted by x.
    const size_t n = shown ? std::min({c.BorderX.size(), c.BorderY.size(), c.BorderHalfWidth.size()}) : 0;
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    // Stable sorting keeps borders with equal x in their cache order. The sort is needed because
    // set(…, true) below tells the graph the points are already sorted.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return c.BorderX[a] < c.BorderX[b]; });
    QVector<QCPGraphData> points;
    QVector<double> errors;
    for (size_t k : order) {
        // A point with a non-finite coordinate is skipped together with its error, so points and
        // errors stay paired by index.
        if (!std::isfinite(c.BorderX[k]) || !std::isfinite(c.BorderY[k]))
            continue;
        points.append(QCPGraphData(c.BorderX[k], c.BorderY[k]));
        errors.append(c.BorderHalfWidth[k]);
    }
    m_borders->data()->set(points, true);
    m_borderBars->setData(errors);

    if (shown)
        m_borderMarks->setMarks(c.BorderX, c.BorderY, marks);
    else
        m_borderMarks->setMarks({}, {}, {});
    updateBorderMarkVisibility();
}

void TSpectrumDisplay::EvaluatePeak()
{
    // The labels that describe a fit are emptied first, so a failed evaluation shows none.
    m_tofLabel->clear();
    m_massLabel->clear();
    m_areaLabel->clear();
    m_resolutionLabel->clear();
    m_identifyButton->setVisible(false);
    m_massSetButton->setVisible(false);

    SpectrumTrace t = SpectrumTrace::None;
    // Trace choice: the clicked trace while it is shown, else the combined, else the average. If
    // none is shown, t stays None, in.Y stays unset and evaluatePeak works on no data.
    if (m_selectedTrace != SpectrumTrace::None && traceShown(m_selectedTrace))
        t = m_selectedTrace;
    else if (traceShown(SpectrumTrace::Combined))
        t = SpectrumTrace::Combined;
    else if (traceShown(SpectrumTrace::Average))
        t = SpectrumTrace::Average;
    m_evaluatedTrace = t;

    PeakEvaluationInput in;
    in.Trace = t;
    if (const std::vector<double> *y = traceArray(t)) {
        in.Y = y->data();
        in.Count = y->size();
    }
    const QCPRange xr = m_chart->xAxis->range();
    in.AxisMin = xr.lower;
    in.AxisMax = xr.upper;
    in.UseAvgSettings = m_applyAvgCheckBox->isChecked();
    in.AcquisitionLoopRunning = host()->acquisitionLoopRunning();
    in.Separators = localeSeparators();
    // m_fit persists across calls, carrying the fit range and whether it was fixed by a drag, and
    // receives the new fit curve.
    const PeakEvaluationResult r = evaluatePeak(V, in, m_fit);

    double *pfr = host()->peakFitResult();
    // The host's maximum is updated only when one was found; otherwise it keeps its last value.
    if (r.MaxFound) {
        host()->peakMaximum()[0] = r.MaxInt;
        host()->peakMaximum()[1] = r.MaxPos;
    }
    // Without a fit, the labels cleared above stay empty and the host's fit results keep their
    // last values.
    if (!r.Fitted) {
        m_fitCurve->data()->clear();
        m_fitCurve->setVisible(false);
        return;
    }
    setCurveData(m_fitCurve, m_fit.FitCurveX.data(), m_fit.FitCurveY.data(), m_fit.FitCurveX.size());
    m_fitCurve->setVisible(true);
    // Red crosses mark a range fixed by dragging, orange one chosen by the fit.
    const QColor borderColour = rgb(m_fit.FitRangeFixed ? 0xFF0000 : 0xFF8000);
    m_fitBorder->setPen(QPen(borderColour, 3));
    m_fitBorder->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssCross, QPen(borderColour, 3), QBrush(), 9));

    m_ppLabel1->setText(QString::fromStdString(r.PPLabel1));
    m_label2->setText(QString::fromStdString(r.UnitLabel));
    m_tofLabel->setText(QString::fromStdString(r.TofLabel));
    m_massLabel->setText(QString::fromStdString(r.MassLabel));
    m_areaLabel->setText(QString::fromStdString(r.AreaLabel));
    m_rawAreaLabel->setText(QString::fromStdString(r.RawAreaLabel));
    m_resolutionLabel->setText(QString::fromStdString(r.ResolutionLabel));
    m_countLabel->setText(QString::fromStdString(r.CountLabel));
    m_rawCountLabel->setText(QString::fromStdString(r.RawCountLabel));
    m_identifyButton->setVisible(r.ShowSetAndId);
    m_massSetButton->setVisible(r.ShowSetAndId);

    std::copy(r.PeakFitResult.begin(), r.PeakFitResult.end(), pfr);
    if (r.Publish)
        host()->publishPeakFit(r.PeakFitResult.data());
    // The optimizer steps only when the evaluation asks for it and the host has a merit parser to
    // score the result.
    if (r.OptimizerStepDue && host()->hasMeritParser())
        host()->voltageOptimizerStep();
}

// Moves the crosses vertically onto the current fit curve after a drag. The first cross takes the
// curve's value at its smaller-x end and the second its value at the larger-x end. An empty curve
// puts both at 0.
void TSpectrumDisplay::placeFitBordersOnCurve()
{
    auto data = m_fitBorder->data();
    if (data->size() < 2)
        return;
    const auto &fx = m_fit.FitCurveX;
    const auto &fy = m_fit.FitCurveY;
    double y0 = 0, y1 = 0;
    if (!fx.empty()) {
        const bool descending = fx.front() > fx.back();
        y0 = descending ? fy.back() : fy.front();
        y1 = descending ? fy.front() : fy.back();
    }
    auto it = data->begin();
    it->value = y0;
    (it + 1)->value = y1;
}

// Moves one cross and fixes the fit range between both crosses in sample indices, on the TOF the
// fit uses. Example: crosses converted to samples 10520 and 10400 give the range 10400..10520, so
// dragging one past the other simply swaps the ends. The chart is replotted without refilling the
// traces.
void TSpectrumDisplay::dragFitBorder(int cross, double x)
{
    auto data = m_fitBorder->data();
    if (data->size() < 2 || cross < 0 || cross > 1)
        return;
    (data->begin() + cross)->key = x;
    const double other = (data->begin() + (1 - cross))->key;
    m_fit.FitRangeFixed = true;
    const int32_t a = truncIndex(ConvertSpectrumX(V, x, V.XAxisType, XUnitSampleIndex, V.FitOnSecondTof));
    const int32_t b = truncIndex(ConvertSpectrumX(V, other, V.XAxisType, XUnitSampleIndex, V.FitOnSecondTof));
    m_fit.FitRangeStart = std::min(a, b);
    m_fit.FitRangeEnd = std::max(a, b);
    EvaluatePeak();
    placeFitBordersOnCurve();
    m_chart->replot();
}

// Uses the graphs' visible flags set by fillTraces, but the full cache arrays rather than the
// decimated points, over the current x range. Both stick sets count whenever the sticks curve is
// visible.
YExtent TSpectrumDisplay::visibleYExtent() const
{
    TDataCache &c = host()->cache();
    std::vector<VisibleTrace> traces;
    const SpectrumTrace all[] = {SpectrumTrace::Ch1,     SpectrumTrace::Ch2,       SpectrumTrace::Combined,
                                 SpectrumTrace::Average, SpectrumTrace::Combined2, SpectrumTrace::Average2};
    for (SpectrumTrace t : all)
        if (traceGraph(t)->visible())
            traces.push_back({nullptr, traceArray(t), false});
    if (m_sticks->visible()) {
        traces.push_back({&c.StickX, &c.StickY, true});
        traces.push_back({&c.StickX2, &c.StickY2, true});
    }
    const QCPRange xr = m_chart->xAxis->range();
    return visibleYRange(V, {xr.lower, xr.upper}, traces);
}

void TSpectrumDisplay::updateScrollBar()
{
    const QCPRange xr = m_chart->xAxis->range();
    const ScrollBarState st = scrollBarFor(V, {xr.lower, xr.upper});
    // Signals are blocked so setting the value does not call scrollBarMoved, which would move the
    // view and redraw again.
    const QSignalBlocker block(m_scrollBar);
    m_scrollBar->setRange(0, st.Maximum);
    m_scrollBar->setPageStep(std::max(st.LargeStep, 1));
    m_scrollBar->setSingleStep(std::max(st.SmallStep, 1));
    m_scrollBar->setValue(st.Position);
}

void TSpectrumDisplay::scrollBarMoved(int p)
{
    const QCPRange xr = m_chart->xAxis->range();
    const ScrollMove m = scrollTo(V, {xr.lower, xr.upper}, p);
    m_chart->xAxis->setRange(m.Axis.Min, m.Axis.Max);
    {
        const QSignalBlocker block(m_scrollBar);
        // Blocked for the same reason; the full range and value are set in updateScrollBar during
        // the redraw that follows.
        m_scrollBar->setPageStep(m.PageSize);
    }
    RedrawDisplay();
}

void TSpectrumDisplay::updateLeftAxisFormat()
{
    QCPAxis *axis = m_chart->yAxis;
    // An existing ticker of the right kind is kept, so its settings survive a redraw.
    if (axis->scaleType() == QCPAxis::stLogarithmic) {
        if (axis->ticker().dynamicCast<TLogAxisTicker>().isNull())
            axis->setTicker(QSharedPointer<QCPAxisTicker>(new TLogAxisTicker));
        return;
    }
    QSharedPointer<TLinearAxisTicker> linear = axis->ticker().dynamicCast<TLinearAxisTicker>();
    if (linear.isNull()) {
        linear.reset(new TLinearAxisTicker);
        axis->setTicker(linear);
    }
    // Exponent labels for narrow ranges, for example a span of 0 to 0.005 mV.
    linear->setExponentLabels(axis->range().size() < 0.01);
}

void TSpectrumDisplay::updateBorderMarkVisibility()
{
    // The marks item itself leaves out the marks that are out of view.
    m_borderMarks->setVisible(m_borders->visible());
}

void TSpectrumDisplay::setLogAxis(bool log)
{
    V.SpectrumLogScale = log;
    m_chart->yAxis->setScaleType(log ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
    m_chart->yAxis->grid()->setSubGridVisible(log);
    updateLeftAxisFormat();
}

// Counts every plottable, including sticks, fit curves and borders, not only the six traces.
bool TSpectrumDisplay::anySeriesVisible() const
{
    for (int i = 0; i < m_chart->plottableCount(); ++i)
        if (m_chart->plottable(i)->visible())
            return true;
    return false;
}

void TSpectrumDisplay::buttonXClick()
{
    if (!anySeriesVisible())
        return;
    // The full range comes from the extent of the chart's data, so it covers only what fillTraces
    // has loaded.
    const AxisRange r = xFullRange(ChartXExtent(m_chart));
    m_chart->xAxis->setRange(r.Min, r.Max);
    updateScrollBar();
    RedrawDisplay();
}

void TSpectrumDisplay::buttonXdiv2Click()
{
    if (!anySeriesVisible())
        return;
    const QCPRange xr = m_chart->xAxis->range();
    // No result means no change: the range and the chart stay as they are.
    if (auto r = xHalf({xr.lower, xr.upper})) {
        m_chart->xAxis->setRange(r->Min, r->Max);
        RedrawDisplay();
    }
}

void TSpectrumDisplay::buttonXtimes2Click()
{
    if (!anySeriesVisible())
        return;
    const QCPRange xr = m_chart->xAxis->range();
    if (auto r = xDouble({xr.lower, xr.upper})) {
        m_chart->xAxis->setRange(r->Min, r->Max);
        RedrawDisplay();
    }
}

void TSpectrumDisplay::buttonYClick()
{
    if (!anySeriesVisible())
        return;
    const YExtent e = visibleYExtent();
    // An extent of 0 to 0, for example no visible data in view, leaves the y range alone but still
    // redraws.
    if (e.YMin == 0 && e.YMax == 0)
        return;
    const bool log = m_chart->yAxis->scaleType() == QCPAxis::stLogarithmic;
    const QCPRange yr = m_chart->yAxis->range();
    if (auto r = yFit(YRuleKind::Spectrum, log, e, {yr.lower, yr.upper}))
        m_chart->yAxis->setRange(r->Min, r->Max);
    RedrawDisplay();
}

void TSpectrumDisplay::buttonYtimes2Click()
{
    if (!anySeriesVisible())
        return;
    const bool log = m_chart->yAxis->scaleType() == QCPAxis::stLogarithmic;
    const QCPRange yr = m_chart->yAxis->range();
    const AxisRange r = yDouble(YRuleKind::Spectrum, log, visibleYExtent().YMin, {yr.lower, yr.upper});
    m_chart->yAxis->setRange(r.Min, r.Max);
    RedrawDisplay();
}

void TSpectrumDisplay::buttonYdiv2Click()
{
    if (!anySeriesVisible())
        return;
    const bool log = m_chart->yAxis->scaleType() == QCPAxis::stLogarithmic;
    const QCPRange yr = m_chart->yAxis->range();
    const AxisRange r = yHalf(YRuleKind::Spectrum, log, visibleYExtent().YMin, {yr.lower, yr.upper});
    m_chart->yAxis->setRange(r.Min, r.Max);
    RedrawDisplay();
}

void TSpectrumDisplay::logCheckBoxClick()
{
    if (m_logCheckBox->isChecked()) {
        const QCPRange yr = m_chart->yAxis->range();
        // The switch to log may first change the range (yLogSwitchOn decides whether to), so the
        // log axis does not start on a range it cannot show.
        if (auto r = yLogSwitchOn(YRuleKind::Spectrum, visibleYExtent(), {yr.lower, yr.upper}))
            m_chart->yAxis->setRange(r->Min, r->Max);
        setLogAxis(true);
        RedrawDisplay();
    } else {
        setLogAxis(false);
        // Back to linear, the y range is fitted to the visible data again.
        buttonYClick();
    }
}

void TSpectrumDisplay::rescaleAll()
{
    {
        // The steps only work out the ranges; the chart is drawn once, at the end.
        const QScopedValueRollback hold(m_replotHeld, true);
        // "Average" is ticked for the steps below so its trace counts toward the full ranges, then
        // set back. The rollback clears m_replotHeld when the block ends, before the final redraw
        // draws the chart.
        const bool old = m_sum->isChecked();
        m_sum->setChecked(true);
        RedrawDisplay();
        buttonXClick();
        buttonYClick();
        m_sum->setChecked(old);
    }
    RedrawDisplay();
}

void TSpectrumDisplay::setApplyAvgVisible(bool visible)
{
    m_applyAvgCheckBox->setVisible(visible);
}

void TSpectrumDisplay::daqStateChanged(int32_t daqState)
{
    // In state 2 the "use avg. settings" box is hidden and the channel boxes are enabled; any
    // other state shows the box and leaves the channel boxes as they are.
    setApplyAvgVisible(daqState != 2);
    if (daqState == 2)
        setChannelBoxesEnabled(true);
}

void TSpectrumDisplay::setChannelBoxesEnabled(bool enabled)
{
    m_ch1->setEnabled(enabled);
    m_ch2->setEnabled(enabled);
}

void TSpectrumDisplay::selectTrace(SpectrumTrace trace)
{
    m_selectedTrace = trace;
    // Recorded so "Use this spectrum as background" is offered only after a trace was clicked
    // since the last right press.
    m_traceClicked = true;
    RedrawDisplay();
}

void TSpectrumDisplay::updateSpectrumPopupItems()
{
    TDataCache &c = host()->cache();
    m_exportRaw->setEnabled(anyPositive(c.RawCh1) || anyPositive(c.RawCh2));
    m_exportCombined->setEnabled(anyPositive(c.TofSpectrum));
    m_exportSum->setEnabled(anyPositive(c.SumSpectrum));
    m_exportSticks->setEnabled(anyPositive(c.StickY));
    m_searchNist->setEnabled(V.NistAvailable);
    // Only the first-TOF combined or average trace can become the background.
    m_useAsBackground->setEnabled(m_traceClicked && (m_selectedTrace == SpectrumTrace::Combined ||
                                                     m_selectedTrace == SpectrumTrace::Average));
    m_resetBackground->setEnabled(true);
}

void TSpectrumDisplay::updatePeakTypePopupItems()
{
    const PeakTypeTicks t = peakTypeTicks(V.PeakType);
    m_gaussian->setChecked(t.Shape == 0);
    m_lorentzian->setChecked(t.Shape == 1);
    m_pseudoVoigt->setChecked(t.Shape == 2);
    m_fitBaseline->setChecked(t.FitBaseline);
    m_asymmetric->setChecked(t.Asymmetric);
    // Only the two traces that are whole spectra of the cache can be fitted on their own.
    m_detach->setEnabled(bool(peakFitWindowFactory()) && m_resolutionCheckBox->isChecked() &&
                         detachableTrace(m_evaluatedTrace));
}

void TSpectrumDisplay::setPeakFitWindowFactory(PeakFitWindowFactory factory)
{
    peakFitWindowFactory() = std::move(factory);
}

void TSpectrumDisplay::detachPeakFit()
{
    // The menu's conditions are checked again in case something changed after the menu opened.
    if (!peakFitWindowFactory() || !m_resolutionCheckBox->isChecked() || !detachableTrace(m_evaluatedTrace))
        return;
    QWidget *w = peakFitWindowFactory()(*this, m_evaluatedTrace);
    if (w == nullptr)
        return;
    // QPointer turns null when its window is deleted; those entries are dropped before the new
    // window is added.
    std::erase_if(m_detachedFits, [](const QPointer<QWidget> &p) { return p.isNull(); });
    m_detachedFits.emplace_back(w);
    w->show();
}

std::vector<QWidget *> TSpectrumDisplay::detachedFits() const
{
    std::vector<QWidget *> open;
    for (const QPointer<QWidget> &p : m_detachedFits)
        if (!p.isNull())
            open.push_back(p.data());
    return open;
}

const std::vector<double> &TSpectrumDisplay::spectrumXAxis(SpectrumTrace t) const
{
    TDataCache &c = host()->cache();
    // The second-TOF traces have their own x axis; every other trace, the raw channels included,
    // gets the first-TOF axis.
    return t == SpectrumTrace::Combined2 || t == SpectrumTrace::Average2 ? c.SpecXaxis2 : c.SpecXaxis;
}

void TSpectrumDisplay::applyPeakTypeMenu()
{
    // Gaussian is shape 0 and the fallback when neither other shape is ticked.
    const int shape = m_lorentzian->isChecked() ? 1 : m_pseudoVoigt->isChecked() ? 2 : 0;
    V.PeakType = peakTypeCode(shape, m_fitBaseline->isChecked(), m_asymmetric->isChecked());
    RedrawDisplay();
}

void TSpectrumDisplay::chooseXUnit(int32_t unit)
{
    m_xAxisChoice = unit;
    const QCPRange xr = m_chart->xAxis->range();
    // The view's ends are converted from the old unit to the new one. A conversion may reverse
    // their order, hence the min and max.
    const double a = ConvertSpectrumX(V, xr.lower, V.XAxisType, unit, 0);
    const double b = ConvertSpectrumX(V, xr.upper, V.XAxisType, unit, 0);
    m_chart->xAxis->setRange(std::min(a, b), std::max(a, b));
    V.XAxisType = unit;
    // The refill rebuilds the x axes in the new unit and redraws every display.
    host()->refreshAfterSelectionChange();
}

void TSpectrumDisplay::exportSpectra(const std::vector<SpectrumTrace> &traces)
{
    std::vector<ExportTrace> columns;
    for (SpectrumTrace t : traces)
        columns.push_back({traceTitle(t), traceArray(t)});
    const bool avg = m_applyAvgCheckBox->isChecked();
    // The text is built by the lambda given to runTextExport rather than in advance, with the
    // averaging choice read when the menu entry was triggered.
    runTextExport(QStringLiteral("Export mass spectrum to text file"), spectrumExportSuffix(V, columns),
                  [&] { return spectrumExportText(V, host()->dataSourceText(), avg, columns); });
}

void TSpectrumDisplay::exportSticks()
{
    const bool avg = m_applyAvgCheckBox->isChecked();
    runTextExport(QStringLiteral("Export mass spectrum to text file"), stickExportSuffix(V),
                  [&] { return stickExportText(V, host()->cache(), host()->dataSourceText(), avg); });
}

void TSpectrumDisplay::useAsBackgroundClick()
{
    const std::vector<double> *y = traceArray(m_selectedTrace);
    if (y == nullptr)
        return;
    // The copy is needed because the refill below replaces the array that the pointer refers to.
    const std::vector<double> trace = *y; // the refill below replaces the array
    useAsBackground(V, host()->cache(), trace);
    host()->forceRefillAndUpdate();
}

void TSpectrumDisplay::resetBackgroundClick()
{
    resetBackground(host()->cache());
    host()->forceRefillAndUpdate();
}

void TSpectrumDisplay::searchNistClick()
{
    const TDataCache &c = host()->cache();
    std::vector<double> masses, heights;
    // The sticks are stored three points each, with the top second; for example seven points hold
    // two sticks, and the last point is ignored. Only sticks with a positive height are sent to
    // the search.
    const size_t sticks = std::min(c.StickX.size(), c.StickY.size()) / 3;
    for (size_t k = 0; k < sticks; ++k)
        if (c.StickY[3 * k + 1] > 0) {
            masses.push_back(c.StickX[3 * k + 1]);
            heights.push_back(c.StickY[3 * k + 1]);
        }
    VmNistLibrarySearch(int(masses.size()), masses.data(), heights.data(), 1, 0);
}

void TSpectrumDisplay::chartZoomed(const QRect &rect)
{
    // Rectangles narrower or lower than 4 px are ignored and leave the view unchanged.
    if (rect.width() < 4 || rect.height() < 4)
        return;
    QCPAxis *x = m_chart->xAxis, *y = m_chart->yAxis;
    const double x0 = x->pixelToCoord(rect.left()), x1 = x->pixelToCoord(rect.right());
    // Pixel rows grow downwards, so the top edge maps to the larger value; min and max put the
    // range in order.
    const double y0 = y->pixelToCoord(rect.top()), y1 = y->pixelToCoord(rect.bottom());
    x->setRange(std::min(x0, x1), std::max(x0, x1));
    y->setRange(std::min(y0, y1), std::max(y0, y1));
    RedrawDisplay();
}

bool TSpectrumDisplay::handleLeftClick(const QPoint &pos)
{
    // Returns false when no trace is under the point, so nothing is selected or redrawn.
    const SpectrumTrace t = traceOf(m_chart->plottableAt(pos, false));
    if (t == SpectrumTrace::None)
        return false;
    selectTrace(t);
    return true;
}

void TSpectrumDisplay::handleRightRelease(const QPoint &pos)
{
    QCPAbstractPlottable *hit = m_chart->plottableAt(pos, false);
    const QPoint global = m_chart->mapToGlobal(pos);
    // Priority: a fit curve or cross opens the peak menu; the bottom axis outside the plot area
    // opens the unit menu; anything else selects the trace under the point, if there is one, and
    // opens the spectrum menu.
    if (hit == m_fitCurve || hit == m_fitBorder) {
        updatePeakTypePopupItems();
        m_peakTypeMenu->popup(global);
        return;
    }
    if (m_chart->axisRect()->axis(QCPAxis::atBottom)->selectTest(pos, false) >= 0 &&
        !m_chart->axisRect()->rect().contains(pos)) {
        m_xAxisMenu->popup(global);
        return;
    }
    const SpectrumTrace t = traceOf(hit);
    if (t != SpectrumTrace::None)
        selectTrace(t);
    updateSpectrumPopupItems();
    m_spectrumMenu->popup(global);
}

bool TSpectrumDisplay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_chart)
        return TMDIChild::eventFilter(watched, event);
    // Events that are not mouse events pass through to the chart.
    auto *me = dynamic_cast<QMouseEvent *>(event);
    if (me == nullptr)
        return false;
    const QPoint pos = me->position().toPoint();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (me->button() == Qt::RightButton) {
            m_traceClicked = false;
            // A menu opens only when the right button is released at this same point, so a right
            // drag opens nothing.
            m_rightPressPos = pos;
            return true;
        }
        if (me->button() == Qt::MiddleButton) {
            m_panning = true;
            m_panLast = pos;
            return true;
        }
        if (me->button() == Qt::LeftButton) {
            m_leftPressPos = pos;
            // A press within 6 px of a visible cross starts dragging it. Any other left press is
            // not consumed, so the chart's own zoom rectangle still starts.
            if (m_fitBorder->visible() && m_fitBorder->data()->size() == 2) {
                for (int k = 0; k < 2; ++k) {
                    const auto it = m_fitBorder->data()->constBegin() + k;
                    const double px = m_chart->xAxis->coordToPixel(it->key);
                    const double py = m_chart->yAxis->coordToPixel(it->value);
                    if (std::abs(px - pos.x()) <= 6 && std::abs(py - pos.y()) <= 6) {
                        m_dragCross = k;
                        return true;
                    }
                }
            }
        }
        return false;
    case QEvent::MouseMove:
        if (m_dragCross >= 0) {
            dragFitBorder(m_dragCross, m_chart->xAxis->pixelToCoord(pos.x()));
            return true;
        }
        if (m_panning) {
            const double dx =
                m_chart->xAxis->pixelToCoord(pos.x()) - m_chart->xAxis->pixelToCoord(m_panLast.x());
            // The range moves against the cursor's movement so the data follows the cursor. Only a
            // replot here; the scroll bar is updated on release.
            m_chart->xAxis->moveRange(-dx);
            m_panLast = pos;
            updateBorderMarkVisibility();
            m_chart->replot();
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease:
        if (me->button() == Qt::RightButton) {
            if (pos == m_rightPressPos)
                handleRightRelease(pos);
            return true;
        }
        if (me->button() == Qt::MiddleButton && m_panning) {
            m_panning = false;
            updateScrollBar();
            return true;
        }
        if (me->button() == Qt::LeftButton && m_dragCross >= 0) {
            m_dragCross = -1;
            return true;
        }
        // A release within 3 px of the press counts as a click. It is still passed to the chart,
        // which ends its own rectangle there.
        if (me->button() == Qt::LeftButton && (pos - m_leftPressPos).manhattanLength() < 3)
            handleLeftClick(pos);
        return false;
    case QEvent::MouseButtonDblClick:
        if (me->button() != Qt::LeftButton)
            return false;
        updateSpectrumPopupItems();
        // The text exports are offered with the enabled state just refreshed by
        // updateSpectrumPopupItems.
        ChartExportDialog::openFor(
            m_chart, this, QStringLiteral("Chart1Editor"),
            chartExportContext(textExportsOf({m_exportRaw, m_exportCombined, m_exportSum, m_exportSticks})));
        return true;
    default:
        return false;
    }
}

void TSpectrumDisplay::FormClose()
{
    // The identification window works on this display: it goes with it.
    if (m_identifyWindow != nullptr)
        m_identifyWindow->close();
    // So do the detached peak fits; each closes through deleteLater, so the list is copied first.
    for (QWidget *w : detachedFits())
        w->close();
    // Ten fit results and both maximum entries are zeroed, so nothing reads values from a closed
    // display.
    std::fill(host()->peakFitResult(), host()->peakFitResult() + 10, 0.0);
    std::fill(host()->peakMaximum(), host()->peakMaximum() + 2, 0.0);
}

} // namespace corvix
