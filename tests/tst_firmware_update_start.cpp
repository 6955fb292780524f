// The updater from its start to the first page: the device's state, the
// bootloader's reset answer and identification, the image checked before the
// reset, and a start from another thread.

#include "base/QueuedCall.h"
#include "base/ThreadStarter.h"
#include "device/MetaTypes.h"
#include "firmware/FirmwareImageBuilder.h"
#include "firmware/UpdateRig.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

// Test cases for the start of an update: every slot after initTestCase builds its own
// UpdateFwHelper, mostly wrapped in a Rig that records what it emits, so no state is carried
// between cases. The only shared items are the temporary directory and the good image written once
// in initTestCase.
class TestFirmwareUpdateStart : public UpdateTestBase
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void startByDeviceState_data();
    void startByDeviceState();
    void resetAnswer_data();
    void resetAnswer();
    void silentBootloaderCountdown();
    void idComplexAlwaysCollects22Bytes();
    void productIdLogged();
    void bootloaderWithoutDeviceSn();
    void shortDeviceSnMeansNoAes();
    void imageCheckedBeforeReset_data();
    void imageCheckedBeforeReset();
    void pollRefusedSendsGet();
    void realignsCommandReading();
    void unknownVersionTakesAnyFile();
    void startFromAnotherThread();
};

void TestFirmwareUpdateStart::initTestCase()
{
    // Registered before any spy or queued connection carries the device and message types;
    // otherwise those arguments could not be recorded or delivered.
    registerZrkMetaTypes();
    QVERIFY(m_dir.isValid());
    // A valid 4096-byte plain image for the FEAD3/FEAD4 identity. Cases that expect the start to
    // get past the file check reuse this path.
    m_goodPath = writeImage(FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096), "good.bin");
    QVERIFY(!m_goodPath.isEmpty());
}

// Only a connected firmware is asked to reset. A running device is refused outright, while no
// device or a device already in its bootloader both lead to the powered-on wait.
void TestFirmwareUpdateStart::startByDeviceState_data()
{
    QTest::addColumn<int>("deviceState");
    QTest::addColumn<uint32_t>("state");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("message");
    QTest::newRow("connected: reset request")
        << int(DEVICE_CONNECTED) << uint32_t(UpdateFwHelper::FW_RESETTING) << "Resetting device"
        << QString();
    // No status text here, so the status-row checks below are skipped and only the refusal message
    // is compared.
    QTest::newRow("running: refused")
        << int(DEVICE_RUNNING) << uint32_t(UpdateFwHelper::FW_IDLE) << QString()
        << "The device is running. Press \"Stop running\" on the control page, or unplug the controller, then update the firmware.";
    QTest::newRow("none: powered-on wait")
        << int(DEVICE_NONE) << uint32_t(UpdateFwHelper::FW_WAIT_BOOT_UNKNOWN)
        << "Waiting for device to connect" << QString();
    QTest::newRow("bootloader state: powered-on wait")
        << int(DEVICE_BOOT_CONNECTED) << uint32_t(UpdateFwHelper::FW_WAIT_BOOT_UNKNOWN)
        << "Waiting for device to connect" << QString();
}

