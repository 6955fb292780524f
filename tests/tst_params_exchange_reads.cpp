// The settings exchange reading from the controller and clearing its error
// log, its running flag, and calls from another thread.

#include "base/QueuedCall.h"
#include "base/ThreadStarter.h"
#include "device/MetaTypes.h"
#include "params/ExchangeRig.h"

#include <QThread>
#include <QtTest>

#include <cstring>

class TestParamsExchangeReads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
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
};

void TestParamsExchangeReads::initTestCase()
{
    // Registers the device and settings types before any test runs, so spied signals and rows can
    // carry ERROR_WARN_LOG, RUN_DATA, RESISTANCE and the other words, and value<T>() can read them
    // back.
    registerZrkMetaTypes();
    ParamsTypes::registerMetaTypes();
}

void TestParamsExchangeReads::reads_data()
{
    // action picks the helper call made by runRead; id is the message id that call must send.
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("id");
    QTest::newRow("resistance") << 0 << 0x49;
    QTest::newRow("error log") << 1 << 0x25;
    QTest::newRow("run data") << 2 << 0x27;
    QTest::newRow("clear error log") << 3 << 0x26;
}

// Maps a row's action number to one helper call. Any number above 2 falls to the default and calls
// clearErrorLog, so row 3 clears the log.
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

void TestParamsExchangeReads::reads()
{
    QFETCH(int, action);
    QFETCH(int, id);
    // With a running controller, each read or clear sends exactly one message at once, with no
    // countdown: the id, an empty payload and both send flags true. The helper stays SET_IDLE and
    // isRunning() stays false, because no settings write is involved.
    Exchange x(DEVICE_RUNNING);
    runRead(x.helper, action);
    QCOMPARE(x.sent.size(), 1);
    const QList<QVariant> expected{QVariant::fromValue(uint8_t(id)), QByteArray(), true, true};
    QCOMPARE(x.sent.at(0), expected);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
    QVERIFY(!x.helper.isRunning());
}

void TestParamsExchangeReads::readsNeedDevice_data()
{
    // Reuses the same four rows; only action is read here.
    reads_data();
}

void TestParamsExchangeReads::readsNeedDevice()
{
    QFETCH(int, action);
    // In boot mode nothing is sent, and exactly one text is reported for the call.
    Exchange x(DEVICE_BOOT_RUN);
    runRead(x.helper, action);
    QCOMPARE(x.sent.size(), 0);
    QCOMPARE(x.texts.size(), 1);
    QCOMPARE(x.texts.at(0), (QList<QVariant>{QStringLiteral("Device is not connected"), true}));
}

void TestParamsExchangeReads::readAnswers_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("receiver");

    QTest::newRow("error log") << 0x25
                               << hex("01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 "
                                      "05 80 00 00 06 00 00 00")
                               << OWN;
    QTest::newRow("run data") << 0x27 << hex("23 a1 0f 78 32 ef cd ab") << OWN;
    QTest::newRow("resistances") << 0x49 << hex("00 00 00 3e 00 00 c0 3f 00 00 00 00 00 00 00 c0")
                                 << QString();
}

void TestParamsExchangeReads::readAnswers()
{
    QFETCH(int, id);
    QFETCH(QByteArray, payload);
    QFETCH(QString, receiver);

    // The default rig is used here, so these answers arrive without a matching request having been
    // sent first.
    Exchange x;
    QSignalSpy errors(&x.helper, &ParamsHelper::fillErrors);
    QSignalSpy data(&x.helper, &ParamsHelper::fillData);
    QSignalSpy resistances(&x.helper, &ParamsHelper::fillResistances);
    // Each payload is answered twice, first to the row's receiver and then to "Device". The total
    // of one signal below shows that the "Device" answer is dropped. The resistance row uses an
    // empty receiver, which is also taken as this helper's own.
    x.answer(uint8_t(id), payload, receiver);
    x.answer(uint8_t(id), payload, QStringLiteral("Device"));

    QCOMPARE(errors.size() + data.size() + resistances.size(), 1);
    // The error log is decoded again with the same decoder, so the emitted struct can be compared
    // byte for byte, besides the one field checked by value.
    const auto *p = reinterpret_cast<const uint8_t *>(payload.constData());
    const auto n = uint32_t(payload.size());
    if (id == 0x25) {
        ERROR_WARN_LOG expected;
        QVERIFY(ParamsTypes::decodeErrorLog(p, n, &expected));
        const auto got = errors.at(0).at(0).value<ERROR_WARN_LOG>();
        QCOMPARE(got.allErrors, 0x8005u);
        QCOMPARE(std::memcmp(&got, &expected, sizeof got), 0);
        // errorLog() keeps the last decoded log after the signal.
        QCOMPARE(x.helper.errorLog().allErrors, 0x8005u);
    } else if (id == 0x27) {
        const auto got = data.at(0).at(0).value<RUN_DATA>();
        QCOMPARE(ParamsTypes::maxTempEscCelsius(got), 70);
        QCOMPARE(ParamsTypes::avgCurrentAmps(got), 25.0);
        // runData() keeps the decoded run data, as errorLog() does.
        QCOMPARE(uint(x.helper.runData().peakCurrent), 0x123u);
    } else {
        // Exact float compares hold here because 0.125, 1.5, 0 and -2 are exactly representable.
        const auto got = resistances.at(0).at(0).value<RESISTANCE>();
        QCOMPARE(got.phaseA, 0.125f);
        QCOMPARE(got.phaseB, 1.5f);
        QCOMPARE(got.phaseC, 0.0f);
        QCOMPARE(got.global, -2.0f);
        QCOMPARE(x.helper.resistances().global, -2.0f);
    }
}

