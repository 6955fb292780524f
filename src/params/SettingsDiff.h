#pragma once

#include "params/SettingsRecord.h"

#include <QString>
#include <QVector>

// One field a write would change: the page's label and unit, and both values
// as the page shows them.
struct SettingsChange
{
    QString key;   // the settings file's element ("dead_zone"); "motor" for the name
    QString field; // the page's label, translated
    QString unit;  // empty for choices, switches and counts
    QString controller;
    QString file;
};

// What writing one set of settings over the controller's would change, field
// by field in page order: the PWM-input word, the motion word, then the motor,
// compared by its parameters (a name alone is no change). Pure.
class SettingsDiff
{
public:
    struct Side
    {
        SET_PWM_IN_PARAMS pwmIn{};
        SET_MOTION_PARAMS motion{};
        bool hasMotor = false; // false: the motor is not compared
        QString motorName;
        MOTOR_TOTAL motor{};
    };

    static QVector<SettingsChange> compare(const Side &controller, const Side &file);
    // The motor rows alone: the name first, then each parameter that differs.
    static QVector<SettingsChange> compareMotors(const QString &controllerName,
                                                 const MOTOR_TOTAL &controller,
                                                 const QString &fileName, const MOTOR_TOTAL &file);

    // The words the controller holds once `target` is written over the
    // controller's: only the groups written change, and within them only the
    // fields the record holds (reserved bits, a brake intensity the page has
    // no position for stay as read). `fullScaleOnly`: the writer always sends
    // full scale.
    static Side written(const SettingsRecord &target, const SET_PWM_IN_PARAMS &controllerPwmIn,
                        const SET_MOTION_PARAMS &controllerMotion, bool pwmInWritten,
                        bool motionWritten, bool fullScaleOnly);
};
