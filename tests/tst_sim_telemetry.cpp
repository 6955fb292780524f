/*
 * Checks that TelemetryEncoder::encode packs an ONLINE_QUANTS_S into a 16-byte block, reading it
 * back with a decoder written here on its own. field pulls out a bit field counted from the least
 * significant bit of byte 0. convertNumber turns a raw two's-complement fixed-point value into a
 * float rounded to a number of decimals, and decode applies the block's field layout. The cases
 * pin exact raw patterns, round-trip typical values within one field step and check that
 * out-of-range values saturate.
 */
#include "TelemetryEncoder.h"
#include "TestSupport.h"

#include <QtTest>
#include <cmath>

using TestSupport::hex;

namespace {

// The tool's reading of the block, written out independently of the encoder.
uint32_t field(const QByteArray &b, int pos, int width)
{
    // Bit i of the result is bit pos+i of the block, found in byte (pos+i)/8 at bit (pos+i)%8; pos
    // 10 reads byte 1 from bit 2. The caller keeps pos+width within the block.
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        const int bit = pos + i;
        if ((static_cast<uint8_t>(b.at(bit >> 3)) >> (bit & 7)) & 1u)
            v |= 1u << i;
    }
    return v;
}

float convertNumber(uint32_t raw, int intBits, int fracBits, int decimals)
{
    // raw is a w-bit two's-complement value with fracBits fraction bits. Take speed, 17 bits in
    // 7.10: 0x1FFFF has bit 16 set and extends to -1. That divides to -1/1024 and rounds to -0.001
    // at three decimals, which decode scales to -1 rpm.
    const int w = intBits + fracBits;
    int32_t s = static_cast<int32_t>(raw);
    if (raw & (1u << (w - 1)))
        s = static_cast<int32_t>(raw | ~((1u << w) - 1u));
    const float value = static_cast<float>(s) / static_cast<float>(1 << fracBits);
    const double p = std::pow(10.0, decimals);
    // The product is narrowed to float before rounding, so the rounding follows float precision.
    const double r = std::round(static_cast<double>(static_cast<float>(p * value)));
    return static_cast<float>(r / p);
}

ONLINE_QUANTS_S decode(const QByteArray &b)
{
    ONLINE_QUANTS_S s{};
    // vdc reads 10 bits with an 11-bit format, so its sign bit is never set: 0x3FF gives 1023/8 =
    // 127.875, and vdc cannot go negative.
    s.vdc = convertNumber(field(b, 0, 10), 8, 3, 1);
    s.is = convertNumber(field(b, 10, 12), 9, 3, 1);
    s.pwm = field(b, 22, 12);
    s.power = static_cast<float>(field(b, 34, 13));
    s.speed = convertNumber(field(b, 47, 17), 7, 10, 3) * 1000.0f;
    // A 7-bit offset: raw 0 is -31 and raw 0x7F is 96.
    s.temp = static_cast<int16_t>(static_cast<int>(field(b, 64, 7)) - 31);
    s.vs = convertNumber(field(b, 71, 11), 8, 3, 1);
    s.torque = convertNumber(field(b, 82, 14), 4, 10, 3);
    // Unsigned, scaled by 1/32768, so 0x8000 is 1.0.
    s.rs = static_cast<float>(field(b, 96, 16)) / 32768.0f;
    s.flux = static_cast<float>(field(b, 112, 16)) / 32768.0f;
    return s;
}

ONLINE_QUANTS_S sample(float vdc, float is, uint32_t pwm, float power, float speed, int16_t temp,
                       float vs, float torque, float rs, float flux)
{
    ONLINE_QUANTS_S s{};
    s.vdc = vdc;
    s.is = is;
    s.pwm = pwm;
    s.power = power;
    s.speed = speed;
    s.temp = temp;
    s.vs = vs;
    s.torque = torque;
    s.rs = rs;
    s.flux = flux;
    return s;
}

} // namespace

class TestSimTelemetry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodingExamples_data();
    void decodingExamples();
    void roundTrip_data();
    void roundTrip();
    void saturatesOutOfRange();
};

// The encoder produces exactly the bit patterns the decoding examples start from.
void TestSimTelemetry::decodingExamples_data()
{
    QTest::addColumn<ONLINE_QUANTS_S>("in");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("width");
    QTest::addColumn<uint>("raw");
    const auto zero = sample(0, 0, 0, 0, 0, -31, 0, 0, 0, 0);
    // Width 128 covers the whole block: a zero sample with temp -31 must encode to all zero bytes.
    QTest::newRow("all zero, temp -31") << zero << 0 << 128 << 0u;
    QTest::newRow("speed -1 rpm") << sample(0, 0, 0, 0, -1, -31, 0, 0, 0, 0) << 47 << 17
                                  << 0x1FFFFu;
    QTest::newRow("speed 1000 rpm")
        << sample(0, 0, 0, 0, 1000, -31, 0, 0, 0, 0) << 47 << 17 << 0x400u;
    QTest::newRow("speed -64000 rpm")
        << sample(0, 0, 0, 0, -64000, -31, 0, 0, 0, 0) << 47 << 17 << 0x10000u;
    QTest::newRow("vdc 127.9") << sample(127.9f, 0, 0, 0, 0, -31, 0, 0, 0, 0) << 0 << 10 << 0x3FFu;
    QTest::newRow("is -256") << sample(0, -256, 0, 0, 0, -31, 0, 0, 0, 0) << 10 << 12 << 0x800u;
    QTest::newRow("vs -0.125") << sample(0, 0, 0, 0, 0, -31, -0.125f, 0, 0, 0) << 71 << 11
                               << 0x7FFu;
    QTest::newRow("rs 1.0") << sample(0, 0, 0, 0, 0, -31, 0, 0, 1.0f, 0) << 96 << 16 << 0x8000u;
}

