/*
 * Runs DbManager, a motor library kept in an SQLite table named motors, against a fresh temporary
 * folder for each test, and reads the table back through the default Qt SQL connection with the
 * column helper. The tests cover the schema and its migration from a table without a date column,
 * in-memory storage, storing and reading MOTOR_TOTAL records with the fields derived on reading,
 * renaming and removal, and findMotor. findMotor looks a motor up by its stored parameters,
 * ignoring user parameters such as maxFrequency, keeps a found name or stores the probe under a
 * free one, and must cope with another connection writing to the same file at the same time.
 */
#include "motors/DbManager.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Value-initialises the struct so that fields not set here are zero, then fills the rest with
// fixed values that the tests compare against.
MOTOR_TOTAL motor(float rs, float lsd, float lsq, float flux, uint16_t maxFrequency = 2000,
                  uint16_t indResCurrent = 150)
{
    MOTOR_TOTAL m{};
    m.Rs = rs;
    m.Ls_d = lsd;
    m.Ls_q = lsq;
    m.Flux = flux;
    m.voltage_scale = 480;
    m.maxFrequency = maxFrequency;
    m.maxMotorCurrent = 300;
    m.polePairs = 7;
    m.validData = 1;
    m.fluxFrequency = 9;
    m.indResCurrent = indResCurrent;
    m.idCurrent = 77;
    return m;
}

bool sameIdentParams(const MOTOR_TOTAL &a, const MOTOR_TOTAL &b)
{
    // Compares the first 16 bytes bit for bit, so values there match only when their bit patterns
    // are identical, not merely equal by ==.
    return std::memcmp(&a, &b, 16) == 0;
}

QStringList column(const QString &sql, int index = 0)
{
    QStringList values;
    QSqlQuery query(QSqlDatabase::database());
    // A failed query yields a single marker entry, so a comparison with an expected list, even an
    // empty one, fails instead of passing.
    if (!query.exec(sql))
        return {QStringLiteral("<failed>")};
    while (query.next())
        values << query.value(index).toString();
    return values;
}

} // namespace

class TestMotorsDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void freshFolderGivesTable();
    void oldDatabaseGainsDateColumn();
    void memoryLibraryTouchesNoFile();
    void storeReplacesByName();
    void readDerivesFields_data();
    void readDerivesFields();
    void readRefusesMissingOrIncompleteRow();
    void namesComeBackInByteOrder();
    void renameAndRemove();
    void findTwoMatchesWithoutNameGivesLast();
    void findWithName_data();
    void findWithName();
    void findNamesNextUnknownMotor_data();
    void findNamesNextUnknownMotor();
    void findNeedsExactFloats();
    void findOnFailedQueryGivesNullString();
    void findWaitsForAnotherWriter_data();
    void findWaitsForAnotherWriter();

private:
    void reopen();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DbManager> m_db;
};

void TestMotorsDatabase::init()
{
    // Each test function gets its own folder and DbManager, so no rows leak between tests.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_db = std::make_unique<DbManager>(nullptr, m_dir->path());
    QVERIFY(m_db->isOpen());
}

void TestMotorsDatabase::cleanup()
{
    m_db.reset();
    // Destroying the DbManager must remove the default connection; the folder is removed only
    // after that.
    QVERIFY(!QSqlDatabase::contains(QSqlDatabase::defaultConnection));
    m_dir.reset();
}

void TestMotorsDatabase::reopen()
{
    // Destroying first and then constructing on the same folder stands for a restart of the
    // program.
    m_db.reset();
    m_db = std::make_unique<DbManager>(nullptr, m_dir->path());
    QVERIFY(m_db->isOpen());
}

