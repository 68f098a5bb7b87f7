// SPDX-License-Identifier: GPL-3.0-or-later
#include "peak_fit_window.h"

#include "axis_ticker_linear.h"
#include "axis_ticker_log.h"
#include "chart_series.h"
#include "mdi_child.h"
#include "named_widgets.h"
#include "peak_fit_dialogs.h"
#include "spectrum_display.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <qcustomplot.h>

namespace corvix {

namespace {

// Adds an entry with the given caption to the menu. The checkable entries are either put into
// exclusive QActionGroups or used as on/off options in buildMenus.
QAction *menuItem(QMenu *menu, const QString &caption, bool checkable = false)
{
    QAction *a = menu->addAction(caption);
    a->setCheckable(checkable);
    return a;
}

QWidget *ownerWindow(TSpectrumDisplay &display)
{
    // A tool window of the main window: it does not die with the display's widget (the display
    // closes it, and a close waits for an open dialog to end).
    QWidget *top = display.window();
    // When the display is itself the top-level window, null is returned and the form has no
    // parent, rather than becoming a child of the display.
    return top != &display ? top : nullptr;
}

} // namespace

// The model starts from the display's current fit range and V.PeakType. A trace of Average selects
// the Average source and any other trace selects Combined. No fit runs here: the first fit comes
// from showEvent, and after that each redraw of the display triggers one.
TPeakFitForm::TPeakFitForm(TSpectrumDisplay &display, SpectrumTrace trace)
    : QWidget(ownerWindow(display),
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_display(&display)
{
    setObjectName(QStringLiteral("PeakFitForm"));
    // The form deletes itself once a close is accepted. closeEvent refuses the close while a
    // dialog is open.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Peak Fit"));
    m_model =
        detachedModel(display.fitState().FitRangeStart, display.fitState().FitRangeEnd, V.PeakType,
                      trace == SpectrumTrace::Average ? FitDataSource::Average : FitDataSource::Combined);
    buildChart();
    buildMenus();
    resize(520, 340);
    connect(&display, &TSpectrumDisplay::redrawn, this, &TPeakFitForm::ownerRedrawn);
    // When the display is destroyed, the form closes. m_display is a QPointer, so it then reads
    // null, which arrays() and showEvent check.
    connect(&display, &QObject::destroyed, this, [this] { close(); });
}

TPeakFitForm::~TPeakFitForm() = default;

void TPeakFitForm::buildChart()
{
    m_chart = new QCustomPlot(this);
    m_chart->setObjectName(QStringLiteral("Chart1"));
    m_chart->setNotAntialiasedElements(QCP::aePlottables);
    m_chart->xAxis->setLabel(QStringLiteral("m/q (Th)"));
    // The y axis starts linear. applyLogScale checks the ticker type and swaps it only when the
    // other scale is chosen.
    m_chart->yAxis->setTicker(QSharedPointer<QCPAxisTicker>(new TLinearAxisTicker));
    m_chart->yAxis->grid()->setSubGridPen(QPen(QColor(0xC0, 0xC0, 0xC0), 0, Qt::DotLine));
    m_chart->yAxis->ticker()->setTickCount(5);
    m_chart->installEventFilter(this);

    m_dataSeries = m_chart->addGraph();
    m_dataSeries->setObjectName(QStringLiteral("DataSeries"));
    m_dataSeries->setPen(QPen(QColor(0, 128, 255)));
    m_dataSeries->setAdaptiveSampling(true);
    // A QCPCurve draws its points in the order given rather than sorted by key, so the fit curve
    // is drawn as runPeakFit lays it out.
    m_fitSeries = new QCPCurve(m_chart->xAxis, m_chart->yAxis);
    m_fitSeries->setObjectName(QStringLiteral("FitSeries"));
    m_fitSeries->setPen(QPen(QColor(255, 128, 128), 2));

    m_resultItem = new QCPItemText(m_chart);
    m_resultItem->setObjectName(QStringLiteral("ChartTool1"));
    // In axis-rect ratio coordinates, (1, 0) is the top-right corner. With right/top alignment,
    // the result box hangs inside that corner.
    m_resultItem->position->setType(QCPItemPosition::ptAxisRectRatio);
    m_resultItem->position->setCoords(1, 0);
    m_resultItem->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
    m_resultItem->setTextAlignment(Qt::AlignLeft);
    m_resultItem->setPadding(QMargins(4, 3, 4, 3));
    m_resultItem->setBrush(QColor(255, 255, 255, 64)); // 75 % transparent
    m_resultItem->setPen(QPen(Qt::gray));
    m_resultItem->setClipToAxisRect(true);
    m_resultItem->setText(QString());

    m_logCheckBox = namedBox(this, "LogCheckBox", "logarithmic");
    // clicked is emitted only on a user click, not on setChecked. applyLogScale can uncheck the
    // box without calling this handler again.
    connect(m_logCheckBox, &QCheckBox::clicked, this, [this] {
        applyLogScale();
        m_chart->replot();
    });
    auto button = [this](const char *name, const char *caption, BorderButton b) {
        auto *btn = namedButton(this, name, QString::fromLatin1(caption));
        // Each border button is as wide as a "+" plus 18 px, so the "-" and "+" buttons come out
        // the same narrow width.
        btn->setFixedWidth(btn->fontMetrics().horizontalAdvance(QStringLiteral("+")) + 18);
        // On release, with Shift for ten samples.
        connect(btn, &QPushButton::clicked, this, [this, b] {
            borderButtonReleased(b, QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier));
        });
        return btn;
    };
    m_dataRangeRadio = new QRadioButton(QStringLiteral("data range"), this);
    m_dataRangeRadio->setObjectName(QStringLiteral("DataRangeRadioButton"));
    // The +/- buttons move the data range by default. borderButtonReleased passes this radio's
    // state to moveBorder.
    m_dataRangeRadio->setChecked(true);
    m_fitRangeRadio = new QRadioButton(QStringLiteral("fit range"), this);
    m_fitRangeRadio->setObjectName(QStringLiteral("FitRangeRadioButton"));

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(4, 0, 4, 2);
    bar->addWidget(m_logCheckBox);
    bar->addSpacing(8);
    bar->addWidget(button("LoBorderMinusButton", "-", BorderButton::LowMinus));
    bar->addWidget(button("LoBorderPlusButton", "+", BorderButton::LowPlus));
    bar->addStretch();
    bar->addWidget(m_dataRangeRadio);
    bar->addWidget(m_fitRangeRadio);
    bar->addStretch();
    bar->addWidget(button("HiBorderMinusButton", "-", BorderButton::HighMinus));
    bar->addWidget(button("HiBorderPlusButton", "+", BorderButton::HighPlus));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_chart, 1);
    layout->addLayout(bar);
}

