// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_line.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace corvix {

namespace {

// -h and --help are one option, so isSet is true for either spelling.
const QCommandLineOption kHelp(QStringList{QStringLiteral("h"), QStringLiteral("help")});
const QCommandLineOption kVersion(QStringLiteral("version"));

// Both parsers share this setup, so the early check and the full parse recognise the same options.
void setUp(QCommandLineParser &p)
{
    // "-platform" is one (unknown) option, not -p -l -a ...: otherwise "-platformtheme" would
    // hide an "-h" in its letters.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    p.addOption(kHelp);
    p.addOption(kVersion);
    p.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("a data file (*.h5) to open at start"),
                            QStringLiteral("[FILE]"));
}

} // namespace

const char *const kViewerUsage =
    "usage: corvix-viewer [FILE]\n"
    "  FILE        a data file (*.h5) to open at start\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the version and exit\n"
    "Settings: CorvixViewer.ini beside the executable, else in $XDG_CONFIG_HOME/CorvixViewer/;\n"
    "CORVIX_CONFIG_DIR names another folder.\n";

// The result of parse() is not checked, so -h or --version still count when other arguments are
// unknown or wrong.
CommandLineRequest earlyCommandLineRequest(const QStringList &arguments)
{
    QCommandLineParser p;
    setUp(p);
    p.parse(arguments); // unknown options are Qt's own here
    if (p.isSet(kHelp))
        return CommandLineRequest::Help;
    if (p.isSet(kVersion))
        return CommandLineRequest::Version;
    return CommandLineRequest::Run;
}

// Help and version come before any error, so "--help --bogus" still prints help. A parse error is
// reported before a count of files.
CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser p;
    setUp(p);
    CommandLine c;
    const bool parsed = p.parse(arguments);
    if (p.isSet(kHelp)) {
        c.Request = CommandLineRequest::Help;
        return c;
    }
    if (p.isSet(kVersion)) {
        c.Request = CommandLineRequest::Version;
        return c;
    }
    const QStringList files = p.positionalArguments();
    if (!parsed)
        c.Error = p.errorText();
    else if (files.size() > 1)
        c.Error = QStringLiteral("only one FILE can be opened, %1 were given").arg(files.size());
    if (!c.Error.isEmpty()) {
        c.Request = CommandLineRequest::Error;
        return c;
    }
    // With no FILE argument, File stays at its default.
    if (!files.isEmpty())
        c.File = files.first();
    return c;
}

// The existence check comes first, so a missing path is reported as "no such file". A folder or
// another non-regular entry gets the second message. A usable file gives no message.
std::optional<QString> fileArgumentProblem(const QString &file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return QStringLiteral("corvix-viewer: %1: no such file").arg(file);
    if (!info.isFile())
        return QStringLiteral("corvix-viewer: %1: not a regular file").arg(file);
    return std::nullopt;
}

} // namespace corvix
