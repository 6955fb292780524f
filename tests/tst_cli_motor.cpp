// zrkctl motor library and motor identification, and a signal while the
// controller is mid-way.

#include "TestSupport.h"
#include "VirtualControllerConfig.h"
#include "VirtualControllerPty.h"
#include "cli/CliTestRig.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// Runs zrkctl against temporary home folders to check the motor library commands, motor
// identification on the simulator, its interactive confirmations, the checks that refuse
// identification before the motor turns, and how a signal during identification or flashing ends
// the tool. Most tests use CliTestRig's zrkctl helper with a home folder; tests that feed standard
// input or send a signal start the binary themselves with QProcess. The interrupted test runs a
// VirtualControllerPty inside the test process so it can watch the model's state and count frames
// after the tool exits.
class TestCliMotor : public CliTestRig
{
    Q_OBJECT

private Q_SLOTS:
    void library();
    void libraryErrors();
    void identify();
    void identifyConfirmations_data();
    void identifyConfirmations();
    void identifyRefusesBeforeTheMotorTurns_data();
    void identifyRefusesBeforeTheMotorTurns();
    void interrupted_data();
    void interrupted();
};

void TestCliMotor::library()
{
    // Two separate homes let the test check that import fills an empty library, not one that
    // already held the motors.
    QTemporaryDir home, fresh;
    seedLibrary(home.path(), {"Alpha", "Beta"});

    Run run = zrkctl({"--json", "library", "list"}, home.path());
    QCOMPARE(run.exitCode, 0);
    QJsonArray motors = run.json.value("motors").toArray();
    QCOMPARE(motors.size(), 2);
    // The seeded motors are expected to carry 7 pole pairs.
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
    names.sort();
    QCOMPARE(names, (QStringList{"Alpha", "Beta"}));
    // The values travel unchanged through the scrambled file.
    for (const QJsonValue &m : motors) {
        const QJsonObject o = m.toObject();
        // The seeded resistances are 0.05 for Alpha and 0.06 for Beta; a tolerance of 1e-6 allows
        // for float rounding in the file.
        const double rs = o.value("name").toString() == "Alpha" ? 0.05 : 0.06;
        QVERIFY(qAbs(o.value("rs").toDouble() - rs) < 1e-6);
    }

    // Without --json only the exit code of rename and remove is checked; the listing after them
    // shows the effect.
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

void TestCliMotor::libraryErrors()
{
    QTemporaryDir home;
    seedLibrary(home.path(), {"Alpha", "Beta"});
    // Renaming onto an existing name is a refused command (exit 1), unlike a malformed name, which
    // is a usage error (exit 2).
    Run run = zrkctl({"library", "rename", "Alpha", "Beta"}, home.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("This name exists or is not valid"), run.err.constData());
    // A name no library file could hold is refused; the motor keeps its own.
    run = zrkctl({"library", "rename", "Alpha", "Al;pha"}, home.path());
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("\"Al;pha\" holds a \";\""), run.err.constData());
    // A name of a single space counts as empty, so names are trimmed before they are checked.
    run = zrkctl({"library", "rename", "Alpha", " "}, home.path());
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("The motor name is empty."), run.err.constData());
    run = zrkctl({"library", "remove", "Nobody"}, home.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.err.contains("Nobody"));

    // A damaged file leaves the library as it was.
    const QString bad = m_dir.filePath("bad.ms");
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The third field of this line is not valid base64, so the file cannot be read.
    f.write("Alpha;2026-01-01 00:00:00;notbase64!!\n");
    f.close();
    // Even with --overwrite, a failed import must leave both seeded motors in place.
    run = zrkctl({"--json", "library", "import", bad, "--overwrite"}, home.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY(!run.json.value("error").toString().isEmpty());
    run = zrkctl({"--json", "library", "list"}, home.path());
    QCOMPARE(run.json.value("motors").toArray().size(), 2);
}

void TestCliMotor::identify()
{
    QTemporaryDir home;
    // The same arguments are used twice: the first run stores "Bench motor", the second must be
    // refused because of it.
    const QStringList args{"--simulator",  "--no-pacing", "--json",        "--ident-speed",
                           "50",           "identify",    "--max-current", "20",
                           "--cells",      "4",           "--kv",          "900",
                           "--pole-pairs", "7",           "--name",        "Bench motor",
                           "--yes"};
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
    // "stored" reports that the motor went into the library, and the listing below confirms it.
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

void TestCliMotor::identifyConfirmations_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    // Identification asks three times; "y", "yes" and "Y" all count as agreement, while "n" or
    // input ending before all three answers refuses with exit 1.
    QTest::newRow("all three") << QByteArray("y\nyes\nY\n") << 0;
    QTest::newRow("second refused") << QByteArray("y\nn\n") << 1;
    QTest::newRow("input ends") << QByteArray("y\n") << 1;
}

void TestCliMotor::identifyConfirmations()
{
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QTemporaryDir home;
    QProcess proc;
    // The binary is started directly, without --yes and without --json, so the prompts are read
    // from this process's input.
    proc.start(TestSupport::binDir() + "/zrkctl",
               {"--home", home.path(), "--simulator", "--no-pacing", "--ident-speed", "50",
                "identify", "--max-current", "20", "--cells", "4", "--kv", "900", "--pole-pairs",
                "7", "--name", "Asked"});
    QVERIFY(proc.waitForStarted(30000));
    proc.write(input);
    // Closing the write channel gives the tool end of input, so the "input ends" row gets its
    // refusal instead of hanging.
    proc.closeWriteChannel();
    QVERIFY(proc.waitForFinished(120000));
    const QByteArray err = proc.readAllStandardError();
    QVERIFY2(proc.exitCode() == exitCode, err.constData());
    QVERIFY(err.contains("Yes, I am totally concentrated [y/N]"));
    // The first phase header appears only when every confirmation was given.
    QCOMPARE(err.contains("== No movement"), exitCode == 0);
}

