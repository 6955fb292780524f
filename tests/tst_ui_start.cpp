/*
 * Tests the manager's start-up both inside the test process and as a separate executable. The
 * in-process test builds a MainWindow against a temporary application directory, then checks its
 * title, icon and timer, and the log and database folders. The executable tests launch the binary
 * from TestSupport::binDir() and read its standard error until a marker line appears. They then
 * end it with SIGTERM and expect a normal exit with code 0. Each test uses its own QTemporaryDir,
 * which is removed when the test returns.
 */
#include "MainWindow.h"
#include "TestSupport.h"
#include "WindowIdentity.h"
#include "base/AppPaths.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class TestUiStart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void titleAndStartStopInProcess();
    void executableStartsAndClosesCleanly();
    void executablePrintsHelpAndVersion();
    void executableAcceptsQtOptions_data();
    void executableAcceptsQtOptions();
};

void TestUiStart::titleAndStartStopInProcess()
{
    QTemporaryDir home;
    // Set before the window is built, so the log and database folders checked below are created
    // inside this temporary directory.
    AppPaths::setApplicationDirectory(home.path());
    {
        // Scoped so the window is destroyed before the folder checks, which then show the folders
        // remain after the window is gone.
        MainWindow window;
        WindowIdentity::apply(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.windowTitle().contains(QStringLiteral("ZRK manager  1.1.0")));
        QVERIFY(!window.windowIcon().isNull());
        QVERIFY(window.appBase()->isTimerRunning());
    }
    QVERIFY(QDir(home.filePath("ZRK_Logs")).exists());
    QVERIFY(QDir(home.filePath("ZRK_Db")).exists());
}

void TestUiStart::executableStartsAndClosesCleanly()
{
    QTemporaryDir home;
    QProcess proc;
    // Standard error is kept apart so the loop below scans only the diagnostic lines written
    // there.
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    // --open takes a file named relative to the working folder.
    proc.setWorkingDirectory(home.path());
    proc.start(TestSupport::binDir() + "/zrk-manager",
               {"--home", home.path(), "--open", "samples_1.csv"});
    QVERIFY2(proc.waitForStarted(10000), qPrintable(proc.errorString()));

    QByteArray err;
    QDeadlineTimer deadline(60000);
    // Polls in steps of at most one second until the marker arrives, 60 seconds pass, or the
    // process exits, so a crash or hang fails the checks below instead of blocking.
    while (!err.contains("Open recording") && !deadline.hasExpired()
           && proc.state() == QProcess::Running) {
        proc.waitForReadyRead(1000);
        err += proc.readAllStandardError();
    }
    QVERIFY2(err.contains("MAIN_WINDOW: Show event"), err.constData());
    QVERIFY2(err.contains("MAIN_WINDOW: Open recording " +
                          QDir(home.path()).absoluteFilePath("samples_1.csv").toLocal8Bit()),
             err.constData());
    // The --home argument is reported as an absolute path in the address line.
    QVERIFY(err.contains("APP_BASE: Address " + QDir(home.path()).absolutePath().toLocal8Bit()));
    QVERIFY(QDir(home.filePath("ZRK_Logs")).exists());
    QVERIFY(QDir(home.filePath("ZRK_Db")).exists());

    ::kill(pid_t(proc.processId()), SIGTERM);
    QVERIFY(proc.waitForFinished(30000));
    // These pass only if SIGTERM leads the executable to exit normally with code 0 rather than
    // being killed by the signal.
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(proc.exitCode(), 0);
}

void TestUiStart::executablePrintsHelpAndVersion()
{
    QProcess proc;
    proc.start(TestSupport::binDir() + "/zrk-manager", {"--help"});
    // Help and version text are read from standard output, not standard error.
    QVERIFY(proc.waitForFinished(30000));
    const QByteArray help = proc.readAllStandardOutput();
    QVERIFY2(help.contains("--home"), help.constData());
    QVERIFY(help.contains("--version"));

    // The same QProcess is reused; the first run has already finished.
    proc.start(TestSupport::binDir() + "/zrk-manager", {"--version"});
    QVERIFY(proc.waitForFinished(30000));
    QVERIFY(proc.readAllStandardOutput().contains("1.1.0"));
}

void TestUiStart::executableAcceptsQtOptions_data()
{
    QTest::addColumn<QStringList>("qtOptions");
    // Qt options given with separate values, including -session, must be accepted alongside the
    // application's own --home.
    QTest::newRow("separate values") << QStringList{"-platform", "offscreen", "-style", "fusion",
                                                    "-reverse", "-session", "s1"};
    // Double-dash forms and the joined -style=fusion form must be accepted too.
    QTest::newRow("double dash, joined style")
        << QStringList{"--platform", "offscreen", "-style=fusion", "--reverse"};
}

void TestUiStart::executableAcceptsQtOptions()
{
    QFETCH(QStringList, qtOptions);
    QTemporaryDir home;
    QProcess proc;
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    // The Qt options come before --home, so the parser must skip them and still find the
    // application option.
    proc.start(TestSupport::binDir() + "/zrk-manager", qtOptions + QStringList{"--home", home.path()});
    QVERIFY2(proc.waitForStarted(10000), qPrintable(proc.errorString()));

    QByteArray err;
    QDeadlineTimer deadline(60000);
    while (!err.contains("Show event") && !deadline.hasExpired()
           && proc.state() == QProcess::Running) {
        proc.waitForReadyRead(1000);
        err += proc.readAllStandardError();
    }
    QVERIFY2(err.contains("MAIN_WINDOW: Show event"), err.constData());
    ::kill(pid_t(proc.processId()), SIGTERM);
    QVERIFY(proc.waitForFinished(30000));
    QCOMPARE(proc.exitCode(), 0);
}

QTEST_MAIN(TestUiStart)
#include "tst_ui_start.moc"
