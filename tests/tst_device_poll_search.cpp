// The poll loop finding the controller and keeping its rhythm: search,
// identity forms, idle and running polls, the device state, a closed port
// and stopping a running controller.

#include "device/MetaTypes.h"
#include "device/PollRig.h"

#include <QtTest>

class TestDevicePollSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { registerZrkMetaTypes(); }
    void offSendsNothing();
    void searchEverySecondTick();
    void refusedIdentityWaitsOneRound();
    void identityForms_data();
    void identityForms();
    void foundIdlePollsEveryFourTicks();
    void foundRunningPollsEveryTick();
    void lateTimeoutWhileOffIsIgnored();
    void otherReceiversAreIgnored();
    void deviceStateDrivesSearch();
    void portClosedEndsKnownDevice_data();
    void portClosedEndsKnownDevice();
    void stopRunningSearchesUntilTheControllerIsIdle();
    void stopRunningGivesUpWaitingAfterItsLimit();
};

// Before deviceCheckActivate the loop is off, so 20 ticks bring no request.
void TestDevicePollSearch::offSendsNothing()
{
    PollFixture f;
    QCOMPARE(f.ping.state(), PingHelper::POLL_OFF);
    QCOMPARE(f.ticksUntilRequest(20), -1);
}

// Activation resets the limit once and starts search. Search sends a 0x22 identity request every
// second tick, with an empty payload, as a ping, and without waiting for an answer.
void TestDevicePollSearch::searchEverySecondTick()
{
    PollFixture f;
    f.ping.deviceCheckActivate(true);
    QCOMPARE(f.ping.state(), PingHelper::POLL_SEARCH);
    QCOMPARE(f.limitReset.count(), 1);
    for (int round = 0; round < 3; ++round)
        QCOMPARE(f.ticksUntilRequest(), 2);
    const QList<Request> r = takeRequests(f.sends);
    QCOMPARE(ids(r), (QList<int>{0x22, 0x22, 0x22}));
    QVERIFY(r.at(0).payload.isEmpty());
    QVERIFY(r.at(0).pingType);
    QVERIFY(!r.at(0).waitForAnswer);
}

void TestDevicePollSearch::refusedIdentityWaitsOneRound()
{
    PollFixture f;
    f.ping.deviceCheckActivate(true);
    f.ping.handleTimeout(); // half-way to the next search
    f.reply(0x22, hex("21"));
    QCOMPARE(f.ping.state(), PingHelper::POLL_SEARCH_WAIT);
    // The waiting tick counts as the first of a new search round.
    QCOMPARE(f.ticksUntilRequest(), 2);
    QCOMPARE(f.ping.state(), PingHelper::POLL_SEARCH);
    // A refusal neither creates a device nor starts a run.
    QCOMPARE(f.created.count() + f.running.count(), 0);
}

// Each field is taken only when its whole span is present. The serial needs 8 bytes (7 gives 0),
// the hardware build needs 12 (11 gives 0), and the address needs 13; an absent address reads
// 0xEE. In the short forms byte 2 is fwH, byte 3 is fwL and fwM stays 0. Bytes past the long form
// are ignored.
void TestDevicePollSearch::identityForms_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<uint>("serial");
    QTest::addColumn<int>("fwH");
    QTest::addColumn<int>("fwM");
    QTest::addColumn<int>("fwL");
    QTest::addColumn<uint>("hwBuild");
    QTest::addColumn<int>("address");

    QTest::newRow("long form, 14") << longIdentity(0) << 0x0A0B0C0Du << 3 << 4 << 5 << 9u << 2;
    QTest::newRow("long form, 16")
        << longIdentity(0) + hex("77 88") << 0x0A0B0C0Du << 3 << 4 << 5 << 9u << 2;
    QTest::newRow("13") << hex("20 00 03 05 0D 0C 0B 0A 09 AA BB CC 04") << 0x0A0B0C0Du << 3 << 0
                        << 5 << 9u << 4;
    QTest::newRow("12") << hex("20 00 03 05 0D 0C 0B 0A 09 AA BB CC") << 0x0A0B0C0Du << 3 << 0 << 5
                        << 9u << 0xEE;
    QTest::newRow("11") << hex("20 00 03 05 0D 0C 0B 0A 09 AA BB") << 0x0A0B0C0Du << 3 << 0 << 5
                        << 0u << 0xEE;
    QTest::newRow("8") << hex("20 00 03 05 0D 0C 0B 0A") << 0x0A0B0C0Du << 3 << 0 << 5 << 0u
                       << 0xEE;
    QTest::newRow("7") << hex("20 00 03 05 0D 0C 0B") << 0u << 3 << 0 << 5 << 0u << 0xEE;
    QTest::newRow("short, 4") << hex("20 00 03 05") << 0u << 3 << 0 << 5 << 0u << 0xEE;
    QTest::newRow("code and run flag only") << hex("20 00") << 0u << 0 << 0 << 0 << 0u << 0xEE;
}

