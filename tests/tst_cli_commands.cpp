// zrkctl end to end: the real executable against the virtual controller it
// runs in-process (unpaced), checked by exit code, JSON report and files.

#include "PtyPair.h"
#include "TestSupport.h"
#include "VirtualControllerConfig.h"
#include "VirtualControllerPty.h"
#include "firmware/FirmwareImageBuilder.h"
#include "link/ADB_Protocol.h"
#include "motors/DbManager.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Result of one zrkctl run: its exit code, both output streams and the object parsed from standard
// output.
struct Run
{
    // Stays -1 when the process did not start or did not finish in time; zrkctl() sets -2 when the
    // process ended by a crash.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // Empty when standard output is not a JSON object, as in text mode, because object() of a
    // failed parse is empty.
    QJsonObject json;
};

} // namespace

// Each test starts the real zrkctl as a child process, mostly with its own virtual controller, and
// judges it only from outside: exit code, streams, files and the controller model.
class TestCliCommands : public QObject
{
    Q_OBJECT

private:
    // Runs zrkctl with --home in the test's folder; waits generously, the
    // machine may be loaded.
    Run zrkctl(const QStringList &args, const QString &home = QString(), int timeoutMs = 120000);
    // zrkctl() with the in-process virtual controller, unpaced, and JSON output.
    Run simulated(const QStringList &args, const QStringList &simOptions = {},
                  int timeoutMs = 120000);
    // Writes a plain firmware image into the test folder and returns its path, or an empty string
    // on failure.
    QString writeImage(const QString &name);
    // Creates the motor library under home with one motor for each name.
    void seedLibrary(const QString &home, const QStringList &names);

    // The virtual controller's settings (Ki 1.5) exported once.
    QString exportedSettings();

