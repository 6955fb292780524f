/*
 * Reads and writes the settings XML. writeFile builds a `settings` root with `pwm_input`, `motion`
 * and `motor` groups from a SettingsRecord, and adds the raw words in hexadecimal only for a
 * backup. read first runs check over the whole text with a stream reader, testing size, entity
 * declarations and well-formedness. It then parses the text into a DOM and walks each `settings`
 * root: known elements become Steps through the PWM_INPUT and MOTION tables, while the motor and
 * `word` elements fill their own ReadResult fields. Parsing applies nothing; applyTo replays the
 * steps in file order onto a record, clamping each to its widget range, and read does this once
 * onto a default record.
 */
#include "SettingsFile.h"

#include <QDomDocument>
#include <QXmlStreamReader>
#include <cmath>
#include <cstring>

namespace {

// How an element's text becomes a value: a decimal integer, any real, or a flag that is 1 for any
// nonzero integer; every kind is carried as a double so one Step type holds them all.
enum class Kind { Int, Real, Flag };

// One row of a lookup table: the element tag and the Field and Kind it is read as.
struct Known
{
    const char *tag;
    SettingsFile::Field field;
    Kind kind;
};

// Tags read under `pwm_input`; a child whose tag is not listed produces no step and no `present`
// bit.
const Known PWM_INPUT[] = {
    {"low_level", SettingsFile::LowLevel, Kind::Int},
    {"center_level", SettingsFile::CenterLevel, Kind::Int},
    {"high_level", SettingsFile::HighLevel, Kind::Int},
    {"dead_zone", SettingsFile::DeadZone, Kind::Int},
    {"pwm_type", SettingsFile::PwmType, Kind::Int},
    {"control_type", SettingsFile::ControlType, Kind::Int},
    {"speed_norm", SettingsFile::SpeedNorm, Kind::Int},
    {"scale", SettingsFile::Scale, Kind::Real},
    {"analog_control", SettingsFile::AnalogControl, Kind::Flag},
    {"digital_control", SettingsFile::DigitalControl, Kind::Flag},
};

// Tags read under `motion`. Both `ki` and `kff` map to KiKff, so either sets the gain, and when
// both appear the later one in the file wins because steps apply in order.
const Known MOTION[] = {
    {"acceleration", SettingsFile::Acceleration, Kind::Int},
    {"brake_intesity", SettingsFile::BrakeIntensity, Kind::Int},
    {"brake_enable", SettingsFile::BrakeEnable, Kind::Flag},
    {"reverse", SettingsFile::Reverse, Kind::Flag},
    {"hw_address", SettingsFile::HwAddress, Kind::Flag},
    {"device_address", SettingsFile::DeviceAddress, Kind::Int},
    {"ttl", SettingsFile::TimeToLeave, Kind::Int},
    {"kp", SettingsFile::Kp, Kind::Real},
    {"ki", SettingsFile::KiKff, Kind::Real},
    {"kff", SettingsFile::KiKff, Kind::Real},
};

// Six significant digits in the shortest of fixed or exponent form, e.g. 1.25 becomes "1.25" and
// 1.27 becomes "1.27".
QString real(double value)
{
    return QString::number(value, 'g', 6);
}

// Text that does not parse, or is no finite number, counts as 0.
double parseReal(const QString &text)
{
    const double v = text.toDouble();
    return std::isfinite(v) ? v : 0.0;
}

// The same rule for the motor's float parameters: text that does not parse, or is not finite as a
// float, counts as 0.
float parseFloat(const QString &text)
{
    const float v = text.toFloat();
    return std::isfinite(v) ? v : 0.0f;
}

// Int and Flag parse base 10 only, so "0x10" or "1.5" fail and give 0; a Flag is 1 for any other
// nonzero integer such as "2" or "-1".
double parse(Kind kind, const QString &text)
{
    switch (kind) {
    case Kind::Int:
        return text.toInt(nullptr, 10);
    case Kind::Flag:
        return text.toInt(nullptr, 10) != 0 ? 1.0 : 0.0;
    case Kind::Real:
        return parseReal(text);
    }
    return 0.0;
}

// Appends one Step per recognised child in document order and sets its bit in `present`. A
// repeated element adds a step each time, so the last one applied wins.
template <size_t N>
void readGroup(const QDomElement &group, const Known (&known)[N], SettingsFile::ReadResult &r)
{
    for (QDomElement e = group.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString tag = e.tagName();
        for (const Known &k : known) {
            if (tag == QLatin1String(k.tag)) {
                r.steps.append({k.field, parse(k.kind, e.text())});
                r.present |= k.field;
                break;
            }
        }
    }
}

// Sets each known parameter directly on r.motor, so a repeated tag overwrites the earlier one.
// Integer fields are narrowed by the casts, e.g. max_i "70000" becomes 70000 - 65536 = 4464, and
// id_res keeps its low 12 bits (5000 & 0xFFF = 904).
void readMotorParams(const QDomElement &params, SettingsFile::ReadResult &r)
{
    MOTOR_TOTAL &m = r.motor;
    for (QDomElement e = params.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString tag = e.tagName();
        const QString text = e.text();
        if (tag == QLatin1String("rs"))
            m.Rs = parseFloat(text);
        else if (tag == QLatin1String("ls_d"))
            m.Ls_d = parseFloat(text);
        else if (tag == QLatin1String("ls_q"))
            m.Ls_q = parseFloat(text);
        else if (tag == QLatin1String("flux"))
            m.Flux = parseFloat(text);
        else if (tag == QLatin1String("max_i"))
            m.maxMotorCurrent = uint16_t(text.toInt(nullptr, 10));
        else if (tag == QLatin1String("max_v"))
            m.voltage_scale = uint16_t(text.toInt(nullptr, 10));
        else if (tag == QLatin1String("max_f"))
            m.maxFrequency = uint16_t(text.toInt(nullptr, 10));
        else if (tag == QLatin1String("id_res"))
            m.indResCurrent = uint32_t(text.toInt(nullptr, 10)) & 0xFFF;
        else if (tag == QLatin1String("pole_pairs"))
            m.polePairs = uint8_t(text.toInt(nullptr, 10));
        else
            continue;
        // Only recognised tags reach here, because the final else continues; the raw text is kept
        // beside the parsed value, in file order.
        r.motorParamTexts.append({tag, text});
    }
}

// Every motor field is reset first, so only the last `motor` element in the file counts, even one
// that has no name or no params.
void readMotor(const QDomElement &motor, SettingsFile::ReadResult &r)
{
    r.hasMotorName = false;
    r.hasMotorParams = false;
    r.motorName.clear();
    r.motor = MOTOR_TOTAL{};
    r.motorParamTexts.clear();
    for (QDomElement e = motor.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.tagName() == QLatin1String("name")) {
            r.hasMotorName = true;
            r.motorName = e.text();
        } else if (e.tagName() == QLatin1String("params")) {
            r.hasMotorParams = true;
            readMotorParams(e, r);
        }
    }
}

