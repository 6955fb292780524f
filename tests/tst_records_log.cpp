/*
 * Drives LogBackWorker, which writes one text log file per controller, through the signal
 * connections the coordinator uses, with LogDriver playing the coordinator. The driver asks for a
 * file with a directory and a base-20 serial, and the worker answers through fileState. On state 0
 * the driver sends the "Connected device" line; 1 reports a failed create and 2 a write with no
 * file open. Most tests keep both objects on the test thread, so each emit runs its slot at once.
 * The last two move the worker to its own thread, where calls are queued and results must be
 * polled for.
 */
#include "base/QueuedCall.h"
#include "base/ThreadStarter.h"
#include "device/MetaTypes.h"
#include "records/LogBackWorker.h"

#include <QDate>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <algorithm>

namespace {

// Only *.log files are listed, sorted by name, so reading them in turn follows file name order.
QStringList logFiles(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
}

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // When the file ends with a newline, split leaves an empty last element; dropping it makes the
    // size the number of lines.
    QStringList lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// "N <n>, T hh:mm:ss, M <message>"
void checkLine(const QString &line, int number, const QString &message)
{
    // Line numbers count from 0 in each file. The hour must also be below 24.
    static const QRegularExpression format(
        QStringLiteral("^N (\\d+), T (\\d\\d):(\\d\\d):(\\d\\d), M (.*)$"));
    const QRegularExpressionMatch m = format.match(line);
    QVERIFY2(m.hasMatch(), qPrintable(line));
    QCOMPARE(m.captured(1).toInt(), number);
    QVERIFY(m.captured(2).toInt() < 24);
    QCOMPARE(m.captured(5), message);
}

QString base20(uint32_t serial)
{
    // QString::number in base 20 uses the digits 0-9 and then a-j, so 20 gives "10", 400 gives
    // "100" and 123456789 gives "1ibc1j9".
    return QString::number(serial, 20); // as the coordinator names the file
}

} // namespace

// Stands in for the coordinator's side of the log rows: it asks for the file,
// and writes the connection line once the worker reports the file open.
class LogDriver : public QObject
{
    Q_OBJECT

public:
    // The serial is printed in decimal in the connection line but given in base 20 for the file
    // name.
    uint32_t serial = 0;
    // Every fileState value received, in order of arrival.
    QVector<int> states;

Q_SIGNALS:
    void createLogFile(QString logDirectory, QString deviceSerialNumber);
    void writeMsgToLogFile(QString msg);
    void closeLogFile();

public Q_SLOTS:
    void logFileState(uint8_t state)
    {
        states.append(state);
        // The connection line is sent only on the open report, so anything written before the
        // report arrives comes before it in the file.
        if (state == 0)
            Q_EMIT writeMsgToLogFile(QStringLiteral("Connected device ") + QString::number(serial));
    }
};

class TestRecordsLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void fileNameAndFirstLines();
    void linesRestartPerController();
    void sameNameAgainKeepsEarlierLines();
    void writeAfterCloseReachesFile();
    void writeBeforeAnyFile();
    void fileNotCreated_data();
    void fileNotCreated();
    void onLogThreadThroughQueuedSignals();
    void controllersInQuickSuccessionStayOnLogThread();

private:
    void connectDriver(LogDriver &driver, LogBackWorker &worker);
    // Replaced in init, so each test starts with an empty directory, and the previous one is
    // removed when its QTemporaryDir is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRecordsLog::initTestCase()
{
    // Queued signals across threads need their argument types known to the meta-type system before
    // the first emit.
    registerZrkMetaTypes();
}

void TestRecordsLog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestRecordsLog::connectDriver(LogDriver &driver, LogBackWorker &worker)
{
    // While both objects live on the same thread, these automatic connections call the slots
    // directly, so each emit has finished its work when it returns.
    connect(&driver, &LogDriver::createLogFile, &worker, &LogBackWorker::createFile);
    connect(&driver, &LogDriver::closeLogFile, &worker, &LogBackWorker::closeFile);
    connect(&driver, &LogDriver::writeMsgToLogFile, &worker, &LogBackWorker::writeMessage);
    connect(&worker, &LogBackWorker::fileState, &driver, &LogDriver::logFileState);
}