void TestParamsExchangeReads::shortReadAnswersIgnored()
{
    Exchange x;
    QSignalSpy errors(&x.helper, &ParamsHelper::fillErrors);
    QSignalSpy data(&x.helper, &ParamsHelper::fillData);
    QSignalSpy resistances(&x.helper, &ParamsHelper::fillResistances);
    // Each answer is shorter than its full-size row in readAnswers_data: 1 byte instead of 24, 7
    // instead of 8, and 15 instead of 16. Each is rejected, and no fill signal fires.
    x.answer(0x25, hex("21"));
    x.answer(0x27, QByteArray(7, '\x01'));
    x.answer(0x49, QByteArray(15, '\x01'));
    QCOMPARE(errors.size() + data.size() + resistances.size(), 0);
}

void TestParamsExchangeReads::clearErrorLog_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("text");
    // 0x20 counts as accepted and 0x21 as refused; an empty answer also counts as refused.
    QTest::newRow("accepted") << hex("20") << QStringLiteral("Error log was cleared");
    QTest::newRow("refused") << hex("21") << QStringLiteral("Problem with clearing of error log");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("Problem with clearing of error log");
}

void TestParamsExchangeReads::clearErrorLog()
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
    // The clear request goes first; the 0x25 log read follows only after the clear has been
    // answered.
    QCOMPARE(x.sentId(0), uint8_t(0x26));
    QCOMPARE(x.sentId(1), uint8_t(0x25));
}

void TestParamsExchangeReads::isRunning()
{
    Exchange x;
    QVERIFY(!x.helper.isRunning());
    // isRunning() covers the whole write: while the edit waits for the countdown, after the word
    // is sent, and after the 0x20 acceptance, until a poll answer with saved id 'G' confirms that
    // the word is stored.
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
void TestParamsExchangeReads::callsFromAnotherThreadAreQueued()
{
    QThread coordinator;
    auto *helper = new ParamsHelper;
    // The helper lives on the coordinator thread. deleteLater on finished has it destroyed on that
    // thread once the thread stops.
    helper->moveToThread(&coordinator);
    connect(&coordinator, &QThread::finished, helper, &QObject::deleteLater);
    ThreadStarter::start(coordinator);

    QObject gui;
    QList<QPair<int, QByteArray>> sent;
    QList<QByteArray> storedWords;
    QThread *deliveredOn = nullptr;
    // Both receivers take gui, which lives in the test thread, as context, so the helper's signals
    // reach them queued. deliveredOn records which thread actually ran the slot.
    connect(helper, &ParamsHelper::com_sendAdbMessageObj, &gui,
            [&](uint8_t id, QByteArray payload, bool, bool) {
                sent.append({id, payload});
            });
    connect(helper, &ParamsHelper::device_setPwmInParams, &gui, [&](SET_PWM_IN_PARAMS w) {
        deliveredOn = QThread::currentThread();
        storedWords.append(bytesOf(w));
    });
    // Steps meant for the helper's side go through QueuedCall::invoke instead of being called
    // directly.
    const auto onHelper = [helper](auto f) { QueuedCall::invoke(helper, f); };

    onHelper([helper] { helper->deviceConnectionState(DEVICE_CONNECTED); });
    // setPwmInParams and readDataLog are called straight from this thread, as the window would
    // call them.
    helper->setPwmInParams(1000, 1500, 2000, 12, false, true, false, true, 1000, 1.0);
    QVERIFY(helper->isRunning()); // at once, before the coordinator has run the edit
    helper->readDataLog();
    onHelper([helper] {
        // This runs COUNTDOWN_TICKS + 1 timeouts, enough for the held PWM-input word to go out.
        for (uint32_t i = 0; i <= ParamsHelper::COUNTDOWN_TICKS; ++i)
            helper->handleTimeout();
    });
    // The read is not held by the countdown, so 0x27 arrives before the 0x47 write even though it
    // was requested later. QTRY polls the event loop for up to 10 s while the queued signals cross
    // threads.
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, 10000);
    QCOMPARE(sent.at(0).first, 0x27);
    QCOMPARE(sent.at(1).first, 0x47);

    onHelper([helper] { helper->receivePollAnswer(savedPoll('G')); });
    QTRY_COMPARE_WITH_TIMEOUT(storedWords.size(), 1, 10000);
    // The word reported as stored is byte for byte the payload that was sent.
    QCOMPARE(storedWords.at(0), sent.at(1).second);
    QCOMPARE(deliveredOn, QThread::currentThread());
    QTRY_VERIFY_WITH_TIMEOUT(!helper->isRunning(), 10000);

    // Quitting ends the thread; its finished signal then deletes the helper. The 10 s deadline
    // keeps a stuck thread from hanging the test.
    ThreadStarter::quit(coordinator);
    QVERIFY(ThreadStarter::wait(coordinator, QDeadlineTimer(10000)));
}

QTEST_GUILESS_MAIN(TestParamsExchangeReads)
#include "tst_params_exchange_reads.moc"
