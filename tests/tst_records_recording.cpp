/*
 * Covers the recording side. StorageBackWorker writes samples to a CSV file, RecordingFile reads
 * such files back and says why a bad one fails, and DecimatedSeries reduces a long series to a few
 * points per pixel column for drawing. The round trip writes awkward samples, reloads them and
 * compares each value with what six significant digits keep. The bad-file rows feed crafted text
 * through a QBuffer and check the error kind and the line it names. The decimation test compares,
 * column by column, the extremes of the raw samples with those of the drawn points.
 */
#include "base/AppPaths.h"
#include "records/DecimatedSeries.h"
#include "records/RecordingFile.h"
#include "records/StorageBackWorker.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Awkward values on purpose: more digits than the recorder keeps, negative,
// tiny, huge, and what a controller may send that is no number at all.
ONLINE_QUANTS_S awkwardSample(int i)
{
    ONLINE_QUANTS_S s{};
    // Every 7th is is NaN (including i = 0), every 11th vs is +inf and every 13th power is -inf.
    // temp alternates near the int16 limits: i = 1 gives -32767 and i = 2 gives 32765.
    s.speed = float(i) * 12.3456789f - 400.0f;
    s.torque = 1.0f / float(i + 3);
    s.is = i % 7 == 0 ? std::numeric_limits<float>::quiet_NaN() : -2.5e-7f * float(i);
    s.vs = i % 11 == 0 ? std::numeric_limits<float>::infinity() : 3.0e30f;
    s.power = i % 13 == 0 ? -std::numeric_limits<float>::infinity() : float(i) / 3.0f;
    s.temp = int16_t(i % 2 ? -32768 + i : 32767 - i);
    return s;
}

// What the recorder keeps of a float: six significant digits.
double kept(float v)
{
    // Formatting with 'g' and precision 6 turns 12.3456789 into 12.3457 and 1/3 into 0.333333.
    return QByteArray::number(double(v), 'g', 6).toDouble();
}

bool sameNumber(double a, double b)
{
    // NaN never equals itself, so two NaNs count as the same here. Infinities already compare
    // equal with ==.
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

QByteArray telemetryLines(int n)
{
    // telemetryLines(0) is the header alone, and the "header only" row uses it as a file with no
    // samples.
    QByteArray text = "Time,Speed,Torque,Is,Vs,Power,Temp \n";
    for (int i = 0; i < n; ++i)
        text += QByteArray::number(1700000000000LL + 50 * i) + "," + QByteArray::number(i) +
                ",0.5,1,12,100,25\n";
    return text;
}

QByteArray telemetryRows(int n)
{
    // Cuts the header by its length, leaving n bare rows that can be appended under a different
    // header.
    return telemetryLines(n).mid(telemetryLines(0).size());
}

} // namespace

class TestRecordsRecording : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recorderRoundTripOfEveryColumn();
    void badFiles_data();
    void badFiles();
    void decimationKeepsEveryColumnsExtremes_data();
    void decimationKeepsEveryColumnsExtremes();
};

void TestRecordsRecording::recorderRoundTripOfEveryColumn()
{
    QTemporaryDir home;
    AppPaths::setApplicationDirectory(home.path());
    const QString dir = home.filePath(QStringLiteral("ZRK_Records"));
    const int n = 2 * StorageBackWorker::BLOCK_SIZE + 17; // two blocks and a flushed tail
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    {
        StorageBackWorker recorder(dir);
        recorder.setRecording(true, false);
        for (int i = 0; i < n; ++i)
            recorder.addSample(awkwardSample(i));
        recorder.flush();
    }
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const QStringList files = QDir(dir).entryList({QStringLiteral("samples_*.csv")});
    QCOMPARE(files.size(), 1);

    RecordingFile file;
    QVERIFY(file.load(QDir(dir).filePath(files.first())));
    QCOMPARE(file.kind(), RecordingFile::Kind::Telemetry);
    // Both full blocks and the flushed tail of 17 samples are read back.
    QCOMPARE(file.sampleCount(), n);
    QStringList names;
    QStringList units;
    for (const RecordingFile::Column &c : file.columns()) {
        names << c.name;
        units << c.unit;
        QCOMPARE(c.values.size(), n);
    }
    QCOMPARE(names.join(','), QStringLiteral("Time,Speed,Torque,Is,Vs,Power,Temp"));
    QCOMPARE(units.join(','), QString::fromUtf8("ms,rpm,Nm,A,V,W,\u00b0C"));
    // Every column except time, which is index 0.
    QCOMPARE(file.quantityColumns(), (QVector<int>{1, 2, 3, 4, 5, 6}));
    QVERIFY(file.timeSorted());
    const QVector<double> &time = file.columns().at(0).values;
    // The time column holds wall-clock milliseconds, so it must lie between the clock readings
    // taken before and after recording.
    QVERIFY(time.first() >= before && time.last() <= after);
    for (int i = 0; i < n; ++i) {
        const ONLINE_QUANTS_S s = awkwardSample(i);
        const double expected[6] = {kept(s.speed), kept(s.torque), kept(s.is),
                                    kept(s.vs),    kept(s.power),  double(s.temp)};
        for (int c = 0; c < 6; ++c) {
            const double got = file.columns().at(c + 1).values.at(i);
            QVERIFY2(sameNumber(got, expected[c]),
                     qPrintable(QStringLiteral("sample %1 column %2: %3, expected %4")
                                    .arg(i)
                                    .arg(file.columns().at(c + 1).name)
                                    .arg(got)
                                    .arg(expected[c])));
        }
        // secondsAt is the offset from the first sample in milliseconds, divided by 1000; a sample
        // 50 ms later gives 0.05.
        QCOMPARE(file.secondsAt(i), (time.at(i) - time.first()) / 1000.0);
    }

    // Canceling stops the read and keeps nothing.
    std::atomic_bool cancel{true};
    // With cancel already set, load stops and fails with Canceled, and the n samples loaded before
    // are dropped.
    QVERIFY(!file.load(QDir(dir).filePath(files.first()), &cancel));
    QCOMPARE(file.error(), RecordingFile::Error::Canceled);
    QCOMPARE(file.sampleCount(), 0);
}

