// SPDX-License-Identifier: GPL-3.0-or-later
#include "surface_view_3d.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QStringList>

namespace corvix {

namespace {

using MakeFunction = SurfaceView3D *(*)(const QString &);

// Resolved once; the module stays loaded for the life of the process.
MakeFunction loadModule(QString &error)
{
    static MakeFunction make = nullptr;
    static QString loadError;
    static bool tried = false;
    if (!tried) {
        tried = true;
        // Beside the program, in the installed module folder, and for programs of the build tree
        // (tests, benchmarks) where the build put it. Never a build path from an installed
        // program: that folder may belong to someone else by now.
        const QDir programDir(QCoreApplication::applicationDirPath());
        QStringList candidates{
            programDir.filePath(QStringLiteral(CORVIX_SURFACE3D_FILE_NAME)),
            QDir(programDir.filePath(QStringLiteral(CORVIX_SURFACE3D_INSTALL_DIR)))
                .filePath(QStringLiteral(CORVIX_SURFACE3D_FILE_NAME))};
        const QString buildRoot = QDir::cleanPath(QStringLiteral(CORVIX_BUILD_ROOT)) + QLatin1Char('/');
        if ((QDir::cleanPath(programDir.absolutePath()) + QLatin1Char('/')).startsWith(buildRoot))
            candidates.append(QStringLiteral(CORVIX_SURFACE3D_BUILD_PATH));
        for (const QString &path : candidates) {
            if (!QFile::exists(path))
                continue;
            QLibrary library(path);
            make = reinterpret_cast<MakeFunction>(library.resolve("corvixMakeSurfaceView3D"));
            if (make != nullptr)
                break;
            loadError = library.errorString();
        }
        if (make == nullptr && loadError.isEmpty())
            loadError = QStringLiteral("%1 not found").arg(QStringLiteral(CORVIX_SURFACE3D_FILE_NAME));
    }
    error = loadError;
    return make;
}

} // namespace

std::unique_ptr<SurfaceView3D> makeSurfaceView3D(const QString &valueTitle, QString &error)
{
    const MakeFunction make = loadModule(error);
    return make != nullptr ? std::unique_ptr<SurfaceView3D>(make(valueTitle)) : nullptr;
}

} // namespace corvix
