/*
 * Checks the application side of VirtualController through SimHost. The tests cover frame
 * addressing, echo and answer timing, the status block, reads and writes of the settings records
 * and address changes. They also cover running with telemetry, motor identification with its
 * estimator states and predicted errors, the jump into the bootloader and the handling of bad
 * frames. Replies of 0x20 and 0x21 mark acceptance and refusal throughout. Helpers turn structs
 * into raw bytes and back and build control and settings payloads. They also parse the status
 * answer into a flags byte plus one value byte per set flag, so tests can ask for a single item by
 * its bit.
 */
#include "SimHost.h"
#include "TestSupport.h"
#include "VirtualController.h"
#include "link/ADB_Protocol.h"

#include <QtTest>
#include <cmath>
#include <cstring>

using TestSupport::hex;

namespace {

constexpr uint8_t BC = ADB_Protocol::BROADCAST_ADDRESS;

// Copies sizeof(T) bytes from offset with no alignment requirement; the caller must make sure that
// many bytes follow the offset.
template <typename T> T as(const QByteArray &bytes, int offset = 0)
{
    T v;
    std::memcpy(&v, bytes.constData() + offset, sizeof(T));
    return v;
}

template <typename T> QByteArray bytesOf(const T &v)
{
    // The struct's bytes in memory order, matching what as<T> reads back from the controller's
    // answers.
    return QByteArray(reinterpret_cast<const char *>(&v), sizeof(T));
}

QByteArray control(bool enabled, int16_t duty = 0)
{
    // Disabled control is the single byte 0; enabled appends the duty low byte first, so 4909
    // (0x132D) goes as 01 2D 13.
    QByteArray p(1, enabled ? 1 : 0);
    if (enabled) {
        p.append(static_cast<char>(duty & 0xFF));
        p.append(static_cast<char>((duty >> 8) & 0xFF));
    }
    return p;
}

SET_MOTION_PARAMS motion(uint8_t address, uint8_t brake = 70, uint8_t accel = 50)
{
    // The defaults, brake 70 and acceleration 50, are accepted; settingsWords shows brake 60 and
    // acceleration 12 or 110 refused.
    SET_MOTION_PARAMS m{};
    m.acceleration = accel;
    m.brakeIntense = brake;
    m.brakeEnable = 1;
    m.deviceAddress = address;
    m.timeToLeave = 20;
    m.Kp = 2048;
    m.Ki = 80;
    return m;
}

SET_PWM_IN_PARAMS pwmIn(uint8_t low = 100, uint8_t dead = 10, uint8_t type = 0)
{
    // These defaults are accepted; pwmType 1, a zero dead zone or pwmLow 50 are refused.
    SET_PWM_IN_PARAMS p{};
    p.pwmLow = low;
    p.pwmCenter = 150;
    p.pwmHigh = 200;
    p.deadZone = dead;
    p.pwmType = type;
    p.controlType = 1;
    p.analogControl = 1;
    p.speedNorm = 1000;
    p.scale = 100;
    return p;
}

// The identification example: 30 A, 6 cells, KV 900, 7 pole pairs.
const char *const USER_PARAMS = "FB 00 55 0A 2C 01 07 01 84 2C C1 12";

struct Status
{
    uint8_t flags = 0;
    QByteArray values;
};

Status status(const QByteArray &answer)
{
    Status s;
    // Only answers starting with 0x20 are parsed; anything else leaves flags 0 and no values, so
    // every item reads as absent.
    if (answer.size() >= 2 && answer.at(0) == 0x20) {
        s.flags = static_cast<uint8_t>(answer.at(1));
        int n = 0;
        // Only the low five flag bits carry a value byte each; flags 0x02 take one byte.
        for (int bit = 0; bit < 5; ++bit)
            n += (s.flags >> bit) & 1;
        s.values = answer.mid(2, n);
    }
    return s;
}

// Value of a status item, or -1 when absent.
int item(const Status &s, int bit)
{
    if (!(s.flags & (1 << bit)))
        return -1;
    // The value's index is the number of set flags below the bit: with flags 0x05, item 2 is the
    // second value byte.
    int pos = 0;
    for (int b = 0; b < bit; ++b)
        pos += (s.flags >> b) & 1;
    // Read as unsigned so values above 0x7F stay positive and -1 can only mean absent.
    return static_cast<uint8_t>(s.values.at(pos));
}

} // namespace

