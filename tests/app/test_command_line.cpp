// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: --help and --version before Qt starts (with Qt's own options still present),
// FILE, and the errors that end the program before a window opens.
#include "command_line.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using corvix::CommandLineRequest;

TEST(CommandLine, HelpAndVersionBeforeAnyWindow)
{
    struct Case
    {
        QStringList args;
        CommandLineRequest request;
    };
    const Case cases[] = {
        {{"prog"}, CommandLineRequest::Run},
        {{"prog", "run.h5"}, CommandLineRequest::Run},
        {{"prog", "--help"}, CommandLineRequest::Help},
        {{"prog", "-h"}, CommandLineRequest::Help},
        {{"prog", "run.h5", "--help"}, CommandLineRequest::Help},
        {{"prog", "--version"}, CommandLineRequest::Version},
        {{"--help"}, CommandLineRequest::Run}, // the program name is no option
        // Qt's options are still there: none of their letters counts as -h.
        {{"prog", "-platformpluginpath", "/x", "-platformtheme", "gtk3"}, CommandLineRequest::Run},
        {{"prog", "-platform", "offscreen", "--version"}, CommandLineRequest::Version},
        {{"prog", "--", "--help"}, CommandLineRequest::Run},        // a file of that name
        {{"prog", "--unknown", "run.h5"}, CommandLineRequest::Run}, // told once Qt has started
    };
    for (const Case &c : cases)
        EXPECT_EQ(corvix::earlyCommandLineRequest(c.args), c.request) << c.args.join(' ').toStdString();
}

TEST(CommandLine, FileAndErrors)
{
    struct Case
    {
        QStringList args;
        CommandLineRequest request;
        QString file;
        QString error;
    };
    const Case cases[] = {
        {{"prog"}, CommandLineRequest::Run, {}, {}},
        {{"prog", "run.h5"}, CommandLineRequest::Run, "run.h5", {}},
        {{"prog", "--", "-odd name.h5"}, CommandLineRequest::Run, "-odd name.h5", {}},
        {{"prog", "-h", "a", "b"}, CommandLineRequest::Help, {}, {}},
        {{"prog", "a.h5", "b.h5"},
         CommandLineRequest::Error,
         {},
         "only one FILE can be opened, 2 were given"},
        {{"prog", "--frobnicate"}, CommandLineRequest::Error, {}, "Unknown option 'frobnicate'."},
        {{"prog", "-x", "run.h5"}, CommandLineRequest::Error, {}, "Unknown option 'x'."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const corvix::CommandLine line = corvix::parseCommandLine(c.args);
        EXPECT_EQ(line.Request, c.request);
        EXPECT_EQ(line.File, c.file);
        EXPECT_EQ(line.Error, c.error);
    }
}

TEST(CommandLine, FileArgumentProblem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("run.h5");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(corvix::fileArgumentProblem(file), std::nullopt);
    EXPECT_EQ(corvix::fileArgumentProblem(dir.filePath("gone.h5")),
              "corvix-viewer: " + dir.filePath("gone.h5") + ": no such file");
    EXPECT_EQ(corvix::fileArgumentProblem(dir.path()),
              "corvix-viewer: " + dir.path() + ": not a regular file");
}
