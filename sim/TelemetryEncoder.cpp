/*
 * Turns a telemetry sample's physical values into the block's integer fields and packs them bit by
 * bit into a 16-byte buffer. toRaw scales and rounds each value and saturates it to its field's
 * range. pack then lays the ten fields back to back from bit 0 to bit 127, so each field's
 * position is the sum of the widths before it.
 */
#include "TelemetryEncoder.h"

#include <cmath>

namespace {

int32_t roundSat(double value, int32_t lo, int32_t hi)
{
    // NaN is the only value unequal to itself. It maps to 0 rather than to either end of the
    // range.
    if (!(value == value))
        return 0; // NaN
    const double r = std::round(value);
    if (r < lo)
        return lo;
    if (r > hi)
        return hi;
    return static_cast<int32_t>(r);
}

int32_t signedRange(int width)
{
    // This is half the span of a two's-complement field. Width 12 gives 2048, so the range is
    // -2048..2047.
    return 1 << (width - 1);
}

} // namespace

TelemetryEncoder::Raw TelemetryEncoder::toRaw(const ONLINE_QUANTS_S &s)
{
    Raw r;
    r.vdc = static_cast<uint32_t>(roundSat(s.vdc * 8.0, 0, 1023));
    r.is = roundSat(s.is * 8.0, -signedRange(12), signedRange(12) - 1);
    // pwm is already an integer, so only its upper end is clamped.
    r.pwm = s.pwm > 4095 ? 4095u : s.pwm;
    r.power = static_cast<uint32_t>(roundSat(s.power, 0, 8191));
    // Converts rpm to krpm times 1024. For example, 3000 rpm gives 3072.
    r.speed = roundSat(s.speed / 1000.0 * 1024.0, -signedRange(17), signedRange(17) - 1);
    r.temp = static_cast<uint32_t>(roundSat(s.temp + 31.0, 0, 127));
    r.vs = roundSat(s.vs * 8.0, -signedRange(11), signedRange(11) - 1);
    r.torque = roundSat(s.torque * 1024.0, -signedRange(14), signedRange(14) - 1);
    r.rs = static_cast<uint32_t>(roundSat(s.rs * 32768.0, 0, 65535));
    r.flux = static_cast<uint32_t>(roundSat(s.flux * 32768.0, 0, 65535));
    return r;
}

void TelemetryEncoder::putBits(uint8_t *buffer, int pos, int width, uint32_t value)
{
    for (int i = 0; i < width; ++i) {
        const int bit = pos + i;
        const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
        // Each bit is either set or cleared, so a field overwrites whatever the buffer held there.
        // For example, bit 10 lands in byte 1 under mask 1 << 2.
        if ((value >> i) & 1u)
            buffer[bit >> 3] |= mask;
        else
            buffer[bit >> 3] &= static_cast<uint8_t>(~mask);
    }
}

QByteArray TelemetryEncoder::pack(const Raw &r)
{
    uint8_t b[BLOCK_SIZE] = {};
    putBits(b, 0, 10, r.vdc);
    // A negative value goes in as its two's-complement pattern, and only the low 12 bits are kept,
    // so -1 becomes 0xFFF.
    putBits(b, 10, 12, static_cast<uint32_t>(r.is));
    putBits(b, 22, 12, r.pwm);
    putBits(b, 34, 13, r.power);
    putBits(b, 47, 17, static_cast<uint32_t>(r.speed));
    putBits(b, 64, 7, r.temp);
    putBits(b, 71, 11, static_cast<uint32_t>(r.vs));
    putBits(b, 82, 14, static_cast<uint32_t>(r.torque));
    putBits(b, 96, 16, r.rs);
    putBits(b, 112, 16, r.flux);
    return QByteArray(reinterpret_cast<const char *>(b), BLOCK_SIZE);
}
