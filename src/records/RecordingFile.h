#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>

class QIODevice;

// A telemetry recording ("samples_<ms>.csv", written by StorageBackWorker) or a
// tuning pass file ("tuning_pass_N.csv", written by TestBackWorker) read back
// into one column of numbers per quantity, under the writer's own column
// names. Pure: bytes in, columns out; safe to run on any thread.
class RecordingFile
{
public:
    enum class Kind { None, Telemetry, TuningPass };
    enum class Error {
        None,
        CannotOpen,
        NotARecording, // the first line is neither writer's header
        Damaged,       // a line in the middle with the wrong fields
        Truncated,     // the last line is incomplete
        NoSamples,
        TooLarge,
        Canceled
    };

    struct Column
    {
        QString name; // as in the file's header
        QString unit; // empty for a plain number
        QVector<double> values;
    };

    // The headers exactly as the writers put them, without the line end.
    static const char *telemetryHeader();
    static const char *tuningHeader();
    // The tuning records one sample per 50 ms tick and writes no time.
    static constexpr double TUNING_SAMPLE_SECONDS = 0.05;
    // More values than this (samples x columns) are refused rather than read:
    // 24 h of telemetry at 20 Hz is about 12 M.
    static constexpr qint64 MAX_VALUES = 40 * 1000 * 1000;

    // Reads the whole file; cancel, when set, is looked at between blocks.
    bool load(const QString &path, const std::atomic_bool *cancel = nullptr);
    bool read(QIODevice *device, const std::atomic_bool *cancel = nullptr);

    Kind kind() const { return m_kind; }
    Error error() const { return m_error; }
    // The 1-based line an error was found on (0 when none applies).
    qint64 errorLine() const { return m_errorLine; }
    QString errorDetail() const { return m_errorDetail; } // the system's reason for CannotOpen

    int sampleCount() const { return m_samples; }
    const QVector<Column> &columns() const { return m_columns; }
    int columnIndex(const QString &name) const;
    // Column of arrival times (ms since the epoch) or -1 for a tuning pass.
    int timeColumn() const { return m_kind == Kind::Telemetry ? 0 : -1; }
    // Seconds from the first sample to sample i.
    double secondsAt(int i) const;
    // Whether the time never goes back (the wall clock can be set back while recording).
    bool timeSorted() const { return m_timeSorted; }
    // The quantities a plot can show: every column but the time.
    QVector<int> quantityColumns() const;

    static QString unitOf(const QString &columnName);

private:
    bool fail(Error error, qint64 line = 0);
    bool parseLine(const char *begin, const char *end, qint64 lineNumber);
    bool startColumns(const QByteArray &header);

    Kind m_kind = Kind::None;
    Error m_error = Error::None;
    qint64 m_errorLine = 0;
    QString m_errorDetail;
    QVector<Column> m_columns;
    int m_samples = 0;
    bool m_timeSorted = true;
};