void TestRecordsLog::fileNameAndFirstLines()
{
    LogBackWorker worker;
    LogDriver driver;
    driver.serial = 123456789;
    connectDriver(driver, worker);

    QCOMPARE(base20(driver.serial), QStringLiteral("1ibc1j9"));
    Q_EMIT driver.createLogFile(m_dir->path(), base20(driver.serial));
    QCOMPARE(driver.states, QVector<int>{0});
    QVERIFY(worker.isFileOpened());

    const QStringList files = logFiles(m_dir->path());
    QCOMPARE(files.size(), 1);
    // The file name is the base-20 serial, an underscore, and the date and time as
    // yyyy_MM_dd_hh_mm_ss, followed by .log.
    const QRegularExpressionMatch name =
        QRegularExpression(
            QStringLiteral("^1ibc1j9_(\\d{4})_(\\d\\d)_(\\d\\d)_\\d\\d_\\d\\d_\\d\\d\\.log$"))
            .match(files.first());
    QVERIFY2(name.hasMatch(), qPrintable(files.first()));
    QCOMPARE(worker.filePath(), QDir(m_dir->path()).absoluteFilePath(files.first()));

    // Read while the worker still holds the file: every line is flushed.
    const QStringList lines = readLines(worker.filePath());
    QCOMPARE(lines.size(), 2);
    const QDate named(name.captured(1).toInt(), name.captured(2).toInt(), name.captured(3).toInt());
    const QString dateLine = lines.at(0).section(QStringLiteral(", M "), 1);
    // Midnight may pass between naming the file and writing the date line, so the day after the
    // name's date is accepted too.
    QVERIFY2(dateLine == QStringLiteral("Date ") + named.toString(QStringLiteral("dd.MM.yyyy")) ||
                 dateLine == QStringLiteral("Date ") +
                                 named.addDays(1).toString(QStringLiteral("dd.MM.yyyy")),
             qPrintable(dateLine));
    checkLine(lines.at(0), 0, dateLine);
    checkLine(lines.at(1), 1, QStringLiteral("Connected device 123456789"));
}

void TestRecordsLog::linesRestartPerController()
{
    LogBackWorker worker;
    LogDriver driver;
    connectDriver(driver, worker);

    // Serials 20 and 400 give "10" and "100". The prefixes are checked with their underscore so
    // that "10_" cannot match "100_".
    driver.serial = 20;
    Q_EMIT driver.createLogFile(m_dir->path(), base20(driver.serial));
    const QString first = worker.filePath();
    Q_EMIT driver.writeMsgToLogFile(QStringLiteral("first controller"));

    driver.serial = 400;
    Q_EMIT driver.createLogFile(m_dir->path(), base20(driver.serial));
    const QString second = worker.filePath();
    Q_EMIT driver.writeMsgToLogFile(QStringLiteral("second controller"));
    // Each create reports its own 0, so each file gets its own connection line.
    QCOMPARE(driver.states, (QVector<int>{0, 0}));

    QCOMPARE(logFiles(m_dir->path()).size(), 2);
    QVERIFY(QFileInfo(first).fileName().startsWith(QStringLiteral("10_")));
    QVERIFY(QFileInfo(second).fileName().startsWith(QStringLiteral("100_")));

    const QStringList a = readLines(first);
    // Each file holds a date line, a connection line and one message, and numbering restarts at 0
    // in the second file.
    QCOMPARE(a.size(), 3);
    checkLine(a.at(1), 1, QStringLiteral("Connected device 20"));
    checkLine(a.at(2), 2, QStringLiteral("first controller"));

    const QStringList b = readLines(second);
    QCOMPARE(b.size(), 3);
    QVERIFY(b.at(0).contains(QStringLiteral(", M Date ")));
    checkLine(b.at(0), 0, b.at(0).section(QStringLiteral(", M "), 1));
    checkLine(b.at(1), 1, QStringLiteral("Connected device 400"));
    checkLine(b.at(2), 2, QStringLiteral("second controller"));
}

void TestRecordsLog::sameNameAgainKeepsEarlierLines()
{
    // The same controller found twice in quick succession may get the same
    // file name; the first session must survive either way.
    LogBackWorker worker;
    LogDriver driver;
    driver.serial = 7;
    connectDriver(driver, worker);

    // Two requests within the same second give the same name. The check passes whether the worker
    // appends to one file or makes two, as long as nothing is truncated: six lines in all, with
    // the second session numbered from 0 again.
    Q_EMIT driver.createLogFile(m_dir->path(), base20(7));
    Q_EMIT driver.writeMsgToLogFile(QStringLiteral("first session with a long line ") +
                                    QString(200, QLatin1Char('x')));
    Q_EMIT driver.createLogFile(m_dir->path(), base20(7));
    Q_EMIT driver.writeMsgToLogFile(QStringLiteral("second session"));

    QStringList all;
    for (const QString &file : logFiles(m_dir->path()))
        all += readLines(QDir(m_dir->path()).absoluteFilePath(file));
    QCOMPARE(all.size(), 6);
    checkLine(all.at(1), 1, QStringLiteral("Connected device 7"));
    checkLine(all.at(2), 2,
              QStringLiteral("first session with a long line ") + QString(200, QLatin1Char('x')));
    checkLine(all.at(3), 0, all.at(3).section(QStringLiteral(", M "), 1));
    checkLine(all.at(4), 1, QStringLiteral("Connected device 7"));
    checkLine(all.at(5), 2, QStringLiteral("second session"));
}

