/*
 * Exercises ComHelper's request queue over a pseudo-terminal pair, with Peer playing the
 * controller. Requests enter through signals from FakeRequester or OtherRequester. LinkFixture
 * records every answer and timeout in answers and overflows, each tagged with the sender's class
 * name as its receiver; a direct call comes back with an empty name. Peer echoes every write,
 * decodes frames with its own ADB_Protocol and answers on command, so each test decides when
 * answers arrive, how short an echo falls and what gets corrupted. Timeouts are driven by
 * fx->tick: in the expiry rows the default 100 ms limit runs out on the second tick, 40 ms on the
 * first and 1000 ms on the twentieth.
 */
#include "LinkFixture.h"
#include "PtyPair.h"
#include "TestSupport.h"
#include "link/ADB_Protocol.h"
#include "link/ComHelper.h"

#include <QtTest>

namespace {

// Ignores sendMsg's result. A refused frame leaves txLength at 0, so the result is then empty.
QByteArray frameOf(uint8_t address, uint8_t id, const QByteArray &payload)
{
    ADB_Protocol p;
    p.sendMsg(address, id, reinterpret_cast<const unsigned char *>(payload.constData()),
              static_cast<unsigned char>(payload.size()));
    return QByteArray(reinterpret_cast<const char *>(p.txFrame()), p.txLength());
}

} // namespace

// The controller's side of the line, played by the test: returns what it
// receives (the adapter's echo), decodes frames, and answers when told to.
class Peer : public QObject
{
    Q_OBJECT

public:
    // One frame as Peer decoded it, with the payload copied out of the decoder's buffer.
    struct Frame
    {
        uint8_t address;
        uint8_t id;
        QByteArray payload;
    };

    bool echo = true;
    // Counted down across writes until used up, so a shortfall larger than one write also trims
    // the writes after it.
    int echoShortBy = 0;     // bytes of the next write left out of its echo
    bool autoAnswer = false; // answer every frame with its id and 0x20
    bool rawMode = false;    // the bootloader: bytes are not frames

    explicit Peer(PtyPair *pty) : m_pty(pty)
    {
        // Host mode with address 0xFF, the same setup feed uses in the protocol test, so Peer
        // decodes frames for any address.
        m_protocol.init(&m_settings, ADB_Protocol::ADB_HOST, 0xFF);
        connect(pty, &PtyPair::dataReceived, this, &Peer::onData);
    }

    QList<uint8_t> ids() const
    {
        QList<uint8_t> out;
        for (const Frame &f : m_frames)
            out << f.id;
        return out;
    }
    const QList<Frame> &frames() const { return m_frames; }
    QByteArray raw() const { return m_raw; }

    // Answers always come from address 0x01, and the default payload is one byte 0x20. With
    // corrupt set, bit 0 of the byte before the end marker is flipped, so the helper's checksum
    // check fails.
    void answer(uint8_t id, const QByteArray &payload = QByteArray(1, char(0x20)),
                bool corrupt = false)
    {
        QByteArray f = frameOf(0x01, id, payload);
        if (corrupt)
            f[f.size() - 2] = char(f.at(f.size() - 2) ^ 0x01); // the checksum
        m_pty->write(f);
    }
    void send(const QByteArray &bytes) { m_pty->write(bytes); }

private:
    // The echo is written before decoding, so it always reaches the helper ahead of any answer
    // that autoAnswer sends for the same bytes. In rawMode bytes are still echoed but only stored.
    void onData(QByteArray bytes)
    {
        if (echo) {
            QByteArray back = bytes;
            if (echoShortBy > 0) {
                const int drop = qMin(echoShortBy, back.size());
                back.chop(drop);
                echoShortBy -= drop;
            }
            m_pty->write(back);
        }
        if (rawMode) {
            m_raw.append(bytes);
            return;
        }
        ADB_Protocol::ADB_MSG msg;
        for (char c : bytes) {
            // One write may hold part of a frame or several frames; the decoder keeps its state
            // between calls, so frames split across writes still complete.
            if (!m_protocol.handleReceivedByte(static_cast<unsigned char>(c), &msg, &m_settings))
                continue;
            m_frames.append(Frame{msg.address, msg.msgId,
                                  QByteArray(reinterpret_cast<const char *>(msg.data),
                                             static_cast<int>(msg.length))});
            // Answers with the same id and the default 0x20 payload, once per decoded frame.
            if (autoAnswer)
                answer(msg.msgId);
        }
    }

