/*
 * Tests ParamsHelper, which turns page edits into PWM-input (0x47) and motion (0x45) writes to a
 * controller. It also follows each write until the device accepts, refuses or stores it, or until
 * it goes unanswered. Tests drive the helper directly: handleTimeout stands in for the timer,
 * answer() feeds device replies, and receivePollAnswer feeds the poll's saved-id letter, 'G' for
 * PWM-input and 'E' for motion. Exchange spies on every signal the helper emits. From the checks:
 * an edit waits out a countdown before it is sent, only one write is in flight at a time, and an
 * accepted word waits for its letter or is read back after STORE_WAIT_TICKS. Watchdog overflows,
 * device-state changes and service reads (0x25, 0x26, 0x27, 0x49) are covered too, as are calls
 * made from another thread.
 */
#include "TestSupport.h"
#include "device/MetaTypes.h"
#include "base/QueuedCall.h"
#include "base/ThreadStarter.h"
#include "params/ParamsHelper.h"

#include <QLibraryInfo>
#include <QThread>
#include <QtTest>
#include <cstring>
#include <memory>

using TestSupport::hex;

namespace {

// Receiver name the helper takes as its own; answers and timeouts for other receivers must be
// ignored.
const QString OWN = QStringLiteral("ParamsHelper");

// The payload is copied into the message's data buffer, so it must fit there; the test payloads
// are at most 24 bytes.
ADB_Protocol::ADB_MSG message(uint8_t id, const QByteArray &payload)
{
    ADB_Protocol::ADB_MSG msg;
    msg.address = 1;
    msg.msgId = id;
    msg.length = uint32_t(payload.size());
    std::memcpy(msg.data, payload.constData(), size_t(payload.size()));
    return msg;
}

// Gives a zero word when the size is wrong, so a missing or short payload shows as zero fields
// instead of reading past its end.
template <typename Word> Word wordFrom(const QByteArray &bytes)
{
    Word word{};
    if (bytes.size() == int(sizeof word))
        std::memcpy(&word, bytes.constData(), sizeof word);
    return word;
}

template <typename Word> QByteArray bytesOf(const Word &word)
{
    return QByteArray(reinterpret_cast<const char *>(&word), int(sizeof word));
}

// A poll answer that reports a saved id, as the device sends after storing a word.
Poll_Answer_s savedPoll(char id)
{
    Poll_Answer_s p;
    p.hasSavedId = true;
    p.savedId = uint8_t(id);
    return p;
}

// One helper with a connected controller and spies on everything it says.
struct Exchange
{
    // Marks emitted by the first state change are cleared, so each test counts only the marks its
    // own steps cause.
    explicit Exchange(Device_State_e device = DEVICE_CONNECTED)
    {
        helper.deviceConnectionState(device);
        marks.clear();
    }

    // Declared before the spies so it is built before they connect to it.
    ParamsHelper helper;
    QSignalSpy sent{&helper, &ParamsHelper::com_sendAdbMessageObj};
    QSignalSpy marks{&helper, &ParamsHelper::updateCheckBox};
    QSignalSpy pwmStored{&helper, &ParamsHelper::device_setPwmInParams};
    QSignalSpy motionStored{&helper, &ParamsHelper::device_setMotionParams};
    QSignalSpy address{&helper, &ParamsHelper::updateDeviceAddress};
    QSignalSpy texts{&helper, &ParamsHelper::sendTextForMsgBox};
    QSignalSpy rereads{&helper, &ParamsHelper::device_readSettings};

    // Drives the helper's timeout by hand; no real timer runs in these tests.
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            helper.handleTimeout();
    }
    void editPwm(uint16_t deadZone = 10)
    {
        helper.setPwmInParams(1000, 1500, 2000, deadZone, false, true, false, true, 1000, 1.0);
    }
    void editMotion(uint8_t deviceAddress = 1)
    {
        helper.setMotionParams(4, 1, true, false, deviceAddress, false, 150, 1.5f, 0.25f);
    }
    void answer(uint8_t id, const QByteArray &payload, const QString &receiver = OWN)
    {
        helper.receiveAdbMessageObj(receiver, message(id, payload));
    }
    // Sent signal arguments: id, payload, and two flags that the tests read as "queued behind
    // polls" and "answer awaited".
    uint8_t sentId(int i) const { return sent.at(i).at(0).value<uint8_t>(); }
    QByteArray sentPayload(int i) const { return sent.at(i).at(1).toByteArray(); }
    QList<QVariant> mark(int i) const { return marks.at(i); }
};

// The pair is in PWM-input, motion order, as ints, matching updateCheckBox's arguments.
QList<QVariant> markPair(Qt::CheckState pwmIn, Qt::CheckState motion)
{
    return {int(pwmIn), int(motion)};
}

} // namespace

class TestParamsExchange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void pwmInWord_data();
    void pwmInWord();
    void pwmInWordBitExact();
    void motionWord_data();
    void motionWord();
    void motionWordKeepsUnknownBrake();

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

    void reads_data();
    void reads();
    void readsNeedDevice_data();
    void readsNeedDevice();
    void readAnswers_data();
    void readAnswers();
    void shortReadAnswersIgnored();
    void clearErrorLog_data();
    void clearErrorLog();

    void isRunning();
    void callsFromAnotherThreadAreQueued();

    void lostConfirmationIsReadBack_data();
    void lostConfirmationIsReadBack();
    void noAnswerToldOnceReadyOnNextPoll();
    void writeAnswerWithoutKnownCodeEndsIt_data();
    void writeAnswerWithoutKnownCodeEndsIt();
    void otherTimeoutKeepsAcceptedWrite();
    void refusedWriteToldAndReadAgain_data();
    void refusedWriteToldAndReadAgain();
    void confirmationWithNewerEditKeepsIt();
};

