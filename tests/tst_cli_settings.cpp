// zrkctl settings export, import and diff: values kept as the controller holds
// them, and nothing written from a read that failed.

#include "VirtualControllerConfig.h"
#include "VirtualControllerPty.h"
#include "cli/CliTestRig.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// Drives zrkctl's settings commands in two ways: against simulator options, and against a virtual
// controller this test holds and reads directly.
class TestCliSettings : public CliTestRig
{
    Q_OBJECT

private:
    // The virtual controller's settings (Ki 1.5) exported once.
    QString exportedSettings();

    // Path of the shared export. It stays empty until an export succeeds; a failed export leaves
    // it empty, and the next call tries again.
    QString m_exported;

private Q_SLOTS:
    void settingsRoundTrip();
    void settingsImportErrors_data();
    void settingsImportErrors();
    void settingsImportKeepsGainSteps();
    void settingsDiff_data();
    void settingsDiff();
    void settingsDryRunWritesNothing();
    void unreadSettingsEndCommands_data();
    void unreadSettingsEndCommands();
    void unusualWordsExportedAsHeld();
};

void TestCliSettings::settingsRoundTrip()
{
    const QString file = m_dir.filePath("settings.xml");
    // --ki 1536 makes the exported gain 1536 / 1024 = 1.5.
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
    const int params = xml.indexOf("<params>");
    QVERIFY(params > 0);
    const QByteArray motorFile = m_dir.filePath("with-motor.xml").toUtf8();
    // Everything from the exported <motor> element onward is replaced by a motor named Imported
    // with its own params, and the settings element is closed again.
    xml = xml.left(xml.indexOf("<motor>")) +
          "<motor><name>Imported</name><params><rs>0.2</rs><ls_q>3e-05</ls_q>"
          "<ls_d>2.5e-05</ls_d><flux>0.006</flux><max_i>150</max_i><max_v>160</max_v>"
          "<max_f>900</max_f><id_res>200</id_res><pole_pairs>6</pole_pairs></params></motor>"
          "</settings>\n";
    QFile m(QString::fromUtf8(motorFile));
    QVERIFY(m.open(QIODevice::WriteOnly));
    m.write(xml);
    m.close();
    // The import must report the motor's name and motorWritten true.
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

void TestCliSettings::settingsImportErrors_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QString>("message");
    // good is valid settings; in the refused row, only the simulator's refusal of the given
    // command makes the import fail.
    const QByteArray good = "<settings><motion><kff>1.5</kff></motion></settings>";
    // With the controller at 1280 and the file's kff at 1.5 there is something to write, so the
    // refusal must surface as the store error.
    QTest::newRow("refused") << good << QStringList{"--ki", "1280", "--refuse-command", "0x45"}
                             << "The controller did not store the settings";
    // Well-formed XML without a settings root and truncated XML give the same message.
    QTest::newRow("not settings") << QByteArray("<motors/>") << QStringList()
                                  << "File not contain settings!";
    QTest::newRow("not xml") << QByteArray("<settings><motion>") << QStringList()
                             << "File not contain settings!";
}

void TestCliSettings::settingsImportErrors()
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
    // Every failure exits with 1 and prints its message on standard error.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
}

