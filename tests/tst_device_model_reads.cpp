// The device model reading a controller: the items it asks for and asks
// again, answers stored and shown or refused, and partial reads.

#include "device/DeviceModelRig.h"
#include "device/MetaTypes.h"

#include <QLibraryInfo>
#include <QtTest>

#include <cstring>

// Each slot runs as its own Qt Test case on a fresh Device. Most start with createDevice(serial,
// fw_h, fw_m, fw_l, hwBuild, address), the argument order the first test checks field by field.
// requestedIds(reads) sees only the requests made since its previous call on the same spy, as the
// successive comparisons below show.
class TestDeviceModelReads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first case, so the record types read back from spy arguments with
    // value<T>() and carried by queued connections are known to the meta-type system.
    void initTestCase() { registerZrkMetaTypes(); }
    void createDeviceAnnouncesAndReadsFiveItems();
    void pendingItemsAreRequestedAgain();
    void answersForOthersAreIgnored();
    void readAnswersAreStoredAndShown();
    void invalidRecordsAreNotStored_data();
    void invalidRecordsAreNotStored();
    void rejectedReadsAreAskedAgainThenGivenUp();
    void readSettingsShowsWithoutWritingBack();
    void confirmedWordIsShownWhenAsked();
    void motorNameComesFromDatabase();
    void noReadsAskedAgainWithoutApplicationFirmware_data();
    void noReadsAskedAgainWithoutApplicationFirmware();
    void partialReadsReplacePendingItems();
};

// createDevice with serial 123456, firmware 2.5.7, hardware build 42 and address 3 announces the
// device, then asks for all five items in one fixed order.
void TestDeviceModelReads::createDeviceAnnouncesAndReadsFiveItems()
{
    Device dev;
    QSignalSpy order(&dev, &Device::setDeviceAddress);
    QSignalSpy state(&dev, &Device::deviceConnectionStateChanged);
    QSignalSpy shown(&dev, &Device::on_connectionChanged);
    QSignalSpy reads(&dev, &Device::sendAdbMessageObj);

    // Every emission is recorded in one list to check the order.
    QStringList sequence;
    connect(&dev, &Device::setDeviceAddress,
            [&](uint8_t a) { sequence << QStringLiteral("addr %1").arg(a); });
    connect(&dev, &Device::deviceConnectionStateChanged,
            [&](Device_State_e s) { sequence << QStringLiteral("state %1").arg(s); });
    connect(&dev, &Device::on_connectionChanged, [&](uint32_t a, Device_State_e s, Device_FW_s) {
        sequence << QStringLiteral("shown %1 %2").arg(a).arg(s);
    });
    connect(&dev, &Device::sendAdbMessageObj, [&](uint8_t id, QByteArray, bool, bool) {
        // Printed in base 16 without a prefix, so "read 46" stands for id 0x46.
        sequence << QStringLiteral("read %1").arg(id, 0, 16);
    });

    dev.createDevice(123456, 2, 5, 7, 42, 3);

    // Address first, then state 1, then the displayed address and state, and only after that the
    // five reads: 0x46, 0x44, 0x40, 0x31, 0x48.
    QCOMPARE(sequence, (QStringList{"addr 3", "state 1", "shown 3 1", "read 46", "read 44",
                                    "read 40", "read 31", "read 48"}));
    QCOMPARE(requestedIds(reads), (QList<int>{0x46, 0x44, 0x40, 0x31, 0x48}));
    QCOMPARE(dev.state(), DEVICE_CONNECTED);
    QCOMPARE(dev.getSerialNumber(), 123456u);
    QCOMPARE(dev.hwBuild(), 42u);
    QCOMPARE(dev.deviceAddress(), uint8_t(3));
    QCOMPARE(dev.linkAddress(), uint8_t(3));
    // 0x1F is five low bits, one for each item still awaiting its answer.
    QCOMPARE(dev.pendingItems(), uint16_t(0x1F));
    // The third argument of on_connectionChanged carries the firmware version split into its three
    // parts.
    const Device_FW_s fw = shown.at(0).at(2).value<Device_FW_s>();
    QCOMPARE(fw.fw_h, uint8_t(2));
    QCOMPARE(fw.fw_m, uint8_t(5));
    QCOMPARE(fw.fw_l, uint8_t(7));
    QCOMPARE(state.count(), 1);
    QCOMPARE(order.count(), 1);
}