void TPeakFitForm::buildMenus()
{
    // Each menu gets its own exclusive Combined/Average pair. Both pairs write m_model.Source and
    // refit; prepareMenus sets their checks to match the model.
    auto sourceMenu = [this](QMenu *menu, QAction *&combined, QAction *&average) {
        QMenu *sub = menu->addMenu(QStringLiteral("data source"));
        auto *group = new QActionGroup(sub);
        combined = menuItem(sub, QStringLiteral("Combined"), true);
        average = menuItem(sub, QStringLiteral("Average"), true);
        group->addAction(combined);
        group->addAction(average);
        connect(combined, &QAction::triggered, this,
                [this] { menuAction([this] { m_model.Source = FitDataSource::Combined; }); });
        connect(average, &QAction::triggered, this,
                [this] { menuAction([this] { m_model.Source = FitDataSource::Average; }); });
    };
    // Adds the three exclusive shape items and leaves their connections to the caller. Single-peak
    // items go to singleShapeChosen; multi-peak items go to setMultiShape with index 0, 1 or 2.
    auto shapes = [](QMenu *menu, QAction *&g, QAction *&l, QAction *&pv) {
        auto *group = new QActionGroup(menu);
        g = menuItem(menu, QStringLiteral("Gaussian"), true);
        l = menuItem(menu, QStringLiteral("Lorentzian"), true);
        pv = menuItem(menu, QStringLiteral("pseudo-Voigt"), true);
        for (QAction *a : {g, l, pv})
            group->addAction(a);
    };

    // Single-peak mode.
    m_spMenu = new QMenu(this);
    m_spMenu->setObjectName(QStringLiteral("SpPopupMenu"));
    m_spSingle = menuItem(m_spMenu, QStringLiteral("single peak fit"), true);
    m_spMulti = menuItem(m_spMenu, QStringLiteral("multi peak fit"), true);
    sourceMenu(m_spMenu, m_spCombined, m_spAverage);
    m_spMenu->addSeparator();
    shapes(m_spMenu, m_spGaussian, m_spLorentzian, m_spPseudoVoigt);
    m_spMenu->addSeparator();
    m_spFitBaseline = menuItem(m_spMenu, QStringLiteral("fit baseline"), true);
    m_spAsymmetric = menuItem(m_spMenu, QStringLiteral("asymmetric"), true);
    // All five single-peak items call one slot. It rebuilds the whole single-peak type from the
    // current check states, so a click on any of them sets shape, baseline and asymmetry together.
    for (QAction *a : {m_spGaussian, m_spLorentzian, m_spPseudoVoigt, m_spFitBaseline, m_spAsymmetric})
        connect(a, &QAction::triggered, this, &TPeakFitForm::singleShapeChosen);

    // Multi-peak mode.
    m_mpMenu = new QMenu(this);
    m_mpMenu->setObjectName(QStringLiteral("MpPopupMenu"));
    m_mpSingle = menuItem(m_mpMenu, QStringLiteral("single peak fit"), true);
    m_mpMulti = menuItem(m_mpMenu, QStringLiteral("multi peak fit"), true);
    sourceMenu(m_mpMenu, m_mpCombined, m_mpAverage);
    m_mpMenu->addSeparator();
    shapes(m_mpMenu, m_mpGaussian, m_mpLorentzian, m_mpPseudoVoigt);
    m_mpMenu->addSeparator();
    m_mpAsymmetric = menuItem(m_mpMenu, QStringLiteral("asymmetric"), true);
    m_mpBaseline = menuItem(m_mpMenu, QStringLiteral("optimize common baseline"), true);
    m_mpWidth = menuItem(m_mpMenu, QStringLiteral("optimize common width(s)"), true);
    m_mpShape = menuItem(m_mpMenu, QStringLiteral("optimize common shape"), true);
    m_mpShift = menuItem(m_mpMenu, QStringLiteral("optimize common shift"), true);
    m_mpTotal = menuItem(m_mpMenu, QStringLiteral("constrain total intensity"), true);
    m_mpMenu->addSeparator();
    m_mpAddPeak = menuItem(m_mpMenu, QStringLiteral("add peak at clicked position"));
    m_mpDelete = m_mpMenu->addMenu(QStringLiteral("delete peak"));
    m_mpEdit = m_mpMenu->addMenu(QStringLiteral("edit peak properties"));
    m_mpReset = menuItem(m_mpMenu, QStringLiteral("reset amplitudes"));
    m_mpCommon = menuItem(m_mpMenu, QStringLiteral("edit common peak parameters"));

    // Both menus carry the mode switch. Which menu opens is decided at right-click time from
    // m_model.MultiPeak.
    for (QAction *a : {m_spSingle, m_mpSingle})
        connect(a, &QAction::triggered, this,
                [this] { menuAction([this] { switchToSinglePeak(m_model); }); });
    for (QAction *a : {m_spMulti, m_mpMulti})
        connect(a, &QAction::triggered, this, [this] { menuAction([this] { switchToMultiPeak(m_model); }); });
    // Indices 0, 1 and 2 are the values prepareMenus compares with (Options & MpfShapeMask) when
    // it sets these checks.
    const std::pair<QAction *, int> shapeItems[] = {
        {m_mpGaussian, 0}, {m_mpLorentzian, 1}, {m_mpPseudoVoigt, 2}};
    for (auto [a, shape] : shapeItems)
        connect(a, &QAction::triggered, this,
                [this, s = shape] { menuAction([this, s] { setMultiShape(m_model, s); }); });
    // Each option item flips its bit in m_model.Options. The check mark shown is recomputed from
    // the model by prepareMenus at the next right-click.
    const std::pair<QAction *, int32_t> bits[] = {
        {m_mpAsymmetric, MpfAsymmetric}, {m_mpBaseline, MpfFitBaseline}, {m_mpWidth, MpfFitWidth},
        {m_mpShape, MpfFitShape},        {m_mpShift, MpfFitShift},       {m_mpTotal, MpfConstrainTotal}};
    for (auto [a, bit] : bits)
        connect(a, &QAction::triggered, this,
                [this, b = bit] { menuAction([this, b] { toggleOption(m_model, b); }); });
    connect(m_mpAddPeak, &QAction::triggered, this,
            [this] { menuAction([this] { addPeakAtClick(m_model); }); });
    connect(m_mpReset, &QAction::triggered, this,
            [this] { menuAction([this] { resetAmplitudes(m_model); }); });
    // This item opens a modal dialog instead of going through menuAction. The refit follows in
    // dialogDone once the dialog returns.
    connect(m_mpCommon, &QAction::triggered, this, &TPeakFitForm::editCommonParameters);
}

