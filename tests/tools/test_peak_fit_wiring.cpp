// SPDX-License-Identifier: GPL-3.0-or-later
// "detach peak fit" of the spectrum display in the main window, as registerTools wires it.
#include "../common/no_recorder.h"
#include "main_form.h"
#include "main_form_host.h"
#include "qt_environment.h"
#include "spectrum_display.h"
#include "tools_registration.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace corvix;

namespace {
// Registered during static initialization, so gtest sets up this Qt environment before any test in
// the file runs.
const auto *g_qt =
    ::testing::AddGlobalTestEnvironment(new corvix::test::QtEnvironment("peakfit_wiring_tests"));
}

TEST(PeakFitWiring, DetachedWindowsBelongToTheMainWindowAndCloseWithTheDisplay)
{
    // Start from default viewer globals so that values left by other tests cannot change the cache
    // layout or the fit.
    V = TViewerGlobals{};
    QTemporaryDir dir;
    TMainForm::Options o;
    o.SettingsPath = dir.filePath(QStringLiteral("CorvixViewer.ini")).toStdString();
    o.Terminate = [] {};
    TMainForm form(std::make_unique<NoRecorder>(), std::move(o));
    registerDisplays(form);
    // registerTools is what wires "detach peak fit" to the display; the display is opened below
    // only after both registrations.
    registerTools(form);

    // A Gaussian on a sample-index axis in the cache.
    V.NbrSamples = 1000;
    V.XAxisType = 0;
    form.Cache.SpecXaxis.resize(1000);
    form.Cache.TofSpectrum.resize(1000);
    for (size_t i = 0; i < 1000; ++i) {
        form.Cache.SpecXaxis[i] = double(i);
        // A Gaussian of height 10 centred at sample 500.2 with width 3; at i = 500 it is
        // 10·exp(-(0.2/3)²) ≈ 9.96, so the fit has one clear peak to find.
        form.Cache.TofSpectrum[i] = 10 * std::exp(-std::pow((double(i) - 500.2) / 3, 2));
    }
    // The sum spectrum gets the same peak, so the fit sees it whichever spectrum it reads.
    form.Cache.SumSpectrum = form.Cache.TofSpectrum;

    auto *d = qobject_cast<TSpectrumDisplay *>(form.openChild(ChildKind::Spectrum));
    ASSERT_NE(d, nullptr);
    auto *detach = d->findChild<QAction *>(QStringLiteral("detach1"));
    ASSERT_NE(detach, nullptr);
    d->updatePeakTypePopupItems();
    EXPECT_FALSE(detach->isEnabled()); // "peak parameters" not ticked
    d->findChild<QCheckBox *>(QStringLiteral("ResolutionCheckBox"))->click();
    d->updatePeakTypePopupItems();
    ASSERT_TRUE(detach->isEnabled());
    detach->trigger();
    // Each trigger opens a new, independent window, so two entries are expected.
    detach->trigger();
    ASSERT_EQ(d->detachedFits().size(), 2u);
    QPointer<QWidget> first(d->detachedFits()[0]), second(d->detachedFits()[1]);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Peak Fit"));
    // The window's parent is the main window, not the display, so closing it does not tear down
    // the display.
    EXPECT_EQ(first->parentWidget(), &form);

    // The user closes one; the display's list forgets it.
    first->close();
    // close() only schedules deletion; delivering the posted DeferredDelete events deletes the
    // window so that the QPointer turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    ASSERT_EQ(d->detachedFits().size(), 1u);
    // A redraw with one window gone must update only the remaining one.
    d->RedrawDisplay();

    // Closing the display's parent window takes the display down, and with it the detached window
    // that is still open.
    d->parentWidget()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
}
