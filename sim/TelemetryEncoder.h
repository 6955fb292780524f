#pragma once

#include "device/DeviceTypes.h"

#include <QByteArray>
#include <cstdint>

// Packs one telemetry sample into the controller's 16-byte block: ten bit
// fields of a little-endian 128-bit number, several in signed fixed point.
// Values outside a field's range saturate instead of wrapping.
class TelemetryEncoder
{
public:
    static constexpr int BLOCK_SIZE = 16;

    // Raw field values, already in the block's units.
    struct Raw
    {
        uint32_t vdc = 0;   // 10 bits, V * 8
        int32_t is = 0;     // 12 bits signed, A * 8
        uint32_t pwm = 0;   // 12 bits, us
        uint32_t power = 0; // 13 bits, W
        int32_t speed = 0;  // 17 bits signed, krpm * 1024
        uint32_t temp = 0;  // 7 bits, degC + 31
        int32_t vs = 0;     // 11 bits signed, V * 8
        int32_t torque = 0; // 14 bits signed, Nm * 1024
        uint32_t rs = 0;    // 16 bits, Ohm * 32768
        uint32_t flux = 0;  // 16 bits, V/Hz * 32768
    };

    static Raw toRaw(const ONLINE_QUANTS_S &sample);
    static QByteArray pack(const Raw &raw);
    static QByteArray encode(const ONLINE_QUANTS_S &sample) { return pack(toRaw(sample)); }

    // Writes value's low width bits at bit position pos of a little-endian buffer.
    static void putBits(uint8_t *buffer, int pos, int width, uint32_t value);
};
