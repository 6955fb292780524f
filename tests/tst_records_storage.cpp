/*
 * Drives StorageBackWorker directly and through a worker thread, then reads back the CSV
 * recordings it leaves in a temporary folder. Each test gets a fresh QTemporaryDir as the
 * application directory, with recording switched on in its settings file, so files and settings
 * never carry over between tests. Each sample is numbered through its speed column. The helpers
 * sort the recording files, strip the header and pull out those numbers, so each check compares
 * which samples landed in which file and in what order.
 */
#include "base/AppPaths.h"
#include "device/MetaTypes.h"
#include "base/QueuedCall.h"
#include "base/ThreadStarter.h"
#include "records/StorageBackWorker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <algorithm>

namespace {

// Expected first line of every recording, matched byte for byte by rows() and rowFormat.
const QByteArray HEADER = "Time,Speed,Torque,Is,Vs,Power,Temp \n";

// Builds sample number i with speed equal to i so its row can be identified later; temp is i % 100
// - 31, so sample 1 gives -30 as rowFormat expects, while the other recorded values stay fixed.
ONLINE_QUANTS_S sampleNo(int i)
{
    ONLINE_QUANTS_S s{};
    s.speed = float(i);
    s.torque = 0.5f;
    s.is = -2.25f;
    s.vdc = 48.0f; // not recorded
    s.vs = 12.0f;
    s.power = 100.0f;
    s.rs = 0.1f; // not recorded
    s.temp = int16_t(i % 100 - 31);
    s.pwm = 1500; // not recorded
    return s;
}

// Recording files oldest first.
QStringList recordings(const QString &dir)
{
    // Only regular files matching the recording pattern are taken; they are then sorted by the
    // number between the eight-character prefix and the first dot.
    QStringList files = QDir(dir).entryList({QStringLiteral("samples_*.csv")}, QDir::Files);
    std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
        // Numeric rather than text order: samples_99.csv comes before samples_100.csv, which a
        // plain string sort would reverse.
        return a.mid(8).section(QLatin1Char('.'), 0, 0).toLongLong() <
               b.mid(8).section(QLatin1Char('.'), 0, 0).toLongLong();
    });
    for (QString &f : files)
        f = QDir(dir).absoluteFilePath(f);
    return files;
}

QByteArray content(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file yields an empty array, which rows() then reports as lacking its
    // header.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Data rows of a recording after checking that it begins with the header.
QList<QByteArray> rows(const QString &path)
{
    const QByteArray all = content(path);
    // A single sentinel row makes size and content comparisons fail visibly instead of yielding an
    // empty list that could match an expected empty result.
    if (!all.startsWith(HEADER))
        return {QByteArray("missing header")};
    QList<QByteArray> lines = all.mid(HEADER.size()).split('\n');
    // The file ends with a newline, so split leaves one empty tail element that is not a row.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The speed column carries the sample's number.
QList<int> speeds(const QList<QByteArray> &lines)
{
    QList<int> out;
    for (const QByteArray &line : lines)
        out.append(line.split(',').value(1).toInt());
    return out;
}

QList<int> range(int from, int to)
{
    QList<int> out;
    for (int i = from; i < to; ++i)
        out.append(i);
    return out;
}

} // namespace

// Stands in for the poll loop's side of the recorder rows.
class SampleSource : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    // Carries the sample by value, so a queued connection stores its own copy of the argument.
    void addSample(ONLINE_QUANTS_S sample);
    void changeFile();
};

class TestRecordsStorage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void settingDecidesRecording_data();
    void settingDecidesRecording();
    void blocksOf300();
    void rowFormat();
    void changeFileStartsNewFile();
    void changeFileWritesPendingToOldFile();
    void pendingWrittenAtClose();
    void switchingOffWritesPendingAndRemembers();
    void unwritableFolderDropsBlockAndGoesOn();
    void onStorageThreadThroughQueuedSignals();

private:
    void setRecordingSetting(bool on);
    void feed(StorageBackWorker &worker, int from, int to);
    QString recordDir() const { return m_home->filePath(QStringLiteral("ZRK_Records")); }
    std::unique_ptr<QTemporaryDir> m_home;
};

void TestRecordsStorage::initTestCase()
{
    // Runs once before any test; the queued connections later pass ONLINE_QUANTS_S between
    // threads, which Qt can only do for a registered meta type.
    registerZrkMetaTypes();
}

void TestRecordsStorage::init()
{
    // Replacing the unique_ptr deletes the previous test's temporary home together with its files.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    AppPaths::setApplicationDirectory(m_home->path());
    // Recording defaults to on, so tests that need it off change the setting themselves.
    setRecordingSetting(true);
}

void TestRecordsStorage::setRecordingSetting(bool on)
{
    QSettings settings(AppPaths::settingsFile(), QSettings::IniFormat);
    // QSettings writes the INI file when it goes out of scope, before any worker reads it.
    settings.setValue(QStringLiteral("record_telemetry"), on);
}

void TestRecordsStorage::feed(StorageBackWorker &worker, int from, int to)
{
    for (int i = from; i < to; ++i)
        worker.addSample(sampleNo(i));
}

