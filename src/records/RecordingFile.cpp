/*
 * Parses a recorder's CSV text into one vector of doubles per column. read needs a first line of
 * at most 4096 bytes that matches one of two fixed headers, which fixes the kind and the columns.
 * It then reads 1 MiB blocks, parses each complete line and carries the incomplete tail forward,
 * checking the cancel flag and the size limit once per block. Every failure goes through fail, so
 * a failed read leaves no columns.
 */
#include "RecordingFile.h"

#include <QFile>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

constexpr qint64 BLOCK_BYTES = 1 << 20;
constexpr int MAX_HEADER_BYTES = 4096;

// Without the line end; the recorder ends its header with a blank.
QByteArray headerText(QByteArray line)
{
    // One line feed is removed, then any trailing CRs and spaces, so a header ending in a space
    // and one ending in CR LF both reduce to the bare text.
    if (line.endsWith('\n'))
        line.chop(1);
    while (!line.isEmpty() && (line.endsWith('\r') || line.endsWith(' ')))
        line.chop(1);
    return line;
}

} // namespace

const char *RecordingFile::telemetryHeader()
{
    return "Time,Speed,Torque,Is,Vs,Power,Temp";
}

const char *RecordingFile::tuningHeader()
{
    return "EstState,CtrlState,Torque,Speed,Is,Vbus,Vs,Power,Rs,Flux,Temp,PWm_in_us,Duty_Cycle";
}

QString RecordingFile::unitOf(const QString &name)
{
    static const struct
    {
        const char *name;
        const char *unit;
    } units[] = {{"Time", "ms"},   {"Speed", "rpm"},    {"Torque", "Nm"},    {"Is", "A"},
                 {"Vs", "V"},      {"Vbus", "V"},       {"Power", "W"},      {"Rs", "Ohm"},
                 {"Flux", "V/Hz"}, {"Temp", "\u00b0C"}, {"PWm_in_us", "us"}, {"Duty_Cycle", "%"}};
    for (const auto &u : units) {
        if (name == QLatin1String(u.name))
            return QString::fromUtf8(u.unit);
    }
    return QString();
}

// Returns false so that callers can write return fail(...); squeeze releases the memory as well as
// the contents.
bool RecordingFile::fail(Error error, qint64 line)
{
    m_error = error;
    m_errorLine = line;
    m_columns.clear();
    m_columns.squeeze();
    m_samples = 0;
    m_kind = Kind::None;
    return false;
}

bool RecordingFile::load(const QString &path, const std::atomic_bool *cancel)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_errorDetail = file.errorString();
        return fail(Error::CannotOpen);
    }
    return read(&file, cancel);
}

bool RecordingFile::startColumns(const QByteArray &header)
{
    if (header == telemetryHeader())
        m_kind = Kind::Telemetry;
    else if (header == tuningHeader())
        m_kind = Kind::TuningPass;
    else
        return false;
    m_columns.clear();
    for (const QByteArray &name : header.split(',')) {
        Column c;
        c.name = QString::fromLatin1(name);
        c.unit = unitOf(c.name);
        m_columns.append(c);
    }
    return true;
}

bool RecordingFile::parseLine(const char *begin, const char *end, qint64 lineNumber)
{
    if (end > begin && end[-1] == '\r')
        --end;
    const int count = m_columns.size();
    const char *p = begin;
    for (int c = 0; c < count; ++c) {
        // Every field but the last ends at the next comma, and the last runs to the line end. Too
        // few fields fail on a missing comma; too many fail because from_chars stops at the extra
        // comma.
        const char *fieldEnd =
            c + 1 < count ? static_cast<const char *>(std::memchr(p, ',', size_t(end - p))) : end;
        if (!fieldEnd || fieldEnd == p)
            return false;
        double value = 0.0;
        // Locale-free, and takes "nan", "inf" and "-inf" as the writers print them.
        const auto result = std::from_chars(p, fieldEnd, value);
        if (result.ec != std::errc() || result.ptr != fieldEnd)
            return false;
        m_columns[c].values.append(value);
        p = fieldEnd + 1;
    }
    // values already holds this line, so index m_samples is the time just parsed; once cleared,
    // m_timeSorted stays false for the rest of the file.
    if (m_kind == Kind::Telemetry) {
        // Not a time the series can search by: a plot in file order instead.
        const QVector<double> &t = m_columns.at(0).values;
        if (!std::isfinite(t.at(m_samples)) ||
            (m_samples > 0 && t.at(m_samples) < t.at(m_samples - 1)))
            m_timeSorted = false;
    }
    ++m_samples;
    Q_UNUSED(lineNumber)
    return true;
}

