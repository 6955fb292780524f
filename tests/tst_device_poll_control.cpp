// The poll loop's control and status polls: duty and payloads, telemetry
// answers and samples, missed polls, run requests, and calls from another
// thread.

#include "device/MetaTypes.h"
#include "device/PollRig.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TestDevicePollControl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { registerZrkMetaTypes(); }
    void dutyConversion_data();
    void dutyConversion();
    void controlPayload_data();
    void controlPayload();
    void statusBlock_data();
    void statusBlock();
    void telemetryAnswerCodes();
    void sampleMemoryIsBounded();
    void missedControlPolls();
    void missedStatusPolls();
    void runRequest();
    void missedRunRequests();
    void windowCallsFromAnotherThread();
    void runRequestFromAnotherThreadWaitsForTick();
};

// The rows fit units = duty × 16364 / 100, truncated toward zero. For example, 50 gives 818200 /
// 100 = 8182, and 1 gives 163.64, cut to 163. Outside ±200 the result is that of ±200, so 201 and
// 32767 both give 32728.
void TestDevicePollControl::dutyConversion_data()
{
    QTest::addColumn<int>("duty");
    QTest::addColumn<int>("units");
    QTest::newRow("1") << 1 << 163;
    QTest::newRow("100") << 100 << 16364;
    QTest::newRow("200") << 200 << 32728;
    QTest::newRow("-200") << -200 << -32728;
    // Beyond +-200 % the duty is held there: the product would wrap its sign.
    QTest::newRow("201 held at 200") << 201 << 32728;
    QTest::newRow("32767 held at 200") << 32767 << 32728;
    QTest::newRow("-32768 held at -200") << -32768 << -32728;
    // This row shows truncation, not flooring: -16364 / 100 is -163.64, which gives -163 where
    // flooring would give -164.
    QTest::newRow("-1 truncates toward zero") << -1 << -163;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("50") << 50 << 8182;
}

void TestDevicePollControl::dutyConversion()
{
    QFETCH(int, duty);
    QFETCH(int, units);
    // Duty travels as int16_t. Every row fits that range, so the cast keeps its value, and -32768
    // checks the most negative input.
    QCOMPARE(int(PingHelper::dutyToControllerUnits(int16_t(duty))), units);
}

// An enabled payload is 01 followed by the units as a little-endian 16-bit value. Duty 100 is
// 16364 = 0x3FEC, sent as EC 3F; -100 is 0xC014, sent as 14 C0. Disabled control sends the single
// byte 00 whatever the duty.
void TestDevicePollControl::controlPayload_data()
{
    QTest::addColumn<int>("duty");
    QTest::addColumn<bool>("enable");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("control off") << 100 << false << hex("00");
    QTest::newRow("duty 1") << 1 << true << hex("01 A3 00");
    QTest::newRow("duty 100") << 100 << true << hex("01 EC 3F");
    QTest::newRow("duty -100") << -100 << true << hex("01 14 C0");
    QTest::newRow("duty 201 held at 200") << 201 << true << hex("01 D8 7F");
    QTest::newRow("duty 0, on") << 0 << true << hex("01 00 00");
}

void TestDevicePollControl::controlPayload()
{
    QFETCH(int, duty);
    QFETCH(bool, enable);
    QFETCH(QByteArray, payload);

    PollFixture f;
    f.findRunning();
    // Control starts disabled after findRunning, and setDutyCycle turns it on or off at once,
    // before any tick.
    QVERIFY(!f.ping.isAppControlEnabled());
    f.ping.setDutyCycle(int16_t(duty), enable);
    QCOMPARE(f.ping.isAppControlEnabled(), enable);
    // Running sends a poll on every tick, so the pair just set goes out on the very next tick and
    // must be the first request taken.
    QCOMPARE(f.ticksUntilRequest(), 1);
    QCOMPARE(takeRequests(f.sends).at(0).payload, payload);
}

