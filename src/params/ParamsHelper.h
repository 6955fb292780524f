#pragma once

#include "ParamsTypes.h"
#include "device/MetaTypes.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

// Writes the controller's PWM-input and motion words and reads its service
// logs. Edits are debounced on the coordinator tick; a write counts as done
// only once the controller reports the word stored ('G' / 'E'), and only then
// is the sent word handed on to the device model.
//
// Lives on the coordinator thread. The setters and the four read actions may
// be called from any thread: calls from elsewhere are queued onto the object's
// thread in call order. isRunning() and state() may be read from any thread.
// Everything else runs on the object's thread only.
class ParamsHelper : public QObject
{
    Q_OBJECT

public:
    enum SET_STATE : uint32_t {
        SET_IDLE = 0,      // a debounced write may start
        SET_PWM_IN = 1,    // 0x47 sent
        SET_MOTION = 2,    // 0x45 sent
        SET_ACCEPTED = 3,  // accepted, waiting for the stored confirmation
        SET_NO_ANSWER = 4, // a request of ours went unanswered
    };

    // Quiet ticks after the last edit before the word may go out.
    static constexpr uint32_t COUNTDOWN_TICKS = 15;
    // Ticks an accepted write waits for its stored confirmation before the
    // word is read back instead (the letter comes in one poll answer only).
    static constexpr uint32_t STORE_WAIT_TICKS = 20;

    explicit ParamsHelper(QObject *parent = nullptr);

    // One coordinator tick of the two countdowns, PWM input first.
    void handleTimeout();

    // True while an edit waits for its countdown or a write is unconfirmed.
    bool isRunning() const;
    SET_STATE state() const { return m_state.load(); }

    // Object's thread only.
    SET_PWM_IN_PARAMS pwmInParams() const { return m_pwmIn; }
    SET_MOTION_PARAMS motionParams() const { return m_motion; }
    SET_PWM_IN_PARAMS sentPwmInParams() const { return m_sentPwmIn; }
    SET_MOTION_PARAMS sentMotionParams() const { return m_sentMotion; }
    ERROR_WARN_LOG errorLog() const { return m_errorLog; }
    RUN_DATA runData() const { return m_runData; }
    RESISTANCE resistances() const { return m_resistances; }

public Q_SLOTS:
    // Any thread. Pulse widths in us, dead zone in percent, speed norm in rpm,
    // scale as a fraction (1.0 = 100 %).
    void setPwmInParams(uint16_t pwmLow, uint16_t pwmCenter, uint16_t pwmHigh, uint16_t deadZone,
                        bool pwmType, bool controlType, bool digitalControl, bool analogControl,
                        uint16_t speedNorm, double scale);
    // Any thread. Acceleration slider 0..18, brake slider 0..2, time to leave
    // and gains as shown on the page.
    void setMotionParams(uint16_t acceleration, uint16_t brakeIntense, bool brakeEnable,
                         bool reverseDir, uint8_t deviceAddress, bool hwAddress,
                         uint16_t timeToLeave, float Kp, float Ki);
    // Any thread. Complete words, every field as it is to be stored: fields
    // the operator did not change go back exactly as the controller sent them.
    void setPwmInWord(SET_PWM_IN_PARAMS word);
    void setMotionWord(SET_MOTION_PARAMS word);
    void readResistance();
    void readErrorLog();
    void readDataLog();
    void clearErrorLog();

    void setMotionParamsDirectly(SET_MOTION_PARAMS motionParams);
    void receiveAdbMessageObj(QString receiver, ADB_Protocol::ADB_MSG msg);
    void receivePollAnswer(Poll_Answer_s pollAns);
    void deviceConnectionState(Device_State_e deviceState);
    // The port closed: the device model keeps its state, but nothing edited
    // for this controller may go to whichever one is found next.
    void linkLost();
    void watchDogOverflowObj(uint8_t msgId, QString receiver);

Q_SIGNALS:
    void com_sendAdbMessageObj(uint8_t adbMsgId, QByteArray msg, bool pingType, bool waitForAnswer);
    // The "Send to device" marks as Qt::CheckState values; a PartiallyChecked
    // motion mark means "leave it as it is".
    void updateCheckBox(int pwmIn, int motion);
    // The word that was sent and confirmed, by value; show is false while a
    // newer edit of the same word waits, so the page keeps that edit.
    void device_setPwmInParams(SET_PWM_IN_PARAMS pwmInParams, bool show = true);
    void device_setMotionParams(SET_MOTION_PARAMS motionParams, bool show = true);
    // Ask the device model to read settings words again (Device::DataBit).
    void device_readSettings(uint16_t items);
    void updateDeviceAddress(uint8_t address);
    void fillErrors(ERROR_WARN_LOG errors);
    void fillData(RUN_DATA data);
    void fillResistances(RESISTANCE resistances);
    void sendTextForMsgBox(QString msg, bool isMsgBox);
    // Typed outcomes, announced before the operator's text: a read that was
    // not sent for want of a controller, and the answer to clearing the error log.
    void deviceNotConnected();
    void errorLogCleared(bool cleared);

private:
    void runInOwnThread(bool isEdit, std::function<void()> work);
    void applyPwmInParams(uint16_t pwmLow, uint16_t pwmCenter, uint16_t pwmHigh, uint16_t deadZone,
                          bool pwmType, bool controlType, bool digitalControl, bool analogControl,
                          uint16_t speedNorm, double scale);
    void applyMotionParams(uint16_t acceleration, uint16_t brakeIntense, bool brakeEnable,
                           bool reverseDir, uint8_t deviceAddress, bool hwAddress,
                           uint16_t timeToLeave, float Kp, float Ki);
    void serviceWord(std::atomic<bool> &pending, uint32_t &countdown, SET_STATE sendState);
    void sendMsg();
    void sendRead(uint8_t msgId);
    bool confirmPwmIn();
    bool confirmMotion();
    void checkStoreWait();
    void readBackAnswer(const ADB_Protocol::ADB_MSG &msg);
    void writeRefused(bool awaiting, bool newerEdit, uint16_t item);
    void writeAnswer(uint8_t msgId, bool hasCode, uint8_t code);
    void dropExchange();
    bool deviceAvailable() const;

    static constexpr uint16_t BRAKE_TABLE[3] = {50, 70, 90};

    std::atomic<bool> m_pwmPending{false};
    std::atomic<bool> m_motionPending{false};
    std::atomic<int> m_queuedEdits{0};
    std::atomic<SET_STATE> m_state{SET_IDLE};
    uint32_t m_pwmCountdown = 0;
    uint32_t m_motionCountdown = 0;
    // A sent word not yet confirmed or refused: only then may a 'G' / 'E'
    // hand the sent copy to the device model.
    bool m_pwmAwaitingStore = false;
    bool m_motionAwaitingStore = false;
    SET_PWM_IN_PARAMS m_pwmIn{};
    SET_MOTION_PARAMS m_motion{};
    SET_PWM_IN_PARAMS m_sentPwmIn{};
    SET_MOTION_PARAMS m_sentMotion{};
    Device_State_e m_deviceState = DEVICE_NONE;
    uint8_t m_acceptedId = 0; // write id of the accepted word
    uint32_t m_storeWait = 0; // ticks spent waiting for its confirmation
    uint8_t m_readBackId = 0; // read id of a read-back in flight
    ERROR_WARN_LOG m_errorLog;
    RUN_DATA m_runData{};
    RESISTANCE m_resistances;
};
