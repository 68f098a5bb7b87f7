// SPDX-License-Identifier: GPL-3.0-or-later
// "ID" of the spectrum display in the main window, as registerTools wires it.
#include "../common/no_recorder.h"
#include "main_form.h"
#include "main_form_host.h"
#include "qt_environment.h"
#include "spectrum_display.h"
#include "tools_registration.h"

#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace corvix;

namespace {
// Registers the Qt environment once for this test binary.
const auto *g_qt =
    ::testing::AddGlobalTestEnvironment(new corvix::test::QtEnvironment("massid_wiring_tests"));
}

TEST(MassIdWiring, IdOpensOneWindowThatClosesWithTheDisplay)
{
    // Fresh globals, so the selection string checked at the end comes only from this test.
    V = TViewerGlobals{};
    QTemporaryDir dir;
    TMainForm::Options o;
    // Settings go to a temporary directory, and Terminate does nothing so closing the child cannot
    // end the test run.
    o.SettingsPath = dir.filePath(QStringLiteral("CorvixViewer.ini")).toStdString();
    o.Terminate = [] {};
    TMainForm form(std::make_unique<NoRecorder>(), std::move(o));
    // Both registrations run before a spectrum child is opened, so that its ID button is wired.
    registerDisplays(form);
    registerTools(form);

    auto *d = qobject_cast<TSpectrumDisplay *>(form.openChild(ChildKind::Spectrum));
    ASSERT_NE(d, nullptr);
    auto *id = d->findChild<QPushButton *>(QStringLiteral("IdentifyButton"));
    ASSERT_NE(id, nullptr);
    ASSERT_TRUE(id->isEnabled());
    id->click();
    QPointer<QWidget> window = d->identifyWindow();
    ASSERT_FALSE(window.isNull());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Identify mass peak"));
    id->click();
    EXPECT_EQ(d->identifyWindow(), window.data());

    // Closing the display's parent window must also destroy the identify window.
    d->parentWidget()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    // No element was pressed, so all 100 positions are stored as O.
    EXPECT_EQ(V.IdSelectedElements, std::string(100, 'O'));
}
