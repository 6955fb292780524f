/*
 * Tests the settings file's XML writer and reader and the record's conversions to and from device
 * words, using QtTest. Writing is checked against exact bytes. Reading uses small documents built
 * by the settings helper and checks the ReadResult: the ok flag, the present bit mask, the clamped
 * and foreign-root counts, the replay steps and the motor fields. applyTo replays a result onto a
 * page record, so file order matters. Each `_data` slot fills rows that the slot of the same name
 * fetches with QFETCH.
 */
#include "params/SettingsFile.h"
#include "params/SettingsRecord.h"

#include "SampleMotor.h"

#include <QtTest>
#include <cstring>
#include <limits>

// Needed so SettingsRecord can be a QTest data column in writesTheDomText_data and be fetched with
// QFETCH; without it addColumn<SettingsRecord> does not compile.
Q_DECLARE_METATYPE(SettingsRecord)

namespace {

// The expected text in writesTheDomText_data depends on each value set here, so any change to this
// record must be mirrored there byte for byte.
SettingsRecord sampleRecord()
{
    SettingsRecord r;
    r.deadZone = 8;
    r.pwmType = 1;
    r.controlType = 0;
    r.speedNorm = 12340;
    r.reverseDir = true;
    r.deviceAddress = 3;
    r.hwAddress = false;
    r.timeToLeave = 350;
    r.kp = 1.5;
    r.ki = 0.123;
    // The angle brackets check escaping: the expected output shows "<" written as "&lt;" while ">"
    // is left as is.
    r.motorName = QStringLiteral("Test <motor> 1");
    // The motor block comes from sampleMotor; motorElements compares parsed params against the
    // same struct, so both tests share its values.
    r.motor = sampleMotor();
    return r;
}

// Builds a minimal settings document with raw fragments. pwmInput and motion go inside their own
// elements, while motor is added as given, so it must carry its own <motor> tags. Example:
// settings("<kp>2</kp>") gives
// <settings><pwm_input><kp>2</kp></pwm_input><motion></motion></settings>.
QByteArray settings(const char *pwmInput, const char *motion = "", const char *motor = "")
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<settings><pwm_input>") +
           pwmInput + "</pwm_input><motion>" + motion + "</motion>" + motor + "</settings>\n";
}

} // namespace

// QTest runs each private slot below in turn; a slot whose name ends in `_data` supplies rows for
// the slot of the same name without the suffix.
class TestParamsSettingsFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesTheDomText_data();
    void writesTheDomText();
    void readsEveryKnownElement();
    void readsOneElement_data();
    void readsOneElement();
    void deviceAddressFollowsFileOrder_data();
    void deviceAddressFollowsFileOrder();
    void pageRulesApplyInFileOrder();
    void clampsToTheWidgetRanges();
    void foreignRootChangesNothing();
    void badFilesAreRejectedWhole_data();
    void badFilesAreRejectedWhole();
    void motorElements_data();
    void motorElements();
    void roundTrip();
    void deviceWordsRoundTrip();
    void recordClampsToRanges();
};