class TestSimController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void identityLongForm();
    void heldValuesTakenBack();
    void addressing_data();
    void addressing();
    void echoPrecedesAnswer();
    void statusBlockIdle();
    void reads_data();
    void reads();
    void settingsWords_data();
    void settingsWords();
    void savedLetterReportedOnce();
    void storeNoticeUnrequested();
    void addressChangeTakesEffect();
    void hardwareAddressStays();
    void userAndMotorParameters();
    void errorLogClears();
    void runAndTelemetry();
    void runRefusedDuringIdentification();
    void pwmInputDrivesWithoutControl();
    void identificationWalksEstimatorStates();
    void identificationPhaseDurations();
    void identificationStop();
    void predictedErrorAndCorrection_data();
    void predictedErrorAndCorrection();
    void resetIntoBootloader();
    void badFramesIgnored();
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
    // The serial 0x01020304 appears low byte first as 04 03 02 01, and the address 5 as the last
    // byte.
    QCOMPARE(host.ask(BC, ADB_Protocol::MSG_IDENTITY),
             hex("20 00 01 04 02 04 03 02 01 07 00 00 00 05"));
}

void TestSimController::addressing_data()
{
    QTest::addColumn<uint8_t>("to");
    QTest::addColumn<bool>("answered");
    QTest::newRow("broadcast") << uint8_t(0xEE) << true;
    QTest::newRow("own") << uint8_t(1) << true;
    // Frames for another device or for 0xFF get no answer at all.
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
        // The answer names the controller's own address even when the request was broadcast.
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
    // One microsecond short of answerDelayUs nothing is sent; the final microsecond releases the
    // answer.
    vc.advance(vc.config().answerDelayUs - 1);
    QVERIFY(vc.takeOutput().isEmpty());
    vc.advance(1);
    QVERIFY(vc.takeOutput().startsWith(char(0x1A)));

    // With echo off, the first bytes out are the answer itself.
    vc.config().echo = false;
    vc.receive(req);
    vc.advance(1000);
    QVERIFY(vc.takeOutput().startsWith(hex("1A 01 22 20")));
}

void TestSimController::statusBlockIdle()
{
    VirtualController vc;
    SimHost host(&vc);
    QCOMPARE(host.ask(1, ADB_Protocol::MSG_STATUS), hex("20 00"));
}

// Every read of the catalogue answers with the record alone, at its size.
void TestSimController::reads_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("size");
    QTest::newRow("error log") << 0x25 << 24;
    QTest::newRow("run data") << 0x27 << 8;
    QTest::newRow("user params") << 0x31 << 12;
    QTest::newRow("ident error") << 0x36 << 1;
    QTest::newRow("ident params") << 0x40 << 16;
    QTest::newRow("motion") << 0x44 << 8;
    QTest::newRow("pwm in") << 0x46 << 8;
    QTest::newRow("motor hours") << 0x48 << 4;
    QTest::newRow("resistances") << 0x49 << 16;
}

