/*
 * Turns the controller's service-log byte blocks into the records declared in ParamsTypes.h and
 * turns error and warning bit words into readable names. Every multi-byte field is put together
 * byte by byte in little-endian order, so the result does not depend on the host's byte order or
 * on how the compiler lays out bit fields. The name tables hold only untranslated text, marked
 * with QT_TRANSLATE_NOOP so the translation tools pick it up. The text is translated when it is
 * looked up, under the same "ParamsTypes" context. registerMetaTypes must run before any of these
 * records travels through a queued signal.
 */
#include "ParamsTypes.h"

#include <QCoreApplication>
#include <cstring>

// The index is the bit number: entry n names error bit n, so the order of this table is the order
// of the controller's error bits.
const char *const Errors_name[ParamsTypes::ERRORS_NAME_COUNT] = {
    QT_TRANSLATE_NOOP("ParamsTypes", "Hw"),
    QT_TRANSLATE_NOOP("ParamsTypes", "Eeprom"),
    QT_TRANSLATE_NOOP("ParamsTypes", "Undervoltage"),
    QT_TRANSLATE_NOOP("ParamsTypes", "Overvoltage"),
    QT_TRANSLATE_NOOP("ParamsTypes", "Time"),
    QT_TRANSLATE_NOOP("ParamsTypes", "Params"),
    QT_TRANSLATE_NOOP("ParamsTypes", "Wrong Rs"),
    QT_TRANSLATE_NOOP("ParamsTypes", "Watchdog"),
    QT_TRANSLATE_NOOP("ParamsTypes", "Valid data"),
    QT_TRANSLATE_NOOP("ParamsTypes", "Overtemp ESC"),
    QT_TRANSLATE_NOOP("ParamsTypes", "Phase A"),
    QT_TRANSLATE_NOOP("ParamsTypes", "Phase B"),
    QT_TRANSLATE_NOOP("ParamsTypes", "Phase C"),
    QT_TRANSLATE_NOOP("ParamsTypes", "DRV"),
    QT_TRANSLATE_NOOP("ParamsTypes", "Signal diff"),
    QT_TRANSLATE_NOOP("ParamsTypes", "DRV setup"),
};

const char *const Warnings_name[ParamsTypes::WARNINGS_NAME_COUNT] = {
    QT_TRANSLATE_NOOP("ParamsTypes", "Overtemp ESC"),
    QT_TRANSLATE_NOOP("ParamsTypes", "Demagnization"),
    QT_TRANSLATE_NOOP("ParamsTypes", "Motor stop"),
};

namespace ParamsTypes {

namespace {

// Bytes 01 02 00 00 give 0x00000201 = 513 on any host. The caller must provide four readable
// bytes.
uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Copies the 32 bits into the float instead of converting the integer's value, so the bits
// 0x3F800000 read as 1.0f.
float leFloat(const uint8_t *p)
{
    const uint32_t bits = le32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Only bits 0..count-1 are looked at, and higher set bits are dropped. For example, 0x5 with the
// error table gives "Hw" and "Undervoltage", in that order.
QStringList namesOf(uint32_t word, const char *const *table, int count)
{
    QStringList names;
    for (int bit = 0; bit < count; ++bit) {
        if (word & (1u << bit))
            names << QCoreApplication::translate("ParamsTypes", table[bit]);
    }
    return names;
}

} // namespace

bool decodeErrorLog(const uint8_t *data, uint32_t length, ERROR_WARN_LOG *log)
{
    // The length is checked before any byte is read, so a short block returns false and leaves the
    // record as it was.
    if (!data || !log || length < ERROR_WARN_LOG_SIZE)
        return false;
    log->lastErrors = le32(data);
    log->lastWarnings = le32(data + 4);
    log->prevErrors = le32(data + 8);
    log->prevWarnings = le32(data + 12);
    log->allErrors = le32(data + 16);
    log->allWarnings = le32(data + 20);
    return true;
}

bool decodeRunData(const uint8_t *data, uint32_t length, RUN_DATA *runData)
{
    if (!data || !runData || length < RUN_DATA_SIZE)
        return false;
    // The low half comes first. Fields are then taken from bit 0 upward: peak 0-11, average 12-23,
    // ESC temperature 24-31, motor temperature 32-39, reserved 40-63.
    const uint64_t word = uint64_t(le32(data)) | uint64_t(le32(data + 4)) << 32;
    runData->peakCurrent = word & 0xFFF;
    runData->avgCurrent = (word >> 12) & 0xFFF;
    runData->maxTempEsc = (word >> 24) & 0xFF;
    runData->maxTempMotor = (word >> 32) & 0xFF;
    runData->reserved = (word >> 40) & 0xFFFFFF;
    return true;
}

bool decodeResistance(const uint8_t *data, uint32_t length, RESISTANCE *resistance)
{
    if (!data || !resistance || length < RESISTANCE_SIZE)
        return false;
    resistance->phaseA = leFloat(data);
    resistance->phaseB = leFloat(data + 4);
    resistance->phaseC = leFloat(data + 8);
    resistance->global = leFloat(data + 12);
    return true;
}

QStringList errorNames(uint32_t errors)
{
    return namesOf(errors, Errors_name, ERRORS_NAME_COUNT);
}

QStringList warningNames(uint32_t warnings)
{
    return namesOf(warnings, Warnings_name, WARNINGS_NAME_COUNT);
}

void registerMetaTypes()
{
    qRegisterMetaType<ERROR_WARN_LOG>("ERROR_WARN_LOG");
    qRegisterMetaType<RUN_DATA>("RUN_DATA");
    qRegisterMetaType<RESISTANCE>("RESISTANCE");
}

} // namespace ParamsTypes