void TestDeviceModelReads::pendingItemsAreRequestedAgain()
{
    Device dev;
    QSignalSpy reads(&dev, &Device::sendAdbMessageObj);
    dev.createDevice(1, 1, 0, 0, 0, 1);
    // Drops the five initial requests so that only later requests are counted.
    reads.clear();

    // After each answer every item still pending goes out again.
    dev.receiveAdbMessageObj("Device", answer(0x46, bytesOf(Device::defaultPwmInParams())));
    // A good answer for 0x46 clears its bit, and the four still pending go out again in the usual
    // order.
    QCOMPARE(requestedIds(reads), (QList<int>{0x44, 0x40, 0x31, 0x48}));
    dev.receiveAdbMessageObj("Device", answer(0x40, QByteArray(16, '\0')));
    QCOMPARE(requestedIds(reads), (QList<int>{0x44, 0x31, 0x48}));

    // Every unanswered read is told by its own timeout: that item goes out again.
    dev.watchDogOverflowObj(0x44, "Device");
    // Unlike an answer, a timeout resends only its own item, not everything pending.
    QCOMPARE(requestedIds(reads), (QList<int>{0x44}));
    dev.watchDogOverflowObj(0x31, "Device");
    QCOMPARE(requestedIds(reads), (QList<int>{0x31}));
    dev.watchDogOverflowObj(0x40, "Device"); // answered already
    QCOMPARE(reads.count(), 0);

    // Another worker's timeout is none of the model's business.
    dev.watchDogOverflowObj(0x23, "PingHelper");
    QCOMPARE(reads.count(), 0);

    dev.receiveAdbMessageObj("Device", answer(0x44, bytesOf(motionWord(10, 50))));
    // Twelve bytes are enough for the user record; the data rows below refuse eleven as short.
    dev.receiveAdbMessageObj("Device", answer(0x31, QByteArray(12, '\0')));
    // Clears the requests from the two answers above, so the final answer is judged on its own.
    reads.clear();
    dev.receiveAdbMessageObj("Device", answer(0x48, hex("10 00 00 00")));
    QCOMPARE(reads.count(), 0);
    // All five answered, so the pending mask is empty and the last answer sends nothing.
    QCOMPARE(dev.pendingItems(), uint16_t(0));

    // Nothing pending: a late timeout or a duplicate answer requests nothing.
    dev.watchDogOverflowObj(0x48, "Device");
    dev.receiveAdbMessageObj("Device", answer(0x44, bytesOf(motionWord(10, 50))));
    QCOMPARE(reads.count(), 0);
}

// An answer counts only when it names "Device" as its receiver and carries one of the five ids.
// Here the wrong name, an empty name and id 0x45 leave the pending mask at 0x1F and keep the
// default acceleration of 10.
void TestDeviceModelReads::answersForOthersAreIgnored()
{
    Device dev;
    dev.createDevice(1, 1, 0, 0, 0, 1);
    QSignalSpy reads(&dev, &Device::sendAdbMessageObj);
    QSignalSpy motion(&dev, &Device::ui_fillMotionParams);

    dev.receiveAdbMessageObj("ParamsHelper", answer(0x44, bytesOf(motionWord(20, 70))));
    dev.receiveAdbMessageObj(QString(), answer(0x44, bytesOf(motionWord(20, 70))));
    dev.receiveAdbMessageObj("Device", answer(0x45, hex("20")));
    QCOMPARE(motion.count(), 0);
    QCOMPARE(reads.count(), 0);
    QCOMPARE(dev.pendingItems(), uint16_t(0x1F));
    QCOMPARE(uint32_t(dev.motionParams().acceleration), 10u);
}

