// The comparison of a settings file with the controller: which fields differ,
// named and shown as the pages show them.

#include "params/SettingsDiff.h"
#include "params/SettingsFile.h"

#include "SampleMotor.h"

#include <QtTest>
#include <functional>

using Side = SettingsDiff::Side;
using Change = std::function<void(Side &)>;
// Registers the std::function type so it can serve as a QTest data column.
Q_DECLARE_METATYPE(Change)

namespace {

// A controller as the device model holds it after reading: every field
// distinct from what the rows below set.
Side controllerSide()
{
    Side s;
    s.pwmIn.pwmLow = 100;
    s.pwmIn.pwmCenter = 150;
    s.pwmIn.pwmHigh = 200;
    s.pwmIn.deadZone = 15;
    s.pwmIn.pwmType = 0;
    s.pwmIn.controlType = 1;
    s.pwmIn.digitalControl = 0;
    s.pwmIn.analogControl = 1;
    s.pwmIn.speedNorm = 1000;
    s.pwmIn.scale = 100;
    s.motion.acceleration = 10;
    s.motion.brakeIntense = 50;
    s.motion.brakeEnable = 0;
    s.motion.reverseDir = 0;
    s.motion.deviceAddress = 1;
    s.motion.hwAddress = 0;
    s.motion.timeToLeave = 3;
    s.motion.Kp = 1024;
    s.motion.Ki = 1280;
    s.hasMotor = true;
    s.motorName = QStringLiteral("Bench");
    s.motor = sampleMotor();
    return s;
}

// Builds a settings record from the two words as read; this is the base onto which file values are
// applied.
SettingsRecord recordOf(const Side &s)
{
    return SettingsRecord::fromDevice(s.pwmIn, s.motion);
}

} // namespace

class TestParamsSettingsDiff : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyField_data();
    void everyField();
    void equalSidesDifferInNothing();
    void motorIsComparedByItsParameters();
    void writtenLeavesUnchangedGroupsAsRead();
    void fileValuesShowAsWritten_data();
    void fileValuesShowAsWritten();
};

