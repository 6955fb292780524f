// Motor library files of any content imported into a library on a memory file
// system: a refused file leaves the library exactly as it was, an accepted one
// holds what its lines say. The unscrambler also gets the raw input, and the
// scrambler's output always unscrambles to what went in.

#include "FuzzCheck.h"
#include "motors/DbManager.h"
#include "motors/MotorLibraryFile.h"
#include "motors/SimpleCrypt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

struct Library
{
    QStringList names;
    QStringList dates;
    QVector<MOTOR_TOTAL> motors;
};

std::unique_ptr<QCoreApplication> g_app;
std::unique_ptr<QTemporaryDir> g_dir;
std::unique_ptr<DbManager> g_db;
QString g_file;

QVector<DbManager::LibraryMotor> fixture()
{
    QVector<DbManager::LibraryMotor> motors(2);
    for (int i = 0; i < 2; ++i) {
        DbManager::LibraryMotor &m = motors[i];
        m.name = QStringLiteral("Motor %1").arg(i);
        m.dateTime = QStringLiteral("2026-01-0%1 10:00:00").arg(i + 1);
        std::memset(&m.motor, 0, sizeof m.motor);
        m.motor.Rs = 0.05f * float(i + 1);
        m.motor.Ls_d = 1e-5f;
        m.motor.Ls_q = 1.2e-5f;
        m.motor.Flux = 0.01f;
        m.motor.voltage_scale = 24;
        m.motor.maxFrequency = 400;
        m.motor.maxMotorCurrent = 30;
        m.motor.polePairs = 7;
        m.motor.validData = 3;
        m.motor.fluxFrequency = 20;
        m.motor.indResCurrent = 50;
        m.motor.idCurrent = 50;
    }
    return motors;
}

Library snapshot()
{
    Library lib;
    FUZZ_CHECK(g_db->getAllMotors(&lib.names, &lib.dates));
    FUZZ_CHECK(g_db->getMotorsParams(lib.names, &lib.motors));
    return lib;
}

bool sameFloat(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

bool sameMotor(const MOTOR_TOTAL &a, const MOTOR_TOTAL &b)
{
    return sameFloat(a.Rs, b.Rs) && sameFloat(a.Ls_d, b.Ls_d) && sameFloat(a.Ls_q, b.Ls_q) &&
           sameFloat(a.Flux, b.Flux) && a.voltage_scale == b.voltage_scale &&
           a.maxFrequency == b.maxFrequency && a.maxMotorCurrent == b.maxMotorCurrent &&
           a.polePairs == b.polePairs && a.indResCurrent == b.indResCurrent;
}

bool sameLibrary(const Library &a, const Library &b)
{
    if (a.names != b.names || a.dates != b.dates || a.motors.size() != b.motors.size())
        return false;
    for (int i = 0; i < a.motors.size(); ++i) {
        if (!sameMotor(a.motors[i], b.motors[i]))
            return false;
    }
    return true;
}

// What the lines of the file announce, the last line of a name winning; false
// when some line could not be a motor.
bool expectedMotors(const QByteArray &file, QMap<QString, QString> *dates)
{
    SimpleCrypt crypt(MotorLibraryFile::DEFAULT_KEY);
    int start = 0;
    while (start < file.size()) {
        int end = file.indexOf('\n', start);
        end = end < 0 ? file.size() : end + 1;
        const QStringList fields = QString::fromUtf8(file.mid(start, end - start)).split(';');
        start = end;
        if (fields.size() != 3)
            return false;
        if (crypt.decryptToByteArray(fields.at(2)).size() < int(sizeof(MOTOR_TOTAL)))
            return false;
        dates->insert(fields.at(0), fields.at(1));
    }
    return true;
}

void checkImport(const QByteArray &bytes)
{
    FUZZ_CHECK(g_db->addMotors(fixture(), true));
    const Library before = snapshot();

    QFile file(g_file);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
    file.close();

    const bool overwrite = bytes.size() % 2 == 1;
    const MotorLibraryFile::Result result = MotorLibraryFile::importMotors(
        g_db.get(), g_file, overwrite, MotorLibraryFile::DEFAULT_KEY);
    const Library after = snapshot();
    FUZZ_CHECK(result.ok == result.message.isEmpty());
    if (!result.ok) {
        FUZZ_CHECK(sameLibrary(before, after));
        return;
    }

    QMap<QString, QString> imported;
    FUZZ_CHECK(expectedMotors(bytes, &imported));
    QMap<QString, QString> expected;
    if (!overwrite) {
        for (int i = 0; i < before.names.size(); ++i)
            expected.insert(before.names[i], before.dates[i]);
    }
    for (auto it = imported.cbegin(); it != imported.cend(); ++it)
        expected.insert(it.key(), it.value());
    QMap<QString, QString> found;
    for (int i = 0; i < after.names.size(); ++i)
        found.insert(after.names[i], after.dates[i]);
    FUZZ_CHECK(found.size() == after.names.size());
    FUZZ_CHECK(found == expected);
}

void checkUnscrambler(const QByteArray &bytes)
{
    SimpleCrypt crypt(MotorLibraryFile::DEFAULT_KEY);
    const QByteArray plain = crypt.decryptToByteArray(bytes);
    if (crypt.lastError() != SimpleCrypt::ErrorNoError)
        FUZZ_CHECK(plain.isEmpty());

    const QByteArray scrambled = crypt.encryptToByteArray(bytes);
    FUZZ_CHECK(crypt.lastError() == SimpleCrypt::ErrorNoError);
    SimpleCrypt other(MotorLibraryFile::DEFAULT_KEY);
    FUZZ_CHECK(other.decryptToByteArray(scrambled) == bytes);
    FUZZ_CHECK(other.decryptToByteArray(crypt.encryptToString(bytes)) == bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::quietQtMessages();
    static int appArgc = 1;
    static char name[] = "fuzz_motorlib";
    static char *appArgv[] = {name, nullptr};
    g_app.reset(new QCoreApplication(appArgc, appArgv));
    // The library and the file live in memory where the system offers it.
    const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    g_dir.reset(new QTemporaryDir(base + QStringLiteral("/zrk-fuzz-XXXXXX")));
    FUZZ_CHECK(g_dir->isValid());
    g_db.reset(new DbManager(nullptr, g_dir->path()));
    FUZZ_CHECK(g_db->isOpen());
    g_file = g_dir->filePath(QStringLiteral("input.ms"));
    std::atexit([] {
        g_db.reset();
        g_dir.reset();
        g_app.reset();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    checkUnscrambler(bytes);
    checkImport(bytes);
    return 0;
}