void TestFirmwareUpdateStart::startByDeviceState()
{
    QFETCH(int, deviceState);
    QFETCH(uint32_t, state);
    QFETCH(QString, statusText);
    QFETCH(QString, message);

    UpdateFwHelper fw;
    Rig rig(&fw);
    // The device state must be reported before the press, because updateFwStart decides its path
    // from it.
    fw.deviceConnectionState(Device_State_e(deviceState));
    fw.updateFwStart(m_goodPath);
    QCOMPARE(fw.state(), state);
    // Running exactly when the state has left FW_IDLE, so the refusal row also leaves the page
    // free.
    QCOMPARE(fw.updateFwRunning(), state != UpdateFwHelper::FW_IDLE);
    QCOMPARE(rig.lastStatus(), statusText);
    if (!statusText.isEmpty()) {
        QCOMPARE(rig.status.last().at(1).toBool(), true);  // progress shown
        QCOMPARE(rig.status.last().at(3).toBool(), false); // button disabled
    }
    QCOMPARE(rig.messages(), message.isEmpty() ? QStringList() : QStringList{message});
    // Nothing goes out on the bootloader link at the press: the reset travels as an ADB message,
    // and any poll waits for the first tick.
    QCOMPARE(rig.sent.count(), 0);

    if (state == UpdateFwHelper::FW_RESETTING) {
        QCOMPARE(rig.adb.count(), 1);
        // The reset request is ADB message 0x80 with an empty payload.
        QCOMPARE(rig.adb.at(0).at(0).value<uint8_t>(), uint8_t(0x80));
        QCOMPARE(rig.adb.at(0).at(1).toByteArray(), QByteArray());
        QCOMPARE(rig.adb.at(0).at(2).toBool(), false);
        QCOMPARE(rig.adb.at(0).at(3).toBool(), true);
        QCOMPARE(rig.progress.count(), 1); // busy bar
        // The third argument is 0 here, while the countdown below carries its 200-tick total
        // there, so this bar has no total.
        QCOMPARE(rig.progress.at(0).at(2).toInt(), 0);
        // The link stays on ADB until the reset answer is accepted.
        QCOMPARE(rig.bootProtocol.count(), 0);
    } else if (state == UpdateFwHelper::FW_WAIT_BOOT_UNKNOWN) {
        QCOMPARE(rig.adb.count(), 0);
        QCOMPARE(rig.bootProtocol.count(), 1);
        // The powered-on wait switches the link at once with the flag false; after an accepted
        // reset it is true.
        QCOMPARE(rig.bootProtocol.at(0).at(0).toBool(), false);
    } else {
        QCOMPARE(rig.adb.count(), 0);
        QCOMPARE(rig.bootProtocol.count(), 0);
    }
}

// A reset answer counts only when it is addressed to UpdateFwHelper or to nobody, has id 0x80, and
// its first byte is 0x20. Other receivers or ids leave FW_RESETTING untouched; 0x21 or an empty
// payload ends in FW_ERROR.
void TestFirmwareUpdateStart::resetAnswer_data()
{
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<int>("msgId");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<uint32_t>("state");
    QTest::newRow("accepted") << "UpdateFwHelper" << 0x80 << hex("20")
                              << uint32_t(UpdateFwHelper::FW_WAIT_BOOT_KNOWN);
    QTest::newRow("accepted, empty receiver")
        << QString() << 0x80 << hex("20") << uint32_t(UpdateFwHelper::FW_WAIT_BOOT_KNOWN);
    QTest::newRow("another worker's answer")
        << "PingHelper" << 0x80 << hex("20") << uint32_t(UpdateFwHelper::FW_RESETTING);
    QTest::newRow("another id") << "UpdateFwHelper" << 0x23 << hex("20")
                                << uint32_t(UpdateFwHelper::FW_RESETTING);
    QTest::newRow("refused") << "UpdateFwHelper" << 0x80 << hex("21")
                             << uint32_t(UpdateFwHelper::FW_ERROR);
    QTest::newRow("empty answer") << "UpdateFwHelper" << 0x80 << QByteArray()
                                  << uint32_t(UpdateFwHelper::FW_ERROR);
}