// The whole text is checked before anything is taken from it.
SettingsFile::Error check(const QByteArray &text, QString *detail)
{
    // The size is tested before any parsing, against MAX_SIZE (1 MiB).
    if (text.size() > SettingsFile::MAX_SIZE) {
        *detail = QStringLiteral("larger than %1 bytes").arg(SettingsFile::MAX_SIZE);
        return SettingsFile::Error::TooLarge;
    }
    // The stream reader walks the whole text without building a tree, so a document type can be
    // refused before the DOM parse in read.
    QXmlStreamReader xml(text);
    while (!xml.atEnd()) {
        // Both tests are made: a declaration may appear in entityDeclarations() or only in the
        // DTD's raw text, and either one refuses the file.
        if (xml.readNext() == QXmlStreamReader::DTD &&
            (!xml.entityDeclarations().isEmpty() ||
             xml.text().contains(QLatin1String("<!ENTITY")))) {
            *detail = QStringLiteral("declares entities");
            return SettingsFile::Error::EntityDeclarations;
        }
    }
    // Empty or truncated text leaves the reader with an error, reported as Malformed together with
    // the reader's line number.
    if (xml.hasError()) {
        *detail = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
        return SettingsFile::Error::Malformed;
    }
    return SettingsFile::Error::None;
}

