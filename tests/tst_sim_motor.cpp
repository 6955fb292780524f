/*
 * Tests for the motor model inside VirtualController, polled the way the tool polls it. Rig sends
 * 0x35 once and then a 0x70 control every 50 ms. After each poll it records the simulated speed,
 * and it can turn a duty percent into the expected speed. step() reduces a speed trace to three
 * figures: overshoot, crossing count and final error. These show how the integral gain shapes a
 * speed step. The other tests cover load, battery sag, heating, voltage mode, braking and the
 * stored run counters.
 */
#include "SimHost.h"
#include "TestSupport.h"
#include "VirtualController.h"

#include <QtTest>
#include <cmath>
#include <cstring>

using TestSupport::hex;

namespace {

QByteArray control(double percent)
{
    // Percent times 163.64, truncated toward zero. For example, 50 gives 8182 and 30 gives 4909.
    const int16_t duty = static_cast<int16_t>(static_cast<float>(percent) * 163.64f);
    QByteArray p(1, 1);
    p.append(static_cast<char>(duty & 0xFF));
    p.append(static_cast<char>((duty >> 8) & 0xFF));
    return p;
}

// Drives the controller like the tool does: a 0x70 poll every 50 ms.
struct Rig
{
    explicit Rig(const VirtualControllerConfig &cfg = {}) : vc(cfg), host(&vc)
    {
        // 0x35 is sent before any poll, so every Rig polls an already-started motor.
        host.ask(1, 0x35);
    }
    void setGains(uint16_t kp, uint16_t ki)
    {
        SET_MOTION_PARAMS m = vc.motionParams();
        m.Kp = kp;
        m.Ki = ki;
        vc.setMotionParams(m);
    }
    // Holds a duty for the given time; returns the speed at every poll.
    QVector<double> hold(double percent, int ms)
    {
        QVector<double> speeds;
        // One poll per 50 ms, rounded up. For example, 3000 ms gives 60 polls and 10 ms gives 1.
        for (int t = 0; t < ms; t += 50) {
            host.ask(1, 0x70, control(percent), 50000);
            speeds.append(vc.motor().speedRpm());
        }
        return speeds;
    }
    double target(double percent) const
    {
        // Uses the same truncated duty as control(), taken as a fraction of 16384 times
        // maxSpeedRpm. For example, 50 % gives 8182/16384 ≈ 0.4994 of the top speed.
        return static_cast<int16_t>(static_cast<float>(percent) * 163.64f) / 16384.0 *
               vc.config().maxSpeedRpm;
    }
    VirtualController vc;
    SimHost host;
};

struct StepResponse
{
    double overshoot = 0;  // fraction of the step
    int crossings = 0;     // times the speed crossed the target by more than 0.5 % of the step
    double finalError = 0; // fraction of the step, at the end
};

StepResponse step(uint16_t ki, double from, double to, int ms = 2500)
{
    Rig rig;
    rig.setGains(4096, ki);
    // Kp stays at 4096 and only Ki varies. The rotor holds the start duty for 3 s before the
    // traced step.
    rig.hold(from, 3000);
    const QVector<double> s = rig.hold(to, ms);
    const double target = rig.target(to);
    const double size = std::fabs(target - rig.target(from));
    StepResponse r;
    int side = 0;
    for (double v : s) {
        // The error is measured in units of the step and is signed so that positive always means
        // past the target, whether the step goes up or down.
        const double e = (v - target) / size * (to > from ? 1 : -1);
        r.overshoot = std::max(r.overshoot, e);
        // Errors within ±0.5 % count as neither side. side keeps the last nonzero side, so a
        // crossing is counted only when the sign really flips. For example, 0.03, 0.001, -0.02
        // counts one crossing.
        const int now = e > 0.005 ? 1 : (e < -0.005 ? -1 : 0);
        if (now && side && now != side)
            ++r.crossings;
        if (now)
            side = now;
    }
    // Only the last poll decides whether the step settled.
    r.finalError = std::fabs(s.last() - target) / size;
    return r;
}

} // namespace

class TestSimMotor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void integralGainShapesTheStep_data();
    void integralGainShapesTheStep();
    void loadAndBattery();
    void heatsWithCurrent();
    void voltageModeFollowsDuty();
    void brakeDisabledCoasts();
    void runTimeAndRunData();
};

void TestSimMotor::integralGainShapesTheStep_data()
{
    QTest::addColumn<int>("ki");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<bool>("rings");
    QTest::addColumn<bool>("settles");
    QTest::newRow("stored Ki, up") << 92 << 10.0 << 50.0 << false << true;
    QTest::newRow("stored Ki, down") << 92 << 90.0 << 10.0 << false << true;
    QTest::newRow("Ki x6 rings") << 552 << 10.0 << 50.0 << true << true;
    QTest::newRow("Ki x6 rings down") << 552 << 50.0 << 10.0 << true << true;
    // The estimator's lag: far too high a gain keeps the speed hunting.
    QTest::newRow("Ki x16 hunts") << 1500 << 10.0 << 50.0 << true << false;
    QTest::newRow("Ki / 4 sluggish") << 23 << 10.0 << 50.0 << false << false;
}

void TestSimMotor::integralGainShapesTheStep()
{
    QFETCH(int, ki);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(bool, rings);
    QFETCH(bool, settles);
    const StepResponse r = step(static_cast<uint16_t>(ki), from, to);
    const QString info = QStringLiteral("overshoot %1 crossings %2 final %3")
                             .arg(r.overshoot)
                             .arg(r.crossings)
                             .arg(r.finalError);
    // Ringing needs both more than 2 % overshoot and at least two crossings.
    if (rings)
        QVERIFY2(r.overshoot > 0.02 && r.crossings >= 2, qPrintable(info));
    else
        QVERIFY2(r.overshoot < 0.02, qPrintable(info));
    if (settles)
        QVERIFY2(r.finalError < 0.01, qPrintable(info));
    else
        QVERIFY2(r.finalError > 0.03, qPrintable(info));
}

