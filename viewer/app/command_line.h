// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of corvix-viewer: [FILE], -h/--help and --version, read with
// QCommandLineParser.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace corvix {

enum class CommandLineRequest { Run, Help, Version, Error };

// Asked before QApplication exists, so --help and --version work without a display. Qt's own
// options (-platform xcb, ...) are still in the list here and are passed over.
CommandLineRequest earlyCommandLineRequest(const QStringList &arguments);

struct CommandLine
{
    CommandLineRequest Request = CommandLineRequest::Run;
    QString File;  // the FILE argument, empty when none was given
    QString Error; // for Request == Error: one line for standard error
};

// The full reading, once QApplication has taken its options out of the list.
CommandLine parseCommandLine(const QStringList &arguments);

// The line for standard error when FILE cannot be opened (does not exist, is no regular file);
// nothing when it can. The window itself says nothing about it.
std::optional<QString> fileArgumentProblem(const QString &file);

extern const char *const kViewerUsage;

} // namespace corvix
