// SPDX-License-Identifier: GPL-3.0-or-later
// The mass spectrum display: raw channels, the spectrum of the selection, the sum spectrum,
// sticks, peak borders and their TOF-2 twins, with the single-peak evaluation of the strongest
// peak in view, the x-unit choice, scrolling, background subtraction and the text exports.
#pragma once

#include "column_decimation.h"
#include "mdi_child.h"
#include "peak_evaluation.h"
#include "spectrum_chart.h"
#include "spectrum_view.h"

#include <QPoint>
#include <QPointer>
#include <array>
#include <functional>
#include <vector>

class QAction;
class QCheckBox;
class QCPAbstractPlottable;
class QCPCurve;
class QCPErrorBars;
class QCPGraph;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QScrollBar;

namespace corvix {

class SpanGraph;
class SpectrumMarks;

class TSpectrumDisplay : public TMDIChild
{
    Q_OBJECT

  public:
    explicit TSpectrumDisplay(TDisplayHost *host, QWidget *parent = nullptr);
    explicit TSpectrumDisplay(std::unique_ptr<TDisplayHost> host, QWidget *parent = nullptr);
    ~TSpectrumDisplay() override;

    void RedrawDisplay() override;
    // The traces go to the chart as per-pixel-column min/max of the samples in view (the
    // default); off, every sample is handed over. For comparisons.
    void setColumnDecimation(bool on);
    // The single-peak evaluation; run by the redraw while "peak parameters" is ticked.
    void EvaluatePeak();

    // Auto-scales x and y with the sum trace temporarily shown (after a file was loaded).
    void rescaleAll() override;
    // "use avg. settings" is hidden during an acquisition, which enables the channel boxes.
    void daqStateChanged(int32_t daqState) override;
    // Main-window status: the "use avg. settings" box and the channel boxes.
    void setApplyAvgVisible(bool visible);
    void setChannelBoxesEnabled(bool enabled);

    // What the "Set" button does (open the mass calibration dialog with the last fit); the tool
    // windows set it once. Without one the button stays disabled.
    using MassSetHandler = std::function<void(TSpectrumDisplay &)>;
    static void setMassSetHandler(MassSetHandler handler);

    QCustomPlot *chart() const { return m_chart; }
    ChartInteraction *chartInteraction() const { return m_interaction; }
    const SpectrumFitState &fitState() const { return m_fit; }
    SpectrumTrace evaluatedTrace() const { return m_evaluatedTrace; }
    SpectrumTrace selectedTrace() const { return m_selectedTrace; }
    int32_t xAxisChoice() const { return m_xAxisChoice; }

    // Button actions (also reachable through the buttons).
    void buttonXClick();
    void buttonXdiv2Click();
    void buttonXtimes2Click();
    void buttonYClick();
    void buttonYtimes2Click();
    void buttonYdiv2Click();
    void logCheckBoxClick();

    // Selecting a trace as a click on it does.
    void selectTrace(SpectrumTrace trace);
    // Moves fit-border cross 0 or 1 to x (chart unit), as a drag does.
    void dragFitBorder(int cross, double x);
    // Sets the enabled state of the spectrum popup's items for the current data.
    void updateSpectrumPopupItems();
    void updatePeakTypePopupItems();
    // Applies a unit of the x-axis menu (0 sample index, 1 mass, 2 TOF, 3 frequency).
    void chooseXUnit(int32_t unit);
    // The scroll bar moved to position p.
    void scrollBarMoved(int p);

    // "ID" opens the mass identification window the factory makes (registered by the tools); one
    // at a time: a second click brings the open one forward. It closes with this display.
    using IdentifyWindowFactory = std::function<QWidget *(TSpectrumDisplay &)>;
    static void setIdentifyWindowFactory(IdentifyWindowFactory factory);
    void identifyButtonClick();
    QWidget *identifyWindow() const { return m_identifyWindow; }
    // The identification window's isotope pattern: y at sample positions of the given TOF,
    // converted to the current x unit at every redraw while that window is open.
    void setIsotopePattern(std::vector<double> samples, std::vector<double> y, int32_t tof);
    void clearIsotopePattern();

    // "detach peak fit" opens a peak-fit window the factory makes (registered by the tools) on the
    // evaluated trace, "Combined" or "Average" (no other trace is offered). Any number can be
    // open; they close with this display and refit on redrawn().
    using PeakFitWindowFactory = std::function<QWidget *(TSpectrumDisplay &, SpectrumTrace)>;
    static void setPeakFitWindowFactory(PeakFitWindowFactory factory);
    void detachPeakFit();
    std::vector<QWidget *> detachedFits() const;
    // The arrays the traces show, fetched from the cache at each call (a load reallocates them).
    const std::vector<double> *traceValues(SpectrumTrace t) const { return traceArray(t); }
    const std::vector<double> &spectrumXAxis(SpectrumTrace t) const;

  signals:
    // The end of every redraw.
    void redrawn();

  protected:
    void FormClose() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void construct();
    enum Series { sCh1, sCh2, sCombined, sAverage, sCombined2, sAverage2, sCount };

