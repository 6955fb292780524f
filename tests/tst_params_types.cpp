/*
 * Checks the ParamsTypes decoders that turn raw byte records into ERROR_WARN_LOG, RUN_DATA and
 * RESISTANCE. It also checks the unit conversions read from RUN_DATA and the tables that turn
 * error and warning bits into names. Each data-driven slot pairs a _data function, which fills
 * rows of input bytes and expected values, with a test that fetches one row, decodes it and
 * compares field by field. The rejection test presets sentinel values, so a decoder that refuses a
 * short buffer is also seen to leave its output untouched.
 */
#include "TestSupport.h"
#include "params/ParamsTypes.h"

#include <QtTest>
#include <cstring>

using TestSupport::hex;

class TestParamsTypes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void errorLog_data();
    void errorLog();
    void runData_data();
    void runData();
    void runDataMatchesWireLayout();
    void resistance_data();
    void resistance();
    void shortRecordsAreRejected_data();
    void shortRecordsAreRejected();
    void names_data();
    void names();
};

void TestParamsTypes::errorLog_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QVector<uint>>("words");

    // A record needs twenty-four bytes, six 32-bit words. The last row shows that a 25th byte is
    // not read, and the rejection test shows that 23 bytes are refused.
    QTest::newRow("zero") << QByteArray(24, '\0') << QVector<uint>{0, 0, 0, 0, 0, 0};
    QTest::newRow("each word little-endian")
        << hex("01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00")
        << QVector<uint>{1, 2, 3, 4, 5, 6};
    QTest::newRow("high bytes")
        << hex("78 56 34 12 00 00 00 80 ff ff 00 00 07 00 00 00 01 80 00 00 ff ff ff ff")
        << QVector<uint>{0x12345678u, 0x80000000u, 0xffffu, 7u, 0x8001u, 0xffffffffu};
    QTest::newRow("extra byte ignored")
        << hex("01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 aa")
        << QVector<uint>{1, 0, 0, 0, 0, 0};
}

void TestParamsTypes::errorLog()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QVector<uint>, words);
    // log is left uninitialised, so every compared field must have been written by the decoder.
    ERROR_WARN_LOG log;
    QVERIFY(ParamsTypes::decodeErrorLog(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                        uint32_t(bytes.size()), &log));
    QCOMPARE(log.lastErrors, words[0]);
    QCOMPARE(log.lastWarnings, words[1]);
    QCOMPARE(log.prevErrors, words[2]);
    QCOMPARE(log.prevWarnings, words[3]);
    QCOMPARE(log.allErrors, words[4]);
    QCOMPARE(log.allWarnings, words[5]);
}

void TestParamsTypes::runData_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<uint>("peak");
    QTest::addColumn<uint>("avg");
    QTest::addColumn<uint>("tempEsc");
    QTest::addColumn<uint>("tempMotor");
    // The expected conversions work this way: peak amps is the raw value divided by 256, average
    // amps is the raw value divided by 10, and each temperature is the raw value minus 50. For
    // example, 0x0FA = 250 gives 25.0 A, 0x78 = 120 gives 70 °C and 0x32 = 50 gives 0 °C.
    QTest::addColumn<double>("peakAmps");
    QTest::addColumn<double>("avgAmps");
    QTest::addColumn<int>("escCelsius");
    QTest::addColumn<int>("motorCelsius");

    // 0xABCDEF32780FA123: peak 0x123, avg 0x0FA, esc 0x78, motor 0x32, rest not interpreted.
    QTest::newRow("all fields") << hex("23 a1 0f 78 32 ef cd ab") << 0x123u << 0x0FAu << 0x78u
                                << 0x32u << 0x123 / 256.0 << 25.0 << 70 << 0;
    // A raw temperature of zero gives -50 °C, so the conversion is an offset and not a clamp.
    QTest::newRow("zero is 50 below freezing")
        << hex("00 00 00 00 00 00 00 00") << 0u << 0u << 0u << 0u << 0.0 << 0.0 << -50 << -50;
    // All ones reveals the field widths: each current has 12 bits (0xFFF = 4095 gives 409.5 A
    // average) and each temperature has 8 bits (255 gives 205 °C).
    QTest::newRow("all ones") << hex("ff ff ff ff ff ff ff ff") << 0xFFFu << 0xFFFu << 0xFFu
                              << 0xFFu << 4095 / 256.0 << 409.5 << 205 << 205;
    // This row sets only the average current's twelve bits and the lowest bit of the motor
    // temperature, so a field shifted by even one bit in the decoder would show up here.
    QTest::newRow("field edges") << hex("00 f0 ff 00 01 00 00 00") << 0u << 0xFFFu << 0u << 1u
                                 << 0.0 << 409.5 << -50 << -49;
}

void TestParamsTypes::runData()
{
    QFETCH(QByteArray, bytes);
    // Value-initialised, so a field the decoder skipped would compare against zero rather than
    // leftover stack contents.
    RUN_DATA data{};
    QVERIFY(ParamsTypes::decodeRunData(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                       uint32_t(bytes.size()), &data));
    QTEST(uint(data.peakCurrent), "peak");
    QTEST(uint(data.avgCurrent), "avg");
    QTEST(uint(data.maxTempEsc), "tempEsc");
    QTEST(uint(data.maxTempMotor), "tempMotor");
    // The conversions read the raw bit fields of the decoded struct. QTEST compares doubles
    // fuzzily, so 0x123 / 256.0 needs no exact match.
    QTEST(ParamsTypes::peakCurrentAmps(data), "peakAmps");
    QTEST(ParamsTypes::avgCurrentAmps(data), "avgAmps");
    QTEST(ParamsTypes::maxTempEscCelsius(data), "escCelsius");
    QTEST(ParamsTypes::maxTempMotorCelsius(data), "motorCelsius");
}