    // One temporary folder for the whole test object. It is the default home and holds the files
    // tests write; those files outlive single tests, so some tests remove or truncate theirs
    // first.
    QTemporaryDir m_dir;
    // Cache for exportedSettings(); it stays empty until an export has succeeded.
    QString m_exported;

private Q_SLOTS:
    void usage_data();
    void usage();
    void help();
    void info();
    void noController_data();
    void noController();
    void severalPorts();
    void reads_data();
    void reads();
    void clearErrors_data();
    void clearErrors();
    void settingsRoundTrip();
    void settingsImportErrors_data();
    void settingsImportErrors();
    void settingsImportKeepsGainSteps();
    void settingsDiff_data();
    void settingsDiff();
    void settingsDryRunWritesNothing();
    void library();
    void libraryErrors();
    void identify();
    void identifyConfirmations_data();
    void identifyConfirmations();
    void identifyRefusesBeforeTheMotorTurns_data();
    void identifyRefusesBeforeTheMotorTurns();
    void flash_data();
    void flash();
    void flashBackup_data();
    void flashBackup();
    void record();
    void interrupted_data();
    void interrupted();
    void unreadSettingsEndCommands_data();
    void unreadSettingsEndCommands();
    void unusualWordsExportedAsHeld();
    void drive_data();
    void drive();
    void askBeforeSpinning_data();
    void askBeforeSpinning();
    void tune();
    void stopRunning();
    void recordKeepsOneRecorder();
    void recordFolderNotWritable();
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

Run TestCliCommands::zrkctl(const QStringList &args, const QString &home, int timeoutMs)
{
    Run run;
    QProcess proc;
    proc.setProgram(TestSupport::binDir() + QStringLiteral("/zrkctl"));
    // --home always comes first, ahead of the caller's arguments, and an empty home falls back to
    // the test folder.
    proc.setArguments(QStringList{QStringLiteral("--home"), home.isEmpty() ? m_dir.path() : home} +
                      args);
    proc.start();
    // On a start or finish timeout the process is killed and reaped. The Run keeps exit code -1
    // and empty output, so any assertion on it fails.
    if (!proc.waitForStarted(30000) || !proc.waitForFinished(timeoutMs)) {
        proc.kill();
        proc.waitForFinished(5000);
        return run;
    }
    // A crash becomes -2, kept apart from every real exit code the tool returns.
    run.exitCode = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -2;
    run.out = proc.readAllStandardOutput();
    run.err = proc.readAllStandardError();
    // Standard output is read whole before parsing, so a text report or empty output leaves json
    // empty.
    run.json = QJsonDocument::fromJson(run.out).object();
    return run;
}

Run TestCliCommands::simulated(const QStringList &args, const QStringList &simOptions,
                               int timeoutMs)
{
    // Simulator options go between the global flags and the command. For example,
    // simulated({"info"}, {"--serial", "4242"}) runs zrkctl --home DIR --simulator --no-pacing
    // --json --serial 4242 info.
    return zrkctl(QStringList{QStringLiteral("--simulator"), QStringLiteral("--no-pacing"),
                              QStringLiteral("--json")} +
                      simOptions + args,
                  QString(), timeoutMs);
}

QString TestCliCommands::writeImage(const QString &name)
{
    const VirtualControllerConfig cfg;
    // Built from a default VirtualControllerConfig's fead3 and fead4, and sized as the largest
    // plain image its flash size allows.
    const QByteArray image = FirmwareImageBuilder::plain(
        cfg.fead3, cfg.fead4, FirmwareImageBuilder::largestPlainSize(cfg.flashKB));
    const QString path = m_dir.filePath(name);
    QFile file(path);
    // A short write counts as failure, so callers only need to test the path for emptiness.
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return QString();
    return path;
}

void TestCliCommands::seedLibrary(const QString &home, const QStringList &names)
{
    // The ZRK_Db folder has to exist before DbManager is given it.
    QVERIFY(QDir().mkpath(home + QStringLiteral("/ZRK_Db")));
    {
        // Kept in its own block so the DbManager is destroyed before its connection is removed
        // below.
        DbManager db(nullptr, home + QStringLiteral("/ZRK_Db"));
        QVERIFY(db.isOpen());
        // Rs grows by 0.01 per motor, so the first name gets 0.05 and the second 0.06, which
        // library() checks after an export and import.
        float rs = 0.05f;
        for (const QString &name : names) {
            MOTOR_TOTAL motor{};
            motor.Rs = rs;
            motor.Ls_d = 2e-5f;
            motor.Ls_q = 2.2e-5f;
            motor.Flux = 0.004f;
            motor.polePairs = 7;
            motor.maxMotorCurrent = 300;
            motor.validData = 3;
            rs += 0.01f;
            QVERIFY(db.addMotor(name, DbManager::currentDateTime(), &motor));
        }
    }
    // Drops Qt's default connection so that the next seed, possibly in another home, opens a fresh
    // one.
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
}

void TestCliCommands::usage_data()
{
    // Each row is a misuse the tool must reject with exit code 2 before doing anything.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no command") << QStringList();
    QTest::newRow("unknown command") << QStringList{"frobnicate"};
    QTest::newRow("read without item") << QStringList{"read"};
    QTest::newRow("read unknown item") << QStringList{"read", "voltages"};
    QTest::newRow("record without seconds") << QStringList{"record"};
    QTest::newRow("record zero seconds") << QStringList{"record", "0"};
    QTest::newRow("unknown option") << QStringList{"--frob", "info"};
    QTest::newRow("option of another command") << QStringList{"info", "--overwrite"};
    QTest::newRow("library rename one name") << QStringList{"library", "rename", "a"};
    // --serial is a virtual controller option, so without --simulator it is a usage error.
    QTest::newRow("simulator option without simulator") << QStringList{"--serial", "5", "info"};
    QTest::newRow("bad wait") << QStringList{"--wait", "soon", "info"};
    QTest::newRow("settings diff without file") << QStringList{"settings", "diff"};
    // --dry-run belongs to import and diff, so export refuses it.
    QTest::newRow("dry run of export") << QStringList{"settings", "export", "x.xml", "--dry-run"};
    QTest::newRow("drive without duty") << QStringList{"drive", "--seconds", "1", "--yes"};
    QTest::newRow("drive without seconds") << QStringList{"drive", "--duty", "20", "--yes"};
    // 101 is over the 100 the drive page allows; in the next row, 20.5 is refused for not being
    // whole.
    QTest::newRow("drive beyond the page's range")
        << QStringList{"drive", "--duty", "101", "--seconds", "1", "--yes"};
    QTest::newRow("drive fractional duty")
        << QStringList{"drive", "--duty", "20.5", "--seconds", "1", "--yes"};
    QTest::newRow("drive zero seconds")
        << QStringList{"drive", "--duty", "20", "--seconds", "0", "--yes"};
    // A dead band of 51 is rejected at parsing.
    QTest::newRow("drive dead band too wide")
        << QStringList{"drive", "--duty", "20", "--seconds", "1", "--dead-band", "51", "--yes"};
    // --choose belongs to tune and --duty to drive; each is refused on the other command.
    QTest::newRow("drive with a choice")
        << QStringList{"drive", "--duty", "20", "--seconds", "1", "--choose", "default"};
    QTest::newRow("tune unknown choice") << QStringList{"tune", "--choose", "best", "--yes"};
    QTest::newRow("tune with a duty") << QStringList{"tune", "--duty", "20", "--yes"};
    // stop-running takes no --yes.
    QTest::newRow("stop-running with yes") << QStringList{"stop-running", "--yes"};
    // Nobody to ask on a pipe: the motor turns only with --yes.
    QTest::newRow("drive without yes on a pipe")
        << QStringList{"--simulator", "drive", "--duty", "20", "--seconds", "1"};
    QTest::newRow("tune without yes on a pipe") << QStringList{"--simulator", "tune"};
}

void TestCliCommands::usage()
{
    QFETCH(QStringList, args);
    const Run run = zrkctl(args);
    // A usage error goes to standard error prefixed with "zrkctl: ", and none of these rows asks
    // for JSON, so standard output stays empty.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith("zrkctl: "), run.err.constData());
    QVERIFY(run.out.isEmpty());
}

void TestCliCommands::help()
{
    Run run = zrkctl({"--help"});
    QCOMPARE(run.exitCode, 0);
    // The global help must name every command and the --simulator option.
    for (const char *command : {"ports", "info", "read", "clear-errors", "settings", "library",
                                "identify", "flash", "record", "drive", "tune", "stop-running"})
        QVERIFY2(run.out.contains(command), command);
    QVERIFY(run.out.contains("--simulator"));

    // Both forms of per-command help, "flash --help" and "help record", exit 0 and print that
    // command's usage.
    run = zrkctl({"flash", "--help"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.contains("Usage: zrkctl [global options] flash FILE"));
    run = zrkctl({"help", "record"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.contains("record SECONDS"));
}

void TestCliCommands::info()
{
    // The simulator options set what info must echo back. --acceleration 20 comes out as 2000
    // rpm/s, and --address 3 appears both as the address and inside the motion record.
    const Run run = simulated({"info"}, {"--serial", "4242", "--fw", "1.4.2", "--address", "3",
                                         "--motor-seconds", "7260", "--acceleration", "20"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.json.value("ok").toBool(), true);
    QCOMPARE(run.json.value("serialNumber").toInt(), 4242);
    QCOMPARE(run.json.value("firmware").toString(), QStringLiteral("1.4.2"));
    QCOMPARE(run.json.value("address").toInt(), 3);
    QCOMPARE(run.json.value("state").toString(), QStringLiteral("idle"));
    QCOMPARE(run.json.value("motorSeconds").toInt(), 7260);
    // The settings words as the controller stored them, in readable units.
    QCOMPARE(run.json.value("motion").toObject().value("accelerationRpmPerS").toInt(), 2000);
    QCOMPARE(run.json.value("motion").toObject().value("deviceAddress").toInt(), 3);
    QVERIFY(run.json.value("pwmInput").toObject().contains("deadZonePercent"));
    // "motor" is an object in every report, as identify's is.
    QVERIFY(run.json.value("motor").isObject());
    QVERIFY(run.json.value("motor").toObject().contains("name"));

    // Text form: one fact a line.
    const Run text = zrkctl({"--simulator", "--no-pacing", "--serial", "4242", "info"});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.out.contains("Serial number:   4242"), text.out.constData());
    QVERIFY(text.out.contains("State:           idle"));
    QVERIFY(text.out.contains("Motor hours:"));
}

void TestCliCommands::noController_data()
{
    // portExists picks between a path that does not exist and a pseudo-terminal nobody answers.
    // Both give exit 3, but with different messages.
    QTest::addColumn<bool>("portExists");
    QTest::addColumn<QString>("message");
    QTest::newRow("no port") << false << "No port is available";
    QTest::newRow("silent port") << true << "No Device";
}

void TestCliCommands::noController()
{
    QFETCH(bool, portExists);
    QFETCH(QString, message);
    PtyPair pty;
    QString error;
    QVERIFY2(pty.open(&error), qPrintable(error));
    // The missing port is a path inside the test folder that is never created.
    const QString port = portExists ? pty.slavePath() : m_dir.filePath("no-such-port");
    // The port is a pseudo-terminal nobody answers on; the test's own event
    // loop is not needed, the few polls fit the terminal's buffer.
    const Run run = zrkctl({"--json", "--wait", "1", "--port", port, "info"});
    // Exit 3 means no controller was found, and the JSON report repeats that code with ok false.
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QCOMPARE(run.json.value("ok").toBool(), false);
    QCOMPARE(run.json.value("exitCode").toInt(), 3);
}

void TestCliCommands::severalPorts()
{
    // Two silent pseudo-terminals are given as extra ports with no --port to choose between them.
    // info must refuse, naming both candidates and the option.
    PtyPair a, b;
    QVERIFY(a.open());
    QVERIFY(b.open());
    const Run run = zrkctl({"--extra-port", a.slavePath(), "--extra-port", b.slavePath(), "info"});
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains("--port"), run.err.constData());
    QVERIFY(run.err.contains(a.slavePath().toUtf8()));
    QVERIFY(run.err.contains(b.slavePath().toUtf8()));

    // ports lists both, neither an adapter; an adapter serial marks it.
    const Run list = zrkctl({"--json", "--extra-port", a.slavePath(), "--extra-port",
                             b.slavePath() + "=AE0042", "ports"});
    QCOMPARE(list.exitCode, 0);
    bool sawA = false, sawB = false;
    // Entries are matched by location, so other ports in the list are ignored, and both a and b
    // must appear.
    for (const QJsonValue &v : list.json.value("ports").toArray()) {
        const QJsonObject p = v.toObject();
        if (p.value("location").toString() == a.slavePath()) {
            sawA = true;
            QCOMPARE(p.value("adapter").toBool(), false);
        } else if (p.value("location").toString() == b.slavePath()) {
            sawB = true;
            QCOMPARE(p.value("adapter").toBool(), true);
            QCOMPARE(p.value("serialNumber").toString(), QStringLiteral("AE0042"));
        }
    }
    QVERIFY(sawA && sawB);
}

void TestCliCommands::reads_data()
{
    // item is the command-line name and key the JSON member that holds its record.
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("key");
    QTest::newRow("resistances") << "resistances"
                                 << "resistances";
    QTest::newRow("run data") << "run-data"
                              << "runData";
    QTest::newRow("errors") << "errors"
                            << "errorLog";
}

void TestCliCommands::reads()
{
    QFETCH(QString, item);
    QFETCH(QString, key);
    // --motor-rs 0.1 gives the simulated motor a nonzero resistance, so the global value read must
    // be positive.
    const Run run = simulated({"read", item}, {"--motor-rs", "0.1"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonObject record = run.json.value(key).toObject();
    QVERIFY(!record.isEmpty());
    if (item == "resistances")
        QVERIFY(record.value("Global").toDouble() > 0.0);
    if (item == "errors")
        QCOMPARE(record.keys(), (QStringList{"all", "last", "previous"}));
}

void TestCliCommands::clearErrors_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("cleared") << QStringList() << 0 << "Error log was cleared";
    // Refusing 0x26 at the virtual controller makes the clear fail, with exit 1 and the problem
    // message.
    QTest::newRow("refused") << QStringList{"--refuse-command", "0x26"} << 1
                             << "Problem with clearing of error log";
}

void TestCliCommands::clearErrors()
{
    QFETCH(QStringList, simOptions);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const Run run = simulated({"clear-errors"}, simOptions);
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    // cleared is true only on exit 0, and the error log is in the report either way.
    QCOMPARE(run.json.value("cleared").toBool(), exitCode == 0);
    QVERIFY(run.json.contains("errorLog"));
}

void TestCliCommands::settingsRoundTrip()
{
    const QString file = m_dir.filePath("settings.xml");
    // --ki 1536 stores 1.5 in steps of 1/1024, the value the file must carry.
    Run run = simulated({"settings", "export", file}, {"--ki", "1536"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(QFile::exists(file));

    // Into a controller with another gain: only the motion word is written, and
    // the command ends once the controller confirmed it.
    run = simulated({"settings", "import", file}, {"--ki", "1280"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.json.value("motionWritten").toBool(), true);
    QCOMPARE(run.json.value("pwmInputWritten").toBool(), false);
    QCOMPARE(run.json.value("motion").toObject().value("ki").toDouble(), 1.5);

    // A motor in the file goes into the library and onto the controller.
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray xml = f.readAll();
    f.close();
    // The export must hold a params element before the motor part of the text is replaced.
    const int params = xml.indexOf("<params>");
    QVERIFY(params > 0);
    const QByteArray motorFile = m_dir.filePath("with-motor.xml").toUtf8();
    // Everything from the exported motor element on is replaced by a handwritten motor and the
    // closing settings tag.
    xml = xml.left(xml.indexOf("<motor>")) +
          "<motor><name>Imported</name><params><rs>0.2</rs><ls_q>3e-05</ls_q>"
          "<ls_d>2.5e-05</ls_d><flux>0.006</flux><max_i>150</max_i><max_v>160</max_v>"
          "<max_f>900</max_f><id_res>200</id_res><pole_pairs>6</pole_pairs></params></motor>"
          "</settings>\n";
    QFile m(QString::fromUtf8(motorFile));
    QVERIFY(m.open(QIODevice::WriteOnly));
    m.write(xml);
    m.close();
    // With Ki at 1536 the motion word already matches, so the motor is what this import adds.
    run = simulated({"settings", "import", QString::fromUtf8(motorFile)}, {"--ki", "1536"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.json.value("motor").toObject().value("name").toString(),
             QStringLiteral("Imported"));
    QCOMPARE(run.json.value("motorWritten").toBool(), true);

    // Into one that already holds the file's values: nothing is written.
    run = simulated({"settings", "import", file}, {"--ki", "1536"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.json.value("motionWritten").toBool(), false);
    QCOMPARE(run.json.value("pwmInputWritten").toBool(), false);
}

void TestCliCommands::settingsImportErrors_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QString>("message");
    // The file's kff is compared with the controller's Ki, as the "Controller Kff" line in
    // settingsDryRunWritesNothing shows. With Ki at 1280 a write is needed, and refusing 0x45
    // makes it fail.
    const QByteArray good = "<settings><motion><kff>1.5</kff></motion></settings>";
    QTest::newRow("refused") << good << QStringList{"--ki", "1280", "--refuse-command", "0x45"}
                             << "The controller did not store the settings";
    // XML that is not settings and XML that does not parse give the same message.
    QTest::newRow("not settings") << QByteArray("<motors/>") << QStringList()
                                  << "File not contain settings!";
    QTest::newRow("not xml") << QByteArray("<settings><motion>") << QStringList()
                             << "File not contain settings!";
}

void TestCliCommands::settingsImportErrors()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, simOptions);
    QFETCH(QString, message);
    const QString file = m_dir.filePath("import.xml");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    const Run run = simulated({"settings", "import", file}, simOptions);
    // Every row exits 1.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
}

// A gain exported with six digits goes back as the same step of 1/1024, not
// one below it.
void TestCliCommands::settingsImportKeepsGainSteps()
{
    const QString file = m_dir.filePath("steps.xml");
    // 333/1024 is 0.3251953..., which six digits export as 0.325195. Times 1024 that is 332.99968,
    // which truncation would turn into 332.
    Run run = simulated({"settings", "export", file}, {"--kp", "333", "--ki", "1333"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The target holds other gains, so both come from the file.
    run = simulated({"settings", "import", file}, {"--kp", "4096", "--ki", "1280"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.json.value("motion").toObject().value("kp").toDouble(), 333 / 1024.0);
    QCOMPARE(run.json.value("motion").toObject().value("ki").toDouble(), 1333 / 1024.0);
}

QString TestCliCommands::exportedSettings()
{
    // Exports once per test object. A failed export leaves the cache empty, so a later call tries
    // again and the caller's emptiness check fails.
    if (m_exported.isEmpty()) {
        const QString file = m_dir.filePath("exported.xml");
        const Run run = simulated({"settings", "export", file}, {"--ki", "1536"});
        if (run.exitCode == 0)
            m_exported = file;
    }
    return m_exported;
}

void TestCliCommands::settingsDiff_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: the exported settings
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("message");
    // The controller holds what the file holds: exit 0 and no changes.
    QTest::newRow("equal") << QByteArray() << QStringList{"--ki", "1536"} << 0 << QStringList()
                           << QString();
    // Both Ki and the address differ from the export, so two keys are reported, device_address
    // first, and exit 1 signals a difference.
    QTest::newRow("differs") << QByteArray() << QStringList{"--ki", "1280", "--address", "5"} << 1
                             << QStringList{"device_address", "kff"} << QString();
    // The value shown is the one an import would write.
    QTest::newRow("clamped file value")
        << QByteArray("<settings><motion><device_address>9</device_address></motion></settings>")
        << QStringList{"--address", "1"} << 1 << QStringList{"device_address"} << QString();
    QTest::newRow("motor parameters")
        << QByteArray("<settings><motor><name>Other</name><params><rs>0.2</rs><ls_q>3e-05</ls_q>"
                      "<ls_d>2.5e-05</ls_d><flux>0.006</flux><max_i>150</max_i><max_v>160</max_v>"
                      "<max_f>900</max_f><id_res>200</id_res><pole_pairs>6</pole_pairs>"
                      "</params></motor></settings>")
        << QStringList{"--motor-rs", "0.2"} << 1
        << QStringList{"motor", "ls_d", "ls_q", "flux", "max_i", "max_v", "max_f", "pole_pairs"}
        << QString();
    // A file that cannot be used ends with exit 4 and the settings message.
    QTest::newRow("not settings") << QByteArray("<motors/>") << QStringList() << 4 << QStringList()
                                  << "File not contain settings!";
    QTest::newRow("not xml") << QByteArray("<settings><motion>") << QStringList() << 4
                             << QStringList() << "File not contain settings!";
    // The motion word never answers: nothing is compared against a default.
    QTest::newRow("setting not read")
        << QByteArray()
        << QStringList{"--drop-answers", "100000", "--drop-answers-to", "0x44", "--wait", "1"} << 4
        << QStringList() << "could be read";
}

void TestCliCommands::settingsDiff()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, simOptions);
    QFETCH(int, exitCode);
    QFETCH(QStringList, keys);
    QFETCH(QString, message);
    QString file = exportedSettings();
    QVERIFY(!file.isEmpty());
    // A row with content writes its own file, truncating one that an earlier row left.
    if (!content.isEmpty()) {
        file = m_dir.filePath("diff.xml");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // The empty message of the success rows matches any standard error.
    const Run run = simulated({"settings", "diff", file}, simOptions);
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QStringList got;
    for (const QJsonValue &v : run.json.value("changes").toArray()) {
        // Each change must name a field and carry a unit, and its two sides must differ, except
        // for the motor key, whose sides need not differ.
        const QJsonObject c = v.toObject();
        got << c.value("key").toString();
        QVERIFY(!c.value("field").toString().isEmpty());
        QVERIFY(c.value("controller").toString() != c.value("file").toString() ||
                c.value("key").toString() == QLatin1String("motor"));
        QVERIFY(c.contains("unit"));
    }
    // Keys are compared in report order.
    QCOMPARE(got, keys);
    // Only this row checks values: the controller side shows 1 and the file side 7, not the 9
    // written in the file.
    if (QByteArray(QTest::currentDataTag()) == "clamped file value") {
        const QJsonObject c = run.json.value("changes").toArray().first().toObject();
        QCOMPARE(c.value("controller").toString(), QStringLiteral("1"));
        QCOMPARE(c.value("file").toString(), QStringLiteral("7"));
    }
}

// Against one virtual controller the test holds: the dry run and the diff
// leave it as it was, the import changes it, and then nothing differs.
void TestCliCommands::settingsDryRunWritesNothing()
{
    const QString file = exportedSettings();
    QVERIFY(!file.isEmpty());
    // Unlike simulated(), the test runs its own controller with Ki 1280 and keeps it, so its model
    // can be read between runs and each run's writes carry into the next.
    VirtualControllerConfig cfg;
    cfg.ki = 1280;
    VirtualControllerPty pty(cfg);
    pty.setPacing(false);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    // Reads the Ki word straight from the model, inside withModel.
    auto storedKi = [&pty] {
        uint32_t ki = 0;
        pty.withModel([&](VirtualController &m) { ki = uint32_t(m.motionParams().Ki); });
        return ki;
    };

    // The dry run reports one change, "Controller Kff" from 1.2500 to 1.5000, that is 1280 and
    // 1536 over 1024. It carries no motionWritten member, and the model still holds 1280.
    Run run = zrkctl({"--json", "--port", pty.portPath(), "settings", "import", file, "--dry-run"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.json.value("dryRun").toBool(), true);
    const QJsonArray changes = run.json.value("changes").toArray();
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().toObject().value("field").toString(),
             QStringLiteral("Controller Kff"));
    QCOMPARE(changes.first().toObject().value("controller").toString(), QStringLiteral("1.2500"));
    QCOMPARE(changes.first().toObject().value("file").toString(), QStringLiteral("1.5000"));
    QVERIFY(!run.json.contains("motionWritten"));
    QCOMPARE(storedKi(), 1280u);

    // Text: one line per field, nothing else on standard output.
    run = zrkctl({"--port", pty.portPath(), "settings", "diff", file});
    QCOMPARE(run.exitCode, 1);
    // The text diff exits 1 and prints exactly one line on standard output.
    QCOMPARE(run.out, QByteArray("Controller Kff: 1.2500 -> 1.5000\n"));
    QCOMPARE(storedKi(), 1280u);

    // A real import then stores 1536, after which the diff exits 0 with empty output.
    run = zrkctl({"--port", pty.portPath(), "settings", "import", file});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(storedKi(), 1536u);
    run = zrkctl({"--port", pty.portPath(), "settings", "diff", file});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.out, QByteArray());
}

void TestCliCommands::library()
{
    // home gets the seeded library; fresh starts without one and receives the import.
    QTemporaryDir home, fresh;
    seedLibrary(home.path(), {"Alpha", "Beta"});

    Run run = zrkctl({"--json", "library", "list"}, home.path());
    QCOMPARE(run.exitCode, 0);
    QJsonArray motors = run.json.value("motors").toArray();
    QCOMPARE(motors.size(), 2);
    // Every seeded motor has 7 pole pairs, so the first entry shows 7 whatever the order.
    QCOMPARE(motors.at(0).toObject().value("polePairs").toInt(), 7);

    const QString file = m_dir.filePath("motors.ms");
    run = zrkctl({"--json", "library", "export", file}, home.path());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(QFile::exists(file));

    run = zrkctl({"--json", "library", "import", file}, fresh.path());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    run = zrkctl({"--json", "library", "list"}, fresh.path());
    motors = run.json.value("motors").toArray();
    QCOMPARE(motors.size(), 2);
    QStringList names;
    for (const QJsonValue &m : motors)
        names << m.toObject().value("name").toString();
    // Sorted so the check does not depend on the list's order.
    names.sort();
    QCOMPARE(names, (QStringList{"Alpha", "Beta"}));
    // The values travel unchanged through the scrambled file.
    for (const QJsonValue &m : motors) {
        const QJsonObject o = m.toObject();
        // Alpha was seeded first with Rs 0.05 and Beta with 0.06; both must survive the export and
        // import within 1e-6.
        const double rs = o.value("name").toString() == "Alpha" ? 0.05 : 0.06;
        QVERIFY(qAbs(o.value("rs").toDouble() - rs) < 1e-6);
    }

    // Run in text mode, so only exit codes are checked here; the list afterwards must show a
    // single motor named Gamma.
    QCOMPARE(zrkctl({"library", "rename", "Alpha", "Gamma"}, fresh.path()).exitCode, 0);
    QCOMPARE(zrkctl({"library", "remove", "Beta"}, fresh.path()).exitCode, 0);
    run = zrkctl({"--json", "library", "list"}, fresh.path());
    QCOMPARE(run.json.value("motors").toArray().size(), 1);
    QCOMPARE(run.json.value("motors").toArray().at(0).toObject().value("name").toString(),
             QStringLiteral("Gamma"));

    // Overwrite replaces the library with the file's motors.
    run = zrkctl({"--json", "library", "import", file, "--overwrite"}, fresh.path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.json.value("motors").toArray().size(), 2);
}

void TestCliCommands::libraryErrors()
{
    QTemporaryDir home;
    seedLibrary(home.path(), {"Alpha", "Beta"});
    // Renaming onto an existing name fails with exit 1, while names rejected as input below fail
    // with exit 2.
    Run run = zrkctl({"library", "rename", "Alpha", "Beta"}, home.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("This name exists or is not valid"), run.err.constData());
    // A name no library file could hold is refused; the motor keeps its own.
    run = zrkctl({"library", "rename", "Alpha", "Al;pha"}, home.path());
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("\"Al;pha\" holds a \";\""), run.err.constData());
    run = zrkctl({"library", "rename", "Alpha", " "}, home.path());
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("The motor name is empty."), run.err.constData());
    // Removing an unknown motor fails with exit 1 and names it.
    run = zrkctl({"library", "remove", "Nobody"}, home.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.err.contains("Nobody"));

    // A damaged file leaves the library as it was.
    const QString bad = m_dir.filePath("bad.ms");
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The line has a name and a date, but its third field is not base64.
    f.write("Alpha;2026-01-01 00:00:00;notbase64!!\n");
    f.close();
    // With --overwrite, a failed import could otherwise leave the library empty; the list
    // afterwards must still show both seeded motors.
    run = zrkctl({"--json", "library", "import", bad, "--overwrite"}, home.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY(!run.json.value("error").toString().isEmpty());
    run = zrkctl({"--json", "library", "list"}, home.path());
    QCOMPARE(run.json.value("motors").toArray().size(), 2);
}

void TestCliCommands::identify()
{
    QTemporaryDir home;
    // A high --ident-speed shortens the phases, the reverse of the 0.2 in interrupted(). --yes
    // answers the safety questions.
    const QStringList args{"--simulator",  "--no-pacing", "--json",        "--ident-speed",
                           "50",           "identify",    "--max-current", "20",
                           "--cells",      "4",           "--kv",          "900",
                           "--pole-pairs", "7",           "--name",        "Bench motor",
                           "--yes"};
    // A fresh home, so the library is new and the name is free.
    Run run = zrkctl(args, home.path());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // Each phase with what to watch for, on standard error.
    QVERIFY2(run.err.contains("== No movement"), run.err.constData());
    QVERIFY(run.err.contains("watch for: "));
    const QJsonObject motor = run.json.value("motor").toObject();
    QCOMPARE(motor.value("name").toString(), QStringLiteral("Bench motor"));
    QCOMPARE(motor.value("polePairs").toInt(), 7);
    QVERIFY(motor.value("rs").toDouble() > 0.0);
    QCOMPARE(motor.value("maxFrequencyHz").toInt(), 1763); // 1763.9999 in single precision
    // stored, together with the list that follows, shows the motor went into the library.
    QCOMPARE(run.json.value("stored").toBool(), true);

    run = zrkctl({"--json", "library", "list"}, home.path());
    bool stored = false;
    for (const QJsonValue &m : run.json.value("motors").toArray())
        stored = stored || m.toObject().value("name").toString() == "Bench motor";
    QVERIFY(stored);

    // The name is taken now: refused before the motor turns.
    run = zrkctl(args, home.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.err.contains("This name exists"));
    QVERIFY(!run.err.contains("== No movement"));
}

void TestCliCommands::identifyConfirmations_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    // There are three prompts. Accepting all of them runs the identification; a refusal on the
    // second, or input ending after the first, gives exit 1.
    QTest::newRow("all three") << QByteArray("y\nyes\nY\n") << 0;
    QTest::newRow("second refused") << QByteArray("y\nn\n") << 1;
    QTest::newRow("input ends") << QByteArray("y\n") << 1;
}

void TestCliCommands::identifyConfirmations()
{
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QTemporaryDir home;
    QProcess proc;
    // No --yes, so the tool asks on its standard input, here a pipe fed with the row's answers.
    proc.start(TestSupport::binDir() + "/zrkctl",
               {"--home", home.path(), "--simulator", "--no-pacing", "--ident-speed", "50",
                "identify", "--max-current", "20", "--cells", "4", "--kv", "900", "--pole-pairs",
                "7", "--name", "Asked"});
    QVERIFY(proc.waitForStarted(30000));
    proc.write(input);
    // Closing the channel makes end of input visible, which the "input ends" row needs.
    proc.closeWriteChannel();
    QVERIFY(proc.waitForFinished(120000));
    const QByteArray err = proc.readAllStandardError();
    QVERIFY2(proc.exitCode() == exitCode, err.constData());
    // The prompt is printed in every row, but the first phase starts only when all three answers
    // are yes.
    QVERIFY(err.contains("Yes, I am totally concentrated [y/N]"));
    QCOMPARE(err.contains("== No movement"), exitCode == 0);
}

// A signal while the controller is mid-way: identification stopped as the
// wizard's Cancel does, a flash reported with its way back, and the exit code
// of the signal.
void TestCliCommands::interrupted_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    // Exit codes follow 128 plus the signal number: 130 for SIGINT and 143 for SIGTERM. SIGHUP is
    // expected to end with 143, like SIGTERM.
    QTest::newRow("identify, SIGINT") << "identify" << int(SIGINT) << 130;
    QTest::newRow("identify, SIGTERM") << "identify" << int(SIGTERM) << 143;
    QTest::newRow("identify, SIGHUP") << "identify" << int(SIGHUP) << 143;
    QTest::newRow("flash, SIGINT") << "flash" << int(SIGINT) << 130;
}

void TestCliCommands::interrupted()
{
    QFETCH(QString, command);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    VirtualControllerConfig cfg;
    cfg.identSpeed = 0.2; // long phases: the signal comes in the middle of one
    VirtualControllerPty pty(cfg);
    pty.setPacing(command == QLatin1String("flash"));
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    // The controller is reached as an extra port tagged with its adapter serial rather than
    // through --simulator, so the test keeps the model to watch.
    QStringList args{"--home", m_dir.path(), "--extra-port",
                     pty.portPath() + "=" + pty.usbSerialNumber()};
    if (command == QLatin1String("identify")) {
        args << QStringList{"identify", "--max-current", "20", "--cells", "4",           "--kv",
                            "900",      "--pole-pairs",  "7",  "--name",  "Interrupted", "--yes"};
    } else {
        const QString image = writeImage("interrupted.bin");
        QVERIFY(!image.isEmpty());
        args << QStringList{"flash", image};
    }
    QProcess proc;
    proc.start(TestSupport::binDir() + "/zrkctl", args);
    QVERIFY(proc.waitForStarted(30000));
    // Checks the model: identifying for identify, in the bootloader for flash.
    const auto midWay = [&] {
        bool yes = false;
        pty.withModel([&](VirtualController &m) {
            yes = command == QLatin1String("identify") ? m.isIdentifying() : m.inBootloader();
        });
        return yes;
    };
    QVERIFY(QTest::qWaitFor(midWay, 60000));
    // A short wait after entering that state, so the signal arrives inside the phase rather than
    // at its first instant.
    QTest::qWait(200);
    ::kill(pid_t(proc.processId()), signal);
    QVERIFY(proc.waitForFinished(10000));
    const QByteArray err = proc.readAllStandardError();
    // The tool must catch the signal and exit normally with the mapped code, not be killed by it.
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QVERIFY2(proc.exitCode() == exitCode, err.constData());
    QVERIFY2(err.contains("Interrupted"), err.constData());
    if (command == QLatin1String("identify")) {
        int stops = 0;
        bool identifying = true;
        pty.withModel([&](VirtualController &m) {
            // Exactly one 0x33 frame must have reached the controller, and identification must
            // have stopped.
            stops = m.framesHandled(0x33);
            identifying = m.isIdentifying();
        });
        QCOMPARE(stops, 1);
        QVERIFY(!identifying);
    } else {
        // The flash report must mention the bootloader and flashing, so the user knows the way
        // back from a half-done update.
        QVERIFY2(err.contains("bootloader") && err.contains("flash"), err.constData());
    }
}

void TestCliCommands::identifyRefusesBeforeTheMotorTurns_data()
{
    QTest::addColumn<QStringList>("figures");
    QTest::addColumn<bool>("damagedLibrary");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // Figures that pass every check; each row replaces one of them or sets the name.
    const QStringList usual{"--max-current", "20",  "--cells",      "4",
                            "--kv",          "900", "--pole-pairs", "7"};
    // A semicolon in the name is refused as a usage error, exit 2.
    QTest::newRow("name a library file cannot hold")
        << (usual + QStringList{"--name", "a;b"}) << false << 2 << "holds a \";\"";
    QTest::newRow("identification current beyond 12 bits")
        << QStringList{"--max-current", "409.6",        "--cells", "4",      "--kv",
                       "900",           "--pole-pairs", "7",       "--name", "M"}
        << false << 1 << "The identification current 40.96 A";
    QTest::newRow("flux frequency beyond the controller")
        << QStringList{"--max-current", "20",           "--cells", "6",      "--kv",
                       "2300",          "--pole-pairs", "7",       "--name", "M"}
        << false << 1 << "electrical frequency at full voltage is 6762 Hz";
    QTest::newRow("library that cannot store")
        << (usual + QStringList{"--name", "M"}) << true << 1 << "cannot store a motor";
}

void TestCliCommands::identifyRefusesBeforeTheMotorTurns()
{
    QFETCH(QStringList, figures);
    QFETCH(bool, damagedLibrary);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir home;
    if (damagedLibrary) {
        QVERIFY(QDir().mkpath(home.filePath("ZRK_Db")));
        QFile db(home.filePath("ZRK_Db/ZRK_data.db"));
        QVERIFY(db.open(QIODevice::WriteOnly));
        // 4096 bytes of 'x' under the database's file name make a library that cannot store a
        // motor.
        db.write(QByteArray(4096, 'x')); // not a database
    }
    const Run run =
        zrkctl(QStringList{"--simulator", "--no-pacing", "--ident-speed", "50", "identify"} +
                   figures + QStringList{"--yes"},
               home.path());
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    // No row may reach the point where the tool says the motor turns.
    QVERIFY(!run.err.contains("the motor turns"));
}

void TestCliCommands::flash_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("errorCode");
    // An empty errorCode means the report must not carry one.
    QTest::newRow("good image") << QStringList() << 0 << "Firmware update successful"
                                << "";
    // Page 3 is refused every time, so the update fails with a hex error code in its message.
    QTest::newRow("page refused") << QStringList{"--nack-page", "3", "--nack-page-always"} << 1
                                  << "An update problem has occurred. Error 0x"
                                  << "0x";
    // A bootloader that never answers ends the update as not connected, without an error code.
    QTest::newRow("silent bootloader")
        << QStringList{"--silent-bootloader"} << 1 << "Device was not connected"
        << "";
}

void TestCliCommands::flash()
{
    QFETCH(QStringList, simOptions);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(QString, errorCode);
    const QString image = writeImage("image.bin");
    QVERIFY(!image.isEmpty());
    const Run run = simulated({"flash", image}, simOptions);
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    // Standard error is checked only on failure, but every row's JSON result begins with the
    // message.
    if (exitCode != 0)
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QVERIFY2(run.json.value("result").toString().startsWith(message), run.out.constData());
    if (errorCode.isEmpty()) {
        QVERIFY(!run.json.contains("errorCode"));
    } else {
        QVERIFY2(run.json.value("errorCode").toString().startsWith(errorCode), run.out.constData());
        QVERIFY(
            run.json.value("error").toString().contains(run.json.value("errorCode").toString()));
    }
    if (exitCode == 0) {
        // Progress on a pipe: one line per 10 %, ending at 100 %.
        QVERIFY2(run.err.contains("100% "), run.err.constData());
        // One line per tenth makes ten lines, and the bound allows at most twelve '% ' marks.
        QVERIFY(run.err.count("% ") <= 12);
    }
}

// The settings saved before the update and written back after it.
void TestCliCommands::flashBackup_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<bool>("blockBackups");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // The controller starts with Ki 1280; the settings are backed up, flashed over and written
    // back, with exit 0.
    QTest::newRow("restored") << QStringList{"--restore-settings"} << QStringList{"--ki", "1280"}
                              << false << 0 << "Settings restored from";
    // Refusing 0x45 makes the restore fail, exit 1, with a message naming the motion settings.
    QTest::newRow("restore refused")
        << QStringList{"--restore-settings", "--no-verify"}
        << QStringList{"--refuse-command", "0x45"} << false << 1 << "the motion settings";
    // A blocked backups folder stops an update that must restore settings, with exit 1.
    QTest::newRow("backup not written") << QStringList{"--restore-settings"} << QStringList()
                                        << true << 1 << "The settings backup could not be written";
    // With --no-backup the same blocked folder does not stop the update, which succeeds, though
    // the message still appears.
    QTest::newRow("without backup") << QStringList{"--no-backup"} << QStringList() << true << 0
                                    << "The settings backup could not be written";
}