void TestDeviceModelReads::readAnswersAreStoredAndShown()
{
    Device dev;
    dev.createDevice(1, 1, 0, 0, 0, 1);
    QSignalSpy motionShown(&dev, &Device::ui_fillMotionParams);
    QSignalSpy pwmShown(&dev, &Device::ui_fillPwmInParams);
    QSignalSpy gains(&dev, &Device::setControllerParams);
    QSignalSpy userChanged(&dev, &Device::ui_changeUserMotorParams);
    QSignalSpy hours(&dev, &Device::ui_fillMotorHours);
    QSignalSpy name(&dev, &Device::ui_fillMotorName);

    SET_MOTION_PARAMS motion = motionWord(30, 70);
    motion.Kp = 2048;
    motion.Ki = 300;
    motion.deviceAddress = 5;
    // A complete motion word is stored, shown once, and its Kp and Ki (2048 and 300 here) go to
    // setControllerParams as two uint32_t values.
    dev.receiveAdbMessageObj("Device", answer(0x44, bytesOf(motion)));
    QCOMPARE(motionShown.count(), 1);
    const SET_MOTION_PARAMS shown = motionShown.at(0).at(0).value<SET_MOTION_PARAMS>();
    QCOMPARE(bytesOf(shown), bytesOf(motion));
    // The second argument false tells the window to show the word without writing it back.
    QCOMPARE(motionShown.at(0).at(1).toBool(), false);
    QCOMPARE(gains.count(), 1);
    QCOMPARE(gains.at(0).at(0).value<uint32_t>(), 2048u);
    QCOMPARE(gains.at(0).at(1).value<uint32_t>(), 300u);

    SET_PWM_IN_PARAMS pwm = pwmWord(90, 150, 210, 10);
    pwm.digitalControl = 1;
    pwm.scale = 100;
    dev.receiveAdbMessageObj("Device", answer(0x46, bytesOf(pwm)));
    QCOMPARE(pwmShown.count(), 1);
    QCOMPARE(bytesOf(pwmShown.at(0).at(0).value<SET_PWM_IN_PARAMS>()), bytesOf(pwm));
    // A release library makes the window write the fields back.
    QCOMPARE(pwmShown.at(0).at(1).toBool(), !QLibraryInfo::isDebugBuild());
    // Follows the digitalControl field of the stored PWM word, set to 1 above.
    QVERIFY(dev.isDigitalControl());

    // Four floats, 16 bytes: the identification part that starts MOTOR_TOTAL.
    const MOTOR_Ident_Params ident{0.125f, 0.0001f, 0.00015f, 0.0031f};
    dev.receiveAdbMessageObj("Device", answer(0x40, bytesOf(ident)));
    _MOTOR_User_Params_ user{};
    user.voltage_scale = 168;
    user.maxFrequency = 1200;
    user.maxMotorCurrent = 300;
    user.polePairs = 7;
    user.validData = 1;
    user.fluxFrequency = 146;
    user.indResCurrent = 1500;
    user.idCurrent = 1500;
    // The user record fills the rest of MOTOR_TOTAL, right after the 16 identification bytes, and
    // announces the change once.
    dev.receiveAdbMessageObj("Device", answer(0x31, bytesOf(user)));
    QCOMPARE(userChanged.count(), 1);
    const MOTOR_TOTAL motor = dev.getMotorParams();
    QCOMPARE(bytesOf(motor).left(16), bytesOf(ident));
    QCOMPARE(bytesOf(motor).mid(16), bytesOf(user));

    // 0x12345678 seconds, little-endian; the motor name is looked up after it.
    dev.receiveAdbMessageObj("Device", answer(0x48, hex("78 56 34 12")));
    QCOMPARE(hours.count(), 1);
    QCOMPARE(hours.at(0).at(0).value<uint32_t>(), 0x12345678u);
    QCOMPARE(dev.motorHours(), 0x12345678u);
    QCOMPARE(name.count(), 1);
    QCOMPARE(name.at(0).at(0).toString(), QString()); // no database connected
    // The hours were the last of the five, so nothing is left pending.
    QCOMPARE(dev.pendingItems(), uint16_t(0));
}

