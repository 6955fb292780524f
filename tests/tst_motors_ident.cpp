/*
 * Drives IdHelper and the IdParams encoding helpers with made-up device answers, poll answers and
 * watchdog timeouts, then checks the request states, error codes and signals that result. Each
 * test function gets a fresh database in a temporary directory, a helper bound to it, and spies on
 * the helper's outgoing-message, log and UI-page signals. init builds these and cleanup tears them
 * down in reverse order. Most scenarios follow the same path: identParamsSet and an accepted 0x30,
 * then identRun and an accepted 0x32, then poll answers whose packed estimator and controller
 * states move the run through its phases. The last test moves the helper to a worker thread and
 * checks that calls made from the test thread still take effect in call order.
 */
#include "base/QueuedCall.h"
#include "base/ThreadStarter.h"
#include "motors/DbManager.h"
#include "motors/IdHelper.h"
#include "motors/IdParams.h"

#include "TestSupport.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <memory>

namespace {

// Builds a device message with the given id and a payload copied into msg.data. Callers here pass
// at most sizeof(MOTOR_Ident_Params) bytes, and length records exactly how many were copied.
ADB_Protocol::ADB_MSG answer(uint8_t id, const QByteArray &data)
{
    ADB_Protocol::ADB_MSG msg;
    msg.msgId = id;
    msg.length = uint32_t(data.size());
    std::memcpy(msg.data, data.constData(), size_t(data.size()));
    return msg;
}

// A one-byte answer whose only byte is the result code, for example ACC or REF for message 0x30.
ADB_Protocol::ADB_MSG code(uint8_t id, uint8_t result)
{
    return answer(id, QByteArray(1, char(result)));
}

// Packs the estimator state into the high nibble and the controller state into the low nibble, so
// est only fits if it is below 16. For example, states(4) gives 0x43 and states(2, 0) gives 0x20.
// The default ctrl of 3 is nonzero, so by default no controller error is reported.
Poll_Answer_s states(uint8_t est, uint8_t ctrl = 3)
{
    Poll_Answer_s p;
    p.hasIdentState = true;
    p.identState = uint8_t((est << 4) | ctrl);
    return p;
}

// The 16 raw bytes, in host layout, of one fixed set of identified parameters. It serves both as
// the device's 0x40 answer and as the expected 0x41 payload.
QByteArray identified()
{
    MOTOR_Ident_Params p{0.1f, 2.5e-5f, 3.0e-5f, 0.005f};
    return QByteArray(reinterpret_cast<const char *>(&p), int(sizeof p));
}

// The sender name the helper treats as its own. Watchdog calls that carry another name, or an
// empty name, must leave the run untouched.
const QString ID = QStringLiteral("IdHelper");
constexpr uint8_t ACC = ADB_Protocol::ANSWER_ACCEPTED;
constexpr uint8_t REF = ADB_Protocol::ANSWER_REFUSED;

} // namespace

// Each private slot is one Qt Test function. Qt Test calls init before each slot and cleanup after
// it, and runs a *_data slot first to supply the rows for its namesake.
class TestMotorsIdent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void userBlock_data();
    void userBlock();
    void correction_data();
    void correction();
    void identBytesRoundTrip();
    void correctionAtTheTopIsTold();

    void fullRunWalksRequestStates();
    void failurePaths_data();
    void failurePaths();
    void errorStatesStopOncePerEntry_data();
    void errorStatesStopOncePerEntry();
    void cancelEndsARequestBeforeTheRun_data();
    void cancelEndsARequestBeforeTheRun();
    void libraryMotorIsSentIdentifiedThenUser();
    void callsFromAnotherThreadKeepTheirOrder();

private:
    // Parameters sent and accepted: request state 4.
    void prepareReady();
    // Helpers that read the spies. sentIds gives the message ids in emission order, lastPayload
    // gives the newest payload for one id, and logLines gives the text of every log message.
    QList<uint8_t> sentIds() const;
    QByteArray lastPayload(uint8_t id) const;
    QStringList logLines() const;

    // The declaration order matters for teardown: cleanup resets these fields in reverse, so the
    // spies go first, then the helper, then the database, then the directory that holds its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DbManager> m_db;
    std::unique_ptr<IdHelper> m_id;
    std::unique_ptr<QSignalSpy> m_sent;
    std::unique_ptr<QSignalSpy> m_log;
    std::unique_ptr<QSignalSpy> m_page;
};

void TestMotorsIdent::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The database lives in the temporary directory, so each test function starts with an empty
    // motor library.
    m_db = std::make_unique<DbManager>(nullptr, m_dir->path());
    m_id = std::make_unique<IdHelper>(m_db.get());
    m_sent = std::make_unique<QSignalSpy>(m_id.get(), &IdHelper::com_sendAdbMessageObj);
    m_log = std::make_unique<QSignalSpy>(m_id.get(), &IdHelper::writeLogMessage);
    m_page = std::make_unique<QSignalSpy>(m_id.get(), &IdHelper::setUiPage);
    // Every test starts with the device in the connected state. The library test shows that
    // motorParamsSet is refused while the state is DEVICE_RUNNING.
    m_id->deviceConnectionState(DEVICE_CONNECTED);
}

