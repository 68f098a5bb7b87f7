// SPDX-License-Identifier: GPL-3.0-or-later
// The spectrum display inside the main window: opened from the Window menu's factory, redrawn by
// the refresh path, and forgotten when closed.
#include "main_form.h"
#include "main_form_host.h"
#include "spectrum_display.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace corvix;

namespace {

class NoRecorder : public RecorderLink
{
  public:
    bool corvixRunning() override { return false; }
    bool daqActive() override { return false; }
    void registerUserDataWrite(const std::string &, int, const char *, int) override {}
    void registerUserDataBuf(const std::string &, int, const char *, int) override {}
    void unregisterUserData(const std::string &) override {}
    void closeRecorder() override {}
    void cleanup() override {}
};

} // namespace

TEST(MainFormHost, OpensRedrawsAndForgetsTheSpectrumDisplay)
{
    V = TViewerGlobals{};
    QTemporaryDir dir;
    TMainForm::Options o;
    o.SettingsPath = dir.filePath(QStringLiteral("CorvixViewer.ini")).toStdString();
    o.Terminate = [] {};
    TMainForm form(std::make_unique<NoRecorder>(), std::move(o));
    registerDisplays(form);

    V.NbrSamples = 100;
    V.SampleInterval = 1e-9f;
    V.FitRangeLo = V.FitRangeHi = 10;
    V.XAxisType = 0;
    form.Cache.SpecXaxis.resize(100);
    form.Cache.TofSpectrum.resize(100);
    for (int i = 0; i < 100; ++i) {
        form.Cache.SpecXaxis[size_t(i)] = i;
        form.Cache.TofSpectrum[size_t(i)] =
            1 + 25 * std::exp(-4 * std::log(2.0) * (i - 40) * (i - 40) / 16.0);
    }

    auto *d = qobject_cast<TSpectrumDisplay *>(form.openChild(ChildKind::Spectrum));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Mass Spectrum"));
    ASSERT_NE(qobject_cast<QMdiSubWindow *>(d->parentWidget()), nullptr);

    // A fit through the window's refresh path lands in the main window's results.
    d->findChild<QCheckBox *>(QStringLiteral("ResolutionCheckBox"))->click();
    form.UpdateDisplays();
    EXPECT_EQ(d->evaluatedTrace(), SpectrumTrace::Combined);
    EXPECT_NEAR(form.PeakFitResult[9], 40, 0.1); // fitted TOF in ns with 1 ns samples

    d->parentWidget()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form.child(ChildKind::Spectrum), nullptr);
    EXPECT_EQ(form.PeakFitResult[9], 0);
}