void TestCliCommands::flashBackup()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, simOptions);
    QFETCH(bool, blockBackups);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString backups = QDir(home.path()).filePath("ZRK_Backups");
    if (blockBackups) {
        // An empty regular file where the backups folder belongs, so the folder cannot be created.
        QFile blocker(backups);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const QString image = writeImage("image.bin");
    QVERIFY(!image.isEmpty());
    const Run run = zrkctl(QStringList{"--simulator", "--no-pacing", "--json"} + simOptions +
                               QStringList{"flash", image} + args,
                           home.path());
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    // The message may come on either stream.
    QVERIFY2(run.err.contains(message.toUtf8()) || run.out.contains(message.toUtf8()),
             run.err.constData());
    const QString backup = run.json.value("backup").toString();
    // The report names a backup exactly when the folder was not blocked.
    QCOMPARE(backup.isEmpty(), blockBackups);
    if (blockBackups) {
        // Stopped before the controller was reset, or updated without one.
        QCOMPARE(run.json.contains("writeSeconds"), exitCode == 0);
        return;
    }
    // The backup sits directly inside ZRK_Backups under home and is an XML file.
    QVERIFY2(QFileInfo(backup).absolutePath() == QFileInfo(backups).absoluteFilePath(),
             qPrintable(backup));
    QVERIFY(QFileInfo(backup).fileName().endsWith(".xml"));
    // A fresh export with the same simulator options is the reference for what the controller now
    // holds.
    const Run exported = zrkctl(QStringList{"--simulator", "--no-pacing", "--json"} + simOptions +
                                    QStringList{"settings", "export", m_dir.filePath("after.xml")},
                                home.path());
    QVERIFY2(exported.exitCode == 0, exported.err.constData());
    QFile a(backup), b(m_dir.filePath("after.xml"));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // The backup holds an export of the same controller, and more: every
    // field and both complete words.
    const QByteArray backupText = a.readAll();
    // Every line of that export must appear somewhere in the backup; their order is not checked.
    for (const QByteArray &line : b.readAll().split('\n'))
        QVERIFY2(backupText.contains(line), line.constData());
    QVERIFY(backupText.contains("<word>0x"));
    // restored is true only when the command succeeded.
    QCOMPARE(run.json.value("restored").toBool(), exitCode == 0);
}