// The writer indents one space per level and writes booleans as 1 or 0. It writes only dead_zone,
// pwm_type, control_type and speed_norm under pwm_input, and reverse, device_address, hw_address,
// ttl, kp and kff under motion. The record's ki is written as kff. A motor block is always
// written.
void TestParamsSettingsFile::writesTheDomText_data()
{
    QTest::addColumn<SettingsRecord>("record");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("page and motor") << sampleRecord()
                                    << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                                  "<settings>\n"
                                                  " <pwm_input>\n"
                                                  "  <dead_zone>8</dead_zone>\n"
                                                  "  <pwm_type>1</pwm_type>\n"
                                                  "  <control_type>0</control_type>\n"
                                                  "  <speed_norm>12340</speed_norm>\n"
                                                  " </pwm_input>\n"
                                                  " <motion>\n"
                                                  "  <reverse>1</reverse>\n"
                                                  "  <device_address>3</device_address>\n"
                                                  "  <hw_address>0</hw_address>\n"
                                                  "  <ttl>350</ttl>\n"
                                                  "  <kp>1.5</kp>\n"
                                                  "  <kff>0.123</kff>\n"
                                                  " </motion>\n"
                                                  " <motor>\n"
                                                  "  <name>Test &lt;motor> 1</name>\n"
                                                  "  <params>\n"
                                                  "   <rs>0.0421</rs>\n"
                                                  "   <ls_q>1.5e-05</ls_q>\n"
                                                  "   <ls_d>1.25e-05</ls_d>\n"
                                                  "   <flux>0.00312</flux>\n"
                                                  "   <max_i>400</max_i>\n"
                                                  "   <max_v>252</max_v>\n"
                                                  "   <max_f>2939</max_f>\n"
                                                  "   <id_res>1500</id_res>\n"
                                                  "   <pole_pairs>7</pole_pairs>\n"
                                                  "  </params>\n"
                                                  " </motor>\n"
                                                  "</settings>\n");

    // An empty name and a zeroed motor still produce a full motor element with an empty name and
    // nine zero params.
    SettingsRecord noMotor = sampleRecord();
    noMotor.motorName.clear();
    noMotor.motor = MOTOR_TOTAL{};
    noMotor.hwAddress = true;
    // 2/3 shows that reals are written with six significant digits, here 0.666667.
    noMotor.kp = 2.0 / 3.0;
    QTest::newRow("no motor") << noMotor
                              << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                            "<settings>\n"
                                            " <pwm_input>\n"
                                            "  <dead_zone>8</dead_zone>\n"
                                            "  <pwm_type>1</pwm_type>\n"
                                            "  <control_type>0</control_type>\n"
                                            "  <speed_norm>12340</speed_norm>\n"
                                            " </pwm_input>\n"
                                            " <motion>\n"
                                            "  <reverse>1</reverse>\n"
                                            "  <device_address>3</device_address>\n"
                                            "  <hw_address>1</hw_address>\n"
                                            "  <ttl>350</ttl>\n"
                                            "  <kp>0.666667</kp>\n"
                                            "  <kff>0.123</kff>\n"
                                            " </motion>\n"
                                            " <motor>\n"
                                            "  <name></name>\n"
                                            "  <params>\n"
                                            "   <rs>0</rs>\n"
                                            "   <ls_q>0</ls_q>\n"
                                            "   <ls_d>0</ls_d>\n"
                                            "   <flux>0</flux>\n"
                                            "   <max_i>0</max_i>\n"
                                            "   <max_v>0</max_v>\n"
                                            "   <max_f>0</max_f>\n"
                                            "   <id_res>0</id_res>\n"
                                            "   <pole_pairs>0</pole_pairs>\n"
                                            "  </params>\n"
                                            " </motor>\n"
                                            "</settings>\n");
}

void TestParamsSettingsFile::writesTheDomText()
{
    QFETCH(SettingsRecord, record);
    QFETCH(QByteArray, expected);
    // An exact byte comparison, so any change to whitespace, element order or number format fails
    // this test.
    QCOMPARE(SettingsFile::write(record), expected);
}

// Each of the 19 known elements (ten under pwm_input, nine under motion) appears once, along with
// one unknown element that must leave the counts and the record alone.
void TestParamsSettingsFile::readsEveryKnownElement()
{
    const QByteArray text = settings(
        "<low_level>900</low_level><center_level>1400</center_level><high_level>2100</high_level>"
        "<dead_zone>12</dead_zone><pwm_type>1</pwm_type><control_type>0</control_type>"
        "<speed_norm>5000</speed_norm><scale>0.75</scale><digital_control>1</digital_control>"
        "<analog_control>0</analog_control>",
        "<acceleration>5500</acceleration><brake_intesity>2</brake_intesity>"
        "<brake_enable>1</brake_enable><reverse>1</reverse><hw_address>0</hw_address>"
        "<device_address>6</device_address><ttl>600</ttl><kp>3.25</kp><kff>0.5</kff>"
        "<unknown>9</unknown>");
    const SettingsFile::ReadResult r = SettingsFile::read(text);
    QVERIFY(r.ok());
    QCOMPARE(r.foreignRoots, 0);
    QCOMPARE(r.clamped, 0);
    // One bit per known element: (1 << 19) - 1 = 0x7FFFF, meaning all 19 were seen.
    QCOMPARE(r.present, quint32((1u << 19) - 1));
    const SettingsRecord &s = r.record;
    QCOMPARE(s.pwmLow, 900);
    QCOMPARE(s.pwmCenter, 1400);
    QCOMPARE(s.pwmHigh, 2100);
    QCOMPARE(s.deadZone, 12);
    QCOMPARE(s.pwmType, 1);
    QCOMPARE(s.controlType, 0);
    QCOMPARE(s.speedNorm, 5000);
    QCOMPARE(s.scale, 0.75);
    QCOMPARE(s.digitalControl, true);
    QCOMPARE(s.analogControl, false);
    QCOMPARE(s.acceleration, 5500);
    QCOMPARE(s.brakeIntensity, 2);
    QCOMPARE(s.brakeEnable, true);
    QCOMPARE(s.reverseDir, true);
    QCOMPARE(s.hwAddress, false);
    QCOMPARE(s.deviceAddress, 6);
    QCOMPARE(s.timeToLeave, 600);
    QCOMPARE(s.kp, 3.25);
    // The kff element lands in the record's ki field.
    QCOMPARE(s.ki, 0.5);
    QCOMPARE(r.hasMotorName, false);
    // No motor element in the text, so neither motor flag is set.
    QCOMPARE(r.hasMotorParams, false);
}