void TestFirmwareUpdateStart::resetAnswer()
{
    QFETCH(QString, receiver);
    QFETCH(int, msgId);
    QFETCH(QByteArray, payload);
    QFETCH(uint32_t, state);

    UpdateFwHelper fw;
    Rig rig(&fw);
    fw.deviceConnectionState(DEVICE_CONNECTED);
    fw.updateFwStart(m_goodPath);

    ADB_Protocol::ADB_MSG msg;
    msg.msgId = uint8_t(msgId);
    msg.length = uint32_t(payload.size());
    // The payload is copied into the message's fixed data buffer; every row's payload is at most
    // one byte.
    memcpy(msg.data, payload.constData(), size_t(payload.size()));
    fw.receiveAdbMessageObj(receiver, msg);
    QCOMPARE(fw.state(), state);

    if (state == UpdateFwHelper::FW_WAIT_BOOT_KNOWN) {
        QCOMPARE(rig.answered.count(), 1);
        QCOMPARE(rig.bootProtocol.count(), 1);
        QCOMPARE(rig.bootProtocol.at(0).at(0).toBool(), true);
        QCOMPARE(rig.lastStatus(), QStringLiteral("Device auto-connection"));
        // The controller is in its bootloader now: polled every tick.
        fw.deviceConnectionState(DEVICE_BOOT_RUN);
        fw.handleTimeout();
        // The poll is sent as F0 0F on the tick after the bootloader state is reported.
        QCOMPARE(rig.lastSent(), hex("F0 0F"));
        QCOMPARE(rig.sent.last().at(1).toBool(), true);  // poll type
        QCOMPARE(rig.sent.last().at(2).toBool(), false); // no answer awaited
        // 0x79 acknowledges the poll: the poll is finished with true, and GET follows as 00 FF,
        // the command byte and its complement (0x00 ^ 0xFF).
        rig.feed(hex("79"));
        QCOMPARE(rig.finishPoll.count(), 1);
        QCOMPARE(rig.finishPoll.at(0).at(0).toBool(), true);
        QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_GET));
        QCOMPARE(rig.lastSent(), hex("00 FF"));
    } else if (state == UpdateFwHelper::FW_ERROR) {
        // Refused: ended with a message rather than a page locked for good.
        QVERIFY(!fw.updateFwRunning());
        // The error is reported on the next tick, not during the refused answer; its code 0x80
        // appears as "80".
        fw.handleTimeout();
        QCOMPARE(rig.messages(), QStringList{UPDATE_ERROR + QStringLiteral("80")});
        QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_IDLE));
    } else {
        QCOMPARE(rig.bootProtocol.count(), 0);
        QVERIFY(fw.updateFwRunning());
    }

    // An answer to nothing the updater asked for never switches the link.
    UpdateFwHelper idle;
    QSignalSpy idleBoot(&idle, &UpdateFwHelper::setBootloaderProtocol);
    // The same message, sent to a helper that never started, must not switch the link to the
    // bootloader.
    idle.receiveAdbMessageObj(receiver, msg);
    QCOMPARE(idle.state(), uint32_t(UpdateFwHelper::FW_IDLE));
    QCOMPARE(idleBoot.count(), 0);
}

void TestFirmwareUpdateStart::silentBootloaderCountdown()
{
    UpdateFwHelper fw;
    Rig rig(&fw);
    // No device state is reported first, so the press takes the powered-on wait and polls on each
    // tick.
    fw.updateFwStart(m_goodPath);
    for (int tick = 1; tick < UpdateFwHelper::BOOT_WAIT_TICKS; ++tick)
        fw.handleTimeout();
    // 199 ticks, each sending one F0 0F poll and one progress update.
    QCOMPARE(rig.sent.count(), 199);
    for (const auto &args : rig.sent)
        QCOMPARE(args.at(0).toByteArray(), hex("F0 0F"));
    QCOMPARE(rig.progress.count(), 199);
    // The label counts down in seconds of 20 ticks: tick 1 shows 10 s, tick 20 leaves 180 ticks
    // and shows 9 s, and tick 199 shows 1 s.
    QCOMPARE(rig.progress.at(0).at(3).toString(), QStringLiteral("10 s"));
    QCOMPARE(rig.progress.at(19).at(3).toString(), QStringLiteral("9 s"));
    QCOMPARE(rig.progress.at(198).at(0).toInt(), 199);
    QCOMPARE(rig.progress.at(198).at(2).toInt(), 200);
    QCOMPARE(rig.progress.at(198).at(3).toString(), QStringLiteral("1 s"));
    QVERIFY(fw.updateFwRunning());
    QCOMPARE(rig.msgBox.count(), 0);

    // Reaching BOOT_WAIT_TICKS sends no further poll. The wait ends with a message and a single
    // switch back to ADB.
    fw.handleTimeout(); // the 200th tick
    QCOMPARE(rig.sent.count(), 199);
    QCOMPARE(rig.lastStatus(), QStringLiteral("Device was not connected"));
    QCOMPARE(rig.status.last().at(3).toBool(), true);
    QCOMPARE(rig.messages(), QStringList{QStringLiteral("Device was not connected")});
    QCOMPARE(rig.adbProtocol.count(), 1);
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_IDLE));
    // A further tick must not raise a second message box.
    fw.handleTimeout();
    QCOMPARE(rig.msgBox.count(), 1);
}

