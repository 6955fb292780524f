/*
 * Checks the decoding of the controller's 16-byte telemetry block into ONLINE_QUANTS_S. Inputs are
 * built by block(), which ORs raw values into given bit spans. Results are compared field by field
 * against zeroDecoded(), the sample an all-zero block yields, with only the fields under test
 * changed. convertNumber is checked alone for sign extension and rounding. parseData is checked
 * for field spans, for short, long and null input, and for the reserved field, and the name and
 * unit tables come last.
 */
#include "TestSupport.h"
#include "device/MetaTypes.h"
#include "device/TelemetryHelper.h"

#include <QtTest>
#include <cmath>
#include <initializer_list>

using TestSupport::hex;

namespace {

// One bit span. first is the bit index counted from bit 0 of byte 0, width is the span's bit
// count, and only the low width bits of raw are used.
struct Field
{
    unsigned first;
    unsigned width;
    uint32_t raw;
};

// Packs fields into a 16-byte little-endian block bit by bit.
QByteArray block(std::initializer_list<Field> fields)
{
    // Bit n goes to byte n / 8 at bit n % 8, so bit 47 lands in byte 5 with mask 0x80. Overlapping
    // spans are ORed together, and every bit must lie inside the block.
    QByteArray b(TelemetryHelper::BLOCK_SIZE, '\0');
    for (const Field &f : fields) {
        for (unsigned i = 0; i < f.width; ++i) {
            if ((f.raw >> i) & 1u) {
                const unsigned bit = f.first + i;
                b[int(bit / 8)] = char(uchar(b[int(bit / 8)]) | (1u << (bit % 8)));
            }
        }
    }
    return b;
}

// What a zero block decodes to.
ONLINE_QUANTS_S zeroDecoded()
{
    ONLINE_QUANTS_S s;
    TelemetryHelper::initTelQuantStruct(&s);
    // A zero temperature field reads -31, the offset applied to every raw temperature, while
    // initTelQuantStruct leaves temp at 0.
    s.temp = -31;
    return s;
}

ONLINE_QUANTS_S decode(const QByteArray &bytes)
{
    // Starting from an initialised sample means that any field parseData skips reads as the init
    // value.
    ONLINE_QUANTS_S s;
    TelemetryHelper::initTelQuantStruct(&s);
    TelemetryHelper::parseData(reinterpret_cast<const unsigned char *>(bytes.constData()),
                               static_cast<unsigned char>(bytes.size()), &s);
    return s;
}

void compareSamples(const ONLINE_QUANTS_S &actual, const ONLINE_QUANTS_S &expected)
{
    // The ten quantities are compared, but reserved is not. A failed QCOMPARE returns from this
    // helper and marks the test failed.
    QCOMPARE(actual.torque, expected.torque);
    QCOMPARE(actual.speed, expected.speed);
    QCOMPARE(actual.is, expected.is);
    QCOMPARE(actual.vdc, expected.vdc);
    QCOMPARE(actual.vs, expected.vs);
    QCOMPARE(actual.power, expected.power);
    QCOMPARE(actual.rs, expected.rs);
    QCOMPARE(actual.flux, expected.flux);
    QCOMPARE(actual.temp, expected.temp);
    QCOMPARE(actual.pwm, expected.pwm);
}

} // namespace

class TestDeviceTelemetry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { registerZrkMetaTypes(); }
    void convertNumber_data();
    void convertNumber();
    void parseData_data();
    void parseData();
    void shortBlockIsZeroFilled();
    void longBlockUsesFirstSixteenBytes();
    void parseLeavesReservedAlone();
    void nameTables();
};

