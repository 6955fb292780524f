// The device model's checks of settings words, its controller parameters,
// and the device's state: deleted, bootloader, running, its address, and
// records across threads.

#include "device/DeviceModelRig.h"
#include "device/MetaTypes.h"

#include <QtTest>

// Each slot builds its own Device. The record checks are static and need no device, while the
// state cases watch the signals a state change emits.
class TestDeviceModelState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first case, so SET_MOTION_PARAMS and SET_PWM_IN_PARAMS can serve as
    // test data columns and spy arguments.
    void initTestCase() { registerZrkMetaTypes(); }
    void isMotionCorrect_data();
    void isMotionCorrect();
    void isPwmInCorrect_data();
    void isPwmInCorrect();
    void updateControllerParams_data();
    void updateControllerParams();
    void gainsBeyondSixteenBitsAreRefused_data();
    void gainsBeyondSixteenBitsAreRefused();
    void deleteDeviceKeepsDataButEmptiesDisplay();
    void bootloaderStates_data();
    void bootloaderStates();
    void runDeviceKeepsOrTakesIdentity();
    void updateDeviceAddressKeepsState();
    void recordsCrossThreadsByValue();
};

// Row names give the first motionWord argument times 100 as rpm/s. 1000, 1500 and 10000 pass while
// 900, 1200 and 10500 fail; brake 50, 70 and 90 pass while 10 and 60 fail.
void TestDeviceModelState::isMotionCorrect_data()
{
    QTest::addColumn<SET_MOTION_PARAMS>("params");
    QTest::addColumn<bool>("correct");
    QTest::newRow("1000 rpm/s, brake 50") << motionWord(10, 50) << true;
    QTest::newRow("10000 rpm/s, brake 90") << motionWord(100, 90) << true;
    QTest::newRow("1500 rpm/s, brake 70") << motionWord(15, 70) << true;
    QTest::newRow("900 rpm/s") << motionWord(9, 50) << false;
    QTest::newRow("10500 rpm/s") << motionWord(105, 50) << false;
    QTest::newRow("1200 rpm/s") << motionWord(12, 50) << false;
    QTest::newRow("brake 10 (the default word)") << Device::defaultMotionParams() << false;
    QTest::newRow("brake 60") << motionWord(10, 60) << false;
    QTest::newRow("reserved bits set") << motionWord(10, 50, 0x10) << false;
    SET_MOTION_PARAMS all = motionWord(20, 90);
    all.brakeEnable = all.reverseDir = all.hwAddress = 1;
    all.deviceAddress = 7;
    all.timeToLeave = 63;
    all.Kp = all.Ki = 0xFFFF;
    // Every field outside acceleration, brake and the reserved bits is set to its top value, and
    // the word still passes.
    QTest::newRow("every other field set") << all << true;
}

void TestDeviceModelState::isMotionCorrect()
{
    QFETCH(SET_MOTION_PARAMS, params);
    QFETCH(bool, correct);
    // The check is static and takes the word by pointer.
    QCOMPARE(Device::isMotionCorrect(&params), correct);
}

// Accepted ranges by row: low 80 to 120, center 120 to 180, high 180 to 220, dead zone up to 20 (5
// passes here, 4 fails in the reads test); the bipolar flag always fails.
void TestDeviceModelState::isPwmInCorrect_data()
{
    QTest::addColumn<SET_PWM_IN_PARAMS>("params");
    QTest::addColumn<bool>("correct");
    QTest::newRow("default word") << Device::defaultPwmInParams() << true;
    QTest::newRow("lower bounds") << pwmWord(80, 120, 180, 5) << true;
    QTest::newRow("upper bounds") << pwmWord(120, 180, 220, 20) << true;
    QTest::newRow("low 79") << pwmWord(79, 150, 200, 15) << false;
    QTest::newRow("low 121") << pwmWord(121, 150, 200, 15) << false;
    QTest::newRow("center 119") << pwmWord(100, 119, 200, 15) << false;
    QTest::newRow("center 181") << pwmWord(100, 181, 200, 15) << false;
    QTest::newRow("high 179") << pwmWord(100, 150, 179, 15) << false;
    QTest::newRow("high 221") << pwmWord(100, 150, 221, 15) << false;
    QTest::newRow("dead zone 21") << pwmWord(100, 150, 200, 21) << false;
    QTest::newRow("bipolar") << pwmWord(100, 150, 200, 15, 1) << false;
}

