#pragma once

#include "tuning/TuningTypes.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>

// Judges one pass of the tuning staircase and proposes the next integral gain.
// One worker per pass, on the sequencer's analysis thread. The analysis itself
// is pure (analyse); the slot adds the diagnostic files when a directory is set.
class TestBackWorker : public QObject
{
    Q_OBJECT

public:
    struct Interval_s
    {
        int32_t start = 0;
        int32_t end = 0;
        int32_t step = 0;
        int32_t level = 0;
        int32_t index = 0;
        QVector<int32_t> peaks;
        int32_t mainPeak = 0;
        QVector<int32_t> before;
        QVector<int32_t> after;
        QVector<int32_t> late;
        QVector<int32_t> validPeaks;
        QVector<int32_t> unstablePeaks;
        int32_t valid = 0;
        int32_t unstable = 0;
        int32_t settleLen = 0;
        int32_t settleIdx = 0;
        float err = 0.0f;
        float finalSpeed = 0.0f;
        float gain = 0.0f;
    };

    struct Analysis
    {
        QVector<Interval_s> intervals;
        float avgErr = 0.0f;
        float avgSettle = 0.0f;
        float gainRatio = 0.0f;
        float KiF = 0.0f;
        int32_t computedDelta = 0;
        int8_t verdict = 0;
        Test_Evalute_s result; // the updated gain state
    };

    // Below this |dv| (rpm per two samples) the speed counts as still.
    static constexpr float PEAK_THRESHOLD = 5.0f;

    // diagnosticsDirectory empty: no diagnostic files.
    explicit TestBackWorker(const QString &diagnosticsDirectory = QString(),
                            QObject *parent = nullptr);

    static Analysis analyse(const QVector<Test_Data_s> &testData,
                            const Test_Evalute_s &evaluateData);
    // The script dump and the recording, as written to the diagnostic files.
    static QByteArray scriptText(const QVector<Test_Data_s> &testData, uint16_t Ki);
    static QByteArray recordingText(const QVector<Test_Data_s> &testData);
    // Second-difference peaks per duty interval (shown only).
    static QVector<int> secondDifferenceCounts(const QVector<Test_Data_s> &testData);

    // File names of one pass's diagnostics, numbered from 1.
    static QString scriptFileName(int pass);
    static QString recordingFileName(int pass);

public Q_SLOTS:
    void calculateControllerParams(QVector<Test_Data_s> testData, Test_Evalute_s evaluateData);

Q_SIGNALS:
    void controllerParamsCalcuclated(Test_Evalute_s evaluteData, int8_t result, float error);

private:
    void evaluateDataNow();
    void updateControl();
    void saveDataToFile();
    QString diagnosticPath(const QString &name) const;

    QString m_diagnosticsDirectory;
    QVector<Test_Data_s> testData;
    Test_Evalute_s evaluateData;
};