void TestSimMotor::loadAndBattery()
{
    Rig withProp;
    withProp.hold(70, 3000);
    VirtualControllerConfig cfg;
    cfg.propeller = false;
    Rig bare(cfg);
    // The gains meant for the propeller make the bare rotor hunt: a quarter of them holds it.
    bare.setGains(1024, 23);
    bare.hold(70, 3000);
    const ONLINE_QUANTS_S p = withProp.vc.telemetry();
    const ONLINE_QUANTS_S b = bare.vc.telemetry();
    // Both reach the commanded speed; the propeller costs current, power and bus voltage.
    QVERIFY2(std::fabs(p.speed - withProp.target(70)) < 20,
             qPrintable(QStringLiteral("%1 %2").arg(p.speed).arg(withProp.target(70))));
    QVERIFY2(std::fabs(b.speed - bare.target(70)) < 20,
             qPrintable(QStringLiteral("%1 %2").arg(b.speed).arg(bare.target(70))));
    // The propeller must draw more than four times the current and power of the bare rotor, and
    // pull the bus voltage below the battery's.
    QVERIFY2(p.is > 4 * b.is, qPrintable(QStringLiteral("%1 %2").arg(p.is).arg(b.is)));
    QVERIFY(p.power > 50 && p.power > 4 * b.power);
    QVERIFY(p.vdc < b.vdc && p.vdc < withProp.vc.config().batteryVoltage - 0.1f);
    QVERIFY(p.torque > 0.05f && p.vs > b.vs * 0.9f);
    // Power drawn matches the mechanical work of the propeller plus copper losses.
    const double omega = p.speed * 2 * M_PI / 60;
    const double mechanical = withProp.vc.config().propellerLoad * omega * omega * omega;
    QVERIFY(p.power > mechanical && p.power < mechanical * 1.5);
}

void TestSimMotor::heatsWithCurrent()
{
    Rig rig;
    const int16_t cold = rig.vc.telemetry().temp;
    // One minute at 90 % must warm the motor by more than 5 degrees. One minute at 0 must then
    // cool it.
    rig.hold(90, 60000);
    const ONLINE_QUANTS_S hot = rig.vc.telemetry();
    QVERIFY2(hot.temp > cold + 5, qPrintable(QString::number(hot.temp)));
    QVERIFY(hot.rs > rig.vc.config().motorRs); // copper resistance rises with temperature
    rig.hold(0, 60000);
    QVERIFY(rig.vc.telemetry().temp < hot.temp);
}

void TestSimMotor::voltageModeFollowsDuty()
{
    Rig rig;
    SET_PWM_IN_PARAMS p = rig.vc.pwmInParams();
    // 0 selects voltage mode, in which the speed must rise with duty even with both gains at zero.
    p.controlType = 0;
    rig.vc.setPwmInParams(p);
    rig.setGains(0, 0); // gains have no say in voltage mode
    rig.hold(30, 3000);
    const double low = rig.vc.motor().speedRpm();
    rig.hold(60, 3000);
    const double high = rig.vc.motor().speedRpm();
    QVERIFY2(low > 1000 && high > 1.3 * low,
             qPrintable(QStringLiteral("%1 %2").arg(low).arg(high)));
}

void TestSimMotor::brakeDisabledCoasts()
{
    auto fallTime = [](bool brake) {
        Rig rig;
        SET_MOTION_PARAMS m = rig.vc.motionParams();
        m.brakeEnable = brake;
        rig.vc.setMotionParams(m);
        VirtualControllerConfig &c = rig.vc.config();
        c.propellerLoad = 0; // a flywheel: only the brake slows it quickly
        rig.hold(80, 4000);
        const QVector<double> s = rig.hold(10, 5000);
        // Counts polls until the speed falls below 1.1 times the 10 % target. If it never does,
        // the count is 100, the number of polls in 5000 ms.
        for (int i = 0; i < s.size(); ++i) {
            if (s.at(i) < 1.1 * rig.target(10))
                return i;
        }
        return int(s.size());
    };
    QVERIFY(fallTime(true) < fallTime(false));
}

void TestSimMotor::runTimeAndRunData()
{
    VirtualControllerConfig cfg;
    // The run counter starts at 100 s. Ten seconds of running must bring it to 109 or 110.
    cfg.motorSeconds = 100;
    Rig rig(cfg);
    rig.hold(50, 10000);
    const QByteArray hours = rig.host.ask(1, 0x48);
    uint32_t seconds = 0;
    // Reads the first 4 bytes of the reply in host byte order.
    std::memcpy(&seconds, hours.constData(), 4);
    QVERIFY(seconds >= 109 && seconds <= 110);
    const QByteArray data = rig.host.ask(1, 0x27);
    uint64_t w = 0;
    std::memcpy(&w, data.constData(), 8);
    // The 64-bit word is unpacked as follows: bits 0 to 11 are the peak divided by 256, bits 12 to
    // 23 are the average divided by 10, and bits 24 to 31 are the byte checked against
    // ambientTemp.
    const double peak = (w & 0xFFF) / 256.0;
    const double avg = ((w >> 12) & 0xFFF) / 10.0;
    QVERIFY(peak > 1.0 && avg > 0.5 && avg <= peak + 0.1);
    // The byte minus 50 must be at least the configured ambient temperature.
    QVERIFY(int((w >> 24) & 0xFF) - 50 >= int(cfg.ambientTemp));
}

QTEST_GUILESS_MAIN(TestSimMotor)
#include "tst_sim_motor.moc"