// Each row reads one element and names the field to check. Integers parse in base 10 only.
// Unparsable or NaN values become 0. An element with a wrong case or a wrong parent is skipped and
// the field keeps its default.
void TestParamsSettingsFile::readsOneElement_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("value");

    QTest::newRow("ki fills the gain") << settings("", "<ki>1.75</ki>") << "ki" << 1.75;
    QTest::newRow("kff fills the gain") << settings("", "<kff>1.5</kff>") << "ki" << 1.5;
    QTest::newRow("acceleration 1000: slider 0")
        << settings("", "<acceleration>1000</acceleration>") << "slider" << 0.0;
    // Acceleration 3500 and 3999 map to the same slider position, 5.
    QTest::newRow("acceleration 3500: slider 5")
        << settings("", "<acceleration>3500</acceleration>") << "slider" << 5.0;
    QTest::newRow("acceleration 3999: slider 5")
        << settings("", "<acceleration>3999</acceleration>") << "slider" << 5.0;
    // The int extremes land on the slider ends 0 and 18, so neither end wraps around.
    QTest::newRow("smallest int acceleration: slider 0")
        << settings("", "<acceleration>-2147483648</acceleration>") << "slider" << 0.0;
    QTest::newRow("largest int acceleration: slider 18")
        << settings("", "<acceleration>2147483647</acceleration>") << "slider" << 18.0;
    QTest::newRow("unparsable integer is 0")
        << settings("<speed_norm>12x</speed_norm>") << "speed_norm" << 0.0;
    QTest::newRow("integer in base 10 only")
        << settings("<speed_norm>0x10</speed_norm>") << "speed_norm" << 0.0;
    QTest::newRow("unparsable real is 0") << settings("", "<kp>abc</kp>") << "kp" << 0.0;
    QTest::newRow("not a number is 0") << settings("", "<kp>nan</kp>") << "kp" << 0.0;
    // Speed_Norm does not match, so speedNorm keeps its default of 1000.
    QTest::newRow("names are case-sensitive")
        << settings("<Speed_Norm>5000</Speed_Norm>") << "speed_norm" << 1000.0;
    // kp is a motion element, so inside pwm_input it is skipped and kp stays 0.
    QTest::newRow("element under the wrong parent is skipped")
        << settings("<kp>2</kp>") << "kp" << 0.0;
    // Duplicates are not errors; the later value replaces the earlier one.
    QTest::newRow("last of two wins")
        << settings("<speed_norm>2000</speed_norm><speed_norm>3000</speed_norm>") << "speed_norm"
        << 3000.0;
}

void TestParamsSettingsFile::readsOneElement()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, field);
    QFETCH(double, value);
    const SettingsFile::ReadResult r = SettingsFile::read(text);
    QVERIFY(r.ok());
    const SettingsRecord &s = r.record;
    // Any field name besides ki, slider and kp falls through to speedNorm. Integer fields are
    // widened to double so that every row can share the double value column.
    const double got = field == "ki"       ? s.ki
                       : field == "slider" ? SettingsRecord::accelerationSlider(s.acceleration)
                       : field == "kp"     ? s.kp
                                           : s.speedNorm;
    QCOMPARE(got, value);
}