void TestFirmwareUpdateStart::idComplexAlwaysCollects22Bytes()
{
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, m_goodPath);
    rig.feed(hex("79"));
    // GET reply: version 0x90 followed by the supported command bytes.
    rig.feed(reply(hex("90 00 02 09 21 31")));
    // The product id reply; 13 04 is read low byte first, giving 0x0413.
    rig.feed(reply(hex("13 04")));
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_GET_ID_COMPLEX));

    // Length byte 10, but 22 data bytes follow; the 11th is not taken for the closing ACK.
    QByteArray data = idComplex(0x79, 0x79);
    // Both bytes look like ACKs. They still end up in the data, where they form uid1 as 0x7979.
    data[10] = char(0x79);
    data[11] = char(0x79);
    rig.feed(hex("79 0A") + data);
    // After all 22 data bytes the reader waits for the closing ACK and has not yet moved on.
    QCOMPARE(fw.replyPhase(), uint32_t(UpdateFwHelper::REPLY_END_ACK));
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_GET_ID_COMPLEX));
    QCOMPARE(fw.identity().fead3, uint8_t(0x79));
    QCOMPARE(fw.identity().flashSizeKb, FLASH_KB);
    QCOMPARE(fw.identity().uid1, 0x7979u);
    rig.feed(hex("79"));
    // Only the closing 0x79 advances the updater to the serial-number request, 0xA4.
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_GET_SN));
    QCOMPARE(rig.lastSent(), command(0xA4));
}

void TestFirmwareUpdateStart::productIdLogged()
{
    UpdateFwHelper fw;
    // QTest fails the case if this exact debug line is not emitted.
    QTest::ignoreMessage(QtDebugMsg, "UPDATE_FW_HELPER: PID: 1043");
    fw.updateIdParams(hex("13 04"));
    // 0x13 + 0x04 × 256 = 19 + 1024 = 1043.
    QCOMPARE(fw.identity().productId, 1043u);
}

void TestFirmwareUpdateStart::bootloaderWithoutDeviceSn()
{
    // Not listed, sent all the same, refused; writing waits for the refusal so
    // that no write command overlaps it, and the page retry stays available.
    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    rig.feed(hex("79"));
    // Version 0x91, whose command list lacks 0xA4.
    rig.feed(reply(hex("91 00 02 09 21 31 A0 A1")));
    rig.feed(reply(hex("13 04")));
    rig.feed(reply(idComplex()));
    QCOMPARE(rig.lastSent(), command(0xA4));
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_GET_SN));
    // The refusal of 0xA4 leaves AES off, and the first write command 0x31 follows it.
    rig.feed(hex("1F"));
    QCOMPARE(rig.lastSent(), command(0x31));
    QVERIFY(!fw.identity().aesPresent);

    // The write is driven with a predicate that singles out page 3, yet the flash read back must
    // still equal the whole image.
    const Written flash = rig.write([](int page) { return page == 3; });
    QCOMPARE(flashImage(flash), image);
    QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
}

void TestFirmwareUpdateStart::shortDeviceSnMeansNoAes()
{
    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    // Twelve bytes, the last one non-zero: no AES flag in it.
    rig.identify(0x91, hex("00 02 09 21 31 A0 A1 A4"), hex("11111111 22222222 33333301"));
    QVERIFY(!fw.identity().aesPresent);
    QCOMPARE(rig.lastSent(), command(0x31));
    rig.write();
    QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
}

void TestFirmwareUpdateStart::imageCheckedBeforeReset_data()
{
    // Only what holds for every bootloader; the rest waits for its identity.
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("openable");
    // The file is grown by resize to this size, so the check can only judge the size, never the
    // content.
    QTest::addColumn<qint64>("sparseSize"); // > 0: a file of this size, its bytes never read
    QTest::addColumn<QString>("code");
    const QByteArray plain = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    QTest::newRow("missing file") << plain << false << qint64(0) << "20";
    // An empty file gives code 1.
    QTest::newRow("empty file") << QByteArray() << true << qint64(0) << "1";
    // 64 MiB plus one byte gives code 2.
    QTest::newRow("larger than any flash")
        << QByteArray() << true << qint64(64 * 1024 * 1024 + 1) << "2";
}

