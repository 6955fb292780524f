#include "IdParams.h"

#include <QCoreApplication>
#include <cmath>
#include <cstring>

constexpr float IdParams::VOLTS_PER_CELL;
constexpr float IdParams::CURRENT_DIVISOR;
constexpr float IdParams::FREQUENCY_DIVISOR;

IdParams::Result IdParams::computeUserParams(const Input &in, MOTOR_TOTAL *motor, Derived *derived,
                                             QString *reason)
{
    if (in.maxCurrent == 0.0f || (in.useNoLoadCurrent && in.noLoadCurrent == 0.0f) ||
        in.maxLiPoCells == 0 || in.kv == 0.0f || in.polePairs == 0)
        return INVALID_INPUT;

    float current = in.maxCurrent / CURRENT_DIVISOR;
    if (in.useNoLoadCurrent)
        current = std::min(in.noLoadCurrent, in.maxCurrent / CURRENT_DIVISOR);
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
    const float fluxFrequency = frequency / FREQUENCY_DIVISOR;
    if (!(fluxFrequency < 256.0f)) {
        if (reason)
            *reason = QCoreApplication::translate(
                          "IdHelper",
                          "The flux frequency %1 Hz does not fit: fluxFrequency holds at most 255 "
                          "(maximum frequency below 5120 Hz). Check KV, LiPo cells and pole pairs.")
                          .arg(double(fluxFrequency), 0, 'f', 0);
        return FIELD_OVERFLOW;
    }

    const uint32_t estimation = uint32_t(std::ceil(current * 100.0f)) & 0xFFF;
    motor->validData = 1;
    motor->polePairs = uint8_t(in.polePairs);
    motor->voltage_scale = uint16_t(int64_t(double(voltage) * 10.0));
    motor->maxMotorCurrent = uint16_t(int64_t(double(in.maxCurrent) * 10.0));
    motor->maxFrequency = uint16_t(int64_t(frequency));
    motor->fluxFrequency = uint32_t(fluxFrequency) & 0xFF;
    motor->indResCurrent = estimation;
    motor->idCurrent = estimation;
    if (derived)
        *derived = {current, voltage, frequency};
    return OK;
}

void IdParams::applyCorrection(MOTOR_TOTAL *motor, int predictedState)
{
    if (predictedState == 4)
        motor->indResCurrent = ((uint32_t(motor->indResCurrent) * 3) >> 1) & 0xFFF;
    else if (predictedState == 7)
        motor->fluxFrequency = (uint32_t(motor->fluxFrequency) + 20) & 0xFF;
}

QByteArray IdParams::userBytes(const MOTOR_TOTAL &motor)
{
    return QByteArray(reinterpret_cast<const char *>(&motor) + sizeof(MOTOR_Ident_Params),
                      int(sizeof(_MOTOR_User_Params_)));
}

QByteArray IdParams::identBytes(const MOTOR_TOTAL &motor)
{
    return QByteArray(reinterpret_cast<const char *>(&motor), int(sizeof(MOTOR_Ident_Params)));
}

bool IdParams::readIdentBytes(const uint8_t *data, uint32_t length, MOTOR_TOTAL *motor)
{
    if (length < sizeof(MOTOR_Ident_Params))
        return false;
    MOTOR_Ident_Params ident;
    std::memcpy(&ident, data, sizeof ident);
    motor->Rs = ident.Rs;
    motor->Ls_d = ident.Ls_d;
    motor->Ls_q = ident.Ls_q;
    motor->Flux = ident.Flux;
    return true;
}

QString IdParams::hexDump(const uint8_t *data, uint32_t length)
{
    QString text;
    for (uint32_t i = 0; i < length; ++i)
        text += QString::number(data[i], 16);
    return text;
}
