/*
 * Resolves the program's folders, guarded by g_mutex. A path given to setApplicationDirectory
 * wins; otherwise a default is computed once from the executable's folder and cached. That default
 * is the executable's folder when no ../share/zrk-manager sits beside it and the folder is
 * writable, otherwise zrk-manager inside the user's generic data folder. settingsFile and
 * subDirectory build on it, checkWritable proves it with a temporary file, and languagesDirectory
 * tries an override, then "languages" beside the executable, then the installed share folder.
 */
#include "AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {
QMutex g_mutex;
QString g_home;
QString g_defaultHome;
QString g_languages;

QString shareDirectoryFor(const QString &executableDirectory)
{
    const QString share =
        QDir(executableDirectory).absoluteFilePath(QStringLiteral("../share/zrk-manager"));
    // Example: an executable in /usr/bin gives /usr/share/zrk-manager, with the ".." removed, if
    // that folder exists, else an empty string.
    return QFileInfo(share).isDir() ? QDir::cleanPath(share) : QString();
}
} // namespace

QString AppPaths::installedDataDirectory()
{
    return shareDirectoryFor(QCoreApplication::applicationDirPath());
}

QString AppPaths::defaultApplicationDirectory(const QString &executableDirectory)
{
    // An installed program must not write beside its executable (/usr/bin), and a
    // read-only portable copy cannot.
    if (shareDirectoryFor(executableDirectory).isEmpty() &&
        QFileInfo(executableDirectory).isWritable())
        return executableDirectory;
    // One folder for the window and zrkctl alike, whatever the program's own name.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // With no writable data location the executable's folder is used even though it failed the
    // checks above.
    return data.isEmpty() ? executableDirectory
                          : QDir(data).absoluteFilePath(QStringLiteral("zrk-manager"));
}

QString AppPaths::applicationDirectory()
{
    QMutexLocker lock(&g_mutex);
    if (!g_home.isEmpty())
        return g_home;
    if (g_defaultHome.isEmpty())
        g_defaultHome = defaultApplicationDirectory(QCoreApplication::applicationDirPath());
    return g_defaultHome;
}

void AppPaths::setApplicationDirectory(const QString &path)
{
    QMutexLocker lock(&g_mutex);
    // An empty path brings back the cached default; a relative one is resolved against the current
    // working directory at the time of this call.
    g_home = path.isEmpty() ? QString() : QDir(path).absolutePath();
}

bool AppPaths::checkWritable(QString *error)
{
    const QString home = applicationDirectory();
    if (!QDir().mkpath(home)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(home);
        return false;
    }
    // The XXXXXX is replaced by a unique suffix, and the probe is removed when it goes out of
    // scope.
    QTemporaryFile probe(QDir(home).absoluteFilePath(QStringLiteral(".zrk_write_probe_XXXXXX")));
    if (!probe.open() || probe.write("x", 1) != 1 || !probe.flush()) {
        if (error)
            *error = QStringLiteral("cannot write in %1").arg(home);
        return false;
    }
    return true;
}

QString AppPaths::settingsFile()
{
    return QDir(applicationDirectory()).absoluteFilePath(QStringLiteral("zrkman.ini"));
}

void AppPaths::setLanguagesDirectory(const QString &path)
{
    QMutexLocker lock(&g_mutex);
    g_languages = path;
}

QString AppPaths::languagesDirectory()
{
    {
        QMutexLocker lock(&g_mutex);
        if (!g_languages.isEmpty())
            return g_languages;
    }
    // Translations ship with the program, not with the operator's data.
    const QString beside =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("languages"));
    if (QFileInfo(beside).isDir())
        return beside;
    const QString installed = installedDataDirectory();
    return installed.isEmpty() ? beside
                               : QDir(installed).absoluteFilePath(QStringLiteral("languages"));
}

QString AppPaths::subDirectory(const QString &name)
{
    QDir home(applicationDirectory());
    // The folder is created only when missing; the absolute path is returned whether or not that
    // worked.
    if (!home.exists(name))
        home.mkpath(name); // failures surface in the writers that use the folder
    return home.absoluteFilePath(name);
}