    PtyPair *m_pty;
    ADB_Protocol m_protocol;
    ADB_Protocol::ADB_SETTINGS m_settings;
    QList<Frame> m_frames;
    QByteArray m_raw;
};

// Two workers, told apart by class name as the real ones are.
class FakeRequester : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void com_sendAdbMessageObj(uint8_t adbMsgId, QByteArray msg, bool pingType, bool waitForAnswer);
    void sendMessageToComPort(QByteArray msg, bool pingType, bool waitForAnswer);
};

class OtherRequester : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void com_sendAdbMessageObj(uint8_t adbMsgId, QByteArray msg, bool pingType, bool waitForAnswer);
};

class TestLinkTransactions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void answerGoesToRequester();
    void pollOvertakesQueuedMessages();
    void pollDuringNoAnswerGap_data();
    void pollDuringNoAnswerGap();
    void pollWaitsForAwaitedAnswer();
    void expiry_data();
    void expiry();
    void timeoutEndsEveryDiscardedRequest();
    void lateAnswerReachesNoOtherRequester();
    void sameIdWaitsForLateAnswer_data();
    void sameIdWaitsForLateAnswer();
    void requestsWithoutPortAreRefused();
    void clearMessageStackLetsInFlightFinish();
    void brokenAnswerEndsAsTimeout_data();
    void brokenAnswerEndsAsTimeout();
    void lostEchoCostsOneMoreExchangeAtMost();
    void rawBootloaderExchange();

private:
    LinkFixture *fx = nullptr;
    PtyPair *pty = nullptr;
    Peer *peer = nullptr;
    FakeRequester *requester = nullptr;
    OtherRequester *other = nullptr;

    // Emits through FakeRequester, so answers and timeouts for these requests come back named
    // "FakeRequester".
    void send(uint8_t id, bool ping, bool wait, const QByteArray &payload = QByteArray())
    {
        Q_EMIT requester->com_sendAdbMessageObj(id, payload, ping, wait);
    }
    // Counts the recorded timeouts whose first argument is this id.
    int overflowsFor(uint8_t id) const
    {
        int n = 0;
        for (const QList<QVariant> &args : qAsConst(fx->overflows))
            n += args.at(0).value<uint8_t>() == id;
        return n;
    }
};

// Builds a fresh fixture, pty, peer and requesters for each test. A failed pty open ends the test
// there. The extra port with serial AE0001 must be listed before connectPort, which finds and
// opens it.
void TestLinkTransactions::init()
{
    fx = new LinkFixture;
    pty = new PtyPair;
    QString error;
    QVERIFY2(pty->open(&error), qPrintable(error));
    peer = new Peer(pty);
    requester = new FakeRequester;
    other = new OtherRequester;
    connect(requester, &FakeRequester::com_sendAdbMessageObj, &fx->helper,
            &ComHelper::sendAdbMessageObj);
    connect(requester, &FakeRequester::sendMessageToComPort, &fx->helper, &ComHelper::sendMessage);
    connect(other, &OtherRequester::com_sendAdbMessageObj, &fx->helper,
            &ComHelper::sendAdbMessageObj);
    PortLister::addExtraPort(pty->slavePath(), QStringLiteral("AE0001"));
    QVERIFY(fx->connectPort());
}

void TestLinkTransactions::cleanup()
{
    // Requesters go first, so no request can be emitted into a helper that is being torn down; the
    // pty goes last, after everything that writes to it.
    delete other;
    delete requester;
    delete peer;
    delete fx; // closes the port before its peer goes
    delete pty;
    fx = nullptr;
}

