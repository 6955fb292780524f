/*
 * Reads and writes motor library files in which each text line holds a name, a date and the
 * scrambled bytes of one MOTOR_TOTAL record, moving those records between a file and DbManager.
 * Export first reads every named motor from the library, builds the whole text in memory and hands
 * it to OutputFile in one write. Import parses and checks every line into a list and only then
 * calls addMotors once, so a bad line leaves the library untouched. Both directions build a
 * SimpleCrypt from a key, which by default comes from libraryKey. Both refuse text that would
 * break the line format or not survive the library.
 */
#include "MotorLibraryFile.h"

#include "DbManager.h"
#include "SimpleCrypt.h"
#include "base/AppPaths.h"
#include "base/Log.h"
#include "base/OutputFile.h"

#include <QFile>
#include <QSettings>
#include <QVector>
#include <cmath>
#include <cstring>

namespace {

// A record is the raw in-memory image of MOTOR_TOTAL, so a file reads back correctly only where
// that layout is the same.
constexpr int RECORD_SIZE = int(sizeof(MOTOR_TOTAL));

// Refuses the field separator and both line-break characters in a name or date.
bool fitsOnLine(const QString &field)
{
    return !field.contains(QLatin1Char(';')) && !field.contains(QLatin1Char('\n')) &&
           !field.contains(QLatin1Char('\r'));
}

// SQLite reads U+FFFE, U+FFFF and lone surrogates back as U+FFFD: a motor
// stored under such a name would be listed under another, which finds nothing.
bool libraryKeepsText(const QString &text)
{
    return text.isValidUtf16() && !text.contains(QChar(0xFFFE)) && !text.contains(QChar(0xFFFF));
}

// The library stores a NaN as NULL and can never read such a motor back.
bool hasFiniteParams(const MOTOR_TOTAL &m)
{
    return std::isfinite(m.Rs) && std::isfinite(m.Ls_d) && std::isfinite(m.Ls_q) &&
           std::isfinite(m.Flux);
}

} // namespace

QString MotorLibraryFile::nameProblem(const QString &name)
{
    // trimmed() makes a name of nothing but spaces count as empty.
    if (name.trimmed().isEmpty())
        return tr("The motor name is empty.");
    if (!fitsOnLine(name))
        return tr("The motor name \"%1\" holds a \";\" or a line break, which a motor library "
                  "file cannot hold.")
            .arg(name);
    return QString();
}

quint64 MotorLibraryFile::libraryKey()
{
    // The settings file is opened afresh on each call, so a changed key takes effect on the next
    // export or import without a restart.
    QSettings settings(AppPaths::settingsFile(), QSettings::IniFormat);
    const QVariant value = settings.value(QLatin1String(KEY_SETTING));
    // A missing key falls back to the default silently; a key that is present but unparsable is
    // logged first.
    if (!value.isValid())
        return DEFAULT_KEY;
    bool ok = false;
    // Base 0 lets toULongLong take decimal, "0x" hexadecimal or leading-zero octal. Surrounding
    // spaces are trimmed first, so " 0x1F " parses as 31.
    const quint64 key = value.toString().trimmed().toULongLong(&ok, 0);
    if (!ok) {
        zrkLog("APP_BASE:") << "Invalid library key setting, using the default";
        return DEFAULT_KEY;
    }
    return key;
}

