// SPDX-License-Identifier: GPL-3.0-or-later
// The segment profile window on the offscreen platform: series and their visibility, the cursor
// lines driving the selection, the fit caption, the export and a rendered picture.
#include "named_widgets.h"
#include "profile_cursor.h"
#include "profile_rules.h"
#include "segment_display.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <qcustomplot.h>

using namespace corvix;

namespace {

class SegmentHost : public TDisplayHost
{
  public:
    TDataCache &cache() override { return m_cache; }
    std::string dataFileName() const override { return "/data/run.h5"; }
    std::string dataSourceText() const override { return "run.h5"; }
    double *peakFitResult() override { return m_fit; }
    double *peakMaximum() override { return m_fit; }
    double tofSpectrumSum() const override { return 0; }
    void refreshAfterSelectionChange() override { ++refreshes; }
    void forceRefillAndUpdate() override { ++forcedRefills; }
    void rereadSpectrumAndUpdate() override {}
    void displayClosed(DisplayKind) override {}
    void selectSegment(int32_t k) override
    {
        selected = k;
        V.CurrentSegment = k;
    }
    bool segmentAvgActive() const override { return avgActive; }
    void setSegmentAvgActive(bool on) override { avgActive = on; }
    TDataCache m_cache;
    double m_fit[10] = {};
    int refreshes = 0, forcedRefills = 0, selected = -1;
    std::string mathTraceExpression(int k) const override { return k == 1 ? "p0*2" : ""; }
    int mathTraceCount() const override { return 2; }
    uint32_t mathTraceColour(int) const override { return 0x800000; }
    bool avgActive = false;
};

TPeakPar peak(const char *label, float mass)
{
    TPeakPar p{};
    std::strncpy(p.Label, label, sizeof p.Label - 1);
    p.Mass = mass;
    return p;
}

// Three peaks over 20 segments: a Gaussian at segment 10 (FWHM 4) for peak 0, flat rows else.
void setUp(SegmentHost &h)
{
    V = TViewerGlobals{};
    V.NbrWaveforms = 10;
    V.TofPeriod = 100000;
    V.SegmentInterleave = 1;
    V.NbrSegments = 20;
    V.NbrBlocks = 1;
    V.NbrMemories = 1;
    V.NbrBufs = 2;
    V.NbrWrites = 1;
    V.NbrPeaks = 3;
    V.PeakList = {peak("H2O+", 18.0106f), peak("N2+", 28.006f), peak("O2+", 31.9898f)};
    V.CurrentSegment = 4;
    V.SegmentAvgEnd = 4;
    V.SegmentAxisMode = 2; // left over from an earlier window
    TDataCache &c = h.m_cache;
    c.SegmentXaxis.resize(20);
    c.SegmentProfiles.assign(3, std::vector<double>(20, 1.0));
    c.SegmentProfilesAll.assign(3, std::vector<double>(20, 2.0));
    for (int i = 0; i < 20; ++i) {
        c.SegmentXaxis[size_t(i)] = i;
        c.SegmentProfiles[0][size_t(i)] = 100 * std::exp(-4 * std::log(2.0) * (i - 10.0) * (i - 10.0) / 16.0);
    }
}

} // namespace

