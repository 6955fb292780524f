#include "AppFixture.h"
#include "SimHost.h"
#include "TestSupport.h"
#include "VirtualControllerPty.h"
#include "app/AppBase.h"
#include "device/Device.h"
#include "device/MetaTypes.h"
#include "device/PingHelper.h"
#include "link/ComHelper.h"
#include "link/PortLister.h"

#include <QtTest>

namespace {

// The real coordinator against the virtual controller on a pseudo-terminal, with
// spies on the port manager, the poll loop and the device model. Time moves only
// by tick(), in the coordinator's order; between ticks the pty bytes flow.
struct MonitorRig
{
    AppFixture fixture;
    ComHelper &com{fixture.com()};
    PingHelper &ping{fixture.ping()};
    Device &device{fixture.device()};
    VirtualControllerPty &sim{fixture.controller()};

    QSignalSpy &answers{fixture.answers()};
    QSignalSpy overflows{&com, &ComHelper::watchDogOverflowObj};
    QSignalSpy pingRequests{&ping, &PingHelper::com_sendAdbMessageObj};
    QSignalSpy deviceRequests{&device, &Device::sendAdbMessageObj};
    QSignalSpy created{&ping, &PingHelper::device_createDevice};
    QSignalSpy running{&ping, &PingHelper::device_runDevice};
    QSignalSpy deleted{&ping, &PingHelper::device_deleteDevice};
    QSignalSpy fileChanges{&ping, &PingHelper::changeFile};
    QSignalSpy telemetry{&ping, &PingHelper::on_telemetryUpdated};
    QSignalSpy pollAnswers{&ping, &PingHelper::sendPollAnswer};
    QSignalSpy resets{&ping, &PingHelper::resetControl};
    QSignalSpy states{&device, &Device::deviceConnectionStateChanged};
    QSignalSpy portClosed{&com, &ComHelper::comPortClosed};

    // Request accounting for settle(): requests the port manager discards (on a
    // timeout or a closed port) will never be answered.
    int discarded = 0;

    explicit MonitorRig(const VirtualControllerConfig &cfg = {}) : fixture(cfg)
    {
        // Before the poll loop's own reaction, which may send a new request.
        auto discard = [this] {
            discarded = requestsIssued() - com.queuedMessages() - answers.count();
        };
        QObject::connect(&com, &ComHelper::watchDogOverflowObj, discard);
        QObject::connect(&com, &ComHelper::comPortClosed, discard);
    }

    bool startSim(VirtualControllerPty &peer)
    {
        QString error;
        if (!peer.isStarted() && !peer.start(&error)) {
            qWarning() << "virtual controller:" << error;
            return false;
        }
        peer.setPacing(false);
        PortLister::addExtraPort(peer.portPath(), peer.usbSerialNumber());
        return true;
    }

    // Opens the adapter port the way the coordinator does, tick by tick.
    bool openPort()
    {
        if (com.state() == ComHelper::COM_INIT || com.state() == ComHelper::COM_IDLE)
            com.startPortSelection();
        for (int i = 0; i < 20; ++i) {
            fixture.app().handleTimeout();
            if (com.state() == ComHelper::COM_CHECK_READY &&
                !QTest::qWaitFor([this] { return com.state() != ComHelper::COM_CHECK_READY; },
                                 10000))
                return false;
            if (com.state() == ComHelper::COM_CONNECTED)
                return fixture.app().process() == AppBase::PROC_IDLE;
        }
        return false;
    }

    // Answers to the poll loop with this id so far.
    int answersFor(uint8_t id) const
    {
        int n = 0;
        for (const QList<QVariant> &a : answers)
            n += a.at(0).toString() == QLatin1String("PingHelper") &&
                 qvariant_cast<ADB_Protocol::ADB_MSG>(a.at(1)).msgId == id;
        return n;
    }

    int requestsIssued() const { return pingRequests.count() + deviceRequests.count(); }

    // Lets the bytes flow until every request written has its answer; the
    // requests still queued wait for a tick. Only for a healthy peer.
    bool settle()
    {
        return QTest::qWaitFor(
            [this] {
                QCoreApplication::processEvents();
                return answers.count() + discarded == requestsIssued() - com.queuedMessages();
            },
            10000);
    }

    enum Flow {
        Answers,  // every request written is answered
        EchoOnly, // the line returns the request, the controller stays silent
        NoPeer,   // nothing comes back at all
    };