// Per these rows, hw_address 1 makes the device address read-only from that point in the file, and
// hw_address 0 makes it writable again. A device_address is applied only if the field is writable
// when it is reached.
void TestParamsSettingsFile::deviceAddressFollowsFileOrder_data()
{
    QTest::addColumn<QByteArray>("motion");
    QTest::addColumn<bool>("startReadOnly");
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("readOnly");

    QTest::newRow("before hw_address 1: applied")
        << QByteArray("<device_address>5</device_address><hw_address>1</hw_address>") << false << 5
        << true;
    // The address comes after hw_address 1, so the page keeps its starting address of 2.
    QTest::newRow("after hw_address 1: ignored")
        << QByteArray("<hw_address>1</hw_address><device_address>5</device_address>") << false << 2
        << true;
    QTest::newRow("after hw_address 0 on a read-only field: applied")
        << QByteArray("<hw_address>0</hw_address><device_address>5</device_address>") << true << 5
        << false;
    // Without an hw_address element the page's own read-only state decides, and here it blocks the
    // address.
    QTest::newRow("alone on a read-only field: ignored")
        << QByteArray("<device_address>5</device_address>") << true << 2 << true;
}

void TestParamsSettingsFile::deviceAddressFollowsFileOrder()
{
    QFETCH(QByteArray, motion);
    QFETCH(bool, startReadOnly);
    QFETCH(int, address);
    QFETCH(bool, readOnly);
    const SettingsFile::ReadResult r = SettingsFile::read(settings("", motion.constData()));
    QVERIFY(r.ok());
    // page stands for the values already shown; applyTo replays the read steps onto it in file
    // order.
    SettingsRecord page;
    page.deviceAddress = 2;
    page.hwAddress = startReadOnly;
    QCOMPARE(r.applyTo(page), 0);
    QCOMPARE(page.deviceAddress, address);
    QCOMPARE(page.hwAddress, readOnly);
}

void TestParamsSettingsFile::pageRulesApplyInFileOrder()
{
    // A new control type resets the gain to its default; a gain read after it stays.
    SettingsRecord page;
    // The page starts on control type 1, so reading control type 0 is a change and resets ki to
    // its default of 0.
    page.controlType = 1;
    page.ki = 1.5;
    SettingsFile::read(settings("<control_type>0</control_type>")).applyTo(page);
    QCOMPARE(page.ki, 0.0);
    page.controlType = 1;
    page.ki = 1.5;
    // Reading the same control type the page already has is not a change, so ki is left at 1.5.
    SettingsFile::read(settings("<control_type>1</control_type>")).applyTo(page);
    QCOMPARE(page.ki, 1.5);
    // ki is read after control_type here, so the reset happens first and 3.5 survives.
    SettingsFile::read(settings("<control_type>0</control_type>", "<ki>3.5</ki>")).applyTo(page);
    QCOMPARE(page.ki, 3.5);

    // Clearing a control source sets the other; at least one stays set.
    page.analogControl = true;
    // Only analog is set at the start, so clearing it must turn digital on.
    page.digitalControl = false;
    SettingsFile::read(settings("<analog_control>0</analog_control>")).applyTo(page);
    QCOMPARE(page.analogControl, false);
    QCOMPARE(page.digitalControl, true);
    // Replayed in order: clearing analog sets digital, then clearing digital sets analog back,
    // which ends analog on and digital off.
    SettingsFile::read(settings("<analog_control>0</analog_control>"
                                "<digital_control>0</digital_control>"))
        .applyTo(page);
    QCOMPARE(page.analogControl, true);
    QCOMPARE(page.digitalControl, false);
}

