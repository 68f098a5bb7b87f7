// SPDX-License-Identifier: GPL-3.0-or-later
// What every display chart does besides its own controls, on the offscreen platform: wheel zoom
// and the view history, the cursor readout, and the chart as PNG, SVG and PDF files, printed, from
// the popup menus and from the export dialog.
#include "buf_display.h"
#include "chart_export_dialog.h"
#include "chart_interaction.h"
#include "plain_display_host.h"
#include "segment_display.h"
#include "spectrum_display.h"
#include "spectrum_units.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QXmlStreamReader>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <qcustomplot.h>

using namespace corvix;

namespace {

// Checks what all four displays (spectrum, segment, buf, buf/write) do with their charts beyond
// their own controls: wheel zoom, the view history, the cursor readout, and PNG, SVG, PDF and
// printed output. ReadoutHost extends the plain test host with a fixed file name and source and
// keeps every readout text the chart sends, so tests read the last one. setUp must run before a
// display is built, since it resets the global V and fills the cache the display reads. The
// helpers send wheel, key and mouse events straight to a chart. ScriptedDialog answers the export
// dialog's file and printer prompts.
class ReadoutHost : public test::PlainDisplayHost
{
  public:
    std::string dataFileName() const override { return "/data/run.h5"; }
    std::string dataSourceText() const override { return "run.h5"; }
    void showCursorReadout(const std::string &text) override { readouts.push_back(text); }