void TestLinkTransactions::answerGoesToRequester()
{
    peer->autoAnswer = true;
    fx->helper.setAdbAddress(3);

    // A ping sent without waiting for an answer still has its answer routed to the requester.
    send(0x22, true, false);
    QTRY_COMPARE(fx->answers.count(), 1);
    Q_EMIT other->com_sendAdbMessageObj(0x31, QByteArray(), false, true);
    QTRY_COMPARE(fx->answers.count(), 2);
    // Goes straight into the slot with no sender, so the recorded receiver name is empty.
    fx->helper.sendAdbMessageObj(0x46, QByteArray(), false, true); // a call, not a signal
    QTRY_COMPARE(fx->answers.count(), 3);

    const QStringList receivers{fx->answers.at(0).at(0).toString(),
                                fx->answers.at(1).at(0).toString(),
                                fx->answers.at(2).at(0).toString()};
    QCOMPARE(receivers, (QStringList{"FakeRequester", "OtherRequester", QString()}));
    const auto msg = qvariant_cast<ADB_Protocol::ADB_MSG>(fx->answers.at(1).at(1));
    QCOMPARE(msg.msgId, uint8_t(0x31));
    QCOMPARE(msg.length, 1u);
    // Peer answers with 0x20, so this holds only while ANSWER_ACCEPTED equals 0x20.
    QCOMPARE(msg.data[0], uint8_t(ADB_Protocol::ANSWER_ACCEPTED));

    // The address byte of every frame built after setAdbAddress.
    QCOMPARE(peer->frames().size(), 3);
    for (const Peer::Frame &f : peer->frames())
        QCOMPARE(f.address, uint8_t(3));
    // Each request was answered, so the watchdog is stopped, and four more ticks report no
    // timeout.
    QVERIFY(!fx->helper.watchDog().isActive());
    fx->tick(4);
    QCOMPARE(fx->overflows.count(), 0);
}

void TestLinkTransactions::pollOvertakesQueuedMessages()
{
    send(0x30, false, true); // in flight, awaited
    send(0x31, false, true);
    send(0x32, false, true);
    send(0x33, false, true);
    send(0x23, true, true); // the poll
    // 0x30 was written at once, so only the other four wait in the queue.
    QCOMPARE(fx->helper.queuedMessages(), 4);
    QTRY_COMPARE(peer->ids(), (QList<uint8_t>{0x30}));

    peer->autoAnswer = true;
    peer->answer(0x30);
    // Once 0x30 is answered, the poll 0x23 goes out ahead of 0x31 to 0x33, which were queued
    // before it.
    QTRY_COMPARE(peer->ids(), (QList<uint8_t>{0x30, 0x23, 0x31, 0x32, 0x33}));
    QTRY_COMPARE(fx->answers.count(), 5);
    QCOMPARE(fx->overflows.count(), 0);
}

void TestLinkTransactions::pollDuringNoAnswerGap_data()
{
    QTest::addColumn<bool>("ping");
    QTest::addColumn<int>("ticksBeforeWrite");
    QTest::newRow("poll: at once") << true << 0;
    // A poll is written at once, even while the watchdog is only spacing messages; any other
    // message waits out the two ticks of the gap.
    QTest::newRow("other message: after the gap") << false << 2;
}

void TestLinkTransactions::pollDuringNoAnswerGap()
{
    QFETCH(bool, ping);
    QFETCH(int, ticksBeforeWrite);

    send(0x45, false, false); // expects no answer: the watchdog only spaces messages
    QVERIFY(fx->helper.watchDog().isActive());
    send(0x23, ping, true);

    for (int tick = 0; tick < ticksBeforeWrite; ++tick) {
        QCOMPARE(fx->helper.inFlightMessage().msgId, uint8_t(0x45));
        fx->tick();
    }
    // Whichever way 0x23 got out, it is now in flight and the queue is empty.
    QCOMPARE(fx->helper.inFlightMessage().msgId, uint8_t(0x23));
    QCOMPARE(fx->helper.queuedMessages(), 0);
    QTRY_COMPARE(peer->ids(), (QList<uint8_t>{0x45, 0x23}));
    QCOMPARE(fx->overflows.count(), 0); // an unanswered 0x45 is no fault

    // A poll written at once overlaps the first echo: both echoes are skipped,
    // and neither is taken for the answer.
    QTRY_COMPARE(fx->helper.pendingEcho(), 0);
    // Both frames have empty payloads and the same length, so this byte count means both echoes
    // arrived, and nothing more.
    QTRY_COMPARE(fx->helper.receivedByteCount(), // two frames of one length
                 quint64(2 * fx->helper.inFlightMessage().frame.size()));
    QCOMPARE(fx->answers.count(), 0);
    peer->answer(0x23, TestSupport::hex("20 02 47"));
    QTRY_COMPARE(fx->answers.count(), 1);
    const auto msg = qvariant_cast<ADB_Protocol::ADB_MSG>(fx->answers.at(0).at(1));
    QCOMPARE(msg.msgId, uint8_t(0x23));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(msg.data), int(msg.length)),
             TestSupport::hex("20 02 47"));
}