// Eleven out-of-range inputs plus an in-range high_level. Ten are clamped: kff 2.5 is in range and
// is not counted. Per the results, dead_zone has a minimum of 5, speed_norm a maximum of 40950,
// ttl a maximum of 3150 and device_address a maximum of 7.
void TestParamsSettingsFile::clampsToTheWidgetRanges()
{
    const SettingsFile::ReadResult r = SettingsFile::read(
        settings("<low_level>100</low_level><dead_zone>0</dead_zone><pwm_type>7</pwm_type>"
                 "<speed_norm>99999</speed_norm><scale>-1</scale><high_level>2000</high_level>",
                 "<acceleration>900000</acceleration><brake_intesity>-4</brake_intesity>"
                 "<device_address>9</device_address><ttl>4000</ttl><kp>70</kp><kff>2.5</kff>"));
    QVERIFY(r.ok());
    QCOMPARE(r.clamped, 10);
    const SettingsRecord &s = r.record;
    QCOMPARE(s.pwmLow, 800);
    QCOMPARE(s.deadZone, 5);
    QCOMPARE(s.pwmType, 1);
    QCOMPARE(s.speedNorm, 40950);
    QCOMPARE(s.scale, 0.0);
    QCOMPARE(s.pwmHigh, 2000);
    QCOMPARE(s.acceleration, 10000);
    // A negative brake intensity read from a file is clamped to 0; contrast recordClampsToRanges,
    // where -1 is kept.
    QCOMPARE(s.brakeIntensity, 0);
    QCOMPARE(s.deviceAddress, 7);
    QCOMPARE(s.timeToLeave, 3150);
    QCOMPARE(s.kp, SettingsRecord::GAIN_MAX);
    QCOMPARE(s.ki, 2.5); // a Kff of 2.5 fits its 16-bit field
}

// Only a settings root is read. Any other root counts as foreign and contributes nothing, not even
// its motor element, yet the read still counts as ok.
void TestParamsSettingsFile::foreignRootChangesNothing()
{
    const SettingsFile::ReadResult r = SettingsFile::read(
        "<?xml version=\"1.0\"?>\n<config><pwm_input><dead_zone>9</dead_zone></pwm_input>"
        "<motor><name>M</name></motor></config>\n");
    QVERIFY(r.ok());
    QCOMPARE(r.foreignRoots, 1);
    QCOMPARE(r.steps.size(), 0);
    QCOMPARE(r.present, 0u);
    QCOMPARE(r.hasMotorName, false);
}

// Every row must fail as a whole, with the error kind given in the row.
void TestParamsSettingsFile::badFilesAreRejectedWhole_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("error");

    const QByteArray good = SettingsFile::write(sampleRecord());
    const int malformed = int(SettingsFile::Error::Malformed);
    QTest::newRow("empty") << QByteArray() << malformed;
    QTest::newRow("not XML") << QByteArray("dead_zone=9\nkp=2\n") << malformed;
    // Keeps "<motor>" and the next five bytes, so the text ends inside the name start tag.
    QTest::newRow("truncated") << good.left(good.indexOf("<motor>") + 12) << malformed;
    QTest::newRow("unclosed element after good values")
        << settings("<dead_zone>9</dead_zone><pwm_type>1").replace("</pwm_input>", "") << malformed;
    QTest::newRow("undeclared entity") << settings("<dead_zone>&nine;</dead_zone>") << malformed;
    // Four nested entities, each ten times the last, would expand to 10000 characters. Any
    // declared entity is rejected, whatever its size.
    QTest::newRow("billion laughs")
        << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE settings [\n"
                      " <!ENTITY a \"aaaaaaaaaa\">\n"
                      " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
                      " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
                      " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
                      "]>\n<settings><motor><name>&d;</name></motor></settings>\n")
        << int(SettingsFile::Error::EntityDeclarations);
    QByteArray huge = good;
    // Adding MAX_SIZE spaces to a valid file pushes it past the limit by the size of the file
    // itself.
    huge.insert(huge.indexOf("</settings>"), QByteArray(SettingsFile::MAX_SIZE, ' '));
    QTest::newRow("over 1 MiB") << huge << int(SettingsFile::Error::TooLarge);
}

void TestParamsSettingsFile::badFilesAreRejectedWhole()
{
    QFETCH(QByteArray, text);
    QFETCH(int, error);
    const SettingsFile::ReadResult r = SettingsFile::read(text);
    QCOMPARE(int(r.error), error);
    // Every failure must come with a non-empty detail text.
    QVERIFY(!r.errorDetail.isEmpty());
    // The checks below confirm that nothing partial leaks out of a rejected read: no steps, no
    // motor data, no foreign-root count.
    QCOMPARE(r.steps.size(), 0);
    QCOMPARE(r.hasMotorName || r.hasMotorParams, false);
    QCOMPARE(r.foreignRoots, 0);
}

