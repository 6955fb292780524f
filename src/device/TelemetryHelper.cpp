/*
 * Unpacks the 16-byte telemetry block into a sample. parseData copies the bytes into a zero-filled
 * buffer, and Block128 reads that buffer as one little-endian 128-bit number. field() then cuts
 * each bit range out of it. convertNumber turns the signed fixed-point fields into rounded floats,
 * while the other fields are scaled directly.
 */
#include "TelemetryHelper.h"

#include <cmath>
#include <cstring>

namespace {

// The block as one little-endian 128-bit number, kept in two halves.
struct Block128
{
    uint64_t lo = 0;
    uint64_t hi = 0;

    explicit Block128(const uint8_t *bytes)
    {
        // Byte 0 ends up lowest in lo, and byte 8 ends up lowest in hi.
        for (int i = 7; i >= 0; --i) {
            lo = (lo << 8) | bytes[i];
            hi = (hi << 8) | bytes[i + 8];
        }
    }

    uint32_t field(unsigned first, unsigned width) const
    {
        uint64_t value;
        if (first >= 64) {
            value = hi >> (first - 64);
        } else {
            value = lo >> first;
            // Only a range that straddles bit 64 needs bits from hi; the speed range (47, 17) ends
            // exactly at 64, so it stays in lo.
            if (first + width > 64)
                value |= hi << (64 - first);
        }
        // The mask keeps width bits, so field(10, 12) is bits 10 to 21 of the block.
        return static_cast<uint32_t>(value & ((uint64_t(1) << width) - 1));
    }
};

} // namespace

TelemetryHelper::TelemetryHelper(QObject *parent) : QObject(parent) {}

float TelemetryHelper::convertNumber(unsigned int raw, Number_IQ_e format, unsigned char decimals)
{
    const unsigned fraction = format & 0xFFu;
    // For example, IQ_9_3 has 3 fraction bits and a width of 12, so the sign is bit 11.
    const unsigned width = fraction + ((format >> 8) & 0xFFu);
    uint32_t bits = raw;
    if (width >= 1 && width <= 32) {
        const uint32_t sign = uint32_t(1) << (width - 1);
        // This sets every bit above the sign. Raw 0xFFF in IQ_9_3 becomes -1, which is -0.125;
        // with one decimal that scales to -1.25, rounds to -1 and returns -0.1.
        if (bits & sign)
            bits |= ~(sign - 1);
    }
    const int32_t whole = static_cast<int32_t>(bits);
    const float value = static_cast<float>(whole) / static_cast<float>(uint32_t(1) << fraction);

    const double scale = std::pow(10.0, decimals);
    const float scaled = static_cast<float>(scale * value);
    const float rounded = std::round(scaled); // halves away from zero
    return static_cast<float>(rounded / scale);
}

void TelemetryHelper::parseData(const unsigned char *data, unsigned char length,
                                ONLINE_QUANTS_S *sample)
{
    if (!sample)
        return;
    uint8_t buffer[BLOCK_SIZE] = {};
    const size_t count = length < BLOCK_SIZE ? length : BLOCK_SIZE;
    if (data && count)
        std::memcpy(buffer, data, count);
    const Block128 block(buffer);

    // vdc's format has its sign bit just above the 10-bit field, so it never
    // comes out negative.
    sample->vdc = convertNumber(block.field(0, 10), IQ_8_3, 1);
    sample->is = convertNumber(block.field(10, 12), IQ_9_3, 1);
    sample->pwm = block.field(22, 12);
    sample->power = static_cast<float>(block.field(34, 13));
    sample->speed = convertNumber(block.field(47, 17), IQ_7_10, 3) * 1000.0f;
    // The 7-bit field minus 31 gives a range of -31 to 96.
    sample->temp = static_cast<int16_t>(static_cast<int>(block.field(64, 7)) - 31);
    sample->vs = convertNumber(block.field(71, 11), IQ_8_3, 1);
    sample->torque = convertNumber(block.field(82, 14), IQ_4_10, 3);
    // An unsigned 16-bit value over 32768 gives a range from 0 up to just under 2.
    sample->rs = static_cast<float>(block.field(96, 16)) / 32768.0f;
    sample->flux = static_cast<float>(block.field(112, 16)) / 32768.0f;
}

void TelemetryHelper::initTelQuantStruct(ONLINE_QUANTS_S *sample)
{
    if (sample)
        std::memset(sample, 0, sizeof *sample);
}
