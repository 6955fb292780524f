#include "LinkFixture.h"
#include "VirtualControllerPty.h"
#include "base/ThreadStarter.h"
#include "link/ADB_Protocol.h"
#include "link/ComHelper.h"

#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

#include <utility>

// Stands in for the poll loop: the receiver name is its class name.
class PollRequester : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void com_sendAdbMessageObj(uint8_t adbMsgId, QByteArray msg, bool pingType, bool waitForAnswer);
};

// Two workers that read the same message id, told apart by class name as
// the identification and the device model are.
class IdentReader : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void com_sendAdbMessageObj(uint8_t adbMsgId, QByteArray msg, bool pingType, bool waitForAnswer);
};

class DeviceReader : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void com_sendAdbMessageObj(uint8_t adbMsgId, QByteArray msg, bool pingType, bool waitForAnswer);
};

// The link against the virtual controller over a pseudo-terminal, as the tool
// meets an adapter: found, opened, polled, unplugged and plugged in again.
class TestLinkSim : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void adapterFoundAndPolled();
    void faultyAnswerEndsAsTimeout_data();
    void faultyAnswerEndsAsTimeout();
    void unplugAndReplug();
    void onCoordinatorThread();
    void lateAnswerNeverReachesLaterRequester();
    void framesReadWithAnAnswerAreNotEcho();

private:
    static bool startSim(VirtualControllerPty &sim)
    {
        QString error;
        if (!sim.start(&error)) {
            qWarning() << "virtual controller:" << error;
            return false;
        }
        sim.setPacing(false);
        PortLister::addExtraPort(sim.portPath(), sim.usbSerialNumber(),
                                 QStringLiteral("Virtual controller"));
        return true;
    }

    // Its path leaves the port list as a real unplug does: another test's
    // pseudo-terminal may get the same number at once.
    static void unplug(VirtualControllerPty &sim)
    {
        PortLister::removeExtraPort(sim.portPath());
        sim.stop();
    }
};

void TestLinkSim::adapterFoundAndPolled()
{
    LinkFixture fx;
    VirtualControllerPty sim;
    QVERIFY(startSim(sim));
    QVERIFY(sim.usbSerialNumber().startsWith(QLatin1String("AE")));

    QVERIFY(fx.connectPort());
    QCOMPARE(fx.questions.count(), 0);
    QCOMPARE(fx.opened.count(), 1);
    QCOMPARE(fx.display.last(), (QVariantList{sim.portPath(), true, false, true}));

    PollRequester poller;
    QObject::connect(&poller, &PollRequester::com_sendAdbMessageObj, &fx.helper,
                     &ComHelper::sendAdbMessageObj);
    // Discovery at the broadcast address, then a status poll and a read queued
    // behind each other: each answer comes back to the poller, in order.
    Q_EMIT poller.com_sendAdbMessageObj(ADB_Protocol::MSG_IDENTITY, QByteArray(), true, true);
    Q_EMIT poller.com_sendAdbMessageObj(ADB_Protocol::MSG_READ_MOTION, QByteArray(), false, true);
    Q_EMIT poller.com_sendAdbMessageObj(ADB_Protocol::MSG_READ_PWM_IN, QByteArray(), false, true);
    QTRY_COMPARE(fx.answers.count(), 3);
    QList<uint8_t> ids;
    for (const QList<QVariant> &args : qAsConst(fx.answers)) {
        QCOMPARE(args.at(0).toString(), QStringLiteral("PollRequester"));
        ids << qvariant_cast<ADB_Protocol::ADB_MSG>(args.at(1)).msgId;
    }
    QCOMPARE(ids, (QList<uint8_t>{ADB_Protocol::MSG_IDENTITY, ADB_Protocol::MSG_READ_MOTION,
                                  ADB_Protocol::MSG_READ_PWM_IN}));
    fx.tick(4);
    QCOMPARE(fx.overflows.count(), 0);
}

