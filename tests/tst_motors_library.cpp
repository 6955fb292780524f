/*
 * Tests the motor library's file import and export against a real database in a fresh temporary
 * directory for each test. Each test fills the library through DbManager and writes or reads files
 * with MotorLibraryFile. It compares the library before and after with snapshot(), which turns
 * every stored record into its raw bytes, so any changed field or date shows. The tests cover the
 * file's line format, per-export randomness, append and overwrite imports, rollback on any bad
 * line, export failures that leave the target untouched, name rules and the encryption key taken
 * from settings.
 */
#include "base/AppPaths.h"
#include "motors/DbManager.h"
#include "motors/MotorLibraryFile.h"
#include "motors/SimpleCrypt.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Inductances and flux are derived from rs, so two motors with different rs differ in every float
// field; e.g. rs 2.0 gives Ls_d 3e-4, Ls_q 4.5e-4 and Flux 2.0123.
MOTOR_TOTAL motor(float rs, uint16_t maxFrequency, uint16_t indResCurrent)
{
    MOTOR_TOTAL m{};
    m.Rs = rs;
    m.Ls_d = rs * 1.5e-4f;
    m.Ls_q = rs * 2.25e-4f;
    m.Flux = 0.0123f + rs;
    m.voltage_scale = 480;
    m.maxFrequency = maxFrequency;
    m.maxMotorCurrent = 350;
    m.polePairs = 7;
    m.validData = 1;
    m.indResCurrent = indResCurrent;
    return m;
}

// Returns a marker instead of an empty array on failure, so a missing file cannot pass a
// comparison against empty content.
QByteArray readAll(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// True only when the file opens for writing and every byte is written; opening WriteOnly replaces
// any earlier content.
bool writeAll(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestMotorsLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void roundTripIntoEmptyLibrary();
    void twoExportsDifferAndImportAlike();
    void presentNameIsReplaced_data();
    void presentNameIsReplaced();
    void changedVersionByteIsRefused();
    void windowsLineEndsImportTheSame();
    void badLineRollsBack_data();
    void badLineRollsBack();
    void emptyExportThenAppendChangesNothing();
    void exportFailureLeavesFileAlone();
    void namesAFileCanHold_data();
    void namesAFileCanHold();
    void libraryKeyComesFromSettings_data();
    void libraryKeyComesFromSettings();

private:
    // Every row as "name|date|record hex", in name order.
    QStringList snapshot();
    QString path(const QString &name) const { return QDir(m_dir->path()).filePath(name); }
    // The record is taken by value, so the caller's struct is never changed through the pointer
    // handed to addMotor.
    bool add(const QString &name, const QString &date, MOTOR_TOTAL m)
    {
        return m_db->addMotor(name, date, &m);
    }
    // Exports the whole library, in the order getAllMotors lists it.
    bool exportAll(const QString &fileName);

    // Each test gets its own directory, which the application directory and the database are
    // placed under.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DbManager> m_db;
};

// Pointing AppPaths at the new temporary directory before building DbManager starts every test
// with an empty library and its own settings file.
void TestMotorsLibrary::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    AppPaths::setApplicationDirectory(m_dir->path());
    m_db = std::make_unique<DbManager>(nullptr, AppPaths::subDirectory("ZRK_Db"));
    QVERIFY(m_db->isOpen());
}

// The database is closed first and the application directory is reset before the temporary
// directory is deleted, so the directory is no longer in use when it is removed.
void TestMotorsLibrary::cleanup()
{
    m_db.reset();
    AppPaths::setApplicationDirectory(QString());
    m_dir.reset();
}

// A failed query returns a one-element marker list, which can never equal a real snapshot.
QStringList TestMotorsLibrary::snapshot()
{
    QStringList names, dates, rows;
    if (!m_db->getAllMotors(&names, &dates))
        return {"<failed>"};
    for (int i = 0; i < names.size(); ++i) {
        MOTOR_TOTAL m;
        // Zeroing first makes padding bytes equal in every snapshot, so hex strings of equal
        // records match exactly.
        std::memset(&m, 0, sizeof m);
        if (!m_db->getMotorParams(names.at(i), &m))
            return {"<unreadable " + names.at(i) + ">"};
        const QByteArray bytes(reinterpret_cast<const char *>(&m), sizeof m);
        rows << names.at(i) + '|' + dates.at(i) + '|' + QString::fromLatin1(bytes.toHex());
    }
    return rows;
}

