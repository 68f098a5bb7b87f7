// SPDX-License-Identifier: GPL-3.0-or-later
// The detached peak fit window on the offscreen platform, opened from a real spectrum display that
// shows a generated spectrum.
#include "peak_fit_dialogs.h"
#include "peak_fit_window.h"
#include "plain_display_host.h"
#include "qt_environment.h"
#include "spectrum_display.h"
#include "spectrum_model.h"
#include "spectrum_units.h"
#include "toollib.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <qcustomplot.h>

using namespace corvix;

namespace {

using TestHost = corvix::test::PlainDisplayHost;

const auto *g_qt =
    ::testing::AddGlobalTestEnvironment(new corvix::test::QtEnvironment("peakfit_window_tests"));

template <class T> T *child(QObject *parent, const char *name)
{
    T *w = parent->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

QAction *item(QMenu *menu, const QString &caption)
{
    for (QAction *a : menu->actions()) {
        if (a->text() == caption)
            return a;
        if (a->menu() != nullptr)
            if (QAction *sub = item(a->menu(), caption))
                return sub;
    }
    return nullptr;
}

void rebuildXAxis(TDataCache &c, int xUnit)
{
    V.XAxisType = xUnit;
    c.SpecXaxis.resize(c.TofSpectrum.size());
    for (size_t i = 0; i < c.SpecXaxis.size(); ++i)
        c.SpecXaxis[i] = ConvertSpectrumX(V, double(i), XUnitSampleIndex, xUnit, 0);
}

// n samples over 0..200 Th, noise-free spectra of the given compounds.
void generate(TestHost &host, const std::vector<mkdata::Compound> &compounds, double resolvingPower,
              int n = 20000)
{
    V = TViewerGlobals{};
    V.NbrSamples = n;
    V.NbrRawSamples = n;
    V.SampleInterval = 0.5e-9f;
    const std::vector<double> calib = mkdata::SpectrumModel::calibrationFor(n, 200);
    V.MassCalibMode = 0;
    V.MassCalibParams[0] = calib[0];
    V.MassCalibParams[1] = calib[1];
    V.NbrMassCalibParams = 2;
    V.SingleIonSignal = 20;
    V.TofPeriod = 100000;
    V.SegmentInterleave = 1;
    V.NbrWaveforms = V.NbrBlocks = V.NbrMemories = V.NbrSegments = V.NbrBufs = V.NbrWrites = 1;
    V.FitRangeLo = V.FitRangeHi = 12;
    V.PeakType = 0;

    mkdata::SpectrumModel::Settings s;
    s.nbrSamples = n;
    s.sampleInterval = V.SampleInterval;
    s.singleIonSignal = V.SingleIonSignal;
    s.resolvingPower = resolvingPower;
    s.noise = false;
    mkdata::SpectrumModel model(s, compounds, 0, calib);
    std::vector<float> spectrum(static_cast<size_t>(n));
    model.makeBuf(0, 0, spectrum.data());
    TDataCache &c = host.m_cache;
    c.TofSpectrum.assign(spectrum.begin(), spectrum.end());
    c.SumSpectrum = c.TofSpectrum;
    for (double &y : c.SumSpectrum)
        y *= 3;
    c.BackgroundSpectrum.assign(size_t(n), 0);
    rebuildXAxis(c, XUnitMass);
}

double rateIn(const std::string &text, const std::string &key)
{
    const size_t at = text.find(key);
    EXPECT_NE(at, std::string::npos) << key << " in " << text;
    if (at == std::string::npos)
        return 0;
    std::string number = text.substr(at + key.size(), text.find('\r', at) - at - key.size());
    std::replace(number.begin(), number.end(), ',', '.');
    return std::stod(number);
}

class PeakFitWindow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TSpectrumDisplay::setPeakFitWindowFactory(
            [](TSpectrumDisplay &d, SpectrumTrace t) -> QWidget * { return new TPeakFitForm(d, t); });
    }
    void TearDown() override { TSpectrumDisplay::setPeakFitWindowFactory({}); }

    // A display evaluating "Combined" over [x0, x1] and one detached window on it.
    TPeakFitForm *detach(TSpectrumDisplay &d, double x0, double x1)
    {
        d.chart()->xAxis->setRange(x0, x1);
        if (auto *box = child<QCheckBox>(&d, "ResolutionCheckBox"); !box->isChecked())
            box->click();
        d.updatePeakTypePopupItems();
        QAction *detach = child<QAction>(&d, "detach1");
        EXPECT_TRUE(detach->isEnabled());
        detach->trigger();
        EXPECT_FALSE(d.detachedFits().empty());
        return d.detachedFits().empty() ? nullptr : dynamic_cast<TPeakFitForm *>(d.detachedFits().back());
    }
};

} // namespace