void TestLinkSim::faultyAnswerEndsAsTimeout_data()
{
    QTest::addColumn<bool>("corrupt");
    QTest::newRow("corrupted answer") << true;
    QTest::newRow("dropped answer") << false;
}

void TestLinkSim::faultyAnswerEndsAsTimeout()
{
    QFETCH(bool, corrupt);

    LinkFixture fx;
    VirtualControllerPty sim;
    QVERIFY(startSim(sim));
    QVERIFY(fx.connectPort());

    // A clean exchange first, to learn how many bytes echo and answer take.
    fx.helper.sendAdbMessageObj(ADB_Protocol::MSG_IDENTITY, QByteArray(), true, true);
    QTRY_COMPARE(fx.answers.count(), 1);
    const quint64 exchangeBytes = fx.helper.receivedByteCount();
    const quint64 echoBytes = quint64(fx.helper.inFlightMessage().frame.size());

    sim.withModel([corrupt](VirtualController &m) {
        if (corrupt)
            m.config().corruptProbability = 1.0;
        else
            m.config().dropProbability = 1.0;
    });
    fx.helper.sendAdbMessageObj(ADB_Protocol::MSG_IDENTITY, QByteArray(), true, true);
    // Wait until the echo, and the broken answer, have arrived.
    QTRY_COMPARE(fx.helper.receivedByteCount(),
                 exchangeBytes + (corrupt ? exchangeBytes : echoBytes));
    QCOMPARE(fx.answers.count(), 1);

    fx.tick();
    QCOMPARE(fx.overflows.count(), 0);
    fx.tick();
    QCOMPARE(fx.overflows.count(), 1);
    QCOMPARE(fx.overflows.at(0).at(0).value<uint8_t>(), uint8_t(ADB_Protocol::MSG_IDENTITY));
    QCOMPARE(fx.answers.count(), 1);
    QCOMPARE(fx.helper.state(), ComHelper::COM_CONNECTED);

    // Healthy again: the next request is answered.
    sim.withModel([](VirtualController &m) {
        m.config().corruptProbability = 0.0;
        m.config().dropProbability = 0.0;
    });
    fx.helper.sendAdbMessageObj(ADB_Protocol::MSG_IDENTITY, QByteArray(), true, true);
    QTRY_COMPARE(fx.answers.count(), 2);
}

void TestLinkSim::unplugAndReplug()
{
    LinkFixture fx;
    VirtualControllerPty sim;
    QVERIFY(startSim(sim));
    QVERIFY(fx.connectPort());
    QVERIFY(fx.helper.isConnected());

    unplug(sim);
    fx.tick();
    QCOMPARE(fx.helper.state(), ComHelper::COM_PORT_LOST);
    fx.tick();
    QCOMPARE(fx.closed.count(), 1);
    QVERIFY(!fx.helper.isConnected());
    QCOMPARE(fx.display.last(), (QVariantList{QString(), false, false, false}));

    // As the coordinator does on its next tick; no port, so idle.
    fx.helper.startPortSelection();
    fx.tick();
    QCOMPARE(fx.helper.state(), ComHelper::COM_IDLE);

    QVERIFY(startSim(sim)); // plugged in again
    for (int i = 0; i < 12 && fx.helper.state() != ComHelper::COM_CONNECTED; ++i) {
        fx.tick();
        if (fx.helper.state() == ComHelper::COM_CHECK_READY)
            QVERIFY(fx.waitForReadiness());
    }
    QCOMPARE(fx.helper.state(), ComHelper::COM_CONNECTED);
    QCOMPARE(fx.opened.count(), 2);

    fx.helper.sendAdbMessageObj(ADB_Protocol::MSG_IDENTITY, QByteArray(), true, true);
    QTRY_COMPARE(fx.answers.count(), 1);
}

