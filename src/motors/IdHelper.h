#pragma once

#include "IdParams.h"
#include "device/DeviceTypes.h"
#include "link/ADB_Protocol.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class DbManager;

// One phase of the identification as the operator sees it.
struct ID_STEP_INFO
{
    QString title;
    QStringList features; // what the operator should observe
    QStringList errors;   // what indicates a fault
    QString buttonLabel;  // the fault-report button
    uint32_t timeInMs = 0;
};

// The start page's confirmations.
enum ID_WIDGET : int {
    ID_WIDGET_ATTENTION = 1,
    ID_WIDGET_NO_LOAD = 2,
    ID_WIDGET_STEPS = 3,
};

// Starts and stops the controller's own motor identification, follows its
// estimator state from the poll answers and turns it into five phases for the
// operator; sends user blocks and library motors to the controller and reads
// the identified parameters back.
//
// Lives on the coordinator thread. The operator's calls (identParamsSet,
// identParamsCorrect, motorParamsSet, identRun, identStop, acceptConditions)
// may come from any thread: what needs an answer now is validated on the
// calling thread, and every send and state change is queued onto the object's
// thread in call order. The is.../state readers are safe from any thread.
class IdHelper : public QObject
{
    Q_OBJECT

public:
    enum RequestState : int {
        REQ_IDLE = 0,
        REQ_USER_SENT = 2,
        REQ_LIBRARY_SENT = 3,
        REQ_READY = 4,
        REQ_RUN_SENT = 5,
        REQ_RUN_ACCEPTED = 6,
        REQ_STOP_SENT = 7,
        REQ_PHASE_0 = 8,
        REQ_PHASE_1 = 9,
        REQ_PHASE_2 = 10,
        REQ_PHASE_3 = 11,
        REQ_IDENTIFIED = 12,
        REQ_ERROR_READ = 14,
        REQ_ENDED = 15,
    };
    enum ErrorCode : int {
        ERR_NONE = 0,
        ERR_USER_REFUSED = 1,
        ERR_STOP_REFUSED = 2,
        ERR_RUN_REFUSED = 3,
        ERR_STOPPED = 4,
        ERR_DEVICE_LOST = 7,
        ERR_NO_ANSWER = 8,     // a request went unanswered
        ERR_PARAMS_UNREAD = 9, // the identified parameters came back short or refused
    };
    static constexpr uint8_t ERROR_PAGE = 7;

    IdHelper(DbManager *dbManager, QObject *parent = nullptr);

    // The five phases with their texts translated now, in the language
    // installed at the call; phase 4 is only ever the "next" title of phase 3.
    static QVector<ID_STEP_INFO> buildSteps();
    static constexpr int PHASE_COUNT = 5;

    // Any thread. 0 sent, 1 a figure is zero, 2 controller not ready, 3 a
    // derived value does not fit its field (*reason tells which).
    int identParamsSet(float maxCurrent, bool useNoLoadCurrent, float noLoadCurrent,
                       int maxLiPoCells, float kv, int polePairs, QString *reason = nullptr);
    // Any thread. 0 sent, 2 controller not ready.
    int identParamsCorrect();
    // The database's thread (it reads the library there). True when the motor
    // was found and queued for sending.
    bool motorParamsSet(QString motorName);
    void identRun();
    void identStop();
    // The operator left the wizard before the run: a request that has not
    // started the motor ends here, and nothing is sent (the user parameters
    // already written stay on the controller).
    void identCancel();
    void acceptConditions(ID_WIDGET widget);

    // Any thread.
    bool isIdentRunning() const;
    bool isPredictedError() const { return m_predictedError.load(); }
    int predictedErrorState() const { return m_predictedErrorState.load(); }
    int requestState() const { return m_requestState.load(); }
    int errorCode() const { return m_errorCode.load(); }
    // A copy of the record of the last completed identification (identified
    // part from the controller, user part computed for that run).
    MOTOR_TOTAL getIdentifiedMotorParams() const;

    static bool isRunningState(int requestState);

    // Object's thread.
    void getMotorParams();
    void parseMotorParams();
    MOTOR_TOTAL motorParams() const { return m_motorParams; }

public Q_SLOTS:
    void receiveAdbMessageObj(QString receiver, ADB_Protocol::ADB_MSG msg);
    void receivePollAnswer(Poll_Answer_s pollAns);
    void deviceConnectionState(Device_State_e deviceState);
    void watchDogOverflowObj(uint8_t msgId, QString receiver);
    void watchDogOverflow(bool pingType);

Q_SIGNALS:
    void com_sendAdbMessageObj(uint8_t adbMsgId, QByteArray msg, bool pingType, bool waitForAnswer);
    void changeIdState(QString actualState, QString nextState, QString buttonLabel,
                       QStringList features, QStringList errors, uint32_t timeInMs);
    // The same phase by number, for views that build its texts in their own
    // language when they show them.
    void phaseChanged(int phase, uint32_t timeInMs);
    // A correction that stopped at the top of its field.
    void correctionLimited(QString message);
    void identFinished();
    void setUiPage(uint8_t index);
    void showPredictError();
    void deviceDisconnect();
    void writeLogMessage(QString message);
    void updateMotorParams();
    void updateMotorHours();
    // Every change of the request state, for views without the wizard pages.
    void requestStateChanged(int requestState, int errorCode);

private:
    void runInOwnThread(std::function<void()> work);
    void setRequestState(int state);
    void send(uint8_t msgId, const QByteArray &payload = QByteArray());
    void log(const QString &message);
    void debug(const QString &message) const;
    void deviceStateChanged(uint8_t estState, uint8_t ctrlState);
    void announcePhase(int phase, uint32_t timeInMs);
    void stopOnError();
    // Stops once per entry into an error state, or again when a run started since.
    void stopOncePerEntry(bool *reported);
    void endRequest(int errorCode, const QString &logLine);
    void getError();
    void doIdentRun();
    void doIdentStop();

    DbManager *m_dbManager = nullptr;

    // Written on the object's thread only; read from any.
    std::atomic<int> m_requestState{REQ_IDLE};
    std::atomic<int> m_errorCode{ERR_NONE};
    std::atomic<bool> m_predictedError{false};
    std::atomic<int> m_predictedErrorState{0};
    std::atomic<Device_State_e> m_deviceState{DEVICE_NONE};
    // Calls queued from another thread and not yet run.
    std::atomic<int> m_queued{0};

    // Object's thread only.
    MOTOR_TOTAL m_motorParams{};
    int m_estState = 0;
    int m_estStateAtStop = 0;
    int m_requestStateAtStop = 0;
    bool m_ctrlErrorReported = false;
    bool m_estErrorReported = false;

    mutable std::mutex m_identifiedMutex;
    MOTOR_TOTAL m_identified{};
};

Q_DECLARE_METATYPE(ID_WIDGET)
