// Motor library files of any content imported into a library kept in memory:
// a refused file leaves the library exactly as it was, an accepted one holds
// what its lines say. The unscrambler also gets the raw input, and the
// scrambler's output always unscrambles to what went in.

#include "FuzzCheck.h"
#include "motors/DbManager.h"
#include "motors/MotorLibraryFile.h"
#include "motors/SimpleCrypt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <cstring>
#include <memory>

namespace {

std::unique_ptr<QCoreApplication> g_app;
std::unique_ptr<QTemporaryDir> g_dir;
std::unique_ptr<DbManager> g_db;
QString g_file;
constexpr int COLUMN_COUNT = 13;
// The library as the fixture makes it; false once an import changed it.
bool g_holdsFixture = false;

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

// Every row of the library's table, every column as text: one query, and
// nothing the library's own reads could overlook.
using Rows = QVector<QStringList>;

Rows snapshot()
{
    QSqlQuery query(QSqlDatabase::database());
    FUZZ_CHECK(query.exec(QStringLiteral("SELECT * FROM motors ORDER BY name")));
    Rows rows;
    while (query.next()) {
        QStringList columns;
        for (int i = 0; i < COLUMN_COUNT; ++i)
            columns << query.value(i).toString();
        rows << columns;
    }
    return rows;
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

QMap<QString, QString> namesAndDates(const Rows &rows)
{
    QMap<QString, QString> map;
    for (const QStringList &row : rows)
        map.insert(row.first(), row.last());
    return map;
}

// The library is set back to the fixture only when an import changed it:
// a refused file, most inputs, leaves it as it was.
const Rows &fixtureLibrary()
{
    static Rows library;
    if (!g_holdsFixture) {
        FUZZ_CHECK(g_db->addMotors(fixture(), true));
        library = snapshot();
        g_holdsFixture = true;
    }
    return library;
}

void checkImport(const QByteArray &bytes)
{
    const Rows &before = fixtureLibrary();

    QFile file(g_file);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
    file.close();

    const bool overwrite = bytes.size() % 2 == 1;
    const MotorLibraryFile::Result result = MotorLibraryFile::importMotors(
        g_db.get(), g_file, overwrite, MotorLibraryFile::DEFAULT_KEY);
    const Rows after = snapshot();
    FUZZ_CHECK(result.ok == result.message.isEmpty());
    if (!result.ok) {
        FUZZ_CHECK(after == before);
        return;
    }
    g_holdsFixture = false;

    QMap<QString, QString> imported;
    FUZZ_CHECK(expectedMotors(bytes, &imported));
    QMap<QString, QString> expected;
    if (!overwrite)
        expected = namesAndDates(before);
    for (auto it = imported.cbegin(); it != imported.cend(); ++it)
        expected.insert(it.key(), it.value());
    const QMap<QString, QString> found = namesAndDates(after);
    FUZZ_CHECK(found.size() == after.size());
    FUZZ_CHECK(found == expected);
}

void checkUnscrambler(const QByteArray &bytes)
{
    SimpleCrypt crypt(MotorLibraryFile::DEFAULT_KEY);
    const QByteArray plain = crypt.decryptToByteArray(bytes);
    if (crypt.lastError() != SimpleCrypt::ErrorNoError)
        FUZZ_CHECK(plain.isEmpty());

    // Scrambled once (each scramble compresses): the text form and its bytes.
    const QString text = crypt.encryptToString(bytes);
    FUZZ_CHECK(crypt.lastError() == SimpleCrypt::ErrorNoError);
    SimpleCrypt other(MotorLibraryFile::DEFAULT_KEY);
    FUZZ_CHECK(other.decryptToByteArray(QByteArray::fromBase64(text.toLatin1())) == bytes);
    FUZZ_CHECK(other.decryptToByteArray(text) == bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::quietQtMessages();
    static int appArgc = 1;
    static char name[] = "fuzz_motorlib";
    static char *appArgv[] = {name, nullptr};
    g_app.reset(new QCoreApplication(appArgc, appArgv));
    // The library lives in memory, the file too where the system offers it.
    const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    g_dir.reset(new QTemporaryDir(base + QStringLiteral("/zrk-fuzz-XXXXXX")));
    FUZZ_CHECK(g_dir->isValid());
    g_db.reset(new DbManager(nullptr, QString(), DbManager::Storage::Memory));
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