// Children of params may come in any order: ls_d before ls_q still fills the same struct. Element
// names are case-sensitive, so Name is ignored.
void TestParamsSettingsFile::motorElements_data()
{
    QTest::addColumn<QByteArray>("motor");
    QTest::addColumn<bool>("hasName");
    QTest::addColumn<bool>("hasParams");
    QTest::addColumn<QString>("name");

    QTest::newRow("name and params")
        << QByteArray("<motor><name>M1</name><params><rs>0.0421</rs><ls_d>1.25e-05</ls_d>"
                      "<ls_q>1.5e-05</ls_q><flux>0.00312</flux><max_i>400</max_i>"
                      "<max_v>252</max_v><max_f>2939</max_f><id_res>1500</id_res>"
                      "<pole_pairs>7</pole_pairs></params></motor>")
        << true << true << "M1";
    QTest::newRow("params only")
        << QByteArray("<motor><params><rs>0.0421</rs><ls_d>1.25e-05</ls_d><ls_q>1.5e-05</ls_q>"
                      "<flux>0.00312</flux><max_i>400</max_i><max_v>252</max_v>"
                      "<max_f>2939</max_f><id_res>1500</id_res><pole_pairs>7</pole_pairs>"
                      "</params></motor>")
        << false << true << "";
    QTest::newRow("name only") << QByteArray("<motor><name>M2</name></motor>") << true << false
                               << "M2";
    QTest::newRow("neither") << QByteArray("<motor><Name>M3</Name></motor>") << false << false
                             << "";
}

void TestParamsSettingsFile::motorElements()
{
    QFETCH(QByteArray, motor);
    QFETCH(bool, hasName);
    QFETCH(bool, hasParams);
    QFETCH(QString, name);
    const SettingsFile::ReadResult r = SettingsFile::read(settings("", "", motor.constData()));
    QVERIFY(r.ok());
    QCOMPARE(r.hasMotorName, hasName);
    QCOMPARE(r.hasMotorParams, hasParams);
    QCOMPARE(r.motorName, name);
    // A motor that was not read must equal a value-initialized MOTOR_TOTAL byte for byte.
    const MOTOR_TOTAL expected = hasParams ? sampleMotor() : MOTOR_TOTAL{};
    QVERIFY(std::memcmp(&r.motor, &expected, sizeof expected) == 0);
    // One raw text is kept for each of the nine params children when params are present.
    QCOMPARE(r.motorParamTexts.size(), hasParams ? 9 : 0);
}

void TestParamsSettingsFile::roundTrip()
{
    SettingsRecord written = sampleRecord();
    // Sets a non-default control type and gain so the round trip also checks these fields.
    written.controlType = 1;
    written.ki = 1.37;
    const SettingsFile::ReadResult r = SettingsFile::read(SettingsFile::write(written));
    QVERIFY(r.ok());
    QCOMPARE(r.clamped, 0);
    // The writer leaves out the PWM levels, scale, acceleration, brake and control-source fields,
    // so those come back as defaults and the expected record is built from the defaults.
    SettingsRecord expected; // the written elements over the defaults
    expected.deadZone = written.deadZone;
    expected.pwmType = written.pwmType;
    expected.controlType = written.controlType;
    expected.speedNorm = written.speedNorm;
    expected.reverseDir = written.reverseDir;
    expected.deviceAddress = written.deviceAddress;
    expected.hwAddress = written.hwAddress;
    expected.timeToLeave = written.timeToLeave;
    expected.kp = written.kp;
    expected.ki = written.ki;
    QVERIFY(r.record.samePwmIn(expected));
    QVERIFY(r.record.sameMotion(expected));
    QCOMPARE(r.motorName, written.motorName);
    QVERIFY(std::memcmp(&r.motor, &written.motor, sizeof written.motor) == 0);
}