MotorLibraryFile::Result MotorLibraryFile::exportMotors(DbManager *db, const QString &fileName,
                                                        const QStringList &names,
                                                        const QStringList &dates, quint64 key)
{
    Result result;
    // Every failure returns a copy of the same Result, with the common prefix in front of the
    // reason.
    auto failed = [&result](const QString &why) {
        result.message = tr("Export failed!") + QLatin1Char(' ') + why;
        return result;
    };
    if (!db)
        return failed(tr("The motor library is not open."));

    QVector<MOTOR_TOTAL> motors;
    // The loop below indexes motors, names and dates by the same i, so it relies on
    // getMotorsParams giving one record per name, in the order of names.
    if (!db->getMotorsParams(names, &motors))
        return failed(tr("A motor cannot be read from the library."));

    SimpleCrypt crypt(key);
    QByteArray text;
    for (int i = 0; i < names.size(); ++i) {
        const QString &name = names.at(i);
        // value(i) yields an empty date when dates holds fewer entries than names.
        const QString date = dates.value(i);
        const MOTOR_TOTAL &motor = motors.at(i);
        // Such a line could never be read back.
        if (!fitsOnLine(name) || !fitsOnLine(date)) {
            zrkLog("APP_BASE:") << "Export: name or date holds a field or line separator:" << name;
            return failed(tr("The motor \"%1\" has a \";\" or a line break in its name or date, "
                             "which the file cannot hold: rename it first.")
                              .arg(name));
        }
        // The whole record is scrambled and Base64-encoded. Base64 is plain Latin-1 text, so
        // toLatin1 below loses nothing.
        const QByteArray record(reinterpret_cast<const char *>(&motor), RECORD_SIZE);
        text += name.toUtf8();
        text += ';';
        text += date.toUtf8();
        text += ';';
        text += crypt.encryptToString(record).toLatin1();
        text += '\n';
        zrkLog("APP_BASE:") << "Export";
        zrkLog("APP_BASE:") << "Size export" << RECORD_SIZE;
    }

    QString error;
    // Nothing reaches the disk until every motor has been turned into text, so a refused name
    // leaves any existing file as it was.
    if (!OutputFile::write(fileName, text, &error))
        return failed(tr("%1 cannot be written: %2").arg(fileName, error));

    result.ok = true;
    result.message.clear();
    return result;
}

MotorLibraryFile::Result MotorLibraryFile::importMotors(DbManager *db, const QString &fileName,
                                                        bool overwrite, quint64 key)
{
    Result result;
    // The failure message is set up front, so every early return carries it; only success clears
    // it.
    result.message = tr("Import failed!");
    if (!db)
        return result;

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return result;

    // Every line is checked before the library is touched.
    SimpleCrypt crypt(key);
    QVector<DbManager::LibraryMotor> motors;
    int lineNumber = 0;
    while (!file.atEnd()) {
        // readLine keeps the trailing line break, which ends up in the third field and is skipped
        // by the Base64 decoding.
        const QByteArray line = file.readLine();
        ++lineNumber;
        const QStringList fields = QString::fromUtf8(line).split(QLatin1Char(';'));
        // A blank line splits into one field, and a name or date holding ";" gives more than
        // three, so either one refuses the whole file.
        if (fields.size() != 3) {
            zrkLog("APP_BASE:") << "Import: line" << lineNumber << "has" << fields.size()
                                << "fields";
            return result;
        }
        const QByteArray record = crypt.decryptToByteArray(fields.at(2));
        // A wrong key, version or checksum makes decryption return an empty array, which fails
        // here. Bytes beyond RECORD_SIZE are ignored.
        if (record.size() < RECORD_SIZE) {
            zrkLog("APP_BASE:") << "Import: line" << lineNumber << "holds no motor record";
            return result;
        }
        DbManager::LibraryMotor entry;
        entry.name = fields.at(0);
        entry.dateTime = fields.at(1);
        if (!libraryKeepsText(entry.name) || !libraryKeepsText(entry.dateTime)) {
            zrkLog("APP_BASE:") << "Import: line" << lineNumber
                                << "holds a name or date the library cannot keep";
            return result;
        }
        // memcpy is used rather than a cast because the QByteArray storage need not be aligned for
        // MOTOR_TOTAL.
        std::memcpy(&entry.motor, record.constData(), RECORD_SIZE);
        if (!hasFiniteParams(entry.motor)) {
            zrkLog("APP_BASE:") << "Import: line" << lineNumber << "holds no finite motor values";
            return result;
        }
        motors.append(entry);
    }
    // A read error that ended the loop early is a failure, not merely a shorter file.
    if (file.error() != QFileDevice::NoError)
        return result;
    file.close();

    // This is the only write to the library, reached once every line has passed. overwrite is
    // passed on unchanged.
    if (!db->addMotors(motors, overwrite))
        return result;

    result.ok = true;
    result.message.clear();
    return result;
}