bool TestMotorsLibrary::exportAll(const QString &fileName)
{
    QStringList names, dates;
    return m_db->getAllMotors(&names, &dates) &&
           MotorLibraryFile::exportMotors(m_db.get(), fileName, names, dates).ok;
}

// Three motors cover a non-Latin name, an empty date and the extremes 0 and 65535 of the 16-bit
// fields.
void TestMotorsLibrary::roundTripIntoEmptyLibrary()
{
    QVERIFY(add("Alpha", "2023-03-04 05:06:07", motor(0.42f, 2939, 4095)));
    QVERIFY(add(QString::fromUtf8("Мотор µ"), "2024-12-31 23:59:59", motor(1e-3f, 19, 0)));
    QVERIFY(add("no date", "", motor(7.5f, 65535, 1)));
    const QStringList before = snapshot();

    // The reverse order is kept in the file.
    const QStringList names = {"no date", "Alpha"};
    const QStringList dates = {"", "2023-03-04 05:06:07"};
    const MotorLibraryFile::Result exported =
        MotorLibraryFile::exportMotors(m_db.get(), path("lib.ms"), names, dates);
    QVERIFY(exported.ok);
    QVERIFY(exported.message.isEmpty());

    // Expected format: one "name;date;base64" line per motor, LF only, with a final newline.
    const QByteArray text = readAll(path("lib.ms"));
    QVERIFY(text.endsWith('\n'));
    QVERIFY(!text.contains('\r'));
    // The final newline is dropped before splitting so no empty last element is counted.
    const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).startsWith("no date;;"));
    QVERIFY(lines.at(1).startsWith("Alpha;2023-03-04 05:06:07;"));
    for (const QByteArray &line : lines) {
        const QByteArray payload = QByteArray::fromBase64(line.split(';').at(2));
        // Each decoded payload starts with the same two header bytes; changedVersionByteIsRefused
        // shows that the first one is checked on import.
        QCOMPARE(payload.left(2), QByteArray("\x03\x02", 2));
    }

    QVERIFY(m_db->removeAllMotor());
    const MotorLibraryFile::Result imported =
        MotorLibraryFile::importMotors(m_db.get(), path("lib.ms"), false);
    QVERIFY(imported.ok);
    QVERIFY(imported.message.isEmpty());
    // Snapshots are in name order, so the Latin names "Alpha" and "no date" come before the
    // Cyrillic one and make up the first two rows.
    QCOMPARE(snapshot(), before.mid(0, 2)); // "Alpha", "no date"

    // All three, over a library holding another motor.
    QVERIFY(add(QString::fromUtf8("Мотор µ"), "2024-12-31 23:59:59", motor(1e-3f, 19, 0)));
    QVERIFY(exportAll(path("all.ms")));
    QVERIFY(add("stranger", "x", motor(3, 3, 3)));
    QVERIFY(MotorLibraryFile::importMotors(m_db.get(), path("all.ms"), true).ok);
    QCOMPARE(snapshot(), before);
}

// Exports of the same motor must vary from file to file, yet every one must import to the same
// library content.
void TestMotorsLibrary::twoExportsDifferAndImportAlike()
{
    QVERIFY(add("M", "2022-02-02 02:02:02", motor(0.75f, 1500, 222)));
    const QStringList before = snapshot();

    // The random byte makes equal payloads unlikely but possible (1 in 256):
    // among eight exports at least two must differ.
    QSet<QByteArray> payloads;
    for (int i = 0; i < 8; ++i) {
        const QString fileName = path(QString("m%1.ms").arg(i));
        QVERIFY(MotorLibraryFile::exportMotors(m_db.get(), fileName, {"M"}, {"2022-02-02 02:02:02"})
                    .ok);
        payloads.insert(readAll(fileName).split(';').at(2));
    }
    QVERIFY(payloads.size() >= 2);

    // Each file is imported into an emptied library and must give the same snapshot.
    for (int i = 0; i < 8; ++i) {
        QVERIFY(m_db->removeAllMotor());
        QVERIFY(
            MotorLibraryFile::importMotors(m_db.get(), path(QString("m%1.ms").arg(i)), false).ok);
        QCOMPARE(snapshot(), before);
    }
}

void TestMotorsLibrary::presentNameIsReplaced_data()
{
    QTest::addColumn<bool>("overwrite");
    QTest::newRow("append") << false;
    QTest::newRow("overwrite") << true;
}

