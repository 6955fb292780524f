// The settings exchange writing edits: the countdown, the order of the words,
// the answers and confirmations, and no controller to write to.

#include "device/MetaTypes.h"
#include "params/ExchangeRig.h"

#include <QtTest>

class TestParamsExchangeWrites : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void editsEveryTwoTicksSendNothing();
    void wordGoesOutOnSixteenthQuietTick();
    void pwmInBeforeMotion_data();
    void pwmInBeforeMotion();
    void refusedWriteReturnsToIdle();
    void acceptedWaitsForStoredConfirmation();
    void noAnswerHoldsUntilReconnect();
    void foreignAnswersAndTimeoutsIgnored();
    void confirmationWithoutWriteIsIgnored();
    void motionAckReportsSentAddress();
    void editsIgnoredWithoutApplicationDevice_data();
    void editsIgnoredWithoutApplicationDevice();
    void deviceLossClearsExchange();
    void pendingWordDroppedWhenDeviceGone();
    void directMotionWrite();
    void directMotionWriteNeedsDevice();
};

void TestParamsExchangeWrites::initTestCase()
{
    registerZrkMetaTypes();
    ParamsTypes::registerMetaTypes();
}

void TestParamsExchangeWrites::editsEveryTwoTicksSendNothing()
{
    Exchange x;
    // Each pass edits both words and then lets only 2 ticks pass. The countdown restarts 40 times
    // without reaching 16, so nothing goes out, yet the helper reports itself running throughout.
    for (int i = 0; i < 40; ++i) {
        x.editPwm(uint16_t(i % 20));
        x.editMotion(uint8_t(i % 8));
        x.ticks(2);
    }
    QCOMPARE(x.sent.size(), 0);
    QVERIFY(x.helper.isRunning());
}

void TestParamsExchangeWrites::wordGoesOutOnSixteenthQuietTick()
{
    Exchange x;
    x.editPwm(3);
    x.ticks(5);
    x.editPwm(7); // restarts the countdown
    x.ticks(15);
    QCOMPARE(x.sent.size(), 0);
    // The 16th quiet tick sends the word, carrying dead zone 7 from the latest edit.
    x.ticks(1);
    QCOMPARE(x.sent.size(), 1);
    QCOMPARE(x.sentId(0), uint8_t(0x47));
    QCOMPARE(int(wordFrom<SET_PWM_IN_PARAMS>(x.sentPayload(0)).deadZone), 7);
    QCOMPARE(x.sent.at(0).at(2).toBool(), false); // queued behind polls
    QCOMPARE(x.sent.at(0).at(3).toBool(), true);  // answer awaited
    QCOMPARE(x.helper.state(), ParamsHelper::SET_PWM_IN);
    // While it waits for the answer in SET_PWM_IN, 50 more ticks resend nothing.
    x.ticks(50);
    QCOMPARE(x.sent.size(), 1);
}

void TestParamsExchangeWrites::pwmInBeforeMotion_data()
{
    // Route 0 confirms with 'G' in a poll answer, route 1 with a 0x23 answer naming 0x47, and
    // route 2 refuses the write.
    QTest::addColumn<int>("route"); // how the PWM-input write ends
    QTest::addColumn<bool>("isStored");
    QTest::newRow("'G' in a poll answer") << 0 << true;
    QTest::newRow("'G' in a 0x23 with no receiver") << 1 << true;
    QTest::newRow("refused") << 2 << false;
}