void TestMotorsIdent::cleanup()
{
    // The spies are attached to the helper's signals, so they are removed before the helper. The
    // helper was built with a raw pointer to the database, so it is removed before the database.
    m_sent.reset();
    m_log.reset();
    m_page.reset();
    m_id.reset();
    m_db.reset();
    m_dir.reset();
}

// Argument 0 of com_sendAdbMessageObj is the message id. Argument 1 is the payload, argument 2
// marks a poll, and argument 3 says whether an answer is awaited.
QList<uint8_t> TestMotorsIdent::sentIds() const
{
    QList<uint8_t> ids;
    for (const auto &call : *m_sent)
        ids << call.at(0).value<uint8_t>();
    return ids;
}

QByteArray TestMotorsIdent::lastPayload(uint8_t id) const
{
    // Scans from the newest emission backwards, so a later corrected 0x30 block wins over the
    // first one. It returns an empty array when that id was never sent.
    for (int i = m_sent->size() - 1; i >= 0; --i)
        if (m_sent->at(i).at(0).value<uint8_t>() == id)
            return m_sent->at(i).at(1).toByteArray();
    return {};
}

QStringList TestMotorsIdent::logLines() const
{
    QStringList lines;
    for (const auto &call : *m_log)
        lines << call.at(0).toString();
    return lines;
}

// Brings the helper to REQ_READY with the worked-example parameters: 30 A, no no-load current, 6
// cells, KV 900 and 7 pole pairs. The user block 0x30 is sent, and the device's acceptance of it
// moves the request from REQ_USER_SENT to REQ_READY.
void TestMotorsIdent::prepareReady()
{
    QCOMPARE(m_id->identParamsSet(30.0f, false, 0.0f, 6, 900.0f, 7), 0);
    QCOMPARE(m_id->requestState(), int(IdHelper::REQ_USER_SENT));
    m_id->receiveAdbMessageObj(ID, code(0x30, ACC));
    QCOMPARE(m_id->requestState(), int(IdHelper::REQ_READY));
}

// Result 0 means the block was built and sent. Result 1 means an input was zero or a selected
// no-load current was zero. Result 3 means a derived value did not fit its field, and the reason
// string then names that field.
void TestMotorsIdent::userBlock_data()
{
    QTest::addColumn<float>("maxCurrent");
    QTest::addColumn<bool>("useNoLoad");
    QTest::addColumn<float>("noLoad");
    QTest::addColumn<int>("cells");
    QTest::addColumn<float>("kv");
    QTest::addColumn<int>("polePairs");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reasonNames");

    // The expected 12-byte user block for the worked example. Byte 8 holds the flux frequency,
    // which is 132 here, as later tests read.
    const QByteArray example = TestSupport::hex("FB 00 55 0A 2C 01 07 01 84 2C C1 12");
    QTest::newRow("worked example")
        << 30.0f << false << 0.0f << 6 << 900.0f << 7 << 0 << example << QString();
    QTest::newRow("no-load 1.5 A")
        << 30.0f << true << 1.5f << 6 << 900.0f << 7 << 0
        << TestSupport::hex("FB 00 55 0A 2C 01 07 01 84 96 60 09") << QString();
    // A no-load current above a tenth of the maximum (5.0 A against 30 A) gives the same bytes as
    // leaving no-load unused, so it is dropped rather than refused.
    QTest::newRow("no-load above a tenth")
        << 30.0f << true << 5.0f << 6 << 900.0f << 7 << 0 << example << QString();
    QTest::newRow("max current 0")
        << 0.0f << false << 0.0f << 6 << 900.0f << 7 << 1 << QByteArray() << QString();
    QTest::newRow("no-load selected at 0")
        << 30.0f << true << 0.0f << 6 << 900.0f << 7 << 1 << QByteArray() << QString();
    QTest::newRow("cells 0") << 30.0f << false << 0.0f << 0 << 900.0f << 7 << 1 << QByteArray()
                             << QString();
    QTest::newRow("kv 0") << 30.0f << false << 0.0f << 6 << 0.0f << 7 << 1 << QByteArray()
                          << QString();
    QTest::newRow("pole pairs 0") << 30.0f << false << 0.0f << 6 << 900.0f << 0 << 1 << QByteArray()
                                  << QString();
    // KV 2300 pushes the flux frequency past 255, the largest value byte 8 can hold. Ninety-nine
    // cells with KV 100000 and 99 pole pairs likewise overflow the 16-bit maximum frequency.
    QTest::newRow("flux frequency beyond 8 bits")
        << 30.0f << false << 0.0f << 6 << 2300.0f << 7 << 3 << QByteArray()
        << QStringLiteral("fluxFrequency");
    QTest::newRow("max frequency beyond 16 bits")
        << 30.0f << false << 0.0f << 99 << 100000.0f << 99 << 3 << QByteArray()
        << QStringLiteral("maxFrequency");
}

