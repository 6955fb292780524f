#pragma once

#include "device/DeviceTypes.h"

#include <QMetaType>
#include <QVector>
#include <cstdint>

// One step of the tuning staircase.
struct Test_Step_s
{
    int16_t duty = 0;      // percent
    uint16_t duration = 0; // ticks
    int8_t direction = 0;  // sign of the change from the previous step; informative only
};

// One recorded sample with the duty that was commanded when it arrived.
struct Test_Data_s
{
    ONLINE_QUANTS_S quants{};
    int16_t dutyCycle = 0; // percent
};

// The gain state that travels between the sequencer and the analysis.
// Gains in thousandths of a gain (controller value / 1.024).
struct Test_Evalute_s
{
    uint16_t Kp = 0;
    uint16_t Ki = 0;
    int32_t kiDelta = 0;
    uint8_t iteration = 0;
    uint8_t repeatCount = 0;
    uint16_t stepLen = 0;
};

// One candidate gain pair with the error of the pass that ran with it.
struct Test_Result_s
{
    float error = 0.0f;
    uint16_t Kp = 0;
    uint16_t Ki = 0;
    uint8_t initial = 0;
};

Q_DECLARE_METATYPE(Test_Data_s)
Q_DECLARE_METATYPE(Test_Evalute_s)
Q_DECLARE_METATYPE(QVector<Test_Data_s>)

void registerTuningMetaTypes();
