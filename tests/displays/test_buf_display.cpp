// SPDX-License-Identifier: GPL-3.0-or-later
// The buf and buf/write windows on the offscreen platform: series and their visibility, point
// counts while live, the cursor lines driving the selection, log marks on a date-time axis, the
// "Auto" range, the text export, and the chart export dialog.
#include "buf_display.h"
#include "chart_export_dialog.h"
#include "named_widgets.h"
#include "profile_cursor.h"
#include "profile_rules.h"
#include "segment_display.h"
#include "spectrum_display.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <qcustomplot.h>

using namespace corvix;

namespace {

class BufHost : public TDisplayHost
{
  public:
    TDataCache &cache() override { return m_cache; }
    std::string dataFileName() const override { return "/data/run.h5"; }
    std::string dataSourceText() const override { return "run.h5"; }
    double *peakFitResult() override { return m_fit; }
    double *peakMaximum() override { return m_fit; }
    double tofSpectrumSum() const override { return 0; }
    void refreshAfterSelectionChange() override { ++refreshes; }
    void forceRefillAndUpdate() override {}
    void rereadSpectrumAndUpdate() override {}
    void displayClosed(DisplayKind) override {}
    bool acquisitionLoopRunning() const override { return live; }
    int64_t totalBufsProcessed() const override { return total; }
    bool bufAvgActive() const override { return bufAvg; }
    bool writeAvgActive() const override { return writeAvg; }
    void setBufAvgActive(bool on) override
    {
        bufAvg = on;
        calls.push_back(on ? "buf avg on" : "buf avg off");
    }
    void selectBufWrite(std::optional<int32_t> buf, std::optional<int32_t> write) override
    {
        calls.push_back("select " + std::to_string(buf.value_or(-1)) + " " +
                        std::to_string(write.value_or(-1)));
        TDisplayHost::selectBufWrite(buf, write);
    }
    void setAvgEnds(std::optional<int32_t> bufEnd, std::optional<int32_t> writeEnd) override
    {
        calls.push_back("ends " + std::to_string(bufEnd.value_or(-1)) + " " +
                        std::to_string(writeEnd.value_or(-1)));
        TDisplayHost::setAvgEnds(bufEnd, writeEnd);
    }
    bool peakParametersFromFile(int32_t p, TPeakPar &out) const override
    {
        if (p != 1)
            return false; // the file's peak 0 cannot be read
        std::strcpy(out.Label, "O2+ (file)");
        out.Mass = 31.99f;
        return true;
    }
    std::vector<LogMark> acquisitionLog() const override { return log; }

    TDataCache m_cache;
    double m_fit[10] = {};
    int refreshes = 0;
    bool live = false, bufAvg = false, writeAvg = false;
    int64_t total = 0;
    std::vector<std::string> calls;
    std::vector<LogMark> log;
};

TPeakPar peak(const char *label, float mass)
{
    TPeakPar p{};
    std::strncpy(p.Label, label, sizeof p.Label - 1);
    p.Mass = mass;
    return p;
}

// 2026-12-13 00:00:00 UTC as a time stamp.
constexpr uint64_t kT0 = 134415936000000000ull;

// Two peaks, 10 bufs x 3 writes one second apart; current buf 4 of write 1.
void setUp(BufHost &h, bool linked)
{
    V = TViewerGlobals{};
    V.NbrSegments = 4;
    V.NbrBufs = 10;
    V.NbrWrites = 3;
    V.NbrPeaks = 2;
    V.LinkBufWrite = linked;
    V.PeakList = {peak("H2O+", 18.0106f), peak("O2+", 31.9898f)};
    V.CurrentBuf = V.BufAvgEnd = 4;
    V.CurrentWrite = V.WriteAvgEnd = 1;
    V.AcquisitionTimeZero = kT0;
    TDataCache &c = h.m_cache;
    const size_t n = linked ? 30 : 10;
    c.BufXaxis.resize(n);
    c.BufProfiles.assign(2, std::vector<double>(n));
    for (size_t k = 0; k < n; ++k) {
        c.BufXaxis[k] = double(k);
        c.BufProfiles[0][k] = 10.0 + double(k);
        c.BufProfiles[1][k] = 100.0;
    }
    c.WriteXaxis = {0, 10, 20};
    c.WriteProfiles = {{1, 2, 3}, {4, 5, 6}};
}

} // namespace