void TestMotorsIdent::userBlock()
{
    QFETCH(float, maxCurrent);
    QFETCH(bool, useNoLoad);
    QFETCH(float, noLoad);
    QFETCH(int, cells);
    QFETCH(float, kv);
    QFETCH(int, polePairs);
    QFETCH(int, result);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reasonNames);

    QString reason;
    QCOMPARE(m_id->identParamsSet(maxCurrent, useNoLoad, noLoad, cells, kv, polePairs, &reason),
             result);
    // A refused set must send nothing and must not leave REQ_IDLE. The reason text is only checked
    // on rows that name a field.
    if (result != 0) {
        QCOMPARE(m_sent->size(), 0);
        QCOMPARE(m_id->requestState(), int(IdHelper::REQ_IDLE));
        if (!reasonNames.isEmpty())
            QVERIFY2(reason.contains(reasonNames), qPrintable(reason));
        return;
    }
    // A good set sends exactly one message, 0x30, marked as not a poll and as awaiting an answer,
    // and waits for it in REQ_USER_SENT.
    QCOMPARE(sentIds(), QList<uint8_t>{0x30});
    QCOMPARE(lastPayload(0x30).toHex(' '), bytes.toHex(' '));
    QCOMPARE(m_sent->at(0).at(2).toBool(), false); // not a poll
    QCOMPARE(m_sent->at(0).at(3).toBool(), true);  // answer awaited
    QCOMPARE(m_id->requestState(), int(IdHelper::REQ_USER_SENT));
}

// Each row gives a predicted error state, the starting current and flux frequency, the expected
// values after correction, and whether the correction hit a limit.
void TestMotorsIdent::correction_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("indRes");
    QTest::addColumn<int>("flux");
    QTest::addColumn<int>("wantIndRes");
    QTest::addColumn<int>("wantFlux");
    QTest::addColumn<bool>("capped");
    // State 4 multiplies indResCurrent by 1.5 and truncates: 300 gives 450 and 301 gives 451. The
    // result is capped at 4095, so 2730 lands exactly on the top uncapped while 2800, which would
    // give 4200, is capped.
    QTest::newRow("4: 300") << 4 << 300 << 132 << 450 << 132 << false;
    QTest::newRow("4: 301") << 4 << 301 << 132 << 451 << 132 << false;
    QTest::newRow("4: 2730 reaches the top") << 4 << 2730 << 132 << 4095 << 132 << false;
    QTest::newRow("4: 2800 stops at the top") << 4 << 2800 << 132 << 4095 << 132 << true;
    QTest::newRow("4: at the top") << 4 << 4095 << 132 << 4095 << 132 << true;
    // State 7 adds 20 to the flux frequency, capped at 255: 235 reaches 255 uncapped and 250 is
    // capped. Any other state, such as 5, changes nothing.
    QTest::newRow("7: 132") << 7 << 300 << 132 << 300 << 152 << false;
    QTest::newRow("7: 235 reaches the top") << 7 << 300 << 235 << 300 << 255 << false;
    QTest::newRow("7: 250 stops at the top") << 7 << 300 << 250 << 300 << 255 << true;
    QTest::newRow("7: at the top") << 7 << 300 << 255 << 300 << 255 << true;
    QTest::newRow("5: nothing") << 5 << 300 << 132 << 300 << 132 << false;
}

void TestMotorsIdent::correction()
{
    QFETCH(int, state);
    QFETCH(int, indRes);
    QFETCH(int, flux);
    QFETCH(int, wantIndRes);
    QFETCH(int, wantFlux);
    QFETCH(bool, capped);
    MOTOR_TOTAL m{};
    m.indResCurrent = uint32_t(indRes);
    // idCurrent starts equal to indResCurrent, so the check below shows that only indResCurrent is
    // corrected.
    m.idCurrent = uint32_t(indRes);
    m.fluxFrequency = uint32_t(flux);
    QCOMPARE(IdParams::applyCorrection(&m, state), capped);
    QCOMPARE(int(m.indResCurrent), wantIndRes);
    QCOMPARE(int(m.idCurrent), indRes);
    QCOMPARE(int(m.fluxFrequency), wantFlux);
}

// When a correction reaches its limit, the helper must emit correctionLimited exactly once, with a
// message that names the limit value.
void TestMotorsIdent::correctionAtTheTopIsTold()
{
    QSignalSpy told(m_id.get(), &IdHelper::correctionLimited);
    // KV 1700.7, 6 cells, 7 pole pairs: a flux frequency of 250.
    QCOMPARE(m_id->identParamsSet(30.0f, false, 0.0f, 6, 1700.7f, 7), 0);
    // KV 1700.7 with 6 cells and 7 pole pairs makes byte 8, the flux frequency, 250.
    QCOMPARE(uint8_t(lastPayload(0x30).at(8)), uint8_t(250));
    Poll_Answer_s predict;
    predict.hasPredict = true;
    predict.predict = 7;
    // The predicted error state arrives in a poll answer and must be received before
    // identParamsCorrect, which resends 0x30 with the corrected block.
    m_id->receivePollAnswer(predict);
    QCOMPARE(m_id->identParamsCorrect(), 0);
    QCOMPARE(uint8_t(lastPayload(0x30).at(8)), uint8_t(255));
    // 250 plus 20 is capped at 255, so this is the one correction that emits correctionLimited.
    // The next run goes from 132 to 152 without capping, so the count stays at 1.
    QCOMPARE(told.size(), 1);
    QVERIFY(told.at(0).at(0).toString().contains(QStringLiteral("255")));
    // A correction that fits says nothing.
    QCOMPARE(m_id->identParamsSet(30.0f, false, 0.0f, 6, 900.0f, 7), 0);
    m_id->receivePollAnswer(predict);
    QCOMPARE(m_id->identParamsCorrect(), 0);
    QCOMPARE(uint8_t(lastPayload(0x30).at(8)), uint8_t(152));
    QCOMPARE(told.size(), 1);
}

