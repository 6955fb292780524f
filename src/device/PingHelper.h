#pragma once

#include "device/DeviceTypes.h"
#include "device/MetaTypes.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <vector>

// The poll loop: searches for the controller, reads its identity, polls its
// status while idle, switches it to run mode on request and, while it runs,
// sends the duty command every tick and publishes the telemetry that comes
// back. Lives on the coordinator thread and is stepped by its tick.
class PingHelper : public QObject
{
    Q_OBJECT

public:
    enum Poll_State_e : uint8_t {
        POLL_OFF = 0,
        POLL_SEARCH = 1,
        POLL_SEARCH_WAIT = 2,
        POLL_IDLE = 3,
        POLL_RUN_REQUEST = 4,
        POLL_RUNNING = 5,
    };

    // Samples kept for the coordinator thread: the newest minute at 20 a second.
    static constexpr int SAMPLE_HISTORY = 1200;
    static constexpr uint32_t RUNNING_ANSWER_MS = 50;
    static constexpr int16_t MAX_DUTY_PERCENT = 200;

    explicit PingHelper(QObject *parent = nullptr);

    // Coordinator thread.
    void deviceCheckActivate(bool on);

    // Safe from any thread. runDevice from another thread is carried out by
    // the next tick on the coordinator thread; a port opening or closing, or
    // the controller leaving, drops a request still waiting.
    bool isAppControlEnabled() const;
    void runDevice();
    // The way back from run mode: drive off, control polls end, and the
    // search ignores the controller's "running" identity until it has left
    // run mode by itself (its time to leave), so that it is found idle again.
    void stopRunning();
    // Ticks the search waits for a running controller to leave run mode.
    static constexpr uint32_t LEAVE_RUN_LIMIT_TICKS = 600;
    bool isLeavingRun() const { return m_leaveTicks > 0; }
    // Coordinator thread. Before the tool lets go of a running controller:
    // drive off at once with one control poll of duty 0, and no further polls.
    // Returns false when no controller runs (nothing to stop);
    // otherwise finalStopDone follows once that poll is answered or timed out.
    bool sendFinalStop();

    // Duty in percent to controller units: (float)duty x 163.64f, truncated,
    // the duty first held within +-200 % (the widest that fits 16 bits).
    static int16_t dutyToControllerUnits(int16_t dutyCycle);

    // Reads the status block of a 0x23 or 0x70 answer. Returns the index of
    // the first byte after it, or -1 when the payload is shorter than its
    // flags announce. Pure.
    static int parsePollAnswer(const ADB_Protocol::ADB_MSG &msg, Poll_Answer_s *answer);

    // Coordinator thread (tests and in-thread consumers).
    Poll_State_e state() const { return m_state; }
    int16_t dutyValue() const;
    uint8_t missCounter() const { return m_missCounter; }
    ONLINE_QUANTS_S currentSample() const { return m_sample; }
    // Samples since the last run start, and the newest of them kept (oldest first).
    quint32 sampleCount() const { return m_sampleCount; }
    std::vector<ONLINE_QUANTS_S> recentSamples() const;

public Q_SLOTS:
    void handleTimeout();
    void receiveAdbMessageObj(QString receiver, ADB_Protocol::ADB_MSG msg);
    void watchDogOverflowObj(uint8_t msgId, QString receiver);
    void deviceConnectionState(Device_State_e deviceState);
    // Safe from any thread; the next 0x70 poll carries it.
    void setDutyCycle(int16_t dutyCycle, bool enableDutyCycle);

Q_SIGNALS:
    void com_sendAdbMessageObj(uint8_t adbMsgId, QByteArray msg, bool pingType, bool waitForAnswer);
    void watchDogLimitReset();
    void watchDogLimitSet(uint32_t time_in_ms);
    void device_createDevice(uint32_t serialNumber, uint8_t fw_h, uint8_t fw_m, uint8_t fw_l,
                             uint32_t hwBuild, uint8_t deviceAdd);
    void device_runDevice(bool actualSerNum, uint32_t serialNumber, uint8_t fw_h, uint8_t fw_m,
                          uint8_t fw_l, uint32_t hwBuild, uint8_t devAdd);
    void device_deleteDevice();
    void sendPollAnswer(Poll_Answer_s pollAns);
    void resetControl(QString msg, uint8_t code);
    // After every 0x70 answer: the newest sample and the number of samples
    // since the run started, both by value.
    void on_telemetryUpdated(ONLINE_QUANTS_S sample, quint32 sampleCount);
    // Every sample decoded from a telemetry block, for the recorder.
    void addSample(ONLINE_QUANTS_S sample);
    void changeFile();
    // The poll of sendFinalStop was answered (true) or went unanswered.
    void finalStopDone(bool answered);

private:
    void switchState(Poll_State_e state);
    void counterUpdate(uint32_t limit, uint8_t id, bool waitForAnswer);
    void startRun();
    void leaveRunMode();
    void startRunMode();
    int readPollAnswer(const ADB_Protocol::ADB_MSG &msg);
    void handleIdentity(const ADB_Protocol::ADB_MSG &msg);
    void handleTelemetry(const ADB_Protocol::ADB_MSG &msg);
    void loseController();
    void clearSamples();
    void appendSample(const ONLINE_QUANTS_S &sample);
    void controlPollResolved(bool answered);

    uint32_t m_tickCounter = 0;
    Poll_State_e m_state = POLL_OFF;
    ONLINE_QUANTS_S m_sample;
    // Control flag (bit 16) and duty (low 16 bits) in one word, so a poll never
    // sees the flag of one request with the duty of another.
    std::atomic<uint32_t> m_control{0};
    std::atomic<bool> m_runRequested{false};
    std::atomic<bool> m_stopRequested{false};
    uint32_t m_leaveTicks = 0;
    uint8_t m_missCounter = 0;
    bool m_portOpen = false;
    // Control polls sent and not yet answered or timed out.
    int m_controlPollsOpen = 0;
    bool m_finalStop = false;
    // As the device model last announced it (it may still show one while the
    // poll loop searches, e.g. after leaving run mode).
    Device_State_e m_deviceState = DEVICE_NONE;

    // Bounded ring of the newest samples; allocated once.
    std::vector<ONLINE_QUANTS_S> m_samples;
    quint32 m_sampleCount = 0;
    int m_sampleHead = 0; // index of the next write
};
