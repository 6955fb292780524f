#pragma once

#include "ComBackWorker.h"
#include "PortLister.h"
#include "PortWatcher.h"
#include "WatchDog.h"
#include "link/ADB_Protocol.h"
#include "link/LinkMetaTypes.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

class QSerialPort;

// The one serial port to the controller: finds and opens it (preferring the
// maker's adapter), notices its loss, and carries every exchange over it, one
// message in flight at a time, each answer routed back to the worker that
// asked. Lives on the coordinator thread and is driven by its 50 ms tick.
class ComHelper : public QObject
{
    Q_OBJECT

public:
    enum COM_STATE : int {
        COM_INIT = 0,
        COM_IDLE = 1,
        COM_SELECT = 2,
        COM_WAIT_USER = 3,
        COM_PORT_CHOSEN = 4,
        COM_CHECK_READY = 5,
        COM_OPEN_PORT = 6,
        COM_CONNECTED = 7,
        COM_PORT_LOST = 10,
    };

    struct Com_Message_s
    {
        QByteArray frame; // escaped frame, or the caller's raw bytes
        uint8_t msgId = 0;
        bool pingType = false;
        bool waitForAnswer = false;
        bool isAdbMsg = true;
        QString receiver; // class name of the worker that asked
    };

    static constexpr qint32 BAUD_RATE = 250000;
    static constexpr unsigned int DEFAULT_ANSWER_MS = 100;

    explicit ComHelper(QObject *parent = nullptr);
    ~ComHelper() override;

    // Safe from any thread.
    COM_STATE state() const { return static_cast<COM_STATE>(m_state.load()); }

    // Coordinator thread only (tests).
    QString portName() const { return m_portName; }
    bool isBrovaPort() const { return m_isBrova; }
    int queuedMessages() const { return m_messageQueue.size(); }
    // Bytes of the last write whose echo has not come back yet.
    int pendingEcho() const { return m_echoCount; }
    const Com_Message_s &inFlightMessage() const { return m_inFlight; }
    const WatchDog &watchDog() const { return m_watchDog; }
    uint8_t adbAddress() const { return m_adbAddress; }
    bool isReadinessCheckRunning() const { return m_readinessThread.isRunning(); }
    quint64 receivedByteCount() const { return m_receivedBytes; } // since the port opened

    // Operator text for a port that cannot be used.
    static QString portFailureText(const PortFailure &failure);

public Q_SLOTS:
    // Port side. The first four may be called from the GUI thread; there the
    // first three take effect on the coordinator's next tick.
    void startPortSelection();
    void selectPort(QString portName);
    void portSelectionCanceled();
    bool isConnected();
    void handleComportReadiness(bool isReady);
    void handleTimeout();

    // Transaction side.
    bool sendAdbMessageObj(uint8_t adbMsgId, QByteArray msg, bool pingType, bool waitForAnswer);
    bool sendMessage(QByteArray msg, bool pollOrCheckDevice, bool waitForAnswer);
    void answerCorrect();
    void clearMessageStack();
    void setAdbAddress(uint8_t address);
    void watchDogLimitReset();
    void watchDogLimitSet(uint32_t time_in_ms);
    void handleReadyRead();
    void watchDogExpired();

Q_SIGNALS:
    void portConnectionStateChange(QString portName, bool m_isBrova, bool isConnecting,
                                   bool isConnected);
    void needPortSelectAndInform(QList<PortRecord> ports, bool brovaPorts);
    void hidePortMessage();
    void checkComportReadiness(QString portName);
    void comPortOpened();
    void comPortClosed();
    // Operator message for the info line (isMsgBox false) or a message box.
    void sendTextForMsgBox(QString msg, bool isMsgBox);

    void processAdbMessageObj(QString receiver, ADB_Protocol::ADB_MSG msg);
    void watchDogOverflowObj(uint8_t msgId, QString receiver);
    void handleReceivedChar(char receivedChar);
    void watchDogOverflow(bool pingType);

private:
    enum class WindowRequest { Start, Select, Cancel };

    bool onOwnThread() const;
    void postWindowRequest(WindowRequest request, const QString &portName = QString());
    void applyWindowRequests();
    QString senderClassName() const;
    void setState(COM_STATE s) { m_state.store(s); }

    void listAvailablePorts(const QList<PortRecord> &ports);
    void dispatch(bool listChanged);
    void choosePort();
    void startReadinessCheck();
    void openPort();
    void closePort();
    void createComPortObject();
    void deleteComPortObject();
    void stopReadinessThread();
    void reportFailure(const PortFailure &failure);
    void forgetReportedFailure();

    bool enqueue(Com_Message_s record);
    bool popMessageStack();
    // Requests that can no longer be answered end for their senders as a
    // timeout, in the order they were asked; the sender of the expired one
    // has been told already.
    void reportDiscarded(const QVector<Com_Message_s> &discarded, const Com_Message_s *expired);
    void refuseWithoutPort(const Com_Message_s &record);
    void routeUnexpectedFrame(const ADB_Protocol::ADB_MSG &msg);
    // Late answers: see m_lateAnswers.
    static bool isPollLoopId(uint8_t msgId);
    void expectLateAnswer(const Com_Message_s &expired);
    bool takeLateAnswer(uint8_t msgId);
    bool awaitsLateAnswer(uint8_t msgId) const;
    void ageLateAnswers();

    // Port side.
    QList<PortRecord> m_brovaPorts;
    QList<PortRecord> m_generalPorts;
    QSerialPort *m_port = nullptr;
    QString m_openPortName; // name the open port was created with
    std::atomic<int> m_state{COM_INIT};
    std::atomic<bool> m_connected{false};
    QString m_portName;
    QThread m_readinessThread;
    // The running check's worker; touched only until its thread is told to quit.
    ComBackWorker *m_checkWorker = nullptr;
    bool m_isBrova = false;
    // No listing yet: the first tick must see a changed list.
    int m_totalCount = -1;
    uint32_t m_brovaCount = 0;
    uint32_t m_generalCount = 0;
    bool m_allowGeneralPorts = true;
    PortWatcher m_portWatcher;
    PortFailure m_reportedFailure;
    // Calls from the window's thread, applied on the next tick in call order.
    std::mutex m_requestMutex;
    QVector<std::pair<WindowRequest, QString>> m_windowRequests;

    // Transaction side.
    QVector<Com_Message_s> m_messageQueue;
    ADB_Protocol m_protocol;
    ADB_Protocol::ADB_SETTINGS m_settings;
    ADB_Protocol::ADB_MSG m_receivedMsg;
    Com_Message_s m_inFlight;
    // The in-flight message still takes its answer: not yet answered, expired
    // or replaced.
    bool m_inFlightOpen = false;
    int16_t m_echoCount = 0;
    int m_lastFrameSize = 0;
    // Bytes read are being parsed: nothing is written until all of them are,
    // or those still waiting would be counted as the next write's echo.
    bool m_reading = false;
    quint64 m_receivedBytes = 0;
    // Ids whose awaited answer did not come in time and may still come late.
    // No request with such an id is written until the late answer has come or
    // one more answer limit has passed, so that no answer can reach a later
    // requester of the same id.
    struct LateAnswer
    {
        uint8_t msgId;
        uint32_t ticksLeft;
    };
    QVector<LateAnswer> m_lateAnswers;
    WatchDog m_watchDog;
    uint8_t m_adbAddress = ADB_Protocol::BROADCAST_ADDRESS;
};