void TestParamsExchangeWrites::pwmInBeforeMotion()
{
    QFETCH(int, route);
    QFETCH(bool, isStored);

    Exchange x;
    // Motion is edited first, yet the PWM-input word goes out first; the motion word waits until
    // that write has ended.
    x.editMotion(3);
    x.editPwm(9);
    x.ticks(16);
    QCOMPARE(x.sent.size(), 1);
    QCOMPARE(x.sentId(0), uint8_t(0x47));

    if (route == 2) {
        x.answer(0x47, hex("21"));
    } else {
        x.answer(0x47, hex("20"));
        QCOMPARE(x.helper.state(), ParamsHelper::SET_ACCEPTED);
        // One tick short of STORE_WAIT_TICKS after the acceptance, the motion word is still held.
        x.ticks(int(ParamsHelper::STORE_WAIT_TICKS) - 1);
        QCOMPARE(x.sent.size(), 1); // accepted is not stored yet
        if (route == 0)
            x.helper.receivePollAnswer(savedPoll('G'));
        else
            x.answer(0x23, hex("47"), QString());
    }
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
    QCOMPARE(x.pwmStored.size(), isStored ? 1 : 0);
    if (isStored) {
        const auto w = x.pwmStored.at(0).at(0).value<SET_PWM_IN_PARAMS>();
        QCOMPARE(bytesOf(w), x.sentPayload(0));
        QCOMPARE(x.marks.size(), 1);
        // A stored PWM-input word marks its own group Checked and the other PartiallyChecked. A
        // refusal emits no mark at all.
        QCOMPARE(x.mark(0), markPair(Qt::Checked, Qt::PartiallyChecked));
    } else {
        QCOMPARE(x.marks.size(), 0);
    }

    // The motion countdown has already run out, so one tick after returning to idle the held
    // motion word goes out.
    x.ticks(1);
    QCOMPARE(x.sent.size(), 2);
    QCOMPARE(x.sentId(1), uint8_t(0x45));
    QCOMPARE(int(wordFrom<SET_MOTION_PARAMS>(x.sentPayload(1)).deviceAddress), 3);

    x.answer(0x45, hex("20"));
    // Motion is confirmed by 'E', and the marks swap round.
    x.helper.receivePollAnswer(savedPoll('E'));
    QCOMPARE(x.motionStored.size(), 1);
    QCOMPARE(bytesOf(x.motionStored.at(0).at(0).value<SET_MOTION_PARAMS>()), x.sentPayload(1));
    QCOMPARE(x.marks.last(), markPair(Qt::PartiallyChecked, Qt::Checked));
    QVERIFY(!x.helper.isRunning());
}

void TestParamsExchangeWrites::refusedWriteReturnsToIdle()
{
    Exchange x;
    x.editMotion();
    x.ticks(16);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_MOTION);
    x.answer(0x45, hex("21"));
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
    QVERIFY(!x.helper.isRunning());
    // A refused motion write reports no address.
    QCOMPARE(x.address.size(), 0);
    x.ticks(40);
    QCOMPARE(x.sent.size(), 1); // not retried
    // A late 'E' for the refused word hands nothing on.
    x.helper.receivePollAnswer(savedPoll('E'));
    QCOMPARE(x.motionStored.size(), 0);
    // The next edit goes out as usual.
    x.editMotion();
    x.ticks(16);
    QCOMPARE(x.sent.size(), 2);
}

void TestParamsExchangeWrites::acceptedWaitsForStoredConfirmation()
{
    Exchange x;
    x.editPwm();
    x.ticks(16);
    x.answer(0x47, hex("20"));
    x.editPwm(4);
    x.ticks(int(ParamsHelper::STORE_WAIT_TICKS) - 1);
    QCOMPARE(x.sent.size(), 1); // held while the first write is unconfirmed
    QVERIFY(x.helper.isRunning());
    // An answer that is neither 0x20 nor 0x21 leaves the accepted write waiting for its
    // confirmation.
    x.answer(0x47, hex("99")); // neither accepted nor refused
    QCOMPARE(x.helper.state(), ParamsHelper::SET_ACCEPTED);
    x.helper.receivePollAnswer(savedPoll('G'));
    // After 'G', one tick sends the edit made meanwhile, with dead zone 4.
    x.ticks(1);
    QCOMPARE(x.sent.size(), 2);
    QCOMPARE(int(wordFrom<SET_PWM_IN_PARAMS>(x.sentPayload(1)).deadZone), 4);
}

void TestParamsExchangeWrites::noAnswerHoldsUntilReconnect()
{
    Exchange x;
    x.editPwm();
    x.ticks(16);
    // A watchdog overflow for 0x47 addressed to OWN moves the helper to SET_NO_ANSWER. There,
    // pending edits are held however many ticks pass.
    x.helper.watchDogOverflowObj(0x47, OWN);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_NO_ANSWER);

    x.editMotion();
    x.ticks(200);
    QCOMPARE(x.sent.size(), 1);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_NO_ANSWER);
    // Nothing is on its way: the page may be left.
    QVERIFY(!x.helper.isRunning());

    // A DEVICE_RUNNING announcement clears the no-answer state, and the held motion word goes out
    // on the next tick.
    x.helper.deviceConnectionState(DEVICE_RUNNING);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
    x.ticks(1);
    QCOMPARE(x.sent.size(), 2);
    QCOMPARE(x.sentId(1), uint8_t(0x45));
}

