#pragma once

#include "device/DeviceTypes.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

// The identification's pure computations: the user block derived from the
// operator's five figures, its correction after a predicted error, and the
// byte images sent to the controller. No state, no I/O.
class IdParams
{
public:
    // Constants of the derivation, single precision as the controller uses them.
    static constexpr float VOLTS_PER_CELL = 4.2f;
    static constexpr float CURRENT_DIVISOR = 10.0f;
    static constexpr float FREQUENCY_DIVISOR = 20.0f;
    // Tops of the 12-bit estimation currents (0.01 A) and the 8-bit flux frequency.
    static constexpr uint32_t MAX_ESTIMATION_CURRENT = 0xFFF;
    static constexpr uint32_t MAX_FLUX_FREQUENCY = 0xFF;

    enum Result : int {
        OK = 0,
        INVALID_INPUT = 1,  // a figure is zero
        NOT_CONNECTED = 2,  // the controller cannot take the block now
        FIELD_OVERFLOW = 3, // a derived value does not fit its field
    };

    struct Input
    {
        float maxCurrent = 0;
        bool useNoLoadCurrent = false;
        float noLoadCurrent = 0;
        int maxLiPoCells = 0;
        float kv = 0;
        int polePairs = 0;
    };

    // Intermediate figures, for the log lines.
    struct Derived
    {
        float estimationCurrent = 0; // I, A
        float batteryVoltage = 0;    // U, V
        float maxFrequency = 0;      // F, Hz
    };

    // Fills the user part of *motor (identified part untouched). On a refusal
    // *motor is unchanged and *reason (when given) names the field and limit.
    static Result computeUserParams(const Input &in, MOTOR_TOTAL *motor, Derived *derived = nullptr,
                                    QString *reason = nullptr);

    // The correction for a failure predicted in estimator state 4 or 7; other
    // states change nothing. True when the value stopped at its field's top
    // short of the full correction.
    static bool applyCorrection(MOTOR_TOTAL *motor, int predictedState);

    static QByteArray userBytes(const MOTOR_TOTAL &motor);  // 12 bytes, message 0x30
    static QByteArray identBytes(const MOTOR_TOTAL &motor); // 16 bytes, message 0x41
    // The first 16 bytes of data as Rs, Ls_d, Ls_q, Flux; false when shorter.
    static bool readIdentBytes(const uint8_t *data, uint32_t length, MOTOR_TOTAL *motor);
    // Bytes as hexadecimal numbers without separators or leading zeros.
    static QString hexDump(const uint8_t *data, uint32_t length);
    // Duration of the acceleration phase for a flux frequency.
    static uint32_t accelerationMs(uint32_t fluxFrequency) { return fluxFrequency * 200u + 5000u; }
};