// Registers the custom types so QSignalSpy can store and convert signal arguments of those types.
void TestParamsExchange::initTestCase()
{
    registerZrkMetaTypes();
    ParamsTypes::registerMetaTypes();
}

// Sends a word and returns its payload.
static QByteArray sendAfterCountdown(Exchange &x)
{
    x.ticks(int(ParamsHelper::COUNTDOWN_TICKS) + 1);
    if (x.sent.isEmpty())
        return QByteArray();
    return x.sentPayload(x.sent.size() - 1);
}

// Rows give the entered values and the word's expected fields; debugScale is the scale field a
// debug Qt build writes.
void TestParamsExchange::pwmInWord_data()
{
    QTest::addColumn<QVector<int>>("in");     // low, center, high, deadZone, speedNorm
    QTest::addColumn<QVector<bool>>("flags"); // pwmType, controlType, digital, analog
    QTest::addColumn<double>("scale");
    QTest::addColumn<QVector<int>>("out"); // low, center, high, deadZone, speedNorm
    QTest::addColumn<int>("debugScale");

    QTest::newRow("defaults") << QVector<int>{1000, 1500, 2000, 10, 1000}
                              << QVector<bool>{false, true, false, true} << 1.0
                              << QVector<int>{100, 150, 200, 10, 100} << 100;
    // Times are divided by ten and truncated: 1009 gives 100, 2199 gives 219, 12349 gives 1234.
    // Scale 0.555 is expected as 56.
    QTest::newRow("units truncate")
        << QVector<int>{1009, 1501, 2199, 5, 12349} << QVector<bool>{true, false, true, false}
        << 0.555 << QVector<int>{100, 150, 219, 5, 1234} << 56;
    // A dead zone of 33 fits in 5 bits as 33 & 31 = 1.
    QTest::newRow("dead zone keeps 5 bits")
        << QVector<int>{800, 1200, 1800, 33, 0} << QVector<bool>{true, true, true, true} << 0.0
        << QVector<int>{80, 120, 180, 1, 0} << 0;
    // 40970 / 10 = 4097, which keeps 12 bits as 1. Scale 1.5 gives 150, which the field keeps as
    // 150 & 0x7F = 22.
    QTest::newRow("speed norm keeps 12 bits")
        << QVector<int>{1000, 1500, 2000, 0, 40970} << QVector<bool>{false, false, false, true}
        << 1.5 << QVector<int>{100, 150, 200, 0, 1} << (150 & 0x7F);
}

void TestParamsExchange::pwmInWord()
{
    QFETCH(QVector<int>, in);
    QFETCH(QVector<bool>, flags);
    QFETCH(double, scale);
    QFETCH(QVector<int>, out);
    QFETCH(int, debugScale);

    Exchange x;
    x.helper.setPwmInParams(uint16_t(in[0]), uint16_t(in[1]), uint16_t(in[2]), uint16_t(in[3]),
                            flags[0], flags[1], flags[2], flags[3], uint16_t(in[4]), scale);
    const QByteArray payload = sendAfterCountdown(x);
    QCOMPARE(x.sentId(0), uint8_t(0x47));
    const auto w = wordFrom<SET_PWM_IN_PARAMS>(payload);
    QCOMPARE(int(w.pwmLow), out[0]);
    QCOMPARE(int(w.pwmCenter), out[1]);
    QCOMPARE(int(w.pwmHigh), out[2]);
    QCOMPARE(int(w.deadZone), out[3]);
    QCOMPARE(int(w.speedNorm), out[4]);
    QCOMPARE(bool(w.pwmType), flags[0]);
    QCOMPARE(bool(w.controlType), flags[1]);
    QCOMPARE(bool(w.digitalControl), flags[2]);
    QCOMPARE(bool(w.analogControl), flags[3]);
    // A release Qt writes full scale whatever was entered.
    QCOMPARE(int(w.scale), QLibraryInfo::isDebugBuild() ? debugScale : 100);
    QCOMPARE(int(w.reserved1), 0);
    QCOMPARE(int(w.reserved2), 0);
}

// Pins the default word's exact bytes, so any change in field order or packing fails here.
void TestParamsExchange::pwmInWordBitExact()
{
    Exchange x;
    x.editPwm();
    // low 100, center 150, high 200, dead zone 10, speed control, analog, speed norm 100,
    // scale 100 (1.0 entered, so the same with any Qt build).
    QCOMPARE(sendAfterCountdown(x), hex("64 96 c8 0a 4a 06 64 00"));
}

void TestParamsExchange::motionWord_data()
{
    QTest::addColumn<int>("slider");
    QTest::addColumn<int>("brake");
    QTest::addColumn<int>("addressIn");
    QTest::addColumn<int>("timeToLeave");
    QTest::addColumn<float>("kp");
    QTest::addColumn<float>("ki");
    QTest::addColumn<int>("acceleration");
    QTest::addColumn<int>("brakeIntense");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("leave");
    QTest::addColumn<int>("kpField");
    QTest::addColumn<int>("kiField");

    // Acceleration is 10 + 5 × slider, so slider 18 gives 100. Brake 0 gives 50 and brake 2 gives
    // 90. Time to leave is divided by 50 and truncated, so 149 gives 2. Kp and Ki are scaled by
    // 1024, so 1.5 gives 1536 and 0.1 gives 102.
    QTest::newRow("slider 0") << 0 << 0 << 1 << 150 << 1.0f << 0.0f << 10 << 50 << 1 << 3 << 1024
                              << 0;
    QTest::newRow("slider 18") << 18 << 2 << 7 << 149 << 1.5f << 0.1f << 100 << 90 << 7 << 2 << 1536
                               << 102;
    // Brake 1 gives 70 and address 9 keeps 3 bits as 1. 3150 / 50 = 63. Kp 64 × 1024 = 65536 wraps
    // to 0 in 16 bits, and Ki 1.25 gives 1280.
    QTest::newRow("brake 1, address 9 keeps 3 bits")
        << 5 << 1 << 9 << 3150 << 64.0f << 1.25f << 35 << 70 << 1 << 63 << 0 << 1280;
    // 3200 / 50 = 64, which wraps to 0 in six bits. Kp 0.001 × 1024 truncates to 1, and Ki 65.535
    // gives 67107, cut to 16 bits.
    QTest::newRow("time to leave 3200 wraps")
        << 2 << 0 << 0 << 3200 << 0.001f << 65.535f << 20 << 50 << 0 << 0 << 1 << (67107 & 0xFFFF);
}

