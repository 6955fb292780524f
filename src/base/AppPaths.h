#pragma once

#include <QString>

// "The application's directory": where the settings file, the log, data and
// recording folders live. --home names it; otherwise the executable's folder for a
// build folder or a portable copy, and the user's data folder for an installed
// program or when the executable's folder cannot be written.
class AppPaths
{
public:
    static QString applicationDirectory();
    static void setApplicationDirectory(const QString &path);

    // Where the program's own data is installed ("<prefix>/share/zrk-manager"), or
    // empty when it runs from a build folder or a portable copy.
    static QString installedDataDirectory();
    // Picks the application's directory when --home is not given.
    static QString defaultApplicationDirectory(const QString &executableDirectory);

    // Creates the application's directory and proves a file can be written there.
    static bool checkWritable(QString *error = nullptr);

    static QString settingsFile();       // "zrkman.ini"
    static QString languagesDirectory(); // "languages" beside the executable, else installed
    static void setLanguagesDirectory(const QString &path); // empty: the default
    static QString subDirectory(const QString &name);       // absolute path, created when missing
};