void TestLinkTransactions::pollWaitsForAwaitedAnswer()
{
    send(0x47, false, true);
    send(0x23, true, true);
    // With the default limit of two ticks, the awaited answer is not yet overdue, so the poll
    // stays queued behind it.
    fx->tick(); // one tick: the answer is not yet overdue
    QCOMPARE(fx->helper.inFlightMessage().msgId, uint8_t(0x47));
    QCOMPARE(fx->helper.queuedMessages(), 1);

    peer->answer(0x47);
    QTRY_COMPARE(peer->ids(), (QList<uint8_t>{0x47, 0x23}));
    // Only the awaited answer has arrived; the poll, now written, is still unanswered.
    QCOMPARE(fx->answers.count(), 1);
}

void TestLinkTransactions::expiry_data()
{
    // -1 keeps the default limit. The expected tick is the limit divided by 50 ms, rounded up: 40
    // gives 1, 1000 gives 20.
    QTest::addColumn<int>("limitMs"); // -1: the default
    QTest::addColumn<int>("expiresOnTick");
    QTest::newRow("default 100 ms: second tick") << -1 << 2;
    QTest::newRow("setInterval(40): first tick") << 40 << 1;
    QTest::newRow("1000 ms") << 1000 << 20;
}

void TestLinkTransactions::expiry()
{
    QFETCH(int, limitMs);
    QFETCH(int, expiresOnTick);

    // watchDogLimitSet takes milliseconds, while watchDog().limit() below reads back in ticks:
    // after a reset, 2.
    if (limitMs >= 0)
        fx->helper.watchDogLimitSet(static_cast<uint32_t>(limitMs));
    send(0x23, true, true);
    // Waits until the poll is written, so the tick count starts from a request in flight.
    QTRY_COMPARE(peer->ids().size(), 1);
    for (int tick = 1; tick < expiresOnTick; ++tick) {
        fx->tick();
        QCOMPARE(fx->overflows.count(), 0);
    }
    fx->tick();
    QCOMPARE(fx->overflows.count(), 1);
    QCOMPARE(fx->overflows.at(0).at(0).value<uint8_t>(), uint8_t(0x23));
    QCOMPARE(fx->overflows.at(0).at(1).toString(), QStringLiteral("FakeRequester"));
    QCOMPARE(fx->helper.state(), ComHelper::COM_CONNECTED); // the port stays open

    fx->helper.watchDogLimitReset();
    QCOMPARE(fx->helper.watchDog().limit(), 2u);
}

void TestLinkTransactions::timeoutEndsEveryDiscardedRequest()
{
    send(0x30, false, true); // never answered
    Q_EMIT other->com_sendAdbMessageObj(0x31, QByteArray(), false, true);
    send(0x45, false, false); // nobody waits for this one
    send(0x30, false, true);  // the same request again: one timeout tells of both
    send(0x23, true, true);
    // 0x30 is already written, so four requests are queued.
    QCOMPARE(fx->helper.queuedMessages(), 4);
    // As on a real line, the echo is back well before the limit runs out.
    QTRY_COMPARE(peer->ids(), (QList<uint8_t>{0x30}));
    QTRY_COMPARE(fx->helper.pendingEcho(), 0);

    fx->tick(2);
    // One expiry also empties the queue.
    QCOMPARE(fx->helper.queuedMessages(), 0);
    // The expired one first, then every discarded one that awaited an answer, in queue order.
    QStringList told;
    for (const QList<QVariant> &args : qAsConst(fx->overflows))
        told << QStringLiteral("%1 %2").arg(args.at(0).value<uint8_t>(), 0, 16).arg(args.at(1).toString());
    // The poll is reported before 0x31 because it was placed ahead of the others in the queue.
    // 0x45 awaited nothing and is not reported. The second 0x30 shares its report with the expired
    // one.
    QCOMPARE(told, (QStringList{"30 FakeRequester", "23 FakeRequester", "31 OtherRequester"}));

    fx->tick(6);
    QCOMPARE(fx->overflows.count(), 3);
    // Six more ticks bring no further timeouts, and none of the discarded requests is ever
    // written.
    QCOMPARE(peer->ids(), (QList<uint8_t>{0x30}));

    // The link still works for the next request.
    peer->autoAnswer = true;
    send(0x22, true, false);
    QTRY_COMPARE(fx->answers.count(), 1);
}