void TestDevicePollSearch::identityForms()
{
    QFETCH(QByteArray, payload);
    QFETCH(uint, serial);
    QFETCH(int, fwH);
    QFETCH(int, fwM);
    QFETCH(int, fwL);
    QFETCH(uint, hwBuild);
    QFETCH(int, address);

    PollFixture f;
    f.ping.deviceCheckActivate(true);
    f.reply(0x22, payload);
    QCOMPARE(f.created.count(), 1);
    // The created signal's arguments come in this order: serial, the three firmware bytes,
    // hardware build, then address.
    const QList<QVariant> a = f.created.at(0);
    QCOMPARE(a.at(0).value<uint32_t>(), uint32_t(serial));
    QCOMPARE(int(a.at(1).value<uint8_t>()), fwH);
    QCOMPARE(int(a.at(2).value<uint8_t>()), fwM);
    QCOMPARE(int(a.at(3).value<uint8_t>()), fwL);
    QCOMPARE(a.at(4).value<uint32_t>(), uint32_t(hwBuild));
    QCOMPARE(int(a.at(5).value<uint8_t>()), address);
}

// An identity with run flag 0 creates an idle device, with no running signal or file change.
// Status polls 0x23 follow every four ticks, each waiting for its answer. Every accepted answer
// yields one poll answer and no new device.
void TestDevicePollSearch::foundIdlePollsEveryFourTicks()
{
    PollFixture f;
    f.ping.deviceCheckActivate(true);
    QCOMPARE(f.ticksUntilRequest(), 2);
    f.reply(0x22, longIdentity(0));
    QCOMPARE(f.created.count(), 1);
    QCOMPARE(f.running.count(), 0);
    QCOMPARE(f.fileChanges.count(), 0);
    QCOMPARE(f.ping.state(), PingHelper::POLL_IDLE);
    f.sends.clear();

    for (int round = 0; round < 3; ++round) {
        QCOMPARE(f.ticksUntilRequest(), 4);
        f.reply(0x23, hex("20 00"));
    }
    const QList<Request> r = takeRequests(f.sends);
    QCOMPARE(ids(r), (QList<int>{0x23, 0x23, 0x23}));
    QVERIFY(r.at(0).payload.isEmpty());
    QVERIFY(r.at(0).pingType);
    QVERIFY(r.at(0).waitForAnswer);
    QCOMPARE(f.created.count(), 1);
    QCOMPARE(f.pollAnswers.count(), 3);
}

