// Settings files of any content: the reader refuses or reads them, a read
// record keeps within the page's ranges, and what is written from it reads
// back to the same values.

#include "FuzzCheck.h"
#include "params/SettingsFile.h"

#include <cmath>
#include <cstring>

namespace {

// Numbers are written with six significant digits.
bool close(double a, double b)
{
    return std::fabs(a - b) <= 1e-5 * std::fmax(std::fabs(a), std::fabs(b));
}

// What a written file carries: part of each group, and the motor.
void checkWrittenFields(const SettingsRecord &a, const SettingsRecord &b)
{
    FUZZ_CHECK(a.deadZone == b.deadZone && a.pwmType == b.pwmType &&
               a.controlType == b.controlType && a.speedNorm == b.speedNorm);
    FUZZ_CHECK(a.reverseDir == b.reverseDir && a.deviceAddress == b.deviceAddress &&
               a.hwAddress == b.hwAddress && a.timeToLeave == b.timeToLeave);
    FUZZ_CHECK(close(a.kp, b.kp) && close(a.ki, b.ki));
    FUZZ_CHECK(a.motorName == b.motorName);
    const MOTOR_TOTAL &m = a.motor;
    const MOTOR_TOTAL &n = b.motor;
    FUZZ_CHECK(close(m.Rs, n.Rs) && close(m.Ls_d, n.Ls_d) && close(m.Ls_q, n.Ls_q) &&
               close(m.Flux, n.Flux));
    FUZZ_CHECK(m.voltage_scale == n.voltage_scale && m.maxFrequency == n.maxFrequency &&
               m.maxMotorCurrent == n.maxMotorCurrent && m.polePairs == n.polePairs &&
               m.indResCurrent == n.indResCurrent);
}

void checkRecord(const SettingsRecord &record)
{
    SettingsRecord copy = record;
    FUZZ_CHECK(copy.clampToRanges() == 0);
    FUZZ_CHECK(std::isfinite(record.scale) && std::isfinite(record.kp) && std::isfinite(record.ki));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::quietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    const SettingsFile::ReadResult result = SettingsFile::read(text);
    if (!result.ok())
        return 0;
    FUZZ_CHECK(qint64(size) <= SettingsFile::MAX_SIZE);
    checkRecord(result.record);
    for (const SettingsFile::Step &step : result.steps)
        FUZZ_CHECK((result.present & step.field) != 0 && std::isfinite(step.value));

    // What the tool writes from a read record and motor reads back the same,
    // and writes the same again.
    SettingsRecord record = result.record;
    record.motorName = result.motorName;
    record.motor = result.motor;
    const QByteArray written = SettingsFile::write(record);
    const SettingsFile::ReadResult again = SettingsFile::read(written);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again.clamped == 0 && again.hasMotorName && again.hasMotorParams);
    SettingsRecord readBack = again.record;
    readBack.motorName = again.motorName;
    readBack.motor = again.motor;
    checkWrittenFields(readBack, record);
    FUZZ_CHECK(SettingsFile::write(readBack) == written);
    return 0;
}
