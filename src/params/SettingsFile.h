#pragma once

#include "params/SettingsRecord.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

// The settings file (".xml"): the ESC settings page's values with the motor.
// Pure: text in, records out.
class SettingsFile
{
public:
    // Every element the reader knows under `pwm_input` and `motion`.
    enum Field : quint32 {
        LowLevel = 1u << 0,
        CenterLevel = 1u << 1,
        HighLevel = 1u << 2,
        DeadZone = 1u << 3,
        PwmType = 1u << 4,
        ControlType = 1u << 5,
        SpeedNorm = 1u << 6,
        Scale = 1u << 7,
        AnalogControl = 1u << 8,
        DigitalControl = 1u << 9,
        Acceleration = 1u << 10,
        BrakeIntensity = 1u << 11,
        BrakeEnable = 1u << 12,
        Reverse = 1u << 13,
        HwAddress = 1u << 14,
        DeviceAddress = 1u << 15,
        TimeToLeave = 1u << 16,
        Kp = 1u << 17,
        KiKff = 1u << 18,
    };

    enum class Error {
        None,
        TooLarge,           // over MAX_SIZE bytes
        Malformed,          // not well-formed XML, truncated, empty
        EntityDeclarations, // a document type declaring entities
    };

    static constexpr qint64 MAX_SIZE = 1024 * 1024;

    // One known element in file order, its text already parsed.
    struct Step
    {
        Field field;
        double value;
    };

    struct ReadResult
    {
        Error error = Error::None;
        QString errorDetail;

        // Top-level elements other than `settings`: one warning each.
        int foreignRoots = 0;

        QVector<Step> steps;
        quint32 present = 0; // Field bits

        // Of the last `motor` element.
        bool hasMotorName = false;
        bool hasMotorParams = false;
        QString motorName;
        MOTOR_TOTAL motor{};
        QVector<QPair<QString, QString>> motorParamTexts; // tag, text, in file order

        // The complete words of a backup (`word` under `pwm_input`, `motion`).
        bool hasPwmInWord = false;
        bool hasMotionWord = false;
        SET_PWM_IN_PARAMS pwmInWord{};
        SET_MOTION_PARAMS motionWord{};

        // The file applied to a default record, and how many values that clamped.
        SettingsRecord record;
        int clamped = 0;

        bool ok() const { return error == Error::None; }
        bool has(Field f) const { return (present & f) != 0; }
        // Applies the steps onto `target` in file order, as the page does: a
        // device address only while the address is not the hardware's, a new
        // control type resets the gain to that type's default, clearing one
        // control source sets the other. Returns how many values were clamped.
        int applyTo(SettingsRecord &target) const;
    };

    static QByteArray write(const SettingsRecord &record);
    // A backup: every value of both words besides the exported ones, and the
    // complete words themselves (hexadecimal), so nothing the page cannot
    // show is lost.
    static QByteArray writeBackup(const SettingsRecord &record, const SET_PWM_IN_PARAMS &pwmIn,
                                  const SET_MOTION_PARAMS &motion);
    static ReadResult read(const QByteArray &text);
};