// The payload is the answer code, a flags byte, then one value byte per set flag from the lowest
// bit up. As the rows show, 0x01 is the ident state, 0x02 the saved id, 0x04 the predict, 0x08 the
// stall code and 0x10 the error code. The reset codes 1 and 4 follow the flags, not the values:
// the first row carries 05 and 07 and still expects codes 1 and 4.
void TestDevicePollControl::statusBlock_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QByteArray>("items"); // presence, value pairs of the five items
    QTest::addColumn<int>("temp");         // of the published sample, 0x70 only

    // 20 = accepted; the flags follow, then one value per set flag.
    QTest::newRow("0x70 flags 0x18, values 05 07")
        << 0x70 << hex("20 18 05 07") + telemetryBlock()
        << QStringList{"reset 1 Stalled motor", "reset 4 Error occured", "answer"}
        << hex("00 00 00 00 00 00 01 05 01 07") << 40;
    // Five flags need five values, but only three follow. Both resets still fire, yet no answer is
    // sent, and the published sample has temperature 0, not the -31 that a decoded empty block
    // gives.
    QTest::newRow("0x70 flags 0x1F, length 5")
        << 0x70 << hex("20 1F 01 02 03")
        << QStringList{"reset 1 Stalled motor", "reset 4 Error occured"} << QByteArray() << 0;
    QTest::newRow("0x70 no flags")
        << 0x70 << hex("20 00") + telemetryBlock(80) << QStringList{"answer"}
        << hex("00 00 00 00 00 00 00 00 00 00") << 49;
    QTest::newRow("0x70 saved 'G' and state")
        << 0x70 << hex("20 03 21 47") + telemetryBlock() << QStringList{"answer"}
        << hex("01 21 01 47 00 00 00 00 00 00") << 40;
    // No telemetry bytes follow the value, so the block decodes as zeros, and a zero temperature
    // field reads -31.
    QTest::newRow("0x70 short telemetry zero-filled")
        << 0x70 << hex("20 04 09") << QStringList{"answer"} << hex("00 00 00 00 01 09 00 00 00 00")
        << -31;
    QTest::newRow("0x23 all five")
        << 0x23 << hex("20 1F 11 45 03 04 05")
        << QStringList{"reset 1 Stalled motor", "reset 4 Error occured", "answer"}
        << hex("01 11 01 45 01 03 01 04 01 05") << 0;
    // A refused status answer (21) raises neither resets nor an answer.
    QTest::newRow("0x23 refused") << 0x23 << hex("21 1F") << QStringList{} << QByteArray() << 0;
}

void TestDevicePollControl::statusBlock()
{
    QFETCH(int, id);
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, events);
    QFETCH(QByteArray, items);
    QFETCH(int, temp);

    PollFixture f;
    if (id == 0x70) {
        f.findRunning();
        // A non-zero sample first, to see whether the answer zeroes it.
        f.reply(0x70, hex("20 00") + telemetryBlock(100));
        // Clearing the recorders leaves only the reply under test to be counted below.
        f.telemetry.clear();
        f.pollAnswers.clear();
    } else {
        // 0x23 status polls belong to an idle controller, so this case starts from the idle state.
        f.findIdle();
    }

    // Both signals feed one list, which keeps their order, so the compare also checks that resets
    // come before the answer.
    QStringList seen;
    connect(&f.ping, &PingHelper::resetControl, [&](QString msg, uint8_t code) {
        seen << QStringLiteral("reset %1 %2").arg(code).arg(msg);
    });
    connect(&f.ping, &PingHelper::sendPollAnswer, [&](Poll_Answer_s) { seen << "answer"; });
    f.reply(uint8_t(id), payload);
    QCOMPARE(seen, events);

    if (!items.isEmpty()) {
        // The ten bytes are packed in the order of the items column and compared as hex, so a
        // mismatch prints both byte rows.
        const Poll_Answer_s a = f.pollAnswers.at(0).at(0).value<Poll_Answer_s>();
        const QByteArray got = QByteArray() + char(a.hasIdentState) + char(a.identState) +
                               char(a.hasSavedId) + char(a.savedId) + char(a.hasPredict) +
                               char(a.predict) + char(a.hasStallCode) + char(a.stallCode) +
                               char(a.hasErrorCode) + char(a.errorCode);
        QCOMPARE(got.toHex(' '), items.toHex(' '));
    }
    if (id == 0x70) {
        // Every 0x70 reply publishes exactly one telemetry sample, even a malformed one.
        QCOMPARE(f.telemetry.count(), 1);
        QCOMPARE(int(f.telemetry.at(0).at(0).value<ONLINE_QUANTS_S>().temp), temp);
    }
}

