/*
 * Checks that the settings backup is saved before a firmware update and restored after it. Each
 * test builds its own AppFixture around the virtual controller and starts an update through the
 * app. It then watches the SettingsBackup signals, the ZRK_Backups folder under the fixture's
 * home, and, through withModel, the words stored in the controller. The main case changes the
 * controller at the boot reset and files another motor under the backed-up motor's name. Then it
 * checks that the offer and the restore bring both words and the motor back.
 */
#include "AppFixture.h"
#include "TestSupport.h"
#include "VirtualControllerPty.h"
#include "app/AppBase.h"
#include "app/SettingsBackup.h"
#include "firmware/FirmwareImageBuilder.h"
#include "firmware/UpdateFwHelper.h"
#include "motors/DbManager.h"
#include "params/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <cstring>

// Settings saved before a firmware update and offered back after it, with the
// real coordinator against the virtual controller.
class TestAppBackup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void backupBeforeResetAndRestoreAfter();
    void controllerInBootloaderHasNoBackup();
    void noControllerKeepsTheEarlierOffer();
    // Rows for the unwritable-folder case, stopping or going on without a backup.
    void unwritableBackupStopsTheUpdate_data();
    void unwritableBackupStopsTheUpdate();

private:
    // No answer delay and a short reset delay, so that a whole update fits in the tick limits the
    // tests use.
    static VirtualControllerConfig quickConfig();
    QString writeImage(const VirtualControllerConfig &cfg);
    // One directory for the whole test object, so each writeImage call overwrites the same
    // image.bin.
    QTemporaryDir m_dir;
};

VirtualControllerConfig TestAppBackup::quickConfig()
{
    VirtualControllerConfig cfg;
    cfg.serial = 123456789;
    cfg.answerDelayUs = 0;
    cfg.resetDelayUs = 1000;
    return cfg;
}