// Syncs the menu of the current mode with m_model just before it opens. Border buttons, dialogs
// and fits can all change the model between two right-clicks.
void TPeakFitForm::prepareMenus()
{
    const bool combined = m_model.Source == FitDataSource::Combined;
    if (m_model.MultiPeak) {
        const int32_t o = m_model.Options;
        m_mpSingle->setChecked(false);
        m_mpMulti->setChecked(true);
        m_mpGaussian->setChecked((o & MpfShapeMask) == 0);
        m_mpLorentzian->setChecked((o & MpfShapeMask) == 1);
        m_mpPseudoVoigt->setChecked((o & MpfShapeMask) == 2);
        m_mpAsymmetric->setChecked(o & MpfAsymmetric);
        m_mpBaseline->setChecked(o & MpfFitBaseline);
        m_mpWidth->setChecked(o & MpfFitWidth);
        m_mpShift->setChecked(o & MpfFitShift);
        m_mpTotal->setChecked(o & MpfConstrainTotal);
        // The shape check is read from m_model.Options after prepareMultiMenu has run, not from
        // the copy o taken before it.
        m_mpShape->setEnabled(prepareMultiMenu(m_model));
        m_mpShape->setChecked(m_model.Options & MpfFitShape);
        // ClickedX was stored by chartRightClick just before this call, so the caption names the
        // position where the new peak will go.
        m_mpAddPeak->setText(
            QStringLiteral("add peak (%1)")
                .arg(QString::fromStdString(fixedP(m_model.ClickedX, 17, 4, TMDIChild::localeSeparators()))));
        // Delete is disabled when only one peak is left, so the multi-peak model always keeps at
        // least one.
        m_mpDelete->setEnabled(m_model.peakCount() > 1);
        // Both submenus are rebuilt on each opening. clear() deletes the old actions the menu
        // owns, and their connections with them. Each new action captures its peak index k by
        // value.
        m_mpDelete->clear();
        m_mpEdit->clear();
        for (size_t k = 0; k < m_model.peakCount(); ++k) {
            const QString caption =
                QString::fromStdString(peakMenuCaption(m_model, k, TMDIChild::localeSeparators()));
            connect(m_mpDelete->addAction(caption), &QAction::triggered, this,
                    [this, k] { menuAction([this, k] { deletePeak(m_model, k); }); });
            connect(m_mpEdit->addAction(caption), &QAction::triggered, this,
                    [this, k] { editPeakProperties(k); });
        }
        m_mpCombined->setChecked(combined);
        m_mpAverage->setChecked(!combined);
    } else {
        // peakTypeTicks splits the single-peak type into the shape index and the two flags shown
        // as checks.
        const PeakTypeTicks t = peakTypeTicks(m_model.SingleType);
        m_spSingle->setChecked(true);
        m_spMulti->setChecked(false);
        m_spGaussian->setChecked(t.Shape == 0);
        m_spLorentzian->setChecked(t.Shape == 1);
        m_spPseudoVoigt->setChecked(t.Shape == 2);
        m_spFitBaseline->setChecked(t.FitBaseline);
        m_spAsymmetric->setChecked(t.Asymmetric);
        m_spCombined->setChecked(combined);
        m_spAverage->setChecked(!combined);
    }
}