// A gain exported with six digits goes back as the same step of 1/1024, not
// one below it.
void TestCliSettings::settingsImportKeepsGainSteps()
{
    // 333 / 1024 = 0.3251953125, which six digits write as 0.325195. Then 0.325195 × 1024 =
    // 332.9997, so truncating would import 332 and only rounding gives back 333.
    const QString file = m_dir.filePath("steps.xml");
    Run run = simulated({"settings", "export", file}, {"--kp", "333", "--ki", "1333"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The target holds other gains (4096 and 1280), so both values must really be written.
    run = simulated({"settings", "import", file}, {"--kp", "4096", "--ki", "1280"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.json.value("motion").toObject().value("kp").toDouble(), 333 / 1024.0);
    QCOMPARE(run.json.value("motion").toObject().value("ki").toDouble(), 1333 / 1024.0);
}

QString TestCliSettings::exportedSettings()
{
    // The first call exports with --ki 1536 (1.5); later calls in the same test object reuse that
    // file.
    if (m_exported.isEmpty()) {
        const QString file = m_dir.filePath("exported.xml");
        const Run run = simulated({"settings", "export", file}, {"--ki", "1536"});
        if (run.exitCode == 0)
            m_exported = file;
    }
    return m_exported;
}

void TestCliSettings::settingsDiff_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: the exported settings
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("message");
    // Exit codes: 0 when the file matches, 1 when it differs, 4 when no comparison could be made.
    // keys lists the change keys in their expected order.
    QTest::newRow("equal") << QByteArray() << QStringList{"--ki", "1536"} << 0 << QStringList()
                           << QString();
    // Ki 1280 against the file's 1.5 shows up under the key kff, after the address that --address
    // 5 made differ.
    QTest::newRow("differs") << QByteArray() << QStringList{"--ki", "1280", "--address", "5"} << 1
                             << QStringList{"device_address", "kff"} << QString();
    // The value shown is the one an import would write.
    QTest::newRow("clamped file value")
        << QByteArray("<settings><motion><device_address>9</device_address></motion></settings>")
        << QStringList{"--address", "1"} << 1 << QStringList{"device_address"} << QString();
    // rs is set to the file's 0.2 through --motor-rs, so it is not among the keys. id_res is not
    // listed either, while the name and the seven other parameters are.
    QTest::newRow("motor parameters")
        << QByteArray("<settings><motor><name>Other</name><params><rs>0.2</rs><ls_q>3e-05</ls_q>"
                      "<ls_d>2.5e-05</ls_d><flux>0.006</flux><max_i>150</max_i><max_v>160</max_v>"
                      "<max_f>900</max_f><id_res>200</id_res><pole_pairs>6</pole_pairs>"
                      "</params></motor></settings>")
        << QStringList{"--motor-rs", "0.2"} << 1
        << QStringList{"motor", "ls_d", "ls_q", "flux", "max_i", "max_v", "max_f", "pole_pairs"}
        << QString();
    // Exit code 4 marks a file that could not be compared, apart from 1 for real differences.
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

void TestCliSettings::settingsDiff()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, simOptions);
    QFETCH(int, exitCode);
    QFETCH(QStringList, keys);
    QFETCH(QString, message);
    // Every row needs the shared export, since rows with empty content compare against it.
    QString file = exportedSettings();
    QVERIFY(!file.isEmpty());
    if (!content.isEmpty()) {
        // Rows with their own content write it to diff.xml; Truncate clears the previous row's
        // file.
        file = m_dir.filePath("diff.xml");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    const Run run = simulated({"settings", "diff", file}, simOptions);
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QStringList got;
    for (const QJsonValue &v : run.json.value("changes").toArray()) {
        const QJsonObject c = v.toObject();
        got << c.value("key").toString();
        // Every change needs a field label, a unit entry, and different text on the controller and
        // file sides. Only the motor key may show the same text on both sides.
        QVERIFY(!c.value("field").toString().isEmpty());
        QVERIFY(c.value("controller").toString() != c.value("file").toString() ||
                c.value("key").toString() == QLatin1String("motor"));
        QVERIFY(c.contains("unit"));
    }
    // Both order and content of the keys must match the row.
    QCOMPARE(got, keys);
    if (QByteArray(QTest::currentDataTag()) == "clamped file value") {
        const QJsonObject c = run.json.value("changes").toArray().first().toObject();
        // The controller side shows 1, and the file side the clamped 7, not the 9 written in the
        // file.
        QCOMPARE(c.value("controller").toString(), QStringLiteral("1"));
        QCOMPARE(c.value("file").toString(), QStringLiteral("7"));
    }
}

// Against one virtual controller the test holds: the dry run and the diff
// leave it as it was, the import changes it, and then nothing differs.
void TestCliSettings::settingsDryRunWritesNothing()
{
    const QString file = exportedSettings();
    QVERIFY(!file.isEmpty());
    VirtualControllerConfig cfg;
    // 1280 / 1024 = 1.25, so the exported 1.5 file differs in exactly one field.
    cfg.ki = 1280;
    VirtualControllerPty pty(cfg);
    pty.setPacing(false);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    // Reads Ki straight from the model, without going through zrkctl, to see what the controller
    // really stores.
    auto storedKi = [&pty] {
        uint32_t ki = 0;
        pty.withModel([&](VirtualController &m) { ki = uint32_t(m.motionParams().Ki); });
        return ki;
    };

    // --port talks to the test's pty instead of the simulator; --dry-run must report changes
    // without writing any.
    Run run = zrkctl({"--json", "--port", pty.portPath(), "settings", "import", file, "--dry-run"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.json.value("dryRun").toBool(), true);
    const QJsonArray changes = run.json.value("changes").toArray();
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().toObject().value("field").toString(),
             QStringLiteral("Controller Kff"));
    QCOMPARE(changes.first().toObject().value("controller").toString(), QStringLiteral("1.2500"));
    QCOMPARE(changes.first().toObject().value("file").toString(), QStringLiteral("1.5000"));
    // A dry run has no motionWritten key at all, and the model still holds 1280.
    QVERIFY(!run.json.contains("motionWritten"));
    QCOMPARE(storedKi(), 1280u);

    // Text: one line per field, nothing else on standard output.
    run = zrkctl({"--port", pty.portPath(), "settings", "diff", file});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray("Controller Kff: 1.2500 -> 1.5000\n"));
    QCOMPARE(storedKi(), 1280u);

    run = zrkctl({"--port", pty.portPath(), "settings", "import", file});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The real import stores 1536, after which a second diff prints nothing and exits with 0.
    QCOMPARE(storedKi(), 1536u);
    run = zrkctl({"--port", pty.portPath(), "settings", "diff", file});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.out, QByteArray());
}