bool RecordingFile::read(QIODevice *device, const std::atomic_bool *cancel)
{
    m_kind = Kind::None;
    m_error = Error::None;
    m_errorLine = 0;
    m_columns.clear();
    m_samples = 0;
    m_timeSorted = true;

    const QByteArray first = device->readLine(MAX_HEADER_BYTES);
    if (!first.endsWith('\n') || !startColumns(headerText(first)))
        return fail(Error::NotARecording, 1);

    QByteArray pending;
    qint64 line = 1;
    bool reserved = false;
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return fail(Error::Canceled);
        const QByteArray block = device->read(BLOCK_BYTES);
        if (block.isEmpty())
            break;
        pending += block;
        const char *data = pending.constData();
        const char *end = data + pending.size();
        const char *lineStart = data;
        // Bytes after the last line feed wait in pending for the next block.
        while (lineStart < end) {
            const char *nl =
                static_cast<const char *>(std::memchr(lineStart, '\n', size_t(end - lineStart)));
            if (!nl)
                break;
            ++line;
            if (!parseLine(lineStart, nl, line)) {
                // A line cut short and then followed by more is damage, not truncation.
                return fail(Error::Damaged, line);
            }
            lineStart = nl + 1;
        }
        if (!reserved && m_samples > 0 && !device->isSequential()) {
            // The first block shows the line length: reserve once, and refuse
            // a file too large before reading all of it.
            reserved = true;
            // With 50 bytes a line and a 100,000,000-byte file, estimate = 2,000,000 * 1.02 + 16 =
            // 2,040,016 lines; at 7 columns that is about 14.3 M values, under the 44 M allowed
            // here.
            const double bytesPerLine = double(lineStart - data) / m_samples;
            const qint64 estimate = qint64(double(device->size()) / bytesPerLine * 1.02) + 16;
            if (estimate * m_columns.size() > MAX_VALUES * 11 / 10)
                return fail(Error::TooLarge);
            for (Column &c : m_columns)
                c.values.reserve(int(estimate));
        }
        // This is the exact check after each block, and it also covers sequential devices, which
        // get no estimate.
        if (qint64(m_samples) * m_columns.size() > MAX_VALUES)
            return fail(Error::TooLarge);
        pending.remove(0, int(lineStart - data));
    }
    // Bytes after the final line feed are an unfinished line, numbered line + 1.
    if (!pending.isEmpty())
        return fail(Error::Truncated, line + 1);
    if (m_samples == 0)
        return fail(Error::NoSamples);
    for (Column &c : m_columns)
        c.values.squeeze();
    return true;
}

int RecordingFile::columnIndex(const QString &name) const
{
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns.at(i).name == name)
            return i;
    }
    return -1;
}

// Telemetry times are in ms and made relative to the first sample, so 1000 and 1500 give 0.5 s. A
// tuning pass has no time column, so sample 20 is 20 * 0.05 = 1 s.
double RecordingFile::secondsAt(int i) const
{
    if (m_kind == Kind::Telemetry) {
        const QVector<double> &t = m_columns.at(0).values;
        return (t.at(i) - t.at(0)) / 1000.0;
    }
    return i * TUNING_SAMPLE_SECONDS;
}

QVector<int> RecordingFile::quantityColumns() const
{
    QVector<int> out;
    for (int i = 0; i < m_columns.size(); ++i) {
        // For a tuning pass timeColumn() is -1, so all columns stay.
        if (i != timeColumn())
            out.append(i);
    }
    return out;
}