void TestParamsExchange::motionWord()
{
    QFETCH(int, slider);
    QFETCH(int, brake);
    QFETCH(int, addressIn);
    QFETCH(int, timeToLeave);
    QFETCH(float, kp);
    QFETCH(float, ki);

    Exchange x;
    x.helper.setMotionParams(uint16_t(slider), uint16_t(brake), true, true, uint8_t(addressIn),
                             true, uint16_t(timeToLeave), kp, ki);
    const QByteArray payload = sendAfterCountdown(x);
    QCOMPARE(x.sentId(0), uint8_t(0x45));
    const auto w = wordFrom<SET_MOTION_PARAMS>(payload);
    QTEST(int(w.acceleration), "acceleration");
    QTEST(int(w.brakeIntense), "brakeIntense");
    QTEST(int(w.deviceAddress), "address");
    QTEST(int(w.timeToLeave), "leave");
    QTEST(int(w.Kp), "kpField");
    QTEST(int(w.Ki), "kiField");
    QVERIFY(w.brakeEnable);
    QVERIFY(w.reverseDir);
    QVERIFY(w.hwAddress);
    QCOMPARE(int(w.reserved), 0);
    // A motion write is also queued behind polls and awaits an answer.
    const QList<QVariant> sendFlags{x.sent.at(0).at(2), x.sent.at(0).at(3)};
    QCOMPARE(sendFlags, (QList<QVariant>{false, true}));
}

// Brake values 3 and 65535 are unknown, so the word keeps the last known one (2, giving 90).
void TestParamsExchange::motionWordKeepsUnknownBrake()
{
    Exchange x;
    x.helper.setMotionParams(0, 2, false, false, 1, false, 150, 0, 0);
    x.helper.setMotionParams(0, 3, false, false, 1, false, 150, 0, 0);
    x.helper.setMotionParams(0, 65535, false, false, 1, false, 150, 0, 0);
    QCOMPARE(int(wordFrom<SET_MOTION_PARAMS>(sendAfterCountdown(x)).brakeIntense), 90);
}

// Every edit restarts the countdown, so edits two ticks apart never let a word out, yet the helper
// reports itself running.
void TestParamsExchange::editsEveryTwoTicksSendNothing()
{
    Exchange x;
    for (int i = 0; i < 40; ++i) {
        x.editPwm(uint16_t(i % 20));
        x.editMotion(uint8_t(i % 8));
        x.ticks(2);
    }
    QCOMPARE(x.sent.size(), 0);
    QVERIFY(x.helper.isRunning());
}

void TestParamsExchange::wordGoesOutOnSixteenthQuietTick()
{
    Exchange x;
    x.editPwm(3);
    x.ticks(5);
    x.editPwm(7); // restarts the countdown
    // Fifteen quiet ticks after the last edit send nothing; the sixteenth sends the word with the
    // newer dead zone.
    x.ticks(15);
    QCOMPARE(x.sent.size(), 0);
    x.ticks(1);
    QCOMPARE(x.sent.size(), 1);
    QCOMPARE(x.sentId(0), uint8_t(0x47));
    QCOMPARE(int(wordFrom<SET_PWM_IN_PARAMS>(x.sentPayload(0)).deadZone), 7);
    QCOMPARE(x.sent.at(0).at(2).toBool(), false); // queued behind polls
    QCOMPARE(x.sent.at(0).at(3).toBool(), true);  // answer awaited
    QCOMPARE(x.helper.state(), ParamsHelper::SET_PWM_IN);
    // While awaiting the answer, no tick sends the word again.
    x.ticks(50);
    QCOMPARE(x.sent.size(), 1);
}

void TestParamsExchange::pwmInBeforeMotion_data()
{
    QTest::addColumn<int>("route"); // how the PWM-input write ends
    QTest::addColumn<bool>("isStored");
    QTest::newRow("'G' in a poll answer") << 0 << true;
    QTest::newRow("'G' in a 0x23 with no receiver") << 1 << true;
    QTest::newRow("refused") << 2 << false;
}

// Motion is edited first, but the PWM-input word goes first; the motion word waits until that
// write ends, whether it is stored or refused.
void TestParamsExchange::pwmInBeforeMotion()
{
    QFETCH(int, route);
    QFETCH(bool, isStored);

    Exchange x;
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
        // One tick short of the store wait, so no read-back is sent yet.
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
        // The stored PWM-input is checked, and the still pending motion edit is shown as partial.
        QCOMPARE(x.mark(0), markPair(Qt::Checked, Qt::PartiallyChecked));
    } else {
        QCOMPARE(x.marks.size(), 0);
    }

    // Once the helper is idle, the waiting motion word goes out on the very next tick, without a
    // new countdown.
    x.ticks(1);
    QCOMPARE(x.sent.size(), 2);
    QCOMPARE(x.sentId(1), uint8_t(0x45));
    QCOMPARE(int(wordFrom<SET_MOTION_PARAMS>(x.sentPayload(1)).deviceAddress), 3);

    x.answer(0x45, hex("20"));
    x.helper.receivePollAnswer(savedPoll('E'));
    QCOMPARE(x.motionStored.size(), 1);
    QCOMPARE(bytesOf(x.motionStored.at(0).at(0).value<SET_MOTION_PARAMS>()), x.sentPayload(1));
    QCOMPARE(x.marks.last(), markPair(Qt::PartiallyChecked, Qt::Checked));
    QVERIFY(!x.helper.isRunning());
}