// The file holds A with "new date". The library then holds A with "old date" (adding an existing
// name replaces it) and C. Overwrite leaves only the file's A. Append replaces A and keeps C.
void TestMotorsLibrary::presentNameIsReplaced()
{
    QFETCH(bool, overwrite);

    QVERIFY(add("A", "new date", motor(2.0f, 3000, 300)));
    QVERIFY(exportAll(path("a.ms")));
    const QStringList fromFile = snapshot();

    QVERIFY(add("A", "old date", motor(1.0f, 1000, 100)));
    QVERIFY(add("C", "date C", motor(3.0f, 1000, 100)));
    const QStringList before = snapshot();

    QVERIFY(MotorLibraryFile::importMotors(m_db.get(), path("a.ms"), overwrite).ok);
    if (overwrite)
        QCOMPARE(snapshot(), fromFile);
    else
        QCOMPARE(snapshot(), QStringList({fromFile.at(0), before.at(1)}));
}

// A payload with its first byte changed must be refused in both modes, with the library left as it
// was.
void TestMotorsLibrary::changedVersionByteIsRefused()
{
    QVERIFY(add("A", "date A", motor(2.0f, 3000, 300)));
    QVERIFY(exportAll(path("a.ms")));
    const QStringList before = snapshot();

    QList<QByteArray> fields = readAll(path("a.ms")).trimmed().split(';');
    QByteArray payload = QByteArray::fromBase64(fields.at(2));
    // Only the first decoded byte changes; the rest of the record is kept.
    payload[0] = 4;
    fields[2] = payload.toBase64();
    QVERIFY(writeAll(path("v4.ms"), fields.join(';') + '\n'));

    for (bool overwrite : {false, true}) {
        // Each import must log this warning exactly once; QtTest fails the test if it does not
        // appear.
        QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
        const MotorLibraryFile::Result result =
            MotorLibraryFile::importMotors(m_db.get(), path("v4.ms"), overwrite);
        QVERIFY(!result.ok);
        QCOMPARE(result.message, QStringLiteral("Import failed!"));
        QCOMPARE(snapshot(), before);
    }
}

// The same export with CRLF line ends must import to the same library.
void TestMotorsLibrary::windowsLineEndsImportTheSame()
{
    QVERIFY(add("A", "date A", motor(2.0f, 3000, 300)));
    QVERIFY(add("B", "date B", motor(4.0f, 200, 20)));
    QVERIFY(exportAll(path("unix.ms")));
    const QStringList before = snapshot();

    QByteArray text = readAll(path("unix.ms"));
    QVERIFY(writeAll(path("dos.ms"), text.replace("\n", "\r\n")));
    QVERIFY(m_db->removeAllMotor());
    QVERIFY(MotorLibraryFile::importMotors(m_db.get(), path("dos.ms"), false).ok);
    QCOMPARE(snapshot(), before);
}

// Each row is a line that must make the whole import fail. Every row runs in both append and
// overwrite mode.
void TestMotorsLibrary::badLineRollsBack_data()
{
    QTest::addColumn<QByteArray>("badLine");
    QTest::addColumn<bool>("overwrite");

    // A 27-byte plaintext scrambled properly with the default key, so only its length can make it
    // fail.
    const QString shortRecord =
        SimpleCrypt(MotorLibraryFile::DEFAULT_KEY).encryptToString(QByteArray(27, 'r'));
    // The library keeps a NaN as NULL and could never read such a motor back.
    auto scrambled = [](MOTOR_TOTAL m) {
        const QByteArray bytes(reinterpret_cast<const char *>(&m), sizeof m);
        return SimpleCrypt(MotorLibraryFile::DEFAULT_KEY).encryptToString(bytes).toLatin1();
    };
    MOTOR_TOTAL nanFlux = motor(4.0f, 400, 40);
    nanFlux.Flux = std::numeric_limits<float>::quiet_NaN();
    MOTOR_TOTAL infiniteRs = motor(4.0f, 400, 40);
    infiniteRs.Rs = std::numeric_limits<float>::infinity();
    // "CORRUPT" and "REFUSED" are not lines themselves; the test body replaces them, because both
    // need the exported file or the database.
    const QList<QPair<const char *, QByteArray>> lines = {
        {"two fields", "Bad;2024-01-01 00:00:00\n"},
        {"four fields", "Bad;name;2024-01-01 00:00:00;AwL/\n"},
        {"empty line", "\n"},
        {"no payload", "Bad;2024-01-01 00:00:00;\n"},
        {"short record", "Bad;date;" + shortRecord.toLatin1() + "\n"},
        {"flux not a number", "Bad;date;" + scrambled(nanFlux) + "\n"},
        {"infinite resistance", "Bad;date;" + scrambled(infiniteRs) + "\n"},
        // The library would hand the name back changed and then not find it.
        {"name the library cannot keep",
         "Bad\xEF\xBF\xBE;date;" + scrambled(motor(4.0f, 400, 40)) + "\n"},
        {"date the library cannot keep",
         "Bad;date\xEF\xBF\xBF;" + scrambled(motor(4.0f, 400, 40)) + "\n"},
        {"checksum mismatch", "CORRUPT"},
        {"store refused", "REFUSED"},
    };
    for (const auto &line : lines) {
        QTest::addRow("%s, append", line.first) << line.second << false;
        QTest::addRow("%s, overwrite", line.first) << line.second << true;
    }
}

