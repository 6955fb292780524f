// zrkctl commands that turn the motor: recording, driving, tuning, and every
// way they end.

#include "PtyPair.h"
#include "TestSupport.h"
#include "VirtualControllerPty.h"
#include "cli/CliTestRig.h"
#include "link/ADB_Protocol.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>

// Each slot starts zrkctl as its own process and checks three things: the exit code, the JSON
// report on standard output, and what the virtual controller last heard. m_dir and the Run helpers
// are inherited from CliTestRig.
class TestCliRun : public CliTestRig
{
    Q_OBJECT

private Q_SLOTS:
    void record();
    void drive_data();
    void drive();
    void askBeforeSpinning_data();
    void askBeforeSpinning();
    void tune();
    void stopRunning();
    void recordKeepsOneRecorder();
    void recordFolderNotWritable();
};

void TestCliRun::record()
{
    const QString out = m_dir.filePath("run.csv");
    // A two-second recording into a named file; the JSON reports how many samples were taken and
    // which file they went to.
    const Run run = simulated({"record", "2", "--out", out});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const int samples = run.json.value("samples").toInt();
    // 20 polls a second; a loaded machine may lose some, never all.
    QVERIFY2(samples >= 10, run.out.constData());
    QCOMPARE(run.json.value("file").toString(), out);
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    // The header must match byte for byte, including the space after Temp.
    QCOMPARE(lines.first(), QByteArray("Time,Speed,Torque,Is,Vs,Power,Temp "));
    // One CSV line per reported sample: the line count minus the header equals samples, so no
    // sample is lost from the file or written twice.
    QCOMPARE(lines.size() - 1, samples);

    // A one-off recording leaves the window's recording setting alone.
    QFile ini(m_dir.filePath("zrkman.ini"));
    // A missing ini passes as well, since it cannot hold the key.
    if (ini.open(QIODevice::ReadOnly))
        QVERIFY(!ini.readAll().contains("record_telemetry"));
}

void TestCliRun::drive_data()
{
    // Each row gives the event that ends the drive, the exit code zrkctl must return, and the
    // "ended" value its JSON must report.
    QTest::addColumn<QString>("event"); // what ends the drive
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("ended");
    QTest::newRow("its time") << "time" << 0 << "time";
    // 130 and 143 follow the shell convention of 128 plus the signal number (SIGINT is 2, SIGTERM
    // is 15).
    QTest::newRow("SIGINT") << "SIGINT" << 130 << "interrupted";
    QTest::newRow("SIGTERM") << "SIGTERM" << 143 << "interrupted";
    QTest::newRow("stalled motor") << "stall" << 1 << "alarm";
    QTest::newRow("controller error") << "error" << 1 << "alarm";
    // A controller that stops answering gets its own exit code, 3, apart from the alarm code 1.
    QTest::newRow("controller falls silent") << "silent" << 3 << "port lost";
}

