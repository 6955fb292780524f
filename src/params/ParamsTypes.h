#pragma once

// Records read back from the controller's service logs, with their decoders.
// Pure code: bytes in, records out.

#include <QMetaType>
#include <QStringList>
#include <cstdint>

// Error and warning bits of the three log boxes, six 32-bit little-endian words.
struct ERROR_WARN_LOG
{
    uint32_t lastErrors = 0;
    uint32_t lastWarnings = 0;
    uint32_t prevErrors = 0;
    uint32_t prevWarnings = 0;
    uint32_t allErrors = 0;
    uint32_t allWarnings = 0;
};

// One 64-bit little-endian word of bit fields. Value-initialise it (RUN_DATA{}).
struct RUN_DATA
{
    uint64_t peakCurrent : 12; // A x 256
    uint64_t avgCurrent : 12;  // A x 10
    uint64_t maxTempEsc : 8;   // degC + 50
    uint64_t maxTempMotor : 8; // degC + 50
    uint64_t reserved : 24;
};

// Phase resistances in ohms, four little-endian IEEE-754 floats.
struct RESISTANCE
{
    float phaseA = 0.0f;
    float phaseB = 0.0f;
    float phaseC = 0.0f;
    float global = 0.0f;
};

static_assert(sizeof(ERROR_WARN_LOG) == 24, "ERROR_WARN_LOG layout");
static_assert(sizeof(RUN_DATA) == 8, "RUN_DATA layout");
static_assert(sizeof(RESISTANCE) == 16, "RESISTANCE layout");

namespace ParamsTypes {

constexpr int ERRORS_NAME_COUNT = 16;
constexpr int WARNINGS_NAME_COUNT = 3;

constexpr uint32_t ERROR_WARN_LOG_SIZE = 24;
constexpr uint32_t RUN_DATA_SIZE = 8;
constexpr uint32_t RESISTANCE_SIZE = 16;

// Each returns false, leaving the record untouched, when fewer bytes than the
// record's size are given; extra bytes are ignored.
bool decodeErrorLog(const uint8_t *data, uint32_t length, ERROR_WARN_LOG *log);
bool decodeRunData(const uint8_t *data, uint32_t length, RUN_DATA *runData);
bool decodeResistance(const uint8_t *data, uint32_t length, RESISTANCE *resistance);

// Translated names of the set bits, in bit order: error bits 0..15, warning
// bits 0..2 (higher warning bits have no name).
QStringList errorNames(uint32_t errors);
QStringList warningNames(uint32_t warnings);

// Run data in the units shown to the operator.
inline double peakCurrentAmps(const RUN_DATA &d)
{
    return double(d.peakCurrent) / 256.0;
}
inline double avgCurrentAmps(const RUN_DATA &d)
{
    return double(d.avgCurrent) / 10.0;
}
inline int maxTempEscCelsius(const RUN_DATA &d)
{
    return int(d.maxTempEsc) - 50;
}
inline int maxTempMotorCelsius(const RUN_DATA &d)
{
    return int(d.maxTempMotor) - 50;
}

// Registers the records above for queued signals; safe to call repeatedly.
void registerMetaTypes();

} // namespace ParamsTypes

// Untranslated names (translation context "ParamsTypes").
extern const char *const Errors_name[ParamsTypes::ERRORS_NAME_COUNT];
extern const char *const Warnings_name[ParamsTypes::WARNINGS_NAME_COUNT];

Q_DECLARE_METATYPE(ERROR_WARN_LOG)
Q_DECLARE_METATYPE(RUN_DATA)
Q_DECLARE_METATYPE(RESISTANCE)