void TestFirmwareUpdateStart::imageCheckedBeforeReset()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, openable);
    QFETCH(qint64, sparseSize);
    QFETCH(QString, code);
    const QString path = openable ? writeImage(image, QStringLiteral("checked.bin"))
                                  : m_dir.filePath(QStringLiteral("missing"));
    if (sparseSize > 0)
        QVERIFY(QFile::resize(path, sparseSize));
    // The file check comes before the device state matters, so both states must stop in the same
    // way.
    for (const Device_State_e deviceState : {DEVICE_CONNECTED, DEVICE_NONE}) {
        UpdateFwHelper fw;
        Rig rig(&fw);
        fw.deviceConnectionState(deviceState);
        fw.updateFwStart(path);
        // Neither the reset request nor the switch to the bootloader: the controller stays as it
        // is.
        QCOMPARE(rig.adb.count(), 0);
        QCOMPARE(rig.bootProtocol.count(), 0);
        QCOMPARE(rig.adbProtocol.count(), 0);
        QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_IDLE));
        QVERIFY(!fw.updateFwRunning());
        QCOMPARE(rig.messages(), QStringList{UPDATE_ERROR + code});
        QCOMPARE(rig.lastStatus(), QStringLiteral("Update error"));
        QCOMPARE(rig.status.last().at(3).toBool(), true);
        fw.handleTimeout();
        QCOMPARE(rig.sent.count(), 0);
        QCOMPARE(rig.msgBox.count(), 1);
    }
    // checkImageFile is static and returns the same code, read as hex: "20" is 0x20, which is 32.
    QCOMPARE(UpdateFwHelper::checkImageFile(path), uint32_t(code.toUInt(nullptr, 16)));
}

void TestFirmwareUpdateStart::pollRefusedSendsGet()
{
    // A bootloader that does not know the poll refuses it: answered all the same.
    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    // 0x1F refuses the poll, yet the poll is finished, counted as answered, and GET is sent
    // anyway.
    rig.feed(hex("1F"));
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_GET));
    QCOMPARE(rig.lastSent(), command(0x00));
    QCOMPARE(rig.finishPoll.count(), 1);
    QCOMPARE(rig.answered.count(), 1);
    rig.feed(reply(hex("90 00 02 09 21 31")));
    rig.feed(reply(hex("13 04")));
    rig.feed(reply(idComplex()));
    // For version 0x90, 0x1F here refuses the 0xA4 request, after which writing proceeds.
    rig.feed(hex("1F"));
    QCOMPARE(flashImage(rig.write()), image);
    QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
}

void TestFirmwareUpdateStart::realignsCommandReading()
{
    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    // After the realigning byte, whatever arrives while the line drains is not
    // read; the poll then asks again.
    const auto drainThenPoll = [](Rig &rig, const QByteArray &stray) {
        QCOMPARE(rig.lastSent(), hex("55"));
        QCOMPARE(rig.sent.last().at(2).toBool(), false); // no answer is certain
        const int sent = rig.sent.count();
        rig.feed(stray);
        for (int i = 1; i < UpdateFwHelper::REALIGN_WAIT_TICKS; ++i)
            rig.fw->handleTimeout();
        QCOMPARE(rig.sent.count(), sent);
        QVERIFY(rig.fw->updateFwRunning());
        rig.fw->handleTimeout();
        QCOMPARE(rig.lastSent(), hex("F0 0F"));
    };
    {
        // GET refused: one byte, a quiet line and the poll again.
        UpdateFwHelper fw;
        Rig rig(&fw);
        startUnknown(rig, writeImage(image));
        rig.feed(hex("79"));
        QCOMPARE(rig.lastSent(), command(0x00));
        // The GET is refused, which starts the realign.
        rig.feed(hex("1F"));
        drainThenPoll(rig, hex("1F 79 0F"));
        rig.feed(hex("79"));
        QCOMPARE(rig.lastSent(), command(0x00));
        rig.feed(reply(hex("90 00 02 09 21 31")));
        rig.feed(reply(hex("13 04")));
        rig.feed(reply(idComplex()));
        rig.feed(hex("1F"));
        rig.write();
        QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
    }
    {
        // The answer came after the first byte, so the link took it for the echo
        // and passed on the echo of the second byte. For the poll that is its
        // answer, and GET follows; for GET it is a failed command.
        UpdateFwHelper fw;
        Rig rig(&fw);
        startUnknown(rig, writeImage(image));
        // 0x0F is taken as the poll's answer, so GET follows.
        rig.feed(hex("0F"));
        QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_GET));
        QCOMPARE(rig.lastSent(), command(0x00));
        QCOMPARE(rig.finishPoll.count(), 1);
        // For GET, 0xFF counts as a failed command, so the realign starts again.
        rig.feed(hex("FF"));
        drainThenPoll(rig, QByteArray());
    }
    {
        // Bounded: a bootloader that refuses every poll and every GET ends in 0x80.
        UpdateFwHelper fw;
        Rig rig(&fw);
        startUnknown(rig, writeImage(image));
        // Each round refuses the poll, then GET, then drains. After REALIGN_TRIES rounds, the next
        // refusals end the update instead of realigning again.
        for (int i = 0; i < UpdateFwHelper::REALIGN_TRIES; ++i) {
            rig.feed(hex("1F"));
            QCOMPARE(rig.lastSent(), command(0x00));
            rig.feed(hex("1F"));
            drainThenPoll(rig, QByteArray());
        }
        rig.feed(hex("1F 1F"));
        QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_ERROR));
        QCOMPARE(fw.errorCode(), uint32_t(FW_ERR_NACK));
    }
}