TEST(SegmentDisplay, SeriesCursorsFitAndExport)
{
    SegmentHost host;
    setUp(host);
    TSegmentDisplay w(&host);
    w.resize(700, 400);
    w.show();
    // "time scale" starts unticked, so the axis counts segments, refilled in that unit.
    EXPECT_EQ(V.SegmentAxisMode, 0);
    EXPECT_EQ(host.forcedRefills, 1);
    EXPECT_EQ(w.windowTitle(), "Segment profile");
    ASSERT_EQ(w.profileSeries().size(), 3u);
    ASSERT_EQ(w.summedSeries().size(), 3u);
    EXPECT_EQ(w.summedSeries()[2]->name(), "Summed O2+\nm/z 31.9898");

    // Only the current peak's profile is shown; "all masses" and "average" switch the sets.
    EXPECT_TRUE(w.profileSeries()[0]->visible());
    EXPECT_FALSE(w.profileSeries()[1]->visible());
    EXPECT_FALSE(w.summedSeries()[0]->visible());
    auto *all = w.findChild<QCheckBox *>("AllMassesCheckBox");
    auto *average = w.findChild<QCheckBox *>("AverageCheckBox");
    ASSERT_TRUE(all && average);
    all->setChecked(true);
    EXPECT_TRUE(w.profileSeries()[2]->visible());
    average->setChecked(true);
    EXPECT_FALSE(w.profileSeries()[0]->visible());
    EXPECT_TRUE(w.summedSeries()[1]->visible());
    average->setChecked(false);
    all->setChecked(false);
    // Profile 2's selector is 1-based: 2 picks the second peak (row 1), not the third.
    V.SelectedPeak2 = 2;
    w.RedrawDisplay();
    EXPECT_TRUE(w.profileSeries()[1]->visible());
    EXPECT_FALSE(w.profileSeries()[2]->visible());
    V.SelectedPeak2 = 0;
    w.RedrawDisplay();

    // Math traces: only defined ones, shown with "math traces", in their colour.
    host.m_cache.MathTraceSegment[1].assign(20, 3.0);
    auto *math = w.findChild<QCheckBox *>("MathTraceCheckBox");
    ASSERT_TRUE(math);
    math->setChecked(true);
    auto *trace1 = w.findChild<QCPGraph *>("MathTrace1");
    ASSERT_TRUE(trace1);
    EXPECT_TRUE(trace1->visible());
    EXPECT_EQ(trace1->name(), "Math trace 1 : p0*2");
    EXPECT_EQ(trace1->pen().color(), QColor(0x80, 0, 0));
    EXPECT_EQ(trace1->dataCount(), 20);
    EXPECT_FALSE(w.findChild<QCPGraph *>("MathTrace0")->visible());
    math->setChecked(false);
    EXPECT_FALSE(trace1->visible());

    // Cursor lines: the segment line at the current segment, the end line hidden without a range.
    EXPECT_DOUBLE_EQ(w.segmentCursor()->x(), 4.0);
    EXPECT_FALSE(w.avgEndCursor()->isVisible());
    w.cursor1Dragged(7);
    EXPECT_EQ(host.selected, 7);
    w.RedrawDisplay();
    EXPECT_DOUBLE_EQ(w.segmentCursor()->x(), 7.0);
    host.avgActive = true;
    const int before = host.refreshes;
    w.cursor2Dragged(5); // below the current segment: ignored
    EXPECT_EQ(host.refreshes, before);
    w.cursor2Dragged(12);
    EXPECT_EQ(V.SegmentAvgEnd, 12);
    EXPECT_EQ(host.refreshes, before + 1);
    w.RedrawDisplay();
    EXPECT_TRUE(w.avgEndCursor()->isVisible());
    EXPECT_DOUBLE_EQ(w.avgEndCursor()->x(), 12.0);

    // "Resolution": the fit of peak 0 over the whole axis.
    auto *resolution = w.findChild<QCheckBox *>("ResolutionCheckBox");
    ASSERT_TRUE(resolution);
    w.chart()->xAxis->setRange(0, 19);
    resolution->setChecked(true);
    // The caption uses the locale's decimal separator.
    EXPECT_EQ(resolution->text().replace(',', '.').toStdString(),
              "R = 2.50 (10.000 ms/4.000 ms)   counts: 4.25787E+3");
    EXPECT_NEAR(host.segmentFitResult()[1], 2.5, 1e-5);
    ASSERT_NE(w.fitCurve(), nullptr);
    EXPECT_GT(w.fitCurve()->dataCount(), 0);
    resolution->setChecked(false);
    EXPECT_EQ(w.fitCurve(), nullptr);
    EXPECT_EQ(resolution->text(), "Resolution");

    // Time axis: the mode follows the boxes and the fill is forced.
    auto *time = w.findChild<QCheckBox *>("Chart2TimeAxisCheckBox");
    auto *wrap = w.findChild<QCheckBox *>("SegmentWrapCheckBox");
    ASSERT_TRUE(time && wrap);
    EXPECT_FALSE(wrap->isEnabled());
    time->setChecked(true);
    EXPECT_EQ(V.SegmentAxisMode, 1);
    EXPECT_EQ(w.chart()->xAxis->label(), "time (ms)");
    wrap->setChecked(true);
    EXPECT_EQ(V.SegmentAxisMode, 2);
    time->setChecked(false);
    EXPECT_EQ(V.SegmentAxisMode, 0);
    EXPECT_FALSE(wrap->isChecked());
    EXPECT_EQ(host.forcedRefills, 4);

    // Export of the visible profile (peak 0 of the selection).
    QTemporaryDir dir;
    const std::string path = dir.filePath("seg.txt").toStdString();
    ASSERT_TRUE(w.exportProfiles(1, path));
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith(
        "Segment profile\r\n===============\r\nData source: run.h5\r\nBuf: start index: 0\r\n"));
    EXPECT_TRUE(bytes.contains("index\ttime (ms)\tH2O+ mass 18.0106\r\n0\t0\t2.98023e-06\r\n"))
        << bytes.toStdString();

    // Shift-click information about the point under the click.
    w.chart()->xAxis->setRange(0, 19);
    w.chart()->yAxis->setRange(0, 110);
    w.chart()->replot();
    const QPointF at(w.chart()->xAxis->coordToPixel(10.2), w.chart()->yAxis->coordToPixel(100));
    EXPECT_EQ(QString::fromStdString(w.pointInfoAt(at)).replace(',', '.').toStdString(),
              "H2O+\nm/z 18.0106\n\nSegment index: 10\n100.000 ions/ex.");
    EXPECT_EQ(w.pointInfoAt(QPointF(w.chart()->xAxis->coordToPixel(3), w.chart()->yAxis->coordToPixel(100))),
              "");

    // A picture with the profile drawn in the current peak's colour.
    w.chart()->xAxis->setRange(0, 19);
    w.chart()->yAxis->setRange(0, 110);
    w.chart()->replot();
    const QImage img = w.grab().toImage();
    if (const char *out = std::getenv("CORVIX_SCREENSHOT_DIR"))
        img.save(QString::fromLocal8Bit(out) + "/segment_display.png");
    int red = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            red += c.red() > 200 && c.green() < 140 && c.blue() < 140;
        }
    EXPECT_GT(red, 100);
}