void TestRecordsStorage::settingDecidesRecording_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<bool>("records");
    // A null string means no settings file is written at all, as distinct from an empty one.
    QTest::newRow("no settings file") << QString() << false;
    QTest::newRow("key missing") << QStringLiteral("[General]\nfirmware_dir=/tmp\n") << false;
    QTest::newRow("off") << QStringLiteral("[General]\nrecord_telemetry=false\n") << false;
    QTest::newRow("on") << QStringLiteral("[General]\nrecord_telemetry=true\n") << true;
}

void TestRecordsStorage::settingDecidesRecording()
{
    QFETCH(QString, ini);
    QFETCH(bool, records);

    // The file made by init() is removed first, so each row starts from exactly the ini text it
    // names.
    QFile::remove(AppPaths::settingsFile());
    if (!ini.isNull()) {
        QFile file(AppPaths::settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini.toUtf8());
    }
    {
        // The worker reads the setting when built; the inner scope destroys it before the files
        // are inspected.
        StorageBackWorker worker(recordDir());
        QCOMPARE(worker.isRecording(), records);
        // 310 samples are one full block of 300 plus 10 pending ones, which reach the file only
        // when the worker is destroyed.
        feed(worker, 0, 310);
    }
    const QStringList files = recordings(recordDir());
    QCOMPARE(files.size(), records ? 1 : 0);
    if (records)
        QCOMPARE(rows(files.first()).size(), 310);
}

void TestRecordsStorage::blocksOf300()
{
    StorageBackWorker worker(recordDir());
    // 299 samples stay in memory; nothing is on disk until the 300th arrives.
    feed(worker, 0, 299);
    QVERIFY(recordings(recordDir()).isEmpty());

    feed(worker, 299, 300);
    QStringList files = recordings(recordDir());
    QCOMPARE(files.size(), 1);
    QCOMPARE(QFileInfo(files.first()).fileName(), worker.fileName());
    QCOMPARE(speeds(rows(files.first())), range(0, 300));

    feed(worker, 300, 599);
    // Samples 300 to 598 are still pending, so the file keeps only its first 300 rows.
    QCOMPARE(rows(files.first()).size(), 300);
    feed(worker, 599, 600);
    files = recordings(recordDir());
    QCOMPARE(files.size(), 1);
    // One header, then the second block appended.
    QCOMPARE(content(files.first()).count("Time,"), 1);
    QCOMPARE(speeds(rows(files.first())), range(0, 600));
}

void TestRecordsStorage::rowFormat()
{
    // Taken before the worker exists, so every row timestamp must lie between before and after.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    StorageBackWorker worker(recordDir());
    ONLINE_QUANTS_S s{};
    s.speed = 1234.5678f;
    s.torque = -0.001f;
    s.is = 1e-7f;
    s.vs = 0.0f;
    s.power = 123456789.0f;
    s.temp = -31;
    // vdc and pwm have no column, so they must not show up among the seven fields.
    s.vdc = 99.0f;
    s.pwm = 1234;
    worker.addSample(s);
    feed(worker, 1, 300);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    const QString file = recordings(recordDir()).value(0);
    QVERIFY(content(file).startsWith(HEADER)); // the blank before the newline included
    const QList<QByteArray> lines = rows(file);
    QCOMPARE(lines.size(), 300);
    const QList<QByteArray> first = lines.first().split(',');
    QCOMPARE(first.size(), 7);
    // Six significant digits, with exponent form for very small and very large values: 1234.5678
    // prints as 1234.57 and 123456789 as 1.23457e+08.
    QCOMPARE(first.mid(1),
             (QList<QByteArray>{"1234.57", "-0.001", "1e-07", "0", "1.23457e+08", "-31"}));

    qint64 previous = before;
    for (const QByteArray &line : lines) {
        QVERIFY2(!line.endsWith(' ') && !line.endsWith('\r'), line.constData());
        const qint64 time = line.split(',').first().toLongLong();
        // Timestamps never go backwards and never come from after the last sample was added.
        QVERIFY(time >= previous && time <= after);
        previous = time;
    }
    // Row 1 is sampleNo(1): speed 1 and temp 1 - 31 = -30; its time is reparsed and reprinted, so
    // the field must be a plain integer.
    QCOMPARE(lines.at(1), QByteArray::number(lines.at(1).split(',').first().toLongLong()) +
                              ",1,0.5,-2.25,12,100,-30");
}

void TestRecordsStorage::changeFileStartsNewFile()
{
    StorageBackWorker worker(recordDir());
    // A change before any sample must not leave an empty file behind, as the count of two files
    // below shows.
    worker.changeFile(); // run start before the first sample
    feed(worker, 0, 300);
    const QString first = worker.fileName();
    worker.changeFile();
    QVERIFY(worker.fileName() != first);
    feed(worker, 300, 600);

    const QStringList files = recordings(recordDir());
    QCOMPARE(files.size(), 2);
    QCOMPARE(QFileInfo(files.at(0)).fileName(), first);
    QCOMPARE(speeds(rows(files.at(0))), range(0, 300));
    QCOMPARE(speeds(rows(files.at(1))), range(300, 600));
}