void TestSimController::reads()
{
    QFETCH(int, id);
    QFETCH(int, size);
    VirtualControllerConfig cfg;
    // Gives the motor hours record a known value, read back below as the 32-bit number 3600.
    cfg.motorSeconds = 3600;
    VirtualController vc(cfg);
    SimHost host(&vc);
    const QByteArray p = host.ask(1, static_cast<uint8_t>(id));
    QCOMPARE(p.size(), size);
    switch (id) {
    case 0x31: {
        const auto u = as<_MOTOR_User_Params_>(p);
        QCOMPARE(u.polePairs, cfg.polePairs);
        QVERIFY(VirtualController::isUserAcceptable(u));
        break;
    }
    case 0x40:
        QCOMPARE(as<float>(p, 0), cfg.motorRs);
        QCOMPARE(as<float>(p, 12), cfg.motorFlux);
        break;
    case 0x44: {
        const auto m = as<SET_MOTION_PARAMS>(p);
        QVERIFY(VirtualController::isMotionAcceptable(m));
        QCOMPARE(uint(m.deviceAddress), 1u);
        QCOMPARE(uint(m.Kp), uint(cfg.kp));
        QCOMPARE(uint(m.Ki), uint(cfg.ki));
        break;
    }
    case 0x46:
        QVERIFY(VirtualController::isPwmInAcceptable(as<SET_PWM_IN_PARAMS>(p)));
        break;
    case 0x48:
        QCOMPARE(as<uint32_t>(p), 3600u);
        break;
    case 0x49: {
        const float global = as<float>(p, 12);
        // The fourth float must lie within 1 % of motorRs and equal the mean of the three before
        // it.
        QVERIFY(std::fabs(global - cfg.motorRs) < 0.01f * cfg.motorRs);
        QCOMPARE(global, (as<float>(p, 0) + as<float>(p, 4) + as<float>(p, 8)) / 3.0f);
        break;
    }
    case 0x27: {
        const auto w = as<uint64_t>(p);
        // The byte in bits 24..31 stores the temperature raised by 50.
        QCOMPARE(int((w >> 24) & 0xFF) - 50, int(cfg.ambientTemp)); // max ESC temp, nothing ran
        break;
    }
    default:
        break;
    }
}

void TestSimController::settingsWords_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("pwm in") << 0x47 << bytesOf(pwmIn()) << true;
    QTest::newRow("pwm in bipolar") << 0x47 << bytesOf(pwmIn(100, 10, 1)) << false;
    QTest::newRow("pwm in dead zone 0") << 0x47 << bytesOf(pwmIn(100, 0)) << false;
    QTest::newRow("pwm in low 500 us") << 0x47 << bytesOf(pwmIn(50)) << false;
    QTest::newRow("pwm in short") << 0x47 << bytesOf(pwmIn()).left(7) << false;
    QTest::newRow("motion") << 0x45 << bytesOf(motion(1)) << true;
    QTest::newRow("motion brake 60") << 0x45 << bytesOf(motion(1, 60)) << false;
    QTest::newRow("motion accel 12") << 0x45 << bytesOf(motion(1, 70, 12)) << false;
    QTest::newRow("motion accel 110") << 0x45 << bytesOf(motion(1, 70, 110)) << false;
}

// A word is accepted and read back unchanged, or refused and the old one kept.
void TestSimController::settingsWords()
{
    QFETCH(int, id);
    QFETCH(QByteArray, word);
    QFETCH(bool, accepted);
    VirtualController vc;
    SimHost host(&vc);
    // Each write id reads back through the id one below it: 0x47 through 0x46, 0x45 through 0x44.
    const uint8_t readId = id == 0x47 ? 0x46 : 0x44;
    const QByteArray before = host.ask(1, readId);
    QCOMPARE(host.ask(1, static_cast<uint8_t>(id), word), accepted ? hex("20") : hex("21"));
    // A refused word leaves the earlier record readable unchanged.
    QCOMPARE(host.ask(1, readId), accepted ? word : before);
    vc.advance(100000);
    const Status s = status(host.ask(1, ADB_Protocol::MSG_STATUS));
    // After 100 ms, status item 1 holds the write id as a letter ('G' is 0x47, 'E' is 0x45); a
    // refused write reports nothing.
    QCOMPARE(item(s, 1), accepted ? (id == 0x47 ? int('G') : int('E')) : -1);
}

