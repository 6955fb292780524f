#pragma once

#include "device/DeviceTypes.h"
#include "tuning/TuningTypes.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QVector>
#include <atomic>
#include <cstdint>

// The tuning sequencer: writes a starting gain pair, drives the motor through
// a staircase of duty steps while recording telemetry, has each pass judged by
// a TestBackWorker on the analysis thread and acts on the verdict. Lives on the
// coordinator thread; stepped by the coordinator's tick.
class TestHelper : public QObject
{
    Q_OBJECT

public:
    enum TestState : int {
        TEST_IDLE = 0,
        TEST_STARTED = 1,
        TEST_READY = 2,
        TEST_EVALUATING = 7,
        TEST_CORRECTED = 8,
        TEST_FAILED = 9,
    };
    static constexpr uint16_t DEFAULT_STEP_LEN = 50;
    static constexpr uint16_t FIRST_PASS_KI = 100;
    static constexpr uint8_t MAX_ITERATIONS = 3; // a fourth retry verdict ends the tuning
    // The largest Ki (tuning units) whose controller value fits the motion word.
    static const uint16_t MAX_KI;
    // Ticks a gain write may take to be confirmed (stored mark or read-back).
    static constexpr uint32_t CONFIRM_LIMIT_TICKS = 60;

    // How a tuning ended, announced beside the operator's text.
    enum TuningOutcome : int {
        TUNING_SUCCEEDED = 0,
        TUNING_FAILED = 1,       // the analysis' verdict
        TUNING_CHOICE = 2,       // every pass asked for another: chooseController follows
        TUNING_NO_CANDIDATE = 3, // every pass asked for another, none can be offered
        TUNING_BROKEN = 4,       // the controller was lost or the control signal
        TUNING_UNCONFIRMED = 5,  // a gain write was not confirmed
        TUNING_NOT_RUNNING = 6,  // the motor was not in run mode
    };

    explicit TestHelper(QObject *parent = nullptr);
    ~TestHelper() override;

    // Empty: no diagnostic files (the default).
    void setDiagnosticsDirectory(const QString &directory) { m_diagnosticsDirectory = directory; }
    QString diagnosticsDirectory() const { return m_diagnosticsDirectory; }

    // Coordinator thread (the window reaches these through queued calls).
    void startTest();
    void stopTest();
    void handleTimeout();
    int minimizeError() const { return minimizeError(m_results); }
    // Index of the first non-initial candidate with the smallest error, or -1.
    static int minimizeError(const QVector<Test_Result_s> &results);

    int testState() const { return m_testState.load(); }
    // Any thread: a tuning runs (its gains are being written, it steps or it
    // is being evaluated).
    bool isTuning() const;
    int stepState() const { return m_stepState; }
    int16_t duty() const { return m_duty; }
    Test_Evalute_s evaluateState() const { return m_evaluate; }
    const QVector<Test_Step_s> &steps() const { return m_steps; }
    const QVector<Test_Data_s> &recording() const { return m_testData; }
    const QVector<Test_Result_s> &results() const { return m_results; }

public Q_SLOTS:
    void deviceConnectionState(Device_State_e deviceState);
    void telemetryUpdated(ONLINE_QUANTS_S sample, quint32 sampleCount);
    void setControllerParams(uint32_t Kp, uint32_t Ki);
    void motionParamsSaved(SET_MOTION_PARAMS motionParams);
    void resetControl(QString msg, uint8_t code);
    void handleControllerParams(Test_Evalute_s evaluteData, int8_t result, float error);
    void choiseController(int8_t result);

Q_SIGNALS:
    void setDutyCycle(int16_t dutyCycle, bool enableDutyCycle);
    void updateControllerParams(uint32_t Kp, uint32_t Ki);
    void calculateControllerParams(QVector<Test_Data_s> testData, Test_Evalute_s evaluteData);
    void sendTextForMsgBox(QString msg, bool isMsgBox);
    void testFinished();
    // Each judged pass: its number from 1, the gains it ran with (tuning
    // units) and the analysis' verdict.
    void passJudged(int pass, int kp, int ki, int verdict);
    void tuningEnded(int outcome);
    void chooseController(bool emptyMotor);

private:
    void initUnitTestCycle();
    void setStartOfTest();
    void setUserStep();
    void setEndOfTest();
    bool startUnitTest();
    void breakTest();
    void setNewTimeout(uint32_t timeout);
    void setNewDuty(int16_t duty, bool enable);
    void startAnalysis();
    void stopAnalysisThread();
    bool tuningActive() const { return isTuning(); }
    void writeGains(uint16_t Kp, int32_t Ki);
    void endUnconfirmed();

    Device_State_e m_deviceState = DEVICE_NONE;
    int m_stepState = 0;
    std::atomic<int> m_testState{TEST_IDLE};
    uint32_t m_timeout = 0;
    uint32_t m_tickCount = 0;
    int16_t m_duty = 0;
    QVector<Test_Data_s> m_testData;
    QVector<Test_Step_s> m_steps;
    uint16_t m_stepIndex = 0;
    QThread m_thread;
    Test_Evalute_s m_evaluate;
    QVector<Test_Result_s> m_results;
    QString m_diagnosticsDirectory;
    uint32_t m_confirmWait = 0;
    // The gains the tuning last asked the controller to take (tuning units).
    uint16_t m_writtenKp = 0;
    uint16_t m_writtenKi = 0;
};
