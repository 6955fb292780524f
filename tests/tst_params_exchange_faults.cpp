// The settings exchange when a write goes wrong: a lost confirmation, no
// answer, an answer without a known code, other timeouts and a refusal.

#include "device/MetaTypes.h"
#include "params/ExchangeRig.h"

#include <QtTest>

class TestParamsExchangeFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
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

void TestParamsExchangeFaults::initTestCase()
{
    registerZrkMetaTypes();
    ParamsTypes::registerMetaTypes();
}

void TestParamsExchangeFaults::lostConfirmationIsReadBack_data()
{
    QTest::addColumn<bool>("motion");
    QTest::addColumn<int>("change"); // 0 read back as sent, 1 differs, 2 refused
    QTest::newRow("pwm in stored") << false << 0;
    QTest::newRow("pwm in differs") << false << 1;
    QTest::newRow("pwm in read refused") << false << 2;
    QTest::newRow("motion stored") << true << 0;
    QTest::newRow("motion differs") << true << 1;
}

void TestParamsExchangeFaults::lostConfirmationIsReadBack()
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
    x.answer(0x46, word, QStringLiteral("Device")); // the model's own reads are not ours
    x.answer(0x44, word, QStringLiteral("Device"));
    QVERIFY(x.helper.isRunning());
    x.answer(readId, word);
    QCOMPARE(x.helper.state(), ParamsHelper::SET_IDLE);
    QVERIFY(!x.helper.isRunning());
    QSignalSpy &stored = motion ? x.motionStored : x.pwmStored;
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

void TestParamsExchangeFaults::noAnswerToldOnceReadyOnNextPoll()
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

void TestParamsExchangeFaults::writeAnswerWithoutKnownCodeEndsIt_data()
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
void TestParamsExchangeFaults::writeAnswerWithoutKnownCodeEndsIt()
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

void TestParamsExchangeFaults::otherTimeoutKeepsAcceptedWrite()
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

void TestParamsExchangeFaults::refusedWriteToldAndReadAgain_data()
{
    QTest::addColumn<bool>("motion");
    QTest::addColumn<bool>("newerEdit");
    QTest::newRow("pwm in") << false << false;
    QTest::newRow("motion") << true << false;
    QTest::newRow("pwm in, edited since") << false << true;
}

void TestParamsExchangeFaults::refusedWriteToldAndReadAgain()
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

void TestParamsExchangeFaults::confirmationWithNewerEditKeepsIt()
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

QTEST_GUILESS_MAIN(TestParamsExchangeFaults)
#include "tst_params_exchange_faults.moc"