// fromDevice scales the words. Per the results: PWM levels and speedNorm ×10 (100 to 1000, 1234 to
// 12340), scale /100 (55 to 0.55), acceleration ×100 (12 to 1200), timeToLeave ×50 (3 to 150),
// gains /1024. A brakeIntense word of 70 maps to slider position 1.
void TestParamsSettingsFile::deviceWordsRoundTrip()
{
    SET_PWM_IN_PARAMS pwm;
    // Zeroing the whole struct first, padding included, is what makes the memcmp checks below
    // meaningful.
    std::memset(&pwm, 0, sizeof pwm);
    pwm.pwmLow = 100;
    pwm.pwmCenter = 150;
    pwm.pwmHigh = 200;
    pwm.deadZone = 8;
    pwm.reserved1 = 5;
    pwm.pwmType = 1;
    pwm.digitalControl = 1;
    pwm.analogControl = 1;
    pwm.speedNorm = 1234;
    pwm.scale = 55;
    pwm.reserved2 = 0x1AB;
    SET_MOTION_PARAMS motion;
    std::memset(&motion, 0, sizeof motion);
    motion.acceleration = 12;
    motion.brakeIntense = 70;
    motion.brakeEnable = 1;
    motion.deviceAddress = 5;
    motion.hwAddress = 1;
    motion.timeToLeave = 3;
    motion.reserved = 0x15;
    motion.Kp = 1025;
    motion.Ki = 1001;

    const SettingsRecord r = SettingsRecord::fromDevice(pwm, motion);
    QCOMPARE(r.pwmLow, 1000);
    QCOMPARE(r.pwmCenter, 1500);
    QCOMPARE(r.speedNorm, 12340);
    QCOMPARE(r.scale, 0.55);
    QCOMPARE(r.acceleration, 1200);
    QCOMPARE(r.brakeIntensity, 1);
    QCOMPARE(r.timeToLeave, 150);
    QCOMPARE(r.kp, 1025.0 / 1024.0);

    // Every field comes from the record, the reserved bits from the base.
    SET_PWM_IN_PARAMS pwmBase;
    std::memset(&pwmBase, 0, sizeof pwmBase);
    pwmBase.reserved1 = pwm.reserved1;
    pwmBase.reserved2 = pwm.reserved2;
    SET_MOTION_PARAMS motionBase;
    std::memset(&motionBase, 0, sizeof motionBase);
    motionBase.reserved = motion.reserved;
    const SET_PWM_IN_PARAMS pwmBack = r.toPwmInParams(pwmBase);
    const SET_MOTION_PARAMS motionBack = r.toMotionParams(motionBase);
    QVERIFY(std::memcmp(&pwmBack, &pwm, sizeof pwm) == 0);
    QVERIFY(std::memcmp(&motionBack, &motion, sizeof motion) == 0);

    // A gain written with six digits comes back to the same word.
    SettingsRecord g = r;
    // 1001/1024 = 0.9775390625 is written as 0.977539. That times 1024 is about 1000.99994, so
    // plain truncation would give 1000; the conversion must still give 1001.
    g.ki = QString::number(r.ki, 'g', 6).toDouble();
    QVERIFY(g.ki * 1024.0 < 1001.0);
    QCOMPARE(uint32_t(g.toMotionParams(motion).Ki), 1001u);
    // A brake intensity that is no slider position keeps the base's.
    g.brakeIntensity = -1;
    motionBase.brakeIntense = 60;
    QCOMPARE(uint32_t(g.toMotionParams(motionBase).brakeIntense), 60u);
}

void TestParamsSettingsFile::recordClampsToRanges()
{
    SettingsRecord r;
    // A default record is already in range, so nothing is counted.
    QCOMPARE(r.clampToRanges(), 0);
    r.pwmLow = 0;
    r.deadZone = 31;
    r.acceleration = 25500;
    r.brakeIntensity = -1; // no slider position: kept
    r.deviceAddress = 9;
    // A NaN gain is replaced with 0 and counted as a clamp.
    r.kp = std::numeric_limits<double>::quiet_NaN();
    r.controlType = 0;
    r.ki = 70.0;
    // Six fields change: pwmLow, deadZone, acceleration, deviceAddress, kp and ki. brakeIntensity
    // -1 is kept and not counted.
    QCOMPARE(r.clampToRanges(), 6);
    QCOMPARE(r.pwmLow, 800);
    QCOMPARE(r.deadZone, 20);
    QCOMPARE(r.acceleration, 10000);
    QCOMPARE(r.brakeIntensity, -1);
    QCOMPARE(r.deviceAddress, 7);
    QCOMPARE(r.kp, 0.0);
    QCOMPARE(r.ki, SettingsRecord::GAIN_MAX);
    // A second call finds nothing to change, so clamping is idempotent.
    QCOMPARE(r.clampToRanges(), 0);
}

// Builds main with a QCoreApplication and no GUI. The .moc include below is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestParamsSettingsFile)
#include "tst_params_settingsfile.moc"
