// zrkctl usage and help, finding the controller, and the commands that only
// read it or clear its errors.

#include "PtyPair.h"
#include "cli/CliTestRig.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

// Drives the zrkctl binary through CliTestRig's helpers and checks its exit code, standard error
// and the JSON or text on standard output for usage errors, help, the info report, finding no
// controller or several candidates, the read commands and clear-errors. Each data function feeds
// rows through QTest columns to the test of the same name. Exit code 0 is success, 2 is misuse, 3
// is no usable controller, and 1 is a command the controller refused. PtyPair supplies
// pseudo-terminals that act as serial ports nobody answers on.
class TestCliInfo : public CliTestRig
{
    Q_OBJECT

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
};

// Each row is a misuse that must be rejected before anything runs: a missing or unknown command or
// item, an option that belongs to another command, a number out of range or malformed, or --yes
// given where it does not belong.
void TestCliInfo::usage_data()
{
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
    QTest::newRow("simulator option without simulator") << QStringList{"--serial", "5", "info"};
    QTest::newRow("bad wait") << QStringList{"--wait", "soon", "info"};
    QTest::newRow("settings diff without file") << QStringList{"settings", "diff"};
    QTest::newRow("dry run of export") << QStringList{"settings", "export", "x.xml", "--dry-run"};
    QTest::newRow("drive without duty") << QStringList{"drive", "--seconds", "1", "--yes"};
    QTest::newRow("drive without seconds") << QStringList{"drive", "--duty", "20", "--yes"};
    // The duty must be a whole number from the page's range, so 101 and 20.5 are both refused, as
    // are zero seconds and a dead band of 51.
    QTest::newRow("drive beyond the page's range")
        << QStringList{"drive", "--duty", "101", "--seconds", "1", "--yes"};
    QTest::newRow("drive fractional duty")
        << QStringList{"drive", "--duty", "20.5", "--seconds", "1", "--yes"};
    QTest::newRow("drive zero seconds")
        << QStringList{"drive", "--duty", "20", "--seconds", "0", "--yes"};
    QTest::newRow("drive dead band too wide")
        << QStringList{"drive", "--duty", "20", "--seconds", "1", "--dead-band", "51", "--yes"};
    QTest::newRow("drive with a choice")
        << QStringList{"drive", "--duty", "20", "--seconds", "1", "--choose", "default"};
    QTest::newRow("tune unknown choice") << QStringList{"tune", "--choose", "best", "--yes"};
    QTest::newRow("tune with a duty") << QStringList{"tune", "--duty", "20", "--yes"};
    QTest::newRow("stop-running with yes") << QStringList{"stop-running", "--yes"};
    // Nobody to ask on a pipe: the motor turns only with --yes.
    QTest::newRow("drive without yes on a pipe")
        << QStringList{"--simulator", "drive", "--duty", "20", "--seconds", "1"};
    QTest::newRow("tune without yes on a pipe") << QStringList{"--simulator", "tune"};
}

// Every usage row must give exit code 2, a message on standard error prefixed "zrkctl: ", and
// nothing at all on standard output, so scripts reading stdout never see partial output.
void TestCliInfo::usage()
{
    QFETCH(QStringList, args);
    const Run run = zrkctl(args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith("zrkctl: "), run.err.constData());
    QVERIFY(run.out.isEmpty());
}

void TestCliInfo::help()
{
    // Top-level help must exit 0 and name each of the twelve commands and the --simulator option.
    Run run = zrkctl({"--help"});
    QCOMPARE(run.exitCode, 0);
    for (const char *command : {"ports", "info", "read", "clear-errors", "settings", "library",
                                "identify", "flash", "record", "drive", "tune", "stop-running"})
        QVERIFY2(run.out.contains(command), command);
    QVERIFY(run.out.contains("--simulator"));

    // Per-command help is reached two ways, "flash --help" and "help record", and each must print
    // that command's own usage line.
    run = zrkctl({"flash", "--help"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.contains("Usage: zrkctl [global options] flash FILE"));
    run = zrkctl({"help", "record"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.contains("record SECONDS"));
}

void TestCliInfo::info()
{
    // Simulator options set the figures the report must echo back, so each QCOMPARE below checks
    // one value through the whole path from simulator to report.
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

void TestCliInfo::noController_data()
{
    QTest::addColumn<bool>("portExists");
    QTest::addColumn<QString>("message");
    // With no port the tool finds nothing to open; with an existing pseudo-terminal it opens the
    // port but gets no reply, so each case has its own message.
    QTest::newRow("no port") << false << "No port is available";
    QTest::newRow("silent port") << true << "No Device";
}

void TestCliInfo::noController()
{
    QFETCH(bool, portExists);
    QFETCH(QString, message);
    PtyPair pty;
    QString error;
    QVERIFY2(pty.open(&error), qPrintable(error));
    // A path inside the test folder that was never created serves as the missing port.
    const QString port = portExists ? pty.slavePath() : m_dir.filePath("no-such-port");
    // The port is a pseudo-terminal nobody answers on; the test's own event
    // loop is not needed, the few polls fit the terminal's buffer.
    const Run run = zrkctl({"--json", "--wait", "1", "--port", port, "info"});
    // Both cases end with exit code 3, and the JSON object repeats that code with ok false.
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QCOMPARE(run.json.value("ok").toBool(), false);
    QCOMPARE(run.json.value("exitCode").toInt(), 3);
}

void TestCliInfo::severalPorts()
{
    // Two candidate ports with no --port must be refused with exit 3, and the message has to name
    // both paths and point the user at --port.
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
    // These flags make the test fail if either port is missing from the listing, not only if one
    // is listed wrongly.
    bool sawA = false, sawB = false;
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

void TestCliInfo::reads_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("key");
    // Each row maps a read item to the JSON key that holds its record, e.g. "run-data" to
    // "runData" and "errors" to "errorLog".
    QTest::newRow("resistances") << "resistances"
                                 << "resistances";
    QTest::newRow("run data") << "run-data"
                              << "runData";
    QTest::newRow("errors") << "errors"
                            << "errorLog";
}

void TestCliInfo::reads()
{
    QFETCH(QString, item);
    QFETCH(QString, key);
    // A motor resistance of 0.1 is set so the "Global" resistance read back must be positive.
    const Run run = simulated({"read", item}, {"--motor-rs", "0.1"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonObject record = run.json.value(key).toObject();
    QVERIFY(!record.isEmpty());
    if (item == "resistances")
        QVERIFY(record.value("Global").toDouble() > 0.0);
    if (item == "errors")
        QCOMPARE(record.keys(), (QStringList{"all", "last", "previous"}));
}

void TestCliInfo::clearErrors_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("cleared") << QStringList() << 0 << "Error log was cleared";
    // The simulator is told to refuse command 0x26; clear-errors must then exit 1 with its problem
    // message instead of claiming success.
    QTest::newRow("refused") << QStringList{"--refuse-command", "0x26"} << 1
                             << "Problem with clearing of error log";
}

void TestCliInfo::clearErrors()
{
    QFETCH(QStringList, simOptions);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const Run run = simulated({"clear-errors"}, simOptions);
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    // "cleared" is true only on exit 0, yet the error log is reported in both cases.
    QCOMPARE(run.json.value("cleared").toBool(), exitCode == 0);
    QVERIFY(run.json.contains("errorLog"));
}

QTEST_GUILESS_MAIN(TestCliInfo)
#include "tst_cli_info.moc"
