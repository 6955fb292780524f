#pragma once

#include "CliOptions.h"
#include "CliOutput.h"
#include "device/DeviceTypes.h"
#include "link/PortLister.h"
#include "params/ParamsTypes.h"

#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <memory>

class AppBase;
class CliQuestion;
class QSocketNotifier;
class StorageBackWorker;

// Runs one zrkctl command. Commands that talk to the controller run the same
// coordinator as the window, on a thread of its own, and reach it through the
// same thread-safe entry points; Device and the database stay on this thread.
// Everything is event-driven on the application's one event loop: the command
// ends with finished(exit code).
class CliSession : public QObject
{
    Q_OBJECT

public:
    CliSession(const CliOptions &options, CliOutput *output, QObject *parent = nullptr);
    ~CliSession() override; // stops the coordinator the way the window does

    void start();
    // Ends the command early on a termination signal (its number): what is
    // recorded is kept, an identification is stopped and a running motor gets
    // duty 0, drive off first; the exit code is the signal's.
    void interrupt(int signal);

Q_SIGNALS:
    void finished(int exitCode);
    void stopTimer();

private:
    enum class Step { Connecting, Ready, Working, Done };

    bool isRunCommand() const; // drive or tune
    void finish(int exitCode);
    void fail(int exitCode, const QString &message);
    // Ends a command that may leave the controller mid-way: an identification
    // is stopped as the wizard's Cancel does, a running motor gets one last
    // control poll (duty 0, drive off), then fail(exitCode, message). Each
    // step waits at most WIND_DOWN_STEP_MS.
    void windDown(int exitCode, const QString &message);
    void stopDriveThenEnd();
    void endWindDown();
    static constexpr int WIND_DOWN_STEP_MS = 1000;

    // Commands without a controller.
    void runPorts();
    void runLibrary();

    // Commands with one.
    void startCoordinator();
    void onPortChoice(QList<PortRecord> ports, bool brovaPorts);
    void onPortState(QString portName, bool isBrova, bool isConnecting, bool isConnected);
    void onOperatorText(QString text, bool isMsgBox);
    void onDeviceState(Device_State_e state);
    void checkReady();
    void onDeadline();
    void onControllerReady();
    // Device::DataBit items the command must have read from the controller,
    // and why it cannot go on without them (empty when they are all read).
    uint16_t itemsNeeded() const;
    QString unreadItemsText(uint16_t needed) const;
    void setPage(int page);

    void reportInfo();
    void startRead();
    void reportResistances(RESISTANCE r);
    void reportRunData(RUN_DATA d);
    void reportErrors(ERROR_WARN_LOG log);

    void runSettings();
    void exportSettings();
    void importSettings();
    // diff, and import --dry-run: what the file would change, nothing written.
    void compareSettings(bool dryRun);
    void checkSettingsStored();

    void startIdentify();
    void askConfirmation();
    void onConfirmationInput();
    void runIdentification();
    void onIdentState(int requestState, int errorCode);
    void onIdentPhase(QString actualState, QString nextState, QString buttonLabel,
                      QStringList features, QStringList errors, uint32_t timeInMs);
    void onIdentFinished();

    void startFlash(bool controllerFound);
    void onFwState(QString text, bool showProgress, bool showRestart, bool enableUpdate);
    void onFwProgress(int value, int min, int max, QString format);
    void onFlashEnded(int outcome, uint32_t errorCode);
    void onFlashOutcome(const QString &text);
    void restoreAfterFlash();

    void startRecord();
    void beginRecording();
    // An empty failure: the recording ran its full time.
    void endRecording(const QString &failure);

    // drive, tune, stop-running
    void startRunCommand();
    void onSpinAnswer(const QString &answer);
    void enterRunMode();
    void onRunModeEntered();
    void onDriveTick();
    void onDriveSample(ONLINE_QUANTS_S sample, quint32 sampleCount);
    void onAlarm(QString msg, uint8_t code);
    // Ends a drive or a tuning: duty 0, drive off, the summary, then the final
    // stop of the wind-down; how says why it ended.
    void endRun(int exitCode, const QString &message, const QString &how);
    void reportDriveSummary();
    void startTuning();
    void onPassJudged(int pass, int kp, int ki, int verdict);
    void onTuningEnded(int outcome);
    void applyChoice(const QString &choice);
    void reportGains();
    void startStopRunning();

    const CliOptions &m_options;
    CliOutput *m_out;
    QString m_command;
    Step m_step = Step::Connecting;
    std::unique_ptr<AppBase> m_app;
    QThread m_appThread;
    int m_page = 0;
    QTimer m_deadline; // waiting for the controller
    QTimer m_opTimer;  // the command's own answer limit
    QString m_portName;
    QString m_lastText;      // last operator message
    QString m_lastShownText; // last one printed
    int m_interruptCode = 0; // the exit code of the signal that ended the command
    enum class WindDown { None, Identification, Drive, Ended };
    WindDown m_windDown = WindDown::None;
    int m_windDownCode = 0;
    QString m_windDownMessage;
    QTimer m_windDownLimit;

    // clear-errors
    bool m_clearAnswered = false;
    bool m_clearOk = false;
    bool m_clearTextPending = false; // the answer's operator text is the next one

    // settings import
    bool m_pwmToConfirm = false;
    bool m_motionToConfirm = false;
    int m_idleChecks = 0;
    QTimer m_settingsCheck;

    bool m_motorToConfirm = false;

    // identify
    int m_confirmations = 0;
    QSocketNotifier *m_stdin = nullptr;
    QByteArray m_stdinBuffer;
    bool m_identRunning = false;

    // flash
    QString m_fwFile;
    qint64 m_fwBytes = 0;
    bool m_flashing = false;
    bool m_fwControllerFound = false;
    bool m_fwWriting = false;
    bool m_fwEnded = false;
    bool m_fwSucceeded = false;
    bool m_fwNoBootloader = false;
    uint32_t m_fwErrorCode = 0;
    qint64 m_fwStartMs = 0;
    qint64 m_fwWriteStartMs = 0;
    bool m_backupStopped = false;
    bool m_restoring = false;
    QTimer m_restoreLimit;

    // record
    std::unique_ptr<StorageBackWorker> m_storage;
    bool m_runRequested = false;
    bool m_recording = false;
    qint64 m_samples = 0;
    double m_recordSeconds = 0;
    QTimer m_recordTimer;

    // drive, tune, stop-running
    CliQuestion *m_question = nullptr;
    bool m_runConfirmed = false; // the operator's yes: run mode may be asked for
    bool m_runActive = false;    // in run mode for the command; endRun not yet called
    bool m_runEnded = false;
    QTimer m_driveTimer;
    int m_driveTicks = 0;
    struct Figure
    {
        double max = 0;
        double sum = 0;
        void add(double v)
        {
            if (std::abs(v) > std::abs(max))
                max = v;
            sum += v;
        }
    };
    Figure m_speed, m_current, m_power;
    qint64 m_driveSamples = 0;
    ONLINE_QUANTS_S m_newest{};
    QJsonArray m_passes;
    bool m_choosing = false;
    uint32_t m_heldKp = 0, m_heldKi = 0;     // the gains the controller last confirmed
    bool m_choiceWritten = false;            // the chosen gains went out...
    uint32_t m_choiceKp = 0, m_choiceKi = 0; // ...as these
    bool m_stopSent = false;
};