void TestSimTelemetry::decodingExamples()
{
    QFETCH(ONLINE_QUANTS_S, in);
    QFETCH(int, pos);
    QFETCH(int, width);
    QFETCH(uint, raw);
    const QByteArray block = TelemetryEncoder::encode(in);
    QCOMPARE(block.size(), 16);
    if (width == 128) {
        QCOMPARE(block, QByteArray(16, '\0'));
        QCOMPARE(decode(block).temp, int16_t(-31));
        return;
    }
    QCOMPARE(field(block, pos, width), raw);
    // Nothing else was touched: clearing the field leaves the zero block.
    QByteArray rest = block;
    // Clearing the field bit by bit with putBits must leave only zeros, which shows encode set
    // nothing outside it.
    for (int i = 0; i < width; ++i)
        TelemetryEncoder::putBits(reinterpret_cast<uint8_t *>(rest.data()), pos + i, 1, 0);
    QCOMPARE(rest, QByteArray(16, '\0'));
}

void TestSimTelemetry::roundTrip_data()
{
    QTest::addColumn<ONLINE_QUANTS_S>("in");
    QTest::newRow("hover") << sample(14.5f, 12.3f, 1500, 175, 8123.4f, 47, 7.9f, 0.113f, 0.0954f,
                                     0.0055f);
    QTest::newRow("braking") << sample(15.2f, -7.6f, 0, 0, 2030, 31, 2.1f, -0.07f, 0.1f, 0.0055f);
    QTest::newRow("reverse") << sample(16.0f, -3.0f, 1100, 40, -5000, -5, -3.5f, -0.02f, 0.2f,
                                       0.01f);
}

// The tool's decoder gets every quantity back to within its field's step.
void TestSimTelemetry::roundTrip()
{
    QFETCH(ONLINE_QUANTS_S, in);
    const ONLINE_QUANTS_S out = decode(TelemetryEncoder::encode(in));
    // 0.125 is one step of a field with 3 fraction bits. Speed steps by 1000/1024 rpm, torque is
    // rounded to 3 decimals and power rounds to a whole number.
    QVERIFY(std::fabs(out.vdc - in.vdc) <= 0.125f);
    QVERIFY(std::fabs(out.is - in.is) <= 0.125f);
    // pwm and temp are whole numbers and must come back exactly.
    QCOMPARE(out.pwm, in.pwm);
    QVERIFY(std::fabs(out.power - in.power) <= 0.5f);
    QVERIFY(std::fabs(out.speed - in.speed) <= 1.0f);
    QCOMPARE(out.temp, in.temp);
    QVERIFY(std::fabs(out.vs - in.vs) <= 0.125f);
    QVERIFY(std::fabs(out.torque - in.torque) <= 0.001f);
    QVERIFY(std::fabs(out.rs - in.rs) <= 1.0f / 32768);
    QVERIFY(std::fabs(out.flux - in.flux) <= 1.0f / 32768);
}

void TestSimTelemetry::saturatesOutOfRange()
{
    // Every field is pushed past its top. Unsigned fields fill with ones, and signed ones stop at
    // their largest positive pattern, such as 0x7FF for is, which reads as 255.875.
    const auto big = sample(500, 1000, 9000, 1e6f, 1e6f, 500, 1000, 100, 5, 5);
    const QByteArray hi = TelemetryEncoder::encode(big);
    QCOMPARE(field(hi, 0, 10), 0x3FFu);
    QCOMPARE(field(hi, 10, 12), 0x7FFu);
    QCOMPARE(field(hi, 22, 12), 0xFFFu);
    QCOMPARE(field(hi, 34, 13), 0x1FFFu);
    QCOMPARE(field(hi, 47, 17), 0xFFFFu);
    QCOMPARE(field(hi, 64, 7), 0x7Fu);
    QCOMPARE(field(hi, 82, 14), 0x1FFFu);
    QCOMPARE(field(hi, 96, 16), 0xFFFFu);

    // Below range, signed fields stop at their most negative pattern, such as 0x800 for is, which
    // reads as -256. vdc and temp clamp to raw 0.
    const auto low = sample(-5, -1000, 0, -10, -1e6f, -100, -1000, -100, -1, -1);
    const QByteArray lo = TelemetryEncoder::encode(low);
    QCOMPARE(field(lo, 0, 10), 0u);
    QCOMPARE(field(lo, 10, 12), 0x800u);
    QCOMPARE(field(lo, 47, 17), 0x10000u);
    QCOMPARE(field(lo, 64, 7), 0u);
    QCOMPARE(field(lo, 82, 14), 0x2000u);
    // rs and flux are read as one 32-bit span, and both negative inputs clamp to 0.
    QCOMPARE(field(lo, 96, 32), 0u);
}

QTEST_GUILESS_MAIN(TestSimTelemetry)
#include "tst_sim_telemetry.moc"