void TestSimController::savedLetterReportedOnce()
{
    VirtualController vc;
    SimHost host(&vc);
    QCOMPARE(host.ask(1, 0x47, bytesOf(pwmIn())), hex("20"));
    QCOMPARE(host.ask(1, 0x45, bytesOf(motion(1))), hex("20"));
    vc.advance(100000);
    // One letter per poll answer, in the order the records were stored, then none.
    QCOMPARE(host.ask(1, ADB_Protocol::MSG_STATUS), hex("20 02 47"));
    QCOMPARE(host.ask(1, ADB_Protocol::MSG_STATUS), hex("20 02 45"));
    QCOMPARE(host.ask(1, ADB_Protocol::MSG_STATUS), hex("20 00"));
}

void TestSimController::storeNoticeUnrequested()
{
    VirtualControllerConfig cfg;
    cfg.storeNotice = true;
    VirtualController vc(cfg);
    SimHost host(&vc);
    QCOMPARE(host.ask(1, 0x47, bytesOf(pwmIn())), hex("20"));
    vc.advance(100000);
    // The controller speaks up by itself, and the next poll still carries the letter.
    QCOMPARE(vc.takeOutput(), SimHost::frame(1, 0x23, hex("47")));
    QCOMPARE(host.ask(1, ADB_Protocol::MSG_STATUS), hex("20 02 47"));
}

void TestSimController::addressChangeTakesEffect()
{
    VirtualController vc;
    SimHost host(&vc);
    const auto ack = host.request(1, 0x45, bytesOf(motion(3)));
    QCOMPARE(ack.size(), 1);
    QCOMPARE(SimHost::payloadOf(ack.first()), hex("20"));
    // The address in the accepted motion record takes effect at once.
    QCOMPARE(vc.address(), uint8_t(3));
    // The old address goes unanswered; the new one answers, and identity byte 13 reports it.
    QVERIFY(host.request(1, ADB_Protocol::MSG_STATUS).isEmpty());
    const auto frames = host.request(3, ADB_Protocol::MSG_STATUS);
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.first().address, uint8_t(3));
    QCOMPARE(host.ask(BC, ADB_Protocol::MSG_IDENTITY).at(13), char(3));
}

void TestSimController::hardwareAddressStays()
{
    VirtualControllerConfig cfg;
    cfg.hwAddress = true;
    cfg.address = 4;
    VirtualController vc(cfg);
    SimHost host(&vc);
    QCOMPARE(host.ask(4, 0x45, bytesOf(motion(6))), hex("20"));
    // With a hardware address, the write is accepted but its deviceAddress 6 is ignored.
    QCOMPARE(vc.address(), uint8_t(4));
    const auto m = as<SET_MOTION_PARAMS>(host.ask(4, 0x44));
    QCOMPARE(uint(m.hwAddress), 1u);
    QCOMPARE(uint(m.deviceAddress), 4u);
}

void TestSimController::userAndMotorParameters()
{
    VirtualController vc;
    SimHost host(&vc);
    QCOMPARE(host.ask(1, 0x30, hex(USER_PARAMS)), hex("20"));
    QCOMPARE(host.ask(1, 0x31), hex(USER_PARAMS));
    // Zero pole pairs cannot be used.
    QByteArray bad = hex(USER_PARAMS);
    bad[6] = 0;
    QCOMPARE(host.ask(1, 0x30, bad), hex("21"));
    // The refused record leaves the stored one as it was.
    QCOMPARE(host.ask(1, 0x31), hex(USER_PARAMS));

    const MOTOR_Ident_Params ident{0.05f, 12e-6f, 14e-6f, 0.004f};
    QCOMPARE(host.ask(1, 0x41, bytesOf(ident)), hex("20"));
    QCOMPARE(host.ask(1, 0x40), bytesOf(ident));
    vc.advance(50000);
    // The identification parameters record reports its letter 0x41 after 50 ms.
    QCOMPARE(host.ask(1, ADB_Protocol::MSG_STATUS), hex("20 02 41"));
    const MOTOR_Ident_Params nan{std::nanf(""), 1, 1, 1};
    // A NaN resistance makes the whole record refused.
    QCOMPARE(host.ask(1, 0x41, bytesOf(nan)), hex("21"));
}