// Each row gives an item id, the raw bytes answered, the debug line expected in the log (empty
// means none is checked) and whether the bytes are kept.
void TestDeviceModelReads::invalidRecordsAreNotStored_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("stored");

    // A complete word is the controller's whatever it holds: kept, shown, only
    // the debug line marks it. Refused and short answers are no word at all.
    QTest::newRow("brake 60") << 0x44 << bytesOf(motionWord(10, 60)) << "DEVICE: motion wrong"
                              << true;
    QTest::newRow("acceleration 1200")
        << 0x44 << bytesOf(motionWord(12, 50)) << "DEVICE: motion wrong" << true;
    QTest::newRow("reserved bit") << 0x44 << bytesOf(motionWord(10, 90, 1))
                                  << "DEVICE: motion wrong" << true;
    // A one-byte answer is a refusal; the log line reports its length as 1.
    QTest::newRow("motion refused") << 0x44 << hex("21") << "DEVICE: motion short 1" << false;
    // Seven bytes, one less than a whole motion word, give "short 7".
    QTest::newRow("motion short") << 0x44 << bytesOf(motionWord(10, 90)).left(7)
                                  << "DEVICE: motion short 7" << false;
    QTest::newRow("valid motion") << 0x44 << bytesOf(motionWord(10, 90)) << QString() << true;
    QTest::newRow("bipolar") << 0x46 << bytesOf(pwmWord(100, 150, 200, 15, 1))
                             << "DEVICE: motion pwm in" << true;
    QTest::newRow("dead zone 4") << 0x46 << bytesOf(pwmWord(100, 150, 200, 4))
                                 << "DEVICE: motion pwm in" << true;
    QTest::newRow("pwm in refused") << 0x46 << hex("21") << "DEVICE: pwm in short 1" << false;
    QTest::newRow("pwm in short") << 0x46 << bytesOf(pwmWord(100, 150, 200, 15)).left(4)
                                  << "DEVICE: pwm in short 4" << false;
    QTest::newRow("valid pwm in") << 0x46 << bytesOf(pwmWord(100, 150, 200, 15)) << QString()
                                  << true;
    // The motor's records and hours: a refusal is no zero.
    QTest::newRow("motor ident refused")
        << 0x40 << hex("21") << "DEVICE: motor ident params short 1" << false;
    // Fifteen bytes, one short of the 16-byte identification record.
    QTest::newRow("motor ident short")
        << 0x40 << QByteArray(15, '\x11') << "DEVICE: motor ident params short 15" << false;
    QTest::newRow("motor user refused")
        << 0x31 << hex("21") << "DEVICE: motor user params short 1" << false;
    // Eleven bytes, one short of the 12-byte user record.
    QTest::newRow("motor user short")
        << 0x31 << QByteArray(11, '\x11') << "DEVICE: motor user params short 11" << false;
    QTest::newRow("motor hours refused")
        << 0x48 << hex("21") << "DEVICE: motor hours short 1" << false;
    // Two bytes against the four that the hours need.
    QTest::newRow("motor hours short")
        << 0x48 << hex("2100") << "DEVICE: motor hours short 2" << false;
}

