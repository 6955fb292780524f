/*
 * Converts between the page's units and the controller's packed words. fromDevice scales each bit
 * field up to page units and maps the stored brake percentage to a slider position. toPwmInParams
 * and toMotionParams scale back down, bounding each value to its field width, on top of a base
 * word so bits not set here stay as read. clampToRanges brings a record into the header's widget
 * ranges, keepUnchanged merges an edit over the words as read, and the take and same helpers copy
 * or compare one group at a time.
 */
#include "SettingsRecord.h"

#include <QtGlobal>
#include <cmath>

namespace {

// Returns whether the value moved, so callers can add the result to a running count.
bool clampInt(int &value, SettingsRecord::IntRange range)
{
    const int bounded = qBound(range.min, value, range.max);
    const bool changed = bounded != value;
    value = bounded;
    return changed;
}

bool clampReal(double &value, SettingsRecord::RealRange range)
{
    // NaN or infinity becomes the range minimum and counts as one change, since qBound cannot
    // order a NaN.
    if (!std::isfinite(value)) {
        value = range.min;
        return true;
    }
    const double bounded = qBound(range.min, value, range.max);
    const bool changed = bounded != value;
    value = bounded;
    return changed;
}

// Bounds a value to 0..max, the field's largest value, so -3 gives 0 and 300 into an 8-bit field
// gives 255.
uint64_t field(long long value, uint64_t max)
{
    return uint64_t(qBound(0LL, value, (long long)max));
}

// Scales and rounds to nearest, e.g. 1.25 x 1024 = 1280 exactly and 0.3 x 1024 = 307.2 gives 307.
// The ±1e15 bound keeps llround within long long; a non-finite product gives 0.
uint64_t fixedPoint(double value, double factor, uint64_t max)
{
    const double raw = value * factor;
    if (!std::isfinite(raw))
        return 0;
    return field(std::llround(qBound(-1.0e15, raw, 1.0e15)), max);
}

} // namespace

// Scales each field to page units: levels and speed norm x10, acceleration x100, time-to-live x50,
// scale /100 and gains /1024. A stored pwmLow of 100 shows as 1000 and Kp 1280 as 1.25. Nothing is
// clamped here, so a stored level outside a widget's range is kept.
SettingsRecord SettingsRecord::fromDevice(const SET_PWM_IN_PARAMS &pwmIn,
                                          const SET_MOTION_PARAMS &motion, const QString &motorName,
                                          const MOTOR_TOTAL &motor)
{
    SettingsRecord r;
    r.pwmLow = int(pwmIn.pwmLow) * 10;
    r.pwmCenter = int(pwmIn.pwmCenter) * 10;
    r.pwmHigh = int(pwmIn.pwmHigh) * 10;
    r.deadZone = int(pwmIn.deadZone);
    r.pwmType = int(pwmIn.pwmType);
    r.controlType = int(pwmIn.controlType);
    r.digitalControl = pwmIn.digitalControl != 0;
    r.analogControl = pwmIn.analogControl != 0;
    r.speedNorm = int(pwmIn.speedNorm) * 10;
    r.scale = double(pwmIn.scale) / 100.0;

    r.acceleration = int(motion.acceleration) * 100;
    // Only the stored percentages 50, 70 and 90 map to slider positions. Any other value gives -1,
    // which toMotionParams leaves untouched in the word.
    switch (motion.brakeIntense) {
    case 50:
        r.brakeIntensity = 0;
        break;
    case 70:
        r.brakeIntensity = 1;
        break;
    case 90:
        r.brakeIntensity = 2;
        break;
    default:
        r.brakeIntensity = -1;
        break;
    }
    r.brakeEnable = motion.brakeEnable != 0;
    r.reverseDir = motion.reverseDir != 0;
    r.deviceAddress = int(motion.deviceAddress);
    r.hwAddress = motion.hwAddress != 0;
    r.timeToLeave = int(motion.timeToLeave) * 50;
    r.kp = double(motion.Kp) / 1024.0;
    r.ki = double(motion.Ki) / 1024.0;

    r.motorName = motorName;
    r.motor = motor;
    return r;
}

SET_PWM_IN_PARAMS SettingsRecord::toPwmInParams(const SET_PWM_IN_PARAMS &base) const
{
    SET_PWM_IN_PARAMS w = base;
    // Integer division truncates, so 1505 writes 150 and reads back as 1500.
    w.pwmLow = field(pwmLow / 10, 0xFF);
    w.pwmCenter = field(pwmCenter / 10, 0xFF);
    w.pwmHigh = field(pwmHigh / 10, 0xFF);
    w.deadZone = field(deadZone, 0x1F);
    // Both choices are single bits: any nonzero index writes 1.
    w.pwmType = pwmType != 0;
    w.controlType = controlType != 0;
    w.digitalControl = digitalControl;
    w.analogControl = analogControl;
    w.speedNorm = field(speedNorm / 10, 0xFFF);
    // 1.27 x 100 = 127, which fills the 7-bit field exactly; anything larger is bounded to 127.
    w.scale = fixedPoint(scale, 100.0, 0x7F);
    return w;
}

