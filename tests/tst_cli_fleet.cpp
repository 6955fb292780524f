// zrkctl on several controllers at once: the real executable, one process per
// port, against virtual controllers this test runs behind pseudo-terminals.

#include "CliFleet.h"
#include "PtyPair.h"
#include "TestSupport.h"
#include "VirtualControllerConfig.h"
#include "VirtualControllerPty.h"
#include "app/AppBase.h"
#include "firmware/FirmwareImageBuilder.h"
#include "params/SettingsFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <vector>

namespace {

// Outcome of one zrkctl process. exitCode stays -1 when the process did not start or finish in
// time, and is -2 after a crash.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // Standard output parsed as a JSON object. It is empty when the output was not a JSON object.
    QJsonObject json;
    // The controllers' entries by port.
    QMap<QString, QJsonObject> byPort;
};

// Indexes each entry of the "controllers" array by its "port". A later entry with the same port
// replaces the earlier one, and output that is not JSON leaves both json and byPort empty.
void parse(Run *run)
{
    run->json = QJsonDocument::fromJson(run->out).object();
    for (const QJsonValue &v : run->json.value("controllers").toArray())
        run->byPort.insert(v.toObject().value("port").toString(), v.toObject());
}

} // namespace

class TestCliFleet : public QObject
{
    Q_OBJECT

private:
    // Starts one virtual controller per config; their ports in order.
    QStringList startControllers(const std::vector<VirtualControllerConfig> &configs,
                                 bool paced = false);
    // For example {"/a", "/b"} gives "--port /a --port /b".
    static QStringList portArgs(const QStringList &ports);
    // Runs the built zrkctl with "--home" set to m_dir ahead of the caller's arguments, so every
    // run in this test shares one temporary home.
    Run zrkctl(const QStringList &args, int timeoutMs = 180000);
    QString writeImage();

    // Home for every zrkctl run and place of the image. It lives as long as the test object, so
    // files written by one test function are still there for later ones.
    QTemporaryDir m_dir;
    // Controllers started for the current test function or data row; cleanup() empties this list
    // after each one.
    std::vector<std::unique_ptr<VirtualControllerPty>> m_controllers;

private Q_SLOTS:
    void cleanup();
    void exitCodes_data();
    void exitCodes();
    void refusedForSeveral_data();
    void refusedForSeveral();
    void infoOnThree_data();
    void infoOnThree();
    void allAdapters();
    void flashOneRefusesAPage();
    void settingsExportPerSerial_data();
    void settingsExportPerSerial();
    void recordPerSerial();
    void interruptedFlash_data();
    void interruptedFlash();
};

void TestCliFleet::cleanup()
{
    // Dropping the controllers here means each test function and each data row starts controllers
    // of its own.
    m_controllers.clear();
}

// On the first controller that fails to start, logs the error and returns an empty list.
// Controllers already started stay in m_controllers until cleanup(). Callers detect the failure by
// comparing the list's size.
QStringList TestCliFleet::startControllers(const std::vector<VirtualControllerConfig> &configs,
                                           bool paced)
{
    QStringList ports;
    for (const VirtualControllerConfig &cfg : configs) {
        auto c = std::make_unique<VirtualControllerPty>(cfg);
        // Pacing is set before start(); only interruptedFlash asks for it.
        c->setPacing(paced);
        QString error;
        if (!c->start(&error)) {
            qWarning("%s", qPrintable(error));
            return {};
        }
        // The port is read before the move, because c is null afterwards.
        ports << c->portPath();
        m_controllers.push_back(std::move(c));
    }
    return ports;
}

QStringList TestCliFleet::portArgs(const QStringList &ports)
{
    QStringList args;
    for (const QString &p : ports)
        args << "--port" << p;
    return args;
}

Run TestCliFleet::zrkctl(const QStringList &args, int timeoutMs)
{
    Run run;
    QProcess proc;
    proc.start(TestSupport::binDir() + QStringLiteral("/zrkctl"),
               QStringList{"--home", m_dir.path()} + args);
    // A process that fails to start within 30 s, or to finish within timeoutMs (three minutes by
    // default), is killed. The Run is then returned with exitCode -1 and empty output.
    if (!proc.waitForStarted(30000) || !proc.waitForFinished(timeoutMs)) {
        proc.kill();
        proc.waitForFinished(5000);
        return run;
    }
    // A crash becomes -2, so it cannot be mistaken for an exit code the tool chose.
    run.exitCode = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -2;
    run.out = proc.readAllStandardOutput();
    run.err = proc.readAllStandardError();
    parse(&run);
    return run;
}