TEST_F(PeakFitWindow, SinglePeakFollowsItsDisplayAndClosesWithIt)
{
    TestHost host;
    double mono = 0;
    ASSERT_EQ(VmGetMoleculeMass("C6H5Br+", &mono), VM_SUCCESS);
    generate(host, {{"C6H5Br+", 5.0}}, 2000);
    auto *d = new TSpectrumDisplay(&host);
    d->resize(800, 500);
    TPeakFitForm *form = detach(*d, mono - 1, mono + 0.5);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "Peak Fit");
    EXPECT_EQ(form->model().DataStart, d->fitState().FitRangeStart);
    EXPECT_EQ(form->model().DataEnd, d->fitState().FitRangeEnd);
    EXPECT_FALSE(form->model().MultiPeak);

    // The rate of the single-peak fit on a mass axis is the display's area rate.
    const double displayRate = host.m_fitResult[0] / (V.TofPeriod * 1e-9);
    ASSERT_GT(displayRate, 0);
    EXPECT_NEAR(form->model().Single[5], mono, 0.005);
    EXPECT_NEAR(rateIn(form->resultText(), "cps: "), displayRate, 0.02 * displayRate);
    EXPECT_EQ(form->resultText().rfind("position: ", 0), 0u);
    EXPECT_FALSE(child<QCPCurve>(form->chart(), "FitSeries")->data()->isEmpty());
    EXPECT_EQ(form->chart()->xAxis->label(), d->chart()->xAxis->label());

    // Every redraw of the display refits: twice the signal gives twice the rate, and on a
    // sample-index axis (the cache rebuilt by the refill) the rate stays.
    for (double &y : host.m_cache.TofSpectrum)
        y *= 2;
    d->RedrawDisplay();
    EXPECT_NEAR(rateIn(form->resultText(), "cps: "), 2 * displayRate, 0.04 * displayRate);
    const double samplePos = ConvertSpectrumX(V, mono, XUnitMass, XUnitSampleIndex, 0);
    rebuildXAxis(host.m_cache, XUnitSampleIndex);
    d->RedrawDisplay();
    EXPECT_NEAR(form->model().Single[5], samplePos, 0.5);
    EXPECT_NEAR(rateIn(form->resultText(), "cps: "), 2 * displayRate, 0.04 * displayRate);
    // The resolving power in mass terms (generated with 2000) on this axis too.
    EXPECT_NEAR(rateIn(form->resultText(), "resolution: "), 2000, 60);
    rebuildXAxis(host.m_cache, XUnitMass);

    // Data source "Average" (three times "Combined" here), from the single-peak menu.
    QMenu *menu = form->chartRightClick(QPoint(10, 10), false);
    EXPECT_EQ(menu->objectName(), "SpPopupMenu");
    EXPECT_TRUE(item(menu, "Combined")->isChecked());
    item(menu, "Average")->trigger();
    EXPECT_NEAR(rateIn(form->resultText(), "cps: "), 3 * displayRate, 0.06 * displayRate);

    // Shape items make the type; "fit baseline" toggles.
    item(menu, "Lorentzian")->trigger();
    EXPECT_EQ(form->model().SingleType, 1);
    item(menu, "fit baseline")->trigger();
    EXPECT_EQ(form->model().SingleType, 4);

    // Border buttons: Shift moves by ten.
    const int32_t start = form->model().DataStart;
    child<QPushButton>(form, "LoBorderPlusButton")->click();
    EXPECT_EQ(form->model().DataStart, start - 1);
    form->borderButtonReleased(BorderButton::LowPlus, true);
    EXPECT_EQ(form->model().DataStart, start - 11);
    EXPECT_EQ(form->model().FitStart, start);
    child<QRadioButton>(form, "FitRangeRadioButton")->click();
    child<QPushButton>(form, "LoBorderPlusButton")->click();
    EXPECT_EQ(form->model().FitStart, start - 1);

    // Log scale over the data range; with no positive value it stays linear.
    auto *log = child<QCheckBox>(form, "LogCheckBox");
    log->click();
    EXPECT_EQ(form->chart()->yAxis->scaleType(), QCPAxis::stLogarithmic);
    std::fill(host.m_cache.SumSpectrum.begin(), host.m_cache.SumSpectrum.end(), 0.0);
    d->RedrawDisplay();
    EXPECT_EQ(form->chart()->yAxis->scaleType(), QCPAxis::stLinear);
    EXPECT_FALSE(log->isChecked());
    EXPECT_EQ(form->resultText(), "peak fit failed");

    // A second window; closing the display closes both.
    TPeakFitForm *second = detach(*d, mono - 1, mono + 0.5);
    ASSERT_NE(second, second == form ? nullptr : form);
    QPointer<QWidget> g1(form), g2(second);
    d->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(g1.isNull());
    EXPECT_TRUE(g2.isNull());
}

