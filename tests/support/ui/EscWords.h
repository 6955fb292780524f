// Settings words as a controller sends them, field by field, for the ESC
// settings page tests.

#pragma once

#include "device/DeviceTypes.h"

// Each argument goes into the field in the same position, so a test can state any combination of
// values.
inline SET_PWM_IN_PARAMS pwmWord(int low, int center, int high, int dead, int type, int control,
                                 int digital, int analog, int norm, int scale)
{
    // The word is value-initialised, so a field not assigned here stays zero.
    SET_PWM_IN_PARAMS p{};
    p.pwmLow = low;
    p.pwmCenter = center;
    p.pwmHigh = high;
    p.deadZone = dead;
    p.pwmType = type;
    p.controlType = control;
    p.digitalControl = digital;
    p.analogControl = analog;
    p.speedNorm = norm;
    p.scale = scale;
    return p;
}

// Same pattern for the motion word: nine arguments fill nine fields in order.
inline SET_MOTION_PARAMS motionWord(int accel, int brake, int brakeOn, int reverse, int address,
                                    int hw, int leave, int kp, int ki)
{
    // Value-initialised, so a field not assigned below stays zero.
    SET_MOTION_PARAMS m{};
    m.acceleration = accel;
    m.brakeIntense = brake;
    m.brakeEnable = brakeOn;
    m.reverseDir = reverse;
    m.deviceAddress = address;
    m.hwAddress = hw;
    m.timeToLeave = leave;
    m.Kp = kp;
    m.Ki = ki;
    return m;
}
