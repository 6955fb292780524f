/*
 * Turns the operator's current, cell, KV and pole-pair figures into the user fields of a
 * MOTOR_TOTAL, refusing any input whose derived value would not fit its bit field. It also lets a
 * predicted estimator failure raise one of those fields, and it cuts byte images from the same
 * record. computeUserParams fills the user part that applyCorrection later adjusts. identBytes
 * takes the record's first sizeof(MOTOR_Ident_Params) bytes and userBytes the block right after
 * them. readIdentBytes copies identified values back in and leaves the user fields alone.
 */
#include "IdParams.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstring>

// Out-of-class definitions of the static constexpr members, needed before C++17 once they are
// odr-used, as when std::min binds MAX_ESTIMATION_CURRENT to a const reference.
constexpr float IdParams::VOLTS_PER_CELL;
constexpr float IdParams::CURRENT_DIVISOR;
constexpr float IdParams::FREQUENCY_DIVISOR;
constexpr uint32_t IdParams::MAX_ESTIMATION_CURRENT;
constexpr uint32_t IdParams::MAX_FLUX_FREQUENCY;

IdParams::Result IdParams::computeUserParams(const Input &in, MOTOR_TOTAL *motor, Derived *derived,
                                             QString *reason)
{
    // Any zero figure is refused before anything is derived. The no-load current is only checked
    // when it is in use, so a zero there is fine while useNoLoadCurrent is false.
    if (in.maxCurrent == 0.0f || (in.useNoLoadCurrent && in.noLoadCurrent == 0.0f) ||
        in.maxLiPoCells == 0 || in.kv == 0.0f || in.polePairs == 0)
        return INVALID_INPUT;

    // Example: maxCurrent 30 A gives 3 A. With a no-load current of 1.2 A in use, current is
    // min(1.2, 3) = 1.2 A, so the no-load figure can only lower the identification current, never
    // raise it.
    float current = in.maxCurrent / CURRENT_DIVISOR;
    if (in.useNoLoadCurrent)
        current = std::min(in.noLoadCurrent, in.maxCurrent / CURRENT_DIVISOR);
    // Worked numbers: 6 cells at 4.2 V, KV 1000 and 7 pole pairs give kvTimesU of about 25200 rpm
    // and a frequency of 25200 / 60 * 7 = 2940 Hz, so fluxFrequency below is 147.
    const float voltage = float(in.maxLiPoCells) * VOLTS_PER_CELL;
    const float kvTimesU = in.kv * voltage;
    const float frequency = float(double(kvTimesU) / 60.0 * double(in.polePairs));

    // Sending the wrapped low bits would identify with wrong limits.
    if (!(frequency < 65536.0f)) {
        if (reason)
            *reason = QCoreApplication::translate(
                          "IdHelper",
                          "The maximum frequency %1 Hz does not fit: maxFrequency holds at most "
                          "65535 Hz. Check KV, LiPo cells and pole pairs.")
                          .arg(double(frequency), 0, 'f', 0);
        return FIELD_OVERFLOW;
    }
    // In the 2940 Hz example 147 fits the 8-bit field. fluxFrequency reaches 256 as soon as
    // frequency reaches 5120 Hz, so this check is far stricter than the 65535 Hz one above.
    const float fluxFrequency = frequency / FREQUENCY_DIVISOR;
    // The negated comparisons here and below also refuse NaN and infinity, since those fail every
    // ordered comparison.
    if (!(fluxFrequency < 256.0f)) {
        if (reason)
            *reason = QCoreApplication::translate(
                          "IdHelper",
                          "The motor's electrical frequency at full voltage is %1 Hz: the "
                          "controller identifies motors below 5120 Hz (fluxFrequency, a twentieth "
                          "of it, holds at most 255). Check KV, LiPo cells and pole pairs.")
                          .arg(double(frequency), 0, 'f', 0);
        return FIELD_OVERFLOW;
    }
    // The 12-bit fields would wrap a large current to a small one, down to 0.
    const double estimationUnits = std::ceil(double(current * 100.0f));
    if (!(estimationUnits <= double(MAX_ESTIMATION_CURRENT))) {
        if (reason)
            *reason = QCoreApplication::translate(
                          "IdHelper",
                          "The identification current %1 A (a tenth of the maximum current, or "
                          "the no-load current) does not fit: indResCurrent holds at most 40.95 A. "
                          "Give a no-load current or a lower maximum current.")
                          .arg(double(current), 0, 'f', 2);
        return FIELD_OVERFLOW;
    }
    // maxMotorCurrent holds tenths of an ampere in 16 bits: 30 A becomes 300.
    if (!(double(in.maxCurrent) * 10.0 < 65536.0)) {
        if (reason)
            *reason = QCoreApplication::translate(
                          "IdHelper",
                          "The maximum current %1 A does not fit: maxMotorCurrent holds at most "
                          "6553.5 A.")
                          .arg(double(in.maxCurrent), 0, 'f', 1);
        return FIELD_OVERFLOW;
    }
    // voltage_scale holds tenths of a volt in 16 bits, and polePairs is narrowed to uint8_t below.
    if (!(double(voltage) * 10.0 < 65536.0) || in.polePairs > 255) {
        if (reason)
            *reason = QCoreApplication::translate(
                          "IdHelper",
                          "%1 LiPo cells and %2 pole pairs do not fit: voltage_scale holds at most "
                          "6553.5 V and polePairs at most 255.")
                          .arg(in.maxLiPoCells)
                          .arg(in.polePairs);
        return FIELD_OVERFLOW;
    }

    // Nothing from here on can fail, so *motor is written only after every check has passed, which
    // keeps it unchanged on a refusal.
    const uint32_t estimation = uint32_t(estimationUnits);
    motor->validData = 1;
    motor->polePairs = uint8_t(in.polePairs);
    // The double-to-integer conversions truncate toward zero rather than round.
    motor->voltage_scale = uint16_t(int64_t(double(voltage) * 10.0));
    motor->maxMotorCurrent = uint16_t(int64_t(double(in.maxCurrent) * 10.0));
    motor->maxFrequency = uint16_t(int64_t(frequency));
    // The mask cannot change a value already checked to be below 256.
    motor->fluxFrequency = uint32_t(fluxFrequency) & 0xFF;
    motor->indResCurrent = estimation;
    // Both estimation currents get the same value in hundredths of an ampere.
    motor->idCurrent = estimation;
    if (derived)
        *derived = {current, voltage, frequency};
    return OK;
}