void TestCliRun::drive()
{
    QFETCH(QString, event);
    QFETCH(int, exitCode);
    QFETCH(QString, ended);
    VirtualControllerPty pty;
    pty.setPacing(false);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    const bool byTime = event == QLatin1String("time");
    QProcess proc;
    // Only the "time" row lets its 2 s drive run out; every other row asks for 120 s, so the
    // event, not the clock, must end it. --yes skips the "Go on?" question that askBeforeSpinning
    // answers by hand.
    proc.start(TestSupport::binDir() + "/zrkctl",
               {"--home", m_dir.path(), "--json", "--extra-port",
                pty.portPath() + "=" + pty.usbSerialNumber(), "drive", "--duty", "30", "--seconds",
                byTime ? "2" : "120", "--ramp", "0.5", "--yes"});
    QVERIFY(proc.waitForStarted(30000));
    if (!byTime) {
        // Mid-way: the motor turns under the tool's command.
        const auto turning = [&] {
            bool yes = false;
            pty.withModel([&](VirtualController &m) {
                yes = m.isRunning() && m.controlEnabled() && m.dutyCommand() > 0 &&
                      std::abs(m.telemetry().speed) > 1500;
            });
            return yes;
        };
        QVERIFY(QTest::qWaitFor(turning, 60000));
        // The signal goes straight to the child's pid, so zrkctl itself must catch it and bring
        // the motor down before exiting.
        if (event == QLatin1String("SIGINT"))
            ::kill(pid_t(proc.processId()), SIGINT);
        else if (event == QLatin1String("SIGTERM"))
            ::kill(pid_t(proc.processId()), SIGTERM);
        else
            pty.withModel([&](VirtualController &m) {
                // The other events are raised inside the model: a stall flag, error code 3, or the
                // controller disappearing 1 ms later.
                if (event == QLatin1String("stall"))
                    m.config().stall = true;
                else if (event == QLatin1String("error"))
                    m.config().errorCode = 3;
                else
                    m.config().disappearAfterMs = 1;
            });
    }
    // Sixty seconds covers every row, because the 120 s drives must be ended early by their event.
    QVERIFY(proc.waitForFinished(60000));
    const QByteArray err = proc.readAllStandardError();
    const QJsonObject json = QJsonDocument::fromJson(proc.readAllStandardOutput()).object();
    // NormalExit shows the signal rows were handled inside zrkctl; a process ended by an uncaught
    // signal reports CrashExit instead.
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QVERIFY2(proc.exitCode() == exitCode, err.constData());
    QCOMPARE(json.value("ended").toString(), ended);
    // However the drive ended, the summary still holds the samples taken before it, with a peak
    // speed above 100.
    QVERIFY2(json.value("samples").toInt() > 0, err.constData());
    QVERIFY2(json.value("speed").toObject().value("max").toDouble() > 100, err.constData());
    QVERIFY(json.value("current").toObject().contains("mean"));
    QVERIFY(json.value("power").toObject().contains("max"));
    if (event == QLatin1String("stall"))
        QCOMPARE(json.value("alarm").toString(), QStringLiteral("Stalled motor"));
    if (event == QLatin1String("error"))
        QCOMPARE(json.value("alarm").toString(), QStringLiteral("Error occured"));
    if (event == QLatin1String("silent"))
        return; // nothing reaches a silent controller
    // The last word the controller heard: duty 0, drive off.
    bool enabled = true;
    int duty = -1;
    pty.withModel([&](VirtualController &m) {
        enabled = m.lastControlEnabled();
        duty = m.lastControlDuty();
    });
    QVERIFY(!enabled);
    QCOMPARE(duty, 0);
}

void TestCliRun::askBeforeSpinning_data()
{
    // answer is typed on the terminal; runRequests is how many MSG_RUN frames the model must have
    // handled afterwards.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("runRequests");
    QTest::newRow("yes") << QByteArray("y\n") << 0 << 1;
    // Answering n exits with 1, and no run request reaches the controller.
    QTest::newRow("no") << QByteArray("n\n") << 1 << 0;
}

void TestCliRun::askBeforeSpinning()
{
    // The operator answers on a terminal; run mode is asked for only on a yes.
    QFETCH(QByteArray, answer);
    QFETCH(int, exitCode);
    QFETCH(int, runRequests);
    VirtualControllerPty pty;
    pty.setPacing(false);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    PtyPair terminal;
    QVERIFY2(terminal.open(&error), qPrintable(error));
    QProcess proc;
    // Standard input is the slave side of a fresh pseudo terminal; the answer is later written
    // through terminal. No --yes is passed, so the question is asked.
    proc.setStandardInputFile(terminal.slavePath());
    proc.start(TestSupport::binDir() + "/zrkctl", {"--home", m_dir.path(), "--extra-port",
                                                   pty.portPath() + "=" + pty.usbSerialNumber(),
                                                   "drive", "--duty", "20", "--seconds", "1"});
    QVERIFY(proc.waitForStarted(30000));
    // Waits for the "Go on?" prompt on standard error before answering. A process that ended early
    // also stops the wait, and the exit-code check below then reports it.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return proc.readAllStandardError().contains("Go on?") ||
                   proc.state() != QProcess::Running;
        },
        60000));
    QVERIFY(terminal.write(answer));
    QVERIFY(proc.waitForFinished(60000));
    QVERIFY2(proc.exitCode() == exitCode, proc.readAllStandardError().constData());
    int runs = -1;
    // Counts the MSG_RUN frames the model handled: one after yes, none after no.
    pty.withModel([&](VirtualController &m) { runs = m.framesHandled(ADB_Protocol::MSG_RUN); });
    QCOMPARE(runs, runRequests);
}