void TestMotorsIdent::identBytesRoundTrip()
{
    MOTOR_TOTAL m{};
    // Three bytes are fewer than one identified-parameter block, so the read is refused.
    QVERIFY(!IdParams::readIdentBytes(reinterpret_cast<const uint8_t *>("abc"), 3, &m));
    // Two extra bytes after the 16-byte block are accepted and ignored. identBytes then gives back
    // exactly the original 16.
    QByteArray data = identified() + QByteArray("\x0a\xff", 2); // longer than 16
    QVERIFY(IdParams::readIdentBytes(reinterpret_cast<const uint8_t *>(data.constData()),
                                     uint32_t(data.size()), &m));
    QCOMPARE(IdParams::identBytes(m), identified());
    // hexDump writes each byte without a leading zero: 0x0a becomes "a", 0x00 becomes "0" and 0xff
    // becomes "ff", joined as "a0ff".
    QCOMPARE(IdParams::hexDump(reinterpret_cast<const uint8_t *>("\x0a\x00\xff"), 3),
             QStringLiteral("a0ff"));
}

void TestMotorsIdent::fullRunWalksRequestStates()
{
    QSignalSpy phases(m_id.get(), &IdHelper::changeIdState);
    QSignalSpy finished(m_id.get(), &IdHelper::identFinished);
    prepareReady();
    // REQ_READY already counts as a running identification, before identRun is called.
    QVERIFY(m_id->isIdentRunning());

    // The user first accepts the attention notice, then condition 0. The log check at the end
    // shows that condition 0 writes no log line.
    m_id->acceptConditions(ID_WIDGET_ATTENTION);
    m_id->acceptConditions(ID_WIDGET(0));
    m_id->identRun();
    QCOMPARE(m_id->requestState(), int(IdHelper::REQ_RUN_SENT));
    // The device's acceptance of 0x32 moves the request from REQ_RUN_SENT to REQ_RUN_ACCEPTED.
    m_id->receiveAdbMessageObj(ID, code(0x32, ACC));
    QCOMPARE(m_id->requestState(), int(IdHelper::REQ_RUN_ACCEPTED));

    // Estimator state 4 before phase 0 was announced changes nothing.
    m_id->receivePollAnswer(states(4));
    QCOMPARE(phases.size(), 0);

    // Each step feeds one estimator state and gives the expected request state and the number of
    // changeIdState emissions so far. A repeated 4, a 13, and states 2, 3, 7 and 11 change
    // nothing. States 1, 4, 5 and 8 each advance the request state by one, from 8 to 11, and
    // announce a new phase.
    const struct
    {
        uint8_t est;
        int request;
        int phasesSoFar;
    } walk[] = {{1, 8, 1},  {2, 8, 1},  {3, 8, 1},  {4, 9, 2},   {4, 9, 2},
                {13, 9, 2}, {5, 10, 3}, {7, 10, 3}, {11, 10, 3}, {8, 11, 4}};
    for (const auto &step : walk) {
        m_id->receivePollAnswer(states(step.est));
        QCOMPARE(m_id->requestState(), step.request);
        QCOMPARE(phases.size(), step.phasesSoFar);
    }
    // Argument 5 of changeIdState is one number per phase: 18500, 31400, 50600, then 2000 for the
    // phase titled Finish. The comment on the second value ties it to flux frequency 132.
    const auto steps = IdHelper::buildSteps();
    QCOMPARE(phases.at(0).at(0).toString(), steps.at(0).title);
    QCOMPARE(phases.at(0).at(1).toString(), steps.at(1).title);
    QCOMPARE(phases.at(0).at(2).toString(), QStringLiteral("Help, motor spins"));
    QCOMPARE(phases.at(0).at(5).value<uint32_t>(), 18500u);
    QCOMPARE(phases.at(1).at(5).value<uint32_t>(), 31400u); // flux frequency 132
    QCOMPARE(phases.at(2).at(5).value<uint32_t>(), 50600u);
    QCOMPARE(phases.at(3).at(1).toString(), QStringLiteral("Finish"));
    QCOMPARE(phases.at(3).at(5).value<uint32_t>(), 2000u);

    // The spy is cleared so that only what state 12 causes is counted. That is one 0x40 request
    // for the identified parameters, after which the run ends in REQ_IDLE and is no longer
    // running.
    m_sent->clear();
    m_id->receivePollAnswer(states(12));
    QCOMPARE(m_id->requestState(), int(IdHelper::REQ_IDLE));
    QCOMPARE(sentIds(), QList<uint8_t>{0x40});
    QVERIFY(!m_id->isIdentRunning());
    // A second state 12 must not send 0x40 again.
    m_id->receivePollAnswer(states(12)); // repeated: nothing
    QCOMPARE(m_sent->size(), 1);

    // A full 16-byte answer to 0x40 moves the request to REQ_IDENTIFIED and emits identFinished
    // once. The stored record then holds both the identified bytes and the worked-example user
    // block, and a successful run shows no UI page.
    m_id->receiveAdbMessageObj(ID, answer(0x40, identified()));
    QCOMPARE(m_id->requestState(), int(IdHelper::REQ_IDENTIFIED));
    QCOMPARE(finished.size(), 1);
    const MOTOR_TOTAL record = m_id->getIdentifiedMotorParams();
    QCOMPARE(IdParams::identBytes(record), identified());
    QCOMPARE(IdParams::userBytes(record), TestSupport::hex("FB 00 55 0A 2C 01 07 01 84 2C C1 12"));
    QCOMPARE(m_page->size(), 0);

    // These strings are matched exactly, spelling included.
    const QStringList log = logLines();
    for (const char *line : {"Set motor user params", "User accepts its attention during ID",
                             "User accpets all conditions", "Ident run", "No moving operations",
                             "Accelarating operations", "Stable speed operations",
                             "Decelarating operations", "Ident finish", "Get motors params"})
        QVERIFY2(log.contains(QString::fromLatin1(line)), line);
    QVERIFY(log.contains(QStringLiteral("Volt scale:25.20")));
    QVERIFY(log.filter(QStringLiteral("Motor params:")).size() == 1);
    // QStringList::filter is case-sensitive, so "Set motor user params" is not counted. Only the
    // two lines that start with "User" are.
    QCOMPARE(log.filter(QStringLiteral("User")).size(), 2); // condition 0 writes nothing
}