TEST_F(PeakFitWindow, OnlyWholeSpectraAreDetachedAndAShorterSpectrumClosesTheWindow)
{
    TestHost host;
    generate(host, {{"CO2+", 5.0}}, 2000);
    host.m_cache.TofSpectrum2 = host.m_cache.TofSpectrum;
    host.m_cache.SpecXaxis2 = host.m_cache.SpecXaxis;
    V.HasSecondTof = true;
    TSpectrumDisplay d(&host);
    d.chart()->xAxis->setRange(43.5, 44.5);
    child<QCheckBox>(&d, "ResolutionCheckBox")->click();
    // The TOF-2 trace hands no arrays: "detach peak fit" is not offered.
    child<QCheckBox>(&d, "SecondaryCheckBox")->setChecked(true);
    d.selectTrace(SpectrumTrace::Combined2);
    ASSERT_EQ(d.evaluatedTrace(), SpectrumTrace::Combined2);
    d.updatePeakTypePopupItems();
    QAction *detach = child<QAction>(&d, "detach1");
    EXPECT_FALSE(detach->isEnabled());
    d.detachPeakFit();
    EXPECT_TRUE(d.detachedFits().empty());

    d.selectTrace(SpectrumTrace::Combined);
    d.updatePeakTypePopupItems();
    ASSERT_TRUE(detach->isEnabled());
    detach->trigger();
    ASSERT_EQ(d.detachedFits().size(), 1u);
    QPointer<QWidget> form(d.detachedFits().front());

    // A file with a shorter spectrum: the window closes instead of reading past the arrays.
    host.m_cache.TofSpectrum.resize(1000);
    host.m_cache.SpecXaxis.resize(1000);
    d.RedrawDisplay();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_TRUE(d.detachedFits().empty());
}