void TestCliRun::tune()
{
    // With the propeller the first pass decides: the controller keeps the
    // pass's gain, 100 in tuning units (102 / 1024).
    const Run run = simulated({"tune", "--yes"}, {}, 300000);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.json.value("verdict").toString(), QStringLiteral("success"));
    const QJsonArray passes = run.json.value("passes").toArray();
    // Exactly one pass with a success verdict; a second pass would mean the first did not decide.
    QCOMPARE(passes.size(), 1);
    QCOMPARE(passes.first().toObject().value("pass").toInt(), 1);
    QCOMPARE(passes.first().toObject().value("ki").toDouble(), 0.1);
    QCOMPARE(passes.first().toObject().value("verdict").toString(), QStringLiteral("success"));
    QCOMPARE(qRound(run.json.value("ki").toDouble() * 1024), 102);
    QCOMPARE(qRound(run.json.value("kp").toDouble() * 1024), 4096);
    QCOMPARE(run.json.value("ended").toString(), QStringLiteral("success"));
}

void TestCliRun::stopRunning()
{
    VirtualControllerPty pty;
    pty.setPacing(false);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    // The longest time to leave run mode the controller keeps (3.15 s): a
    // drive ended by its final stop leaves it running for the next command.
    pty.withModel([](VirtualController &m) {
        SET_MOTION_PARAMS p = m.motionParams();
        // 63 units give the 3.15 s named above, which is 50 ms per unit.
        p.timeToLeave = 63;
        m.setMotionParams(p);
    });
    const QStringList port{"--extra-port", pty.portPath() + "=" + pty.usbSerialNumber()};
    // Before any drive, stop-running finds nothing to stop and reports wasRunning false with exit
    // code 0.
    Run run = zrkctl(port + QStringList{"--json", "stop-running"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.json.value("wasRunning").toBool(), false);

    run = zrkctl(port + QStringList{"drive", "--duty", "20", "--seconds", "0.5", "--yes"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The long time to leave run mode keeps the controller running after the 0.5 s drive, so this
    // call has something to stop.
    run = zrkctl(port + QStringList{"--json", "stop-running"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.json.value("wasRunning").toBool(), true);
    bool running = true;
    bool enabled = true;
    pty.withModel([&](VirtualController &m) {
        // After stop-running, the model must be out of run mode and its last control frame must
        // have the drive off.
        running = m.isRunning();
        enabled = m.lastControlEnabled();
    });
    QVERIFY(!running);
    QVERIFY(!enabled);
}

void TestCliRun::recordKeepsOneRecorder()
{
    // The window's own recording is on: still one recorder, each sample once.
    QTemporaryDir home;
    QFile ini(home.filePath("zrkman.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The ini turns on the window's own telemetry recording before zrkctl starts.
    ini.write("[General]\nrecord_telemetry=true\n");
    ini.close();
    const QString out = home.filePath("run.csv");
    // Runs against this test's own home folder, so zrkctl sees the ini written above.
    const Run run =
        zrkctl({"--simulator", "--no-pacing", "--json", "record", "2", "--out", out}, home.path());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const int samples = run.json.value("samples").toInt();
    QVERIFY(samples > 0);
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The command's file still holds exactly one line per sample.
    QCOMPARE(file.readAll().trimmed().split('\n').size() - 1, samples);
    // No CSV appears in ZRK_Records, so the window's recorder did not run alongside the command's.
    QCOMPARE(QDir(home.filePath("ZRK_Records")).entryList({"*.csv"}), QStringList());
    // The window's setting is left as it was.
    QVERIFY(ini.open(QIODevice::ReadOnly));
    // The command neither cleared nor rewrote the window's setting.
    QVERIFY(ini.readAll().contains("record_telemetry=true"));
}

void TestCliRun::recordFolderNotWritable()
{
    // A file where the recordings folder belongs: nothing can be recorded,
    // and the controller is never asked to run.
    QTemporaryDir home;
    // A plain file named ZRK_Records stops a folder of that name from being made.
    QFile blocker(home.filePath("ZRK_Records"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // No --out is given, so the recording would have to go into ZRK_Records.
    const Run run = zrkctl({"--simulator", "--no-pacing", "--json", "record", "1"}, home.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.json.value("error").toString().contains("cannot be written"), run.err.constData());
    // "Recording for" on standard error would mean recording had begun; its absence shows the
    // folder was checked first.
    QVERIFY(!run.err.contains("Recording for"));
}

QTEST_GUILESS_MAIN(TestCliRun)
#include "tst_cli_run.moc"
