// zrkctl firmware update, with the settings saved before it and written back.

#include "cli/CliTestRig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestCliFlash : public CliTestRig
{
    Q_OBJECT

private Q_SLOTS:
    void flash_data();
    void flash();
    void flashBackup_data();
    void flashBackup();
};

// Each row gives the simulator options, the expected exit code, a prefix the JSON "result" must
// start with, and a prefix for "errorCode". An empty errorCode means the key must be absent.
void TestCliFlash::flash_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("errorCode");
    QTest::newRow("good image") << QStringList() << 0 << "Firmware update successful"
                                << "";
    // The simulator refuses page 3 on every attempt, so the update fails with exit code 1 and an
    // error code that starts with "0x".
    QTest::newRow("page refused") << QStringList{"--nack-page", "3", "--nack-page-always"} << 1
                                  << "An update problem has occurred. Error 0x"
                                  << "0x";
    // A failure reported by its message alone: exit code 1 with no errorCode key.
    QTest::newRow("silent bootloader")
        << QStringList{"--silent-bootloader"} << 1 << "Device was not connected"
        << "";
}

void TestCliFlash::flash()
{
    QFETCH(QStringList, simOptions);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(QString, errorCode);
    // An empty path means the image could not be written, and the row stops at the check below.
    const QString image = writeImage("image.bin");
    QVERIFY(!image.isEmpty());
    const Run run = simulated({"flash", image}, simOptions);
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    // Only a failing run must also repeat the message on standard error. A successful one is
    // checked through the JSON alone.
    if (exitCode != 0)
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    // The message is used as a prefix because "Error 0x" is followed by a code that varies.
    QVERIFY2(run.json.value("result").toString().startsWith(message), run.out.constData());
    if (errorCode.isEmpty()) {
        QVERIFY(!run.json.contains("errorCode"));
    } else {
        QVERIFY2(run.json.value("errorCode").toString().startsWith(errorCode), run.out.constData());
        // The full error text must embed the errorCode string, so the two fields cannot disagree.
        QVERIFY(
            run.json.value("error").toString().contains(run.json.value("errorCode").toString()));
    }
    if (exitCode == 0) {
        // Progress on a pipe: one line per 10 %, ending at 100 %.
        QVERIFY2(run.err.contains("100% "), run.err.constData());
        // From 0 % to 100 % in tens is 11 lines, so a bound of 12 leaves room for one more.
        // Progress written more often than every 10 % fails here.
        QVERIFY(run.err.count("% ") <= 12);
    }
}

// The settings saved before the update and written back after it.
void TestCliFlash::flashBackup_data()
{
    // Columns: arguments placed after the image, simulator options, whether the backup folder is
    // blocked by a plain file, the expected exit code, and a message to find on either output
    // stream.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<bool>("blockBackups");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // The same simulator options are passed again to the later export, so the backup and the
    // export describe the same simulated controller.
    QTest::newRow("restored") << QStringList{"--restore-settings"} << QStringList{"--ki", "1280"}
                              << false << 0 << "Settings restored from";
    // The simulator refuses one command, so writing the settings back fails with exit code 1. The
    // backup file is still written, and "restored" must then be false.
    QTest::newRow("restore refused")
        << QStringList{"--restore-settings", "--no-verify"}
        << QStringList{"--refuse-command", "0x45"} << false << 1 << "the motion settings";
    // With the folder blocked and --restore-settings asked for, the run fails with exit code 1 and
    // reports no backup path.
    QTest::newRow("backup not written") << QStringList{"--restore-settings"} << QStringList()
                                        << true << 1 << "The settings backup could not be written";
    // With --no-backup, the same blocked folder does not stop the update: exit code 0, though the
    // backup message still appears on one of the streams.
    QTest::newRow("without backup") << QStringList{"--no-backup"} << QStringList() << true << 0
                                    << "The settings backup could not be written";
}

void TestCliFlash::flashBackup()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, simOptions);
    QFETCH(bool, blockBackups);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // A fresh home for each row, so the ZRK_Backups folder starts absent and no row sees another
    // row's backups.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString backups = QDir(home.path()).filePath("ZRK_Backups");
    // A plain file under the folder's name takes its place, so the backup folder cannot be created
    // there.
    if (blockBackups) {
        QFile blocker(backups);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const QString image = writeImage("image.bin");
    QVERIFY(!image.isEmpty());
    // Order on the command line: global options first, then simulator options, then the flash
    // command with its image, then the row's own arguments.
    const Run run = zrkctl(QStringList{"--simulator", "--no-pacing", "--json"} + simOptions +
                               QStringList{"flash", image} + args,
                           home.path());
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    QVERIFY2(run.err.contains(message.toUtf8()) || run.out.contains(message.toUtf8()),
             run.err.constData());
    const QString backup = run.json.value("backup").toString();
    // A backup path is reported exactly when the folder was not blocked.
    QCOMPARE(backup.isEmpty(), blockBackups);
    if (blockBackups) {
        // Stopped before the controller was reset, or updated without one.
        QCOMPARE(run.json.contains("writeSeconds"), exitCode == 0);
        return;
    }
    // The backup must lie directly in home/ZRK_Backups: its parent directory must equal that
    // folder's path.
    QVERIFY2(QFileInfo(backup).absolutePath() == QFileInfo(backups).absoluteFilePath(),
             qPrintable(backup));
    QVERIFY(QFileInfo(backup).fileName().endsWith(".xml"));
    // A second run exports the current settings to after.xml in the rig's directory, as the
    // reference for the backup.
    const Run exported = zrkctl(QStringList{"--simulator", "--no-pacing", "--json"} + simOptions +
                                    QStringList{"settings", "export", m_dir.filePath("after.xml")},
                                home.path());
    QVERIFY2(exported.exitCode == 0, exported.err.constData());
    QFile a(backup), b(m_dir.filePath("after.xml"));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // The backup holds an export of the same controller, and more: every
    // field and both complete words.
    const QByteArray backupText = a.readAll();
    // Each line of the export must appear somewhere in the backup, in any order. The empty piece
    // after a trailing newline is always found.
    for (const QByteArray &line : b.readAll().split('\n'))
        QVERIFY2(backupText.contains(line), line.constData());
    QVERIFY(backupText.contains("<word>0x"));
    // Only the passing row gets this far with exit code 0, and only there must "restored" be true.
    QCOMPARE(run.json.value("restored").toBool(), exitCode == 0);
}

QTEST_GUILESS_MAIN(TestCliFlash)
#include "tst_cli_flash.moc"