void TestMotorsDatabase::freshFolderGivesTable()
{
    const QString file = QDir(m_dir->path()).absoluteFilePath("ZRK_data.db");
    QVERIFY(QFileInfo::exists(file));
    QCOMPARE(m_db->databaseFile(), file);

    QCOMPARE(
        column("PRAGMA table_info(motors)", 1),
        QStringList({"name", "rs", "ls_d", "ls_q", "rated_flux", "k_p", "k_i", "max_voltage",
                     "max_frequency", "max_current", "pole_pairs", "max_res_current", "datetime"}));
    QCOMPARE(column("PRAGMA table_info(motors)", 2),
             QStringList({"TEXT", "REAL", "REAL", "REAL", "REAL", "INTEGER", "INTEGER", "INTEGER",
                          "INTEGER", "INTEGER", "INTEGER", "INTEGER", "TEXT"}));
    // pk column: only the name
    QCOMPARE(column("PRAGMA table_info(motors)", 5),
             QStringList({"1", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}));

    // A second start keeps the table and its rows.
    MOTOR_TOTAL m = motor(0.5f, 1e-4f, 2e-4f, 0.01f);
    QVERIFY(m_db->addMotor("kept", "2024-01-02 03:04:05", &m));
    reopen();
    QCOMPARE(column("SELECT name, datetime FROM motors"), QStringList({"kept"}));
    QCOMPARE(column("PRAGMA table_info(motors)").size(), 13);
}