// A refusal ends the write at once and reports no address. The word is not retried, a late 'E'
// hands nothing on, and a new edit is sent as usual.
void TestParamsExchange::refusedWriteReturnsToIdle()
{
    Exchange x;
    x.editMotion();
    x.ticks(16);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_MOTION);
    x.answer(0x45, hex("21"));
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
    QVERIFY(!x.helper.isRunning());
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

// A second edit is held while the first write is accepted but unconfirmed. An unknown answer code
// then leaves the accepted state alone, and only the 'G' frees the next word.
void TestParamsExchange::acceptedWaitsForStoredConfirmation()
{
    Exchange x;
    x.editPwm();
    x.ticks(16);
    x.answer(0x47, hex("20"));
    x.editPwm(4);
    x.ticks(int(ParamsHelper::STORE_WAIT_TICKS) - 1);
    QCOMPARE(x.sent.size(), 1); // held while the first write is unconfirmed
    QVERIFY(x.helper.isRunning());
    x.answer(0x47, hex("99")); // neither accepted nor refused
    QCOMPARE(x.helper.state(), ParamsHelper::SET_ACCEPTED);
    x.helper.receivePollAnswer(savedPoll('G'));
    x.ticks(1);
    QCOMPARE(x.sent.size(), 2);
    QCOMPARE(int(wordFrom<SET_PWM_IN_PARAMS>(x.sentPayload(1)).deadZone), 4);
}

// After a watchdog timeout, edits are held for good and isRunning is false. Reporting the device
// as running again returns the helper to idle, and the held motion word leaves on the next tick.
void TestParamsExchange::noAnswerHoldsUntilReconnect()
{
    Exchange x;
    x.editPwm();
    x.ticks(16);
    x.helper.watchDogOverflowObj(0x47, OWN);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_NO_ANSWER);

    x.editMotion();
    x.ticks(200);
    QCOMPARE(x.sent.size(), 1);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_NO_ANSWER);
    // Nothing is on its way: the page may be left.
    QVERIFY(!x.helper.isRunning());

    x.helper.deviceConnectionState(DEVICE_RUNNING);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
    x.ticks(1);
    QCOMPARE(x.sent.size(), 2);
    QCOMPARE(x.sentId(1), uint8_t(0x45));
}

// Answers and timeouts for other receivers, and a timeout with an empty receiver, leave the write
// alone; an answer with an empty receiver is taken as the helper's own.
void TestParamsExchange::foreignAnswersAndTimeoutsIgnored()
{
    Exchange x;
    x.editPwm();
    x.ticks(16);
    x.answer(0x47, hex("21"), QStringLiteral("PingHelper"));
    x.answer(0x23, hex("47"), QStringLiteral("PingHelper"));
    x.helper.watchDogOverflowObj(0x47, QStringLiteral("Device"));
    x.helper.watchDogOverflowObj(0x47, QString());
    QCOMPARE(x.helper.state(), ParamsHelper::SET_PWM_IN);
    QCOMPARE(x.pwmStored.size(), 0);
    x.answer(0x47, hex("20"), QString()); // an empty receiver is ours
    QCOMPARE(x.helper.state(), ParamsHelper::SET_ACCEPTED);
}

// Letters with no matching write, a foreign letter, and a poll with no saved id must emit nothing.
// A confirmed write is handed on only once.
void TestParamsExchange::confirmationWithoutWriteIsIgnored()
{
    Exchange x;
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

// The address reported is the one in the word that was sent (5), not the newer edit (2).
void TestParamsExchange::motionAckReportsSentAddress()
{
    Exchange x;
    x.editMotion(5);
    x.ticks(16);
    x.editMotion(2); // edited while the write is in flight
    x.answer(0x45, hex("20"));
    QCOMPARE(x.address.size(), 1);
    QCOMPARE(x.address.at(0).at(0).value<uint8_t>(), uint8_t(5));
    QCOMPARE(x.helper.state(), ParamsHelper::SET_ACCEPTED);
}

// Only connected or running application devices take edits; these states must not send anything or
// report running.
void TestParamsExchange::editsIgnoredWithoutApplicationDevice_data()
{
    QTest::addColumn<Device_State_e>("device");
    QTest::newRow("none") << DEVICE_NONE;
    QTest::newRow("boot run") << DEVICE_BOOT_RUN;
    QTest::newRow("boot connected") << DEVICE_BOOT_CONNECTED;
}

void TestParamsExchange::editsIgnoredWithoutApplicationDevice()
{
    QFETCH(Device_State_e, device);
    Exchange x(device);
    x.editPwm();
    x.editMotion();
    QVERIFY(!x.helper.isRunning());
    x.ticks(40);
    QCOMPARE(x.sent.size(), 0);
}

// Losing the device during an accepted write returns to idle, clears both marks, and forgets the
// word, so a later 'G' cannot store it.
void TestParamsExchange::deviceLossClearsExchange()
{
    Exchange x;
    x.editPwm();
    x.ticks(16);
    x.answer(0x47, hex("20"));
    x.helper.deviceConnectionState(DEVICE_NONE);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
    QCOMPARE(x.marks.size(), 1);
    QCOMPARE(x.mark(0), markPair(Qt::Unchecked, Qt::Unchecked));
    // After a reconnect a stale 'G' does not pass the old word as stored.
    x.helper.deviceConnectionState(DEVICE_CONNECTED);
    x.helper.receivePollAnswer(savedPoll('G'));
    QCOMPARE(x.pwmStored.size(), 0);
}

// A pending edit is dropped the moment the device goes away, because no further ticks may come.
// Three variants: the loss with ticks after it, a quick loss and reconnect, and linkLost with the
// device model's state kept.
void TestParamsExchange::pendingWordDroppedWhenDeviceGone()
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
    x.helper.linkLost();
    QVERIFY(!x.helper.isRunning());
    x.editPwm(); // nothing to edit for until a controller is announced
    x.ticks(40);
    x.helper.deviceConnectionState(DEVICE_CONNECTED);
    x.ticks(40);
    QCOMPARE(x.sent.size(), 0);
    QCOMPARE(x.marks.last(), markPair(Qt::Unchecked, Qt::Unchecked));
}