TEST(SegmentDisplay, NoPeaksAndOneSegmentDrawNothingAndDoNotFit)
{
    SegmentHost host;
    setUp(host);
    V.NbrPeaks = 0;
    V.PeakList.clear();
    host.m_cache.SegmentProfiles.clear();
    host.m_cache.SegmentProfilesAll.clear();
    {
        TSegmentDisplay w(&host);
        w.findChild<QCheckBox *>("ResolutionCheckBox")->setChecked(true);
        EXPECT_TRUE(w.profileSeries().empty());
        EXPECT_FALSE(w.segmentCursor()->isVisible());
        w.cursor1Dragged(3);
        EXPECT_EQ(host.selected, 3);
    }
    setUp(host);
    host.selected = -1;
    V.NbrSegments = 1;
    host.m_cache.SegmentXaxis = {0};
    host.m_cache.SegmentProfiles.assign(3, {5.0});
    V.CurrentSegment = 0;
    V.SegmentAvgEnd = 0;
    TSegmentDisplay w(&host);
    auto *resolution = w.findChild<QCheckBox *>("ResolutionCheckBox");
    resolution->setChecked(true);
    EXPECT_EQ(resolution->text(), "R = ");
    w.cursor1Dragged(1); // beyond the only segment
    EXPECT_EQ(host.selected, -1);
}

