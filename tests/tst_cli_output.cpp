// zrkctl output: streams, JSON for early errors, a failed write to standard
// output, a busy port, and files of another user.

#include "TestSupport.h"
#include "VirtualControllerPty.h"
#include "cli/CliTestRig.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Checks how zrkctl writes its output: exports and recordings written into a FIFO or /dev/null
// without replacing them, JSON error objects for failures found before a command runs, a nonzero
// exit when standard output cannot be written, a busy port reported exactly twice, and files owned
// by another user refused with their own message. Tests that need a chosen standard output or
// another user start the binary with QProcess; the rest use CliTestRig's helper.
class TestCliOutput : public CliTestRig
{
    Q_OBJECT

private Q_SLOTS:
    void outputIntoStreams_data();
    void outputIntoStreams();
    void jsonForEarlyErrors_data();
    void jsonForEarlyErrors();
    void failedWriteToStandardOutput_data();
    void failedWriteToStandardOutput();
    void busyPortSaidOnce();
    void filesOfAnotherUserNamed_data();
    void filesOfAnotherUserNamed();
};

void TestCliOutput::outputIntoStreams_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("begins"); // what a reader of the target gets first
    QTest::addColumn<bool>("fifo");
    // TARGET is a placeholder, replaced by the path under test before the command runs.
    const QStringList settings{"--simulator", "--no-pacing", "settings", "export", "TARGET"};
    const QStringList library{"library", "export", "TARGET"};
    const QStringList record{"--simulator", "--no-pacing", "record", "1", "--out", "TARGET"};
    // For /dev/null rows nothing is read back; only the check that the target is still not a
    // regular file applies.
    QTest::newRow("settings export, /dev/null") << settings << QByteArray() << false;
    QTest::newRow("settings export, FIFO") << settings << QByteArray("<?xml") << true;
    QTest::newRow("library export, /dev/null") << library << QByteArray() << false;
    QTest::newRow("library export, FIFO") << library << QByteArray("A;") << true;
    QTest::newRow("record, /dev/null") << record << QByteArray() << false;
    QTest::newRow("record, FIFO") << record << QByteArray("Time,Speed") << true;
}

void TestCliOutput::outputIntoStreams()
{
    QFETCH(QStringList, command);
    QFETCH(QByteArray, begins);
    QFETCH(bool, fifo);
    QTemporaryDir home;
    seedLibrary(home.path(), {"A"});
    const QString target = fifo ? home.filePath("pipe") : QStringLiteral("/dev/null");
    // Owner-only FIFO; mkfifo must return 0 or the row cannot test a stream.
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    command.replaceInStrings("TARGET", target);
    QProcess reader;
    if (fifo) {
        // The reader is started first because, under POSIX, opening a FIFO for writing blocks
        // until a reader has it open.
        reader.start("cat", {target});
        QVERIFY(reader.waitForStarted(30000));
    }
    const Run run = zrkctl(command, home.path());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // Written into, never replaced by a regular file.
    const QFileInfo info(target);
    QVERIFY(info.exists());
    QVERIFY(!info.isFile());
    if (fifo) {
        // cat ends when zrkctl closes its end of the FIFO, so waiting here also confirms the
        // writer closed it.
        QVERIFY(reader.waitForFinished(30000));
        const QByteArray got = reader.readAllStandardOutput();
        QVERIFY2(got.startsWith(begins), got.left(200).constData());
    }
}

void TestCliOutput::jsonForEarlyErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    // Each row fails before any command runs: an unknown command or option, a home folder that
    // cannot be used, or a non-numeric simulator serial.
    QTest::newRow("usage") << QStringList{"--json", "frobnicate"} << 2;
    QTest::newRow("unknown option") << QStringList{"--json", "--frob", "info"} << 2;
    QTest::newRow("home folder") << QStringList{"--json", "--home", "/proc/zrk/home", "info"} << 2;
    QTest::newRow("virtual controller")
        << QStringList{"--json", "--simulator", "--serial", "many", "info"} << 2;
}

void TestCliOutput::jsonForEarlyErrors()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    const Run run = zrkctl(args);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.json.value("exitCode").toInt(), exitCode);
    // The default of true makes a missing "ok" key fail the check as well.
    QCOMPARE(run.json.value("ok").toBool(true), false);
    QVERIFY2(!run.json.value("error").toString().isEmpty(), run.out.constData());
}