void TestDeviceModelState::isPwmInCorrect()
{
    QFETCH(SET_PWM_IN_PARAMS, params);
    QFETCH(bool, correct);
    QCOMPARE(Device::isPwmInCorrect(&params), correct);
}

// Each gain is stored times 1.024 with the fraction dropped: 1000 gives 1024, 100 gives 102.4, so
// 102, and 63999 gives 65534.976, so 65534, the largest that fits in 16 bits.
void TestDeviceModelState::updateControllerParams_data()
{
    QTest::addColumn<uint>("kp");
    QTest::addColumn<uint>("ki");
    QTest::addColumn<uint>("kpField");
    QTest::addColumn<uint>("kiField");
    QTest::newRow("1000, 100") << 1000u << 100u << 1024u << 102u;
    QTest::newRow("zero") << 0u << 0u << 0u << 0u;
    QTest::newRow("largest that fits") << 63999u << 1u << 65534u << 1u;
}

void TestDeviceModelState::updateControllerParams()
{
    QFETCH(uint, kp);
    QFETCH(uint, ki);
    QFETCH(uint, kpField);
    QFETCH(uint, kiField);

    Device dev;
    dev.createDevice(1, 1, 0, 0, 0, 1);
    SET_MOTION_PARAMS motion = motionWord(20, 70);
    motion.deviceAddress = 3;
    motion.Kp = 11;
    motion.Ki = 22;
    // Loads a complete word first, so the new gains are put into that word rather than into the
    // defaults.
    dev.receiveAdbMessageObj("Device", answer(0x44, bytesOf(motion)));

    QStringList sequence;
    connect(&dev, &Device::ui_fillMotionParams,
            [&](SET_MOTION_PARAMS, bool) { sequence << "shown"; });
    connect(&dev, &Device::setMotionParamsDirectly,
            [&](SET_MOTION_PARAMS) { sequence << "write"; });
    QSignalSpy write(&dev, &Device::setMotionParamsDirectly);
    dev.updateControllerParams(kp, ki);

    // The updated word is shown before it is sent for writing.
    QCOMPARE(sequence, (QStringList{"shown", "write"}));
    const SET_MOTION_PARAMS sent = write.at(0).at(0).value<SET_MOTION_PARAMS>();
    QCOMPARE(uint(sent.Kp), kpField);
    QCOMPARE(uint(sent.Ki), kiField);
    // Only the gains change.
    SET_MOTION_PARAMS expected = motion;
    expected.Kp = kpField;
    expected.Ki = kiField;
    QCOMPARE(bytesOf(sent), bytesOf(expected));
    // The stored word takes the new gains too, with every other byte unchanged.
    QCOMPARE(bytesOf(dev.motionParams()), bytesOf(expected));
}

void TestDeviceModelState::gainsBeyondSixteenBitsAreRefused_data()
{
    QTest::addColumn<uint>("kp");
    QTest::addColumn<uint>("ki");
    // Written modulo 2^16 these would become 6144 and 0.
    QTest::newRow("kp") << 70000u << 1u;
    QTest::newRow("ki") << 1000u << 64000u;
    QTest::newRow("largest 32-bit") << 0xFFFFFFFFu << 0xFFFFFFFFu;
}

void TestDeviceModelState::gainsBeyondSixteenBitsAreRefused()
{
    QFETCH(uint, kp);
    QFETCH(uint, ki);

    Device dev;
    dev.createDevice(1, 1, 0, 0, 0, 1);
    SET_MOTION_PARAMS motion = motionWord(20, 70);
    motion.Kp = 11;
    motion.Ki = 22;
    dev.receiveAdbMessageObj("Device", answer(0x44, bytesOf(motion)));
    QSignalSpy write(&dev, &Device::setMotionParamsDirectly);
    QSignalSpy shown(&dev, &Device::ui_fillMotionParams);

    dev.updateControllerParams(kp, ki);
    // A gain that does not fit is neither written nor shown, and the stored word keeps its Kp 11
    // and Ki 22.
    QCOMPARE(write.count(), 0);
    QCOMPARE(shown.count(), 0);
    QCOMPARE(bytesOf(dev.motionParams()), bytesOf(motion));
}