TEST_F(PeakFitWindow, MultiPeakFitMenusAndDialogs)
{
    // Five overlapping peaks near 28 Th.
    TestHost host;
    const std::vector<mkdata::Compound> compounds = {
        {"Si+", 2.0}, {"CO+", 4.0}, {"N2+", 8.0}, {"CH2N+", 3.0}, {"C2H4+", 5.0}};
    generate(host, compounds, 1500, 200000);
    V.FitRangeLo = V.FitRangeHi = 80;
    auto *display = new TSpectrumDisplay(&host);
    TSpectrumDisplay &d = *display;
    d.resize(800, 500);
    TPeakFitForm *form = detach(d, 27.8, 28.2);
    ASSERT_NE(form, nullptr);
    form->resize(600, 400);
    form->show();

    // From the single Gaussian fit to the multi-peak model with one peak.
    item(form->chartRightClick(QPoint(50, 50), false), "multi peak fit")->trigger();
    ASSERT_TRUE(form->model().MultiPeak);
    EXPECT_EQ(form->model().Options, 16);
    EXPECT_NE(form->resultText().find("\r\ncommon parameters:\r\n"), std::string::npos);

    // Add the other four peaks at their masses through the peak dialog's formula lookup.
    QMenu *menu = form->chartRightClick(QPoint(60, 60), false);
    EXPECT_EQ(menu->objectName(), "MpPopupMenu");
    EXPECT_FALSE(item(menu, "delete peak")->isEnabled());
    EXPECT_FALSE(item(menu, "optimize common shape")->isEnabled());
    const double clicked = form->model().ClickedX;
    QAction *add = nullptr;
    for (QAction *a : menu->actions())
        if (a->text().startsWith("add peak ("))
            add = a;
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text().toStdString(),
              "add peak (" + fixedP(clicked, 17, 4, TMDIChild::localeSeparators()) + ")");

    // Each dialog runs modally; the test acts inside it.
    auto inDialog = [form](std::function<void(QDialog *)> act) {
        QTimer::singleShot(0, form, [form, act] {
            QDialog *dlg = form->openDialog();
            ASSERT_NE(dlg, nullptr);
            act(dlg);
            if (dlg->isVisible()) {
                ADD_FAILURE() << "the dialog is still open";
                dlg->reject();
            }
        });
    };
    for (size_t k = 1; k < compounds.size(); ++k) {
        add->trigger();
        ASSERT_EQ(form->model().peakCount(), k + 1);
        inDialog([&](QDialog *dlg) {
            EXPECT_EQ(dlg->windowTitle(), "Edit MPF peak properties");
            auto *pos = child<QLineEdit>(dlg, "PeakPosEdit");
            pos->setText(QString::fromLatin1(compounds[k].formula.c_str()));
            auto *peak = static_cast<TMpfPeakPropForm *>(dlg);
            peak->enterPressed(true);
            EXPECT_EQ(child<QLineEdit>(dlg, "PeakLabelEdit")->text().toStdString(), compounds[k].formula);
            child<QPushButton>(dlg, "OKButton")->click();
        });
        form->editPeakProperties(k);
    }
    // The first peak is the single peak's position, set to Si+ by its label through Enter.
    inDialog([&](QDialog *dlg) {
        child<QLineEdit>(dlg, "PeakLabelEdit")->setText("CO+");
        static_cast<TMpfPeakPropForm *>(dlg)->enterPressed(false);
        child<QLineEdit>(dlg, "PeakLabelEdit")->setText("Si+");
        static_cast<TMpfPeakPropForm *>(dlg)->enterPressed(false);
        child<QPushButton>(dlg, "OKButton")->click();
    });
    form->editPeakProperties(0);
    item(form->chartRightClick(QPoint(60, 60), false), "reset amplitudes")->trigger();

    // The fit of the five peaks gives their generated ratios.
    const PeakFitModel &m = form->model();
    ASSERT_EQ(m.peakCount(), 5u);
    for (size_t k = 0; k < 5; ++k) {
        double mass = 0;
        ASSERT_EQ(VmGetMoleculeMass(compounds[k].formula.c_str(), &mass), VM_SUCCESS);
        EXPECT_NEAR(m.Positions[k], mass, 1e-6) << k;
        EXPECT_EQ(m.Labels[k], compounds[k].formula);
    }
    std::vector<double> rates;
    for (size_t k = 0; k < 5; ++k)
        rates.push_back(rateIn(form->resultText(), compounds[k].formula + " cps: "));
    for (size_t k = 0; k < 5; ++k)
        EXPECT_NEAR(rates[k] / rates[2], compounds[k].ionsPerExtraction / 8.0, 0.05) << compounds[k].formula;

    // Deleting the second peak keeps the other labels.
    menu = form->chartRightClick(QPoint(60, 60), false);
    ASSERT_TRUE(item(menu, "delete peak")->isEnabled());
    item(menu, "delete peak")->menu()->actions()[1]->trigger();
    EXPECT_EQ(m.Labels, (std::vector<std::string>{"Si+", "N2+", "CH2N+", "C2H4+"}));

    // Wheel stepping previews without refitting; Cancel keeps the position. A redraw of the
    // display meanwhile waits for the dialog.
    const std::vector<double> amplitudes = m.Amplitudes;
    const std::string fitted = form->resultText();
    inDialog([&](QDialog *dlg) {
        auto *pos = child<QLineEdit>(dlg, "PeakPosEdit");
        pos->setText("123.456789");
        pos->setFocus();
        pos->setCursorPosition(2);
        QWheelEvent up(QPointF(5, 5), dlg->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(pos, &up);
        EXPECT_EQ(pos->text(), "133.456789");
        EXPECT_EQ(pos->cursorPosition(), 2);
        EXPECT_NE(form->resultText(), fitted);
        d.RedrawDisplay();
        EXPECT_EQ(form->model().Amplitudes, amplitudes);
        child<QPushButton>(dlg, "CancelButton")->click();
    });
    form->editPeakProperties(1);
    EXPECT_EQ(m.Labels[1], "N2+");
    double n2 = 0;
    VmGetMoleculeMass("N2+", &n2);
    EXPECT_NEAR(m.Positions[1], n2, 1e-6);

    // The common parameters: the slope bar spans a tenth to ten times; OK takes the values.
    const std::array<double, 6> before = m.Common;
    inDialog([&](QDialog *dlg) {
        EXPECT_EQ(dlg->windowTitle(), "Edit common peak parameters");
        EXPECT_FALSE(child<QSlider>(dlg, "Par3TrackBar")->isEnabled());
        EXPECT_FALSE(child<QSlider>(dlg, "Par4TrackBar")->isEnabled());
        child<QSlider>(dlg, "Par2TrackBar")->setValue(100);
        EXPECT_EQ(child<QLabel>(dlg, "Par2Label")->text().toStdString(),
                  trackLabelText(10 * before[2], before[2], TMDIChild::localeSeparators()));
        child<QPushButton>(dlg, "OKButton")->click();
    });
    QAction *common = item(form->chartRightClick(QPoint(60, 60), false), "edit common peak parameters");
    item(form->chartRightClick(QPoint(60, 60), false), "optimize common width(s)")->trigger();
    EXPECT_EQ(m.Options & MpfFitWidth, 0); // the width the dialog sets stays
    common->trigger();
    EXPECT_NEAR(m.Common[CommonWidthLeft], 10 * before[CommonWidthLeft], 1e-9 * before[CommonWidthLeft]);
    EXPECT_EQ(m.Common[CommonWidthRight], m.Common[CommonWidthLeft]);

    // Closing the display while a dialog is open ends the dialog first, then the window.
    QPointer<QWidget> guard(form);
    inDialog([&](QDialog *) { d.close(); });
    form->editCommonParameters();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}