// The telemetry signal carries the sample and a count of 0x70 answers, while the samples signal
// fires only for a decoded block. Raw temperature 81 reads 50.
void TestDevicePollControl::telemetryAnswerCodes()
{
    PollFixture f;
    f.findRunning();

    f.reply(0x70, hex("20 00") + telemetryBlock(81)); // 50 degrees
    QCOMPARE(f.telemetry.count(), 1);
    QCOMPARE(f.telemetry.at(0).at(1).value<quint32>(), 1u);
    QCOMPARE(f.samples.count(), 1);
    QCOMPARE(f.samples.at(0).at(0).value<ONLINE_QUANTS_S>().temp, int16_t(50));

    // An unknown code keeps the sample as it was; it still counts.
    f.reply(0x70, hex("33"));
    QCOMPARE(f.telemetry.count(), 2);
    QCOMPARE(f.telemetry.at(1).at(0).value<ONLINE_QUANTS_S>().temp, int16_t(50));
    QCOMPARE(f.telemetry.at(1).at(1).value<quint32>(), 2u);

    // Refused: a zero sample is published, but nothing was decoded to record.
    f.reply(0x70, hex("21"));
    QCOMPARE(f.telemetry.count(), 3);
    QCOMPARE(f.telemetry.at(2).at(0).value<ONLINE_QUANTS_S>().temp, int16_t(0));
    QCOMPARE(f.telemetry.at(2).at(1).value<quint32>(), 3u);
    // Only the first reply decoded, so there is one recorded sample, while sampleCount still
    // counts all three answers.
    QCOMPARE(f.samples.count(), 1);
    QCOMPARE(f.ping.sampleCount(), 3u);
}

// Raw temperature i % 128 reads i % 128 - 31, so each kept sample tells which reply it came from.
// Of total = 3 × SAMPLE_HISTORY + 7 replies, only the last SAMPLE_HISTORY stay, the first of them
// from reply total - SAMPLE_HISTORY, while the count keeps rising past the history size.
void TestDevicePollControl::sampleMemoryIsBounded()
{
    PollFixture f;
    f.findRunning();
    const int total = PingHelper::SAMPLE_HISTORY * 3 + 7;
    for (int i = 0; i < total; ++i)
        f.reply(0x70, hex("20 00") + telemetryBlock(uint8_t(i % 128)));
    QCOMPARE(f.ping.sampleCount(), quint32(total));
    const std::vector<ONLINE_QUANTS_S> kept = f.ping.recentSamples();
    QCOMPARE(int(kept.size()), PingHelper::SAMPLE_HISTORY);
    // Oldest first, newest last.
    QCOMPARE(int(kept.back().temp), (total - 1) % 128 - 31);
    QCOMPARE(int(kept.front().temp), (total - PingHelper::SAMPLE_HISTORY) % 128 - 31);
    QCOMPARE(f.telemetry.last().at(1).value<quint32>(), quint32(total));

    // A new run starts counting again.
    f.reply(0x22, longIdentity(1));
    // A running identity starts a new run, so both the count and the history are emptied.
    QCOMPARE(f.ping.sampleCount(), 0u);
    QVERIFY(f.ping.recentSamples().empty());
}

// Three misses in a row are tolerated, and an answer sets the miss counter back to zero. The
// fourth miss in a row drops the device and falls back to search.
void TestDevicePollControl::missedControlPolls()
{
    PollFixture f;
    f.findRunning();
    for (int miss = 1; miss <= 3; ++miss) {
        // Each miss follows the control poll sent on the tick before it.
        QCOMPARE(f.ticksUntilRequest(), 1);
        f.ping.watchDogOverflowObj(0x70, "PingHelper");
    }
    QCOMPARE(f.ping.state(), PingHelper::POLL_RUNNING);
    QCOMPARE(f.deleted.count(), 0);
    QCOMPARE(f.ping.missCounter(), uint8_t(3));

    // An answer forgives the misses.
    f.reply(0x70, hex("20 00") + telemetryBlock());
    QCOMPARE(f.ping.missCounter(), uint8_t(0));
    for (int miss = 1; miss <= 3; ++miss)
        f.ping.watchDogOverflowObj(0x70, "PingHelper");
    QCOMPARE(f.deleted.count(), 0);
    f.ping.watchDogOverflowObj(0x70, "PingHelper");
    QCOMPARE(f.deleted.count(), 1);
    QCOMPARE(f.ping.state(), PingHelper::POLL_SEARCH);
    // Clearing lets the search's first request be seen alone: it comes on the second tick and asks
    // for 0x22.
    f.sends.clear();
    QCOMPARE(f.ticksUntilRequest(), 2);
    QCOMPARE(takeRequests(f.sends).at(0).id, 0x22);
}

