// SPDX-License-Identifier: GPL-3.0-or-later
#include "live_file_trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <unistd.h>

namespace corvix {

namespace {

QString decoded(const std::string &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string encoded(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// The "files" folder of a trash: the home trash in the data folder, or the trash at the top of
// another file system (".Trash-<uid>", or "<uid>" inside ".Trash").
bool insideTrash(const QString &trashed, const QString &dataHome)
{
    const QFileInfo info(trashed);
    if (trashed.isEmpty() || !info.isAbsolute())
        return false;
    QDir trash = info.absoluteDir();
    if (trash.dirName() != QLatin1String("files") || !trash.cdUp())
        return false;
    const QString home = QFileInfo(dataHome + QLatin1String("/Trash")).canonicalFilePath();
    if (!home.isEmpty() && trash.canonicalPath() == home)
        return true;
    const QString uid = QString::number(::getuid());
    if (trash.dirName() == QLatin1String(".Trash-") + uid)
        return true;
    QDir top = trash;
    return trash.dirName() == uid && top.cdUp() && top.dirName() == QLatin1String(".Trash");
}

} // namespace

TrashMove moveFileToTrash(const std::string &path)
{
    TrashMove r;
    r.Location = path;
    const QString file = decoded(path);
    if (!QFileInfo(file).isFile()) {
        r.Error = "the file does not exist";
        return r;
    }
    // Without the data folder (a fresh account, a service account) the home trash cannot be set
    // up, and the file would be dropped into "files" and "info" of the current folder instead.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!dataHome.isEmpty() && !QFileInfo(dataHome).exists() && QDir().mkpath(dataHome))
        QFile::setPermissions(dataHome, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QDir current = QDir::current();
    const bool hadFiles = current.exists(QStringLiteral("files"));
    const bool hadInfo = current.exists(QStringLiteral("info"));
    QString trashed;
    if (!QFile::moveToTrash(file, &trashed)) {
        r.Error = "no trash folder could be used";
        return r;
    }
    if (insideTrash(trashed, dataHome)) {
        r.Moved = true;
        r.Location = encoded(trashed);
        return r;
    }

    // Moved, but into no trash: put it back, with no trace of the attempt left behind.
    r.Error = "no trash folder could be set up";
    if (trashed.isEmpty()) {
        r.Location = QFileInfo(file).exists() ? path : std::string();
        return r;
    }
    const QFileInfo misplaced(QFileInfo(trashed).absoluteFilePath());
    QDir root = misplaced.absoluteDir();
    root.cdUp();
    QFile::remove(
        root.filePath(QStringLiteral("info/") + misplaced.fileName() + QStringLiteral(".trashinfo")));
    if (!QFileInfo(file).exists() && !QFile::rename(misplaced.filePath(), file))
        r.Location = encoded(misplaced.filePath());
    if (root == current) {
        if (!hadFiles)
            current.rmdir(QStringLiteral("files"));
        if (!hadInfo)
            current.rmdir(QStringLiteral("info"));
    }
    return r;
}

} // namespace corvix