void TestCliCommands::unreadSettingsEndCommands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("message");
    // Refused ids as the rows name them: 0x44 the motion settings, 0x31 the motor limits, and 0x48
    // the motor hours.
    const QString motion = QStringLiteral("0x44");
    const QString motorUser = QStringLiteral("0x31");
    QTest::newRow("info") << QStringList{"info"} << motion << "motion settings";
    QTest::newRow("info, motor hours")
        << QStringList{"info"} << QStringLiteral("0x48") << "motor hours";
    QTest::newRow("export") << QStringList{"settings", "export", "unread.xml"} << motion
                            << "motion settings";
    QTest::newRow("export, motor")
        << QStringList{"settings", "export", "unread.xml"} << motorUser << "motor limits";
    QTest::newRow("import") << QStringList{"settings", "import", "reverse.xml"} << motion
                            << "motion settings";
    // --quiet must not hide the refusal.
    QTest::newRow("import, quiet") << QStringList{"--quiet", "settings", "import", "reverse.xml"}
                                   << motion << "motion settings";
    QTest::newRow("flash backup") << QStringList{"flash", "image.bin"} << motion
                                  << "motion settings";
}

// A read the controller refuses leaves defaults in the model: nothing may be
// shown, saved or written as if it were the controller's.
void TestCliCommands::unreadSettingsEndCommands()
{
    QFETCH(QStringList, args);
    QFETCH(QString, refused);
    QFETCH(QString, message);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QFile reverse(m_dir.filePath("reverse.xml"));
    QVERIFY(reverse.open(QIODevice::WriteOnly | QIODevice::Truncate));
    reverse.write("<settings><motion><reverse>1</reverse></motion></settings>");
    reverse.close();
    // The image and the reverse file are written for every row, whichever one its command uses.
    QVERIFY(!writeImage("image.bin").isEmpty());
    // Bare file names in a row become paths inside the test folder.
    for (QString &arg : args) {
        if (arg.endsWith(QLatin1String(".xml")) || arg.endsWith(QLatin1String(".bin")))
            arg = m_dir.filePath(arg);
    }
    // Removed first, so a file left by an earlier row cannot pass for one this run wrote.
    QFile::remove(m_dir.filePath("unread.xml"));
    const Run run = zrkctl(
        QStringList{"--simulator", "--no-pacing", "--refuse-command", refused} + args, home.path());
    QVERIFY2(run.exitCode == 1, run.err.constData());
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QVERIFY(!QFile::exists(m_dir.filePath("unread.xml")));
    // The backups folder may exist, but it must be empty.
    QVERIFY(!QDir(home.path()).exists(QStringLiteral("ZRK_Backups")) ||
            QDir(QDir(home.path()).filePath("ZRK_Backups")).isEmpty());
    // Neither a motion section nor a stored confirmation may be printed as if it came from the
    // controller.
    QVERIFY(!run.out.contains("Motion:"));
    QVERIFY(!run.out.contains("stored on the controller"));
}