    std::vector<std::string> readouts;
};

// 1000 samples on a baseline of 1 with a peak of 100 at sample 300 and one of 1000 at 700; two
// profile peaks over 10 bufs and 4 segments.
void setUp(ReadoutHost &h)
{
    // V is global and read by every display, so it is reset first to keep state from an earlier
    // test out of this one.
    V = TViewerGlobals{};
    const int n = 1000;
    V.NbrSamples = V.NbrRawSamples = n;
    V.SampleInterval = 1e-9f;
    V.MassCalibParams[0] = 1000;
    // Sample-index units make each x value equal its index in SpecXaxis, and the readout prefixes
    // x with XAxisLabel.
    V.XAxisType = XUnitSampleIndex;
    std::strcpy(V.XAxisLabel, "m/q (Th)");
    V.SingleIonSignal = 1;
    V.TofPeriod = 100000;
    V.SegmentInterleave = 1;
    V.NbrWaveforms = V.NbrBlocks = V.NbrMemories = 1;
    V.NbrSegments = 4;
    V.NbrBufs = 10;
    V.NbrWrites = 1;
    V.NbrPeaks = 2;
    V.PeakList.resize(2);
    std::strcpy(V.PeakList[0].Label, "H2O+");
    std::strcpy(V.PeakList[1].Label, "O2+");
    TDataCache &c = h.m_cache;
    c.SpecXaxis.resize(n);
    c.TofSpectrum.assign(n, 1.0);
    for (int i = 0; i < n; ++i)
        c.SpecXaxis[size_t(i)] = i;
    // The two peaks give the zoom test its numbers: with only the 100 peak in view, y spans 1 to
    // 100.
    c.TofSpectrum[300] = 100;
    c.TofSpectrum[700] = 1000;
    // The sum spectrum copies the single one, so either trace gives the same values.
    c.SumSpectrum = c.TofSpectrum;
    c.BackgroundSpectrum.assign(n, 0);
    c.BufXaxis.resize(10);
    c.BufProfiles.assign(2, std::vector<double>(10));
    c.SegmentXaxis.resize(4);
    c.SegmentProfiles.assign(2, std::vector<double>(4));
    for (size_t k = 0; k < 10; ++k) {
        c.BufXaxis[k] = double(k);
        c.BufProfiles[0][k] = 10.0 + double(k);
        c.BufProfiles[1][k] = 100.0;
    }
    for (size_t k = 0; k < 4; ++k) {
        c.SegmentXaxis[k] = double(k);
        c.SegmentProfiles[0][k] = 5.0 + double(k);
        c.SegmentProfiles[1][k] = 50.0;
    }
}

void wheel(QWidget *chart, QPointF at, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // The angle delta is vertical; 120 is one wheel notch in Qt's convention, and the pixel delta
    // is left empty so only the angle delta counts.
    QWheelEvent e(at, chart->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(chart, &e);
}

void key(QWidget *chart, int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent e(QEvent::KeyPress, k, mods);
    QCoreApplication::sendEvent(chart, &e);
}

void moveTo(QWidget *chart, QPointF at)
{
    QMouseEvent e(QEvent::MouseMove, at, chart->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(chart, &e);
}

// Equality of two ChartViews compares both axes, so a test can check x alone through .X.
ChartView viewOf(QCustomPlot *chart)
{
    return {{chart->xAxis->range().lower, chart->xAxis->range().upper},
            {chart->yAxis->range().lower, chart->yAxis->range().upper}};
}

} // namespace

TEST(ChartInteraction, WheelZoomsXAroundTheCursorFitsYAndGoesBack)
{
    ReadoutHost host;
    setUp(host);
    TSpectrumDisplay d(&host);
    d.resize(1000, 500);
    d.show();
    QApplication::processEvents();
    QCustomPlot *chart = d.chart();
    d.buttonXClick();
    d.buttonYClick();
    int redraws = 0;
    QObject::connect(&d, &TSpectrumDisplay::redrawn, [&] { ++redraws; });
    auto *scroll = d.findChild<QScrollBar *>(QStringLiteral("ScrollBar"));
    const ChartView full = viewOf(chart);
    const double midY = chart->axisRect()->center().y();

    // One notch at sample 700: the span shrinks to 80 %, 700 keeps its pixel, and the redraw
    // path of the other range changes runs (the scroll bar follows).
    const double at700 = chart->xAxis->coordToPixel(700);
    // 700 keeps its pixel because the zoom is anchored at the cursor position.
    wheel(chart, {at700, midY}, 120);
    EXPECT_NEAR(chart->xAxis->range().size(), 0.8 * (full.X.Max - full.X.Min), 1e-6);
    EXPECT_NEAR(chart->xAxis->coordToPixel(700), at700, 1e-6);
    EXPECT_EQ(redraws, 1);
    EXPECT_GT(scroll->maximum(), 0);

    // Ten notches at sample 300: the 1000 peak leaves the view, y fits the 100 peak.
    const double at300 = chart->xAxis->coordToPixel(300);
    // Ten notches shrink the span to 0.8^10, about 0.107 of the full span, anchored at 300.
    wheel(chart, {at300, midY}, 1200);
    const ChartView near300 = viewOf(chart);
    EXPECT_LT(near300.X.Max, 700);
    EXPECT_GT(near300.X.Min, 0);
    // y fits the visible data with a 5 % margin: data 1..100 spans 99, so 100 + 4.95 = 104.95 and
    // 1 - 4.95 = -3.95.
    EXPECT_NEAR(near300.Y.Max, 100 + 0.05 * 99, 1e-6);
    EXPECT_NEAR(near300.Y.Min, 1 - 0.05 * 99, 1e-6);

    // Ctrl+wheel: y only.
    wheel(chart, {at300, midY}, -240, Qt::ControlModifier);
    EXPECT_EQ(viewOf(chart).X, near300.X);
    // Two outward notches on y: (1 / 0.8)^2 = 1.25^2 = 1.5625 times the span; x is untouched.
    EXPECT_NEAR(chart->yAxis->range().size(), (near300.Y.Max - near300.Y.Min) * 1.5625, 1e-6);

    // A button step is a step of the history too.
    d.buttonXdiv2Click();
    const ChartView halved = viewOf(chart);

    // The history is full, one notch, ten notches, Ctrl+wheel, halving. Backspace undoes the
    // halving, giving the Ctrl-zoomed view whose x is near300's.
    key(chart, Qt::Key_Backspace);
    EXPECT_NE(viewOf(chart), halved);
    EXPECT_EQ(viewOf(chart).X, near300.X);
    // Alt+Left also goes back one step, undoing the Ctrl+wheel, so the whole near300 view returns.
    key(chart, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(viewOf(chart), near300);
    key(chart, Qt::Key_Backspace);
    EXPECT_NEAR(chart->xAxis->range().size(), 0.8 * (full.X.Max - full.X.Min), 1e-6);
    key(chart, Qt::Key_Backspace);
    EXPECT_EQ(viewOf(chart), full);
    // The window went back through its redraw as well.
    EXPECT_GE(redraws, 7);
}

TEST(ChartInteraction, NotchesInARowAreOneStep)
{
    ReadoutHost host;
    setUp(host);
    TWriteDisplay w(&host);
    w.resize(600, 400);
    w.show();
    QApplication::processEvents();
    QCustomPlot *chart = w.chart();
    // "Auto" would put x back at the next redraw.
    w.findChild<QCheckBox *>(QStringLiteral("AutoScaleX"))->setChecked(false);
    w.RedrawDisplay();
    chart->replot();
    const ChartView start = viewOf(chart);
    const QPointF at = chart->axisRect()->center();
    for (int i = 0; i < 3; ++i)
        wheel(chart, at, 120);
    // Three notches with no mouse move between them form one history step: 0.8^3 = 0.512 of the
    // start span.
    EXPECT_NEAR(chart->xAxis->range().size(), 0.512 * (start.X.Max - start.X.Min), 1e-9);
    // y fits the profiles in view, the log marks aside.
    EXPECT_LE(chart->yAxis->range().upper, 100 + 0.05 * 100);
    // Moving the mouse ends the step.
    moveTo(chart, at + QPointF(20, 0));
    wheel(chart, at + QPointF(20, 0), -120);
    const ChartView afterThree = [&] {
        key(chart, Qt::Key_Backspace);
        return viewOf(chart);
    }();
    EXPECT_NEAR(afterThree.X.Max - afterThree.X.Min, 0.512 * (start.X.Max - start.X.Min), 1e-9);
    key(chart, Qt::Key_Backspace);
    // The second Backspace undoes the three notches at once, and then back() reports false because
    // the history is empty.
    EXPECT_EQ(viewOf(chart).X, start.X);
    auto *interaction = chart->findChild<ChartInteraction *>();
    ASSERT_NE(interaction, nullptr);
    EXPECT_FALSE(interaction->back());
    // Absurd deltas and a zero delta leave a usable range.
    for (int delta : {0, 1 << 30, -(1 << 30)})
        wheel(chart, at, delta);
    EXPECT_TRUE(std::isfinite(chart->xAxis->range().size()));
    EXPECT_GT(chart->xAxis->range().size(), 0);
}

TEST(ChartInteraction, ReadoutShowsXAndTheNearestSampleOfTheNearestTrace)
{
    ReadoutHost host;
    setUp(host);
    TSpectrumDisplay d(&host);
    d.resize(1000, 500);
    d.show();
    QApplication::processEvents();
    d.buttonXClick();
    d.buttonYClick();
    QCustomPlot *chart = d.chart();
    // Zoomed in, so every sample has pixels of its own.
    chart->xAxis->setRange(650, 750);
    chart->yAxis->setRange(0, 1100);
    d.RedrawDisplay();
    // At x 700.2 and y 900 the nearest trace point is sample 700 with value 1000, so the readout
    // names x 700 and the Combined value 1000 mV.
    moveTo(chart, {chart->xAxis->coordToPixel(700.2), chart->yAxis->coordToPixel(900)});
    ASSERT_FALSE(host.readouts.empty());
    // The readout formats numbers with the locale, so expected strings use its decimal point.
    const std::string dp = QLocale().decimalPoint().toStdString();
    EXPECT_EQ(host.readouts.back().rfind("m/q (Th): 700" + dp, 0), 0u) << host.readouts.back();
    EXPECT_NE(host.readouts.back().find("   Combined: 1000 mV"), std::string::npos) << host.readouts.back();
    // Near the baseline beside the peak: the neighbour's value.
    moveTo(chart, {chart->xAxis->coordToPixel(702), chart->yAxis->coordToPixel(2)});
    EXPECT_NE(host.readouts.back().find("Combined: 1 mV"), std::string::npos) << host.readouts.back();
    // Off the plot area and on leaving: no readout.
    moveTo(chart, {2, 2});
    EXPECT_EQ(host.readouts.back(), "");
    moveTo(chart, chart->axisRect()->center());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(chart, &leave);
    EXPECT_EQ(host.readouts.back(), "");

    // A profile display: its axis titles and the profile under the cursor.
    TBufDisplay b(&host);
    b.resize(600, 400);
    b.show();
    QApplication::processEvents();
    b.rescaleAll();
    b.chart()->replot();
    // Sample 4 of series 0 holds 10 + 4 = 14. The masses are zero because setUp's peak list keeps
    // only labels, hence "m/z 0.0000".
    moveTo(b.chart(), {b.chart()->xAxis->coordToPixel(4.02), b.chart()->yAxis->coordToPixel(13)});
    EXPECT_EQ(host.readouts.back().rfind("rel. time (s): 4" + dp + "0", 0), 0u) << host.readouts.back();
    EXPECT_NE(host.readouts.back().find("H2O+ m/z 0.0000: 14" + dp + "0"), std::string::npos)
        << host.readouts.back();
}

namespace {

bool hasPdfHeader(const QString &path)
{
    // The && chain reads only from an opened file, and the 1000-byte floor rejects a PDF with a
    // header but nothing drawn.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.size() > 1000 && f.read(5) == "%PDF-";
}

// A well-formed SVG document with drawing in it.
bool parsesAsSvg(const QString &path)
{
    // The root must be the first start element and named svg; more than 20 elements means the
    // chart was drawn, and hasError catches malformed XML.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader xml(&f);
    bool root = false;
    int elements = 0;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            root = root || (elements == 0 && xml.name() == QStringLiteral("svg"));
            ++elements;
        }
    return !xml.hasError() && root && elements > 20;
}

// Replaces the dialog's prompts: askFileName returns the preset path, and askPrinter sends output
// to the PDF file printedTo and accepts as a user would.
class ScriptedDialog : public ChartExportDialog
{
  public:
    using ChartExportDialog::ChartExportDialog;
    QString path, printedTo;

  protected:
    QString askFileName(const QString &, const QString &) override { return path; }
    bool askPrinter(QPrinter &printer) override
    {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printedTo);
        return true;
    }
};

} // namespace

TEST(ChartExport, EveryDisplayWritesPngSvgPdfAndPrints)
{
    ReadoutHost host;
    setUp(host);
    std::vector<std::unique_ptr<TMDIChild>> windows;
    windows.push_back(std::make_unique<TSpectrumDisplay>(&host));
    windows.push_back(std::make_unique<TSegmentDisplay>(&host));
    windows.push_back(std::make_unique<TBufDisplay>(&host));
    windows.push_back(std::make_unique<TWriteDisplay>(&host));
    QTemporaryDir dir;
    int n = 0;
    for (const auto &w : windows) {
        w->resize(600, 400);
        w->show();
        QApplication::processEvents();
        w->rescaleAll();
        // Each display has one chart here, so the first QCustomPlot found is the one to export.
        auto *chart = w->findChild<QCustomPlot *>();
        ASSERT_NE(chart, nullptr);
        const QString base = dir.filePath(QString::number(n++));
        using F = ChartExportDialog::Format;
        // 300 x 200 at scale 2 gives a 600 x 400 image, as the next check reads back.
        ASSERT_TRUE(ChartExportDialog::exportChart(chart, F::Png, base + ".png", 300, 200, 2));
        EXPECT_EQ(QImage(base + ".png").size(), QSize(600, 400));
        ASSERT_TRUE(ChartExportDialog::exportChart(chart, F::Svg, base + ".svg", 300, 200, 1));
        EXPECT_TRUE(parsesAsSvg(base + ".svg")) << base.toStdString();
        ASSERT_TRUE(ChartExportDialog::exportChart(chart, F::Pdf, base + ".pdf", 300, 200, 1));
        EXPECT_TRUE(hasPdfHeader(base + ".pdf"));
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(base + "-printed.pdf");
        ASSERT_TRUE(ChartExportDialog::printChart(chart, printer));
        EXPECT_TRUE(hasPdfHeader(base + "-printed.pdf"));

        // Every popup menu carries the chart entries.
        int entries = 0;
        // The hits are summed over all the window's menus, so 4 means the four chart actions
        // appear once in total.
        for (QMenu *menu : w->findChildren<QMenu *>())
            for (const char *name : {"SaveChartPng", "SaveChartSvg", "SaveChartPdf", "PrintChart"})
                entries += menu->findChild<QAction *>(QString::fromLatin1(name)) != nullptr;
        EXPECT_EQ(entries, 4) << base.toStdString();
    }
    // Unwritable places fail without a file.
    auto *chart = windows[0]->findChild<QCustomPlot *>();
    // Both calls must return false: the folder does not exist, and a 300000-pixel width is too
    // large for an image to be written.
    EXPECT_FALSE(ChartExportDialog::exportChart(chart, ChartExportDialog::Format::Svg,
                                                dir.filePath("missing/chart.svg"), 300, 200, 1));
    EXPECT_FALSE(ChartExportDialog::exportChart(chart, ChartExportDialog::Format::Png,
                                                dir.filePath("big.png"), 300000, 200, 1));
}

TEST(ChartExport, TheDialogSavesSvgPrintsAndOffersTheTextExports)
{
    ReadoutHost host;
    setUp(host);
    TSpectrumDisplay spectrum(&host);
    spectrum.resize(800, 500);
    spectrum.show();
    QApplication::processEvents();
    QTemporaryDir dir;
    ScriptedDialog d(spectrum.chart());
    // Index 4 is SVG, and the scale box is disabled for it, as the check after confirms.
    d.formatBox()->setCurrentIndex(4);
    EXPECT_EQ(d.formatBox()->currentText(), "SVG");
    EXPECT_FALSE(d.scaleBox()->isEnabled());
    // With no extension in the chosen path, the dialog saves chart.svg.
    d.path = dir.filePath("chart"); // the extension is added
    ASSERT_TRUE(d.save());
    EXPECT_TRUE(parsesAsSvg(dir.filePath("chart.svg")));
    d.printedTo = dir.filePath("printed.pdf");
    ASSERT_TRUE(d.print());
    EXPECT_TRUE(hasPdfHeader(d.printedTo));

    // The double-click dialog lists the display's text exports, enabled as its menu would be.
    auto doubleClick = [](QWidget *chart) {
        const QPointF at(chart->width() / 2.0, chart->height() / 2.0);
        QMouseEvent e(QEvent::MouseButtonDblClick, at, chart->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(chart, &e);
    };
    doubleClick(spectrum.chart());
    auto *editor = spectrum.findChild<ChartExportDialog *>(QStringLiteral("Chart1Editor"));
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->findChild<QPushButton *>(QStringLiteral("PrintButton")), nullptr);
    auto *combined = editor->findChild<QPushButton *>(QStringLiteral("ExportCombinedSpectrumButton"));
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(combined->text(), "Export combined spectrum to text file");
    EXPECT_TRUE(combined->isEnabled());
    // The text export buttons mirror the enabled state of the display's menu entries, so raw
    // spectra stays disabled while combined is enabled.
    EXPECT_FALSE(editor->findChild<QPushButton *>(QStringLiteral("ExportRawSpectraButton"))->isEnabled());
    editor->close();

    TWriteDisplay write(&host);
    doubleClick(write.chart());
    auto *writeEditor = write.findChild<ChartExportDialog *>(QStringLiteral("Chart3Editor"));
    ASSERT_NE(writeEditor, nullptr);
    EXPECT_NE(writeEditor->findChild<QPushButton *>(QStringLiteral("ExportVisBufWritesButton")), nullptr);
    EXPECT_NE(writeEditor->findChild<QPushButton *>(QStringLiteral("ExportAllBufWritesButton")), nullptr);
    TBufDisplay buf(&host);
    doubleClick(buf.chart());
    auto *bufEditor = buf.findChild<ChartExportDialog *>(QStringLiteral("Chart3Editor"));
    ASSERT_NE(bufEditor, nullptr);
    // The buf display gets the export dialog but no text export group, unlike the buf/write
    // display.
    EXPECT_EQ(bufEditor->findChild<QGroupBox *>(QStringLiteral("TextExportGroupBox")), nullptr);
}