bool IdParams::applyCorrection(MOTOR_TOTAL *motor, int predictedState)
{
    // Each correction raises its value; at the field's top it stays there
    // rather than wrapping to a small one.
    if (predictedState == 4) {
        // State 4 raises indResCurrent by half, truncated: 300 becomes 450. A value of 3000 would
        // become 4500, so it is held at 4095 and true is returned.
        const uint32_t raised = (uint32_t(motor->indResCurrent) * 3) >> 1;
        motor->indResCurrent = std::min(raised, MAX_ESTIMATION_CURRENT);
        return raised > MAX_ESTIMATION_CURRENT;
    }
    if (predictedState == 7) {
        // State 7 adds 20 to fluxFrequency: 147 becomes 167. A value of 240 would become 260, so
        // it is held at 255 and true is returned.
        const uint32_t raised = uint32_t(motor->fluxFrequency) + 20;
        motor->fluxFrequency = std::min(raised, MAX_FLUX_FREQUENCY);
        return raised > MAX_FLUX_FREQUENCY;
    }
    return false;
}

QByteArray IdParams::userBytes(const MOTOR_TOTAL &motor)
{
    // Reads sizeof(_MOTOR_User_Params_) bytes from the record's memory at offset
    // sizeof(MOTOR_Ident_Params), in host byte order and including any padding inside that block.
    return QByteArray(reinterpret_cast<const char *>(&motor) + sizeof(MOTOR_Ident_Params),
                      int(sizeof(_MOTOR_User_Params_)));
}

QByteArray IdParams::identBytes(const MOTOR_TOTAL &motor)
{
    return QByteArray(reinterpret_cast<const char *>(&motor), int(sizeof(MOTOR_Ident_Params)));
}

bool IdParams::readIdentBytes(const uint8_t *data, uint32_t length, MOTOR_TOTAL *motor)
{
    // A short buffer is refused before any field of *motor changes.
    if (length < sizeof(MOTOR_Ident_Params))
        return false;
    MOTOR_Ident_Params ident;
    // The bytes are copied into a local first, so data need not be aligned for the struct.
    std::memcpy(&ident, data, sizeof ident);
    // Only the four identified values are taken; the user fields of *motor stay as they were.
    motor->Rs = ident.Rs;
    motor->Ls_d = ident.Ls_d;
    motor->Ls_q = ident.Ls_q;
    motor->Flux = ident.Flux;
    return true;
}

QString IdParams::hexDump(const uint8_t *data, uint32_t length)
{
    QString text;
    // Each byte gives one or two lowercase hex digits: 0x05 gives "5" and 0xAB gives "ab".
    for (uint32_t i = 0; i < length; ++i)
        text += QString::number(data[i], 16);
    return text;
}