// Clamps in double before converting, so a value far outside int range is bounded before the cast.
// Returns true only when clamping moved the value, e.g. dead zone 30 in 5..20 gives 20 and true.
bool clampInt(double value, SettingsRecord::IntRange range, int &out)
{
    const double bounded = qBound(double(range.min), value, double(range.max));
    out = int(bounded);
    return bounded != value;
}

// Values here come from parseReal, so they are finite and qBound orders them normally.
bool clampReal(double value, SettingsRecord::RealRange range, double &out)
{
    out = qBound(range.min, value, range.max);
    return out != value;
}

} // namespace

namespace {

// Copies the word's 8 bytes, in host byte order, into an integer and prints it as "0x" and 16
// zero-padded hex digits, e.g. bits 0xFF give "0x00000000000000ff".
template <typename Word> QString wordText(const Word &word)
{
    quint64 bits = 0;
    static_assert(sizeof word == sizeof bits, "a settings word is 64 bits");
    std::memcpy(&bits, &word, sizeof bits);
    return QStringLiteral("0x%1").arg(bits, 16, 16, QLatin1Char('0'));
}

// Accepts surrounding whitespace, an optional 0x or 0X prefix and 1 to 16 hex digits. On failure
// it returns false and leaves the word untouched.
template <typename Word> bool parseWord(const QString &text, Word *word)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    bool ok = false;
    const quint64 bits = digits.toULongLong(&ok, 16);
    if (!ok || digits.isEmpty() || digits.size() > 16)
        return false;
    std::memcpy(word, &bits, sizeof bits);
    return true;
}

// Only the first `word` child of the group is read. A group without one leaves the has-flag as it
// was, while an unparsable one clears it, so among repeated groups the last one carrying a `word`
// decides.
void readWords(const QDomElement &group, SettingsFile::ReadResult &r)
{
    const QDomElement e = group.firstChildElement(QStringLiteral("word"));
    if (e.isNull())
        return;
    // Only `pwm_input` and `motion` groups are passed here, so anything that is not `pwm_input` is
    // the motion group.
    if (group.tagName() == QLatin1String("pwm_input"))
        r.hasPwmInWord = parseWord(e.text(), &r.pwmInWord);
    else
        r.hasMotionWord = parseWord(e.text(), &r.motionWord);
}