// Builds a plain image for a controller with the default configuration, at the largest plain size
// its flash allows. It overwrites fleet.bin in m_dir, and returns an empty string when the file
// cannot be written in full.
QString TestCliFleet::writeImage()
{
    const VirtualControllerConfig cfg;
    const QByteArray image = FirmwareImageBuilder::plain(
        cfg.fead3, cfg.fead4, FirmwareImageBuilder::largestPlainSize(cfg.flashKB));
    const QString path = m_dir.filePath("fleet.bin");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return QString();
    return path;
}

// Checks the rule for combining per-controller exit codes through CliFleet::combinedExitCode
// directly, without starting a process. signalCode 0 means no signal was received.
void TestCliFleet::exitCodes_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVector<int>>("codes");
    QTest::addColumn<int>("signalCode");
    QTest::addColumn<int>("expected");
    // For flash and info: all 0 gives 0, and {0, 3} gives 3. In {3, 1, 0} the failure 1 outweighs
    // the missing controller 3, and a crash (-1) counts as 1. A nonzero signal code replaces the
    // result.
    QTest::newRow("all done") << "flash" << QVector<int>{0, 0, 0} << 0 << 0;
    QTest::newRow("one failed") << "flash" << QVector<int>{0, 1, 0} << 0 << 1;
    QTest::newRow("one without controller") << "info" << QVector<int>{0, 3} << 0 << 3;
    QTest::newRow("a failure outweighs a missing controller")
        << "flash" << QVector<int>{3, 1, 0} << 0 << 1;
    QTest::newRow("a crash is a failure") << "info" << QVector<int>{0, -1} << 0 << 1;
    QTest::newRow("a signal wins") << "flash" << QVector<int>{0, 130} << 130 << 130;
    // For settings diff, 1 means a difference and 4 means not compared. So {1, 4, 0} gives 4, and
    // a missing controller (3) counts as not compared, giving 4.
    QTest::newRow("diff: one differs") << "settings diff" << QVector<int>{0, 1} << 0 << 1;
    QTest::newRow("diff: not compared outweighs a difference")
        << "settings diff" << QVector<int>{1, 4, 0} << 0 << 4;
    QTest::newRow("diff: no controller is not compared")
        << "settings diff" << QVector<int>{0, 3} << 0 << 4;
}

void TestCliFleet::exitCodes()
{
    QFETCH(QString, command);
    QFETCH(QVector<int>, codes);
    QFETCH(int, signalCode);
    QFETCH(int, expected);
    QCOMPARE(CliFleet::combinedExitCode(command, codes, signalCode), expected);
}

// Each row names more than one controller together with a command or option meant for one, plus
// the usage message expected.
void TestCliFleet::refusedForSeveral_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    for (const char *command : {"identify", "drive", "tune", "stop-running"}) {
        QTest::newRow(command) << QStringList{"--port", "/a", "--port", "/b", command}
                               << QString(command) + " works on one controller";
    }
    // --all-adapters on its own counts as several controllers.
    QTest::newRow("identify on every adapter")
        << QStringList{"--all-adapters", "identify"} << "identify works on one controller";
    QTest::newRow("simulator") << QStringList{"--port", "/a", "--port", "/b", "--simulator", "info"}
                               << "--simulator runs one controller";
    QTest::newRow("one recording file")
        << QStringList{"--port", "/a", "--port", "/b", "record", "1", "--out", "r.csv"}
        << "--out names one file";
}

void TestCliFleet::refusedForSeveral()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // No controllers run in this test and /a and /b are not ports, so the refusal comes from the
    // arguments alone, before any port is opened.
    const Run run = zrkctl(args);
    // Exit code 2, and nothing on standard output, not even the JSON.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QVERIFY(run.out.isEmpty());
}