// Deleting clears what is displayed: the address signal carries 0xEE, the state becomes
// DEVICE_NONE, and address 0, zero firmware, an empty name and ui_emptyParams are shown. The
// serial number and the stored records remain.
void TestDeviceModelState::deleteDeviceKeepsDataButEmptiesDisplay()
{
    Device dev;
    dev.createDevice(777, 3, 1, 4, 9, 2);
    const SET_MOTION_PARAMS motion = motionWord(40, 90);
    const SET_PWM_IN_PARAMS pwm = pwmWord(110, 160, 210, 12);
    const MOTOR_Ident_Params ident{1.5f, 2.5f, 3.5f, 4.5f};
    dev.receiveAdbMessageObj("Device", answer(0x44, bytesOf(motion)));
    dev.receiveAdbMessageObj("Device", answer(0x46, bytesOf(pwm)));
    dev.receiveAdbMessageObj("Device", answer(0x40, bytesOf(ident)));

    QSignalSpy addr(&dev, &Device::setDeviceAddress);
    QSignalSpy state(&dev, &Device::deviceConnectionStateChanged);
    QSignalSpy shown(&dev, &Device::on_connectionChanged);
    QSignalSpy name(&dev, &Device::ui_fillMotorName);
    QSignalSpy empty(&dev, &Device::ui_emptyParams);
    QSignalSpy reads(&dev, &Device::sendAdbMessageObj);
    dev.deleteDevice();

    QCOMPARE(addr.count(), 1);
    QCOMPARE(addr.at(0).at(0).value<uint8_t>(), uint8_t(0xEE));
    QCOMPARE(state.at(0).at(0).value<Device_State_e>(), DEVICE_NONE);
    QCOMPARE(shown.at(0).at(0).value<uint32_t>(), 0u);
    const Device_FW_s fw = shown.at(0).at(2).value<Device_FW_s>();
    QCOMPARE(fw.fw_h + fw.fw_m + fw.fw_l, 0);
    QCOMPARE(name.count(), 1);
    QVERIFY(name.at(0).at(0).toString().isEmpty());
    QCOMPARE(empty.count(), 1);
    QCOMPARE(reads.count(), 0);

    QCOMPARE(dev.getSerialNumber(), 777u);
    QCOMPARE(bytesOf(dev.motionParams()), bytesOf(motion));
    QCOMPARE(bytesOf(dev.pwmInParams()), bytesOf(pwm));
    QCOMPARE(dev.getMotorParams().Rs, 1.5f);
    QCOMPARE(dev.getMotorParams().Flux, 4.5f);
}

// A known device keeps showing its address, 4 here, while an unknown one shows 0.
void TestDeviceModelState::bootloaderStates_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("knownDevice");
    QTest::addColumn<uint>("shownAddress");
    QTest::newRow("boot run, unknown") << false << false << 0u;
    QTest::newRow("boot run, known") << false << true << 4u;
    QTest::newRow("boot connected, unknown") << true << false << 0u;
    QTest::newRow("boot connected, known") << true << true << 4u;
}

void TestDeviceModelState::bootloaderStates()
{
    QFETCH(bool, connected);
    QFETCH(bool, knownDevice);
    QFETCH(uint, shownAddress);

    Device dev;
    dev.createDevice(5, 1, 2, 3, 0, 4);
    QSignalSpy addr(&dev, &Device::setDeviceAddress);
    QSignalSpy state(&dev, &Device::deviceConnectionStateChanged);
    QSignalSpy shown(&dev, &Device::on_connectionChanged);
    QSignalSpy reads(&dev, &Device::sendAdbMessageObj);
    if (connected)
        dev.bootloaderConnected(knownDevice);
    else
        dev.bootloaderRun(knownDevice);

    const Device_State_e expected = connected ? DEVICE_BOOT_CONNECTED : DEVICE_BOOT_RUN;
    QCOMPARE(dev.state(), expected);
    QCOMPARE(state.at(0).at(0).value<Device_State_e>(), expected);
    // In both bootloader states the address signal carries 0xEE, and nothing is read.
    QCOMPARE(addr.at(0).at(0).value<uint8_t>(), uint8_t(0xEE));
    QCOMPARE(shown.at(0).at(0).value<uint32_t>(), uint32_t(shownAddress));
    const Device_FW_s fw = shown.at(0).at(2).value<Device_FW_s>();
    QCOMPARE(fw.fw_h + fw.fw_m + fw.fw_l, 0);
    QCOMPARE(reads.count(), 0);
}