void TestRecordsStorage::changeFileWritesPendingToOldFile()
{
    // Samples of the run that ended stay with that run.
    StorageBackWorker worker(recordDir());
    // 420 samples leave one block of 300 on disk and 120 pending, which changeFile writes into the
    // first file.
    feed(worker, 0, 420);
    worker.changeFile();
    feed(worker, 420, 720);

    const QStringList files = recordings(recordDir());
    QCOMPARE(files.size(), 2);
    QCOMPARE(speeds(rows(files.at(0))), range(0, 420));
    QCOMPARE(speeds(rows(files.at(1))), range(420, 720));
}

void TestRecordsStorage::pendingWrittenAtClose()
{
    {
        StorageBackWorker worker(recordDir());
        // 300 go out as a block; the remaining 150 are written at destruction.
        feed(worker, 0, 450);
    }
    const QStringList files = recordings(recordDir());
    QCOMPARE(files.size(), 1);
    QCOMPARE(speeds(rows(files.first())), range(0, 450));
}

void TestRecordsStorage::switchingOffWritesPendingAndRemembers()
{
    StorageBackWorker worker(recordDir());
    feed(worker, 0, 100);
    // Switching off writes the 100 pending samples and stores the choice in the settings file.
    worker.setRecording(false);
    QVERIFY(!worker.isRecording());
    QCOMPARE(QSettings(AppPaths::settingsFile(), QSettings::IniFormat)
                 .value("record_telemetry")
                 .toBool(),
             false);
    QCOMPARE(speeds(rows(recordings(recordDir()).value(0))), range(0, 100));

    // Samples fed while off are dropped, so the flush() below has nothing to add.
    feed(worker, 100, 500); // not recorded
    worker.flush();
    QCOMPARE(recordings(recordDir()).size(), 1);
    QCOMPARE(rows(recordings(recordDir()).value(0)).size(), 100);

    worker.setRecording(true);
    QCOMPARE(QSettings(AppPaths::settingsFile(), QSettings::IniFormat)
                 .value("record_telemetry")
                 .toBool(),
             true);
    // Back on, samples 500 to 799 form one block that lands in the first file after its earlier
    // 100 rows.
    feed(worker, 500, 800);
    QCOMPARE(speeds(rows(recordings(recordDir()).value(0))), range(0, 100) + range(500, 800));
}

void TestRecordsStorage::unwritableFolderDropsBlockAndGoesOn()
{
    // A plain file named afile makes any directory beneath it impossible to create.
    QFile blocker(m_home->filePath(QStringLiteral("afile")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString bad = m_home->filePath(QStringLiteral("afile/ZRK_Records"));

    StorageBackWorker worker(bad);
    // 650 samples fill two blocks; both writes fail, the folder never appears, and recording stays
    // on.
    feed(worker, 0, 650);
    QVERIFY(!QFileInfo::exists(bad));
    QVERIFY(worker.isRecording());
}

void TestRecordsStorage::onStorageThreadThroughQueuedSignals()
{
    QThread thread;
    // Created without a parent so it can move threads; deleteLater removes it once the thread
    // finishes.
    auto *worker = new StorageBackWorker(recordDir());
    worker->moveToThread(&thread);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    SampleSource source;
    connect(&source, &SampleSource::addSample, worker, &StorageBackWorker::addSample);
    connect(&source, &SampleSource::changeFile, worker, &StorageBackWorker::changeFile);
    ThreadStarter::start(thread);

    Q_EMIT source.changeFile();
    for (int i = 0; i < 450; ++i) {
        ONLINE_QUANTS_S s = sampleNo(i);
        Q_EMIT source.addSample(s);
        // Changing the local copy after the emit checks that the queued call holds its own copy.
        s.speed = -1.0f; // the queued copy must not see this
    }
    // Splits the run at 450: a block of 300 plus the 150 flushed by this change go to the first
    // file, the last 10 to the second.
    Q_EMIT source.changeFile();
    for (int i = 450; i < 460; ++i)
        Q_EMIT source.addSample(sampleNo(i));

    // Quit behind the queued samples, as the coordinator does at shutdown.
    QPointer<StorageBackWorker> alive(worker);
    // The quit is posted behind the queued samples and changes, so they all run first in the
    // worker thread.
    QueuedCall::invoke(worker, [] { QThread::currentThread()->quit(); });
    QVERIFY(ThreadStarter::wait(thread, QDeadlineTimer(10000)));
    // The worker must be gone, and its destruction is what writes the 10 pending samples of the
    // second run.
    QVERIFY(alive.isNull());

    const QStringList files = recordings(recordDir());
    QCOMPARE(files.size(), 2);
    QCOMPARE(speeds(rows(files.at(0))), range(0, 450));
    QCOMPARE(speeds(rows(files.at(1))), range(450, 460));
}

QTEST_GUILESS_MAIN(TestRecordsStorage)
#include "tst_records_storage.moc"