    // One coordinator tick: port manager, then the poll loop; then the bytes
    // of that tick flow, as they would in the 50 ms before the next one.
    void tick(Flow flow = Answers)
    {
        const quint64 received = com.receivedByteCount();
        const int requests = pingRequests.count();
        fixture.app().handleTimeout();
        if (flow == Answers) {
            QVERIFY(settle());
        } else if (flow == EchoOnly && pingRequests.count() > requests &&
                   com.queuedMessages() == 0) {
            // Written: wait for its echo, so that it cannot pass for the echo
            // of the next request.
            const quint64 echo = quint64(com.inFlightMessage().frame.size());
            QVERIFY(
                QTest::qWaitFor([&] { return com.receivedByteCount() >= received + echo; }, 10000));
        } else {
            QCoreApplication::processEvents();
        }
    }

    template <typename Pred> bool tickUntil(Pred pred, int maxTicks = 40)
    {
        return TestSupport::tickUntil(
            pred,
            [this] {
                tick();
                return true;
            },
            maxTicks);
    }

    // Ticks on which the poll loop sent id, among the next n ticks.
    QList<int> pollTicks(uint8_t id, int n)
    {
        QList<int> at;
        for (int i = 1; i <= n; ++i) {
            const int before = pingRequests.count();
            tick();
            for (int k = before; k < pingRequests.count(); ++k)
                if (pingRequests.at(k).at(0).value<uint8_t>() == id)
                    at << i;
        }
        return at;
    }

    // Puts the controller into run mode before the tool sees it.
    void startMotorAtPeer()
    {
        sim.withModel([](VirtualController &m) {
            SET_MOTION_PARAMS motion = m.motionParams();
            motion.timeToLeave = 63; // stays in run mode while the port opens
            m.setMotionParams(motion);
            m.receive(SimHost::frame(ADB_Protocol::BROADCAST_ADDRESS, ADB_Protocol::MSG_RUN,
                                     QByteArray()));
            m.advance(2000);
            m.takeOutput(); // echo and answer are not for the tool
        });
    }

    bool readsDone()
    {
        return tickUntil([this] { return device.pendingItems() == 0; });
    }
};

QList<int> differences(const QList<int> &ticks)
{
    QList<int> d;
    for (int i = 1; i < ticks.size(); ++i)
        d << ticks.at(i) - ticks.at(i - 1);
    return d;
}

} // namespace

class TestAppDevice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        registerZrkMetaTypes();
        PortLister::registerMetaTypes();
    }
    void foundIdle();
    void foundRunning();
    void runOnRequestAndDrive();
    void controllerErrorReachesTheLoop();
    void missedControlPolls();
    void portLossEndsDeviceAndNextAddressIsFound();
    void portLossAfterStopEndsDevice();
};

void TestAppDevice::foundIdle()
{
    MonitorRig rig;
    QVERIFY(rig.startSim(rig.sim));
    QVERIFY(rig.openPort());

    QVERIFY(rig.tickUntil([&] { return rig.device.state() == DEVICE_CONNECTED; }));
    QCOMPARE(rig.created.count(), 1);
    QCOMPARE(rig.running.count(), 0);
    const VirtualControllerConfig cfg;
    QCOMPARE(rig.device.getSerialNumber(), cfg.serial);
    QCOMPARE(rig.device.firmware().fw_h, cfg.fwMajor);
    QCOMPARE(rig.device.firmware().fw_m, cfg.fwMiddle);
    QCOMPARE(rig.device.firmware().fw_l, cfg.fwMinor);
    QCOMPARE(rig.device.hwBuild(), uint32_t(cfg.hwBuild));
    QCOMPARE(rig.device.deviceAddress(), cfg.address);

    // The five records arrive, at the controller's own address.
    QVERIFY(rig.readsDone());
    QCOMPARE(rig.com.adbAddress(), cfg.address);
    SET_MOTION_PARAMS peerMotion;
    uint32_t peerSeconds = 0;
    rig.sim.withModel([&](VirtualController &m) {
        peerMotion = m.motionParams();
        peerSeconds = m.motorSeconds();
    });
    QCOMPARE(uint32_t(rig.device.motionParams().Kp), uint32_t(peerMotion.Kp));
    QCOMPARE(uint32_t(rig.device.motionParams().acceleration), uint32_t(peerMotion.acceleration));
    QVERIFY(rig.device.motorHours() > 0 && rig.device.motorHours() <= peerSeconds);

    // Idle: a status poll every fourth tick, and no second discovery.
    const QList<int> at = rig.pollTicks(ADB_Protocol::MSG_STATUS, 17);
    QCOMPARE(at.size(), 4);
    QCOMPARE(differences(at), (QList<int>{4, 4, 4}));
    QCOMPARE(rig.created.count(), 1);
    QCOMPARE(rig.overflows.count(), 0);
    QCOMPARE(rig.pollAnswers.count(), rig.answersFor(ADB_Protocol::MSG_STATUS));
}