void TPeakFitForm::singleShapeChosen()
{
    // The exclusive group has already checked the triggered item. Lorentzian maps to 1,
    // pseudo-Voigt to 2 and anything else to 0. For example, toggling "fit baseline" while
    // Lorentzian is checked calls setSingleType(model, 1, newBaseline, asym).
    const int shape = m_spLorentzian->isChecked() ? 1 : m_spPseudoVoigt->isChecked() ? 2 : 0;
    menuAction(
        [&] { setSingleType(m_model, shape, m_spFitBaseline->isChecked(), m_spAsymmetric->isChecked()); });
}

void TPeakFitForm::menuAction(const std::function<void()> &change)
{
    // Every menu change is followed by a refit. fit() only marks the refit as pending while a
    // dialog is open.
    change();
    fit();
}

QMenu *TPeakFitForm::chartRightClick(const QPoint &pos, bool popup)
{
    // Pixel position to axis values, using the axes' current ranges. addPeakAtClick and the
    // add-peak caption read these.
    m_model.ClickedX = m_chart->xAxis->pixelToCoord(pos.x());
    m_model.ClickedY = m_chart->yAxis->pixelToCoord(pos.y());
    prepareMenus();
    QMenu *menu = m_model.MultiPeak ? m_mpMenu : m_spMenu;
    if (popup)
        menu->popup(m_chart->mapToGlobal(pos));
    return menu;
}