TEST(BufDisplay, LinkedSeriesCursorsDragsAndExport)
{
    BufHost host;
    setUp(host, true);
    TWriteDisplay w(&host);
    w.resize(600, 400);
    w.show();
    EXPECT_EQ(w.windowTitle(), "Buf/Write profile");
    EXPECT_EQ(w.chart()->xAxis->label(), "rel. time (s)");
    ASSERT_EQ(w.profileSeries().size(), 2u);
    EXPECT_EQ(w.profileSeries()[1]->name(), "O2+\nm/z 31.9898"); // the viewer's peak list
    // Another table of the same size: the titles follow.
    V.PeakList[1] = peak("CO2+", 43.9898f);
    w.RedrawDisplay();
    EXPECT_EQ(w.profileSeries()[1]->name(), "CO2+\nm/z 43.9898");
    V.PeakList[1].Mass = 44.0f; // the mass alone
    w.RedrawDisplay();
    EXPECT_EQ(w.profileSeries()[1]->name(), "CO2+\nm/z 44.0000");
    V.PeakList[1] = peak("O2+", 31.9898f);
    w.RedrawDisplay();
    EXPECT_EQ(w.profileSeries()[0]->dataCount(), 30);
    EXPECT_TRUE(w.profileSeries()[0]->visible());
    EXPECT_FALSE(w.profileSeries()[1]->visible());
    // "Auto" fits the 30 points at once.
    EXPECT_DOUBLE_EQ(w.chart()->xAxis->range().lower, -0.58);

    // "current" can be unticked only while math traces are shown.
    auto *current = w.findChild<QCheckBox *>("CurrentCheckBox");
    auto *math = w.findChild<QCheckBox *>("MathTraceCheckBox");
    ASSERT_TRUE(current && math);
    EXPECT_FALSE(current->isEnabled());
    math->setChecked(true);
    current->setChecked(false);
    EXPECT_FALSE(w.profileSeries()[0]->visible());
    math->setChecked(false);
    EXPECT_TRUE(current->isChecked());
    EXPECT_TRUE(w.profileSeries()[0]->visible());

    // The current line at buf 4 of write 1; the averaging line only with the write "Avg." box.
    EXPECT_EQ(w.currentCursor()->pointIndex(), 14);
    EXPECT_DOUBLE_EQ(w.currentCursor()->x(), 14.0);
    EXPECT_FALSE(w.avgEndCursor()->isVisible());

    // Current line to buf 7 of write 2: one selection of both, ends following.
    w.cursor1Dragged(27);
    ASSERT_EQ(host.calls, (std::vector<std::string>{"select 7 2"}));
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_EQ(V.BufAvgEnd, 7);
    EXPECT_EQ(V.WriteAvgEnd, 2);
    w.RedrawDisplay();
    EXPECT_DOUBLE_EQ(w.currentCursor()->x(), 27.0);

    // A range from buf 4 of write 1 to buf 2 of write 2; the averaging line dropped on buf 4 of
    // write 2 moves both ends, write end first, with one refresh.
    V.CurrentBuf = 4;
    V.CurrentWrite = 1;
    V.BufAvgEnd = 2;
    V.WriteAvgEnd = 2;
    host.bufAvg = host.writeAvg = true;
    host.calls.clear();
    host.refreshes = 0;
    w.RedrawDisplay();
    EXPECT_TRUE(w.avgEndCursor()->isVisible());
    EXPECT_EQ(w.avgEndCursor()->pointIndex(), 22);
    w.cursor2Dragged(24);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"ends 4 2"}));
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_EQ(V.BufAvgEnd, 4);
    // Before the current point: the "Avg." box goes off.
    host.calls.clear();
    w.cursor2Dragged(3);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"buf avg off"}));

    // Export of every mass: three header counts from the drawn points, times in seconds.
    QTemporaryDir dir;
    const std::string path = dir.filePath("bw.txt").toStdString();
    ASSERT_TRUE(w.exportProfiles(2, path));
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("Buf/Write profile\r\n=================\r\nData source: run.h5\r\n"
                                 "Segment: 1 of 4\r\nNumber of profiles (masses): 2\r\n"
                                 "Profile length: 30 points (29 s)\r\n\r\n"
                                 "index\ttime (s)\tH2O+ mass 18.0106\tO2+ mass 31.9898\r\n0\t0\t10\t100\r\n"))
        << bytes.toStdString();
    EXPECT_TRUE(bytes.endsWith("29\t29\t39\t100\r\n"));
    EXPECT_FALSE(w.exportProfiles(0, path)); // no clicked series

    // New x values under the same index (another file): the line follows them.
    for (double &x : host.m_cache.BufXaxis)
        x += 100;
    w.RedrawDisplay();
    EXPECT_DOUBLE_EQ(w.currentCursor()->x(), 114.0);
    for (double &x : host.m_cache.BufXaxis)
        x -= 100;
    w.RedrawDisplay();

    // Shift-click information.
    w.chart()->xAxis->setRange(0, 29);
    w.chart()->yAxis->setRange(0, 50);
    w.chart()->replot();
    const QPointF at(w.chart()->xAxis->coordToPixel(12.2), w.chart()->yAxis->coordToPixel(22));
    EXPECT_EQ(QString::fromStdString(w.pointInfoAt(at)).replace(',', '.').toStdString(),
              "H2O+\nm/z 18.0106\ntime: 12.00 s\n22.000 ions/ex.");
}