void TestCliCommands::unusualWordsExportedAsHeld()
{
    // Low level 700 us, bipolar, speed control at 1000 rpm, dead zone 3 %;
    // acceleration 1200 rpm/s, brake 60 %.
    const QString file = m_dir.filePath("unusual.xml");
    // Raw stored words handed to the simulator, as described above.
    const QStringList words = {"--stored-pwm-word", "0x0064064f03c89646", "--stored-motion-word",
                               "0x05dc0bb80282bc0c"};
    Run run = simulated({"settings", "export", file}, words);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // Each element must appear in the exported file exactly as written.
    for (const char *element : {"<dead_zone>3</dead_zone>", "<pwm_type>1</pwm_type>",
                                "<control_type>1</control_type>", "<speed_norm>1000</speed_norm>"})
        QVERIFY2(text.contains(element), text.constData());
    run = simulated({"info"}, words);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.json.value("motion").toObject().value("brakeIntensityPercent").toInt(), 60);

    // Imported back with one value changed: only that value changes.
    QByteArray changed =
        QByteArray(text).replace("<dead_zone>3</dead_zone>", "<dead_zone>12</dead_zone>");
    QFile c(m_dir.filePath("changed.xml"));
    QVERIFY(c.open(QIODevice::WriteOnly | QIODevice::Truncate));
    c.write(changed);
    c.close();
    run = simulated({"settings", "import", c.fileName()}, words);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.json.value("pwmInputWritten").toBool(), true);
    QCOMPARE(run.json.value("motionWritten").toBool(), false);
    const QJsonObject pwm = run.json.value("pwmInput").toObject();
    QCOMPARE(pwm.value("deadZonePercent").toInt(), 12);
}