void TestLinkTransactions::lateAnswerReachesNoOtherRequester()
{
    send(0x40, false, true);
    QTRY_COMPARE(peer->ids(), (QList<uint8_t>{0x40}));
    QTRY_COMPARE(fx->helper.pendingEcho(), 0);
    fx->tick(2);
    QCOMPARE(overflowsFor(0x40), 1);

    Q_EMIT other->com_sendAdbMessageObj(0x31, QByteArray(), false, true);
    QTRY_COMPARE(peer->ids(), (QList<uint8_t>{0x40, 0x31}));
    QTRY_COMPARE(fx->helper.pendingEcho(), 0);
    // This answer arrives after 0x40 has already timed out, while 0x31 is in flight; it is neither
    // delivered nor taken as the answer to 0x31.
    peer->answer(0x40); // late
    // A status frame nobody asked for belongs to the poll loop.
    peer->answer(0x23, TestSupport::hex("20 02 47"));
    QTRY_COMPARE(fx->answers.count(), 1);
    QCOMPARE(fx->answers.at(0).at(0).toString(), QStringLiteral("PingHelper"));
    QCOMPARE(qvariant_cast<ADB_Protocol::ADB_MSG>(fx->answers.at(0).at(1)).msgId, uint8_t(0x23));
    // Neither ended the exchange in flight.
    QVERIFY(fx->helper.watchDog().isActive());

    peer->answer(0x31);
    QTRY_COMPARE(fx->answers.count(), 2);
    QCOMPARE(fx->answers.at(1).at(0).toString(), QStringLiteral("OtherRequester"));
    QCOMPARE(qvariant_cast<ADB_Protocol::ADB_MSG>(fx->answers.at(1).at(1)).msgId, uint8_t(0x31));
    // Only the answer to 0x31 itself stops the watchdog. The one timeout from 0x40 stays the only
    // one.
    QVERIFY(!fx->helper.watchDog().isActive());
    fx->tick(4);
    QCOMPARE(fx->overflows.count(), 1);
}

void TestLinkTransactions::sameIdWaitsForLateAnswer_data()
{
    QTest::addColumn<bool>("lateAnswerComes");
    QTest::newRow("late answer comes") << true;
    // With no late answer, the held request is released one limit after the expiry, on the second
    // tick.
    QTest::newRow("none comes: one more limit") << false;
}

void TestLinkTransactions::sameIdWaitsForLateAnswer()
{
    QFETCH(bool, lateAnswerComes);

    send(0x40, false, true);
    QTRY_COMPARE(peer->ids(), (QList<uint8_t>{0x40}));
    QTRY_COMPARE(fx->helper.pendingEcho(), 0);
    fx->tick(2);
    QCOMPARE(overflowsFor(0x40), 1);

    // Another requester of the same id, and a poll, while the answer may still come.
    Q_EMIT other->com_sendAdbMessageObj(0x40, QByteArray(), false, true);
    // The poll, unlike the second 0x40, goes out while a late 0x40 answer may still come.
    send(0x23, true, true);
    QTRY_COMPARE(peer->ids(), (QList<uint8_t>{0x40, 0x23}));
    peer->answer(0x23);
    QTRY_COMPARE(fx->answers.count(), 1);
    fx->tick();
    QCOMPARE(peer->ids(), (QList<uint8_t>{0x40, 0x23}));
    // One tick after the poll is answered, the second 0x40 is still held in the queue and not yet
    // written.
    QCOMPARE(fx->helper.queuedMessages(), 1);

    if (lateAnswerComes) {
        // The late answer releases the held request, and is itself delivered to nobody: only BB
        // below reaches OtherRequester.
        peer->answer(0x40, TestSupport::hex("AA"));
    } else {
        fx->tick(); // the second tick after the expiry
    }
    QTRY_COMPARE(peer->ids(), (QList<uint8_t>{0x40, 0x23, 0x40}));
    QTRY_COMPARE(fx->helper.pendingEcho(), 0);
    peer->answer(0x40, TestSupport::hex("BB"));
    QTRY_COMPARE(fx->answers.count(), 2);
    QCOMPARE(fx->answers.at(1).at(0).toString(), QStringLiteral("OtherRequester"));
    const auto msg = qvariant_cast<ADB_Protocol::ADB_MSG>(fx->answers.at(1).at(1));
    QCOMPARE(msg.length, 1u);
    QCOMPARE(msg.data[0], uint8_t(0xBB));
    // The held request never timed out; the only timeout is the original 0x40's.
    QCOMPARE(fx->overflows.count(), 1);
}

