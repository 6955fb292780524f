#pragma once

#include "device/DeviceTypes.h"

#include <QObject>
#include <cstdint>

// Decodes the 16-byte telemetry block that ends every 0x70 answer into one
// sample. Pure functions: no state, no I/O, no allocation.
class TelemetryHelper : public QObject
{
    Q_OBJECT

public:
    // Signed fixed-point formats: high byte integer bits (sign included), low
    // byte fraction bits.
    enum Number_IQ_e : uint16_t {
        IQ_7_10 = 0x070A,
        IQ_8_3 = 0x0803,
        IQ_4_10 = 0x040A,
        IQ_9_3 = 0x0903,
    };

    static constexpr int BLOCK_SIZE = 16;

    explicit TelemetryHelper(QObject *parent = nullptr);

    // Sign-extends raw in the given format, scales it and rounds it to
    // `decimals` decimal places (halves away from zero).
    static float convertNumber(unsigned int raw, Number_IQ_e format, unsigned char decimals);

    // Decodes the block at data into sample (every field but `reserved`). A
    // block shorter than 16 bytes counts as zero-filled; bytes past the 16th
    // are ignored.
    static void parseData(const unsigned char *data, unsigned char length, ONLINE_QUANTS_S *sample);

    static void initTelQuantStruct(ONLINE_QUANTS_S *sample);
};
