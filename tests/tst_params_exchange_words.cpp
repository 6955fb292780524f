// The settings exchange packing the pwm input and motion settings into the
// words it sends.

#include "device/MetaTypes.h"
#include "params/ExchangeRig.h"

#include <QLibraryInfo>
#include <QtTest>

class TestParamsExchangeWords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pwmInWord_data();
    void pwmInWord();
    void pwmInWordBitExact();
    void motionWord_data();
    void motionWord();
    void motionWordKeepsUnknownBrake();
};

void TestParamsExchangeWords::initTestCase()
{
    registerZrkMetaTypes();
    ParamsTypes::registerMetaTypes();
}

void TestParamsExchangeWords::pwmInWord_data()
{
    // in and out give low, center, high, dead zone and speed norm. debugScale is the scale field
    // expected when Qt is a debug build.
    QTest::addColumn<QVector<int>>("in");     // low, center, high, deadZone, speedNorm
    QTest::addColumn<QVector<bool>>("flags"); // pwmType, controlType, digital, analog
    QTest::addColumn<double>("scale");
    QTest::addColumn<QVector<int>>("out"); // low, center, high, deadZone, speedNorm
    QTest::addColumn<int>("debugScale");

    // Levels and speed norm are stored in tens: 1000 → 100, 1500 → 150, 2000 → 200, and speed norm
    // 1000 → 100. Dead zone 10 is kept as is, and scale 1.0 becomes 100.
    QTest::newRow("defaults") << QVector<int>{1000, 1500, 2000, 10, 1000}
                              << QVector<bool>{false, true, false, true} << 1.0
                              << QVector<int>{100, 150, 200, 10, 100} << 100;
    // The division truncates: 1009 → 100, 2199 → 219 and 12349 → 1234. Scale 0.555 × 100 = 55.5
    // gives 56, so the scale is rounded rather than cut.
    QTest::newRow("units truncate")
        << QVector<int>{1009, 1501, 2199, 5, 12349} << QVector<bool>{true, false, true, false}
        << 0.555 << QVector<int>{100, 150, 219, 5, 1234} << 56;
    // Dead zone 33 in 5 bits is 33 & 31 = 1. Scale 0.0 gives 0.
    QTest::newRow("dead zone keeps 5 bits")
        << QVector<int>{800, 1200, 1800, 33, 0} << QVector<bool>{true, true, true, true} << 0.0
        << QVector<int>{80, 120, 180, 1, 0} << 0;
    // 40970 / 10 = 4097, and in 12 bits that is 4097 & 0xFFF = 1. Scale 1.5 gives 150, of which 7
    // bits keep 150 & 0x7F = 22.
    QTest::newRow("speed norm keeps 12 bits")
        << QVector<int>{1000, 1500, 2000, 0, 40970} << QVector<bool>{false, false, false, true}
        << 1.5 << QVector<int>{100, 150, 200, 0, 1} << (150 & 0x7F);
}

void TestParamsExchangeWords::pwmInWord()
{
    QFETCH(QVector<int>, in);
    QFETCH(QVector<bool>, flags);
    QFETCH(double, scale);
    QFETCH(QVector<int>, out);
    QFETCH(int, debugScale);

    Exchange x;
    x.helper.setPwmInParams(uint16_t(in[0]), uint16_t(in[1]), uint16_t(in[2]), uint16_t(in[3]),
                            flags[0], flags[1], flags[2], flags[3], uint16_t(in[4]), scale);
    const QByteArray payload = sendAfterCountdown(x);
    QCOMPARE(x.sentId(0), uint8_t(0x47));
    // wordFrom lays the sent bytes over the struct, so each bit field can be checked on its own.
    const auto w = wordFrom<SET_PWM_IN_PARAMS>(payload);
    QCOMPARE(int(w.pwmLow), out[0]);
    QCOMPARE(int(w.pwmCenter), out[1]);
    QCOMPARE(int(w.pwmHigh), out[2]);
    QCOMPARE(int(w.deadZone), out[3]);
    QCOMPARE(int(w.speedNorm), out[4]);
    QCOMPARE(bool(w.pwmType), flags[0]);
    QCOMPARE(bool(w.controlType), flags[1]);
    QCOMPARE(bool(w.digitalControl), flags[2]);
    QCOMPARE(bool(w.analogControl), flags[3]);
    // A release Qt writes full scale whatever was entered.
    QCOMPARE(int(w.scale), QLibraryInfo::isDebugBuild() ? debugScale : 100);
    // Reserved bits go out as zero.
    QCOMPARE(int(w.reserved1), 0);
    QCOMPARE(int(w.reserved2), 0);
}