TEST(BufDisplay, DateTimeAxisKeepsLogMarksOnTheDataAndAutoInRange)
{
    BufHost host;
    setUp(host, true);
    V.DateTimeAxis = true;
    // The linked axis arrives in day numbers: 30 bufs one second apart.
    const double day0 = stampToDayNumber(kT0);
    for (size_t k = 0; k < 30; ++k)
        host.m_cache.BufXaxis[k] = day0 + double(k) / 86400.0;
    host.log = {{kT0 + 15ull * 10000000ull, "valve opened"}};
    TWriteDisplay w(&host);
    w.resize(600, 400);
    w.show();
    EXPECT_EQ(w.chart()->xAxis->label(), "UTC time");
    w.findChild<QCheckBox *>("ShowLogCheckBox")->setChecked(true);
    ASSERT_EQ(w.logSeries()->dataCount(), 1);
    EXPECT_NEAR(w.logSeries()->data()->constBegin()->key, day0 + 15.0 / 86400, 1e-9);
    EXPECT_EQ(w.logMarkTexts(), QStringList{"valve opened"});
    w.findChild<QCheckBox *>("ShowLogCheckBox")->setChecked(false);
    EXPECT_TRUE(w.logMarkTexts().isEmpty());
    EXPECT_FALSE(w.logSeries()->visible());
    w.findChild<QCheckBox *>("ShowLogCheckBox")->setChecked(true);
    // "Auto" spans the data, not 0..day numbers.
    const QCPRange x = w.chart()->xAxis->range();
    EXPECT_GT(x.lower, day0 - 0.001);
    EXPECT_LT(x.upper, day0 + 0.001);
    // Shift-click shows the UTC date and time.
    w.chart()->replot();
    const QPointF at(w.chart()->xAxis->coordToPixel(day0 + 3.0 / 86400), w.chart()->yAxis->coordToPixel(13));
    const std::string info = w.pointInfoAt(at);
    EXPECT_NE(info.find("\nUTC: "), std::string::npos) << info;
    EXPECT_NE(info.find("00:00:03"), std::string::npos) << info;
    // The export writes seconds.
    QTemporaryDir dir;
    const std::string path = dir.filePath("bw.txt").toStdString();
    ASSERT_TRUE(w.exportProfiles(1, path));
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.contains("Profile length: 30 points (29 s)\r\n")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("\r\n3\t3\t13\r\n")) << bytes.toStdString();

    if (const char *out = std::getenv("CORVIX_SCREENSHOT_DIR"))
        w.grab().save(QString::fromLocal8Bit(out) + "/buf_write_display.png");
}

TEST(BufDisplay, LivePointsAndHiddenLines)
{
    BufHost host;
    setUp(host, false);
    host.live = true;
    host.total = 25;
    {
        TWriteDisplay w(&host);
        EXPECT_EQ(w.windowTitle(), "Write profile");
        EXPECT_EQ(w.profileSeries()[0]->dataCount(), 2);
        EXPECT_FALSE(w.currentCursor()->isVisible());
        w.cursor1Dragged(0); // nothing while the loop runs
        EXPECT_TRUE(host.calls.empty());
    }
    host.total = 3;
    TBufDisplay b(&host);
    EXPECT_EQ(b.windowTitle(), "Buf profile");
    // Titles from the file where it answers, from the peak list where it does not.
    EXPECT_EQ(b.profileSeries()[0]->name(), "H2O+\nm/z 18.0106");
    EXPECT_EQ(b.profileSeries()[1]->name(), "O2+ (file)\nm/z 31.9900");
    EXPECT_EQ(b.profileSeries()[0]->dataCount(), 3);
    EXPECT_FALSE(b.currentCursor()->isVisible());
    host.total = 25;
    b.RedrawDisplay();
    EXPECT_EQ(b.profileSeries()[0]->dataCount(), 10);
    EXPECT_TRUE(b.currentCursor()->isVisible());
    EXPECT_EQ(b.findChild<QCheckBox *>("AutoScaleX"), nullptr);

    // Not live: the buf lines select bufs only.
    host.live = false;
    b.cursor1Dragged(9);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"select 9 -1"}));
}