// A direct motion write is sent at once, bypassing the countdown and overtaking the PWM-input
// write already in flight. Both words are still confirmed by their own letters.
void TestParamsExchange::directMotionWrite()
{
    Exchange x;
    x.editPwm();
    x.ticks(16); // a PWM-input write is in flight
    SET_MOTION_PARAMS m{};
    m.acceleration = 30;
    m.brakeIntense = 70;
    m.deviceAddress = 2;
    m.Kp = 1024;
    m.Ki = 102;
    x.helper.setMotionParamsDirectly(m);
    QCOMPARE(x.sent.size(), 2);
    QCOMPARE(x.sentId(1), uint8_t(0x45));
    QCOMPARE(x.sentPayload(1), bytesOf(m));
    QCOMPARE(x.helper.state(), ParamsHelper::SET_MOTION);
    QCOMPARE(bytesOf(x.helper.motionParams()), bytesOf(m));

    x.answer(0x45, hex("20"));
    QCOMPARE(x.address.at(0).at(0).value<uint8_t>(), uint8_t(2));
    x.helper.receivePollAnswer(savedPoll('E'));
    QCOMPARE(x.motionStored.size(), 1);
    QCOMPARE(bytesOf(x.motionStored.at(0).at(0).value<SET_MOTION_PARAMS>()), bytesOf(m));
    // The PWM-input write it overtook is still confirmed when its 'G' comes.
    x.helper.receivePollAnswer(savedPoll('G'));
    QCOMPARE(x.pwmStored.size(), 1);
}

// Without an application device, a direct write sends nothing and leaves the helper idle.
void TestParamsExchange::directMotionWriteNeedsDevice()
{
    Exchange x(DEVICE_BOOT_CONNECTED);
    x.helper.setMotionParamsDirectly(SET_MOTION_PARAMS{});
    QCOMPARE(x.sent.size(), 0);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
}

void TestParamsExchange::reads_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("id");
    QTest::newRow("resistance") << 0 << 0x49;
    QTest::newRow("error log") << 1 << 0x25;
    QTest::newRow("run data") << 2 << 0x27;
    QTest::newRow("clear error log") << 3 << 0x26;
}

// Any other action clears the error log, so row 3 and any unknown action do the same.
static void runRead(ParamsHelper &helper, int action)
{
    switch (action) {
    case 0:
        helper.readResistance();
        break;
    case 1:
        helper.readErrorLog();
        break;
    case 2:
        helper.readDataLog();
        break;
    default:
        helper.clearErrorLog();
        break;
    }
}

// A service read is sent at once with an empty payload and both flags true. It does not change the
// write state or make the helper running.
void TestParamsExchange::reads()
{
    QFETCH(int, action);
    QFETCH(int, id);
    Exchange x(DEVICE_RUNNING);
    runRead(x.helper, action);
    QCOMPARE(x.sent.size(), 1);
    const QList<QVariant> expected{QVariant::fromValue(uint8_t(id)), QByteArray(), true, true};
    QCOMPARE(x.sent.at(0), expected);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
    QVERIFY(!x.helper.isRunning());
}

void TestParamsExchange::readsNeedDevice_data()
{
    reads_data();
}

// Without an application device, each read only shows a "not connected" message box.
void TestParamsExchange::readsNeedDevice()
{
    QFETCH(int, action);
    Exchange x(DEVICE_BOOT_RUN);
    runRead(x.helper, action);
    QCOMPARE(x.sent.size(), 0);
    QCOMPARE(x.texts.size(), 1);
    QCOMPARE(x.texts.at(0), (QList<QVariant>{QStringLiteral("Device is not connected"), true}));
}

void TestParamsExchange::readAnswers_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("receiver");

    // The receiver column tests that an empty receiver is also accepted for resistances.
    QTest::newRow("error log") << 0x25
                               << hex("01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 "
                                      "05 80 00 00 06 00 00 00")
                               << OWN;
    QTest::newRow("run data") << 0x27 << hex("23 a1 0f 78 32 ef cd ab") << OWN;
    QTest::newRow("resistances") << 0x49 << hex("00 00 00 3e 00 00 c0 3f 00 00 00 00 00 00 00 c0")
                                 << QString();
}