void TestSimController::errorLogClears()
{
    VirtualController vc;
    SimHost host(&vc);
    // The log starts non-zero so that clearing with 0x26 is visible as 24 zero bytes.
    QVERIFY(host.ask(1, 0x25) != QByteArray(24, '\0'));
    QCOMPARE(host.ask(1, 0x26), hex("20"));
    QCOMPARE(host.ask(1, 0x25), QByteArray(24, '\0'));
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

    // 30 % duty for three seconds of 50 ms polls: the motor settles near 30 % of full speed.
    QByteArray p;
    for (int i = 0; i < 60; ++i)
        p = host.ask(1, ADB_Protocol::MSG_CONTROL, control(true, int16_t(30 * 163.64f)), 50000);
    // While running, the control answer carries 16 bytes after the 20 00 prefix.
    QCOMPARE(p.size(), 2 + 16);
    QCOMPARE(p.left(2), hex("20 00"));
    QCOMPARE(vc.dutyCommand(), int16_t(4909));
    const ONLINE_QUANTS_S t = vc.telemetry();
    // 4909 / 16384 is about 0.2996, so the speed must settle within 30 rpm of that share of
    // maxSpeedRpm.
    const float expected = 4909 / 16384.0f * vc.config().maxSpeedRpm;
    QVERIFY2(std::fabs(t.speed - expected) < 30, qPrintable(QString::number(t.speed)));
    QVERIFY(t.is > 0.5f && t.torque > 0);
    QVERIFY(t.power > 5);
    // The supply sags under load, but by less than 2 V.
    QVERIFY(t.vdc < vc.config().batteryVoltage && t.vdc > vc.config().batteryVoltage - 2);
    QVERIFY(t.vs > 0 && t.vs < t.vdc);
    QVERIFY(t.rs > 0 && t.flux > 0);

    // Control off: the motor runs down; polls stop: the controller leaves run mode.
    for (int i = 0; i < 40; ++i)
        host.ask(1, ADB_Protocol::MSG_CONTROL, control(false), 50000);
    QVERIFY(std::fabs(vc.telemetry().speed) < 1);
    // Polls with control off keep it in run mode; 2 s without any poll ends the run.
    QVERIFY(vc.isRunning());
    vc.advance(2000000);
    QVERIFY(!vc.isRunning());
    QCOMPARE(host.ask(BC, ADB_Protocol::MSG_IDENTITY).at(1), char(0));
}

void TestSimController::runRefusedDuringIdentification()
{
    VirtualController vc;
    SimHost host(&vc);
    QCOMPARE(host.ask(1, 0x32), hex("20"));
    // 0x32 starts identification and 0x33 stops it; the run request is refused only while
    // identification is active.
    QCOMPARE(host.ask(1, ADB_Protocol::MSG_RUN), hex("21"));
    QCOMPARE(host.ask(1, 0x33), hex("20"));
    QCOMPARE(host.ask(1, ADB_Protocol::MSG_RUN), hex("20"));
    QCOMPARE(host.ask(1, 0x32), hex("21")); // and no identification while running
    // The reset into the bootloader, used in resetIntoBootloader, is refused during a run as well.
    QCOMPARE(host.ask(1, 0x80), hex("21"));
}

void TestSimController::pwmInputDrivesWithoutControl()
{
    VirtualControllerConfig cfg;
    cfg.pwmInputUs = 1500;
    VirtualController vc(cfg);
    SimHost host(&vc);
    QCOMPARE(host.ask(1, ADB_Protocol::MSG_RUN), hex("20"));
    for (int i = 0; i < 40; ++i)
        host.ask(1, ADB_Protocol::MSG_CONTROL, control(false), 50000);
    // A 1500 us input pulse drives the motor above 1000 rpm with control off, and telemetry
    // reports that pulse width.
    QVERIFY(vc.telemetry().speed > 1000);
    QCOMPARE(vc.telemetry().pwm, 1500u);
}