// Returns an empty path when the file cannot be opened or written; only the first test checks for
// that.
QString TestAppBackup::writeImage(const VirtualControllerConfig &cfg)
{
    const QString path = m_dir.filePath(QStringLiteral("image.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(FirmwareImageBuilder::plain(cfg.fead3, cfg.fead4, 4096)) < 0)
        return QString();
    return path;
}

// Copies the first eight bytes of the word into an integer, so two parameter structs compare as
// raw bits without an operator==. Word must be at least eight bytes long.
template <typename Word> quint64 bitsOf(const Word &word)
{
    quint64 bits = 0;
    std::memcpy(&bits, &word, sizeof bits);
    return bits;
}

void TestAppBackup::backupBeforeResetAndRestoreAfter()
{
    const VirtualControllerConfig cfg = quickConfig();
    AppFixture rig(cfg);
    QVERIFY(rig.connectController());
    Device &d = rig.device();
    // Stays zeroed when the controller reports no motor name; otherwise it is filled from the
    // motor library.
    MOTOR_TOTAL motor{};
    if (!d.motorName().isEmpty())
        rig.app().getDbManager()->getMotorParams(d.motorName(), &motor);
    // The text an export of the controller would give now; every line of it must later appear in
    // the backup file.
    const QByteArray exported = SettingsFile::write(
        SettingsRecord::fromDevice(d.pwmInParams(), d.motionParams(), d.motorName(), motor));
    const SET_PWM_IN_PARAMS pwmBefore = d.pwmInParams();
    const SET_MOTION_PARAMS motionBefore = d.motionParams();

    const QDir backups(QDir(rig.home()).filePath(QStringLiteral("ZRK_Backups")));
    QStringList filesAtReset;
    bool resetSent = false;
    // At the boot reset the backup must already be on disk, so the folder is listed at that moment
    // and not after the update.
    QObject::connect(&rig.firmware(), &UpdateFwHelper::com_sendAdbMessageObj,
                     [&](uint8_t id, QByteArray, bool, bool) {
                         if (id != UpdateFwHelper::MSG_BOOT_RESET)
                             return;
                         resetSent = true;
                         filesAtReset = backups.entryList(QDir::Files);
                         // Changed while the controller is away: the restore must undo it.
                         rig.controller().withModel([](VirtualController &m) {
                             SET_PWM_IN_PARAMS p = m.pwmInParams();
                             p.deadZone = 12;
                             m.setPwmInParams(p);
                             SET_MOTION_PARAMS mo = m.motionParams();
                             mo.reverseDir = !mo.reverseDir;
                             mo.timeToLeave = 20;
                             m.setMotionParams(mo);
                         });
                     });
    SettingsBackup *backup = rig.app().getSettingsBackup();
    // Both spies exist before startFwUpdate, so the single backupInfo emission is caught.
    QSignalSpy info(backup, &SettingsBackup::backupInfo);
    QSignalSpy offer(backup, &SettingsBackup::restoreOffer);

    const QString image = writeImage(cfg);
    QVERIFY(!image.isEmpty());
    rig.expectMessageBox(QStringLiteral("Firmware update successful"));
    rig.app().startFwUpdate(image);
    QVERIFY(rig.tickUntil([&] { return resetSent; }, 50));
    // Meanwhile another motor took the backed-up motor's name in the library.
    const QString motorName = d.motorName();
    // The copy differs from the backed-up motor only in Rs, doubled, which tells the two library
    // entries apart later.
    MOTOR_TOTAL other = motor;
    other.Rs *= 2;
    QVERIFY(rig.app().getDbManager()->addMotor(motorName, QStringLiteral("other"), &other));
    // Exactly one file, written before the reset.
    QCOMPARE(filesAtReset.size(), 1);
    const QString name = filesAtReset.first();
    // The file name must match a fixed prefix followed by an eight-digit group, a six-digit group
    // and .xml.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^1ibc1j9_\\d{8}_\\d{6}\\.xml$")).match(name).hasMatch(),
        qPrintable(name));
    QFile file(backups.filePath(name));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // An export of the controller, and both complete words besides.
    const QByteArray backupText = file.readAll();
    for (const QByteArray &line : exported.split('\n'))
        QVERIFY2(backupText.contains(line), line.constData());
    const SettingsFile::ReadResult held = SettingsFile::read(backupText);
    QVERIFY(held.hasPwmInWord && held.hasMotionWord);
    // The backup must hold the words as they were before the edit made at reset.
    QCOMPARE(bitsOf(held.pwmInWord), bitsOf(pwmBefore));
    QCOMPARE(bitsOf(held.motionWord), bitsOf(motionBefore));
    QCOMPARE(info.count(), 1);
    // The first argument names the file; the second is false on success and true when the write
    // failed, as the unwritable case shows.
    QVERIFY(info.first().at(0).toString().contains(backups.filePath(name)));
    QCOMPARE(info.first().at(1).toBool(), false);

    // Found again after the update, with the changed words: the backup is offered.
    QVERIFY(rig.tickUntil([&] { return offer.count() == 1; }, 1000));
    QCOMPARE(offer.first().at(0).toString(), backups.filePath(name));
    // The device model now shows the edited words, so the restore has a real difference to undo.
    QVERIFY(d.pwmInParams().deadZone == 12);

    QSignalSpy done(backup, &SettingsBackup::restoreFinished);
    QSignalSpy notice(backup, &SettingsBackup::restoreNotice);
    // Counts frames with id 0x41 handled by the controller model; a rise after the restore shows
    // the motor was written.
    const auto motorWrites = [&] {
        int n = 0;
        rig.controller().withModel([&](VirtualController &m) { n = m.framesHandled(0x41); });
        return n;
    };
    const int motorWritesBefore = motorWrites();
    // Both message boxes are expected before restore() runs, since the restore raises them.
    rig.expectMessageBox(QRegularExpression(QStringLiteral("^Settings restored from ")));
    rig.expectMessageBox(QRegularExpression(QStringLiteral("kept as \"") +
                                            QRegularExpression::escape(motorName) +
                                            QStringLiteral(" \\(2\\)\"")));
    backup->restore();
    QVERIFY(rig.tickUntil([&] { return done.count() == 1; }, 600));
    QVERIFY2(done.first().at(0).toBool(), qPrintable(done.first().at(1).toString()));
    SET_PWM_IN_PARAMS pwmAfter{};
    SET_MOTION_PARAMS motionAfter{};
    rig.controller().withModel([&](VirtualController &m) {
        pwmAfter = m.pwmInParams();
        motionAfter = m.motionParams();
    });
    // Both words are back exactly as they were.
    QCOMPARE(bitsOf(pwmAfter), bitsOf(pwmBefore));
    QCOMPARE(bitsOf(motionAfter), bitsOf(motionBefore));
    // Field-by-field checks beside the bitwise ones point at the field that differs if a
    // comparison fails.
    QCOMPARE(uint32_t(pwmAfter.deadZone), uint32_t(pwmBefore.deadZone));
    QCOMPARE(bool(motionAfter.reverseDir), bool(motionBefore.reverseDir));
    QCOMPARE(uint32_t(motionAfter.timeToLeave), uint32_t(motionBefore.timeToLeave));
    // A finished restore withdraws the offer.
    QVERIFY(!backup->restoreOffered());
    // The backed-up motor is set on the controller again, as the motor page sets one.
    QVERIFY(!isEmptyMotor(motor));
    QVERIFY(rig.tickUntil([&] { return motorWrites() > motorWritesBefore; }, 200));
    // ... beside the motor that holds its name now, under the next free one, and said so.
    MOTOR_TOTAL read{};
    QVERIFY(rig.app().getDbManager()->getMotorParams(motorName, &read));
    QCOMPARE(read.Rs, other.Rs);
    // The restored motor is filed under the name with " (2)" appended, with the Rs it had.
    QVERIFY(rig.app().getDbManager()->getMotorParams(motorName + QStringLiteral(" (2)"), &read));
    QCOMPARE(read.Rs, motor.Rs);
    QCOMPARE(notice.count(), 1);
    QVERIFY(notice.first().at(0).toString().contains(motorName + QStringLiteral(" (2)")));
}

// Powered on into its bootloader: there are no settings to save, and the page says so.
void TestAppBackup::controllerInBootloaderHasNoBackup()
{
    VirtualControllerConfig cfg = quickConfig();
    cfg.startInBootloader = true;
    AppFixture rig(cfg);
    // Starts the controller without connecting, since a controller in its bootloader never
    // connects as a device.
    QVERIFY(rig.startController());
    QVERIFY(!rig.connectController(20));
    QSignalSpy info(rig.app().getSettingsBackup(), &SettingsBackup::backupInfo);
    rig.app().startFwUpdate(writeImage(cfg));
    // backupInfo is emitted inside startFwUpdate itself, since no tick runs before the count is
    // read.
    QCOMPARE(info.count(), 1);
    QVERIFY2(info.first().at(0).toString().startsWith(QStringLiteral("No settings backup")),
             qPrintable(info.first().at(0).toString()));
    QCOMPARE(info.first().at(1).toBool(), false);
    // The update goes ahead without a backup.
    QVERIFY(rig.tickUntil([&] { return rig.firmware().state() != UpdateFwHelper::FW_IDLE; }, 20));
    const QDir backups(QDir(rig.home()).filePath(QStringLiteral("ZRK_Backups")));
    QVERIFY(backups.entryList(QDir::Files).isEmpty());
}

// An attempt with no controller to save has nothing to replace the last backup with.
void TestAppBackup::noControllerKeepsTheEarlierOffer()
{
    AppFixture rig(quickConfig());
    QVERIFY(rig.connectController());
    SettingsBackup *backup = rig.app().getSettingsBackup();
    // A first backup is written while the controller is connected, and updateSucceeded turns it
    // into an offer.
    QCOMPARE(backup->write(), SettingsBackup::Result::Written);
    const QString path = backup->backupPath();
    backup->updateSucceeded();
    QVERIFY(backup->restoreOffered());
    rig.device().deleteDevice();
    // With the device gone, write() reports NoController and leaves both the offer and its path as
    // they were.
    QCOMPARE(backup->write(), SettingsBackup::Result::NoController);
    QVERIFY(backup->restoreOffered());
    QCOMPARE(backup->backupPath(), path);
}

// A backup folder that cannot be written: no reset unless the operator goes on without.
void TestAppBackup::unwritableBackupStopsTheUpdate_data()
{
    QTest::addColumn<bool>("goOnWithout");
    QTest::newRow("stops") << false;
    QTest::newRow("goes on") << true;
}

void TestAppBackup::unwritableBackupStopsTheUpdate()
{
    QFETCH(bool, goOnWithout);
    const VirtualControllerConfig cfg = quickConfig();
    AppFixture rig(cfg);
    QVERIFY(rig.connectController());
    // A file where the folder should be.
    QFile blocker(QDir(rig.home()).filePath(QStringLiteral("ZRK_Backups")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSignalSpy info(rig.app().getSettingsBackup(), &SettingsBackup::backupInfo);
    int resets = 0;
    QObject::connect(&rig.firmware(), &UpdateFwHelper::com_sendAdbMessageObj,
                     [&](uint8_t id, QByteArray, bool, bool) {
                         resets += id == UpdateFwHelper::MSG_BOOT_RESET ? 1 : 0;
                     });
    rig.expectMessageBox(
        QRegularExpression(QStringLiteral("^The settings backup could not be written")));
    if (goOnWithout)
        rig.expectMessageBox(QStringLiteral("Firmware update successful"));
    // The second argument says whether the update goes on after the backup fails.
    rig.app().startFwUpdate(writeImage(cfg), goOnWithout);
    QCOMPARE(info.count(), 1);
    QCOMPARE(info.first().at(1).toBool(), true);
    const QString text = info.first().at(0).toString();
    QVERIFY2(text.startsWith(QStringLiteral("The settings backup could not be written")),
             qPrintable(text));
    // Five ticks give a boot reset time to be sent if the update goes on.
    for (int i = 0; i < 5; ++i)
        QVERIFY(rig.tick());
    QCOMPARE(resets, goOnWithout ? 1 : 0);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAppBackup)
#include "tst_app_backup.moc"