void TestMotorsDatabase::memoryLibraryTouchesNoFile()
{
    m_db.reset();
    // The folder is emptied first, so the final check proves that memory storage wrote nothing
    // into it.
    QDir(m_dir->path()).removeRecursively();
    QVERIFY(QDir().mkpath(m_dir->path()));
    m_db = std::make_unique<DbManager>(nullptr, m_dir->path(), DbManager::Storage::Memory);
    QVERIFY(m_db->isOpen());
    QCOMPARE(column("PRAGMA table_info(motors)").size(), 13);

    // The whole library works as on a file, in one transaction too.
    MOTOR_TOTAL m = motor(0.5f, 1e-4f, 2e-4f, 0.01f);
    QVERIFY(m_db->addMotor("single", "2024-01-02 03:04:05", &m));
    QVector<DbManager::LibraryMotor> both(2);
    both[0] = {"first", "2024-01-01 00:00:00", motor(0.1f, 1e-5f, 2e-5f, 0.02f)};
    both[1] = {"second", "2024-01-01 00:00:01", motor(0.2f, 1e-5f, 2e-5f, 0.02f)};
    // With true, addMotors leaves only the batch: the earlier "single" is missing from the names
    // read next.
    QVERIFY(m_db->addMotors(both, true));
    QStringList names;
    QStringList dates;
    QVERIFY(m_db->getAllMotors(&names, &dates));
    QCOMPARE(names, QStringList({"first", "second"}));
    QVector<MOTOR_TOTAL> read;
    QVERIFY(m_db->getMotorsParams(names, &read));
    QVERIFY(sameIdentParams(read.at(1), both.at(1).motor));

    QCOMPARE(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    // Gone with its object: a new one starts empty.
    m_db.reset();
    m_db = std::make_unique<DbManager>(nullptr, m_dir->path(), DbManager::Storage::Memory);
    names.clear();
    QVERIFY(m_db->getAllMotors(&names, nullptr));
    QCOMPARE(names, QStringList());
}

void TestMotorsDatabase::oldDatabaseGainsDateColumn()
{
    m_db.reset();
    const QString file = QDir(m_dir->path()).absoluteFilePath("ZRK_data.db");
    QVERIFY(QFile::remove(file));
    {
        // Builds a 12-column table without datetime through a separate named connection, which is
        // closed and removed before DbManager opens the file.
        QSqlDatabase old = QSqlDatabase::addDatabase("QSQLITE", "old");
        old.setDatabaseName(file);
        QVERIFY(old.open());
        QSqlQuery query(old);
        QVERIFY(query.exec("CREATE TABLE motors (name TEXT UNIQUE,rs REAL ,ls_d REAL ,ls_q REAL "
                           ",rated_flux REAL ,k_p INTEGER ,k_i INTEGER ,max_voltage INTEGER "
                           ",max_frequency INTEGER ,max_current INTEGER ,pole_pairs INTEGER "
                           ",max_res_current INTEGER ,PRIMARY KEY (name));"));
        QVERIFY(query.exec("INSERT INTO motors VALUES ('old one', 0.25, 0.001, 0.002, 0.03, 0, 0, "
                           "240, 1000, 120, 4, 200)"));
        old.close();
    }
    // The QSqlDatabase handle has gone out of scope by now; removing a connection still in use
    // draws a Qt warning.
    QSqlDatabase::removeDatabase("old");

    reopen();
    QCOMPARE(column("PRAGMA table_info(motors)", 1).last(), QStringLiteral("datetime"));

    QStringList names, dates;
    QVERIFY(m_db->getAllMotors(&names, &dates));
    QCOMPARE(names, QStringList({"old one"}));
    // The migrated row has no date, which reads back as an empty string.
    QCOMPARE(dates, QStringList({""}));

    MOTOR_TOTAL m{};
    QVERIFY(m_db->getMotorParams("old one", &m));
    QCOMPARE(m.Rs, 0.25f);
    QCOMPARE(m.maxFrequency, uint16_t(1000));
    QCOMPARE(m.indResCurrent, 200u);

    // Third start: the migration fails quietly and nothing changes.
    reopen();
    QCOMPARE(column("PRAGMA table_info(motors)").size(), 13);
    QVERIFY(m_db->getMotorParams("old one", &m));
}

void TestMotorsDatabase::storeReplacesByName()
{
    // The second record differs in every field the test reads, so any value left over from the
    // first would show.
    MOTOR_TOTAL first = motor(1.0f, 2e-3f, 3e-3f, 4e-2f, 1000, 100);
    MOTOR_TOTAL second = motor(5.0f, 6e-3f, 7e-3f, 8e-2f, 3000, 300);
    second.voltage_scale = 120;
    second.polePairs = 21;
    QVERIFY(m_db->addMotor("M", "2020-01-01 00:00:00", &first));
    // Same name: the later call replaces the row, date included, instead of adding one.
    QVERIFY(m_db->addMotor("M", "2021-02-02 12:00:00", &second));

    QStringList names, dates;
    QVERIFY(m_db->getAllMotors(&names, &dates));
    QCOMPARE(names, QStringList({"M"}));
    QCOMPARE(dates, QStringList({"2021-02-02 12:00:00"}));

    MOTOR_TOTAL read{};
    QVERIFY(m_db->getMotorParams("M", &read));
    QVERIFY(sameIdentParams(read, second));
    QCOMPARE(read.voltage_scale, uint16_t(120));
    QCOMPARE(read.maxFrequency, uint16_t(3000));
    QCOMPARE(read.polePairs, uint8_t(21));
    QCOMPARE(read.indResCurrent, 300u);
}

void TestMotorsDatabase::readDerivesFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<float>("rs");
    QTest::addColumn<int>("maxFrequency");
    QTest::addColumn<int>("indResCurrent");
    QTest::addColumn<int>("fluxFrequency");

    // Expected fluxFrequency is maxFrequency / 20 in integers, kept to 8 bits: 2939 / 20 = 146, 19
    // gives 0, and 65535 / 20 = 3276, with 3276 % 256 = 204.
    QTest::newRow("2939 Hz") << "motor" << 0.1f << 2939 << 150 << 146;
    // Very small and very large floats check that values pass through the REAL column unchanged.
    QTest::newRow("below 20 Hz") << "slow" << 1e-30f << 19 << 0 << 0;
    QTest::newRow("flux frequency kept to 8 bits")
        << "fast" << 3.4e38f << 65535 << 4095 << (65535 / 20) % 256;
    // The name carries quotes and SQL text; it must come back unchanged, and the table must
    // survive.
    QTest::newRow("quotes in the name") << "x'); DROP TABLE motors;--\"" << -1.5f << 40 << 1 << 2;
    QTest::newRow("non-ascii name")
        << QString::fromUtf8("Мотор №1 µH") << 0.123456789f << 20 << 2048 << 1;
}