// Each row gives the event that triggers the failure and the messages sent after it. It also gives
// the resulting request state, the error code, the number of UI pages shown, whether
// deviceDisconnect is emitted, and a log line to look for.
void TestMotorsIdent::failurePaths_data()
{
    // Each case starts from a run whose phase 0 was announced.
    QTest::addColumn<QString>("event");
    QTest::addColumn<QList<uint8_t>>("sent");
    QTest::addColumn<int>("requestState");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("pages");
    QTest::addColumn<bool>("disconnect");
    QTest::addColumn<QString>("logLine");

    using L = QList<uint8_t>;
    // Estimator state 0 or 14, or controller state 0, during a run sends stop 0x33 and gives error
    // 4. The request state becomes 7 and no page is shown yet.
    QTest::newRow("estimator 0") << "est0" << L{0x33} << 7 << 4 << 0 << false
                                 << QStringLiteral("Ident error4");
    QTest::newRow("estimator 14") << "est14" << L{0x33} << 7 << 4 << 0 << false
                                  << QStringLiteral("Ident error4");
    QTest::newRow("controller state 0")
        << "ctrl0" << L{0x33} << 7 << 4 << 0 << false << QStringLiteral("Ident error4");
    // After an explicit identStop, the answer to 0x33 decides the outcome. Acceptance gives error
    // 4 and "Ident stop", refusal gives error 2, and silence gives error 8 and also drops the
    // device. Each ends in request state 15 with one page.
    QTest::newRow("stop accepted")
        << "stopAck" << L{0x33} << 15 << 4 << 1 << false << QStringLiteral("Ident stop");
    QTest::newRow("stop refused") << "stopRefused" << L{0x33} << 15 << 2 << 1 << false
                                  << QStringLiteral("Ident error2");
    QTest::newRow("stop unanswered")
        << "stopSilent" << L{0x33} << 15 << 8 << 1 << true << QStringLiteral("Ident error8");
    QTest::newRow("run unanswered")
        << "runSilent" << L{} << 15 << 8 << 1 << false << QStringLiteral("Ident error8");
    QTest::newRow("params unanswered")
        << "paramsSilent" << L{} << 15 << 8 << 1 << false << QStringLiteral("Ident error8");
    QTest::newRow("identified parameters short")
        << "readShort" << L{} << 15 << 9 << 1 << false << QStringLiteral("Ident error9");
    QTest::newRow("identified parameters refused")
        << "readRefused" << L{} << 15 << 9 << 1 << false << QStringLiteral("Ident error9");
    // Losing the device mid-run ends the run with error 7, even though nothing is sent.
    QTest::newRow("device lost") << "lost" << L{} << 15 << 7 << 1 << false
                                 << QStringLiteral("Ident is broken");
    // Watchdog expiries named for another helper, or for no helper, leave the run in request state
    // 8 with no error.
    QTest::newRow("watchdog for another")
        << "otherTimeout" << L{} << 8 << 0 << 0 << false << QStringLiteral("");
    QTest::newRow("run refused") << "runRefused" << L{} << 15 << 3 << 1 << false
                                 << QStringLiteral("Ident error3");
    // A refused parameter block leads the helper to send 0x36. The one-byte answer to it, holding
    // 1, ends with error 1.
    QTest::newRow("params refused")
        << "paramsRefused" << L{0x36} << 15 << 1 << 1 << false << QStringLiteral("Ident error1");
}