void TestDeviceModelReads::invalidRecordsAreNotStored()
{
    QFETCH(int, id);
    QFETCH(QByteArray, record);
    QFETCH(QString, line);
    QFETCH(bool, stored);

    // Maps the row's id to its data bit; any id other than the first four falls to the hours bit,
    // so rows must use only the five item ids.
    const uint16_t bit = id == 0x46   ? Device::DATA_PWM_IN
                         : id == 0x44 ? Device::DATA_MOTION
                         : id == 0x40 ? Device::DATA_MOTOR_IDENT
                         : id == 0x31 ? Device::DATA_MOTOR_USER
                                      : Device::DATA_MOTOR_HOURS;
    Device dev;
    dev.createDevice(1, 1, 0, 0, 0, 1);
    QSignalSpy reads(&dev, &Device::sendAdbMessageObj);
    QSignalSpy motionShown(&dev, &Device::ui_fillMotionParams);
    QSignalSpy pwmShown(&dev, &Device::ui_fillPwmInParams);
    QSignalSpy gains(&dev, &Device::setControllerParams);
    QSignalSpy hoursShown(&dev, &Device::ui_fillMotorHours);
    QSignalSpy userShown(&dev, &Device::ui_changeUserMotorParams);
    QSignalSpy failed(&dev, &Device::ui_readFailed);
    // Collects the debug output so that log.contains can look for the row's line.
    LogCapture log;
    // The receive buffer held a whole record before: a short answer must not
    // pass its stale tail off as read.
    ADB_Protocol::ADB_MSG msg = answer(uint8_t(id), QByteArray(16, '\x7f'));
    // Only the record's bytes overwrite the 0x7f filler and the length says how many count; a
    // model that read past the length would take 0x7f bytes as data.
    std::memcpy(msg.data, record.constData(), size_t(record.size()));
    msg.length = uint32_t(record.size());
    dev.receiveAdbMessageObj("Device", msg);
    if (!line.isEmpty())
        QVERIFY(log.contains(line));

    // The defaults are what a model with nothing stored still reports, so a refused answer must
    // leave them as they are.
    const QByteArray motionBefore = bytesOf(Device::defaultMotionParams());
    const QByteArray pwmBefore = bytesOf(Device::defaultPwmInParams());
    if (stored) {
        // Every stored row is a motion or PWM word, and the stored word must equal the answered
        // bytes exactly, even when the check rejects them.
        QCOMPARE(id == 0x44 ? bytesOf(dev.motionParams()) : bytesOf(dev.pwmInParams()), record);
        QCOMPARE(motionShown.count() + pwmShown.count(), 1);
        // Shown as read, but never written back by the page unless valid.
        if (id == 0x46 && !line.isEmpty())
            QVERIFY(!pwmShown.at(0).at(1).toBool());
        // Gains come only from a motion word.
        QCOMPARE(gains.count(), id == 0x44 ? 1 : 0);
        // A stored answer, valid or not, is not asked for again.
        QVERIFY(!requestedIds(reads).contains(id));
        QVERIFY(dev.readItems() & bit);
        return;
    }
    // Not stored, not shown (so never written back), not handed to the tuning;
    // asked again, and given up on after the third time.
    QCOMPARE(bytesOf(dev.motionParams()), motionBefore);
    QCOMPARE(bytesOf(dev.pwmInParams()), pwmBefore);
    // No motor record was stored, so every motor field stays zero.
    QCOMPARE(bytesOf(dev.getMotorParams()), bytesOf(MOTOR_TOTAL{}));
    QCOMPARE(dev.motorHours(), 0u);
    QCOMPARE(motionShown.count() + pwmShown.count() + hoursShown.count() + userShown.count(), 0);
    QCOMPARE(gains.count(), 0);
    QVERIFY(requestedIds(reads).contains(id));
    QVERIFY(dev.pendingItems() & bit);
    // The same bad answer twice more: three in all give the item up.
    dev.receiveAdbMessageObj("Device", msg);
    dev.receiveAdbMessageObj("Device", msg);
    // The given-up item is reported once, with its bit as the argument.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).value<uint16_t>(), bit);
    QVERIFY(dev.failedItems() & bit);
    // A given-up item counts neither as read nor through isRead.
    QVERIFY(!(dev.readItems() & bit));
    QVERIFY(!dev.isRead(bit));
    QCOMPARE(dev.motorHours(), 0u);
    QCOMPARE(hoursShown.count(), 0);
}