void TestMotorsDatabase::readDerivesFields()
{
    QFETCH(QString, name);
    QFETCH(float, rs);
    QFETCH(int, maxFrequency);
    QFETCH(int, indResCurrent);
    QFETCH(int, fluxFrequency);

    // Ls_d is the smallest normal float.
    MOTOR_TOTAL stored = motor(rs, 1.17549435e-38f, 3.3e-5f, 0.0071f, uint16_t(maxFrequency),
                               uint16_t(indResCurrent));
    QVERIFY(m_db->addMotor(name, "2024-05-06 07:08:09", &stored));

    MOTOR_TOTAL read;
    // Filling with 0xAB makes any field that getMotorParams leaves unset show up as a mismatch.
    std::memset(&read, 0xAB, sizeof read);
    QVERIFY(m_db->getMotorParams(name, &read));
    QVERIFY(sameIdentParams(read, stored));
    QCOMPARE(read.voltage_scale, stored.voltage_scale);
    QCOMPARE(read.maxFrequency, uint16_t(maxFrequency));
    QCOMPARE(read.maxMotorCurrent, stored.maxMotorCurrent);
    QCOMPARE(read.polePairs, stored.polePairs);
    QCOMPARE(read.indResCurrent, uint32_t(indResCurrent));
    // validData reads back as 3 whatever was stored, and idCurrent is copied from indResCurrent.
    QCOMPARE(read.validData, uint8_t(3));
    QCOMPARE(read.idCurrent, uint32_t(indResCurrent));
    QCOMPARE(read.fluxFrequency, uint32_t(fluxFrequency));

    // The k_p and k_i columns hold 0 for a motor stored through addMotor.
    QCOMPARE(column("SELECT k_p FROM motors"), QStringList({"0"}));
    QCOMPARE(column("SELECT k_i FROM motors"), QStringList({"0"}));
    QCOMPARE(column("SELECT name FROM motors"), QStringList({name}));
}

void TestMotorsDatabase::readRefusesMissingOrIncompleteRow()
{
    MOTOR_TOTAL m{};
    QVERIFY(!m_db->getMotorParams("nobody", &m));

    QSqlQuery query(QSqlDatabase::database());
    // These rows are written straight into the table: one with a NULL gain, one with no limit
    // columns at all.
    QVERIFY(query.exec("INSERT INTO motors (name, rs, ls_d, ls_q, rated_flux, k_p, k_i) "
                       "VALUES ('no gains', 1, 1, 1, 1, NULL, 0)"));
    QVERIFY(query.exec("INSERT INTO motors (name, rs, ls_d, ls_q, rated_flux, k_p, k_i) "
                       "VALUES ('no limits', 1, 1, 1, 1, 0, 0)"));
    // A NULL gain is refused, while missing limits read as 0 and the row still counts as valid
    // data.
    QVERIFY(!m_db->getMotorParams("no gains", &m));
    QVERIFY(m_db->getMotorParams("no limits", &m));
    QCOMPARE(m.maxFrequency, uint16_t(0));
    QCOMPARE(m.validData, uint8_t(3));
}

void TestMotorsDatabase::namesComeBackInByteOrder()
{
    QStringList names, dates;
    QVERIFY(m_db->getAllMotors(&names, &dates));
    QVERIFY(names.isEmpty());
    QVERIFY(dates.isEmpty());

    MOTOR_TOTAL m = motor(1, 1, 1, 1);
    QVERIFY(m_db->addMotor("motor", "d-motor", &m));
    QVERIFY(m_db->addMotor("alpha", "d-alpha", &m));
    QVERIFY(m_db->addMotor("Motor", "d-Motor", &m));
    QVERIFY(m_db->addMotor("Zeta", "d-Zeta", &m));
    QVERIFY(m_db->addMotor("10", "d-10", &m));
    QVERIFY(m_db->addMotor("9", "d-9", &m));

    QVERIFY(m_db->getAllMotors(&names, &dates));
    // The expected order is plain byte order: digits before capitals before lower case, and "10"
    // before "9" since '1' < '9'.
    QCOMPARE(names, QStringList({"10", "9", "Motor", "Zeta", "alpha", "motor"}));
    QCOMPARE(dates, QStringList({"d-10", "d-9", "d-Motor", "d-Zeta", "d-alpha", "d-motor"}));
}