// The same answer is then sent again to "Device", which must be ignored, so exactly one fill
// signal is expected. Each branch also checks that the helper keeps the last value.
void TestParamsExchange::readAnswers()
{
    QFETCH(int, id);
    QFETCH(QByteArray, payload);
    QFETCH(QString, receiver);

    Exchange x;
    QSignalSpy errors(&x.helper, &ParamsHelper::fillErrors);
    QSignalSpy data(&x.helper, &ParamsHelper::fillData);
    QSignalSpy resistances(&x.helper, &ParamsHelper::fillResistances);
    x.answer(uint8_t(id), payload, receiver);
    x.answer(uint8_t(id), payload, QStringLiteral("Device"));

    QCOMPARE(errors.size() + data.size() + resistances.size(), 1);
    const auto *p = reinterpret_cast<const uint8_t *>(payload.constData());
    const auto n = uint32_t(payload.size());
    if (id == 0x25) {
        // The expected log is decoded by ParamsTypes itself, and the whole struct is compared byte
        // by byte.
        ERROR_WARN_LOG expected;
        QVERIFY(ParamsTypes::decodeErrorLog(p, n, &expected));
        const auto got = errors.at(0).at(0).value<ERROR_WARN_LOG>();
        QCOMPARE(got.allErrors, 0x8005u);
        QCOMPARE(std::memcmp(&got, &expected, sizeof got), 0);
        QCOMPARE(x.helper.errorLog().allErrors, 0x8005u);
    } else if (id == 0x27) {
        const auto got = data.at(0).at(0).value<RUN_DATA>();
        QCOMPARE(ParamsTypes::maxTempEscCelsius(got), 70);
        QCOMPARE(ParamsTypes::avgCurrentAmps(got), 25.0);
        QCOMPARE(uint(x.helper.runData().peakCurrent), 0x123u);
    } else {
        const auto got = resistances.at(0).at(0).value<RESISTANCE>();
        // The resistance payload's four little-endian floats are expected as 0.125, 1.5, 0 and -2.
        QCOMPARE(got.phaseA, 0.125f);
        QCOMPARE(got.phaseB, 1.5f);
        QCOMPARE(got.phaseC, 0.0f);
        QCOMPARE(got.global, -2.0f);
        QCOMPARE(x.helper.resistances().global, -2.0f);
    }
}

// Each answer is shorter than its valid counterpart above (24, 8 and 16 bytes), so none may emit a
// fill signal.
void TestParamsExchange::shortReadAnswersIgnored()
{
    Exchange x;
    QSignalSpy errors(&x.helper, &ParamsHelper::fillErrors);
    QSignalSpy data(&x.helper, &ParamsHelper::fillData);
    QSignalSpy resistances(&x.helper, &ParamsHelper::fillResistances);
    x.answer(0x25, hex("21"));
    x.answer(0x27, QByteArray(7, '\x01'));
    x.answer(0x49, QByteArray(15, '\x01'));
    QCOMPARE(errors.size() + data.size() + resistances.size(), 0);
}

// An empty answer counts as a refusal.
void TestParamsExchange::clearErrorLog_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("text");
    QTest::newRow("accepted") << hex("20") << QStringLiteral("Error log was cleared");
    QTest::newRow("refused") << hex("21") << QStringLiteral("Problem with clearing of error log");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("Problem with clearing of error log");
}

// Whatever the answer, the error log is read again (0x25) after the clear (0x26).
void TestParamsExchange::clearErrorLog()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, text);
    Exchange x;
    x.helper.clearErrorLog();
    x.answer(0x26, payload);
    QCOMPARE(x.texts.size(), 1);
    QCOMPARE(x.texts.at(0), (QList<QVariant>{text, true}));
    // The log is read again whatever the outcome.
    QCOMPARE(x.sent.size(), 2);
    QCOMPARE(x.sentId(0), uint8_t(0x26));
    QCOMPARE(x.sentId(1), uint8_t(0x25));
}

// The helper is running while an edit is pending, while the word is in flight, and after it is
// accepted, until its letter arrives.
void TestParamsExchange::isRunning()
{
    Exchange x;
    QVERIFY(!x.helper.isRunning());
    x.editPwm();
    QVERIFY(x.helper.isRunning()); // pending
    x.ticks(16);
    QVERIFY(x.helper.isRunning()); // sent
    x.answer(0x47, hex("20"));
    QVERIFY(x.helper.isRunning()); // accepted, not stored
    x.helper.receivePollAnswer(savedPoll('G'));
    QVERIFY(!x.helper.isRunning());
}

// The window calls from the GUI thread while the helper runs on its own.
void TestParamsExchange::callsFromAnotherThreadAreQueued()
{
    // The helper lives on this thread and is deleted there once the thread finishes.
    QThread coordinator;
    auto *helper = new ParamsHelper;
    helper->moveToThread(&coordinator);
    connect(&coordinator, &QThread::finished, helper, &QObject::deleteLater);
    ThreadStarter::start(coordinator);

    QObject gui;
    QList<QPair<int, QByteArray>> sent;
    QList<QByteArray> storedWords;
    QThread *deliveredOn = nullptr;
    connect(helper, &ParamsHelper::com_sendAdbMessageObj, &gui,
            [&](uint8_t id, QByteArray payload, bool, bool) {
                sent.append({id, payload});
            });
    connect(helper, &ParamsHelper::device_setPwmInParams, &gui, [&](SET_PWM_IN_PARAMS w) {
        deliveredOn = QThread::currentThread();
        storedWords.append(bytesOf(w));
    });
    // Runs f in the helper's own thread through a queued call.
    const auto onHelper = [helper](auto f) { QueuedCall::invoke(helper, f); };

    onHelper([helper] { helper->deviceConnectionState(DEVICE_CONNECTED); });
    // Called straight from the test thread: the call is queued, but isRunning must already report
    // the pending edit.
    helper->setPwmInParams(1000, 1500, 2000, 12, false, true, false, true, 1000, 1.0);
    QVERIFY(helper->isRunning()); // at once, before the coordinator has run the edit
    // Queued before the ticks, so the 0x27 read must be sent before the 0x47 word.
    helper->readDataLog();
    onHelper([helper] {
        for (uint32_t i = 0; i <= ParamsHelper::COUNTDOWN_TICKS; ++i)
            helper->handleTimeout();
    });
    // QTRY waits for up to 10 s while processing events, so queued signals reach the gui object.
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, 10000);
    QCOMPARE(sent.at(0).first, 0x27);
    QCOMPARE(sent.at(1).first, 0x47);

    onHelper([helper] { helper->receivePollAnswer(savedPoll('G')); });
    QTRY_COMPARE_WITH_TIMEOUT(storedWords.size(), 1, 10000);
    QCOMPARE(storedWords.at(0), sent.at(1).second);
    // The signal is delivered in the receiver's thread, which is the test thread.
    QCOMPARE(deliveredOn, QThread::currentThread());
    QTRY_VERIFY_WITH_TIMEOUT(!helper->isRunning(), 10000);

    ThreadStarter::quit(coordinator);
    QVERIFY(ThreadStarter::wait(coordinator, QDeadlineTimer(10000)));
}