void TestCliCommands::record()
{
    const QString out = m_dir.filePath("run.csv");
    // Two seconds of recording into a named CSV file.
    const Run run = simulated({"record", "2", "--out", out});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const int samples = run.json.value("samples").toInt();
    // 20 polls a second; a loaded machine may lose some, never all.
    QVERIFY2(samples >= 10, run.out.constData());
    QCOMPARE(run.json.value("file").toString(), out);
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    // The header is compared as written, trailing space included; every further line is one
    // sample.
    QCOMPARE(lines.first(), QByteArray("Time,Speed,Torque,Is,Vs,Power,Temp "));
    QCOMPARE(lines.size() - 1, samples);

    // A one-off recording leaves the window's recording setting alone.
    QFile ini(m_dir.filePath("zrkman.ini"));
    // The ini may not exist, but if it does it must not have gained the recording setting.
    if (ini.open(QIODevice::ReadOnly))
        QVERIFY(!ini.readAll().contains("record_telemetry"));
}

void TestCliCommands::drive_data()
{
    QTest::addColumn<QString>("event"); // what ends the drive
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("ended");
    QTest::newRow("its time") << "time" << 0 << "time";
    // Signals end with 128 plus the signal number, alarms with 1, and a controller that falls
    // silent with 3 as a lost port.
    QTest::newRow("SIGINT") << "SIGINT" << 130 << "interrupted";
    QTest::newRow("SIGTERM") << "SIGTERM" << 143 << "interrupted";
    QTest::newRow("stalled motor") << "stall" << 1 << "alarm";
    QTest::newRow("controller error") << "error" << 1 << "alarm";
    QTest::newRow("controller falls silent") << "silent" << 3 << "port lost";
}

