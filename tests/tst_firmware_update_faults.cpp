// The updater when things go wrong: failed checks, a restart nobody answers,
// stray bytes, the watchdog and the device lost mid-way.

#include "device/MetaTypes.h"
#include "firmware/FirmwareImageBuilder.h"
#include "firmware/UpdateRig.h"

#include <QtTest>

class TestFirmwareUpdateFaults : public UpdateTestBase
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void checkFailuresReported_data();
    void checkFailuresReported();
    void restartNotAnswered();
    void strayBytesIgnored();
    void watchdogAlwaysReportsError();
    void deviceLostMidUpdate();
};

void TestFirmwareUpdateFaults::initTestCase()
{
    registerZrkMetaTypes();
    QVERIFY(m_dir.isValid());
    m_goodPath = writeImage(FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096), "good.bin");
    QVERIFY(!m_goodPath.isEmpty());
}

void TestFirmwareUpdateFaults::checkFailuresReported_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("openable");
    QTest::addColumn<QString>("code");
    // What depends on the bootloader's version and identity.
    const QByteArray plain = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    QByteArray corrupt = plain;
    corrupt[10] = char(corrupt.at(10) ^ 0x40);
    const QByteArray aes = FirmwareImageBuilder::aes(FEAD3, FEAD4, 4096);
    QByteArray lowerMarker = aes;
    lowerMarker.replace(0, 8, "bootld91");
    QByteArray aesCorrupt = aes;
    aesCorrupt[300] = char(aesCorrupt.at(300) ^ 1);
    QTest::newRow("too large") << FirmwareImageBuilder::plain(FEAD3, FEAD4, 53248) << true << "2";
    QTest::newRow("other identity")
        << FirmwareImageBuilder::plain(FEAD4, FEAD3, 4096) << true << "8";
    QTest::newRow("plain image, AES bootloader") << plain << true << "1";
    QTest::newRow("wrong size") << plain.left(4000) << true << "1";
    QTest::newRow("plain checksum") << corrupt << true << "10";
    QTest::newRow("AES marker") << lowerMarker << true << "4";
    QTest::newRow("AES checksum") << aesCorrupt << true << "10";
}

void TestFirmwareUpdateFaults::checkFailuresReported()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, openable);
    QFETCH(QString, code);

    const QString path = openable ? writeImage(image) : m_dir.filePath(QStringLiteral("missing"));
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, path);
    const bool aes = QByteArray(QTest::currentDataTag()).contains("AES");
    rig.identify(aes ? 0x91 : 0x90, aes ? hex("00 02 09 21 31 A0 A1 A4") : hex("00 02 09 21 31"),
                 aes ? snReply(true) : QByteArray());
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_ERROR));
    QCOMPARE(rig.lastSent(), command(0xA4)); // nothing written
    QCOMPARE(rig.limitSet.count(), 0);
    fw.handleTimeout();
    // The old firmware is intact: started again rather than left in the bootloader.
    QCOMPARE(rig.lastSent(), command(0x21));
    QCOMPARE(rig.sent.last().at(1).toBool(), true);  // ahead of anything queued
    QCOMPARE(rig.sent.last().at(2).toBool(), false); // the link switches back at once
    QCOMPARE(rig.adbProtocol.count(), 1);
    QCOMPARE(rig.lastStatus(), QStringLiteral("Starting the old firmware again"));
    QCOMPARE(rig.status.last().at(3).toBool(), false);
    QVERIFY(!fw.updateFwRunning()); // the operator may leave the page meanwhile
    QVERIFY(fw.restartPending());
    // Nothing said of it until the firmware answers: the switch back loses the device first.
    fw.deviceConnectionState(DEVICE_NONE);
    fw.handleTimeout();
    QCOMPARE(rig.msgBox.count(), 0);
    QVERIFY(!fw.restartedAfterError());
    fw.deviceConnectionState(DEVICE_CONNECTED);
    QCOMPARE(
        rig.messages(),
        QStringList{UPDATE_ERROR + code +
                    "\nNothing was written: the firmware on the controller was started again."});
    QVERIFY(fw.restartedAfterError());
    QCOMPARE(rig.lastStatus(), QStringLiteral("Update error"));
    QCOMPARE(rig.status.last().at(3).toBool(), true);
    QCOMPARE(rig.adbProtocol.count(), 1); // not again: it would drop the controller just found
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_IDLE));
    QVERIFY(!fw.restartPending());
}