void TestMotorsDatabase::renameAndRemove()
{
    MOTOR_TOTAL a = motor(1, 2, 3, 4);
    MOTOR_TOTAL b = motor(5, 6, 7, 8);
    QVERIFY(m_db->addMotor("A", "date A", &a));
    QVERIFY(m_db->addMotor("B", "date B", &b));

    // Renaming onto a taken name fails and leaves both rows as they were.
    QVERIFY(!m_db->renameMotor("A", "B"));
    MOTOR_TOTAL read{};
    QVERIFY(m_db->getMotorParams("A", &read));
    QVERIFY(sameIdentParams(read, a));
    QVERIFY(m_db->getMotorParams("B", &read));
    QVERIFY(sameIdentParams(read, b));

    // Renaming or removing a name that is not there still reports success.
    QVERIFY(m_db->renameMotor("nobody", "C"));
    QVERIFY(m_db->renameMotor("A", "C"));
    QStringList names, dates;
    QVERIFY(m_db->getAllMotors(&names, &dates));
    QCOMPARE(names, QStringList({"B", "C"}));
    // The date moves with the renamed row.
    QCOMPARE(dates, QStringList({"date B", "date A"}));
    QVERIFY(m_db->getMotorParams("C", &read));
    QVERIFY(sameIdentParams(read, a));

    QVERIFY(m_db->removeMotor("C"));
    QVERIFY(m_db->removeMotor("nobody"));
    QCOMPARE(column("SELECT name FROM motors"), QStringList({"B"}));
    QVERIFY(m_db->removeAllMotor());
    QCOMPARE(column("SELECT name FROM motors"), QStringList());
}

void TestMotorsDatabase::findTwoMatchesWithoutNameGivesLast()
{
    MOTOR_TOTAL m = motor(0.5f, 1e-4f, 2e-4f, 0.01f);
    MOTOR_TOTAL other = motor(0.6f, 1e-4f, 2e-4f, 0.01f);
    // Stored in this order, the query yields B before A.
    QVERIFY(m_db->addMotor("B", "date B", &m));
    QVERIFY(m_db->addMotor("other", "date other", &other));
    QVERIFY(m_db->addMotor("A", "date A", &m));

    // Only maxFrequency and polePairs differ from the stored motors, so both A and B match;
    // "other" differs in Rs.
    MOTOR_TOTAL probe = m;
    probe.maxFrequency = 1; // user parameters take no part
    probe.polePairs = 99;
    QCOMPARE(m_db->findMotor(&probe), QStringLiteral("A"));
    // The look-up neither adds a row nor touches the dates.
    QCOMPARE(column("SELECT name || '/' || datetime FROM motors ORDER BY name"),
             QStringList({"A/date A", "B/date B", "other/date other"}));
}

void TestMotorsDatabase::findWithName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matching");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("stored");

    // Library: A and B with the probe's parameters, "other", "other (2)" and
    // "C (2)" with others.
    QTest::newRow("match, its own name") << "B" << true << "B" << false;
    QTest::newRow("match, new name") << "C" << true << "C" << true;
    // "other (2)" is taken as well, so the next free number is 3.
    QTest::newRow("match, name of another motor: next free")
        << "other" << true << "other (3)" << true;
    QTest::newRow("no match, new name") << "C" << false << "C" << true;
    QTest::newRow("no match, name of a matching motor: next free")
        << "A" << false << "A (2)" << true;
    QTest::newRow("no match, name of another motor") << "other" << false << "other (3)" << true;
    // D holds other's parameters and "D (2)" the probe's, so the probe is found under "D (2)" and
    // nothing is written.
    QTest::newRow("match under the numbered name given before") << "D" << true << "D (2)" << false;
}

void TestMotorsDatabase::findWithName()
{
    QFETCH(QString, name);
    QFETCH(bool, matching);
    QFETCH(QString, expected);
    QFETCH(bool, stored);

    MOTOR_TOTAL m = motor(0.5f, 1e-4f, 2e-4f, 0.01f);
    MOTOR_TOTAL other = motor(0.6f, 1e-4f, 2e-4f, 0.01f);
    MOTOR_TOTAL third = motor(0.8f, 1e-4f, 2e-4f, 0.01f);
    QVERIFY(m_db->addMotor("A", "old", &m));
    QVERIFY(m_db->addMotor("B", "old", &m));
    QVERIFY(m_db->addMotor("other", "old", &other));
    QVERIFY(m_db->addMotor("other (2)", "old", &third));
    QVERIFY(m_db->addMotor("D", "old", &other));
    if (name == QLatin1String("D"))
        QVERIFY(m_db->addMotor("D (2)", "old", &m));
    const QStringList before = column("SELECT name || '/' || rs || '/' || datetime FROM motors");

    MOTOR_TOTAL probe = matching ? m : motor(0.7f, 1e-4f, 2e-4f, 0.01f);
    probe.maxFrequency = 1234;
    QCOMPARE(m_db->findMotor(&probe, name), expected);
    // keptAsText gives an empty string exactly when the name asked for was kept.
    QCOMPARE(DbManager::keptAsText(name, expected).isEmpty(), name == expected);

    MOTOR_TOTAL read{};
    QVERIFY(m_db->getMotorParams(expected, &read));
    QVERIFY(sameIdentParams(read, probe));
    // A found row keeps its own maxFrequency of 2000; only a stored probe carries 1234.
    QCOMPARE(read.maxFrequency == 1234, stored);
    const QStringList date = column("SELECT datetime FROM motors WHERE name = '" + expected + "'");
    QCOMPARE(date.size(), 1);
    QCOMPARE(date.first() != QStringLiteral("old"), stored);
    if (stored) {
        QVERIFY(QDateTime::fromString(date.first(), "yyyy-MM-dd hh:mm:ss").isValid());
    }
    // Every motor that was there is there as it was.
    const QStringList after = column("SELECT name || '/' || rs || '/' || datetime FROM motors");
    // No row that existed may be altered or dropped, and at most one is added.
    for (const QString &row : before)
        QVERIFY2(after.contains(row), qPrintable(row));
    QCOMPARE(after.size(), before.size() + (stored ? 1 : 0));
}