// The record is also copied as a whole (queued signals, other parts): its
// bit fields must sit where the wire puts them.
void TestParamsTypes::runDataMatchesWireLayout()
{
    const QByteArray bytes = hex("23 a1 0f 78 32 ef cd ab");
    RUN_DATA decoded{};
    QVERIFY(ParamsTypes::decodeRunData(reinterpret_cast<const uint8_t *>(bytes.constData()), 8,
                                       &decoded));
    RUN_DATA copied{};
    std::memcpy(&copied, bytes.constData(), sizeof copied);
    // The whole struct is compared with the raw bytes, so this passes only if decodeRunData also
    // carries over the bits beyond the four interpreted fields, exactly where the wire has them.
    QCOMPARE(std::memcmp(&decoded, &copied, sizeof copied), 0);
}

void TestParamsTypes::resistance_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<float>("phaseA");
    QTest::addColumn<float>("phaseB");
    QTest::addColumn<float>("phaseC");
    QTest::addColumn<float>("global");

    // Sixteen bytes hold four 4-byte floats in the order phaseA, phaseB, phaseC, global. The
    // second row uses values that have no exact binary form, which QTEST compares as floats
    // fuzzily.
    QTest::newRow("values") << hex("00 00 00 3e 00 00 c0 3f 00 00 00 00 00 00 00 c0") << 0.125f
                            << 1.5f << 0.0f << -2.0f;
    QTest::newRow("small") << hex("6f 12 83 3a 00 00 80 3f 00 00 20 41 0a d7 23 3c") << 0.001f
                           << 1.0f << 10.0f << 0.01f;
}

void TestParamsTypes::resistance()
{
    QFETCH(QByteArray, bytes);
    // Left uninitialised, like the error log above, so all four floats must come from the decoder.
    RESISTANCE r;
    QVERIFY(ParamsTypes::decodeResistance(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                          uint32_t(bytes.size()), &r));
    QTEST(r.phaseA, "phaseA");
    QTEST(r.phaseB, "phaseB");
    QTEST(r.phaseC, "phaseC");
    QTEST(r.global, "global");
}

void TestParamsTypes::shortRecordsAreRejected_data()
{
    QTest::addColumn<int>("record");
    QTest::addColumn<int>("length");
    QTest::newRow("error log 23") << 0 << 23;
    QTest::newRow("error log 0") << 0 << 0;
    QTest::newRow("run data 7") << 1 << 7;
    QTest::newRow("resistance 15") << 2 << 15;
}

void TestParamsTypes::shortRecordsAreRejected()
{
    QFETCH(int, record);
    QFETCH(int, length);
    // Thirty-two non-zero bytes are more than any record needs, so only the length argument makes
    // a row too short.
    const QByteArray bytes(32, '\x11');
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.constData());

    ERROR_WARN_LOG log;
    // The sentinels 5, 7 and 3.0 are checked after the call, so a refused record must not be
    // partly written. Only the struct chosen by record is passed to a decoder.
    log.allErrors = 5;
    RUN_DATA data{};
    data.maxTempEsc = 7;
    RESISTANCE r;
    r.global = 3.0f;
    switch (record) {
    case 0:
        QVERIFY(!ParamsTypes::decodeErrorLog(p, uint32_t(length), &log));
        break;
    case 1:
        QVERIFY(!ParamsTypes::decodeRunData(p, uint32_t(length), &data));
        break;
    default:
        QVERIFY(!ParamsTypes::decodeResistance(p, uint32_t(length), &r));
        break;
    }
    QCOMPARE(log.allErrors, 5u);
    QCOMPARE(uint(data.maxTempEsc), 7u);
    QCOMPARE(r.global, 3.0f);
}

void TestParamsTypes::names_data()
{
    QTest::addColumn<bool>("warnings");
    QTest::addColumn<uint>("word");
    QTest::addColumn<QStringList>("names");

    // errorNames lists the names of the set bits in bit order, starting at bit 0. An empty word
    // gives an empty list.
    QTest::newRow("no errors") << false << 0u << QStringList();
    QTest::newRow("every error bit")
        << false << 0xFFFFu
        << QStringList{"Hw",       "Eeprom",   "Undervoltage", "Overvoltage",  "Time",    "Params",
                       "Wrong Rs", "Watchdog", "Valid data",   "Overtemp ESC", "Phase A", "Phase B",
                       "Phase C",  "DRV",      "Signal diff",  "DRV setup"};
    // 0x8001 sets bits 0 and 15, which give the first and last names of the sixteen-entry table.
    QTest::newRow("first and last error") << false << 0x8001u << QStringList{"Hw", "DRV setup"};
    // Bits 16 to 31 have no names and are dropped without placeholders.
    QTest::newRow("error bits above 15 unnamed") << false << 0xFFFF0000u << QStringList();
    // Warnings use their own three-entry table, bits 0 to 2, which is separate from the error
    // names even where the wording matches.
    QTest::newRow("every warning bit")
        << true << 0x7u << QStringList{"Overtemp ESC", "Demagnization", "Motor stop"};
    QTest::newRow("warnings 0 and 2") << true << 0x5u << QStringList{"Overtemp ESC", "Motor stop"};
    QTest::newRow("warning bits above 2 unnamed") << true << 0xFFFFFFF8u << QStringList();
}

void TestParamsTypes::names()
{
    QFETCH(bool, warnings);
    QFETCH(uint, word);
    // The warnings column chooses which of the two tables is used for the same word.
    const QStringList got =
        warnings ? ParamsTypes::warningNames(word) : ParamsTypes::errorNames(word);
    QTEST(got, "names");
}

QTEST_GUILESS_MAIN(TestParamsTypes)
#include "tst_params_types.moc"