SET_MOTION_PARAMS SettingsRecord::toMotionParams(const SET_MOTION_PARAMS &base) const
{
    static const uint64_t BRAKE_TABLE[] = {50, 70, 90};
    SET_MOTION_PARAMS w = base;
    w.acceleration = field(acceleration / 100, 0xFF);
    // An intensity of -1, or any value outside 0..2, leaves base's stored percentage in place.
    if (brakeIntensity >= 0 && brakeIntensity < 3)
        w.brakeIntense = BRAKE_TABLE[brakeIntensity];
    w.brakeEnable = brakeEnable;
    w.reverseDir = reverseDir;
    w.deviceAddress = field(deviceAddress, 7);
    w.hwAddress = hwAddress;
    // 3150 / 50 = 63, the largest value the six-bit field holds.
    w.timeToLeave = field(timeToLeave / 50, 0x3F);
    // Rounded, not truncated: a gain written with six digits comes back whole.
    w.Kp = fixedPoint(kp, 1024.0, 0xFFFF);
    w.Ki = fixedPoint(ki, 1024.0, 0xFFFF);
    return w;
}

int SettingsRecord::clampToRanges()
{
    int n = 0;
    n += clampInt(pwmLow, PWM_LOW);
    n += clampInt(pwmCenter, PWM_CENTER);
    n += clampInt(pwmHigh, PWM_HIGH);
    n += clampInt(deadZone, DEAD_ZONE);
    n += clampInt(pwmType, INDEX);
    n += clampInt(controlType, INDEX);
    n += clampInt(speedNorm, SPEED_NORM);
    n += clampReal(scale, SCALE);
    // Acceleration is checked as a slider position, and only a position outside 0..18 rewrites it.
    // An off-step value inside the range, such as 1200 (position 0), stays as it is.
    int slider = accelerationSlider(acceleration);
    if (clampInt(slider, ACCELERATION_SLIDER)) {
        acceleration = accelerationFromSlider(slider);
        ++n;
    }
    // -1 passes unchanged; it marks a stored intensity that is no slider position.
    if (brakeIntensity != -1)
        n += clampInt(brakeIntensity, BRAKE_SLIDER);
    n += clampInt(deviceAddress, DEVICE_ADDRESS);
    n += clampInt(timeToLeave, TIME_TO_LEAVE);
    n += clampReal(kp, KP);
    // Uses the range of controlType, which has already been clamped above.
    n += clampReal(ki, kiRange(controlType));
    return n;
}

void SettingsRecord::takePwmIn(const SettingsRecord &o)
{
    pwmLow = o.pwmLow;
    pwmCenter = o.pwmCenter;
    pwmHigh = o.pwmHigh;
    deadZone = o.deadZone;
    pwmType = o.pwmType;
    controlType = o.controlType;
    digitalControl = o.digitalControl;
    analogControl = o.analogControl;
    speedNorm = o.speedNorm;
    scale = o.scale;
}

void SettingsRecord::takeMotion(const SettingsRecord &o)
{
    acceleration = o.acceleration;
    brakeIntensity = o.brakeIntensity;
    brakeEnable = o.brakeEnable;
    reverseDir = o.reverseDir;
    deviceAddress = o.deviceAddress;
    hwAddress = o.hwAddress;
    timeToLeave = o.timeToLeave;
    kp = o.kp;
    ki = o.ki;
}

SettingsRecord SettingsRecord::keepUnchanged(const SettingsRecord &asRead,
                                             const SettingsRecord &shown, const SettingsRecord &now)
{
    // Starts from asRead and copies a member from `now` only where it differs from `shown`. For
    // example, with 700 stored, a widget showing its minimum 800 and the user leaving it, 700 is
    // kept. The motor name and motor always come from `now`.
    SettingsRecord r = asRead;
    auto pick = [&](auto member) {
        if (shown.*member != now.*member)
            r.*member = now.*member;
    };
    pick(&SettingsRecord::pwmLow);
    pick(&SettingsRecord::pwmCenter);
    pick(&SettingsRecord::pwmHigh);
    pick(&SettingsRecord::deadZone);
    pick(&SettingsRecord::pwmType);
    pick(&SettingsRecord::controlType);
    pick(&SettingsRecord::digitalControl);
    pick(&SettingsRecord::analogControl);
    pick(&SettingsRecord::speedNorm);
    pick(&SettingsRecord::scale);
    pick(&SettingsRecord::acceleration);
    pick(&SettingsRecord::brakeIntensity);
    pick(&SettingsRecord::brakeEnable);
    pick(&SettingsRecord::reverseDir);
    pick(&SettingsRecord::deviceAddress);
    pick(&SettingsRecord::hwAddress);
    pick(&SettingsRecord::timeToLeave);
    pick(&SettingsRecord::kp);
    pick(&SettingsRecord::ki);
    r.motorName = now.motorName;
    r.motor = now.motor;
    return r;
}

bool SettingsRecord::samePwmIn(const SettingsRecord &o) const
{
    return pwmLow == o.pwmLow && pwmCenter == o.pwmCenter && pwmHigh == o.pwmHigh &&
           deadZone == o.deadZone && pwmType == o.pwmType && controlType == o.controlType &&
           digitalControl == o.digitalControl && analogControl == o.analogControl &&
           speedNorm == o.speedNorm && scale == o.scale;
}

bool SettingsRecord::sameMotion(const SettingsRecord &o) const
{
    return acceleration == o.acceleration && brakeIntensity == o.brakeIntensity &&
           brakeEnable == o.brakeEnable && reverseDir == o.reverseDir &&
           deviceAddress == o.deviceAddress && hwAddress == o.hwAddress &&
           timeToLeave == o.timeToLeave && kp == o.kp && ki == o.ki;
}

// Every field is compared to exact zero.
bool isEmptyMotor(const MOTOR_TOTAL &m)
{
    return m.Rs == 0.0f && m.Ls_d == 0.0f && m.Ls_q == 0.0f && m.Flux == 0.0f &&
           m.voltage_scale == 0 && m.maxFrequency == 0 && m.maxMotorCurrent == 0 &&
           m.polePairs == 0 && m.indResCurrent == 0;
}