void TestMotorsDatabase::findNamesNextUnknownMotor_data()
{
    QTest::addColumn<QList<int>>("taken");
    QTest::addColumn<int>("expected");

    // An unnamed probe with no match takes the lowest free number counting from 1: with 1 and 3
    // taken it gets 2.
    QTest::newRow("empty library") << QList<int>() << 1;
    QTest::newRow("1 and 2 taken") << QList<int>({1, 2}) << 3;
    QTest::newRow("gap at 1") << QList<int>({2}) << 1;
    QTest::newRow("gap at 2") << QList<int>({1, 3}) << 2;
}

void TestMotorsDatabase::findNamesNextUnknownMotor()
{
    QFETCH(QList<int>, taken);
    QFETCH(int, expected);

    for (int n : taken) {
        MOTOR_TOTAL m = motor(float(n), 1, 1, 1);
        QVERIFY(m_db->addMotor("Unknown motor " + QString::number(n), "old", &m));
    }
    MOTOR_TOTAL fresh = motor(0.25f, 3e-4f, 4e-4f, 0.02f);
    const QString name = "Unknown motor " + QString::number(expected);
    QCOMPARE(m_db->findMotor(&fresh), name);

    MOTOR_TOTAL read{};
    QVERIFY(m_db->getMotorParams(name, &read));
    QVERIFY(sameIdentParams(read, fresh));
    QCOMPARE(column("SELECT name FROM motors").size(), taken.size() + 1);
    // The motor already named "Unknown motor 1" keeps its own Rs.
    if (taken.contains(1)) {
        QVERIFY(m_db->getMotorParams("Unknown motor 1", &read));
        QCOMPARE(read.Rs, 1.0f);
    }

    // The same parameters are found under that name from now on.
    QCOMPARE(m_db->findMotor(&fresh), name);
    QCOMPARE(column("SELECT name FROM motors").size(), taken.size() + 1);
}

void TestMotorsDatabase::findNeedsExactFloats()
{
    MOTOR_TOTAL stored = motor(0.5f, 1e-4f, 2e-4f, 0.01f);
    QVERIFY(m_db->addMotor("exact", "old", &stored));

    MOTOR_TOTAL probe = stored;
    QCOMPARE(m_db->findMotor(&probe), QStringLiteral("exact"));

    quint32 bits;
    std::memcpy(&bits, &probe.Ls_q, sizeof bits);
    // Flipping the lowest bit of Ls_q's bit pattern is the smallest possible change, and it
    // already counts as a different motor.
    bits ^= 1u;
    std::memcpy(&probe.Ls_q, &bits, sizeof bits);
    QCOMPARE(m_db->findMotor(&probe), QStringLiteral("Unknown motor 1"));

    MOTOR_TOTAL read{};
    QVERIFY(m_db->getMotorParams("exact", &read));
    QVERIFY(sameIdentParams(read, stored));
    QVERIFY(m_db->getMotorParams("Unknown motor 1", &read));
    QVERIFY(sameIdentParams(read, probe));
}