// A status poll is less forgiving than a control poll. One miss is asked again at once, with
// waitForAnswer set, and a second miss in a row drops the device.
void TestDevicePollControl::missedStatusPolls()
{
    PollFixture f;
    f.findIdle();
    QCOMPARE(f.ticksUntilRequest(), 4);
    f.sends.clear();
    // First miss: asked again at once, and the next round starts from zero.
    f.ping.watchDogOverflowObj(0x23, "PingHelper");
    const QList<Request> again = takeRequests(f.sends);
    QCOMPARE(ids(again), QList<int>{0x23});
    QVERIFY(again.at(0).pingType && again.at(0).waitForAnswer);
    // The resend restarts the four-tick count.
    QCOMPARE(f.ticksUntilRequest(), 4);
    QCOMPARE(f.deleted.count(), 0);
    // Second miss in a row: lost.
    f.ping.watchDogOverflowObj(0x23, "PingHelper");
    QCOMPARE(f.deleted.count(), 1);
    QCOMPARE(f.ping.state(), PingHelper::POLL_SEARCH);
}

// Called on the loop's own thread, runDevice sends 0x35 at once, then holds all periodic polls
// until the request is answered.
void TestDevicePollControl::runRequest()
{
    PollFixture f;
    f.findIdle();
    f.ping.runDevice();
    QCOMPARE(f.ping.state(), PingHelper::POLL_RUN_REQUEST);
    const QList<Request> r = takeRequests(f.sends);
    QCOMPARE(ids(r), QList<int>{0x35});
    QVERIFY(r.at(0).payload.isEmpty() && r.at(0).pingType && r.at(0).waitForAnswer);
    QCOMPARE(f.ticksUntilRequest(10), -1); // nothing while waiting

    // A refusal keeps the loop waiting, and no running signal is emitted.
    f.reply(0x35, hex("21"));
    QCOMPARE(f.ping.state(), PingHelper::POLL_RUN_REQUEST);
    QCOMPARE(f.running.count(), 0);

    f.reply(0x35, hex("20"));
    QCOMPARE(f.ping.state(), PingHelper::POLL_RUNNING);
    QCOMPARE(f.running.count(), 1);
    // The first argument is true here, and false for a controller found already running. Serial 0
    // and address 0xEE follow.
    const QList<QVariant> a = f.running.at(0);
    QCOMPARE(a.at(0).toBool(), true);
    QCOMPARE(a.at(1).value<uint32_t>(), 0u);
    QCOMPARE(int(a.at(6).value<uint8_t>()), 0xEE);
    // Acceptance also emits one file change and starts the one-tick control polling.
    QCOMPARE(f.fileChanges.count(), 1);
    QCOMPARE(f.ticksUntilRequest(), 1);

    // A late duplicate is ignored outside the run request.
    f.reply(0x35, hex("20"));
    QCOMPARE(f.running.count(), 1);
}

// As with status polls, the first miss resends 0x35 at once and the second in a row drops the
// device.
void TestDevicePollControl::missedRunRequests()
{
    PollFixture f;
    f.findIdle();
    f.ping.runDevice();
    f.sends.clear();
    f.ping.watchDogOverflowObj(0x35, "PingHelper");
    QCOMPARE(ids(takeRequests(f.sends)), QList<int>{0x35});
    QCOMPARE(f.deleted.count(), 0);
    f.ping.watchDogOverflowObj(0x35, "PingHelper");
    QCOMPARE(f.deleted.count(), 1);
    QCOMPARE(f.ping.state(), PingHelper::POLL_SEARCH);
}