void TestMotorsIdent::failurePaths()
{
    QFETCH(QString, event);
    QFETCH(QList<uint8_t>, sent);
    QFETCH(int, requestState);
    QFETCH(int, errorCode);
    QFETCH(int, pages);
    QFETCH(bool, disconnect);
    // Created before any event, so it counts every disconnect the failure causes.
    QSignalSpy dropped(m_id.get(), &IdHelper::deviceDisconnect);

    // These two cases stop at the parameter step, before prepareReady. The clear calls make `sent`
    // hold only what the helper sends in response to the event.
    if (event == QLatin1String("paramsSilent")) {
        QCOMPARE(m_id->identParamsSet(30.0f, false, 0.0f, 6, 900.0f, 7), 0);
        m_sent->clear();
        m_id->watchDogOverflowObj(0x30, ID);
    } else if (event == QLatin1String("paramsRefused")) {
        QCOMPARE(m_id->identParamsSet(30.0f, false, 0.0f, 6, 900.0f, 7), 0);
        m_sent->clear();
        m_id->receiveAdbMessageObj(ID, code(0x30, REF));
        QCOMPARE(m_id->requestState(), int(IdHelper::REQ_ERROR_READ));
        // REQ_ERROR_READ waits for the answer to 0x36. This answer finishes the failure.
        m_id->receiveAdbMessageObj(ID, answer(0x36, QByteArray(1, '\x01')));
    } else {
        prepareReady();
        m_id->identRun();
        if (event == QLatin1String("runRefused")) {
            m_sent->clear();
            m_id->receiveAdbMessageObj(ID, code(0x32, REF));
        } else if (event == QLatin1String("runSilent")) {
            m_sent->clear();
            m_id->watchDogOverflowObj(0x32, ID);
        } else if (event.startsWith(QLatin1String("read"))) {
            m_id->receiveAdbMessageObj(ID, code(0x32, ACC));
            for (uint8_t est : {1, 4, 5, 8, 12})
                m_id->receivePollAnswer(states(est));
            QCOMPARE(sentIds().last(), uint8_t(0x40));
            m_sent->clear();
            m_id->receiveAdbMessageObj(ID, event == QLatin1String("readShort")
                                               ? answer(0x40, identified().left(8))
                                               : code(0x40, REF));
        } else {
            m_id->receiveAdbMessageObj(ID, code(0x32, ACC));
            m_id->receivePollAnswer(states(1));
            m_sent->clear();
            // State 1 announced phase 0 beforehand, so each error below happens during a run that
            // is really moving.
            if (event == QLatin1String("est0"))
                m_id->receivePollAnswer(states(0));
            else if (event == QLatin1String("est14"))
                m_id->receivePollAnswer(states(14));
            else if (event == QLatin1String("ctrl0"))
                m_id->receivePollAnswer(states(2, 0));
            else if (event == QLatin1String("lost"))
                m_id->deviceConnectionState(DEVICE_NONE);
            else if (event == QLatin1String("otherTimeout")) {
                // Neither call carries the helper's own name, so both must be ignored.
                m_id->watchDogOverflowObj(0x33, QStringLiteral("PingHelper"));
                m_id->watchDogOverflowObj(0x33, QString());
            } else {
                m_id->identStop();
                if (event == QLatin1String("stopAck"))
                    m_id->receiveAdbMessageObj(ID, code(0x33, ACC));
                else if (event == QLatin1String("stopRefused"))
                    m_id->receiveAdbMessageObj(ID, code(0x33, REF));
                else
                    m_id->watchDogOverflowObj(0x33, ID);
            }
        }
    }
    // `sent` counts only what was emitted after the last clear. That is why runSilent and
    // runRefused expect nothing, even though 0x32 went out earlier.
    QCOMPARE(sentIds(), sent);
    QCOMPARE(m_id->requestState(), requestState);
    QCOMPARE(m_id->errorCode(), errorCode);
    QCOMPARE(m_page->size(), pages);
    // Every failure that shows a page shows page 7.
    if (pages)
        QCOMPARE(m_page->last().at(0).value<uint8_t>(), uint8_t(7));
    QCOMPARE(dropped.size(), disconnect ? 1 : 0);
    QFETCH(QString, logLine);
    if (!logLine.isEmpty())
        QVERIFY2(logLines().contains(logLine), qPrintable(logLines().join('|')));
}

// Error states must send one stop each time they are entered, whether or not a run is in progress.
void TestMotorsIdent::errorStatesStopOncePerEntry_data()
{
    QTest::addColumn<int>("est");
    QTest::addColumn<int>("ctrl");
    QTest::addColumn<bool>("running");
    QTest::newRow("controller state 0, idle") << 1 << 0 << false;
    QTest::newRow("controller state 0, running") << 5 << 0 << true;
    QTest::newRow("estimator state 0, idle") << 0 << 3 << false;
    QTest::newRow("estimator state 0, running") << 0 << 3 << true;
    QTest::newRow("estimator state 14, running") << 14 << 3 << true;
}

void TestMotorsIdent::errorStatesStopOncePerEntry()
{
    QFETCH(int, est);
    QFETCH(int, ctrl);
    QFETCH(bool, running);
    // For the running rows, state 1 first announces phase 0 so that the error interrupts a real
    // run. The idle rows feed the error straight to a fresh helper.
    if (running) {
        prepareReady();
        m_id->identRun();
        m_id->receiveAdbMessageObj(ID, code(0x32, ACC));
        m_id->receivePollAnswer(states(1));
    }
    m_sent->clear();
    m_page->clear();
    const Poll_Answer_s error = states(uint8_t(est), uint8_t(ctrl));
    // Five identical error polls send one 0x33. After that stop is accepted, further repeats send
    // nothing, and the error page is shown only once.
    for (int i = 0; i < 5; ++i)
        m_id->receivePollAnswer(error);
    QCOMPARE(sentIds(), QList<uint8_t>{0x33}); // not again while the stop is pending
    m_id->receiveAdbMessageObj(ID, code(0x33, ACC));
    m_id->receivePollAnswer(error);
    m_id->receivePollAnswer(error);
    QCOMPARE(m_sent->size(), 1);
    QCOMPARE(m_page->size(), 1); // the error page once
    // Leaving the error state and entering it again stops once more.
    m_id->receivePollAnswer(states(1, 1));
    m_id->receivePollAnswer(error);
    m_id->receivePollAnswer(error);
    // Poll states(1, 1) has a nonzero controller state and estimator state 1, so it leaves the
    // error state. Re-entering the error sends a second stop and logs a second "Ident error4".
    QCOMPARE(sentIds(), (QList<uint8_t>{0x33, 0x33}));
    QCOMPARE(logLines().filter(QStringLiteral("Ident error4")).size(), 2);
}