void TestCliFleet::infoOnThree_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("silentPort");
    QTest::newRow("json") << true << false;
    QTest::newRow("text") << false << false;
    QTest::newRow("json, a port without controller") << true << true;
}

void TestCliFleet::infoOnThree()
{
    QFETCH(bool, json);
    QFETCH(bool, silentPort);
    // Serials 7001, 7002 and 7003, so each table row and each JSON entry can be matched to its
    // port.
    std::vector<VirtualControllerConfig> configs(3);
    for (int i = 0; i < 3; ++i)
        configs[i].serial = 7001 + uint32_t(i);
    QStringList ports = startControllers(configs);
    QCOMPARE(ports.size(), 3);
    // A pseudo-terminal that nothing answers on. It must stay open until zrkctl returns, so its
    // port exists but has no controller.
    PtyPair silent;
    if (silentPort) {
        QVERIFY(silent.open());
        ports << silent.slavePath();
    }
    QStringList args = portArgs(ports) + QStringList{"--wait", "5", "info"};
    if (json)
        args.prepend("--json");
    const Run run = zrkctl(args);
    // 3 with the silent port, matching the "one without controller" row of exitCodes.
    QVERIFY2(run.exitCode == (silentPort ? 3 : 0), run.err.constData());

    if (!json) {
        // A table on standard output, the events a line each with their port.
        for (int i = 0; i < 3; ++i) {
            // The port left-aligned and padded to 20 characters, a space, then the serial. For
            // example, "/dev/pts/4" is padded with spaces to 20 characters, followed by " 7001".
            QVERIFY2(run.out.contains(QString("%1 ").arg(ports.at(i), -20).toUtf8() +
                                      QByteArray::number(7001 + i)),
                     run.out.constData());
            // Each event on standard error is prefixed with its port.
            QVERIFY2(run.err.contains(ports.at(i).toUtf8() + ": Controller " +
                                      QByteArray::number(7001 + i)),
                     run.err.constData());
        }
        QVERIFY(run.out.contains("3 of 3 controllers done"));
        return;
    }
    QCOMPARE(run.json.value("command").toString(), QStringLiteral("info"));
    QCOMPARE(run.json.value("exitCode").toInt(), run.exitCode);
    const QJsonArray all = run.json.value("controllers").toArray();
    // One entry per port given, the silent port included.
    QCOMPARE(all.size(), ports.size());
    for (int i = 0; i < 3; ++i) {
        // A port missing from byPort gives an empty object, so the checks below fail instead of
        // crashing.
        const QJsonObject c = run.byPort.value(ports.at(i));
        QCOMPARE(c.value("ok").toBool(), true);
        QCOMPARE(c.value("exitCode").toInt(), 0);
        QCOMPARE(c.value("serialNumber").toInt(), 7001 + i);
        // The command's own fields.
        QCOMPARE(c.value("state").toString(), QStringLiteral("idle"));
        QVERIFY(c.value("motion").toObject().contains("deviceAddress"));
    }
    if (silentPort) {
        const QJsonObject c = run.byPort.value(silent.slavePath());
        QCOMPARE(c.value("ok").toBool(), false);
        QCOMPARE(c.value("exitCode").toInt(), 3);
        QVERIFY(c.value("error").toString().contains("No Device"));
        QVERIFY(!c.contains("serialNumber"));
    }
}