void TestParamsExchangeWords::pwmInWordBitExact()
{
    Exchange x;
    x.editPwm();
    // low 100, center 150, high 200, dead zone 10, speed control, analog, speed norm 100,
    // scale 100 (1.0 entered, so the same with any Qt build).
    QCOMPARE(sendAfterCountdown(x), hex("64 96 c8 0a 4a 06 64 00"));
}

void TestParamsExchangeWords::motionWord_data()
{
    // The first six columns are the setMotionParams inputs; the rest are the fields expected in
    // the sent word.
    QTest::addColumn<int>("slider");
    QTest::addColumn<int>("brake");
    QTest::addColumn<int>("addressIn");
    QTest::addColumn<int>("timeToLeave");
    QTest::addColumn<float>("kp");
    QTest::addColumn<float>("ki");
    QTest::addColumn<int>("acceleration");
    QTest::addColumn<int>("brakeIntense");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("leave");
    QTest::addColumn<int>("kpField");
    QTest::addColumn<int>("kiField");

    // Slider position s gives acceleration 10 + 5·s: 0 → 10, 2 → 20, 5 → 35 and 18 → 100. Brake 0,
    // 1 and 2 give intensity 50, 70 and 90. Time to leave is stored in truncated steps of 50: 150
    // → 3 and 149 → 2. Kp and Ki are stored × 1024: 1.0 → 1024, 1.5 → 1536 and 0.1 → 102.
    QTest::newRow("slider 0") << 0 << 0 << 1 << 150 << 1.0f << 0.0f << 10 << 50 << 1 << 3 << 1024
                              << 0;
    QTest::newRow("slider 18") << 18 << 2 << 7 << 149 << 1.5f << 0.1f << 100 << 90 << 7 << 2 << 1536
                               << 102;
    // Address 9 keeps 3 bits: 9 & 7 = 1. 3150 / 50 = 63 still fits. Kp 64.0 × 1024 = 65536 wraps
    // to 0 in 16 bits, and Ki 1.25 → 1280.
    QTest::newRow("brake 1, address 9 keeps 3 bits")
        << 5 << 1 << 9 << 3150 << 64.0f << 1.25f << 35 << 70 << 1 << 63 << 0 << 1280;
    // 3200 / 50 = 64 wraps to 0, so the field holds 6 bits. Kp 0.001 × 1024 ≈ 1.02 gives 1. Ki
    // 65.535 × 1024 ≈ 67107.8 is truncated to 67107 and then masked to 16 bits.
    QTest::newRow("time to leave 3200 wraps")
        << 2 << 0 << 0 << 3200 << 0.001f << 65.535f << 20 << 50 << 0 << 0 << 1 << (67107 & 0xFFFF);
}

void TestParamsExchangeWords::motionWord()
{
    QFETCH(int, slider);
    QFETCH(int, brake);
    QFETCH(int, addressIn);
    QFETCH(int, timeToLeave);
    QFETCH(float, kp);
    QFETCH(float, ki);

    Exchange x;
    x.helper.setMotionParams(uint16_t(slider), uint16_t(brake), true, true, uint8_t(addressIn),
                             true, uint16_t(timeToLeave), kp, ki);
    const QByteArray payload = sendAfterCountdown(x);
    QCOMPARE(x.sentId(0), uint8_t(0x45));
    const auto w = wordFrom<SET_MOTION_PARAMS>(payload);
    QTEST(int(w.acceleration), "acceleration");
    QTEST(int(w.brakeIntense), "brakeIntense");
    QTEST(int(w.deviceAddress), "address");
    QTEST(int(w.timeToLeave), "leave");
    QTEST(int(w.Kp), "kpField");
    QTEST(int(w.Ki), "kiField");
    QVERIFY(w.brakeEnable);
    QVERIFY(w.reverseDir);
    QVERIFY(w.hwAddress);
    QCOMPARE(int(w.reserved), 0);
    // A motion write goes out with the first send flag false and the second true, the same pair as
    // a PWM-input write.
    const QList<QVariant> sendFlags{x.sent.at(0).at(2), x.sent.at(0).at(3)};
    QCOMPARE(sendFlags, (QList<QVariant>{false, true}));
}

void TestParamsExchangeWords::motionWordKeepsUnknownBrake()
{
    Exchange x;
    // Three edits within one countdown produce only the last word. Brake 2 sets 90, and the later
    // brake values 3 and 65535, which map to no intensity, leave that 90 in place.
    x.helper.setMotionParams(0, 2, false, false, 1, false, 150, 0, 0);
    x.helper.setMotionParams(0, 3, false, false, 1, false, 150, 0, 0);
    x.helper.setMotionParams(0, 65535, false, false, 1, false, 150, 0, 0);
    QCOMPARE(int(wordFrom<SET_MOTION_PARAMS>(sendAfterCountdown(x)).brakeIntense), 90);
}

QTEST_GUILESS_MAIN(TestParamsExchangeWords)
#include "tst_params_exchange_words.moc"
