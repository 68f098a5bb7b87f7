// SPDX-License-Identifier: GPL-3.0-or-later
// Message boxes: the icon follows what the message reports, and every box has a title.
#include "data_cache.h"
#include "message_box.h"
#include "qt_environment.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

using namespace corvix;

namespace {

// Checks that messageKindOf picks an icon kind from what a message reports and that showMessageBox
// shows the expected icon, title and text. The Qt environment registered here is set up before any
// test runs, because TitleAndIcon opens real modal boxes and reads them back.
const auto *g_qt = ::testing::AddGlobalTestEnvironment(new corvix::test::QtEnvironment("message_box_tests"));

} // namespace

TEST(MessageBox, KindFollowsWhatTheMessageReports)
{
    struct Case
    {
        const char *text;
        MessageKind kind;
    };
    // A note naming a file is information and a failure is a warning. A bare "Deleted" with no
    // path is also a warning, and the allocation failure text is the only critical case.
    const Case cases[] = {
        {"Data file successfully copied", MessageKind::Information},
        {"Deleted /data/run.h5", MessageKind::Information},
        {"Copy operation failed.", MessageKind::Warning},
        {"Unable to open data file run.h5.\nFile does not exist.", MessageKind::Warning},
        {"/data/run.h5 is the data file being currently recorded.", MessageKind::Warning},
        {"Error continuing acquisition", MessageKind::Warning},
        {"Deleted", MessageKind::Warning}, // not a note about a file
        {kAllocationFailureText, MessageKind::Critical},
    };
    for (const Case &c : cases)
        EXPECT_EQ(messageKindOf(c.text), c.kind) << c.text;
}

TEST(MessageBox, TitleAndIcon)
{
    struct Case
    {
        MessageKind kind;
        QString title;
        QMessageBox::Icon icon;
        QString shownTitle;
    };
    // An empty title is expected to show as "Corvix Viewer", while a given title shows unchanged.
    const Case cases[] = {
        {MessageKind::Information, QString(), QMessageBox::Information, "Corvix Viewer"},
        {MessageKind::Warning, QString(), QMessageBox::Warning, "Corvix Viewer"},
        {MessageKind::Critical, "Image", QMessageBox::Critical, "Image"},
    };
    for (const Case &c : cases) {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
        // The zero-delay timer fires inside the modal box's own event loop, reads the active box
        // and accepts it. Without it, showMessageBox would block the test.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            icon = box->icon();
            title = box->windowTitle();
            text = box->text();
            box->accept();
        });
        showMessageBox(nullptr, c.kind, "Copy operation failed.", c.title);
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(title, c.shownTitle);
        EXPECT_EQ(text, "Copy operation failed."); // the text exactly as given
    }
}