// The bad line sits between a valid new motor and a valid replacement, so a correct import has
// already applied the first line when it meets the bad one and must undo it.
void TestMotorsLibrary::badLineRollsBack()
{
    QFETCH(QByteArray, badLine);
    QFETCH(bool, overwrite);

    // The file: new motor N, the bad line, a replacement for A.
    QVERIFY(add("N", "date N", motor(5.0f, 500, 50)));
    QVERIFY(add("Refused", "date R", motor(6.0f, 600, 60)));
    QVERIFY(add("A", "date A2", motor(7.0f, 700, 70)));
    QVERIFY(exportAll(path("good.ms")));
    // Export is in name order, and the trailing newline leaves an empty last element.
    QList<QByteArray> good = readAll(path("good.ms")).split('\n'); // A, N, Refused, ""
    QCOMPARE(good.size(), 4);

    // Switches the third character from the end between 'A' and 'B', so the Refused line's payload
    // no longer matches its checksum.
    if (badLine == "CORRUPT") {
        badLine = good.at(2);
        badLine[badLine.size() - 3] = badLine.at(badLine.size() - 3) == 'A' ? 'B' : 'A';
        badLine += '\n';
    } else if (badLine == "REFUSED") {
        badLine = good.at(2) + '\n';
        QSqlQuery query(QSqlDatabase::database());
        QVERIFY(query.exec("CREATE TRIGGER refuse BEFORE INSERT ON motors "
                           "WHEN NEW.name = 'Refused' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    // File order: N, the bad line, then A's replacement.
    QVERIFY(writeAll(path("bad.ms"), good.at(1) + '\n' + badLine + good.at(0) + '\n'));

    // The library before the import holds A and B only, so any trace of N or of the replaced A
    // shows in the snapshot.
    QVERIFY(m_db->removeAllMotor());
    QVERIFY(add("A", "date A", motor(1.0f, 100, 10)));
    QVERIFY(add("B", "date B", motor(2.0f, 200, 20)));
    const QStringList before = snapshot();

    const MotorLibraryFile::Result result =
        MotorLibraryFile::importMotors(m_db.get(), path("bad.ms"), overwrite);
    QVERIFY(!result.ok);
    QCOMPARE(result.message, QStringLiteral("Import failed!"));
    QCOMPARE(snapshot(), before);

    // The library is still usable afterwards.
    QVERIFY(add("C", "date C", motor(3.0f, 300, 30)));
    QCOMPARE(snapshot().size(), 3);
}

// An export of no motors writes an empty file. Appending it changes nothing, overwriting with it
// empties the library, and a missing file fails with the usual message.
void TestMotorsLibrary::emptyExportThenAppendChangesNothing()
{
    QVERIFY(MotorLibraryFile::exportMotors(m_db.get(), path("empty.ms"), {}, {}).ok);
    QCOMPARE(readAll(path("empty.ms")), QByteArray());

    QVERIFY(add("A", "date A", motor(1.0f, 100, 10)));
    const QStringList before = snapshot();
    QVERIFY(MotorLibraryFile::importMotors(m_db.get(), path("empty.ms"), false).ok);
    QCOMPARE(snapshot(), before);

    // Overwriting with an empty file empties the library.
    QVERIFY(MotorLibraryFile::importMotors(m_db.get(), path("empty.ms"), true).ok);
    QCOMPARE(snapshot(), QStringList());

    const MotorLibraryFile::Result missing =
        MotorLibraryFile::importMotors(m_db.get(), path("missing.ms"), false);
    QVERIFY(!missing.ok);
    QCOMPARE(missing.message, QStringLiteral("Import failed!"));
}

// Every export failure must leave the existing target file byte for byte and create no other file.
void TestMotorsLibrary::exportFailureLeavesFileAlone()
{
    QVERIFY(add("A", "date A", motor(1.0f, 100, 10)));
    // The library accepts a name with ';', but no export may write it.
    QVERIFY(add("semi;colon", "date S", motor(2.0f, 200, 20)));
    QVERIFY(writeAll(path("old.ms"), "previous content\n"));

    struct Case
    {
        QStringList names;
        QString file;
        QString why; // the message says why, after the Part's words
    };
    // The three causes: a name the library does not have, a name holding the field separator, and
    // a path in a folder that does not exist.
    const QList<Case> cases = {
        {{"A", "nobody"}, path("old.ms"), "A motor cannot be read from the library."},
        {{"A", "semi;colon"}, path("old.ms"), "The motor \"semi;colon\" has a \";\""},
        {{"A"}, path("no such folder/x.ms"), path("no such folder/x.ms") + " cannot be written: "},
    };
    for (const Case &c : cases) {
        const MotorLibraryFile::Result result = MotorLibraryFile::exportMotors(
            m_db.get(), c.file, c.names, QStringList({"date A", "date S"}).mid(0, c.names.size()));
        QVERIFY(!result.ok);
        QVERIFY2(result.message.startsWith(QStringLiteral("Export failed! ") + c.why),
                 qPrintable(result.message));
        QCOMPARE(readAll(path("old.ms")), QByteArray("previous content\n"));
    }
    // QDir::Files leaves out the database's subdirectory, so any temporary or partial export file
    // would show up here.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList({"old.ms"}));
}

void TestMotorsLibrary::namesAFileCanHold_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fine");
    QTest::newRow("plain") << "T-Motor 2212 (2)" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("blanks") << "   " << false;
    QTest::newRow("field separator") << "a;b" << false;
    QTest::newRow("line feed") << "a\nb" << false;
    QTest::newRow("carriage return") << "a\rb" << false;
}

// nameProblem returns an empty string for a name a file line can hold, and a reason otherwise;
// names made only of blanks are refused too.
void TestMotorsLibrary::namesAFileCanHold()
{
    QFETCH(QString, name);
    QFETCH(bool, fine);
    QCOMPARE(MotorLibraryFile::nameProblem(name).isEmpty(), fine);
}

// A setting that is missing or is not a number gives the built-in default key. A "0x" prefix is
// read as hexadecimal, otherwise as decimal.
void TestMotorsLibrary::libraryKeyComesFromSettings_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<quint64>("key");

    QTest::newRow("no setting") << QString() << quint64(0x5D1C93A7E2F60B48ULL);
    QTest::newRow("hexadecimal") << "0x0123456789ABCDEF" << quint64(0x0123456789ABCDEFULL);
    QTest::newRow("decimal") << "12345" << quint64(12345);
    QTest::newRow("not a number") << "secret" << quint64(0x5D1C93A7E2F60B48ULL);
}

void TestMotorsLibrary::libraryKeyComesFromSettings()
{
    QFETCH(QString, setting);
    QFETCH(quint64, key);

    // A null setting leaves the settings file unwritten, which tests the missing-key path.
    if (!setting.isNull()) {
        QSettings settings(AppPaths::settingsFile(), QSettings::IniFormat);
        settings.setValue("library_key", setting);
    }
    QCOMPARE(MotorLibraryFile::libraryKey(), key);

    // The file is scrambled with that key.
    MOTOR_TOTAL m = motor(1.0f, 100, 10);
    QVERIFY(add("A", "date A", m));
    QVERIFY(MotorLibraryFile::exportMotors(m_db.get(), path("k.ms"), {"A"}, {"date A"}).ok);
    // Decrypting with the expected key must give the record's exact bytes, which shows the export
    // used that key.
    const QByteArray record = SimpleCrypt(key).decryptToByteArray(
        QString::fromLatin1(readAll(path("k.ms")).split(';').at(2)));
    // Re-reading fills m the way the exporter read it, so the byte comparison includes what the
    // library actually stores.
    QVERIFY(m_db->getMotorParams("A", &m));
    QCOMPARE(record, QByteArray(reinterpret_cast<const char *>(&m), sizeof m));
}

// Runs the tests with a core application only; no GUI is needed.
QTEST_GUILESS_MAIN(TestMotorsLibrary)
#include "tst_motors_library.moc"