// A raw value is two's complement over the format's integer plus fraction bits, divided by 2 to
// the power of the fraction bits, then rounded to the given places with halves away from zero. For
// example, IQ_7_10 0x1FFFF is -1/1024, about -0.00098, which reads -0.001.
void TestDeviceTelemetry::convertNumber_data()
{
    QTest::addColumn<uint>("raw");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<float>("expected");

    QTest::newRow("IQ_8_3 all ones is -0.125, quantised")
        << 0x7FFu << int(TelemetryHelper::IQ_8_3) << 1 << -0.1f;
    QTest::newRow("IQ_7_10 0x400 is one") << 0x400u << int(TelemetryHelper::IQ_7_10) << 3 << 1.0f;
    QTest::newRow("IQ_7_10 sign bit only")
        << 65536u << int(TelemetryHelper::IQ_7_10) << 3 << -64.0f;
    QTest::newRow("IQ_7_10 all ones") << 0x1FFFFu << int(TelemetryHelper::IQ_7_10) << 3 << -0.001f;
    QTest::newRow("IQ_7_10 largest") << 0xFFFFu << int(TelemetryHelper::IQ_7_10) << 3 << 63.999f;
    QTest::newRow("IQ_8_3 vdc field max") << 0x3FFu << int(TelemetryHelper::IQ_8_3) << 1 << 127.9f;
    QTest::newRow("IQ_9_3 sign bit only") << 0x800u << int(TelemetryHelper::IQ_9_3) << 1 << -256.0f;
    QTest::newRow("IQ_9_3 largest") << 0x7FFu << int(TelemetryHelper::IQ_9_3) << 1 << 255.9f;
    QTest::newRow("IQ_4_10 sign bit only")
        << 0x2000u << int(TelemetryHelper::IQ_4_10) << 3 << -8.0f;
    QTest::newRow("IQ_4_10 0.5") << 0x200u << int(TelemetryHelper::IQ_4_10) << 3 << 0.5f;
    // 4 / 8 is exactly 0.5, which rounds to 1 at no places; 0x7FC is -4, giving -1.
    QTest::newRow("half rounds up away from zero")
        << 4u << int(TelemetryHelper::IQ_8_3) << 0 << 1.0f;
    QTest::newRow("negative half rounds away from zero")
        << 0x7FCu << int(TelemetryHelper::IQ_8_3) << 0 << -1.0f;
    QTest::newRow("0.375 to two places") << 3u << int(TelemetryHelper::IQ_8_3) << 2 << 0.38f;
    QTest::newRow("-0.375 to two places") << 0x7FDu << int(TelemetryHelper::IQ_8_3) << 2 << -0.38f;
    QTest::newRow("zero") << 0u << int(TelemetryHelper::IQ_9_3) << 1 << 0.0f;
}

void TestDeviceTelemetry::convertNumber()
{
    QFETCH(uint, raw);
    QFETCH(int, format);
    QFETCH(int, decimals);
    QFETCH(float, expected);
    const float value =
        TelemetryHelper::convertNumber(raw, static_cast<TelemetryHelper::Number_IQ_e>(format),
                                       static_cast<unsigned char>(decimals));
    // QCOMPARE compares floats fuzzily, so the expected literal need not be bit-exact.
    QCOMPARE(value, expected);
}

// The rows give the layout: vdc bits 0-9, is 10-21, pwm 22-33, power 34-46, speed 47-63 in
// thousands of rpm, temp 64-70, vs 71-81, torque 82-95, rs 96-111 and flux 112-127. The last two
// are divided by 32768.
void TestDeviceTelemetry::parseData_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<ONLINE_QUANTS_S>("expected");

    ONLINE_QUANTS_S e = zeroDecoded();
    QTest::newRow("zero block: only temp is not zero") << block({}) << e;

    e = zeroDecoded();
    e.speed = -1.0f;
    // 0x1FFFF is -1/1024 thousand rpm, which is -0.001 at three places, so -1 rpm.
    QTest::newRow("speed field all ones is -1 rpm") << block({{47, 17, 0x1FFFF}}) << e;

    e = zeroDecoded();
    e.speed = 1000.0f;
    QTest::newRow("speed 0x400 is 1000 rpm") << block({{47, 17, 0x400}}) << e;

    e = zeroDecoded();
    e.vdc = 127.9f;
    // vdc has only 10 bits, below the IQ_8_3 sign bit 0x400, so it never reads negative: 0x3FF is
    // 1023 / 8 = 127.875, read as 127.9.
    QTest::newRow("vdc 0x3FF never negative") << block({{0, 10, 0x3FF}}) << e;

    e = zeroDecoded();
    e.is = -256.0f;
    QTest::newRow("is 0x800") << block({{10, 12, 0x800}}) << e;

    e = zeroDecoded();
    e.rs = 1.0f;
    // Bytes 12 and 13 hold rs little-endian: 0x8000 / 32768 is 1.
    QTest::newRow("rs bytes 00 80") << hex("00000000 00000000 00000000 0080 0000") << e;

    e = zeroDecoded();
    e.flux = 65535.0f / 32768.0f;
    QTest::newRow("flux all ones stays below 2") << block({{112, 16, 0xFFFF}}) << e;

    e = zeroDecoded();
    e.pwm = 1500;
    QTest::newRow("pwm across bytes 2-4") << block({{22, 12, 1500}}) << e;

    e = zeroDecoded();
    e.power = 8191.0f;
    QTest::newRow("power field max") << block({{34, 13, 0x1FFF}}) << e;

    e = zeroDecoded();
    e.temp = 96;
    QTest::newRow("temp field max") << block({{64, 7, 0x7F}}) << e;

    e = zeroDecoded();
    e.vs = -0.1f;
    QTest::newRow("vs all ones") << block({{71, 11, 0x7FF}}) << e;

    e = zeroDecoded();
    e.torque = -8.0f;
    QTest::newRow("torque sign bit") << block({{82, 14, 0x2000}}) << e;

    // Every field at once, neighbours with alternating patterns: a field that
    // leaks into its neighbour shows up here.
    e.vdc = 100.0f; // 800 / 8
    e.is = -12.5f;  // -100 / 8
    e.pwm = 1100;
    e.power = 4321.0f;
    e.speed = 12345.0f; // 12.345 thousand rpm
    e.temp = 40;        // 71 - 31
    e.vs = 23.4f;       // 187 / 8 = 23.375
    e.torque = -1.5f;   // -1536 / 1024
    e.rs = 0.25f;
    e.flux = 0.75f;
    // 12.345 × 1024 = 12641.28, rounded to 12641. 12641 / 1024 is 12.3447, which three places turn
    // back into 12.345.
    const uint32_t speedRaw =
        uint32_t(std::lround(12.345 * 1024)); // 12641 -> 12.345 after rounding
    // Negative values are masked to their span, so -100 becomes 0xF9C in 12 bits. rs 0x2000 and
    // flux 0x6000 give 0.25 and 0.75 over 32768.
    QTest::newRow("all fields") << block({{0, 10, 800},
                                          {10, 12, uint32_t(-100) & 0xFFF},
                                          {22, 12, 1100},
                                          {34, 13, 4321},
                                          {47, 17, speedRaw},
                                          {64, 7, 71},
                                          {71, 11, 187},
                                          {82, 14, uint32_t(-1536) & 0x3FFF},
                                          {96, 16, 0x2000},
                                          {112, 16, 0x6000}})
                                << e;
}