void TestCliOutput::failedWriteToStandardOutput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("help") << QStringList{"--help"};
    QTest::newRow("report") << QStringList{"--simulator", "--no-pacing", "info"};
    QTest::newRow("JSON report") << QStringList{"--simulator", "--no-pacing", "--json", "info"};
}

// Writes to /dev/full fail, so the tool must notice the failed write and exit nonzero by itself.
void TestCliOutput::failedWriteToStandardOutput()
{
    QFETCH(QStringList, args);
    if (!QFileInfo::exists("/dev/full"))
        QSKIP("no /dev/full here");
    QProcess proc;
    proc.setStandardOutputFile("/dev/full");
    proc.start(TestSupport::binDir() + "/zrkctl", QStringList{"--home", m_dir.path()} + args);
    QVERIFY(proc.waitForStarted(30000));
    QVERIFY(proc.waitForFinished(120000));
    // A normal exit rules out a crash or a signal such as SIGPIPE as the source of the nonzero
    // code.
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QVERIFY(proc.exitCode() != 0);
}

void TestCliOutput::busyPortSaidOnce()
{
    VirtualControllerPty pty;
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    // Holding the port open here makes it busy for the whole run of zrkctl.
    QSerialPort holder(pty.portPath());
    QVERIFY(holder.open(QIODevice::ReadWrite));
    const Run run = zrkctl(
        {"--extra-port", pty.portPath() + "=" + pty.usbSerialNumber(), "--wait", "3", "info"});
    QCOMPARE(run.exitCode, 3);
    // Once while waiting, once as the reason the command ends.
    QCOMPARE(run.err.count("in use by another program"), 2);
}

void TestCliOutput::filesOfAnotherUserNamed_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::newRow("library import") << QStringList{"library", "import", "LIBRARY"};
    QTest::newRow("record") << QStringList{"--simulator", "--no-pacing", "record", "1"};
}

void TestCliOutput::filesOfAnotherUserNamed()
{
    // The home folder and its library as a run with sudo leaves them, then the
    // tool run by an ordinary user.
    QFETCH(QStringList, command);
    // Creating files owned by one user and reading them as another needs root and setpriv, so the
    // test is skipped otherwise.
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("needs root and setpriv to make another user's files");
    QTemporaryDir home;
    // The owner can read, write and enter the home folder; others can only read and enter it, so
    // the second user cannot write there.
    QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadOther | QFile::ExeOther);
    seedLibrary(home.path(), {"A"});
    const QString library = home.filePath("library.ms");
    // This export runs as the test's root user, so the library file and the home's contents belong
    // to root.
    QVERIFY(zrkctl({"library", "export", library}, home.path()).exitCode == 0);
    QFile::setPermissions(library, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    command.replaceInStrings("LIBRARY", library);
    QProcess proc;
    // A sanitizer's suppression file may sit where the other user cannot read
    // it: that user gets a copy it can.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &var : {QStringLiteral("TSAN_OPTIONS"), QStringLiteral("LSAN_OPTIONS")}) {
        QString options = env.value(var);
        // The path runs up to the next ':' because sanitizer options are colon-separated.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("suppressions=([^:]+)")).match(options);
        if (!m.hasMatch())
            continue;
        const QString copy = home.filePath(var + QStringLiteral(".supp"));
        QFile::copy(m.captured(1), copy);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        // Only the captured path is swapped for the readable copy; the other options stay as they
        // were.
        options.replace(m.capturedStart(1), m.capturedLength(1), copy);
        env.insert(var, options);
    }
    proc.setProcessEnvironment(env);
    // The tool runs with a different uid and gid and no supplementary groups, so none of root's
    // files belong to it.
    proc.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                      TestSupport::binDir() + "/zrkctl", "--home", home.path()} +
                              command);
    QVERIFY(proc.waitForStarted(30000));
    QVERIFY(proc.waitForFinished(120000));
    const QByteArray err = proc.readAllStandardError();
    // Exit 1 with the ownership message, and no generic "Import failed" text, so the user is told
    // the actual cause.
    QVERIFY2(proc.exitCode() == 1, err.constData());
    QVERIFY2(err.contains("owned by another user"), err.constData());
    QVERIFY2(!err.contains("Import failed"), err.constData());
}

QTEST_GUILESS_MAIN(TestCliOutput)
#include "tst_cli_output.moc"
