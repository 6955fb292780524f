#pragma once

#include <QString>

// "The application's directory": where the settings file, the log, data and
// recording folders live. The executable's folder unless --home names another.
class AppPaths
{
public:
    static QString applicationDirectory();
    static void setApplicationDirectory(const QString &path);

    static QString settingsFile();               // "zrkman.ini"
    static QString languagesDirectory();         // "languages", beside the executable
    static void setLanguagesDirectory(const QString &path); // empty: beside the executable
    static QString subDirectory(const QString &name); // absolute path, created when missing
};