void TestFirmwareUpdateStart::unknownVersionTakesAnyFile()
{
    // Neither a size rule nor a checksum for a bootloader other than 0x90 and 0x91.
    QByteArray image(1000, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image, QStringLiteral("any.bin")));
    // 0x92 is neither 0x90 nor 0x91, so neither the size rule nor the checksum is applied.
    rig.identify(0x92, hex("00 02 09 21 31"), QByteArray());
    QCOMPARE(rig.lastSent(), command(0x31));
    const Written flash = rig.write();
    // The 1000 bytes take four pages. The flash covers whole pages, so it is compared only up to
    // the image's length.
    QCOMPARE(flash.pagesSent, 4);
    QCOMPARE(flashImage(flash).left(image.size()), image);
    QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
}

void TestFirmwareUpdateStart::startFromAnotherThread()
{
    QThread thread;
    // Created without a parent so that it can be moved to the thread; the finished connection
    // deletes it there.
    auto *fw = new UpdateFwHelper;
    fw->moveToThread(&thread);
    connect(&thread, &QThread::finished, fw, &QObject::deleteLater);
    // Counted on this thread (queued), never written from the other one.
    int bootSwitches = 0;
    QStringList statusTexts;
    // The receiver is this object on the test thread, so these lambdas run queued and the counters
    // are only touched here.
    connect(fw, &UpdateFwHelper::setBootloaderProtocol, this, [&] { ++bootSwitches; });
    connect(fw, &UpdateFwHelper::on_updateFwState, this,
            [&](const QString &text) { statusTexts << text; });
    ThreadStarter::start(thread);
    // A failed check returns early: still stop and join the thread.
    const auto stop = qScopeGuard([&thread] {
        ThreadStarter::quit(thread);
        ThreadStarter::wait(thread, QDeadlineTimer(10000));
    });

    fw->updateFwStart(m_goodPath);
    // Running from the press on, also while the start is being taken over there.
    std::atomic<bool> started{false};
    // The queued call runs on the worker only after the start queued before it. Until then the
    // loop checks that running is already true, right from the press.
    QueuedCall::invoke(fw, [&started] { started = true; });
    while (!started.load())
        QVERIFY(fw->updateFwRunning());
    // QTRY_COMPARE spins the event loop, which delivers the queued signals from the worker.
    QTRY_COMPARE(bootSwitches, 1);
    QCOMPARE(statusTexts, QStringList{QStringLiteral("Waiting for device to connect")});
    QCOMPARE(fw->state(), uint32_t(UpdateFwHelper::FW_WAIT_BOOT_UNKNOWN));

    // A second press while one runs changes nothing.
    fw->updateFwStart(QStringLiteral("/other.bin"));
    std::atomic<bool> drained{false};
    // Once this runs on the worker, the second press has been handled. processEvents then delivers
    // any signal it queued back here before counting.
    QueuedCall::invoke(fw, [&drained] { drained = true; });
    QTRY_VERIFY(drained.load());
    QCoreApplication::processEvents();
    QCOMPARE(bootSwitches, 1);
    QVERIFY(fw->updateFwRunning());
}

// Builds a QCoreApplication-based main, with no GUI, that runs every slot.
QTEST_GUILESS_MAIN(TestFirmwareUpdateStart)
#include "tst_firmware_update_start.moc"