void TestAppDevice::foundRunning()
{
    MonitorRig rig;
    QVERIFY(rig.startSim(rig.sim));
    rig.startMotorAtPeer();
    QVERIFY(rig.openPort());

    QVERIFY(rig.tickUntil([&] { return rig.device.state() == DEVICE_RUNNING; }));
    QCOMPARE(rig.created.count(), 0);
    QCOMPARE(rig.running.count(), 1);
    QCOMPARE(rig.running.at(0).at(0).toBool(), false);
    QCOMPARE(rig.running.at(0).at(1).value<uint32_t>(), VirtualControllerConfig().serial);
    QCOMPARE(rig.fileChanges.count(), 1);
    QCOMPARE(rig.device.getSerialNumber(), VirtualControllerConfig().serial);

    // A control poll on every tick, each answered with telemetry.
    const int before = rig.telemetry.count();
    const QList<int> at = rig.pollTicks(ADB_Protocol::MSG_CONTROL, 10);
    QCOMPARE(at, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    QCOMPARE(rig.telemetry.count(), before + 10);
    QCOMPARE(rig.telemetry.last().at(1).value<quint32>(), rig.ping.sampleCount());
    const ONLINE_QUANTS_S sample = rig.telemetry.last().at(0).value<ONLINE_QUANTS_S>();
    QVERIFY2(sample.vdc > 10.0f && sample.vdc < 16.0f, qPrintable(QString::number(sample.vdc)));
    QCOMPARE(rig.overflows.count(), 0);
}

void TestAppDevice::runOnRequestAndDrive()
{
    MonitorRig rig;
    QVERIFY(rig.startSim(rig.sim));
    QVERIFY(rig.openPort());
    QVERIFY(rig.tickUntil([&] { return rig.device.state() == DEVICE_CONNECTED; }));
    QVERIFY(rig.readsDone());

    rig.ping.runDevice();
    QVERIFY(rig.tickUntil([&] { return rig.device.state() == DEVICE_RUNNING; }));
    QCOMPARE(rig.ping.state(), PingHelper::POLL_RUNNING);
    QCOMPARE(rig.running.count(), 1);
    QCOMPARE(rig.running.at(0).at(0).toBool(), true);
    // The model keeps the identity it had.
    QCOMPARE(rig.device.getSerialNumber(), VirtualControllerConfig().serial);
    QCOMPARE(rig.device.deviceAddress(), VirtualControllerConfig().address);
    QCOMPARE(rig.com.adbAddress(), VirtualControllerConfig().address);
    QCOMPARE(rig.fileChanges.count(), 1);

    // The controller decodes the duty low byte first.
    rig.ping.setDutyCycle(50, true);
    rig.tick();
    bool enabled = false;
    int16_t duty = 0;
    rig.sim.withModel([&](VirtualController &m) {
        enabled = m.controlEnabled();
        duty = m.dutyCommand();
    });
    QVERIFY(enabled);
    QCOMPARE(duty, int16_t(8182));

    rig.ping.setDutyCycle(50, false);
    rig.tick();
    rig.sim.withModel([&](VirtualController &m) {
        enabled = m.controlEnabled();
        duty = m.dutyCommand();
    });
    QVERIFY(!enabled);
    QCOMPARE(duty, int16_t(0));
}

void TestAppDevice::controllerErrorReachesTheLoop()
{
    VirtualControllerConfig cfg;
    cfg.errorCode = 7;
    MonitorRig rig(cfg);
    QVERIFY(rig.startSim(rig.sim));
    QVERIFY(rig.openPort());
    QVERIFY(rig.tickUntil([&] { return rig.pollAnswers.count() > 0; }));
    const Poll_Answer_s a = rig.pollAnswers.last().at(0).value<Poll_Answer_s>();
    QVERIFY(a.hasErrorCode);
    QCOMPARE(a.errorCode, uint8_t(7));
    QVERIFY(!a.hasStallCode);
    QCOMPARE(rig.resets.last().at(1).value<uint8_t>(), uint8_t(4));
    QCOMPARE(rig.resets.last().at(0).toString(), QStringLiteral("Error occured"));
}

void TestAppDevice::missedControlPolls()
{
    MonitorRig rig;
    QVERIFY(rig.startSim(rig.sim));
    rig.startMotorAtPeer();
    QVERIFY(rig.openPort());
    QVERIFY(rig.tickUntil([&] { return rig.device.state() == DEVICE_RUNNING; }));
    QVERIFY(rig.readsDone());
    QVERIFY(rig.tickUntil([&] { return rig.com.queuedMessages() == 0; }));

    // The controller hears the polls but its answers are lost on the way.
    rig.sim.withModel([](VirtualController &m) { m.config().dropProbability = 1.0; });
    auto pingMisses = [&] {
        int n = 0;
        for (const QList<QVariant> &a : qAsConst(rig.overflows))
            n += a.at(1).toString() == QLatin1String("PingHelper");
        return n;
    };
    for (int i = 0; i < 12 && pingMisses() < 3; ++i)
        rig.tick(MonitorRig::EchoOnly);
    QCOMPARE(pingMisses(), 3);
    QCOMPARE(rig.deleted.count(), 0);
    QCOMPARE(rig.ping.state(), PingHelper::POLL_RUNNING);

    for (int i = 0; i < 6 && pingMisses() < 4; ++i)
        rig.tick(MonitorRig::EchoOnly);
    QCOMPARE(pingMisses(), 4);
    QCOMPARE(rig.deleted.count(), 1);
    QTRY_COMPARE(rig.device.state(), DEVICE_NONE);
    QCOMPARE(rig.ping.state(), PingHelper::POLL_SEARCH);

    // Answers flow again: the controller, still running, is found again.
    rig.sim.withModel([](VirtualController &m) { m.config().dropProbability = 0.0; });
    QVERIFY(rig.tickUntil([&] { return rig.device.state() == DEVICE_RUNNING; }));
    QCOMPARE(rig.running.count(), 2);
}

// "Stop running" leaves run mode through a search while the model still shows
// the controller running: losing the port then must end it all the same, and
// no read keeps asking a port that is gone.
void TestAppDevice::portLossAfterStopEndsDevice()
{
    MonitorRig rig;
    QVERIFY(rig.startSim(rig.sim));
    rig.startMotorAtPeer();
    QVERIFY(rig.openPort());
    QVERIFY(rig.tickUntil([&] { return rig.device.state() == DEVICE_RUNNING; }));
    QVERIFY(rig.readsDone());
    rig.ping.stopRunning();
    QVERIFY(rig.ping.isLeavingRun());
    // A read is pending when the line goes.
    rig.device.updateMotorHours();
    rig.sim.stop();
    for (int i = 0; i < 10 && rig.portClosed.isEmpty(); ++i)
        rig.tick(MonitorRig::NoPeer);
    QCOMPARE(rig.portClosed.count(), 1);
    QTRY_COMPARE(rig.device.state(), DEVICE_NONE);
    QCOMPARE(rig.device.pendingItems(), uint16_t(0));
    QCoreApplication::processEvents();
    const int reads = rig.deviceRequests.count();
    for (int i = 0; i < 5; ++i) {
        rig.tick(MonitorRig::NoPeer);
        QCoreApplication::processEvents();
    }
    QCOMPARE(rig.deviceRequests.count(), reads);
}

void TestAppDevice::portLossEndsDeviceAndNextAddressIsFound()
{
    MonitorRig rig;
    QVERIFY(rig.startSim(rig.sim));
    rig.startMotorAtPeer();
    QVERIFY(rig.openPort());
    QVERIFY(rig.tickUntil([&] { return rig.device.state() == DEVICE_RUNNING; }));
    QVERIFY(rig.readsDone());
    QCOMPARE(rig.com.adbAddress(), VirtualControllerConfig().address);

    // Unplugged: the port closes, polling stops and the controller is gone
    // with it; the next one is searched at the common address.
    rig.sim.stop();
    for (int i = 0; i < 10 && rig.portClosed.isEmpty(); ++i)
        rig.tick(MonitorRig::NoPeer);
    QCOMPARE(rig.portClosed.count(), 1);
    QCOMPARE(rig.deleted.count(), 1);
    QTRY_COMPARE(rig.device.state(), DEVICE_NONE);
    QCOMPARE(rig.com.adbAddress(), uint8_t(ADB_Protocol::BROADCAST_ADDRESS));
    const int requests = rig.pingRequests.count();
    for (int i = 0; i < 5; ++i)
        rig.tick(MonitorRig::NoPeer);
    QCOMPARE(rig.ping.state(), PingHelper::POLL_OFF);
    QCOMPARE(rig.pingRequests.count(), requests);

    // Another controller with another address on a new port.
    // (The old path may be reused by some other pty by now: forget it.)
    PortLister::removeExtraPort(rig.sim.portPath());
    VirtualControllerConfig other;
    other.serial = 555;
    other.address = 5;
    VirtualControllerPty second(other);
    QVERIFY(rig.startSim(second));
    QVERIFY(rig.openPort());
    QVERIFY(rig.tickUntil([&] { return rig.device.state() == DEVICE_CONNECTED; }));
    QCOMPARE(rig.device.getSerialNumber(), 555u);
    QCOMPARE(rig.device.deviceAddress(), uint8_t(5));
    QVERIFY(rig.readsDone());
    QCOMPARE(rig.com.adbAddress(), uint8_t(5));
}

QTEST_GUILESS_MAIN(TestAppDevice)
#include "tst_app_device.moc"