void TestRecordsLog::writeAfterCloseReachesFile()
{
    LogBackWorker worker;
    LogDriver driver;
    driver.serial = 5;
    connectDriver(driver, worker);

    Q_EMIT driver.createLogFile(m_dir->path(), base20(5));
    Q_EMIT driver.closeLogFile();
    QVERIFY(worker.isFileOpened());
    Q_EMIT driver.writeMsgToLogFile(QStringLiteral("motor running"));

    QCOMPARE(driver.states, QVector<int>{0});
    const QStringList lines = readLines(worker.filePath());
    QCOMPARE(lines.size(), 3);
    checkLine(lines.at(2), 2, QStringLiteral("motor running"));
}

void TestRecordsLog::writeBeforeAnyFile()
{
    LogBackWorker worker;
    LogDriver driver;
    connectDriver(driver, worker);

    QVERIFY(!worker.isFileOpened());
    Q_EMIT driver.writeMsgToLogFile(QStringLiteral("too early"));
    Q_EMIT driver.closeLogFile();
    Q_EMIT driver.writeMsgToLogFile(QStringLiteral("still too early"));
    // Each write with no file reports 2, a close with no file reports nothing, and no file is
    // created.
    QCOMPARE(driver.states, (QVector<int>{2, 2}));
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Files).isEmpty());
}

void TestRecordsLog::fileNotCreated_data()
{
    QTest::addColumn<QString>("subPath");
    QTest::addColumn<bool>("hadFileBefore");
    QTest::newRow("folder under a regular file") << QStringLiteral("afile/logs") << false;
    QTest::newRow("missing folder") << QStringLiteral("missing") << false;
    QTest::newRow("after a good file") << QStringLiteral("afile/logs") << true;
}

