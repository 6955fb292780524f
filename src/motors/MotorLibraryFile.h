#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class DbManager;

// Motor library files (.ms): one line per motor, "name;date;payload\n", the
// payload being the scrambled 28-byte MOTOR_TOTAL in Base64.
class MotorLibraryFile
{
    Q_DECLARE_TR_FUNCTIONS(MotorLibraryFile)

public:
    // Files are exchanged between installations, so every installation must
    // use the same key unless the operator changes it in the settings file.
    static constexpr quint64 DEFAULT_KEY = 0x5D1C93A7E2F60B48ULL;
    static constexpr const char *KEY_SETTING = "library_key";

    struct Result
    {
        bool ok = false;
        QString message; // operator text on failure, saying why; empty on success
    };

    // Why a motor cannot be named so (empty, or a ';' or line break that no
    // library file line can hold); empty when the name is fine.
    static QString nameProblem(const QString &name);

    // The key from "zrkman.ini" (a number, 0x... for hexadecimal), or the
    // default when it is missing or not a number.
    static quint64 libraryKey();

    // Writes the named motors, in order, to fileName. Nothing is written when a
    // motor cannot be read; the file is replaced only once completely written.
    static Result exportMotors(DbManager *db, const QString &fileName, const QStringList &names,
                               const QStringList &dates, quint64 key = libraryKey());

    // Reads fileName into the library, replacing it when overwrite is set.
    // Every line must be sound, else the library stays exactly as it was.
    static Result importMotors(DbManager *db, const QString &fileName, bool overwrite,
                               quint64 key = libraryKey());
};