void TestSimController::identificationWalksEstimatorStates()
{
    // Fast enough for a test, yet every state is held for more than the idle poll period.
    VirtualControllerConfig cfg;
    cfg.identSpeed = 1000;
    VirtualController vc(cfg);
    SimHost host(&vc);
    QCOMPARE(host.ask(1, 0x30, hex(USER_PARAMS)), hex("20"));
    QCOMPARE(host.ask(1, 0x32), hex("20"));
    QList<int> seen;
    for (int i = 0; i < 200 && (seen.isEmpty() || seen.last() != 12); ++i) {
        const Status s = status(host.ask(1, ADB_Protocol::MSG_STATUS, QByteArray(), 200000));
        // Item 0 packs two states: the control state in the low nibble, the estimator state in the
        // high one.
        const int state = item(s, 0);
        QVERIFY(state >= 0);
        QCOMPARE(state & 0x0F, 3); // control state stays on-line
        // Only changes of estimator state are recorded, so each state counts once however many
        // polls it spans.
        if (seen.isEmpty() || seen.last() != state >> 4)
            seen.append(state >> 4);
    }
    // State 8 comes after 11, not after 7.
    QCOMPARE(seen, QList<int>({1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 8, 12}));

    // The result is near the configured motor and is reported until collected.
    const QByteArray p = host.ask(1, 0x40);
    QVERIFY(std::fabs(as<float>(p, 0) / cfg.motorRs - 1) <= cfg.identNoise);
    QVERIFY(std::fabs(as<float>(p, 4) / cfg.motorLsD - 1) <= cfg.identNoise);
    QVERIFY(std::fabs(as<float>(p, 8) / cfg.motorLsQ - 1) <= cfg.identNoise);
    QVERIFY(std::fabs(as<float>(p, 12) / cfg.motorFlux - 1) <= cfg.identNoise);
    // Noise is applied, so an exact match would mean the configured value was merely copied.
    QVERIFY(as<float>(p, 0) != cfg.motorRs);
    // Reading the result clears the status, and ident error 0x36 reads 0 after success.
    QCOMPARE(host.ask(1, ADB_Protocol::MSG_STATUS), hex("20 00"));
    QCOMPARE(host.ask(1, 0x36), hex("00"));
}

// Phase lengths at full scale: 18.5 s still, ramp of fluxFrequency x 200 ms + 5 s,
// 50.6 s of variable speed, 2 s ramp down.
void TestSimController::identificationPhaseDurations()
{
    VirtualController vc;
    SimHost host(&vc);
    QCOMPARE(host.ask(1, 0x30, hex(USER_PARAMS)), hex("20")); // fluxFrequency 132
    QCOMPARE(host.ask(1, 0x32), hex("20"));
    const uint64_t start = vc.nowUs();
    QMap<int, uint64_t> entered;
    double maxRpm = 0;
    // Steps 100 ms at a time, noting when each estimator state is first seen, bounded at 200 s in
    // case state 12 never comes.
    while (vc.estimatorState() != 12 && vc.nowUs() - start < 200000000ull) {
        vc.advance(100000);
        if (!entered.contains(vc.estimatorState()))
            entered.insert(vc.estimatorState(), vc.nowUs() - start);
        maxRpm = std::max(maxRpm, vc.motor().speedRpm());
    }
    auto seconds = [&entered](int a, int b) { return (entered.value(b) - entered.value(a)) / 1e6; };
    // The 0.2 s tolerance allows two sampling steps of 100 ms.
    QVERIFY(std::fabs(entered.value(4) / 1e6 - 18.5) < 0.2);
    // 132 x 200 ms = 26.4 s, plus 5 s, gives 31.4 s.
    QVERIFY(std::fabs(seconds(4, 5) - 31.4) < 0.2);
    QVERIFY(std::fabs(seconds(5, 8) - 50.6) < 0.2);
    QVERIFY(std::fabs(seconds(8, 12) - 2.0) < 0.2);
    QVERIFY(maxRpm > 1000); // the motor turned at the estimator's flux frequency
    QVERIFY(std::fabs(vc.motor().speedRpm()) < 1);
}