void TestParamsSettingsDiff::everyField_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("controller");
    QTest::addColumn<QString>("file");

    // before is the text expected for the controller side and after the text for the changed side.
    auto row = [](const char *name, Change c, const char *key, const char *field, const char *unit,
                  const char *before, const char *after) {
        QTest::newRow(name) << c << key << field << unit << before << after;
    };
    // PWM levels show × 10 in microseconds: 100 → 1000 and 110 → 1100.
    row(
        "low", [](Side &s) { s.pwmIn.pwmLow = 110; }, "low_level", "Low", "us", "1000", "1100");
    row(
        "center", [](Side &s) { s.pwmIn.pwmCenter = 155; }, "center_level", "Center", "us", "1500",
        "1550");
    row(
        "high", [](Side &s) { s.pwmIn.pwmHigh = 190; }, "high_level", "High", "us", "2000", "1900");
    row(
        "dead zone", [](Side &s) { s.pwmIn.deadZone = 9; }, "dead_zone", "Dead zone", "%", "15",
        "9");
    // pwmType 0 shows Unipolar and 1 shows Bipolar. The on/off flags below show off for 0 and on
    // for 1.
    row(
        "pwm type", [](Side &s) { s.pwmIn.pwmType = 1; }, "pwm_type", "PWM type", "", "Unipolar",
        "Bipolar");
    row(
        "digital", [](Side &s) { s.pwmIn.digitalControl = 1; }, "digital_control",
        "Digital control", "", "off", "on");
    row(
        "analog", [](Side &s) { s.pwmIn.analogControl = 0; }, "analog_control", "Analog control",
        "", "on", "off");
    // Speed norm shows × 10: 1000 → 10000 rpm. Scale shows ÷ 100 with two decimals: 100 → 1.00 and
    // 55 → 0.55.
    row(
        "speed norm", [](Side &s) { s.pwmIn.speedNorm = 1234; }, "speed_norm", "Max Speed", "rpm",
        "10000", "12340");
    row(
        "scale", [](Side &s) { s.pwmIn.scale = 55; }, "scale", "Scale", "", "1.00", "0.55");
    // Acceleration shows × 100: 10 → 1000 rpm/s.
    row(
        "acceleration", [](Side &s) { s.motion.acceleration = 35; }, "acceleration", "Acceleration",
        "rpm/s", "1000", "3500");
    row(
        "brake intensity", [](Side &s) { s.motion.brakeIntense = 90; }, "brake_intesity",
        "Brake intensity", "%", "50", "90");
    // A percentage the slider has no position for is shown as stored.
    row(
        "brake intensity off the slider", [](Side &s) { s.motion.brakeIntense = 60; },
        "brake_intesity", "Brake intensity", "%", "50", "60");
    row(
        "brake", [](Side &s) { s.motion.brakeEnable = 1; }, "brake_enable", "Brake", "", "off",
        "on");
    row(
        "reverse", [](Side &s) { s.motion.reverseDir = 1; }, "reverse", "Reverse direction", "",
        "off", "on");
    row(
        "device address", [](Side &s) { s.motion.deviceAddress = 6; }, "device_address",
        "Device address", "", "1", "6");
    row(
        "hardware address", [](Side &s) { s.motion.hwAddress = 1; }, "hw_address",
        "Address from the hardware", "", "off", "on");
    // Time to leave shows × 50: 3 → 150 ms and 7 → 350 ms.
    row(
        "time to leave", [](Side &s) { s.motion.timeToLeave = 7; }, "ttl", "Time to leave", "ms",
        "150", "350");
    // Gains show ÷ 1024 to four decimals: 1024 → 1.0000 and 333 → 0.3252. Because controlType is 1
    // here, the second gain is named Kff.
    row(
        "kp", [](Side &s) { s.motion.Kp = 333; }, "kp", "Controller Kp", "", "1.0000", "0.3252");
    // One step of 1/1024 shows.
    row(
        "kff one step", [](Side &s) { s.motion.Ki = 1281; }, "kff", "Controller Kff", "", "1.2500",
        "1.2510");

    // Motor floats show as their shortest form, so 0.05f shows 0.05.
    row(
        "motor rs", [](Side &s) { s.motor.Rs = 0.05f; }, "rs", "Rs", "Ohm", "0.0421", "0.05");
    row(
        "motor ls_d", [](Side &s) { s.motor.Ls_d = 2e-5f; }, "ls_d", "Ls_d", "H", "1.25e-05",
        "2e-05");
    row(
        "motor ls_q", [](Side &s) { s.motor.Ls_q = 2.5e-5f; }, "ls_q", "Ls_q", "H", "1.5e-05",
        "2.5e-05");
    row(
        "motor flux", [](Side &s) { s.motor.Flux = 0.004f; }, "flux", "Flux", "V/Hz", "0.00312",
        "0.004");
    row(
        "motor max current", [](Side &s) { s.motor.maxMotorCurrent = 255; }, "max_i", "Max I", "A",
        "40.0", "25.5");
    row(
        "motor max voltage", [](Side &s) { s.motor.voltage_scale = 168; }, "max_v", "Max U", "V",
        "25.2", "16.8");
    row(
        "motor max frequency", [](Side &s) { s.motor.maxFrequency = 900; }, "max_f", "Max f", "Hz",
        "2939", "900");
    row(
        "motor resistance current", [](Side &s) { s.motor.indResCurrent = 250; }, "id_res", "Res I",
        "A", "15.00", "2.50");
    row(
        "motor pole pairs", [](Side &s) { s.motor.polePairs = 12; }, "pole_pairs", "Pp", "", "7",
        "12");
}

