#include "SimHost.h"
#include "TestSupport.h"
#include "VirtualController.h"
#include "link/ADB_Protocol.h"

#include <QtTest>
#include <cstring>

using TestSupport::hex;

namespace {

constexpr uint8_t BC = ADB_Protocol::BROADCAST_ADDRESS;

template <typename T> T as(const QByteArray &bytes, int offset = 0)
{
    T v;
    std::memcpy(&v, bytes.constData() + offset, sizeof(T));
    return v;
}

QByteArray control(bool enabled, int16_t duty = 0)
{
    QByteArray p(1, enabled ? 1 : 0);
    if (enabled) {
        p.append(static_cast<char>(duty & 0xFF));
        p.append(static_cast<char>((duty >> 8) & 0xFF));
    }
    return p;
}

} // namespace

class TestSimController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void identityLongForm();
    void addressing_data();
    void addressing();
    void echoPrecedesAnswer();
    void runAndTelemetry();
    void statusBlockIdle();
};

void TestSimController::identityLongForm()
{
    VirtualControllerConfig cfg;
    cfg.serial = 0x01020304;
    cfg.fwMajor = 1;
    cfg.fwMiddle = 4;
    cfg.fwMinor = 2;
    cfg.hwBuild = 7;
    cfg.address = 5;
    VirtualController vc(cfg);
    SimHost host(&vc);
    const QByteArray p = host.ask(BC, ADB_Protocol::MSG_IDENTITY);
    QCOMPARE(p, hex("20 00 01 04 02 04 03 02 01 07 00 00 00 05"));
}

void TestSimController::addressing_data()
{
    QTest::addColumn<uint8_t>("to");
    QTest::addColumn<bool>("answered");
    QTest::newRow("broadcast") << uint8_t(0xEE) << true;
    QTest::newRow("own") << uint8_t(1) << true;
    QTest::newRow("other") << uint8_t(2) << false;
    QTest::newRow("host") << uint8_t(0xFF) << false;
}

void TestSimController::addressing()
{
    QFETCH(uint8_t, to);
    QFETCH(bool, answered);
    VirtualController vc;
    SimHost host(&vc);
    const auto frames = host.request(to, ADB_Protocol::MSG_STATUS);
    QCOMPARE(frames.size(), answered ? 1 : 0);
    if (answered) {
        QCOMPARE(frames.first().address, uint8_t(1));
        QCOMPARE(frames.first().msgId, uint8_t(0x23));
    }
}

void TestSimController::echoPrecedesAnswer()
{
    VirtualController vc;
    const QByteArray req = hex("1A EE 22 EF 1F");
    vc.receive(req);
    // The echo is there at once; the answer only once its delay has passed.
    QCOMPARE(vc.takeOutput(), req);
    vc.advance(vc.config().answerDelayUs - 1);
    QVERIFY(vc.takeOutput().isEmpty());
    vc.advance(1);
    QVERIFY(vc.takeOutput().startsWith(char(0x1A)));

    vc.config().echo = false;
    vc.receive(req);
    vc.advance(1000);
    const QByteArray out = vc.takeOutput();
    QVERIFY(out.startsWith(hex("1A 01 22 20")));
}

void TestSimController::runAndTelemetry()
{
    VirtualController vc;
    SimHost host(&vc);
    // Not running yet: the control poll is refused and the identity says idle.
    QCOMPARE(host.ask(1, ADB_Protocol::MSG_CONTROL, control(false)), hex("21"));
    QCOMPARE(host.ask(1, ADB_Protocol::MSG_RUN), hex("20"));
    QVERIFY(vc.isRunning());
    QCOMPARE(host.ask(BC, ADB_Protocol::MSG_IDENTITY).at(1), char(1));

    // 30 % duty for two seconds of 50 ms polls: the motor turns.
    QByteArray p;
    for (int i = 0; i < 40; ++i)
        p = host.ask(1, ADB_Protocol::MSG_CONTROL, control(true, int16_t(30 * 163.64f)), 50000);
    QCOMPARE(p.size(), 2 + 16);
    QCOMPARE(p.at(0), char(0x20));
    QCOMPARE(p.at(1), char(0));
    QVERIFY(vc.motor().speedRpm() > 1000);
    QCOMPARE(vc.dutyCommand(), int16_t(4909));

    // Polls stop: after the leave time the controller lets go of the motor.
    vc.advance(2000000);
    QVERIFY(!vc.isRunning());
    QCOMPARE(host.ask(BC, ADB_Protocol::MSG_IDENTITY).at(1), char(0));
}

void TestSimController::statusBlockIdle()
{
    VirtualController vc;
    SimHost host(&vc);
    QCOMPARE(host.ask(1, ADB_Protocol::MSG_STATUS), hex("20 00"));
}

QTEST_GUILESS_MAIN(TestSimController)
#include "tst_sim_controller.moc"
