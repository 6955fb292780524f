/*
 * Lists the settings that differ between two sides, such as the controller's words and a settings
 * file. Each field is turned into the text the operator sees, and the two texts are compared, so
 * raw values that display the same count as unchanged. Every change keeps a stable key, the page's
 * translated label, a unit and both texts. Motor parameters are compared only when both sides
 * carry a motor, and a row with the two motor names is put first. written() builds the side a
 * write would leave on the controller, so it can be compared with what is read back afterwards.
 */
#include "SettingsDiff.h"

#include <QCoreApplication>

namespace {

using Side = SettingsDiff::Side;

// The page's own labels, so a change reads as the field the operator knows.
QString page(const char *text)
{
    // Uses the page's translation context, so a label is translated exactly as the page shows it.
    return QCoreApplication::translate("EscSettingsPage", text);
}

QString own(const char *text)
{
    return QCoreApplication::translate("SettingsDiff", text);
}

QString onOff(bool on)
{
    return on ? own(QT_TRANSLATE_NOOP("SettingsDiff", "on"))
              : own(QT_TRANSLATE_NOOP("SettingsDiff", "off"));
}

QString number(uint64_t value)
{
    return QString::number(qulonglong(value));
}

// Gains are 16-bit fields of 1/1024: the page's four decimals tell each apart.
QString gain(uint64_t raw)
{
    // A raw value of 1536 gives "1.5000", and a raw value of 1 gives "0.0010".
    return QString::number(double(raw) / 1024.0, 'f', 4);
}

QString real(float value)
{
    // Six significant digits, so two floats that differ only beyond the sixth digit count as
    // equal.
    return QString::number(double(value), 'g', 6);
}

QString tenths(uint64_t value)
{
    // A value of 125 gives "12.5".
    return QString::number(double(value) / 10.0, 'f', 1);
}

// label is a page string translated at compare time. A null label means the label is chosen from
// the file side's control type.
struct Field
{
    const char *key;
    const char *label; // EscSettingsPage's
    const char *unit;
    QString (*text)(const Side &);
};

// Rows come out in this order. Stored units are scaled for display: pwmLow 150 shows "1500" us,
// speedNorm 300 shows "3000" rpm, timeToLeave 4 shows "200" ms, and scale 100 shows "1.00".
const Field WORD_FIELDS[] = {
    {"low_level", QT_TRANSLATE_NOOP("EscSettingsPage", "Low"), "us",
     [](const Side &s) { return number(s.pwmIn.pwmLow * 10); }},
    {"center_level", QT_TRANSLATE_NOOP("EscSettingsPage", "Center"), "us",
     [](const Side &s) { return number(s.pwmIn.pwmCenter * 10); }},
    {"high_level", QT_TRANSLATE_NOOP("EscSettingsPage", "High"), "us",
     [](const Side &s) { return number(s.pwmIn.pwmHigh * 10); }},
    {"dead_zone", QT_TRANSLATE_NOOP("EscSettingsPage", "Dead zone"), "%",
     [](const Side &s) { return number(s.pwmIn.deadZone); }},
    {"pwm_type", QT_TRANSLATE_NOOP("EscSettingsPage", "PWM type"), "",
     [](const Side &s) {
         return s.pwmIn.pwmType ? page(QT_TRANSLATE_NOOP("EscSettingsPage", "Bipolar"))
                                : page(QT_TRANSLATE_NOOP("EscSettingsPage", "Unipolar"));
     }},
    {"control_type", QT_TRANSLATE_NOOP("EscSettingsPage", "Control type"), "",
     [](const Side &s) {
         return s.pwmIn.controlType ? page(QT_TRANSLATE_NOOP("EscSettingsPage", "Speed"))
                                    : page(QT_TRANSLATE_NOOP("EscSettingsPage", "Voltage"));
     }},
    {"speed_norm", QT_TRANSLATE_NOOP("EscSettingsPage", "Max Speed"), "rpm",
     [](const Side &s) { return number(s.pwmIn.speedNorm * 10); }},
    {"scale", QT_TRANSLATE_NOOP("EscSettingsPage", "Scale"), "",
     [](const Side &s) { return QString::number(double(s.pwmIn.scale) / 100.0, 'f', 2); }},
    {"digital_control", QT_TRANSLATE_NOOP("EscSettingsPage", "Digital control"), "",
     [](const Side &s) { return onOff(s.pwmIn.digitalControl); }},
    {"analog_control", QT_TRANSLATE_NOOP("EscSettingsPage", "Analog control"), "",
     [](const Side &s) { return onOff(s.pwmIn.analogControl); }},
    {"acceleration", QT_TRANSLATE_NOOP("EscSettingsPage", "Acceleration"), "rpm/s",
     [](const Side &s) { return number(s.motion.acceleration * 100); }},
    // Any stored percentage, also one the slider has no position for.
    {"brake_intesity", QT_TRANSLATE_NOOP("EscSettingsPage", "Brake intensity"), "%",
     [](const Side &s) { return number(s.motion.brakeIntense); }},
    {"brake_enable", QT_TRANSLATE_NOOP("EscSettingsPage", "Brake"), "",
     [](const Side &s) { return onOff(s.motion.brakeEnable); }},
    {"reverse", QT_TRANSLATE_NOOP("EscSettingsPage", "Reverse direction"), "",
     [](const Side &s) { return onOff(s.motion.reverseDir); }},
    {"device_address", QT_TRANSLATE_NOOP("EscSettingsPage", "Device address"), "",
     [](const Side &s) { return number(s.motion.deviceAddress); }},
    {"hw_address", QT_TRANSLATE_NOOP("SettingsDiff", "Address from the hardware"), "",
     [](const Side &s) { return onOff(s.motion.hwAddress); }},
    {"ttl", QT_TRANSLATE_NOOP("EscSettingsPage", "Time to leave"), "ms",
     [](const Side &s) { return number(s.motion.timeToLeave * 50); }},
    {"kp", QT_TRANSLATE_NOOP("EscSettingsPage", "Controller Kp"), "",
     [](const Side &s) { return gain(s.motion.Kp); }},
    // The label follows the control type (below).
    {"kff", nullptr, "", [](const Side &s) { return gain(s.motion.Ki); }},
};

struct MotorField
{
    const char *key; // the settings file's element
    const char *label;
    const char *unit;
    QString (*text)(const MOTOR_TOTAL &);
};

// The parameters a settings file carries, as the motor page names them.
const MotorField MOTOR_FIELDS[] = {
    {"rs", "Rs", "Ohm", [](const MOTOR_TOTAL &m) { return real(m.Rs); }},
    {"ls_d", "Ls_d", "H", [](const MOTOR_TOTAL &m) { return real(m.Ls_d); }},
    {"ls_q", "Ls_q", "H", [](const MOTOR_TOTAL &m) { return real(m.Ls_q); }},
    {"flux", "Flux", "V/Hz", [](const MOTOR_TOTAL &m) { return real(m.Flux); }},
    {"max_i", "Max I", "A", [](const MOTOR_TOTAL &m) { return tenths(m.maxMotorCurrent); }},
    {"max_v", "Max U", "V", [](const MOTOR_TOTAL &m) { return tenths(m.voltage_scale); }},
    {"max_f", "Max f", "Hz", [](const MOTOR_TOTAL &m) { return number(m.maxFrequency); }},
    {"id_res", "Res I", "A",
     [](const MOTOR_TOTAL &m) { return QString::number(double(m.indResCurrent) / 100.0, 'f', 2); }},
    {"pole_pairs", "Pp", "", [](const MOTOR_TOTAL &m) { return number(m.polePairs); }},
};

} // namespace