void TestDeviceModelReads::rejectedReadsAreAskedAgainThenGivenUp()
{
    Device dev;
    dev.createDevice(1, 1, 0, 0, 0, 1);
    QSignalSpy reads(&dev, &Device::sendAdbMessageObj);
    // Unlike a good answer, a refusal resends only the refused item, not the other four pending
    // ones.
    dev.receiveAdbMessageObj("Device", answer(0x46, hex("21")));
    QCOMPARE(requestedIds(reads), QList<int>{0x46});
    dev.receiveAdbMessageObj("Device", answer(0x46, hex("21")));
    QCOMPARE(requestedIds(reads), QList<int>{0x46});
    // The third refusal gives the item up; the rest is asked for as usual.
    dev.receiveAdbMessageObj("Device", answer(0x46, hex("21")));
    QCOMPARE(requestedIds(reads), (QList<int>{0x44, 0x40, 0x31, 0x48}));
    // 0x1E is 0x1F without bit 0x01, the PWM input item, so a given-up item also leaves the
    // pending mask.
    QCOMPARE(dev.pendingItems(), uint16_t(0x1E));
    // A timeout asks again for its own item only, never for the one given up.
    dev.watchDogOverflowObj(0x44, "Device");
    QCOMPARE(requestedIds(reads), QList<int>{0x44});

    // A later good answer is still taken; a new sequence counts afresh.
    dev.receiveAdbMessageObj("Device", answer(0x46, bytesOf(pwmWord(90, 150, 210, 10))));
    QCOMPARE(uint32_t(dev.pwmInParams().pwmLow), 90u);
    // Running the device starts a new read sequence, so the refusals below are counted from zero.
    dev.runDevice(true);
    reads.clear();
    dev.receiveAdbMessageObj("Device", answer(0x44, hex("21")));
    dev.receiveAdbMessageObj("Device", answer(0x44, hex("21")));
    // Two refusals of 0x44 each ask again; neither reaches the third that would give it up.
    QCOMPARE(requestedIds(reads), (QList<int>{0x44, 0x44}));
}

void TestDeviceModelReads::readSettingsShowsWithoutWritingBack()
{
    Device dev;
    QSignalSpy reads(&dev, &Device::sendAdbMessageObj);
    // With no controller created there is nothing to read from.
    dev.readSettings(Device::DATA_PWM_IN);
    QCOMPARE(reads.count(), 0); // no controller
    dev.createDevice(1, 1, 0, 0, 0, 1);
    dev.receiveAdbMessageObj("Device", answer(0x46, bytesOf(pwmWord(100, 150, 200, 15))));
    dev.receiveAdbMessageObj("Device", answer(0x44, bytesOf(motionWord(10, 50))));
    reads.clear();

    QSignalSpy pwmShown(&dev, &Device::ui_fillPwmInParams);
    QSignalSpy motionShown(&dev, &Device::ui_fillMotionParams);
    dev.readSettings(Device::DATA_PWM_IN | Device::DATA_MOTION | Device::DATA_MOTOR_HOURS);
    // Hours were asked for too, but 0x48 is still pending from createDevice and no new request is
    // sent for it.
    QCOMPARE(requestedIds(reads), (QList<int>{0x46, 0x44}));
    dev.receiveAdbMessageObj("Device", answer(0x46, bytesOf(pwmWord(110, 150, 200, 12))));
    dev.receiveAdbMessageObj("Device", answer(0x44, bytesOf(motionWord(20, 70))));
    QCOMPARE(pwmShown.count(), 1);
    QCOMPARE(uint32_t(pwmShown.at(0).at(0).value<SET_PWM_IN_PARAMS>().pwmLow), 110u);
    // Read after a refused write: shown as it is, not written back.
    QCOMPARE(pwmShown.at(0).at(1).toBool(), false);
    QCOMPARE(motionShown.count(), 1);
    QCOMPARE(uint32_t(dev.motionParams().acceleration), 20u);
    // Added to what was pending, without replacing it.
    QCOMPARE(dev.pendingItems(), uint16_t(0x1C));
}