void TestCliCommands::drive()
{
    QFETCH(QString, event);
    QFETCH(int, exitCode);
    QFETCH(QString, ended);
    VirtualControllerPty pty;
    pty.setPacing(false);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    // Timed rows drive for 2 s; the others drive for 120 s, so only the row's event can end them
    // within the waits.
    const bool byTime = event == QLatin1String("time");
    QProcess proc;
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
                // Only when the tool's control is on with a positive duty and the speed is above
                // 1500, after the 0.5 s ramp, is the motor taken as turning.
                yes = m.isRunning() && m.controlEnabled() && m.dutyCommand() > 0 &&
                      std::abs(m.telemetry().speed) > 1500;
            });
            return yes;
        };
        QVERIFY(QTest::qWaitFor(turning, 60000));
        if (event == QLatin1String("SIGINT"))
            ::kill(pid_t(proc.processId()), SIGINT);
        else if (event == QLatin1String("SIGTERM"))
            ::kill(pid_t(proc.processId()), SIGTERM);
        else
            pty.withModel([&](VirtualController &m) {
                if (event == QLatin1String("stall"))
                    m.config().stall = true;
                else if (event == QLatin1String("error"))
                    m.config().errorCode = 3;
                else
                    m.config().disappearAfterMs = 1;
            });
    }
    QVERIFY(proc.waitForFinished(60000));
    const QByteArray err = proc.readAllStandardError();
    const QJsonObject json = QJsonDocument::fromJson(proc.readAllStandardOutput()).object();
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QVERIFY2(proc.exitCode() == exitCode, err.constData());
    QCOMPARE(json.value("ended").toString(), ended);
    // Every ending, interruptions and alarms included, still reports samples, a maximum speed
    // above 100, and the current and power summaries.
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

void TestCliCommands::askBeforeSpinning_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("runRequests");
    QTest::newRow("yes") << QByteArray("y\n") << 0 << 1;
    QTest::newRow("no") << QByteArray("n\n") << 1 << 0;
}

void TestCliCommands::askBeforeSpinning()
{
    // The operator answers on a terminal; run mode is asked for only on a yes.
    QFETCH(QByteArray, answer);
    QFETCH(int, exitCode);
    QFETCH(int, runRequests);
    // The test keeps its own controller so it can count MSG_RUN frames afterwards.
    VirtualControllerPty pty;
    pty.setPacing(false);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    PtyPair terminal;
    QVERIFY2(terminal.open(&error), qPrintable(error));
    QProcess proc;
    // A pseudo-terminal on standard input makes the tool ask its question, rather than refusing as
    // it does on a pipe in usage().
    proc.setStandardInputFile(terminal.slavePath());
    proc.start(TestSupport::binDir() + "/zrkctl", {"--home", m_dir.path(), "--extra-port",
                                                   pty.portPath() + "=" + pty.usbSerialNumber(),
                                                   "drive", "--duty", "20", "--seconds", "1"});
    QVERIFY(proc.waitForStarted(30000));
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Ends when the question appears or when the tool has already exited. Reading here
            // consumes standard error, so a later failure shows only what followed.
            return proc.readAllStandardError().contains("Go on?") ||
                   proc.state() != QProcess::Running;
        },
        60000));
    // The answer is typed through the terminal's master side.
    QVERIFY(terminal.write(answer));
    QVERIFY(proc.waitForFinished(60000));
    QVERIFY2(proc.exitCode() == exitCode, proc.readAllStandardError().constData());
    int runs = -1;
    pty.withModel([&](VirtualController &m) { runs = m.framesHandled(ADB_Protocol::MSG_RUN); });
    // Exactly one run request after a yes, and none after a no.
    QCOMPARE(runs, runRequests);
}

void TestCliCommands::tune()
{
    // With the propeller the first pass decides: the controller keeps the
    // pass's gain, 100 in tuning units (102 / 1024).
    const Run run = simulated({"tune", "--yes"}, {}, 300000);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.json.value("verdict").toString(), QStringLiteral("success"));
    const QJsonArray passes = run.json.value("passes").toArray();
    QCOMPARE(passes.size(), 1);
    QCOMPARE(passes.first().toObject().value("pass").toInt(), 1);
    // The first pass uses Ki 0.1; times 1024 that is 102.4, stored as 102, and Kp 4096 steps is
    // 4.0.
    QCOMPARE(passes.first().toObject().value("ki").toDouble(), 0.1);
    QCOMPARE(passes.first().toObject().value("verdict").toString(), QStringLiteral("success"));
    QCOMPARE(qRound(run.json.value("ki").toDouble() * 1024), 102);
    QCOMPARE(qRound(run.json.value("kp").toDouble() * 1024), 4096);
    QCOMPARE(run.json.value("ended").toString(), QStringLiteral("success"));
}