// Null word pointers give the plain export. With both set, as writeBackup does, the PWM levels,
// scale, control sources, acceleration, brake and the raw words are written as well. The motor
// group is always written, even an empty one.
QByteArray writeFile(const SettingsRecord &r, const SET_PWM_IN_PARAMS *pwmIn,
                     const SET_MOTION_PARAMS *motionWord)
{
    QDomDocument doc;
    doc.appendChild(doc.createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"utf-8\"")));
    QDomElement root = doc.createElement(QStringLiteral("settings"));
    doc.appendChild(root);

    auto group = [&doc](QDomElement &parent, const char *tag) {
        QDomElement e = doc.createElement(QString::fromLatin1(tag));
        parent.appendChild(e);
        return e;
    };
    auto value = [&doc](QDomElement &parent, const char *tag, const QString &text) {
        QDomElement e = doc.createElement(QString::fromLatin1(tag));
        e.appendChild(doc.createTextNode(text));
        parent.appendChild(e);
    };

    QDomElement pwm = group(root, "pwm_input");
    value(pwm, "dead_zone", QString::number(r.deadZone));
    value(pwm, "pwm_type", QString::number(r.pwmType));
    value(pwm, "control_type", QString::number(r.controlType));
    value(pwm, "speed_norm", QString::number(r.speedNorm));
    if (pwmIn) {
        value(pwm, "low_level", QString::number(r.pwmLow));
        value(pwm, "center_level", QString::number(r.pwmCenter));
        value(pwm, "high_level", QString::number(r.pwmHigh));
        value(pwm, "scale", real(r.scale));
        value(pwm, "analog_control", QString::number(r.analogControl ? 1 : 0));
        value(pwm, "digital_control", QString::number(r.digitalControl ? 1 : 0));
        value(pwm, "word", wordText(*pwmIn));
    }

    QDomElement motion = group(root, "motion");
    value(motion, "reverse", QString::number(r.reverseDir ? 1 : 0));
    value(motion, "device_address", QString::number(r.deviceAddress));
    value(motion, "hw_address", QString::number(r.hwAddress ? 1 : 0));
    value(motion, "ttl", QString::number(r.timeToLeave));
    value(motion, "kp", real(r.kp));
    // The gain is always written under `kff`; the reader accepts `ki` and `kff` alike.
    value(motion, "kff", real(r.ki));
    if (motionWord) {
        value(motion, "acceleration", QString::number(r.acceleration));
        // Slider positions only; an intensity that is none is in the word.
        if (r.brakeIntensity >= 0)
            value(motion, "brake_intesity", QString::number(r.brakeIntensity));
        value(motion, "brake_enable", QString::number(r.brakeEnable ? 1 : 0));
        value(motion, "word", wordText(*motionWord));
    }

    QDomElement motor = group(root, "motor");
    // The name element is written even when the name is empty.
    value(motor, "name", r.motorName);
    QDomElement params = group(motor, "params");
    const MOTOR_TOTAL &m = r.motor;
    value(params, "rs", real(double(m.Rs)));
    value(params, "ls_q", real(double(m.Ls_q)));
    value(params, "ls_d", real(double(m.Ls_d)));
    value(params, "flux", real(double(m.Flux)));
    value(params, "max_i", QString::number(m.maxMotorCurrent));
    value(params, "max_v", QString::number(m.voltage_scale));
    value(params, "max_f", QString::number(m.maxFrequency));
    value(params, "id_res", QString::number(uint32_t(m.indResCurrent)));
    value(params, "pole_pairs", QString::number(m.polePairs));

    // Indents one space per level; the processing instruction added first becomes the XML
    // declaration.
    return doc.toString(1).toUtf8();
}

} // namespace

QByteArray SettingsFile::write(const SettingsRecord &r)
{
    return writeFile(r, nullptr, nullptr);
}

QByteArray SettingsFile::writeBackup(const SettingsRecord &r, const SET_PWM_IN_PARAMS &pwmIn,
                                     const SET_MOTION_PARAMS &motion)
{
    return writeFile(r, &pwmIn, &motion);
}

SettingsFile::ReadResult SettingsFile::read(const QByteArray &text)
{
    ReadResult r;
    // check runs first on the raw bytes, so a refused text returns with an otherwise default
    // result and never reaches the DOM parser.
    r.error = check(text, &r.errorDetail);
    if (r.error != Error::None)
        return r;

    QDomDocument doc;
    QString message;
    int line = 0;
    // Namespace processing is off, so tags are matched by their literal names.
    if (!doc.setContent(text, false, &message, &line)) {
        r.error = Error::Malformed;
        r.errorDetail = QStringLiteral("line %1: %2").arg(line).arg(message);
        return r;
    }

    // Each top-level node is visited. A root element other than `settings` is only counted, and
    // nothing under it is read.
    for (QDomNode n = doc.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (!n.isElement())
            continue;
        const QDomElement top = n.toElement();
        if (top.tagName() != QLatin1String("settings")) {
            ++r.foreignRoots;
            continue;
        }
        // Groups may repeat and come in any order; their steps append in the order they appear in
        // the file.
        for (QDomElement e = top.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            if (e.tagName() == QLatin1String("pwm_input")) {
                readGroup(e, PWM_INPUT, r);
                readWords(e, r);
            } else if (e.tagName() == QLatin1String("motion")) {
                readGroup(e, MOTION, r);
                readWords(e, r);
            } else if (e.tagName() == QLatin1String("motor"))
                readMotor(e, r);
        }
    }
    // The steps are replayed onto a default SettingsRecord. A caller can replay the same steps
    // onto another record with applyTo.
    r.clamped = r.applyTo(r.record);
    return r;
}