void TestDeviceTelemetry::parseData()
{
    QFETCH(QByteArray, bytes);
    QFETCH(ONLINE_QUANTS_S, expected);
    // Every row must be a full 16-byte block.
    QCOMPARE(bytes.size(), 16);
    compareSamples(decode(bytes), expected);
}

void TestDeviceTelemetry::shortBlockIsZeroFilled()
{
    // Only the first two bytes are given; what lies behind them in memory must
    // not be read.
    const QByteArray memory(16, char(0xFF));
    ONLINE_QUANTS_S s;
    TelemetryHelper::initTelQuantStruct(&s);
    // With length 2, byte 2 counts as zero even though memory holds 0xFF there, so is keeps only
    // bits 10-15.
    TelemetryHelper::parseData(reinterpret_cast<const unsigned char *>(memory.constData()), 2, &s);
    ONLINE_QUANTS_S e = zeroDecoded();
    e.vdc = 127.9f; // bits 0-9 all set
    e.is = 7.9f;    // bits 10-15 set, 16-21 clear: 63 / 8
    compareSamples(s, e);

    // No bytes at all decodes like a zero block.
    TelemetryHelper::parseData(nullptr, 0, &s);
    compareSamples(s, zeroDecoded());
}

void TestDeviceTelemetry::longBlockUsesFirstSixteenBytes()
{
    const QByteArray first = block({{47, 17, 0x400}, {64, 7, 80}});
    const QByteArray longer = first + QByteArray(17, char(0xFF)); // 33 bytes, the largest payload
    // The 0xFF tail must change nothing in the decoded sample.
    compareSamples(decode(longer), decode(first));
}

void TestDeviceTelemetry::parseLeavesReservedAlone()
{
    ONLINE_QUANTS_S s;
    TelemetryHelper::initTelQuantStruct(&s);
    // parseData must keep reserved as it was. Only initTelQuantStruct clears it, and that also
    // sets temp to 0 rather than the -31 a zero block decodes to.
    s.reserved = 0xBEEF;
    const QByteArray b = block({});
    TelemetryHelper::parseData(reinterpret_cast<const unsigned char *>(b.constData()), 16, &s);
    QCOMPARE(s.reserved, uint16_t(0xBEEF));
    TelemetryHelper::initTelQuantStruct(&s);
    QCOMPARE(s.reserved, uint16_t(0));
    QCOMPARE(s.temp, int16_t(0));
}

void TestDeviceTelemetry::nameTables()
{
    // The quantity index selects both the name and the unit; 7 is the pulse width.
    QCOMPARE(QString::fromUtf8(Online_Quants_Strings[7]), QStringLiteral("Pwm"));
    QCOMPARE(QString::fromUtf8(Online_Quants_Units[7]), QStringLiteral("us"));
    QCOMPARE(QString::fromUtf8(Online_Quants_Strings[10]), QStringLiteral("Temp"));
    QCOMPARE(QString::fromUtf8(Online_Quants_Units[10]), QString::fromUtf8("\u00b0C"));
    QCOMPARE(QString::fromUtf8(Online_Quants_Units[0]), QString());
}

QTEST_GUILESS_MAIN(TestDeviceTelemetry)
#include "tst_device_telemetry.moc"