void TestDevicePollControl::windowCallsFromAnotherThread()
{
    // The poll loop lives on a coordinator thread that ticks as fast as it can
    // and answers its own run request; this thread plays the window. Results
    // come back under a plain mutex, so every hand-over is one the thread
    // checker can see.
    struct Shared
    {
        std::mutex mutex;
        QList<QByteArray> controlPayloads;
        bool runRequestSeen = false;
    } shared;
    // The coordinator publishes this once its helper is set up, and the main thread waits for it
    // before calling in.
    std::atomic<PingHelper *> pingPtr{nullptr};
    std::atomic<bool> stop{false};
    // Counts completed coordinator ticks, so the main thread can wait until at least one more tick
    // has run.
    std::atomic<int> ticks{0};

    std::thread coordinator([&] {
        PingHelper ping; // created here: this thread is its home
        // Only the coordinator touches this: the send handler sets it on a 0x35, and the loop
        // answers with acceptance at the start of its next pass.
        bool answerRun = false;
        QObject::connect(&ping, &PingHelper::com_sendAdbMessageObj,
                         [&](uint8_t id, QByteArray payload, bool, bool) {
                             std::lock_guard<std::mutex> lock(shared.mutex);
                             if (id == 0x35) {
                                 shared.runRequestSeen = true;
                                 answerRun = true;
                             } else if (id == 0x70) {
                                 shared.controlPayloads << payload;
                             }
                         });
        ping.deviceCheckActivate(true);
        // The device is found idle before the pointer is published, so runDevice below starts from
        // the idle state.
        ping.receiveAdbMessageObj("PingHelper", answer(0x22, longIdentity(0)));
        pingPtr.store(&ping);
        while (!stop.load()) {
            if (answerRun) {
                answerRun = false;
                ping.receiveAdbMessageObj("PingHelper", answer(0x35, hex("20")));
            }
            ping.handleTimeout();
            ++ticks;
            std::this_thread::yield();
        }
    });

    // Spins for up to 20 s, then checks once more, so a condition met at the deadline still
    // counts.
    auto waitFor = [](const std::function<bool()> &pred) {
        QElapsedTimer spin;
        spin.start();
        while (!pred() && spin.elapsed() < 20000)
            std::this_thread::yield();
        return pred();
    };
    QVERIFY(waitFor([&] { return pingPtr.load() != nullptr; }));
    PingHelper *ping = pingPtr.load();

    ping->runDevice(); // carried out by the coordinator's next tick
    QVERIFY(waitFor([&] {
        std::lock_guard<std::mutex> lock(shared.mutex);
        return shared.runRequestSeen;
    }));
    // Running once the first control poll is out: from here every tick sends one.
    QVERIFY(waitFor([&] {
        std::lock_guard<std::mutex> lock(shared.mutex);
        return !shared.controlPayloads.isEmpty();
    }));

    // Duty requests race the ticks: every poll must carry a pair that was set
    // together (odd requests disable control).
    bool allSeen = true;
    // Even i enables with the even duty i % 100, and odd i disables. The enable flag must read
    // back at once on this thread, and each step waits for at least one new tick, so the pairs
    // land between polls.
    for (int i = 0; i < 400; ++i) {
        ping->setDutyCycle(int16_t(i % 100), i % 2 == 0);
        allSeen &= ping->isAppControlEnabled() == (i % 2 == 0);
        const int seen = ticks.load();
        allSeen &= waitFor([&] { return ticks.load() > seen; });
    }
    // The thread is joined before the checks, so the payload list no longer changes.
    stop = true;
    coordinator.join();
    QVERIFY(allSeen);

    // Each step waits for one new tick, and a running tick sends one control poll, which gives at
    // least 400 payloads.
    QVERIFY(shared.controlPayloads.size() >= 400);
    for (const QByteArray &p : qAsConst(shared.controlPayloads)) {
        if (p.size() == 1) {
            QCOMPARE(p, hex("00"));
            continue;
        }
        QCOMPARE(p.size(), 3);
        QCOMPARE(p.at(0), char(1));
        // The units are rebuilt little-endian. An enabled poll must match an even duty, so a duty
        // from an odd step paired with the enable of an even step would fail here.
        const int16_t units = int16_t(uchar(p.at(1)) | uchar(p.at(2)) << 8);
        bool matchesEvenDuty = false;
        for (int d = 0; d < 100; d += 2)
            matchesEvenDuty |= PingHelper::dutyToControllerUnits(int16_t(d)) == units;
        QVERIFY2(matchesEvenDuty, qPrintable(p.toHex(' ')));
    }
}

// Called from another thread, runDevice changes nothing and sends nothing by itself; the next
// handleTimeout on the fixture's thread carries it out.
void TestDevicePollControl::runRequestFromAnotherThreadWaitsForTick()
{
    PollFixture f;
    f.findIdle();
    std::thread window([&] { f.ping.runDevice(); });
    window.join();
    QCOMPARE(f.ping.state(), PingHelper::POLL_IDLE);
    QCOMPARE(f.sends.count(), 0);
    f.ping.handleTimeout();
    QCOMPARE(f.ping.state(), PingHelper::POLL_RUN_REQUEST);
    QCOMPARE(ids(takeRequests(f.sends)), QList<int>{0x35});

    // A request still waiting when the port closes is dropped.
    f.findIdle();
    std::thread late([&] { f.ping.runDevice(); });
    late.join();
    // Closing and reopening the port drops the pending request. The first tick after reopening is
    // a quiet search tick, because search asks only every second tick.
    f.ping.deviceCheckActivate(false);
    f.ping.deviceCheckActivate(true);
    f.sends.clear();
    f.ping.handleTimeout();
    QCOMPARE(f.ping.state(), PingHelper::POLL_SEARCH);
    QCOMPARE(f.sends.count(), 0);
}

QTEST_GUILESS_MAIN(TestDevicePollControl)
#include "tst_device_poll_control.moc"