// The bool passed to setMotionParams and setPwmInParams decides whether the word is shown: true
// shows it once with the write-back flag false, false only stores it.
void TestDeviceModelReads::confirmedWordIsShownWhenAsked()
{
    Device dev;
    dev.createDevice(1, 1, 0, 0, 0, 1);
    QSignalSpy pwmShown(&dev, &Device::ui_fillPwmInParams);
    QSignalSpy motionShown(&dev, &Device::ui_fillMotionParams);
    QSignalSpy gains(&dev, &Device::setControllerParams);
    SET_MOTION_PARAMS m = motionWord(30, 90);
    // Kp and Ki left over from the write are shown unchanged, byte for byte.
    m.Ki = 91; // as truncated on the way
    dev.setMotionParams(m, true);
    QCOMPARE(motionShown.count(), 1);
    QCOMPARE(bytesOf(motionShown.at(0).at(0).value<SET_MOTION_PARAMS>()), bytesOf(m));
    QCOMPARE(motionShown.at(0).at(1).toBool(), false);
    dev.setPwmInParams(pwmWord(100, 150, 200, 11), true);
    QCOMPARE(pwmShown.count(), 1);
    QCOMPARE(pwmShown.at(0).at(1).toBool(), false);
    // A newer edit waits on the page: stored, not shown.
    dev.setMotionParams(motionWord(40, 90), false);
    dev.setPwmInParams(pwmWord(100, 150, 200, 12), false);
    QCOMPARE(motionShown.count(), 1);
    QCOMPARE(pwmShown.count(), 1);
    QCOMPARE(uint32_t(dev.motionParams().acceleration), 40u);
    QCOMPARE(uint32_t(dev.pwmInParams().deadZone), 12u);
    // Two setControllerParams emissions over the four set calls.
    QCOMPARE(gains.count(), 2);
}

void TestDeviceModelReads::motorNameComesFromDatabase()
{
    Device dev;
    MOTOR_TOTAL seen{};
    QString askedName = QStringLiteral("untouched");
    // Stands in for the motor database, connected directly on this thread.
    connect(&dev, &Device::db_findMotor, &dev, [&](MOTOR_TOTAL *motor, QString name) {
        seen = *motor;
        askedName = name;
        return QStringLiteral("Unknown motor 3");
    });
    QSignalSpy name(&dev, &Device::ui_fillMotorName);

    dev.createDevice(1, 1, 0, 0, 0, 1);
    MOTOR_Ident_Params ident{0.5f, 0.25f, 0.125f, 0.0625f};
    dev.receiveAdbMessageObj("Device", answer(0x40, bytesOf(ident)));
    // Hours arrive before the user record here, yet no name is looked up until the motor record is
    // whole.
    dev.receiveAdbMessageObj("Device", answer(0x48, hex("01 00 00 00")));
    // Looked up once the whole motor is in, whatever order the answers took.
    QCOMPARE(name.count(), 0);
    _MOTOR_User_Params_ user{};
    user.polePairs = 7;
    dev.receiveAdbMessageObj("Device", answer(0x31, bytesOf(user)));
    QCOMPARE(name.count(), 1);
    QCOMPARE(int(seen.polePairs), 7);
    QCOMPARE(name.at(0).at(0).toString(), QStringLiteral("Unknown motor 3"));
    QCOMPARE(dev.motorName(), QStringLiteral("Unknown motor 3"));
    // The lookup is made with an empty name argument, and the found name is stored for motorName.
    QCOMPARE(askedName, QString());
    QCOMPARE(seen.Rs, 0.5f);
    QCOMPARE(seen.Flux, 0.0625f);

    // A new controller starts without a name; one whose motor record is
    // refused has none either: a part of a motor could match another one.
    dev.createDevice(2, 1, 0, 0, 0, 1);
    QCOMPARE(dev.motorName(), QString());
    askedName = QStringLiteral("untouched");
    dev.receiveAdbMessageObj("Device", answer(0x40, bytesOf(ident)));
    // Three refusals give the user record up, so the motor is never complete.
    for (int i = 0; i < 3; ++i)
        dev.receiveAdbMessageObj("Device", answer(0x31, hex("21")));
    dev.receiveAdbMessageObj("Device", answer(0x48, hex("01 00 00 00")));
    QCOMPARE(name.count(), 2);
    QCOMPARE(name.last().at(0).toString(), QString());
    QCOMPARE(askedName, QStringLiteral("untouched"));
}

