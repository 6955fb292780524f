#include "AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex g_mutex;
QString g_home;
QString g_languages;
} // namespace

QString AppPaths::applicationDirectory()
{
    {
        QMutexLocker lock(&g_mutex);
        if (!g_home.isEmpty())
            return g_home;
    }
    return QCoreApplication::applicationDirPath();
}

void AppPaths::setApplicationDirectory(const QString &path)
{
    QMutexLocker lock(&g_mutex);
    g_home = path.isEmpty() ? QString() : QDir(path).absolutePath();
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
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("languages"));
}

QString AppPaths::subDirectory(const QString &name)
{
    QDir home(applicationDirectory());
    if (!home.exists(name))
        home.mkpath(name); // failures surface in the writers that use the folder
    return home.absoluteFilePath(name);
}