void TestSimController::identificationStop()
{
    VirtualControllerConfig cfg;
    cfg.identSpeed = 100;
    cfg.identMinStateMs = 0;
    VirtualController vc(cfg);
    SimHost host(&vc);
    QCOMPARE(host.ask(1, 0x32), hex("20"));
    vc.advance(250000);
    // 0x43 is estimator state 4 with control state 3.
    QCOMPARE(item(status(host.ask(1, ADB_Protocol::MSG_STATUS)), 0), 0x43);
    QCOMPARE(host.ask(1, 0x33), hex("20"));
    QVERIFY(!vc.isIdentifying());
    QCOMPARE(host.ask(1, ADB_Protocol::MSG_STATUS), hex("20 00"));
}

void TestSimController::predictedErrorAndCorrection_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("offset");    // byte of the user parameters the correction changes
    QTest::addColumn<int>("corrected"); // its corrected value
    // indResCurrent 300 -> 450 (bits 8..19 of the word at offset 8): C2 01 12 -> 450 = 0x1C2
    QTest::newRow("ramp up") << 4 << 9 << 0;
    // Byte 8 goes from 132 to 152.
    QTest::newRow("rated flux") << 7 << 8 << (132 + 20);
}

void TestSimController::predictedErrorAndCorrection()
{
    QFETCH(int, state);
    QFETCH(int, offset);
    QFETCH(int, corrected);
    VirtualControllerConfig cfg;
    cfg.identSpeed = 1000;
    cfg.identMinStateMs = 0;
    cfg.predictError = static_cast<uint8_t>(state);
    VirtualController vc(cfg);
    SimHost host(&vc);
    QCOMPARE(host.ask(1, 0x30, hex(USER_PARAMS)), hex("20"));
    QCOMPARE(host.ask(1, 0x32), hex("20"));

    // The first poll announces where it will fail; the run then stops there.
    Status s = status(host.ask(1, ADB_Protocol::MSG_STATUS, QByteArray(), 300));
    QCOMPARE(item(s, 2), state);
    int last = -1;
    for (int i = 0; i < 1000; ++i) {
        s = status(host.ask(1, ADB_Protocol::MSG_STATUS, QByteArray(), 1000));
        QCOMPARE(item(s, 2), -1);
        last = item(s, 0);
        if (last == 0)
            break;
        // Until the run stops, only estimator states before the predicted one appear.
        QVERIFY((last >> 4) < state);
    }
    // Failure returns both nibbles to 0, and ident error 0x36 names the failed state.
    QCOMPARE(last, 0x00);
    QVERIFY(vc.identificationFailed());
    QCOMPARE(host.ask(1, 0x36), QByteArray(1, char(state)));
    QCOMPARE(host.ask(1, 0x33), hex("20"));
    QCOMPARE(host.ask(1, ADB_Protocol::MSG_STATUS), hex("20 00"));

    // A repeat without correction fails again; with the correction it runs through.
    QByteArray user = hex(USER_PARAMS);
    if (state == 4) {
        uint32_t word = as<uint32_t>(user, 8);
        // 300 * 3 = 900, halved to 450 (0x1C2), placed in bits 8..19 after clearing them.
        word = (word & ~(0xFFFu << 8)) | (((300u * 3) >> 1) << 8);
        std::memcpy(user.data() + 8, &word, 4);
    } else {
        user[offset] = static_cast<char>(corrected);
    }
    QCOMPARE(host.ask(1, 0x30, user), hex("20"));
    QCOMPARE(host.ask(1, 0x32), hex("20"));
    QList<int> seen;
    for (int i = 0; i < 2000 && (seen.isEmpty() || seen.last() != 12); ++i) {
        s = status(host.ask(1, ADB_Protocol::MSG_STATUS, QByteArray(), 1000));
        QCOMPARE(item(s, 2), -1);
        // Every poll shows a non-zero state, so the corrected run never fails.
        QVERIFY(item(s, 0) > 0);
        if (seen.isEmpty() || seen.last() != item(s, 0) >> 4)
            seen.append(item(s, 0) >> 4);
    }
    QCOMPARE(seen.last(), 12);
}