void TestLinkTransactions::requestsWithoutPortAreRefused()
{
    fx->helper.setAdbAddress(3);
    // A limit of 10000 ms is 200 ticks, far beyond the two ticks below, so the port's loss is what
    // ends these requests.
    fx->helper.watchDogLimitSet(10000); // the port's loss, not the limit, ends them
    send(0x46, false, true); // in flight when the port goes
    Q_EMIT other->com_sendAdbMessageObj(0x44, QByteArray(), false, true);
    QTRY_COMPARE(peer->ids(), (QList<uint8_t>{0x46}));

    PortLister::removeExtraPort(pty->slavePath());
    fx->tick(2);
    QCOMPARE(fx->closed.count(), 1);
    // Losing the port resets the address set earlier back to broadcast.
    QCOMPARE(fx->helper.adbAddress(), uint8_t(ADB_Protocol::BROADCAST_ADDRESS));
    // Both the request in flight and the queued one that awaited an answer are reported as
    // timeouts when the port closes.
    QCOMPARE(overflowsFor(0x46), 1);
    QCOMPARE(overflowsFor(0x44), 1);

    // Refused at once; the awaited one is told as a timeout once its call has returned.
    QVERIFY(!fx->helper.sendAdbMessageObj(0x48, QByteArray(), false, true));
    send(0x47, false, true, TestSupport::hex("01 02"));
    send(0x22, true, false);
    // With no port, nothing is queued. A request that awaits no answer, like 0x22, is dropped
    // without a report.
    QCOMPARE(fx->helper.queuedMessages(), 0);
    QCOMPARE(overflowsFor(0x47), 0);
    QTRY_COMPARE(overflowsFor(0x47), 1);
    // The refused direct call is reported before it returns, unlike 0x47 sent by signal.
    QCOMPARE(overflowsFor(0x48), 1);
    QCOMPARE(overflowsFor(0x22), 0);

    // The next port hears none of it, and frames go to the common address.
    PortLister::addExtraPort(pty->slavePath(), QStringLiteral("AE0001"));
    QVERIFY(fx->connectPort());
    send(0x22, true, false);
    // Peer saw only the 0x46 written before the loss and the new 0x22; nothing refused meanwhile
    // reached the line.
    QTRY_COMPARE(peer->ids(), (QList<uint8_t>{0x46, 0x22}));
    QCOMPARE(peer->frames().last().address, uint8_t(ADB_Protocol::BROADCAST_ADDRESS));
}

void TestLinkTransactions::clearMessageStackLetsInFlightFinish()
{
    send(0x40, false, true);
    send(0x44, false, true);
    send(0x46, false, true);
    // Drops 0x44 and 0x46 from the queue, but 0x40 is already in flight and keeps its watchdog
    // running.
    fx->helper.clearMessageStack();
    QCOMPARE(fx->helper.queuedMessages(), 0);
    QVERIFY(fx->helper.watchDog().isActive());

    peer->answer(0x40);
    QTRY_COMPARE(fx->answers.count(), 1);
    QCOMPARE(qvariant_cast<ADB_Protocol::ADB_MSG>(fx->answers.at(0).at(1)).msgId, uint8_t(0x40));
    fx->tick(4);
    QCOMPARE(fx->overflows.count(), 0);
    // The cleared requests are neither written nor reported as timeouts.
    QCOMPARE(peer->ids(), (QList<uint8_t>{0x40}));
}

void TestLinkTransactions::brokenAnswerEndsAsTimeout_data()
{
    QTest::addColumn<bool>("corrupt");
    QTest::addColumn<int>("echoShortBy");
    QTest::newRow("bad checksum") << true << 0;
    // The first answer bytes are taken for the missing echo.
    QTest::newRow("echo two bytes short") << false << 2;
}