void TestRecordsRecording::badFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("line");
    const QByteArray good = telemetryLines(3);
    const auto E = [](RecordingFile::Error e) { return int(e); };
    QTest::newRow("empty") << QByteArray() << E(RecordingFile::Error::NotARecording) << 1;
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)
                            << E(RecordingFile::Error::NotARecording) << 1;
    QTest::newRow("another csv") << QByteArray("a,b,c\n1,2,3\n")
                                 << E(RecordingFile::Error::NotARecording) << 1;
    QTest::newRow("header cut") << QByteArray("Time,Speed,Tor")
                                << E(RecordingFile::Error::NotARecording) << 1;
    QTest::newRow("header only") << telemetryLines(0) << E(RecordingFile::Error::NoSamples) << 0;
    QTest::newRow("last line cut")
        << good + "1700000000150,3,0.5" << E(RecordingFile::Error::Truncated) << 5;
    QTest::newRow("last line without its end")
        << good + "1700000000150,3,0.5,1,12,100,25" << E(RecordingFile::Error::Truncated) << 5;
    // The first bad line, 3, is reported; the complete row after it is not reached.
    QTest::newRow("field missing")
        << telemetryLines(1) + "1700000000050,1,0.5,1,12,100\n" + "1,1,1,1,1,1,1\n"
        << E(RecordingFile::Error::Damaged) << 3;
    QTest::newRow("field too many") << telemetryLines(1) + "1700000000050,1,0.5,1,12,100,25,7\n"
                                    << E(RecordingFile::Error::Damaged) << 3;
    QTest::newRow("word for a number") << telemetryLines(1) + "1700000000050,fast,0.5,1,12,100,25\n"
                                       << E(RecordingFile::Error::Damaged) << 3;
    QTest::newRow("empty field") << telemetryLines(1) + "1700000000050,,0.5,1,12,100,25\n"
                                 << E(RecordingFile::Error::Damaged) << 3;
    // A decimal comma splits 0,5 into two fields, making eight, so the row is Damaged.
    QTest::newRow("decimal comma") << telemetryLines(1) + "1700000000050,1,0,5,1,12,100,25\n"
                                   << E(RecordingFile::Error::Damaged) << 3;
    // A blank line between rows is Damaged rather than skipped.
    QTest::newRow("blank line") << telemetryLines(1) + "\n" + telemetryRows(1)
                                << E(RecordingFile::Error::Damaged) << 3;
    QTest::newRow("telemetry rows under a tuning header")
        << QByteArray(RecordingFile::tuningHeader()) + "\r\n" + telemetryRows(2)
        << E(RecordingFile::Error::Damaged) << 2;
    // Accepted: Windows line ends and what the writers print for non-numbers.
    QTest::newRow("CRLF") << QByteArray(good).replace("\n", "\r\n") << E(RecordingFile::Error::None)
                          << 0;
    QTest::newRow("nan and inf") << telemetryLines(0) + "1700000000000,nan,inf,-inf,0,0,0\n"
                                 << E(RecordingFile::Error::None) << 0;
}