void TestParamsSettingsDiff::everyField()
{
    QFETCH(Change, change);
    QFETCH(QString, key);
    QFETCH(QString, field);
    QFETCH(QString, unit);
    QFETCH(QString, controller);
    QFETCH(QString, file);

    const Side before = controllerSide();
    Side after = before;
    // Only the one field named by the row is changed on the after side.
    change(after);
    const QVector<SettingsChange> changes = SettingsDiff::compare(before, after);
    // A motor parameter brings the motor's name along, first.
    const bool motor = changes.value(0).key == QLatin1String("motor");
    // A row changes one field, so the only possible extra entry is the motor's name.
    QCOMPARE(changes.size(), motor ? 2 : 1);
    if (motor) {
        QCOMPARE(changes.first().key, QStringLiteral("motor"));
        QCOMPARE(changes.first().controller, QStringLiteral("Bench"));
    }
    const SettingsChange &c = changes.last();
    QCOMPARE(c.key, key);
    QCOMPARE(c.field, field);
    QCOMPARE(c.unit, unit);
    QCOMPARE(c.controller, controller);
    QCOMPARE(c.file, file);

    // The other way round, the two values swap.
    const QVector<SettingsChange> back = SettingsDiff::compare(after, before);
    QCOMPARE(back.last().controller, file);
    QCOMPARE(back.last().file, controller);
}

void TestParamsSettingsDiff::equalSidesDifferInNothing()
{
    const Side s = controllerSide();
    QVERIFY(SettingsDiff::compare(s, s).isEmpty());

    // Switching to voltage control names the gain by the file's type.
    Side voltage = s;
    // The control type shows Speed for 1 and Voltage for 0. With Ki changed from 1280 to 0, the
    // gain row takes its name from the after side: Ki rather than Kff.
    voltage.pwmIn.controlType = 0;
    voltage.motion.Ki = 0;
    const QVector<SettingsChange> changes = SettingsDiff::compare(s, voltage);
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(0).controller, QStringLiteral("Speed"));
    QCOMPARE(changes.at(0).file, QStringLiteral("Voltage"));
    QCOMPARE(changes.at(1).field, QStringLiteral("Controller Ki"));
}

void TestParamsSettingsDiff::motorIsComparedByItsParameters()
{
    const Side s = controllerSide();
    Side renamed = s;
    // Changing only the name, or the fields validData, fluxFrequency and idCurrent, yields no
    // change.
    renamed.motorName = QStringLiteral("Another name");
    // Fields a settings file does not carry are not compared.
    renamed.motor.validData = 3;
    renamed.motor.fluxFrequency = 40;
    renamed.motor.idCurrent = 77;
    QVERIFY(SettingsDiff::compare(s, renamed).isEmpty());

    // A float read back from six digits is the same value.
    Side reread = s;
    // Rs printed with six significant digits and read back, and Ls_q given with extra digits,
    // still compare equal.
    reread.motor.Rs = QString::number(double(s.motor.Rs), 'g', 6).toFloat();
    reread.motor.Ls_q = 1.50000001e-5f;
    QVERIFY(SettingsDiff::compare(s, reread).isEmpty());

    // Without a motor on one side (a file without one) the motor is not compared.
    Side noMotor = s;
    noMotor.hasMotor = false;
    noMotor.motor = MOTOR_TOTAL{};
    QVERIFY(SettingsDiff::compare(s, noMotor).isEmpty());

    Side other = s;
    other.motorName = QStringLiteral("Other");
    other.motor.polePairs = 6;
    other.motor.maxFrequency = 100;
    const QVector<SettingsChange> changes = SettingsDiff::compare(s, other);
    // Once parameters differ, the name change comes first with field Motor, followed by max_f and
    // then pole_pairs.
    QCOMPARE(changes.size(), 3);
    QCOMPARE(changes.at(0).field, QStringLiteral("Motor"));
    QCOMPARE(changes.at(0).file, QStringLiteral("Other"));
    QCOMPARE(changes.at(1).key, QStringLiteral("max_f"));
    QCOMPARE(changes.at(2).key, QStringLiteral("pole_pairs"));
}