void TestCliCommands::stopRunning()
{
    VirtualControllerPty pty;
    pty.setPacing(false);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    // The longest time to leave run mode the controller keeps (3.15 s): a
    // drive ended by its final stop leaves it running for the next command.
    pty.withModel([](VirtualController &m) {
        SET_MOTION_PARAMS p = m.motionParams();
        p.timeToLeave = 63;
        m.setMotionParams(p);
    });
    const QStringList port{"--extra-port", pty.portPath() + "=" + pty.usbSerialNumber()};
    // Before any drive the controller is idle, so wasRunning is false.
    Run run = zrkctl(port + QStringList{"--json", "stop-running"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.json.value("wasRunning").toBool(), false);

    // A 0.5 s drive leaves the controller in run mode because of the long time to leave, so
    // stop-running finds it running.
    run = zrkctl(port + QStringList{"drive", "--duty", "20", "--seconds", "0.5", "--yes"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    run = zrkctl(port + QStringList{"--json", "stop-running"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.json.value("wasRunning").toBool(), true);
    bool running = true;
    bool enabled = true;
    pty.withModel([&](VirtualController &m) {
        running = m.isRunning();
        enabled = m.lastControlEnabled();
    });
    // After stop-running, the model is out of run mode and the last control word had the drive
    // off.
    QVERIFY(!running);
    QVERIFY(!enabled);
}

void TestCliCommands::recordKeepsOneRecorder()
{
    // The window's own recording is on: still one recorder, each sample once.
    QTemporaryDir home;
    QFile ini(home.filePath("zrkman.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[General]\nrecord_telemetry=true\n");
    ini.close();
    const QString out = home.filePath("run.csv");
    const Run run =
        zrkctl({"--simulator", "--no-pacing", "--json", "record", "2", "--out", out}, home.path());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const int samples = run.json.value("samples").toInt();
    QVERIFY(samples > 0);
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The lines after the header match the sample count, so no sample was written twice.
    QCOMPARE(file.readAll().trimmed().split('\n').size() - 1, samples);
    // The recordings folder must hold no CSV: only the --out file was written.
    QCOMPARE(QDir(home.filePath("ZRK_Records")).entryList({"*.csv"}), QStringList());
    // The window's setting is left as it was.
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().contains("record_telemetry=true"));
}

void TestCliCommands::recordFolderNotWritable()
{
    // A file where the recordings folder belongs: nothing can be recorded,
    // and the controller is never asked to run.
    QTemporaryDir home;
    QFile blocker(home.filePath("ZRK_Records"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Run run = zrkctl({"--simulator", "--no-pacing", "--json", "record", "1"}, home.path());
    QCOMPARE(run.exitCode, 1);
    // The error says the folder cannot be written, and "Recording for" never appears, so recording
    // never began.
    QVERIFY2(run.json.value("error").toString().contains("cannot be written"), run.err.constData());
    QVERIFY(!run.err.contains("Recording for"));
}

void TestCliCommands::outputIntoStreams_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("begins"); // what a reader of the target gets first
    QTest::addColumn<bool>("fifo");
    // "TARGET" is replaced with the row's path before the run.
    const QStringList settings{"--simulator", "--no-pacing", "settings", "export", "TARGET"};
    const QStringList library{"library", "export", "TARGET"};
    const QStringList record{"--simulator", "--no-pacing", "record", "1", "--out", "TARGET"};
    QTest::newRow("settings export, /dev/null") << settings << QByteArray() << false;
    QTest::newRow("settings export, FIFO") << settings << QByteArray("<?xml") << true;
    QTest::newRow("library export, /dev/null") << library << QByteArray() << false;
    // A library export begins with the seeded motor's name, "A;".
    QTest::newRow("library export, FIFO") << library << QByteArray("A;") << true;
    QTest::newRow("record, /dev/null") << record << QByteArray() << false;
    QTest::newRow("record, FIFO") << record << QByteArray("Time,Speed") << true;
}

void TestCliCommands::outputIntoStreams()
{
    QFETCH(QStringList, command);
    QFETCH(QByteArray, begins);
    QFETCH(bool, fifo);
    QTemporaryDir home;
    seedLibrary(home.path(), {"A"});
    const QString target = fifo ? home.filePath("pipe") : QStringLiteral("/dev/null");
    // A named pipe that only its owner can read and write.
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    command.replaceInStrings("TARGET", target);
    QProcess reader;
    if (fifo) {
        // cat starts before zrkctl, because opening a FIFO for writing blocks until a reader has
        // opened it.
        reader.start("cat", {target});
        QVERIFY(reader.waitForStarted(30000));
    }
    const Run run = zrkctl(command, home.path());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // Written into, never replaced by a regular file.
    const QFileInfo info(target);
    QVERIFY(info.exists());
    // The target must stay a device or FIFO: the tool wrote into it rather than replacing it with
    // a regular file.
    QVERIFY(!info.isFile());
    if (fifo) {
        // cat ends when the writer closes the pipe, and what it read must start with the row's
        // prefix.
        QVERIFY(reader.waitForFinished(30000));
        const QByteArray got = reader.readAllStandardOutput();
        QVERIFY2(got.startsWith(begins), got.left(200).constData());
    }
}

void TestCliCommands::jsonForEarlyErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("usage") << QStringList{"--json", "frobnicate"} << 2;
    QTest::newRow("unknown option") << QStringList{"--json", "--frob", "info"} << 2;
    // A home under /proc cannot be created, yet the run still exits 2 with a JSON report.
    QTest::newRow("home folder") << QStringList{"--json", "--home", "/proc/zrk/home", "info"} << 2;
    // "many" is not a number for --serial.
    QTest::newRow("virtual controller")
        << QStringList{"--json", "--simulator", "--serial", "many", "info"} << 2;
}

void TestCliCommands::jsonForEarlyErrors()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    const Run run = zrkctl(args);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.json.value("exitCode").toInt(), exitCode);
    // toBool(true) defaults to true, so a report lacking ok fails just as one with ok true does.
    QCOMPARE(run.json.value("ok").toBool(true), false);
    QVERIFY2(!run.json.value("error").toString().isEmpty(), run.out.constData());
}

void TestCliCommands::failedWriteToStandardOutput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("help") << QStringList{"--help"};
    QTest::newRow("report") << QStringList{"--simulator", "--no-pacing", "info"};
    QTest::newRow("JSON report") << QStringList{"--simulator", "--no-pacing", "--json", "info"};
}

void TestCliCommands::failedWriteToStandardOutput()
{
    QFETCH(QStringList, args);
    // /dev/full fails every write with no space left; the test is skipped where it does not exist.
    if (!QFileInfo::exists("/dev/full"))
        QSKIP("no /dev/full here");
    QProcess proc;
    proc.setStandardOutputFile("/dev/full");
    proc.start(TestSupport::binDir() + "/zrkctl", QStringList{"--home", m_dir.path()} + args);
    QVERIFY(proc.waitForStarted(30000));
    QVERIFY(proc.waitForFinished(120000));
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    // A failed write to standard output must give a nonzero exit, for help, text and JSON alike.
    QVERIFY(proc.exitCode() != 0);
}

void TestCliCommands::busyPortSaidOnce()
{
    VirtualControllerPty pty;
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    // Holding the port open keeps it busy while zrkctl searches.
    QSerialPort holder(pty.portPath());
    QVERIFY(holder.open(QIODevice::ReadWrite));
    const Run run = zrkctl(
        {"--extra-port", pty.portPath() + "=" + pty.usbSerialNumber(), "--wait", "3", "info"});
    // A busy port still ends as no controller found, exit 3.
    QCOMPARE(run.exitCode, 3);
    // Once while waiting, once as the reason the command ends.
    QCOMPARE(run.err.count("in use by another program"), 2);
}

void TestCliCommands::filesOfAnotherUserNamed_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::newRow("library import") << QStringList{"library", "import", "LIBRARY"};
    QTest::newRow("record") << QStringList{"--simulator", "--no-pacing", "record", "1"};
}

void TestCliCommands::filesOfAnotherUserNamed()
{
    // The home folder and its library as a run with sudo leaves them, then the
    // tool run by an ordinary user.
    QFETCH(QStringList, command);
    // Root is needed to own files and setpriv to run as another user.
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("needs root and setpriv to make another user's files");
    QTemporaryDir home;
    // The owner gets read, write and execute, others read and execute, so the other user can enter
    // home and read it but not write there.
    QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadOther | QFile::ExeOther);
    seedLibrary(home.path(), {"A"});
    const QString library = home.filePath("library.ms");
    // Exported while running as root, so root owns the library file; others may only read it.
    QVERIFY(zrkctl({"library", "export", library}, home.path()).exitCode == 0);
    QFile::setPermissions(library, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    command.replaceInStrings("LIBRARY", library);
    QProcess proc;
    // A sanitizer's suppression file may sit where the other user cannot read
    // it: that user gets a copy it can.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Sanitizer option variables may name a suppressions file the other user cannot read.
    for (const QString &var : {QStringLiteral("TSAN_OPTIONS"), QStringLiteral("LSAN_OPTIONS")}) {
        QString options = env.value(var);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("suppressions=([^:]+)")).match(options);
        if (!m.hasMatch())
            continue;
        const QString copy = home.filePath(var + QStringLiteral(".supp"));
        QFile::copy(m.captured(1), copy);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        // The captured path is replaced by the copy inside home, which others can read.
        options.replace(m.capturedStart(1), m.capturedLength(1), copy);
        env.insert(var, options);
    }
    proc.setProcessEnvironment(env);
    // Runs zrkctl with uid and gid 65534 and no supplementary groups.
    proc.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                      TestSupport::binDir() + "/zrkctl", "--home", home.path()} +
                              command);
    QVERIFY(proc.waitForStarted(30000));
    QVERIFY(proc.waitForFinished(120000));
    const QByteArray err = proc.readAllStandardError();
    // Exit 1, naming another user's ownership, and the import must be stopped before it can fail
    // as an import.
    QVERIFY2(proc.exitCode() == 1, err.constData());
    QVERIFY2(err.contains("owned by another user"), err.constData());
    QVERIFY2(!err.contains("Import failed"), err.constData());
}

QTEST_GUILESS_MAIN(TestCliCommands)
#include "tst_cli_commands.moc"