// A signal while the controller is mid-way: identification stopped as the
// wizard's Cancel does, a flash reported with its way back, and the exit code
// of the signal.
void TestCliMotor::interrupted_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    // 130 and 143 are 128 plus the numbers of SIGINT and SIGTERM, the usual shell convention;
    // SIGHUP is expected to end with the same 143 as SIGTERM.
    QTest::newRow("identify, SIGINT") << "identify" << int(SIGINT) << 130;
    QTest::newRow("identify, SIGTERM") << "identify" << int(SIGTERM) << 143;
    QTest::newRow("identify, SIGHUP") << "identify" << int(SIGHUP) << 143;
    QTest::newRow("flash, SIGINT") << "flash" << int(SIGINT) << 130;
}

void TestCliMotor::interrupted()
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
    // The serial number after "=" marks the pseudo-terminal as an adapter, so zrkctl picks it up
    // as the controller's port.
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
    // Polls the in-process model: for identify, whether identification is running; for flash,
    // whether the controller is in its bootloader.
    const auto midWay = [&] {
        bool yes = false;
        pty.withModel([&](VirtualController &m) {
            yes = command == QLatin1String("identify") ? m.isIdentifying() : m.inBootloader();
        });
        return yes;
    };
    QVERIFY(QTest::qWaitFor(midWay, 60000));
    // A further 200 ms passes so the signal arrives after that state is entered, not at the moment
    // of entry.
    QTest::qWait(200);
    ::kill(pid_t(proc.processId()), signal);
    QVERIFY(proc.waitForFinished(10000));
    const QByteArray err = proc.readAllStandardError();
    // A normal exit shows the tool caught the signal and ended with its own exit code, rather than
    // being killed by it.
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QVERIFY2(proc.exitCode() == exitCode, err.constData());
    QVERIFY2(err.contains("Interrupted"), err.constData());
    if (command == QLatin1String("identify")) {
        int stops = 0;
        bool identifying = true;
        pty.withModel([&](VirtualController &m) {
            // Exactly one frame with code 0x33 must reach the model, and identification must have
            // stopped.
            stops = m.framesHandled(0x33);
            identifying = m.isIdentifying();
        });
        QCOMPARE(stops, 1);
        QVERIFY(!identifying);
    } else {
        // For flash the message has to mention both the bootloader and flashing, so the user knows
        // how to get back.
        QVERIFY2(err.contains("bootloader") && err.contains("flash"), err.constData());
    }
}

void TestCliMotor::identifyRefusesBeforeTheMotorTurns_data()
{
    QTest::addColumn<QStringList>("figures");
    QTest::addColumn<bool>("damagedLibrary");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const QStringList usual{"--max-current", "20",  "--cells",      "4",
                            "--kv",          "900", "--pole-pairs", "7"};
    // A ';' in the name is a usage error (exit 2); the other rows are refused with exit 1.
    QTest::newRow("name a library file cannot hold")
        << (usual + QStringList{"--name", "a;b"}) << false << 2 << "holds a \";\"";
    // With a --max-current of 409.6 the message quotes 40.96 A, a tenth of the value given.
    QTest::newRow("identification current beyond 12 bits")
        << QStringList{"--max-current", "409.6",        "--cells", "4",      "--kv",
                       "900",           "--pole-pairs", "7",       "--name", "M"}
        << false << 1 << "The identification current 40.96 A";
    // The expected figures fit kv × cells × 4.2 V ÷ 60 × pole pairs: 2300 × 6 × 4.2 ÷ 60 × 7 gives
    // 6762 Hz, while the usual 900 kV on 4 cells gives the 1764 Hz the identify test accepts.
    QTest::newRow("flux frequency beyond the controller")
        << QStringList{"--max-current", "20",           "--cells", "6",      "--kv",
                       "2300",          "--pole-pairs", "7",       "--name", "M"}
        << false << 1 << "electrical frequency at full voltage is 6762 Hz";
    QTest::newRow("library that cannot store")
        << (usual + QStringList{"--name", "M"}) << true << 1 << "cannot store a motor";
}

void TestCliMotor::identifyRefusesBeforeTheMotorTurns()
{
    QFETCH(QStringList, figures);
    QFETCH(bool, damagedLibrary);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir home;
    if (damagedLibrary) {
        // A file of 4096 'x' bytes at the library's database path makes the library unusable, so
        // storing a motor must fail before the motor turns.
        QVERIFY(QDir().mkpath(home.filePath("ZRK_Db")));
        QFile db(home.filePath("ZRK_Db/ZRK_data.db"));
        QVERIFY(db.open(QIODevice::WriteOnly));
        db.write(QByteArray(4096, 'x')); // not a database
    }
    const Run run =
        zrkctl(QStringList{"--simulator", "--no-pacing", "--ident-speed", "50", "identify"} +
                   figures + QStringList{"--yes"},
               home.path());
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    // None of the rows may reach the text announcing that the motor turns.
    QVERIFY(!run.err.contains("the motor turns"));
}

QTEST_GUILESS_MAIN(TestCliMotor)
#include "tst_cli_motor.moc"