// A running identity skips the created signal. Instead it emits running with false first, then
// serial, firmware, hardware build and address. It also emits one file change and a limit of 50,
// and clears the samples of the previous run.
void TestDevicePollSearch::foundRunningPollsEveryTick()
{
    PollFixture f;
    f.ping.deviceCheckActivate(true);
    // Samples of an earlier run are forgotten at the new start.
    f.reply(0x22, longIdentity(1));
    f.reply(0x70, hex("20 00") + telemetryBlock());
    QCOMPARE(f.ping.sampleCount(), 1u);
    f.created.clear();
    f.running.clear();
    f.fileChanges.clear();
    f.limitSet.clear();

    f.reply(0x22, longIdentity(1));
    QCOMPARE(f.created.count(), 0);
    QCOMPARE(f.running.count(), 1);
    const QList<QVariant> a = f.running.at(0);
    QCOMPARE(a.at(0).toBool(), false);
    QCOMPARE(a.at(1).value<uint32_t>(), 0x0A0B0C0Du);
    QCOMPARE(int(a.at(2).value<uint8_t>()), 3);
    QCOMPARE(int(a.at(3).value<uint8_t>()), 4);
    QCOMPARE(int(a.at(4).value<uint8_t>()), 5);
    QCOMPARE(a.at(5).value<uint32_t>(), 9u);
    QCOMPARE(int(a.at(6).value<uint8_t>()), 2);
    QCOMPARE(f.fileChanges.count(), 1);
    QCOMPARE(f.ping.sampleCount(), 0u);
    // The current sample is reset too, to temperature 0.
    QCOMPARE(f.ping.currentSample().temp, int16_t(0));
    QCOMPARE(f.ping.state(), PingHelper::POLL_RUNNING);
    QCOMPARE(f.limitSet.count(), 1);
    QCOMPARE(f.limitSet.at(0).at(0).value<uint32_t>(), 50u);

    f.sends.clear();
    // Running sends a 0x70 control poll on every tick.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(f.ticksUntilRequest(), 1);
    const QList<Request> r = takeRequests(f.sends);
    QCOMPARE(ids(r), (QList<int>{0x70, 0x70, 0x70, 0x70, 0x70}));
    QVERIFY(r.at(0).pingType);
    QVERIFY(r.at(0).waitForAnswer);
}

// Replies and watchdog events for another receiver name, the empty name included, are dropped.
// Five misses, more than a control poll tolerates, still leave the device running.
void TestDevicePollSearch::otherReceiversAreIgnored()
{
    PollFixture f;
    f.findRunning();
    f.reply(0x22, longIdentity(0), "Device");
    f.reply(0x70, hex("20 18 05 07"), QString());
    for (int i = 0; i < 5; ++i)
        f.ping.watchDogOverflowObj(0x70, "ParamsHelper");
    QCOMPARE(f.created.count(), 0);
    QCOMPARE(f.telemetry.count(), 0);
    QCOMPARE(f.resets.count(), 0);
    QCOMPARE(f.deleted.count(), 0);
    QCOMPARE(f.ping.state(), PingHelper::POLL_RUNNING);
}

// Connected and running states leave polling alone, and the boot states switch it off. DEVICE_NONE
// with the port open starts a new search.
void TestDevicePollSearch::deviceStateDrivesSearch()
{
    PollFixture f;
    f.findRunning();
    f.ping.deviceConnectionState(DEVICE_CONNECTED);
    f.ping.deviceConnectionState(DEVICE_RUNNING);
    QCOMPARE(f.ping.state(), PingHelper::POLL_RUNNING);
    f.ping.deviceConnectionState(DEVICE_BOOT_RUN);
    QCOMPARE(f.ping.state(), PingHelper::POLL_OFF);
    f.ping.deviceConnectionState(DEVICE_BOOT_CONNECTED);
    QCOMPARE(f.ping.state(), PingHelper::POLL_OFF);
    f.ping.deviceConnectionState(DEVICE_NONE);
    QCOMPARE(f.ping.state(), PingHelper::POLL_SEARCH);
}

void TestDevicePollSearch::lateTimeoutWhileOffIsIgnored()
{
    PollFixture f;
    f.findIdle();
    QCOMPARE(f.ticksUntilRequest(), 4);
    f.sends.clear();
    // The bootloader takes the line while the 0x23 is still awaited.
    f.ping.deviceConnectionState(DEVICE_BOOT_RUN);
    // While the loop is off, missed answers neither resend nor drop the device.
    for (int i = 0; i < 3; ++i)
        f.ping.watchDogOverflowObj(0x23, "PingHelper");
    QCOMPARE(f.sends.count(), 0);
    QCOMPARE(f.deleted.count(), 0);
    QCOMPARE(f.ping.state(), PingHelper::POLL_OFF);
}