// Hidden series are left alone at a refresh: whichever box or selector shows one must bring it
// the current points (and colour), none keeps stale points meanwhile, and the first profile keeps
// its points for the cursor lines even while the summed ones are shown.
TEST(SegmentDisplay, HiddenSeriesGetCurrentPointsWhenShown)
{
    SegmentHost host;
    setUp(host);
    TSegmentDisplay w(&host);
    w.show();
    TDataCache &c = host.m_cache;
    auto *all = w.findChild<QCheckBox *>("AllMassesCheckBox");
    auto *average = w.findChild<QCheckBox *>("AverageCheckBox");
    ASSERT_TRUE(all && average);
    const auto values = [](const QCPGraph *g) {
        std::vector<double> v;
        for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
            v.push_back(it->value);
        return v;
    };
    // New data while rows are hidden, then shown by each way there is.
    const struct
    {
        const char *what;
        std::function<void()> show;
        std::function<void()> hide;
        const QCPGraph *series;
        const std::vector<double> *data;
    } cases[] = {
        {"all masses", [&] { all->setChecked(true); }, [&] { all->setChecked(false); }, w.profileSeries()[2],
         &c.SegmentProfiles[2]},
        {"average", [&] { average->setChecked(true); }, [&] { average->setChecked(false); },
         w.summedSeries()[0], &c.SegmentProfilesAll[0]},
        {"selector of profile 2",
         [&] {
             V.SelectedPeak2 = 2;
             w.RedrawDisplay();
         },
         [&] {
             V.SelectedPeak2 = 0;
             w.RedrawDisplay();
         },
         w.profileSeries()[1], &c.SegmentProfiles[1]},
    };
    double step = 10;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        for (auto &row : c.SegmentProfiles)
            for (double &v : row)
                v += step;
        for (auto &row : c.SegmentProfilesAll)
            for (double &v : row)
                v += step;
        step += 10;
        w.RedrawDisplay();
        EXPECT_FALSE(k.series->visible());
        EXPECT_EQ(k.series->dataCount(), 0);
        k.show();
        EXPECT_TRUE(k.series->visible());
        EXPECT_EQ(values(k.series), *k.data);
        k.hide();
    }
    // Each row shown in its own colour, the summed ones too.
    all->setChecked(true);
    const std::vector<uint32_t> colours = profileRowColours(V);
    for (const auto *set : {&w.profileSeries(), &w.summedSeries()}) {
        for (size_t r = 0; r < set->size(); ++r)
            EXPECT_EQ((*set)[r]->pen().color(), rgb(colours[r])) << r;
        average->toggle();
    }
    all->setChecked(false);
    // Summed shown: the first profile is hidden but keeps the current points for the cursors.
    average->setChecked(true);
    for (double &v : c.SegmentProfiles[0])
        v *= 2;
    V.CurrentSegment = 9;
    w.RedrawDisplay();
    EXPECT_FALSE(w.profileSeries()[0]->visible());
    EXPECT_EQ(values(w.profileSeries()[0]), c.SegmentProfiles[0]);
    EXPECT_DOUBLE_EQ(w.segmentCursor()->x(), 9.0);
}

// A right-click finds only what is shown: with the summed profiles shown, the hidden first profile
// (it keeps its points for the cursor lines) is no profile to export, while the summed one under
// the pointer is.
TEST(SegmentDisplay, RightClickFindsOnlyShownProfiles)
{
    SegmentHost host;
    setUp(host);
    TSegmentDisplay w(&host);
    w.resize(700, 400);
    w.show();
    auto *average = w.findChild<QCheckBox *>("AverageCheckBox");
    auto *exportThis = w.findChild<QAction *>("ExportCurrentSegments");
    ASSERT_TRUE(average && exportThis);
    average->setChecked(true);
    QCustomPlot *chart = w.chart();
    chart->xAxis->setRange(0, 19);
    chart->yAxis->setRange(0, 110);
    chart->replot();
    const auto rightClickAt = [&](double x, double y) {
        const QPoint pos(int(std::lround(chart->xAxis->coordToPixel(x))),
                         int(std::lround(chart->yAxis->coordToPixel(y))));
        exportThis->setEnabled(false);
        emit chart->customContextMenuRequested(pos);
        if (auto *menu = w.findChild<QMenu *>("SegmentProfilePopupMenu"))
            menu->hide();
        return exportThis->isEnabled();
    };
    // On the hidden first profile's peak (100 at segment 10), far from the summed ones (2).
    ASSERT_FALSE(w.profileSeries()[0]->visible());
    EXPECT_FALSE(rightClickAt(10, 100));
    // On the summed first profile.
    EXPECT_TRUE(rightClickAt(10, 2));
}