void TestSimController::resetIntoBootloader()
{
    VirtualController vc;
    SimHost host(&vc);
    QCOMPARE(host.ask(1, 0x80), hex("20"));
    // While the chip restarts nothing answers; then the bootloader takes the poll.
    QVERIFY(host.raw(hex("F0 0F"), 1000).isEmpty());
    vc.advance(vc.config().resetDelayUs);
    QVERIFY(vc.inBootloader());
    QCOMPARE(host.raw(hex("F0 0F")), hex("79"));
    // Frames of the application protocol mean nothing to it.
    QVERIFY(host.request(BC, ADB_Protocol::MSG_IDENTITY).isEmpty());
}

void TestSimController::badFramesIgnored()
{
    VirtualController vc;
    SimHost host(&vc);
    QByteArray frame = SimHost::frame(BC, ADB_Protocol::MSG_IDENTITY, QByteArray());
    frame[3] = static_cast<char>(frame.at(3) ^ 1); // checksum
    QVERIFY(host.raw(frame).isEmpty());
    QVERIFY(host.raw(hex("1A EE 99 66 1F")).isEmpty()); // unknown id
    // A valid frame sent after the bad ones is still answered in full.
    QCOMPARE(host.ask(BC, ADB_Protocol::MSG_IDENTITY).size(), 14);
}

// A controller holding a value it would not take as new takes it back with
// another field changed, but not as a change.
void TestSimController::heldValuesTakenBack()
{
    SET_PWM_IN_PARAMS held{};
    held.pwmLow = 70;
    held.pwmCenter = 150;
    held.pwmHigh = 200;
    held.deadZone = 3;
    held.pwmType = 1;
    SET_PWM_IN_PARAMS p = held;
    p.speedNorm = 300;
    // pwmLow 70, dead zone 3 and type 1 would be refused as new values.
    QVERIFY(!VirtualController::isPwmInAcceptable(p));
    // Checked against the held record, the same values pass, since only fields that changed are
    // tested.
    QVERIFY(VirtualController::isPwmInAcceptable(p, held));
    SET_PWM_IN_PARAMS usual = p;
    usual.pwmLow = 100;
    usual.deadZone = 10;
    usual.pwmType = 0;
    // Against a record holding the usual values, these count as changes and are refused.
    QVERIFY(!VirtualController::isPwmInAcceptable(p, usual));
    p.deadZone = 4; // a new value is checked
    // Dead zone 4 differs from the held 3, so it is checked as new and fails.
    QVERIFY(!VirtualController::isPwmInAcceptable(p, held));

    SET_MOTION_PARAMS heldMotion{};
    heldMotion.acceleration = 12;
    heldMotion.brakeIntense = 60;
    heldMotion.reserved = 3;
    SET_MOTION_PARAMS m = heldMotion;
    m.Kp = 999;
    // Acceleration 12 and brake 60 are held, so a change of Kp alone is accepted.
    QVERIFY(VirtualController::isMotionAcceptable(m, heldMotion));
    m.brakeIntense = 61;
    // Brake 61 is a change and fails the check.
    QVERIFY(!VirtualController::isMotionAcceptable(m, heldMotion));
}

QTEST_GUILESS_MAIN(TestSimController)
#include "tst_sim_controller.moc"