void TestLinkSim::onCoordinatorThread()
{
    // As the tool runs it: ComHelper on the coordinator's thread with its
    // 50 ms tick, the window and the device model calling from this thread.
    PortLister::setSystemPortsIncluded(false);
    PortLister::clearExtraPorts();
    VirtualControllerPty sim;
    QVERIFY(startSim(sim));

    auto *helper = new ComHelper;
    auto *timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);
    QThread coordinator;
    helper->moveToThread(&coordinator);
    timer->moveToThread(&coordinator);
    connect(timer, &QTimer::timeout, helper, &ComHelper::handleTimeout);
    // Started and stopped on the coordinator's thread itself.
    connect(&coordinator, &QThread::started, timer, [timer] { timer->start(50); });
    connect(&coordinator, &QThread::finished, timer, [timer] { timer->stop(); });
    ThreadStarter::start(coordinator);
    bool ended = false;
    const auto end = [&] {
        if (std::exchange(ended, true))
            return;
        ThreadStarter::quit(coordinator);
        ThreadStarter::wait(coordinator);
        delete timer;
        delete helper; // on this thread, after the coordinator's has ended
    };
    // A failed check returns early: the thread still ends before it is destroyed.
    const auto endOnReturn = qScopeGuard(end);

    // Everything the helper tells arrives queued on this thread.
    QObject sink;
    int opened = 0;
    int closed = 0;
    QStringList receivers;
    connect(helper, &ComHelper::comPortOpened, &sink, [&] { ++opened; });
    connect(helper, &ComHelper::comPortClosed, &sink, [&] { ++closed; });
    connect(helper, &ComHelper::processAdbMessageObj, &sink,
            [&](QString receiver, ADB_Protocol::ADB_MSG) { receivers << receiver; });
    PollRequester device; // lives here, as the device model does
    connect(&device, &PollRequester::com_sendAdbMessageObj, helper, &ComHelper::sendAdbMessageObj);

    helper->startPortSelection();
    QTRY_COMPARE_WITH_TIMEOUT(opened, 1, 10000);
    QVERIFY(helper->isConnected());
    QCOMPARE(helper->state(), ComHelper::COM_CONNECTED);

    Q_EMIT device.com_sendAdbMessageObj(ADB_Protocol::MSG_IDENTITY, QByteArray(), true, true);
    QTRY_COMPARE_WITH_TIMEOUT(receivers, QStringList{QStringLiteral("PollRequester")}, 10000);

    unplug(sim);
    QTRY_COMPARE_WITH_TIMEOUT(closed, 1, 10000);
    QVERIFY(!helper->isConnected());
    QTRY_COMPARE_WITH_TIMEOUT(helper->state(), ComHelper::COM_IDLE, 10000);

    helper->startPortSelection(); // the coordinator's next tick does this
    QVERIFY(startSim(sim));
    QTRY_COMPARE_WITH_TIMEOUT(opened, 2, 10000);
    QVERIFY(helper->isConnected());

    end();
    QCOMPARE(closed, 1);
    PortLister::clearExtraPorts();
}