void TestLinkTransactions::brokenAnswerEndsAsTimeout()
{
    QFETCH(bool, corrupt);
    QFETCH(int, echoShortBy);

    // The echo comes back two bytes short, so the helper takes the first two answer bytes as the
    // rest of the echo and the answer no longer decodes.
    peer->echoShortBy = echoShortBy;
    send(0x49, true, true);
    QTRY_COMPARE(peer->ids().size(), 1);
    const QByteArray answer = frameOf(0x01, 0x49, QByteArray(1, char(0x20)));
    peer->answer(0x49, QByteArray(1, char(0x20)), corrupt);
    // Every byte has arrived and been dropped.
    const quint64 expected =
        quint64(fx->helper.inFlightMessage().frame.size() - echoShortBy + answer.size());
    QTRY_COMPARE(fx->helper.receivedByteCount(), expected);
    QCOMPARE(fx->answers.count(), 0);
    // The bytes that could not be used leave the request to expire after two ticks, as if nothing
    // had come.
    fx->tick(2);
    QCOMPARE(fx->overflows.count(), 1);
    QCOMPARE(overflowsFor(0x49), 1);
}

void TestLinkTransactions::lostEchoCostsOneMoreExchangeAtMost()
{
    // Each of the three requests is written but nobody echoes or answers it, so each ends in one
    // timeout after two ticks.
    peer->echo = false; // the line drops whole echoes, and nothing answers
    for (int silent = 1; silent <= 3; ++silent) {
        send(uint8_t(0x48 + silent), false, true);
        QTRY_COMPARE(peer->ids().size(), silent);
        fx->tick(2);
        QCOMPARE(fx->overflows.count(), silent);
    }

    peer->echo = true;
    peer->autoAnswer = true;
    // Byte length of one encoded answer with a single payload byte, used to tell when echo and
    // answer have both arrived.
    const int answerSize = frameOf(0x01, 0x22, QByteArray(1, char(0x20))).size();
    int exchanges = 0;
    while (fx->answers.isEmpty() && exchanges < 5) {
        ++exchanges;
        const quint64 before = fx->helper.receivedByteCount();
        send(0x22, false, true);
        // Waits until this exchange's echo and answer bytes have all been counted, whether or not
        // they were taken as an answer.
        QTRY_COMPARE(fx->helper.receivedByteCount(),
                     before + quint64(fx->helper.inFlightMessage().frame.size() + answerSize));
        if (fx->answers.isEmpty())
            fx->tick(4); // read, but not as an answer: it times out
    }
    QCOMPARE(fx->answers.count(), 1);
    // After the dropped echoes, the first exchange may be lost, but the second one must deliver
    // its answer.
    QVERIFY2(exchanges <= 2, qPrintable(QString::number(exchanges)));
}

void TestLinkTransactions::rawBootloaderExchange()
{
    peer->rawMode = true;
    // In raw mode each received byte is reported through handleReceivedChar rather than decoded as
    // a frame.
    QSignalSpy rawBytes(&fx->helper, &ComHelper::handleReceivedChar);
    const QByteArray get = TestSupport::hex("00 FF");
    const QByteArray read = TestSupport::hex("11 EE");
    Q_EMIT requester->sendMessageToComPort(get, false, true);
    Q_EMIT requester->sendMessageToComPort(read, false, true);
    // The second raw message is held until the first is confirmed.
    QTRY_COMPARE(peer->raw(), get); // unframed; the second waits

    peer->send(TestSupport::hex("79"));
    QTRY_COMPARE(rawBytes.count(), 1);
    QCOMPARE(rawBytes.at(0).at(0).value<char>(), char(0x79));
    QCOMPARE(fx->helper.inFlightMessage().receiver, QStringLiteral("FakeRequester"));
    fx->tick(); // within the limit
    // Confirms the first exchange within the limit, which lets the queued second message go out.
    fx->helper.answerCorrect();
    QTRY_COMPARE(peer->raw(), get + read);

    // Unconfirmed: a timeout reported with id 0.
    fx->tick(2);
    // Nothing confirms the second exchange, so it times out. Raw messages carry no frame id, so
    // the timeout is reported with id 0.
    QCOMPARE(fx->overflows.count(), 1);
    QCOMPARE(fx->overflows.at(0).at(0).value<uint8_t>(), uint8_t(0));
    QCOMPARE(fx->answers.count(), 0);
}

QTEST_GUILESS_MAIN(TestLinkTransactions)
#include "tst_link_transactions.moc"