void TestFirmwareUpdateFaults::restartNotAnswered()
{
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(FirmwareImageBuilder::plain(FEAD4, FEAD3, 4096), "other.bin"));
    rig.identify(0x90, hex("00 02 09 21 31"), QByteArray());
    fw.handleTimeout();
    QCOMPARE(rig.lastSent(), command(0x21));
    fw.deviceConnectionState(DEVICE_NONE);
    for (int tick = 1; tick < UpdateFwHelper::BOOT_WAIT_TICKS; ++tick)
        fw.handleTimeout();
    QCOMPARE(rig.msgBox.count(), 0);
    fw.handleTimeout();
    // Not claimed as started: the operator is told what to do.
    QCOMPARE(rig.messages(),
             QStringList{UPDATE_ERROR + QStringLiteral("8\nNothing was written, but the controller "
                                                       "did not answer with its firmware. Please "
                                                       "switch it off and on again; if it still "
                                                       "does not answer, repeat the update.")});
    QVERIFY(!fw.restartedAfterError());
    QCOMPARE(rig.status.last().at(3).toBool(), true);
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_IDLE));
    // A late answer changes nothing.
    fw.deviceConnectionState(DEVICE_CONNECTED);
    QCOMPARE(rig.msgBox.count(), 1);
}

void TestFirmwareUpdateFaults::strayBytesIgnored()
{
    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    rig.feed(hex("00 55 F0"));
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_WAIT_BOOT_UNKNOWN));
    rig.identify(0x90, hex("00 02 09 21 31"), QByteArray());
    const int sent = rig.sent.count();
    rig.feed(hex("00 31 CE 7A"));
    QCOMPARE(rig.sent.count(), sent);
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_WRITE_CMD));
    rig.write();
    QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
}

void TestFirmwareUpdateFaults::watchdogAlwaysReportsError()
{
    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    UpdateFwHelper fw;
    Rig rig(&fw);
    // The device model answers the switch back with state 0 at once: the
    // order that used to swallow the report.
    connect(&fw, &UpdateFwHelper::setAdbProtocol, &fw,
            [&fw] { fw.deviceConnectionState(DEVICE_NONE); });
    startUnknown(rig, writeImage(image));
    rig.identify(0x90, hex("00 02 09 21 31"), QByteArray());
    rig.feed(hex("79 79"));
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_PAGE));

    fw.watchDogOverflowObj(0, QStringLiteral("PingHelper"));
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_PAGE));
    fw.watchDogOverflowObj(0, QStringLiteral("UpdateFwHelper"));
    QCOMPARE(rig.messages(), QStringList{UPDATE_ERROR + QStringLiteral("100")});
    QCOMPARE(rig.lastStatus(), QStringLiteral("Update error"));
    QCOMPARE(rig.adbProtocol.count(), 1);
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_IDLE));
    fw.handleTimeout();
    QCOMPARE(rig.msgBox.count(), 1);

    // Not updating: the link goes back to frames, nothing is shown.
    fw.watchDogOverflowObj(0, QStringLiteral("UpdateFwHelper"));
    QCOMPARE(rig.adbProtocol.count(), 2);
    QCOMPARE(rig.msgBox.count(), 1);
}

void TestFirmwareUpdateFaults::deviceLostMidUpdate()
{
    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    rig.identify(0x90, hex("00 02 09 21 31"), QByteArray());
    fw.deviceConnectionState(DEVICE_NONE);
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_IDLE));
    QCOMPARE(rig.messages(), QStringList{UPDATE_ERROR + QStringLiteral("100")});
    QCOMPARE(rig.status.last().at(3).toBool(), true); // the button comes back

    // A pending error keeps its own code when the device goes.
    UpdateFwHelper other;
    Rig rig2(&other);
    startUnknown(rig2, writeImage(FirmwareImageBuilder::plain(FEAD4, FEAD3, 4096), "other.bin"));
    rig2.identify(0x90, hex("00 02 09 21 31"), QByteArray());
    other.deviceConnectionState(DEVICE_NONE);
    // Gone, so nothing to start again.
    QCOMPARE(rig2.messages(), QStringList{UPDATE_ERROR + QStringLiteral("8")});
    QVERIFY(!other.restartedAfterError());
}

QTEST_GUILESS_MAIN(TestFirmwareUpdateFaults)
#include "tst_firmware_update_faults.moc"