bool TPeakFitForm::eventFilter(QObject *watched, QEvent *event)
{
    // A right-button release on the chart opens the menu and is consumed, so QCustomPlot never
    // sees it. Every other event passes on unchanged.
    if (watched == m_chart && event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::RightButton) {
            chartRightClick(me->position().toPoint());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TPeakFitForm::borderButtonReleased(BorderButton button, bool shift)
{
    // Moves one border by 1 sample, or by 10 with Shift. The radio selects data range or fit
    // range, and the current array length is passed to moveBorder.
    moveBorder(m_model, button, m_dataRangeRadio->isChecked(), shift ? 10 : 1, arrays().Count);
    fit();
}

FitArrays TPeakFitForm::arrays() const
{
    // Fetched by role at each use: a file load or an acquisition reallocates the cache.
    if (m_display == nullptr)
        return {};
    // Y comes from the trace selected by Source, but X always comes from the Combined trace's
    // axis. The count is the smaller of the two sizes, so a shorter trace is never read past its
    // end.
    const std::vector<double> *y = m_display->traceValues(
        m_model.Source == FitDataSource::Combined ? SpectrumTrace::Combined : SpectrumTrace::Average);
    const std::vector<double> &x = m_display->spectrumXAxis(SpectrumTrace::Combined);
    if (y == nullptr)
        return {};
    return {x.data(), y->data(), std::min(x.size(), y->size())};
}

int TPeakFitForm::curvePixels() const
{
    // Number of pixels the fit curve is sampled over. This is the axis rect's width, or the
    // widget's width (at least 1) when the axis rect has no width yet, for example before the
    // first layout.
    const int w = m_chart->axisRect()->width();
    return w > 0 ? w : std::max(m_chart->width(), 1);
}

void TPeakFitForm::fit()
{
    // While a dialog is open, the fit is only marked as pending. dialogDone refits once the dialog
    // returns.
    if (m_dialog != nullptr) {
        m_refitPending = true;
        return;
    }
    m_refitPending = false;
    const FitArrays a = arrays();
    const FitResult r = runPeakFit(V, m_model, a, curvePixels(), TMDIChild::localeSeparators());
    // If runPeakFit asks for a close, the form closes without touching the chart.
    if (r.Close) {
        close();
        return;
    }
    m_chart->xAxis->setLabel(m_display->chart()->xAxis->label());
    // The data range is inclusive. For example, DataStart 100 and DataEnd 199 give n = 100 samples
    // starting at index 100.
    const size_t ds = size_t(m_model.DataStart), n = size_t(m_model.DataEnd - m_model.DataStart + 1);
    setGraphData(m_dataSeries, a.X + ds, a.Y + ds, n);
    // With KeepPrevious, the previous curve and result text stay on the chart while the data
    // series and axes are still updated.
    if (!r.KeepPrevious)
        showResult(r);
    QCPRange xRange(a.X[m_model.DataStart], a.X[m_model.DataEnd]);
    // normalize swaps the bounds when X decreases across the data range.
    xRange.normalize();
    m_chart->xAxis->setRange(xRange);
    // Runs after both series have their data, because the linear y range is taken from them.
    applyLogScale();
    m_chart->replot();
}

void TPeakFitForm::showResult(const FitResult &r)
{
    setCurveData(m_fitSeries, r.CurveX.data(), r.CurveY.data(), r.CurveX.size());
    m_resultText = r.Text;
    // The raw text is kept for resultText(). The on-chart copy has CRLF replaced by LF and is
    // trimmed.
    QString shown = QString::fromStdString(r.Text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_resultItem->setText(shown.trimmed());
}

void TPeakFitForm::preview(const std::vector<double> &positions, const std::array<double, 6> &common)
{
    // Used by open dialogs. It draws a multi-peak result from the proposed positions and common
    // parameters, with the model's amplitudes, labels, options and fit range, and leaves the model
    // unchanged.
    const FitArrays a = arrays();
    // Returns without drawing when DataEnd is negative or does not index into the current arrays.
    if (m_model.DataEnd < 0 || size_t(m_model.DataEnd) >= a.Count)
        return;
    const FitResult r =
        multiPeakResult(V, a, m_model.FitStart, m_model.FitEnd, positions, m_model.Amplitudes, m_model.Labels,
                        common, m_model.Options, curvePixels(), TMDIChild::localeSeparators());
    showResult(r);
    m_chart->replot();
}

void TPeakFitForm::applyLogScale()
{
    QCPAxis *axis = m_chart->yAxis;
    std::optional<std::array<double, 2>> range;
    // The log range is computed only when the box is checked. When logAxisRange finds nothing, the
    // box is unchecked and the code falls through to the linear branch.
    if (m_logCheckBox->isChecked()) {
        range = logAxisRange(arrays(), m_model.DataStart, m_model.DataEnd);
        // Nothing positive to show on a log axis: the axis stays linear.
        if (!range)
            m_logCheckBox->setChecked(false);
    }
    if (range) {
        axis->setScaleType(QCPAxis::stLogarithmic);
        // A new ticker is set only when the current one is not a log ticker, so the sub-tick count
        // is configured once per switch.
        if (axis->ticker().dynamicCast<TLogAxisTicker>().isNull()) {
            QSharedPointer<TLogAxisTicker> log(new TLogAxisTicker);
            log->setSubTickCount(4);
            axis->setTicker(log);
        }
        axis->grid()->setSubGridVisible(true);
        axis->setRange((*range)[0], (*range)[1]);
        return;
    }
    axis->setScaleType(QCPAxis::stLinear);
    if (axis->ticker().dynamicCast<TLinearAxisTicker>().isNull())
        axis->setTicker(QSharedPointer<QCPAxisTicker>(new TLinearAxisTicker));
    axis->grid()->setSubGridVisible(false);
    bool found = false;
    // The linear range covers both the data and the fit curve.
    QCPRange r = m_dataSeries->getValueRange(found);
    bool fitFound = false;
    const QCPRange f = m_fitSeries->getValueRange(fitFound);
    if (fitFound)
        r = found ? QCPRange(std::min(r.lower, f.lower), std::max(r.upper, f.upper)) : f;
    if (found || fitFound) {
        // Adds a 5 % margin. Values from 10 to 30 give a margin of 1, so the axis shows 9 to 31. A
        // flat line at 50 gives 2.5, so the axis shows 47.5 to 52.5. A flat line at 0 gets 1e-12.
        const double margin = r.size() > 0 ? 0.05 * r.size() : std::max(std::abs(r.upper) * 0.05, 1e-12);
        axis->setRange(r.lower - margin, r.upper + margin);
    }
}

void TPeakFitForm::ownerRedrawn()
{
    // Each redraw of the display refits against its current arrays. The refit is deferred while a
    // dialog is open.
    fit();
}

void TPeakFitForm::editPeakProperties(size_t k)
{
    // Only one dialog at a time. m_dialog is set before exec so that fit(), closeEvent and the
    // other editor see it.
    if (!m_model.MultiPeak || k >= m_model.peakCount() || m_dialog != nullptr)
        return;
    // While the dialog is open, each proposed position set is previewed with the model's current
    // common parameters.
    auto *d = new TMpfPeakPropForm(this, m_model.Positions, k, m_model.Labels[k],
                                   [this](const std::vector<double> &p) { preview(p, m_model.Common); });
    m_dialog = d;
    // k is checked again after exec returns, before the accepted values are stored.
    if (d->exec() == QDialog::Accepted && k < m_model.peakCount()) {
        m_model.Positions[k] = d->position();
        m_model.Labels[k] = d->label();
    }
    dialogDone(d);
}

void TPeakFitForm::editCommonParameters()
{
    if (!m_model.MultiPeak || m_dialog != nullptr)
        return;
    // Passes the asymmetry flag and the shape index from the options. Previews use the model's
    // current peak positions with the proposed common values.
    auto *d = new TMpfCommonPropForm(
        this, m_model.Common, (m_model.Options & MpfAsymmetric) != 0, m_model.Options & MpfShapeMask,
        [this](const std::array<double, 6> &c) { preview(m_model.Positions, c); });
    m_dialog = d;
    if (d->exec() == QDialog::Accepted)
        m_model.Common = d->edited();
    dialogDone(d);
}

void TPeakFitForm::dialogDone(QDialog *dialog)
{
    // The dialog has returned: free it, then close when that was asked for meanwhile, else refit.
    m_dialog = nullptr;
    // m_dialog is cleared before fit() is called, so the refit is not deferred again.
    delete dialog;
    if (m_closePending) {
        close();
        return;
    }
    fit();
}

void TPeakFitForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The setup below runs only on the first show; later shows leave the position and the ranges
    // as they are.
    if (m_shown)
        return;
    m_shown = true;
    if (m_display != nullptr) {
        const QPoint centre = m_display->mapToGlobal(m_display->rect().center());
        // Centres the form over the display on screen.
        move(centre - QPoint(width() / 2, height() / 2));
    }
    // The fit range starts equal to the data range before the first fit.
    m_model.FitStart = m_model.DataStart;
    m_model.FitEnd = m_model.DataEnd;
    fit();
}

void TPeakFitForm::closeEvent(QCloseEvent *event)
{
    // With a dialog open the close waits until the dialog has returned.
    if (m_dialog != nullptr) {
        // reject() makes exec return. dialogDone then sees m_closePending and calls close() again,
        // and this time the close is accepted.
        m_closePending = true;
        m_dialog->reject();
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace corvix