// A field whose two texts match is skipped, so an empty result means the page would show the same
// values for both sides.
QVector<SettingsChange> SettingsDiff::compare(const Side &controller, const Side &file)
{
    QVector<SettingsChange> changes;
    for (const Field &f : WORD_FIELDS) {
        const QString before = f.text(controller);
        const QString after = f.text(file);
        if (before == after)
            continue;
        const char *label = f.label;
        if (!label) {
            // The file side decides between Kff and Ki, so the row is named the way the page will
            // show the new setting.
            label = file.pwmIn.controlType ? QT_TRANSLATE_NOOP("EscSettingsPage", "Controller Kff")
                                           : QT_TRANSLATE_NOOP("EscSettingsPage", "Controller Ki");
        }
        changes.append(
            {QString::fromLatin1(f.key), page(label), QString::fromLatin1(f.unit), before, after});
    }
    // If either side has no motor, no motor rows are produced at all.
    if (controller.hasMotor && file.hasMotor)
        changes +=
            compareMotors(controller.motorName, controller.motor, file.motorName, file.motor);
    return changes;
}

// The motor names are not compared themselves. They only appear in the leading row, and only when
// at least one parameter differs.
QVector<SettingsChange> SettingsDiff::compareMotors(const QString &controllerName,
                                                    const MOTOR_TOTAL &controller,
                                                    const QString &fileName,
                                                    const MOTOR_TOTAL &file)
{
    QVector<SettingsChange> changes;
    for (const MotorField &f : MOTOR_FIELDS) {
        const QString before = f.text(controller);
        const QString after = f.text(file);
        if (before != after) {
            changes.append({QString::fromLatin1(f.key), QString::fromLatin1(f.label),
                            QString::fromLatin1(f.unit), before, after});
        }
    }
    // The same parameters under another name are the same motor.
    if (!changes.isEmpty()) {
        // prepend puts the row with the two names ahead of the parameter rows it explains.
        changes.prepend({QStringLiteral("motor"), own(QT_TRANSLATE_NOOP("SettingsDiff", "Motor")),
                         QString(), controllerName, fileName});
    }
    return changes;
}

// Starts from the controller's current words and replaces only the words that were actually
// written. A word that was not sent stays as the controller reports it. The target is converted
// with the controller's word passed as the base.
SettingsDiff::Side SettingsDiff::written(const SettingsRecord &target,
                                         const SET_PWM_IN_PARAMS &controllerPwmIn,
                                         const SET_MOTION_PARAMS &controllerMotion,
                                         bool pwmInWritten, bool motionWritten, bool fullScaleOnly)
{
    Side s;
    s.pwmIn = controllerPwmIn;
    s.motion = controllerMotion;
    if (pwmInWritten) {
        s.pwmIn = target.toPwmInParams(controllerPwmIn);
        // With fullScaleOnly, the written scale is forced to 100, which displays as "1.00",
        // whatever the target holds.
        if (fullScaleOnly)
            s.pwmIn.scale = 100;
    }
    if (motionWritten)
        s.motion = target.toMotionParams(controllerMotion);
    return s;
}