// change 0 reads back the word as sent, 1 reads back a word with one bit flipped, and 2 gets a
// refusal to the read.
void TestParamsExchange::lostConfirmationIsReadBack_data()
{
    QTest::addColumn<bool>("motion");
    QTest::addColumn<int>("change"); // 0 read back as sent, 1 differs, 2 refused
    QTest::newRow("pwm in stored") << false << 0;
    QTest::newRow("pwm in differs") << false << 1;
    QTest::newRow("pwm in read refused") << false << 2;
    QTest::newRow("motion stored") << true << 0;
    QTest::newRow("motion differs") << true << 1;
}

void TestParamsExchange::lostConfirmationIsReadBack()
{
    QFETCH(bool, motion);
    QFETCH(int, change);
    Exchange x;
    if (motion)
        x.editMotion();
    else
        x.editPwm();
    x.ticks(16);
    QCOMPARE(x.sent.size(), 1);
    x.answer(x.sentId(0), hex("20"));
    // No 'G' / 'E': after a bounded wait the word is read back, not before.
    x.ticks(int(ParamsHelper::STORE_WAIT_TICKS) - 1);
    QCOMPARE(x.sent.size(), 1);
    x.ticks(1);
    QCOMPARE(x.sent.size(), 2);
    const uint8_t readId = motion ? 0x44 : 0x46;
    QCOMPARE(x.sent.at(1),
             (QList<QVariant>{QVariant::fromValue(readId), QByteArray(), false, true}));
    QVERIFY(x.helper.isRunning());
    x.ticks(100);
    QCOMPARE(x.sent.size(), 2); // one read-back, then the answer or its timeout

    QByteArray word = x.sentPayload(0);
    if (change == 1)
        word[7] = char(word.at(7) ^ 0x01);
    if (change == 2)
        word = hex("21");
    // Reads addressed to "Device" belong to the device model and must not settle the write.
    x.answer(0x46, word, QStringLiteral("Device")); // the model's own reads are not ours
    x.answer(0x44, word, QStringLiteral("Device"));
    QVERIFY(x.helper.isRunning());
    x.answer(readId, word);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
    QVERIFY(!x.helper.isRunning());
    QSignalSpy &stored = motion ? x.motionStored : x.pwmStored;
    // A match counts as stored. A mismatch or refusal shows "did not store" and asks the page to
    // re-read its settings: 0x02 for motion, 0x01 for PWM-input.
    if (change == 0) {
        QCOMPARE(stored.size(), 1);
        QCOMPARE(x.texts.size(), 0);
        QCOMPARE(x.marks.last(), motion ? markPair(Qt::PartiallyChecked, Qt::Checked)
                                        : markPair(Qt::Checked, Qt::PartiallyChecked));
    } else {
        QCOMPARE(stored.size(), 0);
        QCOMPARE(x.marks.size(), 0);
        QCOMPARE(x.texts.size(), 1);
        QCOMPARE(x.texts.at(0).at(0).toString(),
                 QStringLiteral("The device did not store the settings"));
        QCOMPARE(x.rereads.size(), 1);
        QCOMPARE(x.rereads.at(0).at(0).value<uint16_t>(), uint16_t(motion ? 0x02 : 0x01));
    }
    // A late letter or answer changes nothing more.
    x.answer(readId, x.sentPayload(0));
    x.helper.receivePollAnswer(savedPoll(motion ? 'E' : 'G'));
    QCOMPARE(stored.size(), change == 0 ? 1 : 0);
}

// An unanswered read sets SET_NO_ANSWER without a message. An unanswered write says so once,
// however many timeouts come. A plain poll answer returns the helper to idle and frees held edits.
void TestParamsExchange::noAnswerToldOnceReadyOnNextPoll()
{
    Exchange x;
    x.helper.readResistance();
    x.helper.watchDogOverflowObj(0x49, OWN);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_NO_ANSWER);
    QCOMPARE(x.texts.size(), 0); // an unanswered read is not a lost setting
    x.helper.receivePollAnswer(Poll_Answer_s{});
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
    x.sent.clear();

    x.editPwm();
    x.ticks(16);
    x.helper.watchDogOverflowObj(0x47, OWN);
    x.helper.watchDogOverflowObj(0x47, OWN);
    QCOMPARE(x.texts.size(), 1);
    QCOMPARE(x.texts.at(0),
             (QList<QVariant>{QStringLiteral("Settings were not sent to the device"), true}));
    x.editMotion();
    x.ticks(40);
    QCOMPARE(x.sent.size(), 1); // the motion edit waits
    // The next good poll answer: later edits go out again.
    x.helper.receivePollAnswer(Poll_Answer_s{});
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
    x.ticks(1);
    QCOMPARE(x.sent.size(), 2);
    QCOMPARE(x.sentId(1), uint8_t(0x45));
    QCOMPARE(x.texts.size(), 1);
}