TEST(BufDisplay, AutoWithoutVisibleSeriesKeepsTheAxis)
{
    BufHost host;
    setUp(host, true);
    V.NbrPeaks = 0;
    TWriteDisplay w(&host);
    w.chart()->xAxis->setRange(2, 5);
    w.RedrawDisplay();
    EXPECT_DOUBLE_EQ(w.chart()->xAxis->range().lower, 2.0);
    EXPECT_DOUBLE_EQ(w.chart()->xAxis->range().upper, 5.0);
    w.buttonYClick();
    w.buttonXClick();
    EXPECT_DOUBLE_EQ(w.chart()->xAxis->range().upper, 5.0);
}

namespace {

class ScriptedExportDialog : public ChartExportDialog
{
  public:
    using ChartExportDialog::ChartExportDialog;
    QString path;

  protected:
    QString askFileName(const QString &, const QString &) override { return path; }
};

} // namespace

TEST(ChartExportDialog, WritesPicturesAndPdfAtTheChosenSize)
{
    BufHost host;
    setUp(host, true);
    TWriteDisplay w(&host);
    w.resize(500, 300);
    QTemporaryDir dir;
    ScriptedExportDialog d(w.chart());
    d.widthBox()->setValue(320);
    d.heightBox()->setValue(200);
    d.scaleBox()->setValue(2.0);
    d.path = dir.filePath("chart"); // the extension is added
    ASSERT_TRUE(d.save());
    const QImage png(dir.filePath("chart.png"));
    EXPECT_EQ(png.size(), QSize(640, 400));

    d.formatBox()->setCurrentIndex(3);
    EXPECT_FALSE(d.scaleBox()->isEnabled());
    d.path = dir.filePath("chart.pdf");
    ASSERT_TRUE(d.save());
    QFile pdf(d.path);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-");

    d.formatBox()->setCurrentIndex(1);
    d.path = dir.filePath("chart.jpg");
    ASSERT_TRUE(d.save());
    EXPECT_EQ(QImage(d.path).width(), 640);
    // A folder that does not exist: nothing written, reported as a failure.
    EXPECT_FALSE(ChartExportDialog::exportChart(w.chart(), ChartExportDialog::Format::Bmp,
                                                dir.filePath("missing/chart.bmp"), 100, 100, 1));
}

TEST(ChartExportDialog, DoubleClickOnAChartOpensIt)
{
    BufHost host;
    setUp(host, true);
    auto doubleClick = [](QWidget *chart) {
        const QPointF at(chart->width() / 2.0, chart->height() / 2.0);
        QMouseEvent e(QEvent::MouseButtonDblClick, at, chart->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(chart, &e);
    };
    TWriteDisplay bufWrite(&host);
    doubleClick(bufWrite.chart());
    EXPECT_NE(bufWrite.findChild<ChartExportDialog *>("Chart3Editor"), nullptr);
    TBufDisplay buf(&host);
    doubleClick(buf.chart());
    // The buf display has no text exports, but its chart exports as every chart does.
    EXPECT_NE(buf.findChild<ChartExportDialog *>("Chart3Editor"), nullptr);
    TSegmentDisplay segment(&host);
    doubleClick(segment.chart());
    EXPECT_NE(segment.findChild<ChartExportDialog *>("Chart2Editor"), nullptr);
    TSpectrumDisplay spectrum(&host);
    doubleClick(spectrum.findChild<QCustomPlot *>("Chart1"));
    EXPECT_NE(spectrum.findChild<ChartExportDialog *>("Chart1Editor"), nullptr);
}

// A row hidden at a refresh gets its points and colour from the box that shows it.
TEST(BufDisplay, HiddenRowShownInItsColourWithCurrentPoints)
{
    BufHost host;
    setUp(host, false);
    TBufDisplay b(&host);
    QCPGraph *row1 = b.profileSeries()[1];
    EXPECT_FALSE(row1->visible());
    host.m_cache.BufProfiles[1].assign(10, 7.0);
    b.RedrawDisplay();
    b.findChild<QCheckBox *>("AllMassesCheckBox")->setChecked(true);
    ASSERT_TRUE(row1->visible());
    EXPECT_EQ(row1->pen().color(), rgb(profileRowColours(V)[1]));
    ASSERT_EQ(row1->dataCount(), 10);
    EXPECT_EQ(row1->data()->at(9)->value, 7.0);
}
