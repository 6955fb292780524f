#pragma once

#include "device/DeviceTypes.h"

// One plausible identified motor, for tests that store, write or compare one.
inline MOTOR_TOTAL sampleMotor()
{
    MOTOR_TOTAL m{};
    m.Rs = 0.0421f;
    m.Ls_d = 1.25e-5f;
    m.Ls_q = 1.5e-5f;
    m.Flux = 0.00312f;
    m.voltage_scale = 252;
    m.maxFrequency = 2939;
    m.maxMotorCurrent = 400;
    m.polePairs = 7;
    m.indResCurrent = 1500;
    return m;
}