void TestMotorsDatabase::findOnFailedQueryGivesNullString()
{
    // The store test leaves nothing behind.
    QVERIFY(m_db->canStore());
    QCOMPARE(column("SELECT name FROM motors"), QStringList());
    // Closing the default connection makes every later query fail.
    QSqlDatabase::database().close();
    QVERIFY(!m_db->canStore());
    MOTOR_TOTAL m = motor(1, 2, 3, 4);
    // Failure gives a null QString, which callers can tell apart from an empty name.
    QVERIFY(m_db->findMotor(&m).isNull());
    QVERIFY(m_db->findMotor(&m, "named").isNull());
    MOTOR_TOTAL read{};
    QVERIFY(!m_db->getMotorParams("named", &read));
    QStringList names;
    QVERIFY(!m_db->getAllMotors(&names, nullptr));
    QVERIFY(!m_db->addMotor("named", "now", &m));
}

void TestMotorsDatabase::findWaitsForAnotherWriter_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("writersName");
    QTest::addColumn<QString>("expected");

    // Another process (a second controller's import) stores its own motor
    // under the name this one would take; it commits only while this one is
    // already looking. Neither motor may replace the other.
    QTest::newRow("named") << "X"
                           << "X (2)"
                           << "X (3)";
    QTest::newRow("unnamed") << ""
                             << "Unknown motor 1"
                             << "Unknown motor 2";
}

void TestMotorsDatabase::findWaitsForAnotherWriter()
{
    QFETCH(QString, asked);
    QFETCH(QString, writersName);
    QFETCH(QString, expected);
    MOTOR_TOTAL held = motor(0.9f, 1e-4f, 2e-4f, 0.01f);
    QVERIFY(m_db->addMotor("X", "old", &held));
    MOTOR_TOTAL probe = motor(0.5f, 1e-4f, 2e-4f, 0.01f);

    // The second connection on the same file, on a thread of its own: it
    // holds its write transaction a while before committing.
    const QString file = m_db->databaseFile();
    // locked tells the main thread that the write lock is held; it is also set on the error path,
    // so the wait below ends either way.
    std::atomic<bool> locked{false};
    std::atomic<bool> failed{false};
    std::thread writer([&] {
        {
            // Qt SQL connections may be used only in the thread that created them, so the writer
            // opens its own connection under another name.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "writer");
            db.setDatabaseName(file);
            QSqlQuery q(db);
            // BEGIN IMMEDIATE takes SQLite's write lock at once, before the insert.
            if (!db.open() || !q.exec("BEGIN IMMEDIATE") ||
                !q.prepare("INSERT INTO motors (name, rs, ls_d, ls_q, rated_flux, datetime) "
                           "VALUES (?, 0.7, 0.0001, 0.0002, 0.01, 'writer')")) {
                failed = true;
                locked = true;
                return;
            }
            q.addBindValue(writersName);
            failed = !q.exec();
            locked = true;
            // Long enough for the other connection to be well inside its look-up.
            QThread::msleep(500);
            if (!q.exec("COMMIT"))
                failed = true;
        }
        // The connection and query went out of scope above, so removing the connection does not
        // leave it in use.
        QSqlDatabase::removeDatabase("writer");
    });
    // Spins until the writer holds its lock or has given up.
    while (!locked)
        QThread::msleep(1);
    // Runs while the writer still holds its lock; to give the expected name, it must wait for the
    // commit and then see the writer's row.
    const QString name = m_db->findMotor(&probe, asked);
    writer.join();
    // failed covers the writer's open, insert and commit.
    QVERIFY(!failed);
    QCOMPARE(name, expected);
    // Exactly three rows: X untouched, the writer's row kept under its name, and the probe under
    // the next free name with a new date.
    QStringList all{"X/old", writersName + "/writer", expected + "/new"};
    all.sort();
    QStringList stored = column("SELECT name || '/' || CASE WHEN datetime IN ('old', 'writer') "
                                "THEN datetime ELSE 'new' END FROM motors");
    stored.sort();
    QCOMPARE(stored, all);
    MOTOR_TOTAL read{};
    QVERIFY(m_db->getMotorParams(expected, &read));
    QVERIFY(sameIdentParams(read, probe));
}

QTEST_GUILESS_MAIN(TestMotorsDatabase)
#include "tst_motors_database.moc"