void TestParamsExchangeWrites::foreignAnswersAndTimeoutsIgnored()
{
    Exchange x;
    x.editPwm();
    x.ticks(16);
    // Answers addressed to another receiver, and watchdog overflows for "Device" or an empty
    // receiver, leave the write as it was.
    x.answer(0x47, hex("21"), QStringLiteral("PingHelper"));
    x.answer(0x23, hex("47"), QStringLiteral("PingHelper"));
    x.helper.watchDogOverflowObj(0x47, QStringLiteral("Device"));
    x.helper.watchDogOverflowObj(0x47, QString());
    QCOMPARE(x.helper.state(), ParamsHelper::SET_PWM_IN);
    QCOMPARE(x.pwmStored.size(), 0);
    x.answer(0x47, hex("20"), QString()); // an empty receiver is ours
    QCOMPARE(x.helper.state(), ParamsHelper::SET_ACCEPTED);
}

void TestParamsExchangeWrites::confirmationWithoutWriteIsIgnored()
{
    Exchange x;
    // Each of these arrives with no write waiting: a 'G', a 0x23 naming 0x45, a poll whose saved
    // id is 'A', and a 'G' with hasSavedId false. None of them hands on a word or emits a mark.
    x.helper.receivePollAnswer(savedPoll('G'));
    x.answer(0x23, hex("45"), QString());
    Poll_Answer_s other = savedPoll('A');
    x.helper.receivePollAnswer(other);
    Poll_Answer_s absent = savedPoll('G');
    absent.hasSavedId = false;
    x.helper.receivePollAnswer(absent);
    QCOMPARE(x.pwmStored.size(), 0);
    QCOMPARE(x.motionStored.size(), 0);
    QCOMPARE(x.marks.size(), 0);

    // Confirmed once, a repeated 'G' does not hand the word on again.
    x.editPwm();
    x.ticks(16);
    x.helper.receivePollAnswer(savedPoll('G'));
    x.helper.receivePollAnswer(savedPoll('G'));
    QCOMPARE(x.pwmStored.size(), 1);
}

void TestParamsExchangeWrites::motionAckReportsSentAddress()
{
    Exchange x;
    // The address reported on acceptance is taken from the sent word (5), not from the edit made
    // after sending (2).
    x.editMotion(5);
    x.ticks(16);
    x.editMotion(2); // edited while the write is in flight
    x.answer(0x45, hex("20"));
    QCOMPARE(x.address.size(), 1);
    QCOMPARE(x.address.at(0).at(0).value<uint8_t>(), uint8_t(5));
    QCOMPARE(x.helper.state(), ParamsHelper::SET_ACCEPTED);
}

void TestParamsExchangeWrites::editsIgnoredWithoutApplicationDevice_data()
{
    // Each of these states lacks a running application on the controller, so edits neither start a
    // countdown nor set the running flag.
    QTest::addColumn<Device_State_e>("device");
    QTest::newRow("none") << DEVICE_NONE;
    QTest::newRow("boot run") << DEVICE_BOOT_RUN;
    QTest::newRow("boot connected") << DEVICE_BOOT_CONNECTED;
}

void TestParamsExchangeWrites::editsIgnoredWithoutApplicationDevice()
{
    QFETCH(Device_State_e, device);
    Exchange x(device);
    x.editPwm();
    x.editMotion();
    QVERIFY(!x.helper.isRunning());
    x.ticks(40);
    QCOMPARE(x.sent.size(), 0);
}

void TestParamsExchangeWrites::deviceLossClearsExchange()
{
    Exchange x;
    x.editPwm();
    x.ticks(16);
    x.answer(0x47, hex("20"));
    // Losing the device drops even an accepted write: the state returns to SET_IDLE, and both
    // marks go Unchecked.
    x.helper.deviceConnectionState(DEVICE_NONE);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
    QCOMPARE(x.marks.size(), 1);
    QCOMPARE(x.mark(0), markPair(Qt::Unchecked, Qt::Unchecked));
    // After a reconnect a stale 'G' does not pass the old word as stored.
    x.helper.deviceConnectionState(DEVICE_CONNECTED);
    x.helper.receivePollAnswer(savedPoll('G'));
    QCOMPARE(x.pwmStored.size(), 0);
}