// runDevice(false, ...) takes the serial, firmware, build and address it is given and reads all
// five items. runDevice(true, ...) keeps the identity the model already holds.
void TestDeviceModelState::runDeviceKeepsOrTakesIdentity()
{
    Device dev;
    QSignalSpy shown(&dev, &Device::on_connectionChanged);
    QSignalSpy addr(&dev, &Device::setDeviceAddress);
    QSignalSpy reads(&dev, &Device::sendAdbMessageObj);

    dev.runDevice(false, 4242, 1, 2, 3, 17, 6);
    QCOMPARE(dev.state(), DEVICE_RUNNING);
    QCOMPARE(dev.getSerialNumber(), 4242u);
    QCOMPARE(dev.hwBuild(), 17u);
    QCOMPARE(shown.last().at(0).value<uint32_t>(), 6u);
    QCOMPARE(addr.last().at(0).value<uint8_t>(), uint8_t(6));
    QCOMPARE(requestedIds(reads), (QList<int>{0x46, 0x44, 0x40, 0x31, 0x48}));

    // Run mode entered on request: what the model knows stays.
    dev.createDevice(99, 4, 5, 6, 7, 2);
    addr.clear();
    // The zeros and the 0xEE passed here are ignored in favour of serial 99, firmware 4.5.6 and
    // address 2.
    dev.runDevice(true, 0, 0, 0, 0, 0, 0xEE);
    QCOMPARE(dev.state(), DEVICE_RUNNING);
    QCOMPARE(dev.getSerialNumber(), 99u);
    QCOMPARE(dev.deviceAddress(), uint8_t(2));
    QCOMPARE(addr.last().at(0).value<uint8_t>(), uint8_t(2));
    const Device_FW_s fw = shown.last().at(2).value<Device_FW_s>();
    QCOMPARE(fw.fw_h, uint8_t(4));
    QCOMPARE(fw.fw_l, uint8_t(6));
    QCOMPARE(shown.last().at(0).value<uint32_t>(), 2u);
}

// A new address is emitted and shown with the unchanged DEVICE_CONNECTED state, without a
// state-change signal, and becomes the link address.
void TestDeviceModelState::updateDeviceAddressKeepsState()
{
    Device dev;
    dev.createDevice(5, 1, 2, 3, 0, 1);
    QSignalSpy addr(&dev, &Device::setDeviceAddress);
    QSignalSpy state(&dev, &Device::deviceConnectionStateChanged);
    QSignalSpy shown(&dev, &Device::on_connectionChanged);
    dev.updateDeviceAddress(5);
    QCOMPARE(addr.count(), 1);
    QCOMPARE(addr.at(0).at(0).value<uint8_t>(), uint8_t(5));
    QCOMPARE(state.count(), 0);
    QCOMPARE(shown.at(0).at(0).value<uint32_t>(), 5u);
    QCOMPARE(shown.at(0).at(1).value<Device_State_e>(), DEVICE_CONNECTED);
    QCOMPARE(dev.linkAddress(), uint8_t(5));
}

void TestDeviceModelState::recordsCrossThreadsByValue()
{
    // The window and the workers get the records through queued connections:
    // what arrives is the record as it was when sent, even if the model has
    // moved on since.
    Device dev;
    dev.createDevice(5, 1, 2, 3, 0, 1);
    QObject receiver;
    QList<SET_MOTION_PARAMS> received;
    // The receiver lives on this same thread, but the connection is queued explicitly, so each
    // emission copies its word into an event.
    connect(
        &dev, &Device::ui_fillMotionParams, &receiver,
        [&](SET_MOTION_PARAMS p, bool) { received << p; }, Qt::QueuedConnection);
    dev.receiveAdbMessageObj("Device", answer(0x44, bytesOf(motionWord(20, 50))));
    dev.receiveAdbMessageObj("Device", answer(0x44, bytesOf(motionWord(30, 70))));
    // Nothing arrives until the event loop runs, and QTRY_COMPARE spins it.
    QCOMPARE(received.size(), 0);
    QTRY_COMPARE(received.size(), 2);
    // Each delivery holds the word as it was when emitted; the second store did not change the
    // first copy.
    QCOMPARE(uint32_t(received.at(0).acceleration), 20u);
    QCOMPARE(uint32_t(received.at(1).acceleration), 30u);
}

// Builds a main on QCoreApplication; the moc include below is required because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestDeviceModelState)
#include "tst_device_model_state.moc"