void TestMotorsIdent::cancelEndsARequestBeforeTheRun_data()
{
    // What happens to the request, then the answer that was still due.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("requestState");
    // If parameters were only sent or only accepted, a cancel returns the request to 0. Whatever
    // answer or timeout then arrives for 0x30 must be ignored.
    QTest::newRow("parameters sent, then accepted") << "sent"
                                                    << "accepted" << 0;
    QTest::newRow("parameters sent, then refused") << "sent"
                                                   << "refused" << 0;
    QTest::newRow("parameters sent, then unanswered") << "sent"
                                                      << "silent" << 0;
    QTest::newRow("parameters accepted") << "ready"
                                         << "" << 0;
    // Once the run was sent, or a library motor is loading in request state 3, identCancel leaves
    // the request as it is.
    QTest::newRow("run sent: not a cancel") << "run"
                                            << "" << int(IdHelper::REQ_RUN_SENT);
    QTest::newRow("library motor: not a cancel") << "library"
                                                 << "" << 3;
}

void TestMotorsIdent::cancelEndsARequestBeforeTheRun()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, requestState);
    MOTOR_TOTAL m{};
    // A motor named X is stored with an all-zero record, so the library row has something to load.
    QVERIFY(m_db->addMotor(QStringLiteral("X"), QStringLiteral("2026-01-01 00:00:00"), &m));
    if (before == QLatin1String("library")) {
        QVERIFY(m_id->motorParamsSet(QStringLiteral("X")));
    } else {
        QCOMPARE(m_id->identParamsSet(30.0f, false, 0.0f, 6, 900.0f, 7), 0);
        if (before != QLatin1String("sent"))
            m_id->receiveAdbMessageObj(ID, code(0x30, ACC));
        if (before == QLatin1String("run"))
            m_id->identRun();
    }
    m_sent->clear();
    // The spy was cleared before cancelling, so the checks below prove that neither the cancel nor
    // the late answer sends anything or shows a page.
    m_id->identCancel();
    if (after == QLatin1String("accepted"))
        m_id->receiveAdbMessageObj(ID, code(0x30, ACC));
    else if (after == QLatin1String("refused"))
        m_id->receiveAdbMessageObj(ID, code(0x30, REF));
    else if (after == QLatin1String("silent"))
        m_id->watchDogOverflowObj(0x30, ID);
    QCOMPARE(m_id->requestState(), requestState);
    // isIdentRunning follows the request state: it is false only at 0, and true for REQ_RUN_SENT
    // and for library state 3.
    QCOMPARE(m_id->isIdentRunning(), requestState != 0);
    QCOMPARE(m_sent->size(), 0);
    QCOMPARE(m_page->size(), 0);
}

void TestMotorsIdent::libraryMotorIsSentIdentifiedThenUser()
{
    QSignalSpy params(m_id.get(), &IdHelper::updateMotorParams);
    QSignalSpy hours(m_id.get(), &IdHelper::updateMotorHours);
    // An unknown motor name is refused without sending anything.
    QVERIFY(!m_id->motorParamsSet(QStringLiteral("missing")));
    QCOMPARE(m_sent->size(), 0);

    MOTOR_TOTAL m{};
    MOTOR_Ident_Params p{0.1f, 2.5e-5f, 3.0e-5f, 0.005f};
    // The test relies on the identified parameters sitting at the start of MOTOR_TOTAL, so copying
    // them there makes the 0x41 payload equal identified().
    std::memcpy(&m, &p, sizeof p);
    m.voltage_scale = 251;
    m.maxFrequency = 2645;
    m.maxMotorCurrent = 300;
    m.polePairs = 7;
    m.indResCurrent = 300;
    QVERIFY(m_db->addMotor(QStringLiteral("X"), QStringLiteral("2026-01-01 00:00:00"), &m));

    // While the device is in DEVICE_RUNNING a library motor cannot be loaded. Back in
    // DEVICE_CONNECTED the same call succeeds.
    m_id->deviceConnectionState(DEVICE_RUNNING);
    QVERIFY(!m_id->motorParamsSet(QStringLiteral("X")));
    m_id->deviceConnectionState(DEVICE_CONNECTED);
    QVERIFY(m_id->motorParamsSet(QStringLiteral("X")));
    // A library motor sends its identified parameters, 0x41, before its user block, 0x30. The user
    // block is rebuilt from the stored record rather than recomputed from cell count and KV.
    QCOMPARE(sentIds(), (QList<uint8_t>{0x41, 0x30}));
    QCOMPARE(lastPayload(0x41), identified());
    // validData 3, flux frequency 2645 / 20, both currents 300.
    QCOMPARE(lastPayload(0x30), TestSupport::hex("FB 00 55 0A 2C 01 07 03 84 2C C1 12"));
    QCOMPARE(params.size(), 1);
    QCOMPARE(hours.size(), 1);
    // The parameter and hours updates are emitted once each when loading starts. The request
    // returns to REQ_IDLE only after both 0x41 and 0x30 are accepted.
    QCOMPARE(m_id->requestState(), int(IdHelper::REQ_LIBRARY_SENT));
    m_id->receiveAdbMessageObj(ID, code(0x41, ACC));
    m_id->receiveAdbMessageObj(ID, code(0x30, ACC));
    QCOMPARE(m_id->requestState(), int(IdHelper::REQ_IDLE));
    QVERIFY(logLines().contains(QStringLiteral("Set motor ident params in total params")));
    QVERIFY(logLines().contains(QStringLiteral("Set motor user params in total params")));
    // The record of the last identification is untouched.
    QCOMPARE(IdParams::identBytes(m_id->getIdentifiedMotorParams()), QByteArray(16, '\0'));
}