void TestParamsExchangeWrites::pendingWordDroppedWhenDeviceGone()
{
    Exchange x;
    x.editMotion();
    x.ticks(3);
    x.helper.deviceConnectionState(DEVICE_NONE);
    // Dropped at once: no tick may be needed (the port may be gone, so none come).
    QVERIFY(!x.helper.isRunning());
    x.ticks(13);
    QCOMPARE(x.sent.size(), 0);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
    QVERIFY(!x.helper.isRunning());
    // Reconnecting does not revive the dropped edit.
    x.helper.deviceConnectionState(DEVICE_CONNECTED);
    x.ticks(40);
    QCOMPARE(x.sent.size(), 0);

    // Without a tick in between (the port was lost, so the page's process
    // stopped): the next controller found gets nothing either.
    x.editMotion();
    x.ticks(3);
    x.helper.deviceConnectionState(DEVICE_NONE);
    x.helper.deviceConnectionState(DEVICE_CONNECTED);
    x.ticks(40);
    QCOMPARE(x.sent.size(), 0);

    // The port closes (the device model keeps its state) and opens again.
    x.editPwm();
    x.ticks(3);
    // linkLost alone drops the pending word. Edits made before a controller is announced again are
    // ignored and are not sent after it.
    x.helper.linkLost();
    QVERIFY(!x.helper.isRunning());
    x.editPwm(); // nothing to edit for until a controller is announced
    x.ticks(40);
    x.helper.deviceConnectionState(DEVICE_CONNECTED);
    x.ticks(40);
    QCOMPARE(x.sent.size(), 0);
    QCOMPARE(x.marks.last(), markPair(Qt::Unchecked, Qt::Unchecked));
}

void TestParamsExchangeWrites::directMotionWrite()
{
    Exchange x;
    x.editPwm();
    x.ticks(16); // a PWM-input write is in flight
    SET_MOTION_PARAMS m{};
    m.acceleration = 30;
    m.brakeIntense = 70;
    m.deviceAddress = 2;
    // At × 1024, Kp 1024 is 1.0 and Ki 102 is about 0.1.
    m.Kp = 1024;
    m.Ki = 102;
    // A direct write skips the countdown and does not wait for the PWM-input write in flight. It
    // is sent at once, the state becomes SET_MOTION, and motionParams() holds the word.
    x.helper.setMotionParamsDirectly(m);
    QCOMPARE(x.sent.size(), 2);
    QCOMPARE(x.sentId(1), uint8_t(0x45));
    QCOMPARE(x.sentPayload(1), bytesOf(m));
    QCOMPARE(x.helper.state(), ParamsHelper::SET_MOTION);
    QCOMPARE(bytesOf(x.helper.motionParams()), bytesOf(m));

    x.answer(0x45, hex("20"));
    // The acknowledged address comes from the directly written word.
    QCOMPARE(x.address.at(0).at(0).value<uint8_t>(), uint8_t(2));
    x.helper.receivePollAnswer(savedPoll('E'));
    QCOMPARE(x.motionStored.size(), 1);
    QCOMPARE(bytesOf(x.motionStored.at(0).at(0).value<SET_MOTION_PARAMS>()), bytesOf(m));
    // The PWM-input write it overtook is still confirmed when its 'G' comes.
    x.helper.receivePollAnswer(savedPoll('G'));
    QCOMPARE(x.pwmStored.size(), 1);
}

void TestParamsExchangeWrites::directMotionWriteNeedsDevice()
{
    Exchange x(DEVICE_BOOT_CONNECTED);
    // Without an application device, a direct write sends nothing and the state stays idle.
    x.helper.setMotionParamsDirectly(SET_MOTION_PARAMS{});
    QCOMPARE(x.sent.size(), 0);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
}

QTEST_GUILESS_MAIN(TestParamsExchangeWrites)
#include "tst_params_exchange_writes.moc"
