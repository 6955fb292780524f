#pragma once

#include "SettingsBackup.h"
#include "device/Device.h"
#include "device/DeviceTypes.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>

class ComHelper;
class DbManager;
class IdHelper;
class LogBackWorker;
class ParamsHelper;
class PingHelper;
class StorageBackWorker;
class TelemetryHelper;
class TestHelper;
class UpdateFwHelper;
class QTimer;

// The coordinator: owns the workers, drives them from one 50 ms tick and keeps
// the process code that decides which page's work may run. Lives on a thread
// of its own; the window calls the few public methods below from the GUI thread.
class AppBase : public QObject
{
    Q_OBJECT

public:
    enum Process : int {
        PROC_PORT_LOST = 0,
        PROC_PORT_SEARCH = 1,
        PROC_IDLE = 2,
        PROC_ESC_SETTINGS = 3,
        PROC_MOTOR = 4,
        PROC_CONTROL = 5,
        PROC_FIRMWARE = 6,
    };

    static constexpr int TICK_MS = 50;

    explicit AppBase(QObject *parent = nullptr);
    ~AppBase() override;

    // Called by the window from the GUI thread.
    void changeProcess(uint8_t page);
    bool processLocked();
    // withoutBackup: the operator chose to go on when no settings backup can be written.
    void startFwUpdate(QString path, bool withoutBackup = false);
    Device_State_e getDeviceConnectionState() const { return m_deviceState.load(); }
    bool deviceIsAvailable() const;
    bool isTimerRunning() const { return m_timerRunning.load(); }
    // Ticks the tool waits, when it is closed, for the answer to its last
    // control poll: it gives up on the fourth tick, within 200 ms.
    static constexpr int FINAL_STOP_TICKS = 3;
    // Ticks the tool waits, when it is closed during a motor identification,
    // for the controller to take the identification stop.
    static constexpr int IDENT_STOP_TICKS = 10;

    ComHelper *getComHelper() const { return m_comHelper; }
    UpdateFwHelper *getUpdateFwHelper() const { return m_updateFwHelper; }
    TelemetryHelper *getTelemetryHelper() const { return m_telemetryHelper; }
    ParamsHelper *getSetHelper() const { return m_paramsHelper; }
    PingHelper *getPingHelper() const { return m_pingHelper; }
    TestHelper *getTestHelper() const { return m_testHelper; }
    DbManager *getDbManager() const { return m_dbManager; }
    IdHelper *getIdHelper() const { return m_idHelper; }
    Device *getDevice() { return &m_device; }
    SettingsBackup *getSettingsBackup() { return &m_backup; }

    // Motor library, called by the window on the GUI thread where the database lives.
    bool setMotorParamToDatabase(QString motorName, QString dateTime);
    bool renameMotorInDatabase(QString oldName, QString newName);
    void removeMotorInDatabase(QString motorName);
    void getAllMotorParams(QStringList *names, QStringList *dates);
    // message: the operator text on failure, saying why.
    bool exportMotors(QString fileName, QStringList names, QStringList dates,
                      QString *message = nullptr);
    bool importMotors(QString fileName, bool overwrite);

    // Telemetry recording on or off; remembered in the settings file unless
    // remember is false. The recorder answers with telemetryRecordingState.
    void setTelemetryRecording(bool on, bool remember = true);
    void requestTelemetryRecordingState();
    // Setting of zrkman.ini that turns the tuning's diagnostic files on.
    static constexpr const char *TUNING_DIAGNOSTICS_KEY = "tuning_diagnostics";

    int process() const { return m_process.load(); }
    QString logDirectory() const { return m_logDirectory; }
    QString dataDirectory() const { return m_dataDirectory; }

    // The serial number as the log file names it: base 20, digits 0-9 then a-j.
    static QString serialToBase20(uint32_t serial);

public Q_SLOTS:
    void handleTimeout();
    void comPortOpened();
    void comPortClosed();
    void setError(uint32_t errorCode);
    void stopTimer();
    // Before the tool ends: an identification under way is stopped (waited for
    // at most IDENT_STOP_TICKS), a running motor gets duty 0, drive off, waited
    // for at most FINAL_STOP_TICKS; then the tick stops and shutDownReady follows.
    void shutDown();
    void receiveTextForMsgBox(QString msg, bool isMsgBox);
    void deviceStateChanged(Device_State_e deviceState);
    void logFileState(uint8_t state);

Q_SIGNALS:
    void sendTextForInfo(QString msg, bool isMsgBox);
    void resetControl(QString msg, uint8_t code);
    void on_deviceToRun();
    void on_deviceDisconnected();
    void on_updateProcess();
    void createLogFile(QString logDirectory, QString deviceSerialNumber);
    void writeMsgToLogFile(QString msg);
    void closeLogFile();
    // Whether telemetry samples are being written, and to which file.
    void telemetryRecordingState(bool recording, QString filePath);
    void shutDownReady();

private:
    void createDirectories();
    uint32_t deviceSerialNumber() const;
    void connectIdHelper();
    void stopDriveForShutDown();
    void finishShutDown();

    DbManager *m_dbManager = nullptr;
    QTimer *m_timer = nullptr;
    ComHelper *m_comHelper = nullptr;
    IdHelper *m_idHelper = nullptr;
    UpdateFwHelper *m_updateFwHelper = nullptr;
    TelemetryHelper *m_telemetryHelper = nullptr;
    ParamsHelper *m_paramsHelper = nullptr;
    PingHelper *m_pingHelper = nullptr;
    TestHelper *m_testHelper = nullptr;
    std::atomic<int> m_process{PROC_PORT_SEARCH};
    std::atomic<Device_State_e> m_deviceState{DEVICE_NONE};
    std::atomic<bool> m_timerRunning{false};
    int m_shutDownTicks = -1; // ticks left for the last control poll; -1: not shutting down
    int m_identStopTicks = -1; // ticks left for the identification stop; -1: none asked
    LogBackWorker *m_logWorker = nullptr;
    StorageBackWorker *m_storageWorker = nullptr;
    QThread m_logThread;
    QThread m_storageThread;
    QString m_logDirectory;
    QString m_dataDirectory;
    // Lives on the GUI thread with the window and the database: not a child.
    Device m_device;
    SettingsBackup m_backup{this}; // with the device model, on the GUI thread
};