void TestCliFleet::allAdapters()
{
    // Two adapters and a port that is no adapter: only the adapters are taken.
    QStringList ports = startControllers(std::vector<VirtualControllerConfig>(2));
    QCOMPARE(ports.size(), 2);
    PtyPair other;
    QVERIFY(other.open());
    QStringList args{"--json", "--all-adapters", "--extra-port", other.slavePath()};
    // Each virtual controller's port carries "=" and its USB serial number, while the other
    // pseudo-terminal is given by path alone. Only the former are expected in the result.
    for (const auto &c : m_controllers)
        args << "--extra-port" << c->portPath() + "=" + c->usbSerialNumber();
    const Run run = zrkctl(args + QStringList{"read", "run-data"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // QMap keys come out sorted, so the expected list is sorted too.
    ports.sort();
    QCOMPARE(QStringList(run.byPort.keys()), ports);
    for (const QJsonObject &c : run.byPort)
        QVERIFY(c.contains("runData"));

    // None found.
    const Run none =
        zrkctl({"--json", "--all-adapters", "--extra-port", other.slavePath(), "info"});
    // Exit code 3, the code for a missing controller, with an empty controllers array.
    QCOMPARE(none.exitCode, 3);
    QVERIFY2(none.err.contains("No adapter port found"), none.err.constData());
    QCOMPARE(none.json.value("controllers").toArray().size(), 0);
}

void TestCliFleet::flashOneRefusesAPage()
{
    std::vector<VirtualControllerConfig> configs(3);
    // Only the middle controller refuses page 3, on every attempt. The other two must still finish
    // their updates.
    configs[1].nackPage = 3;
    configs[1].nackPageAlways = true;
    const QStringList ports = startControllers(configs);
    QCOMPARE(ports.size(), 3);
    const QString image = writeImage();
    QVERIFY(!image.isEmpty());
    const Run run = zrkctl(QStringList{"--json"} + portArgs(ports) + QStringList{"flash", image});
    QVERIFY2(run.exitCode == 1, run.err.constData());
    QCOMPARE(run.byPort.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject c = run.byPort.value(ports.at(i));
        if (i == 1) {
            QCOMPARE(c.value("exitCode").toInt(), 1);
            QVERIFY2(c.value("result").toString().startsWith("An update problem has occurred"),
                     qPrintable(c.value("result").toString()));
            QVERIFY(c.value("errorCode").toString().startsWith("0x"));
        } else {
            QCOMPARE(c.value("exitCode").toInt(), 0);
            QCOMPARE(c.value("result").toString(), QStringLiteral("Firmware update successful"));
            QVERIFY(!c.contains("errorCode"));
        }
    }
}

void TestCliFleet::settingsExportPerSerial_data()
{
    QTest::addColumn<QVector<uint>>("serials");
    QTest::addColumn<bool>("earlierFile");
    QTest::addColumn<int>("exitCode");
    // Serials 8001 and 8002 in base 20 name the files. A repeated serial, or a file left from
    // before, makes exactly one controller fail with exit code 1.
    QTest::newRow("one file each") << QVector<uint>{8001, 8002, 8003} << false << 0;
    QTest::newRow("two controllers with one serial")
        << QVector<uint>{8001, 8001, 8003} << false << 1;
    QTest::newRow("a file from an earlier run is kept") << QVector<uint>{8001, 8002} << true << 1;
}

void TestCliFleet::settingsExportPerSerial()
{
    QFETCH(QVector<uint>, serials);
    QFETCH(bool, earlierFile);
    QFETCH(int, exitCode);
    QTemporaryDir out;
    std::vector<VirtualControllerConfig> configs(size_t(serials.size()));
    for (int i = 0; i < serials.size(); ++i)
        configs[size_t(i)].serial = serials.at(i);
    const QStringList ports = startControllers(configs);
    QCOMPARE(ports.size(), serials.size());
    // The name zrkctl is expected to use for the first serial: "bench.", the serial in base 20,
    // and ".xml", in place of the "bench.xml" given.
    const QString earlier =
        out.filePath("bench." + AppBase::serialToBase20(serials.first()) + ".xml");
    if (earlierFile) {
        QFile f(earlier);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("earlier");
    }
    const Run run = zrkctl(QStringList{"--json"} + portArgs(ports) +
                           QStringList{"settings", "export", out.filePath("bench.xml")});
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    QCOMPARE(run.byPort.size(), serials.size());
    int written = 0;
    for (int i = 0; i < serials.size(); ++i) {
        const QJsonObject c = run.byPort.value(ports.at(i));
        const QString file =
            out.filePath("bench." + AppBase::serialToBase20(serials.at(i)) + ".xml");
        // A refused controller must say that "the file exists", and it is not counted as written.
        if (!c.value("ok").toBool()) {
            QVERIFY2(c.value("error").toString().contains("the file exists"),
                     qPrintable(c.value("error").toString()));
            continue;
        }
        ++written;
        QCOMPARE(c.value("file").toString(), file);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Each written file must parse back as a settings file.
        QVERIFY(SettingsFile::read(f.readAll()).ok());
    }
    // Nothing but the files named by serial; none written twice or over an earlier one.
    QCOMPARE(written, serials.size() - (exitCode == 0 ? 0 : 1));
    // In the earlier-file row, 1 written plus the earlier file gives 2 files in the folder.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), written + (earlierFile ? 1 : 0));
    // The name given on the command line is never written itself.
    QVERIFY(!QFile::exists(out.filePath("bench.xml")));
    if (earlierFile) {
        QFile f(earlier);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("earlier"));
    }
}

void TestCliFleet::recordPerSerial()
{
    // Recordings are named by the millisecond they start in: each controller
    // records into a folder of its own serial, so two never share a file.
    std::vector<VirtualControllerConfig> configs(2);
    configs[0].serial = 9001;
    configs[1].serial = 9002;
    const QStringList ports = startControllers(configs);
    QCOMPARE(ports.size(), 2);
    const Run run = zrkctl(QStringList{"--json"} + portArgs(ports) + QStringList{"record", "1"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    for (int i = 0; i < 2; ++i) {
        const QJsonObject c = run.byPort.value(ports.at(i));
        const QFileInfo file(c.value("file").toString());
        // The home is m_dir through --home, so each recording lies in home/ZRK_Records/<serial in
        // base 20>.
        QCOMPARE(file.absolutePath(),
                 QDir(m_dir.filePath("ZRK_Records")).filePath(AppBase::serialToBase20(9001 + i)));
        QVERIFY(c.value("samples").toInt() > 0);
        QVERIFY(file.size() > 0);
    }
}

void TestCliFleet::interruptedFlash_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    // 128 plus the signal number, the shell convention: SIGINT is 2 and SIGTERM is 15.
    QTest::newRow("SIGINT") << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
}

void TestCliFleet::interruptedFlash()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    // Paced: the flash takes seconds, the signal comes while both are writing.
    const QStringList ports = startControllers(std::vector<VirtualControllerConfig>(2), true);
    QCOMPARE(ports.size(), 2);
    const QString image = writeImage();
    QVERIFY(!image.isEmpty());
    // Started by hand, not through zrkctl(), because that helper blocks until the process exits,
    // while this test must signal the running process.
    QProcess proc;
    proc.start(TestSupport::binDir() + "/zrkctl", QStringList{"--home", m_dir.path(), "--json"} +
                                                      portArgs(ports) +
                                                      QStringList{"flash", image});
    QVERIFY(proc.waitForStarted(30000));
    // Counts the controllers whose model is in the bootloader, reading each one through withModel.
    const auto bothInBootloader = [&] {
        int n = 0;
        for (const auto &c : m_controllers)
            c->withModel([&](VirtualController &m) { n += m.inBootloader() ? 1 : 0; });
        return n == 2;
    };
    // Waits up to 60 s for both controllers to reach the bootloader, then 200 ms more before
    // sending the signal.
    QVERIFY(QTest::qWaitFor(bothInBootloader, 60000));
    QTest::qWait(200);
    ::kill(pid_t(proc.processId()), signal);
    QVERIFY(proc.waitForFinished(60000));
    Run run;
    run.out = proc.readAllStandardOutput();
    run.err = proc.readAllStandardError();
    parse(&run);
    // A normal exit: the tool handles the signal and exits with its own code, rather than being
    // terminated by it.
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QVERIFY2(proc.exitCode() == exitCode, run.err.constData());
    QCOMPARE(run.json.value("exitCode").toInt(), exitCode);
    // Every controller reported, each as a failed update.
    QCOMPARE(run.byPort.size(), 2);
    for (const QString &port : ports) {
        const QJsonObject c = run.byPort.value(port);
        QCOMPARE(c.value("ok").toBool(), false);
        // Each controller carries the signal's code rather than 1.
        QCOMPARE(c.value("exitCode").toInt(), exitCode);
        QVERIFY2(c.value("error").toString().contains("Interrupted"),
                 qPrintable(c.value("error").toString()));
    }
}

QTEST_GUILESS_MAIN(TestCliFleet)
#include "tst_cli_fleet.moc"