// Each step writes straight into `t`, so fields the file lacks keep the target's values. Order
// matters where one field depends on another: the device address and ki both read fields that
// earlier steps may already have changed.
int SettingsFile::ReadResult::applyTo(SettingsRecord &t) const
{
    int clamped = 0;
    for (const Step &s : steps) {
        const double v = s.value;
        switch (s.field) {
        case LowLevel:
            clamped += clampInt(v, SettingsRecord::PWM_LOW, t.pwmLow);
            break;
        case CenterLevel:
            clamped += clampInt(v, SettingsRecord::PWM_CENTER, t.pwmCenter);
            break;
        case HighLevel:
            clamped += clampInt(v, SettingsRecord::PWM_HIGH, t.pwmHigh);
            break;
        case DeadZone:
            clamped += clampInt(v, SettingsRecord::DEAD_ZONE, t.deadZone);
            break;
        case PwmType:
            clamped += clampInt(v, SettingsRecord::INDEX, t.pwmType);
            break;
        // The type is clamped to 0 or 1 first. Only a change of type resets ki, e.g. target type 1
        // with file type 0 sets ki to 0.0, so a ki step placed earlier in the file is overwritten
        // and a later one takes effect.
        case ControlType: {
            int type = 0;
            clamped += clampInt(v, SettingsRecord::INDEX, type);
            if (type != t.controlType)
                t.ki = SettingsRecord::kiDefault(type);
            t.controlType = type;
            break;
        }
        case SpeedNorm:
            clamped += clampInt(v, SettingsRecord::SPEED_NORM, t.speedNorm);
            break;
        case Scale:
            clamped += clampReal(v, SettingsRecord::SCALE, t.scale);
            break;
        // Turning off a source that was on switches the other one on, e.g. analog on, then analog
        // 0, gives digital on before any later digital step.
        case AnalogControl: {
            const bool on = v != 0.0;
            if (t.analogControl && !on)
                t.digitalControl = true;
            t.analogControl = on;
            break;
        }
        case DigitalControl: {
            const bool on = v != 0.0;
            if (t.digitalControl && !on)
                t.analogControl = true;
            t.digitalControl = on;
            break;
        }
        // The value is snapped through the slider: (v - 1000) / 500, truncated toward zero,
        // clamped to 0..18 and converted back. So 2300 gives position 2, which is 2000, and is not
        // counted as clamped; 20000 gives 38, clamped to 18, which is 10000 and counted.
        case Acceleration: {
            int slider = 0;
            clamped += clampInt(SettingsRecord::accelerationSlider(int(v)),
                                SettingsRecord::ACCELERATION_SLIDER, slider);
            t.acceleration = SettingsRecord::accelerationFromSlider(slider);
            break;
        }
        // Only slider positions 0..2 come from a file; a step cannot produce the -1 that marks an
        // unknown stored intensity.
        case BrakeIntensity:
            clamped += clampInt(v, SettingsRecord::BRAKE_SLIDER, t.brakeIntensity);
            break;
        case BrakeEnable:
            t.brakeEnable = v != 0.0;
            break;
        case Reverse:
            t.reverseDir = v != 0.0;
            break;
        case HwAddress:
            t.hwAddress = v != 0.0;
            break;
        case DeviceAddress:
            // The hardware's address is not the operator's to change.
            if (!t.hwAddress)
                clamped += clampInt(v, SettingsRecord::DEVICE_ADDRESS, t.deviceAddress);
            break;
        case TimeToLeave:
            clamped += clampInt(v, SettingsRecord::TIME_TO_LEAVE, t.timeToLeave);
            break;
        case Kp:
            clamped += clampReal(v, SettingsRecord::KP, t.kp);
            break;
        // Bounded by the range of whatever control type `t` holds at this point in the replay.
        case KiKff:
            clamped += clampReal(v, SettingsRecord::kiRange(t.controlType), t.ki);
            break;
        }
    }
    return clamped;
}