// The helper runs on its own thread while the test thread calls its public methods directly. The
// test expects those calls to take effect in the order they were made.
void TestMotorsIdent::callsFromAnotherThreadKeepTheirOrder()
{
    // Correction sent, then run at once: 2 -> 5 -> 4 -> 6 on the helper's thread.
    // Collected on this thread through queued connections, not by spies
    // that would append on the helper's thread.
    m_sent.reset();
    m_log.reset();
    m_page.reset();
    QList<int> walk;
    QList<QByteArray> sent;
    QList<uint8_t> ids;
    // The second argument of requestStateChanged is ignored. Only the new state is recorded.
    connect(m_id.get(), &IdHelper::requestStateChanged, this,
            [&walk](int state, int) { walk << state; });
    connect(m_id.get(), &IdHelper::com_sendAdbMessageObj, this,
            [&](uint8_t msgId, QByteArray payload, bool, bool) {
                ids << msgId;
                sent << payload;
            });
    // ThreadStarter::start runs the event loop of this QThread, and the helper is moved onto it.
    QThread thread;
    m_id->moveToThread(&thread);
    ThreadStarter::start(thread);
    IdHelper *id = m_id.get();
    // Runs work on the helper's thread through QueuedCall, then spins this thread's event loop
    // until a flag says the work ran. That same spinning delivers the queued signals to the
    // collecting lambdas.
    auto onHelperThread = [id](std::function<void()> work) {
        std::atomic<bool> done{false};
        QueuedCall::invoke(id, [&] {
            work();
            done = true;
        });
        QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 10000));
    };

    Poll_Answer_s predict;
    predict.hasPredict = true;
    predict.predict = 4;
    // The predicted error is set on the helper's thread but read back here straight away, as state
    // 4.
    onHelperThread([id, predict] { id->receivePollAnswer(predict); });
    QVERIFY(m_id->isPredictedError());
    QCOMPARE(m_id->predictedErrorState(), 4);

    // Set, correct and run are called from this thread back to back without waiting. The helper
    // must still apply them in this order.
    QCOMPARE(m_id->identParamsSet(30.0f, false, 0.0f, 6, 900.0f, 7), 0);
    QVERIFY(m_id->isIdentRunning()); // at once, whether or not the helper's thread ran it yet
    QCOMPARE(m_id->identParamsCorrect(), 0);
    m_id->identRun();
    QTRY_COMPARE_WITH_TIMEOUT(ids.size(), 3, 10000);
    // The corrected block is built from the block just computed, in call order. It differs from
    // the worked example in one byte, so the correction was not lost by running ahead of the set.
    QCOMPARE(ids, (QList<uint8_t>{0x30, 0x30, 0x32}));
    // Corrected from the block computed just before, in call order.
    QCOMPARE(sent.at(1).toHex(' '),
             TestSupport::hex("FB 00 55 0A 2C 01 07 01 84 C2 C1 12").toHex(' '));
    QVERIFY(!m_id->isPredictedError());
    onHelperThread([id] { id->receiveAdbMessageObj(ID, code(0x30, ACC)); });
    onHelperThread([id] { id->receiveAdbMessageObj(ID, code(0x32, ACC)); });
    QTRY_COMPARE_WITH_TIMEOUT(walk.size(), 5, 10000);
    // State 2 appears twice because both the set and the correction announce it. The run send
    // gives 5, accepting 0x30 gives 4, and accepting 0x32 gives 6.
    QCOMPARE(walk, (QList<int>{2, 2, 5, 4, 6}));
    QThread *home = QThread::currentThread();
    // Qt allows moveToThread only from the object's current thread, so the helper moves itself
    // back before the worker thread stops.
    onHelperThread([id, home] { id->moveToThread(home); });
    ThreadStarter::quit(thread);
    ThreadStarter::wait(thread);
    // The collecting lambdas capture locals of this function by reference, so they are
    // disconnected before those locals go out of scope.
    disconnect(m_id.get(), nullptr, this, nullptr);
}

// Runs the tests with a QCoreApplication. The moc output is included because the Q_OBJECT test
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestMotorsIdent)
#include "tst_motors_ident.moc"