// A timeout is answered with a new request only while the device is connected or running; with no
// device or in either bootloader state it sends nothing.
void TestDeviceModelReads::noReadsAskedAgainWithoutApplicationFirmware_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QList<int>>("askedAgain");
    QTest::newRow("connected") << int(DEVICE_CONNECTED) << QList<int>{0x44};
    QTest::newRow("running") << int(DEVICE_RUNNING) << QList<int>{0x44};
    QTest::newRow("no device") << int(DEVICE_NONE) << QList<int>{};
    QTest::newRow("bootloader awaited") << int(DEVICE_BOOT_RUN) << QList<int>{};
    QTest::newRow("bootloader") << int(DEVICE_BOOT_CONNECTED) << QList<int>{};
}

void TestDeviceModelReads::noReadsAskedAgainWithoutApplicationFirmware()
{
    QFETCH(int, state);
    QFETCH(QList<int>, askedAgain);

    Device dev;
    dev.createDevice(1, 1, 0, 0, 0, 1); // all five pending
    // Moves the freshly connected device into the row's state before the timeout.
    switch (state) {
    case DEVICE_RUNNING:
        dev.runDevice(true);
        break;
    case DEVICE_NONE:
        dev.deleteDevice();
        break;
    case DEVICE_BOOT_RUN:
        dev.bootloaderRun(true);
        break;
    case DEVICE_BOOT_CONNECTED:
        dev.bootloaderConnected(true);
        break;
    default:
        break;
    }
    // Created after the state change, so only the timeout's request is counted.
    QSignalSpy reads(&dev, &Device::sendAdbMessageObj);
    dev.watchDogOverflowObj(0x44, "Device");
    QCOMPARE(requestedIds(reads), askedAgain);
}

void TestDeviceModelReads::partialReadsReplacePendingItems()
{
    Device dev;
    dev.createDevice(5, 1, 2, 3, 0, 1);
    QSignalSpy reads(&dev, &Device::sendAdbMessageObj);
    // Asks for the two motor records only, not the other items.
    dev.updateMotorParams();
    QCOMPARE(requestedIds(reads), (QList<int>{0x40, 0x31}));
    dev.watchDogOverflowObj(0x40, "Device");
    QCOMPARE(requestedIds(reads), (QList<int>{0x40}));
    // The hours read replaces what was pending rather than adding to it: 0x10 remains, and the
    // 0x40 requested above is no longer pending.
    dev.updateMotorHours();
    QCOMPARE(requestedIds(reads), (QList<int>{0x48}));
    QCOMPARE(dev.pendingItems(), uint16_t(0x10));
    dev.watchDogOverflowObj(0x48, "Device");
    QCOMPARE(requestedIds(reads), (QList<int>{0x48}));
}

// Builds a main on QCoreApplication, since no widgets are needed; the moc include below is
// required because the Q_OBJECT class sits in this .cpp file.
QTEST_GUILESS_MAIN(TestDeviceModelReads)
#include "tst_device_model_reads.moc"