void TestParamsExchange::writeAnswerWithoutKnownCodeEndsIt_data()
{
    QTest::addColumn<bool>("motion");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("pwm in, no code") << false << QByteArray();
    QTest::newRow("pwm in, unknown code") << false << hex("99");
    QTest::newRow("motion, no code") << true << QByteArray();
    QTest::newRow("motion, unknown code") << true << hex("00");
}

// An answer that neither accepts nor refuses is still the write's answer: no
// watchdog will come, so it must not leave the page locked.
void TestParamsExchange::writeAnswerWithoutKnownCodeEndsIt()
{
    QFETCH(bool, motion);
    QFETCH(QByteArray, payload);
    Exchange x;
    motion ? x.editMotion() : x.editPwm();
    x.ticks(16);
    QVERIFY(x.helper.isRunning());
    x.answer(x.sentId(0), payload);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
    QVERIFY(!x.helper.isRunning());
    QCOMPARE(x.texts.size(), 1);
    QCOMPARE(x.rereads.size(), 1);
    QCOMPARE(x.address.size(), 0);
    // A late letter hands nothing on.
    x.helper.receivePollAnswer(savedPoll(motion ? 'E' : 'G'));
    QCOMPARE(x.pwmStored.size() + x.motionStored.size(), 0);
}

// A timeout of another request or of the read-back keeps an accepted write. Each unanswered
// read-back only leads to another after a further STORE_WAIT_TICKS, and the 'G' still settles it.
void TestParamsExchange::otherTimeoutKeepsAcceptedWrite()
{
    Exchange x;
    x.editPwm();
    x.ticks(16);
    x.answer(0x47, hex("20"));
    QCOMPARE(x.helper.state(), ParamsHelper::SET_ACCEPTED);
    // A service read of the same class goes unanswered meanwhile.
    x.helper.readResistance();
    x.helper.watchDogOverflowObj(0x49, OWN);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_ACCEPTED);
    QCOMPARE(x.texts.size(), 0);
    // Its read-back going unanswered too only asks again.
    x.sent.clear();
    x.ticks(int(ParamsHelper::STORE_WAIT_TICKS));
    QCOMPARE(x.sent.size(), 1);
    QCOMPARE(x.sentId(0), uint8_t(0x46));
    x.helper.watchDogOverflowObj(0x46, OWN);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_ACCEPTED);
    QCOMPARE(x.texts.size(), 0);
    x.ticks(int(ParamsHelper::STORE_WAIT_TICKS));
    QCOMPARE(x.sent.size(), 2);
    QCOMPARE(x.sentId(1), uint8_t(0x46));
    // The stored letter still settles it.
    x.helper.receivePollAnswer(savedPoll('G'));
    QCOMPARE(x.pwmStored.size(), 1);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
    QCOMPARE(x.texts.size(), 0);
}

void TestParamsExchange::refusedWriteToldAndReadAgain_data()
{
    QTest::addColumn<bool>("motion");
    QTest::addColumn<bool>("newerEdit");
    QTest::newRow("pwm in") << false << false;
    QTest::newRow("motion") << true << false;
    QTest::newRow("pwm in, edited since") << false << true;
}

// A refusal shows a message and sets no mark. The page re-reads the controller's settings only
// when no newer edit waits. A second refusal with nothing in flight shows nothing.
void TestParamsExchange::refusedWriteToldAndReadAgain()
{
    QFETCH(bool, motion);
    QFETCH(bool, newerEdit);
    Exchange x;
    const auto edit = [&] { motion ? x.editMotion() : x.editPwm(); };
    edit();
    x.ticks(16);
    if (newerEdit)
        edit();
    x.answer(x.sentId(0), hex("21"));
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
    QCOMPARE(x.texts.size(), 1);
    QCOMPARE(x.texts.at(0),
             (QList<QVariant>{QStringLiteral("The device refused the settings"), true}));
    QCOMPARE(x.marks.size(), 0);
    // The page shows what the controller holds, unless a newer edit waits.
    QCOMPARE(x.rereads.size(), newerEdit ? 0 : 1);
    if (!newerEdit)
        QCOMPARE(x.rereads.at(0).at(0).value<uint16_t>(), uint16_t(motion ? 0x02 : 0x01));
    // A second refusal of nothing in flight says nothing.
    x.answer(x.sentId(0), hex("21"));
    QCOMPARE(x.texts.size(), 1);
}

// Storing an older word while a newer edit waits emits the store with false and leaves both marks
// partial. Storing the newer word emits it with true.
void TestParamsExchange::confirmationWithNewerEditKeepsIt()
{
    Exchange x;
    x.editPwm(10);
    x.ticks(16);
    x.answer(0x47, hex("20"));
    x.editPwm(11);
    x.helper.receivePollAnswer(savedPoll('G'));
    // Stored, but the page keeps the newer edit and its cleared mark.
    QCOMPARE(x.pwmStored.size(), 1);
    QCOMPARE(x.pwmStored.at(0).at(1).toBool(), false);
    QCOMPARE(x.marks.last(), markPair(Qt::PartiallyChecked, Qt::PartiallyChecked));
    x.ticks(16);
    x.answer(0x47, hex("20"));
    x.helper.receivePollAnswer(savedPoll('G'));
    QCOMPARE(x.pwmStored.size(), 2);
    QCOMPARE(x.pwmStored.at(1).at(1).toBool(), true);
    QCOMPARE(int(x.pwmStored.at(1).at(0).value<SET_PWM_IN_PARAMS>().deadZone), 11);
    QCOMPARE(x.marks.last(), markPair(Qt::Checked, Qt::PartiallyChecked));
}

// Runs the tests with a core application; the thread test relies on its event loop.
QTEST_GUILESS_MAIN(TestParamsExchange)
#include "tst_params_exchange.moc"