void TestRecordsRecording::badFiles()
{
    QFETCH(QByteArray, text);
    QFETCH(int, error);
    QFETCH(int, line);
    QBuffer buffer(&text);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    RecordingFile file;
    // read returns true exactly when the error is None.
    QCOMPARE(file.read(&buffer), error == int(RecordingFile::Error::None));
    QCOMPARE(int(file.error()), error);
    if (error != int(RecordingFile::Error::None)) {
        QCOMPARE(file.errorLine(), qint64(line));
        // After a failure, no kind and no columns are kept.
        QCOMPARE(file.kind(), RecordingFile::Kind::None);
        QVERIFY(file.columns().isEmpty());
    }

    // A file that is not there says why.
    QVERIFY(!file.load(QStringLiteral("/nonexistent/samples_1.csv")));
    QCOMPARE(file.error(), RecordingFile::Error::CannotOpen);
    QVERIFY(!file.errorDetail().isEmpty());
}

void TestRecordsRecording::decimationKeepsEveryColumnsExtremes_data()
{
    QTest::addColumn<bool>("sorted");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("columns");
    QTest::newRow("one hour on 800 pixels") << true << 72000 << 800;
    QTest::newRow("eight hours on 300 pixels") << true << 576000 << 300;
    QTest::newRow("fewer samples than pixels") << true << 300 << 800;
    QTest::newRow("time set back while recording") << false << 20000 << 500;
}

// Drawn through the decimated points, each pixel column must span exactly what
// every sample in it spans, and the line must run on past both edges.
void TestRecordsRecording::decimationKeepsEveryColumnsExtremes()
{
    QFETCH(bool, sorted);
    QFETCH(int, samples);
    QFETCH(int, columns);
    QVector<double> x(samples);
    QVector<double> y(samples);
    // A fixed seed gives every run the same data.
    QRandomGenerator random(7);
    for (int i = 0; i < samples; ++i) {
        x[i] = 1700000000000.0 + 50.0 * i;
        if (!sorted && i >= samples / 2)
            x[i] -= 50.0 * (samples / 4); // the clock went back a quarter of the recording
        // Every 997th y is NaN, including sample 0.
        y[i] = i % 997 == 0 ? std::nan("") : std::sin(i / 300.0) * 100.0 + random.bounded(10.0);
    }
    DecimatedSeries series;
    series.setData(&x, &y, x.first(), 0.001, sorted);
    QCOMPARE(series.size(), samples);
    // NaN samples must not leak into the bounding rectangle.
    QVERIFY(std::isfinite(series.boundingRect().top()));

    // The window is 0.2 to 0.7 of samples * 0.05. For 72000 samples that is 720 to 2520, which
    // gives 2.25 per pixel column on 800 columns.
    const double x0 = samples * 0.05 * 0.2;
    const double x1 = samples * 0.05 * 0.7;
    const QVector<QPointF> points = series.decimate(x0, x1, columns);
    // Four points a column at most; twice over where the clock went back.
    QVERIFY(points.size() <= (sorted ? 4 : 8) * columns + 16);
    const double width = (x1 - x0) / columns;
    // Columns with no samples keep these sentinels on both sides, so an empty raw column must also
    // be empty when drawn.
    QVector<double> lowRaw(columns, 1e300), highRaw(columns, -1e300);
    QVector<double> lowDrawn(columns, 1e300), highDrawn(columns, -1e300);
    bool before = false;
    bool beyond = false;
    for (int i = 0; i < samples; ++i) {
        const double xs = series.xAt(i);
        if (std::isnan(y[i]) || xs < x0 || xs > x1)
            continue;
        // The clamp puts a sample exactly at x1 into the last column instead of index columns.
        const int c = std::min(columns - 1, int((xs - x0) / width));
        lowRaw[c] = std::min(lowRaw[c], y[i]);
        highRaw[c] = std::max(highRaw[c], y[i]);
    }
    for (const QPointF &p : points) {
        QVERIFY(std::isfinite(p.y()));
        before = before || p.x() < x0;
        beyond = beyond || p.x() > x1;
        // Points outside the window only set before and beyond, which show that the line continues
        // past both edges.
        if (p.x() < x0 || p.x() > x1)
            continue;
        const int c = std::min(columns - 1, int((p.x() - x0) / width));
        lowDrawn[c] = std::min(lowDrawn[c], p.y());
        highDrawn[c] = std::max(highDrawn[c], p.y());
    }
    // Exact equality: each column's extremes must be kept as sample values, not smoothed.
    QCOMPARE(lowDrawn, lowRaw);
    QCOMPARE(highDrawn, highRaw);
    QVERIFY(before);
    QVERIFY(beyond);

    // The cursor finds the sample nearest in time.
    const int probe = samples / 3;
    // 0.02 is under half of a 0.05 step, so probe is still the nearest sample.
    QCOMPARE(series.nearestIndex(series.xAt(probe) + 0.02), probe);
}

QTEST_GUILESS_MAIN(TestRecordsRecording)
#include "tst_records_recording.moc"