void TestLinkSim::lateAnswerNeverReachesLaterRequester()
{
    LinkFixture fx;
    VirtualControllerPty sim;
    QVERIFY(startSim(sim));
    QVERIFY(fx.connectPort());
    const auto setRs = [&sim](float rs) {
        sim.withModel([rs](VirtualController &m) {
            MOTOR_Ident_Params p = m.identParams();
            p.Rs = rs;
            m.setIdentParams(p);
        });
    };
    // Every 0x40 answer comes well after the limit.
    sim.withModel([](VirtualController &m) {
        m.config().lateAnswersTo = ADB_Protocol::MSG_READ_MOTOR_IDENT;
        m.config().lateAnswerUs = 150000;
    });
    setRs(0.1f);
    IdentReader ident;
    DeviceReader device;
    QObject::connect(&ident, &IdentReader::com_sendAdbMessageObj, &fx.helper,
                     &ComHelper::sendAdbMessageObj);
    QObject::connect(&device, &DeviceReader::com_sendAdbMessageObj, &fx.helper,
                     &ComHelper::sendAdbMessageObj);

    Q_EMIT ident.com_sendAdbMessageObj(ADB_Protocol::MSG_READ_MOTOR_IDENT, QByteArray(), false,
                                       true);
    const quint64 echo = quint64(fx.helper.inFlightMessage().frame.size());
    QTRY_COMPARE(fx.helper.receivedByteCount(), echo);
    fx.tick(2);
    QCOMPARE(fx.overflows.count(), 1);
    QCOMPARE(fx.overflows.at(0).at(1).toString(), QStringLiteral("IdentReader"));

    // The device model asks for the same id while the first answer is still on its way.
    setRs(0.2f);
    Q_EMIT device.com_sendAdbMessageObj(ADB_Protocol::MSG_READ_MOTOR_IDENT, QByteArray(), false,
                                        true);
    QTRY_COMPARE(fx.answers.count(), 1);
    QCOMPARE(fx.answers.at(0).at(0).toString(), QStringLiteral("DeviceReader"));
    const auto msg = qvariant_cast<ADB_Protocol::ADB_MSG>(fx.answers.at(0).at(1));
    QCOMPARE(msg.length, uint32_t(sizeof(MOTOR_Ident_Params)));
    MOTOR_Ident_Params read;
    memcpy(&read, msg.data, sizeof read);
    QCOMPARE(read.Rs, 0.2f); // its own answer, not the late one
    int asked = 0;
    sim.withModel([&asked](VirtualController &m) {
        asked = m.framesHandled(ADB_Protocol::MSG_READ_MOTOR_IDENT);
    });
    QCOMPARE(asked, 2);
    QTest::qWait(50);
    QCOMPARE(fx.answers.count(), 1);
    QCOMPARE(fx.overflows.count(), 1);
}

void TestLinkSim::framesReadWithAnAnswerAreNotEcho()
{
    LinkFixture fx;
    VirtualControllerPty sim;
    QVERIFY(startSim(sim));
    QVERIFY(fx.connectPort());
    // The motion word's answer and a status frame arrive in one read.
    sim.withModel([](VirtualController &m) {
        m.config().statusAfterAnswerTo = ADB_Protocol::MSG_READ_MOTION;
    });
    PollRequester device;
    QObject::connect(&device, &PollRequester::com_sendAdbMessageObj, &fx.helper,
                     &ComHelper::sendAdbMessageObj);
    Q_EMIT device.com_sendAdbMessageObj(ADB_Protocol::MSG_READ_MOTION, QByteArray(), false, true);
    Q_EMIT device.com_sendAdbMessageObj(ADB_Protocol::MSG_READ_PWM_IN, QByteArray(), false, true);

    QTRY_COMPARE(fx.answers.count(), 3);
    QStringList routed;
    for (const QList<QVariant> &args : qAsConst(fx.answers)) {
        const auto msg = qvariant_cast<ADB_Protocol::ADB_MSG>(args.at(1));
        routed << QStringLiteral("%1 %2 %3")
                      .arg(msg.msgId, 0, 16)
                      .arg(args.at(0).toString())
                      .arg(msg.length);
    }
    // The status frame is parsed, not dropped as the next request's echo, and
    // the echo of that request is never taken for its answer.
    QCOMPARE(routed,
             (QStringList{QStringLiteral("44 PollRequester %1").arg(sizeof(SET_MOTION_PARAMS)),
                          QStringLiteral("23 PingHelper 2"),
                          QStringLiteral("46 PollRequester %1").arg(sizeof(SET_PWM_IN_PARAMS))}));
    fx.tick(4);
    QCOMPARE(fx.overflows.count(), 0);
    QCOMPARE(fx.answers.count(), 3);
}

QTEST_GUILESS_MAIN(TestLinkSim)
#include "tst_link_sim.moc"