void TestParamsSettingsDiff::writtenLeavesUnchangedGroupsAsRead()
{
    // A brake intensity the page cannot show stays as read while only the PWM
    // input changes; so do the words' reserved bits.
    Side s = controllerSide();
    s.motion.brakeIntense = 60;
    s.pwmIn.reserved2 = 5;
    SettingsRecord target = recordOf(s);
    target.deadZone = 10;
    // written() builds the sides the controller would hold after a write. The three flags as used
    // here are: PWM input written, motion written, and a writer that only sends full scale.
    const Side w = SettingsDiff::written(target, s.pwmIn, s.motion, true, false, false);
    // The off-slider intensity 60 and reserved2 = 5 survive, so dead_zone is the only difference.
    QCOMPARE(quint64(w.motion.brakeIntense), quint64(60));
    QCOMPARE(quint64(w.pwmIn.reserved2), quint64(5));
    const QVector<SettingsChange> changes = SettingsDiff::compare(s, w);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().key, QStringLiteral("dead_zone"));

    // Written, the motion word keeps that intensity too.
    const Side both = SettingsDiff::written(target, s.pwmIn, s.motion, true, true, false);
    // Writing the motion group as well still keeps 60, and the result still differs in one field.
    QCOMPARE(quint64(both.motion.brakeIntense), quint64(60));
    QCOMPARE(SettingsDiff::compare(s, both).size(), 1);

    // A writer that only sends full scale shows it, with the group written only.
    s.pwmIn.scale = 40;
    const Side full = SettingsDiff::written(target, s.pwmIn, s.motion, true, false, true);
    // Full scale shows only when the PWM group is written; left unwritten, the group keeps scale
    // 40 as read.
    QCOMPARE(quint64(full.pwmIn.scale), quint64(100));
    const Side untouched = SettingsDiff::written(target, s.pwmIn, s.motion, false, false, true);
    QCOMPARE(quint64(untouched.pwmIn.scale), quint64(40));
}

void TestParamsSettingsDiff::fileValuesShowAsWritten_data()
{
    QTest::addColumn<QByteArray>("motion");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("file"); // empty: no change
    // A gain exported with six digits is the controller's own.
    QTest::newRow("six-digit gain") << QByteArray("<kp>0.325195</kp>") << "kp" << QString();
    // 0.3257 × 1024 = 333.52, which rounds to 334 and shows as 334 / 1024 = 0.3262.
    QTest::newRow("gain off the grid") << QByteArray("<kp>0.3257</kp>") << "kp"
                                       << "0.3262";
    // 90 clamps to the largest 16-bit value, 65535 / 1024 = 63.9990.
    QTest::newRow("clamped gain") << QByteArray("<kp>90</kp>") << "kp"
                                  << "63.9990";
    // The address clamps to 7, and the acceleration clamps to 10000 rpm/s.
    QTest::newRow("clamped address")
        << QByteArray("<device_address>9</device_address>") << "device_address"
        << "7";
    QTest::newRow("clamped acceleration")
        << QByteArray("<acceleration>50000</acceleration>") << "acceleration"
        << "10000";
    // 370 ms truncates to 7 steps of 50, which shows as 350.
    QTest::newRow("time to leave in steps of 50") << QByteArray("<ttl>370</ttl>") << "ttl"
                                                  << "350";
    // With hardware address on, the file's device address 5 is not applied. Only hw_address
    // differs, even though the controller's address is 1.
    QTest::newRow("hardware address keeps the address")
        << QByteArray("<hw_address>1</hw_address><device_address>5</device_address>")
        << "hw_address"
        << "on";
}

void TestParamsSettingsDiff::fileValuesShowAsWritten()
{
    QFETCH(QByteArray, motion);
    QFETCH(QString, key);
    QFETCH(QString, file);
    Side s = controllerSide();
    // Kp 333 makes the gain rows above start from a value that is not on a round grid point.
    s.motion.Kp = 333;
    const SettingsFile::ReadResult read =
        SettingsFile::read("<settings><motion>" + motion + "</motion></settings>");
    QVERIFY(read.ok());
    const SettingsRecord base = recordOf(s);
    SettingsRecord target = base;
    read.applyTo(target);
    // A group counts as written only when the file changed that part of the record.
    const QVector<SettingsChange> changes = SettingsDiff::compare(
        s, SettingsDiff::written(target, s.pwmIn, s.motion, !target.samePwmIn(base),
                                 !target.sameMotion(base), false));
    if (file.isEmpty()) {
        QVERIFY(changes.isEmpty());
        return;
    }
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().key, key);
    QCOMPARE(changes.first().file, file);
}

QTEST_GUILESS_MAIN(TestParamsSettingsDiff)
#include "tst_params_settingsdiff.moc"