    bool anySeriesVisible() const;
    void buildControls();
    void buildChart();
    void buildMenus();
    void fitSidePanel();
    QCPGraph *traceGraph(SpectrumTrace t) const;
    const std::vector<double> *traceArray(SpectrumTrace t) const;
    bool traceShown(SpectrumTrace t) const;
    SpectrumTrace traceOf(QCPAbstractPlottable *p) const;
    void fillBorders();
    // Hands the shown traces to their graphs for the current x range and chart width; the order
    // of an x array and its column ends are found again when the cache's writers changed it.
    void fillTraces();
    void fillIsotopePattern();
    void updateBorderMarkVisibility();
    void placeFitBordersOnCurve();
    YExtent visibleYExtent() const;
    void updateScrollBar();
    void updateLeftAxisFormat();
    void setLogAxis(bool log);
    void applyPeakTypeMenu();
    void exportSpectra(const std::vector<SpectrumTrace> &traces);
    void exportSticks();
    void useAsBackgroundClick();
    void resetBackgroundClick();
    void searchNistClick();
    void chartZoomed(const QRect &rect);
    void handleRightRelease(const QPoint &pos);
    bool handleLeftClick(const QPoint &pos);

    SpectrumChart *m_chart = nullptr;
    ChartInteraction *m_interaction = nullptr;
    std::array<SpanGraph *, sCount> m_traces{};
    QCPCurve *m_sticks = nullptr, *m_sticks2 = nullptr, *m_fitCurve = nullptr, *m_fitBorder = nullptr,
             *m_isotope = nullptr;
    QCPGraph *m_borders = nullptr;
    QCPErrorBars *m_borderBars = nullptr;
    SpectrumMarks *m_borderMarks = nullptr;

    QCheckBox *m_logCheckBox = nullptr, *m_resolutionCheckBox = nullptr, *m_applyAvgCheckBox = nullptr;
    QCheckBox *m_ch1 = nullptr, *m_ch2 = nullptr, *m_combined = nullptr, *m_sum = nullptr,
              *m_sticksBox = nullptr, *m_bordersBox = nullptr, *m_primary = nullptr, *m_secondary = nullptr;
    QGroupBox *m_specInfo = nullptr, *m_peakPar = nullptr;
    QLabel *m_ticPerEx = nullptr, *m_ticCps = nullptr;
    QLabel *m_resolutionLabel = nullptr, *m_ppLabel1 = nullptr, *m_tofLabel = nullptr, *m_label2 = nullptr,
           *m_massLabel = nullptr, *m_areaLabel = nullptr, *m_countLabel = nullptr, *m_rawAreaLabel = nullptr,
           *m_rawCountLabel = nullptr;
    QPushButton *m_identifyButton = nullptr, *m_massSetButton = nullptr, *m_resetAvgButton = nullptr;
    QScrollBar *m_scrollBar = nullptr;
    QScrollArea *m_sideScroll = nullptr;

    QMenu *m_spectrumMenu = nullptr, *m_peakTypeMenu = nullptr, *m_xAxisMenu = nullptr;
    QAction *m_exportRaw = nullptr, *m_exportCombined = nullptr, *m_exportSum = nullptr,
            *m_exportSticks = nullptr, *m_useAsBackground = nullptr, *m_resetBackground = nullptr,
            *m_searchNist = nullptr;
    QAction *m_gaussian = nullptr, *m_lorentzian = nullptr, *m_pseudoVoigt = nullptr,
            *m_fitBaseline = nullptr, *m_asymmetric = nullptr, *m_detach = nullptr;

    SpectrumTrace m_selectedTrace = SpectrumTrace::None;
    SpectrumTrace m_evaluatedTrace = SpectrumTrace::None;
    bool m_traceClicked = false;
    SpectrumFitState m_fit;
    int32_t m_xAxisChoice = 0;

    QPoint m_rightPressPos, m_leftPressPos, m_panLast;
    int m_dragCross = -1;
    bool m_panning = false;

    QPointer<QWidget> m_identifyWindow;
    std::vector<double> m_patternSamples, m_patternY;
    int32_t m_patternTof = 0;
    std::vector<QPointer<QWidget>> m_detachedFits;

    // The view the traces were last decimated for; another one (zoom, pan, scroll, resize)
    // refills them before the chart draws.
    bool m_decimate = true;
    // Set while a sequence of redraws only works out ranges; the last one draws the chart.
    bool m_replotHeld = false;
    double m_filledLo = 0, m_filledHi = 0;
    int m_filledColumns = 0;
    std::array<DecimatedTrace, 2> m_decimated;
    // Per x array (RawXaxis, SpecXaxis, SpecXaxis2), what is known of it at the cache's generation
    // of it: whether it can be binned, and the column ends of the last view.
    struct KeyState
    {
        const double *X = nullptr;
        size_t N = 0;
        uint64_t Generation = 0;
        bool Checked = false, Ascending = false;
        ColumnStops Stops;
    };
    std::array<KeyState, 3> m_keys;
    // Per graph handed every sample: the keys it holds in order (none after anything else).
    struct GraphKeys
    {
        const double *X = nullptr;
        size_t N = 0;
        uint64_t Generation = 0;
        bool operator==(const GraphKeys &) const = default;
    };
    std::array<GraphKeys, sCount> m_graphKeys{};
};

} // namespace corvix