void TestDevicePollSearch::portClosedEndsKnownDevice_data()
{
    // A device known as idle or running is deleted when the port closes; a search has none to
    // delete.
    QTest::addColumn<int>("found"); // 0 searching, 1 idle, 2 running
    QTest::addColumn<int>("deleted");
    QTest::newRow("searching") << 0 << 0;
    QTest::newRow("idle") << 1 << 1;
    QTest::newRow("running") << 2 << 1;
}

void TestDevicePollSearch::portClosedEndsKnownDevice()
{
    QFETCH(int, found);
    QFETCH(int, deleted);
    PollFixture f;
    if (found == 1)
        f.findIdle();
    else if (found == 2)
        f.findRunning();
    else
        f.ping.deviceCheckActivate(true);
    f.ping.deviceCheckActivate(false);
    QCOMPARE(f.ping.state(), PingHelper::POLL_OFF);
    QCOMPARE(f.deleted.count(), deleted);
    // The model's answer to the loss does not restart the search without a port.
    f.ping.deviceConnectionState(DEVICE_NONE);
    QCOMPARE(f.ping.state(), PingHelper::POLL_OFF);
    QCOMPARE(f.ticksUntilRequest(20), -1);
}

// stopRunning turns app control off and goes back to search without deleting the device. Until an
// idle identity arrives, running identities are ignored.
void TestDevicePollSearch::stopRunningSearchesUntilTheControllerIsIdle()
{
    PollFixture f;
    f.findRunning();
    f.ping.setDutyCycle(40, true);
    f.running.clear();
    f.ping.stopRunning();
    QVERIFY(!f.ping.isAppControlEnabled());
    QCOMPARE(f.ping.state(), PingHelper::POLL_SEARCH);
    QCOMPARE(f.deleted.count(), 0); // not lost: the device model keeps it
    // One last control poll, duty 0 and drive off; then only the search.
    for (int i = 0; i < 6; ++i)
        f.ping.handleTimeout();
    const QList<Request> requests = takeRequests(f.sends);
    // The first request is the final control poll, with payload 00, and every later one is a
    // search.
    QVERIFY(requests.size() > 1);
    QCOMPARE(requests.first().id, 0x70);
    QCOMPARE(requests.first().payload, QByteArray(1, '\0'));
    for (int i = 1; i < requests.size(); ++i)
        QCOMPARE(requests[i].id, 0x22);
    // Still running down: its "running" identity is not taken up again.
    f.reply(0x22, longIdentity(1));
    QCOMPARE(f.running.count(), 0);
    QCOMPARE(f.ping.state(), PingHelper::POLL_SEARCH);
    // Left run mode: found idle.
    f.reply(0x22, longIdentity(0));
    QCOMPARE(f.created.count(), 1);
    QCOMPARE(f.ping.state(), PingHelper::POLL_IDLE);
    // Once idle, a later run start is followed as always.
    f.reply(0x22, longIdentity(1));
    QCOMPARE(f.running.count(), 1);
}

// After LEAVE_RUN_LIMIT_TICKS ticks the wait to leave run mode ends, and a running identity is
// accepted again.
void TestDevicePollSearch::stopRunningGivesUpWaitingAfterItsLimit()
{
    PollFixture f;
    f.findRunning();
    f.ping.stopRunning();
    for (uint32_t i = 0; i < PingHelper::LEAVE_RUN_LIMIT_TICKS; ++i)
        f.ping.handleTimeout();
    QVERIFY(!f.ping.isLeavingRun());
    // A controller that never left run mode is followed again.
    f.running.clear();
    f.reply(0x22, longIdentity(1));
    QCOMPARE(f.running.count(), 1);
    QCOMPARE(f.ping.state(), PingHelper::POLL_RUNNING);
}

QTEST_GUILESS_MAIN(TestDevicePollSearch)
#include "tst_device_poll_search.moc"
