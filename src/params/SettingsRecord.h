#pragma once

#include "device/DeviceTypes.h"

#include <QString>
#include <QtGlobal>
#include <cmath>

// The ESC settings page's values in the page's own units, with the motor that
// goes with them. Pure: the page, settings files, backups and the command line
// all convert through this record.
struct SettingsRecord
{
    // PWM input
    int pwmLow = 1000;    // us
    int pwmCenter = 1500; // us
    int pwmHigh = 2000;   // us
    int deadZone = 5;     // percent
    int pwmType = 0;      // 0 unipolar, 1 bipolar
    int controlType = 1;  // 0 voltage, 1 speed
    bool digitalControl = false;
    bool analogControl = true;
    int speedNorm = 1000; // rpm
    double scale = 0.0;

    // Motion
    int acceleration = 1000; // rpm/s, a slider position: 1000 + 500 * n
    int brakeIntensity = 0;  // slider position 0, 1, 2 (50, 70, 90 %); -1: none of them
    bool brakeEnable = false;
    bool reverseDir = false;
    int deviceAddress = 0;
    bool hwAddress = false; // the address comes from the hardware
    int timeToLeave = 150;  // ms
    double kp = 0.0;
    double ki = 1.25; // Ki for voltage control, Kff for speed control

    // Motor
    QString motorName;
    MOTOR_TOTAL motor{};

    struct IntRange
    {
        int min;
        int max;
    };
    struct RealRange
    {
        double min;
        double max;
    };
    // The page's widget ranges; values outside are clamped to them.
    static constexpr IntRange PWM_LOW{800, 1200};
    static constexpr IntRange PWM_CENTER{1200, 1800};
    static constexpr IntRange PWM_HIGH{1800, 2200};
    static constexpr IntRange DEAD_ZONE{5, 20};
    static constexpr IntRange INDEX{0, 1}; // both combo boxes
    static constexpr IntRange SPEED_NORM{0, 40950};
    static constexpr RealRange SCALE{0.0, 1.27};
    static constexpr IntRange ACCELERATION_SLIDER{0, 18};
    static constexpr IntRange BRAKE_SLIDER{0, 2};
    static constexpr IntRange DEVICE_ADDRESS{0, 7};
    static constexpr IntRange TIME_TO_LEAVE{0, 3150};
    // 16-bit fields of 1/1024: 65535 / 1024 shown to three decimals.
    static constexpr double GAIN_MAX = 63.999;
    static constexpr RealRange KP{0.0, GAIN_MAX};
    static constexpr RealRange KI_VOLTAGE{0.0, GAIN_MAX};
    static constexpr RealRange KFF_SPEED{0.0, GAIN_MAX};
    static constexpr double KI_VOLTAGE_DEFAULT = 0.0;
    static constexpr double KFF_SPEED_DEFAULT = 1.25;

    static RealRange kiRange(int controlType) { return controlType != 0 ? KFF_SPEED : KI_VOLTAGE; }
    static double kiDefault(int controlType)
    {
        return controlType != 0 ? KFF_SPEED_DEFAULT : KI_VOLTAGE_DEFAULT;
    }

    // A gain as the writer takes it (a float it truncates x 1024): the word's
    // nearest step, so that a gain read back from six digits stays whole.
    static float gainToWrite(double gain)
    {
        return float(double(std::llround(qBound(0.0, gain, 64.0) * 1024.0)) / 1024.0);
    }

    // Slider position of an acceleration in rpm/s, unclamped, and back.
    // Wide arithmetic: a file may hold any int, and the slider is clamped after.
    static int accelerationSlider(int rpmPerSecond)
    {
        return int((int64_t(rpmPerSecond) - 1000) / 500);
    }
    static int accelerationFromSlider(int position) { return position * 500 + 1000; }

    // The controller's stored words as the device model holds them.
    static SettingsRecord fromDevice(const SET_PWM_IN_PARAMS &pwmIn,
                                     const SET_MOTION_PARAMS &motion,
                                     const QString &motorName = QString(),
                                     const MOTOR_TOTAL &motor = MOTOR_TOTAL{});
    // The words with this record's values; reserved bits, and a brake
    // intensity that is no slider position, are kept from `base`.
    SET_PWM_IN_PARAMS toPwmInParams(const SET_PWM_IN_PARAMS &base) const;
    SET_MOTION_PARAMS toMotionParams(const SET_MOTION_PARAMS &base) const;

    // Brings every value into its widget's range; returns how many changed.
    int clampToRanges();

    // Take the PWM-input (or motion) values of `o`, leaving the other group.
    void takePwmIn(const SettingsRecord &o);
    void takeMotion(const SettingsRecord &o);
    // What to hand on after an edit: every value that differs between `shown`
    // (the page right after it showed the controller's words) and `now` comes
    // from `now`, every other one from `asRead`, the words as the controller
    // sent them, which a widget may not be able to show (a level out of its
    // range, a brake intensity that is no slider position).
    static SettingsRecord keepUnchanged(const SettingsRecord &asRead, const SettingsRecord &shown,
                                        const SettingsRecord &now);

    bool samePwmIn(const SettingsRecord &o) const;
    bool sameMotion(const SettingsRecord &o) const;
};

// A motor record with nothing in it: what a file exported without a motor holds.
bool isEmptyMotor(const MOTOR_TOTAL &motor);