void TestCliSettings::unreadSettingsEndCommands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("message");
    // Each row refuses one read that the command depends on; message names the settings that could
    // not be read.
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
    // --quiet must not hide the error.
    QTest::newRow("import, quiet") << QStringList{"--quiet", "settings", "import", "reverse.xml"}
                                   << motion << "motion settings";
    // Flashing must stop at the refused read, before any backup is saved.
    QTest::newRow("flash backup") << QStringList{"flash", "image.bin"} << motion
                                  << "motion settings";
}

// A read the controller refuses leaves defaults in the model: nothing may be
// shown, saved or written as if it were the controller's.
void TestCliSettings::unreadSettingsEndCommands()
{
    QFETCH(QStringList, args);
    QFETCH(QString, refused);
    QFETCH(QString, message);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QFile reverse(m_dir.filePath("reverse.xml"));
    QVERIFY(reverse.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A file that differs from the defaults, so an import would have something to write if the
    // read were skipped.
    reverse.write("<settings><motion><reverse>1</reverse></motion></settings>");
    reverse.close();
    QVERIFY(!writeImage("image.bin").isEmpty());
    // Bare file names in the rows become paths in m_dir, so the data table needs no directory.
    for (QString &arg : args) {
        if (arg.endsWith(QLatin1String(".xml")) || arg.endsWith(QLatin1String(".bin")))
            arg = m_dir.filePath(arg);
    }
    // Removed first, so a file left by an earlier row cannot hide a failed export.
    QFile::remove(m_dir.filePath("unread.xml"));
    const Run run = zrkctl(
        QStringList{"--simulator", "--no-pacing", "--refuse-command", refused} + args, home.path());
    QVERIFY2(run.exitCode == 1, run.err.constData());
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QVERIFY(!QFile::exists(m_dir.filePath("unread.xml")));
    // Either the backup folder does not exist or it is empty.
    QVERIFY(!QDir(home.path()).exists(QStringLiteral("ZRK_Backups")) ||
            QDir(QDir(home.path()).filePath("ZRK_Backups")).isEmpty());
    // Neither the info listing nor the import's confirmation may appear; nothing is shown as if it
    // had been read or stored.
    QVERIFY(!run.out.contains("Motion:"));
    QVERIFY(!run.out.contains("stored on the controller"));
}

void TestCliSettings::unusualWordsExportedAsHeld()
{
    // Low level 700 us, bipolar, speed control at 1000 rpm, dead zone 3 %;
    // acceleration 1200 rpm/s, brake 60 %.
    const QString file = m_dir.filePath("unusual.xml");
    // The two stored words preset the simulator's PWM input and motion settings to the values
    // named in the comment above.
    const QStringList words = {"--stored-pwm-word", "0x0064064f03c89646", "--stored-motion-word",
                               "0x05dc0bb80282bc0c"};
    Run run = simulated({"settings", "export", file}, words);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    for (const char *element : {"<dead_zone>3</dead_zone>", "<pwm_type>1</pwm_type>",
                                "<control_type>1</control_type>", "<speed_norm>1000</speed_norm>"})
        QVERIFY2(text.contains(element), text.constData());
    run = simulated({"info"}, words);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // Brake intensity is checked through info's JSON rather than the export.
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
    // Only the PWM input word is written. The motion word stays untouched, and the dead zone reads
    // back as 12.
    QCOMPARE(run.json.value("pwmInputWritten").toBool(), true);
    QCOMPARE(run.json.value("motionWritten").toBool(), false);
    const QJsonObject pwm = run.json.value("pwmInput").toObject();
    QCOMPARE(pwm.value("deadZonePercent").toInt(), 12);
}

QTEST_GUILESS_MAIN(TestCliSettings)
#include "tst_cli_settings.moc"