void TestRecordsLog::fileNotCreated()
{
    QFETCH(QString, subPath);
    QFETCH(bool, hadFileBefore);

    // A regular file named afile makes the directory afile/logs impossible to create.
    QFile blocker(m_dir->filePath(QStringLiteral("afile")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    LogBackWorker worker;
    LogDriver driver;
    driver.serial = 3;
    connectDriver(driver, worker);

    QString goodFile;
    if (hadFileBefore) {
        Q_EMIT driver.createLogFile(m_dir->path(), base20(3));
        goodFile = worker.filePath();
        // Cleared so that only the reports from the failing request are compared below.
        driver.states.clear();
    }

    Q_EMIT driver.createLogFile(m_dir->filePath(subPath), base20(3));
    QVERIFY(!worker.isFileOpened());
    Q_EMIT driver.writeMsgToLogFile(QStringLiteral("lost"));
    // The failed create reports 1 and the write after it reports 2. So even after a good file, a
    // failed create leaves no file open, and "lost" is not appended to the earlier file.
    QCOMPARE(driver.states, (QVector<int>{1, 2}));

    // The earlier controller's file receives nothing more.
    if (hadFileBefore)
        QCOMPARE(readLines(goodFile).size(), 2);
    QCOMPARE(logFiles(m_dir->path()).size(), hadFileBefore ? 1 : 0);
}

void TestRecordsLog::onLogThreadThroughQueuedSignals()
{
    QThread thread;
    // Made on the heap and moved to the thread. deleteLater on finished deletes it there once the
    // thread stops.
    auto *worker = new LogBackWorker;
    worker->moveToThread(&thread);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    LogDriver driver;
    driver.serial = 123456789;
    connectDriver(driver, *worker);
    // From here the connections are queued, because the worker lives on another thread.
    ThreadStarter::start(thread);

    // This write reaches the worker before any create, which is why states begins with 2.
    Q_EMIT driver.writeMsgToLogFile(QStringLiteral("before"));
    Q_EMIT driver.createLogFile(m_dir->path(), base20(driver.serial));
    // Runs this thread's events until the queued 0 arrives. Its slot then queues the connection
    // line ahead of the close and the fifty lines.
    QTRY_COMPARE_WITH_TIMEOUT(driver.states, (QVector<int>{2, 0}), 10000);
    Q_EMIT driver.closeLogFile();
    for (int i = 0; i < 50; ++i)
        Q_EMIT driver.writeMsgToLogFile(QStringLiteral("line %1").arg(i));

    // Quit behind the queued lines, as the coordinator does at shutdown.
    QPointer<LogBackWorker> alive(worker);
    QueuedCall::invoke(worker, [] { QThread::currentThread()->quit(); });
    QVERIFY(ThreadStarter::wait(thread, QDeadlineTimer(10000)));
    // The worker was deleted when the thread finished, so the guard is null.
    QVERIFY(alive.isNull());

    const QStringList files = logFiles(m_dir->path());
    QCOMPARE(files.size(), 1);
    QVERIFY(files.first().startsWith(QStringLiteral("1ibc1j9_")));
    const QStringList lines = readLines(QDir(m_dir->path()).absoluteFilePath(files.first()));
    // Fifty-two lines: the date line, the connection line and all fifty lines sent after the
    // close.
    QCOMPARE(lines.size(), 52);
    checkLine(lines.at(1), 1, QStringLiteral("Connected device 123456789"));
    checkLine(lines.at(51), 51, QStringLiteral("line 49"));
}

// Notes queued calls delivered on this thread to anything but the driver,
// while it exists.
class StrayCalls : public QObject
{
public:
    explicit StrayCalls(const QObject *allowed) : m_allowed(allowed)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~StrayCalls() override { QCoreApplication::instance()->removeEventFilter(this); }
    QStringList receivers;

protected:
    // An application event filter sees events for objects on this thread. MetaCall is the event
    // that carries a queued slot call. Returning false lets every event be delivered as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall && watched != m_allowed)
            receivers << QString::fromLatin1(watched->metaObject()->className());
        return false;
    }

private:
    // The driver, whose queued fileState calls are expected here.
    const QObject *m_allowed;
};

void TestRecordsLog::controllersInQuickSuccessionStayOnLogThread()
{
    // Made here and moved, as the coordinator makes it: replacing one
    // controller's file by the next must not call back into this thread,
    // which runs its own events meanwhile.
    QThread thread;
    auto *worker = new LogBackWorker;
    worker->moveToThread(&thread);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    LogDriver driver;
    connectDriver(driver, *worker);
    // Installed before the thread starts so that no early queued call is missed; it is removed
    // when the test's scope ends.
    StrayCalls stray(&driver);
    ThreadStarter::start(thread);

    constexpr int controllers = 40;
    constexpr int linesEach = 5;
    for (int c = 0; c < controllers; ++c) {
        driver.serial = uint32_t(1000 + c);
        // The create and five writes are queued together before the worker answers, so the writes
        // land in the new file ahead of the connection line.
        Q_EMIT driver.createLogFile(m_dir->path(), base20(driver.serial));
        for (int i = 0; i < linesEach; ++i)
            Q_EMIT driver.writeMsgToLogFile(QStringLiteral("controller %1 line %2").arg(c).arg(i));
        // Waits for this controller's report, so its connection line is queued into its own file
        // before the next create replaces that file.
        QTRY_COMPARE_WITH_TIMEOUT(driver.states.size(), c + 1, 10000);
    }
    QueuedCall::invoke(worker, [] { QThread::currentThread()->quit(); });
    QVERIFY(ThreadStarter::wait(thread, QDeadlineTimer(10000)));
    // Delivers anything still posted to objects on this thread, so the filter has seen it before
    // the check.
    QCoreApplication::processEvents();

    stray.receivers.removeDuplicates();
    QVERIFY2(stray.receivers.isEmpty(), qPrintable(QStringLiteral("called here: ") +
                                                   stray.receivers.join(QLatin1String(", "))));
    QCOMPARE(driver.states, QVector<int>(controllers, 0));
    const QStringList files = logFiles(m_dir->path());
    QCOMPARE(files.size(), controllers);
    for (int c = 0; c < controllers; ++c) {
        const QString prefix = base20(uint32_t(1000 + c)) + QLatin1Char('_');
        const auto file = std::find_if(files.cbegin(), files.cend(),
                                       [&](const QString &f) { return f.startsWith(prefix); });
        QVERIFY2(file != files.cend(), qPrintable(prefix));
        const QStringList lines = readLines(QDir(m_dir->path()).absoluteFilePath(*file));
        // Seven lines: the date line as 0, the five lines as 1 to 5, and the connection line as 6.
        QCOMPARE(lines.size(), linesEach + 2);
        // The lines sent with the request come before the connection line,
        // which is sent only once the file is reported open.
        for (int i = 0; i < linesEach; ++i)
            checkLine(lines.at(1 + i), 1 + i,
                      QStringLiteral("controller %1 line %2").arg(c).arg(i));
        checkLine(lines.last(), linesEach + 1, QStringLiteral("Connected device %1").arg(1000 + c));
    }
}

QTEST_GUILESS_MAIN(TestRecordsLog)
#include "tst_records_log.moc"
