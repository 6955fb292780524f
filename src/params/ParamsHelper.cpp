/*
 * Carries two controller settings words, PWM input and motion, from the settings page to the
 * controller and reports what the controller stored. Edits may arrive on any thread; they are run
 * in the object's own thread, where they pack the figures into a word and mark it pending.
 * handleTimeout lets each pending word wait COUNTDOWN_TICKS calls and sends it only while m_state
 * is idle. The write's answer moves m_state to SET_ACCEPTED, and a stored confirmation or a
 * matching read-back returns it to SET_IDLE and hands the sent word to the device model. Refusals,
 * unanswered requests and a lost link each end the exchange in a state that unlocks the page.
 */
#include "ParamsHelper.h"

#include "base/Log.h"
#include "base/QueuedCall.h"
#include "device/Device.h"

#include <QLibraryInfo>
#include <QThread>
#include <cmath>
#include <cstring>

namespace {

const char TAG[] = "PARAMS_HELPER:";
// Frames whose receiver is empty or equals this name are handled; watchdog reports must carry this
// exact name.
const QString OWN_NAME = QStringLiteral("ParamsHelper");

// Raw bytes of a bit-field word as laid out in memory, used both for sending it and for comparing
// a read-back with what was sent.
template <typename Word> QByteArray wordBytes(const Word &word)
{
    return QByteArray(reinterpret_cast<const char *>(&word), int(sizeof word));
}

uint32_t scaleField(double scale)
{
    // A release controller build only accepts full scale.
    if (!QLibraryInfo::isDebugBuild())
        return 100;
    // Debug builds send the scale in percent, rounded and kept modulo 128: 0.75 gives 75 and 1.5
    // gives 150 & 0x7F = 22.
    const float rounded = std::roundf(float(scale * 100.0));
    // Non-finite or huge values give 0 rather than an undefined float-to-integer conversion.
    if (!std::isfinite(rounded) || std::fabs(rounded) > 1.0e9f)
        return 0;
    return uint32_t(int64_t(rounded)) & 0x7F;
}

uint32_t gainField(float gain)
{
    // Gain in units of 1/1024, truncated toward zero, low 16 bits kept: 0.5 gives 512 and 1.25
    // gives 1280.
    const double raw = double(gain) * 1024.0;
    if (!std::isfinite(raw) || std::fabs(raw) > 1.0e15)
        return 0;
    return uint32_t(int64_t(raw)) & 0xFFFF;
}

} // namespace

// Definition needed before C++17, since indexing the table with a runtime value odr-uses it.
constexpr uint16_t ParamsHelper::BRAKE_TABLE[3];

ParamsHelper::ParamsHelper(QObject *parent) : QObject(parent)
{
    // Registers the types that this object's signals and slots carry, which Qt's queued
    // connections need.
    registerZrkMetaTypes();
    ParamsTypes::registerMetaTypes();
}

bool ParamsHelper::isRunning() const
{
    // Read in the reverse order of the writes (edit before its queue count
    // drops, state before pending clears) so no hand-over shows a false gap.
    if (m_queuedEdits.load() > 0)
        return true;
    const bool pending = m_pwmPending.load() || m_motionPending.load();
    const SET_STATE state = m_state.load();
    // Unanswered: nothing is on its way, so the page must not stay locked.
    if (state == SET_NO_ANSWER)
        return false;
    // Example: an idle state with a word still pending reads as running, and so does SET_ACCEPTED
    // with nothing pending until the store is confirmed.
    return pending || state != SET_IDLE;
}

bool ParamsHelper::deviceAvailable() const
{
    // Edits and sends are taken only while the device model reports a connected or running
    // controller.
    return m_deviceState == DEVICE_CONNECTED || m_deviceState == DEVICE_RUNNING;
}

void ParamsHelper::runInOwnThread(bool isEdit, std::function<void()> work)
{
    // On the owning thread the work runs at once, so the caller sees its effect before returning;
    // from any other thread it is queued.
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    // The count rises before queuing and drops only after the work ran. isRunning therefore sees
    // either the count or the pending flag that the work sets, never a gap between them.
    if (isEdit)
        m_queuedEdits.fetch_add(1);
    QueuedCall::invoke(this, [this, isEdit, work = std::move(work)] {
        work();
        if (isEdit)
            m_queuedEdits.fetch_sub(1);
    });
}

void ParamsHelper::setPwmInParams(uint16_t pwmLow, uint16_t pwmCenter, uint16_t pwmHigh,
                                  uint16_t deadZone, bool pwmType, bool controlType,
                                  bool digitalControl, bool analogControl, uint16_t speedNorm,
                                  double scale)
{
    // Every argument is captured by value because the lambda may run later, on another thread.
    runInOwnThread(true, [=] {
        applyPwmInParams(pwmLow, pwmCenter, pwmHigh, deadZone, pwmType, controlType, digitalControl,
                         analogControl, speedNorm, scale);
    });
}

void ParamsHelper::setMotionParams(uint16_t acceleration, uint16_t brakeIntense, bool brakeEnable,
                                   bool reverseDir, uint8_t deviceAddress, bool hwAddress,
                                   uint16_t timeToLeave, float Kp, float Ki)
{
    runInOwnThread(true, [=] {
        applyMotionParams(acceleration, brakeIntense, brakeEnable, reverseDir, deviceAddress,
                          hwAddress, timeToLeave, Kp, Ki);
    });
}

void ParamsHelper::setPwmInWord(SET_PWM_IN_PARAMS word)
{
    // Takes a finished word exactly as given, without the packing that applyPwmInParams does.
    runInOwnThread(true, [this, word] {
        if (!deviceAvailable())
            return;
        m_pwmIn = word;
        // Resetting the countdown restarts the wait, so a burst of edits goes out as one write of
        // the last word.
        m_pwmCountdown = 0;
        m_pwmPending = true;
    });
}

void ParamsHelper::setMotionWord(SET_MOTION_PARAMS word)
{
    runInOwnThread(true, [this, word] {
        if (!deviceAvailable())
            return;
        zrkLog(TAG) << QStringLiteral("DeviceAddress %1").arg(uint32_t(word.deviceAddress));
        m_motion = word;
        m_motionCountdown = 0;
        m_motionPending = true;
    });
}

void ParamsHelper::applyPwmInParams(uint16_t pwmLow, uint16_t pwmCenter, uint16_t pwmHigh,
                                    uint16_t deadZone, bool pwmType, bool controlType,
                                    bool digitalControl, bool analogControl, uint16_t speedNorm,
                                    double scale)
{
    if (!deviceAvailable())
        return;
    // Starting from the current word keeps any bits not set here.
    SET_PWM_IN_PARAMS word = m_pwmIn;
    // Example: 1500 gives 150. Values of 2560 and above wrap in the 8-bit fields.
    word.pwmLow = (pwmLow / 10) & 0xFF;
    word.pwmCenter = (pwmCenter / 10) & 0xFF;
    word.pwmHigh = (pwmHigh / 10) & 0xFF;
    word.deadZone = deadZone & 0x1F;
    word.pwmType = pwmType;
    word.controlType = controlType;
    word.digitalControl = digitalControl;
    word.analogControl = analogControl;
    // speedNorm is divided by 10 and kept to 12 bits: 1000 gives 100.
    word.speedNorm = (speedNorm / 10) & 0xFFF;
    word.scale = scaleField(scale);
    m_pwmIn = word;
    m_pwmCountdown = 0;
    m_pwmPending = true;
}

void ParamsHelper::applyMotionParams(uint16_t acceleration, uint16_t brakeIntense, bool brakeEnable,
                                     bool reverseDir, uint8_t deviceAddress, bool hwAddress,
                                     uint16_t timeToLeave, float Kp, float Ki)
{
    if (!deviceAvailable())
        return;
    zrkLog(TAG) << QStringLiteral("Motion device state %1").arg(uint32_t(m_deviceState));
    SET_MOTION_PARAMS word = m_motion;
    // Example: acceleration 3 gives (1500 + 1000) / 100 = 25, and 0 gives 10.
    word.acceleration = ((uint32_t(acceleration) * 500 + 1000) / 100) & 0xFF;
    // An unknown brake position must not index past the table; keep the last one.
    if (brakeIntense < 3)
        word.brakeIntense = BRAKE_TABLE[brakeIntense] & 0x7F;
    word.brakeEnable = brakeEnable;
    word.reverseDir = reverseDir;
    // Only addresses 0 to 7 fit; higher bits are dropped.
    word.deviceAddress = deviceAddress & 7;
    word.hwAddress = hwAddress;
    // timeToLeave in steps of 50, kept to 6 bits: 1000 gives 20.
    word.timeToLeave = (timeToLeave / 50) & 0x3F;
    zrkLog(TAG) << QStringLiteral("DeviceAddress %1").arg(uint32_t(word.deviceAddress));
    word.Kp = gainField(Kp);
    word.Ki = gainField(Ki);
    m_motion = word;
    m_motionCountdown = 0;
    m_motionPending = true;
}

void ParamsHelper::handleTimeout()
{
    // The store wait runs first, and while a write awaits confirmation the state is not idle, so
    // neither word is sent.
    checkStoreWait();
    // PWM comes before motion: when both are due on the same call, PWM takes the idle state and
    // motion waits for a later call.
    serviceWord(m_pwmPending, m_pwmCountdown, SET_PWM_IN);
    serviceWord(m_motionPending, m_motionCountdown, SET_MOTION);
}

void ParamsHelper::serviceWord(std::atomic<bool> &pending, uint32_t &countdown, SET_STATE sendState)
{
    if (!pending.load())
        return;
    // A fresh edit waits COUNTDOWN_TICKS calls, and each further edit resets countdown to 0.
    if (countdown < COUNTDOWN_TICKS) {
        ++countdown;
        return;
    }
    // A busy exchange leaves the word pending with countdown at its top, so the word goes out on
    // the first call that finds the state idle.
    if (m_state.load() != SET_IDLE)
        return;
    // sendMsg picks the word by the state, so the state is set first. pending is cleared before
    // the send, so an edit made meanwhile marks the word pending again.
    m_state = sendState;
    pending = false;
    sendMsg();
    ++countdown;
}

void ParamsHelper::checkStoreWait()
{
    // Only an accepted write with no read-back already out is waited on.
    if (m_state.load() != SET_ACCEPTED || m_readBackId != 0)
        return;
    // After STORE_WAIT_TICKS calls without a stored confirmation, the word is read back instead.
    if (++m_storeWait < STORE_WAIT_TICKS)
        return;
    m_storeWait = 0;
    // m_acceptedId decides which of the two words is read back.
    m_readBackId = m_acceptedId == ADB_Protocol::MSG_WRITE_PWM_IN ? ADB_Protocol::MSG_READ_PWM_IN
                                                                  : ADB_Protocol::MSG_READ_MOTION;
    zrkLog(TAG) << "No stored confirmation, reading the word back";
    Q_EMIT com_sendAdbMessageObj(m_readBackId, QByteArray(), false, true);
}

void ParamsHelper::readBackAnswer(const ADB_Protocol::ADB_MSG &msg)
{
    // Only the reply to the read-back this object asked for counts; any other read reply is
    // ignored.
    if (m_readBackId == 0 || msg.msgId != m_readBackId)
        return;
    m_readBackId = 0;
    const bool pwmIn = msg.msgId == ADB_Protocol::MSG_READ_PWM_IN;
    const QByteArray sent = pwmIn ? wordBytes(m_sentPwmIn) : wordBytes(m_sentMotion);
    // "Stored" means the reply starts with exactly the bytes sent; extra trailing bytes are
    // allowed.
    const bool stored = msg.length >= uint32_t(sent.size()) &&
                        std::memcmp(msg.data, sent.constData(), size_t(sent.size())) == 0;
    if (stored) {
        zrkLog(TAG) << "Word read back as sent";
        // confirmPwmIn or confirmMotion returns false when the write was already settled, so the
        // state is freed here instead.
        if (!(pwmIn ? confirmPwmIn() : confirmMotion()))
            m_state = SET_IDLE;
        return;
    }
    zrkLog(TAG) << "Word read back differs from the one sent";
    // A differing word ends the write as not stored. The controller's settings are read again
    // unless a newer edit for that word is already pending.
    bool newerEdit;
    if (pwmIn) {
        m_pwmAwaitingStore = false;
        newerEdit = m_pwmPending.load();
    } else {
        m_motionAwaitingStore = false;
        newerEdit = m_motionPending.load();
    }
    m_state = SET_IDLE;
    Q_EMIT sendTextForMsgBox(tr("The device did not store the settings"), true);
    if (!newerEdit)
        Q_EMIT device_readSettings(pwmIn ? Device::DATA_PWM_IN : Device::DATA_MOTION);
}

void ParamsHelper::writeRefused(bool awaiting, bool newerEdit, uint16_t item)
{
    // The state is always freed; the message and the re-read follow only when a write was still
    // awaiting its answer.
    m_state = SET_IDLE;
    if (!awaiting)
        return;
    Q_EMIT sendTextForMsgBox(tr("The device refused the settings"), true);
    // Show what the controller holds, unless the operator is already past it.
    if (!newerEdit)
        Q_EMIT device_readSettings(item);
}

void ParamsHelper::sendMsg()
{
    zrkLog(TAG) << "Send msg";
    // Losing the device between the countdown and the send frees the state. serviceWord already
    // cleared the pending flag, so this edit is dropped.
    if (!deviceAvailable()) {
        m_state = SET_IDLE;
        return;
    }
    switch (m_state.load()) {
    case SET_PWM_IN:
        zrkLog(TAG) << "Pwm in send";
        // The sent copy is kept apart from m_pwmIn, which later edits change, so the confirmation
        // and the read-back work with what actually went out.
        m_sentPwmIn = m_pwmIn;
        m_pwmAwaitingStore = true;
        Q_EMIT com_sendAdbMessageObj(ADB_Protocol::MSG_WRITE_PWM_IN, wordBytes(m_sentPwmIn), false,
                                     true);
        break;
    case SET_MOTION:
        zrkLog(TAG) << "Motion send";
        m_sentMotion = m_motion;
        m_motionAwaitingStore = true;
        Q_EMIT com_sendAdbMessageObj(ADB_Protocol::MSG_WRITE_MOTION, wordBytes(m_sentMotion), false,
                                     true);
        break;
    default:
        break;
    }
}

// Sends at once, without the countdown and without waiting for an idle state. The answer and the
// confirmation are then handled like those of a queued write.
void ParamsHelper::setMotionParamsDirectly(SET_MOTION_PARAMS motionParams)
{
    if (!deviceAvailable())
        return;
    m_state = SET_MOTION;
    m_motion = motionParams;
    m_sentMotion = motionParams;
    m_motionAwaitingStore = true;
    zrkLog(TAG) << QStringLiteral("Detect send 0x45 message directly Kp:%1 Ki_Kff:%2")
                       .arg(quint64(motionParams.Kp))
                       .arg(quint64(motionParams.Ki));
    Q_EMIT com_sendAdbMessageObj(ADB_Protocol::MSG_WRITE_MOTION, wordBytes(m_sentMotion), false,
                                 true);
}

void ParamsHelper::readResistance()
{
    runInOwnThread(false, [this] {
        zrkLog(TAG) << QStringLiteral("device state in resistance %1").arg(uint32_t(m_deviceState));
        sendRead(ADB_Protocol::MSG_READ_RESISTANCE);
    });
}

void ParamsHelper::readErrorLog()
{
    runInOwnThread(false, [this] {
        zrkLog(TAG) << QStringLiteral("device state in error log %1").arg(uint32_t(m_deviceState));
        sendRead(ADB_Protocol::MSG_READ_ERROR_LOG);
    });
}

void ParamsHelper::readDataLog()
{
    runInOwnThread(false, [this] { sendRead(ADB_Protocol::MSG_READ_DATA_LOG); });
}

void ParamsHelper::clearErrorLog()
{
    runInOwnThread(false, [this] { sendRead(ADB_Protocol::MSG_CLEAR_ERROR_LOG); });
}

void ParamsHelper::sendRead(uint8_t msgId)
{
    // Unlike an edit, a read without a device is reported to the operator.
    if (!deviceAvailable()) {
        Q_EMIT deviceNotConnected();
        Q_EMIT sendTextForMsgBox(tr("Device is not connected"), true);
        return;
    }
    // Reads jump the queue: the operator is waiting for them.
    Q_EMIT com_sendAdbMessageObj(msgId, QByteArray(), true, true);
}

bool ParamsHelper::confirmPwmIn()
{
    // A confirmation without a write of ours would hand an arbitrary word to
    // the device model.
    if (!m_pwmAwaitingStore) {
        zrkLog(TAG) << "Pwm in stored, nothing sent";
        return false;
    }
    // Clearing the flag first makes a second confirmation of the same write, say a status frame
    // after a poll answer, return false.
    m_pwmAwaitingStore = false;
    // A read-back still out for this word is abandoned, and its reply is then ignored in
    // readBackAnswer.
    if (m_readBackId == ADB_Protocol::MSG_READ_PWM_IN)
        m_readBackId = 0;
    m_state = SET_IDLE;
    m_storeWait = 0;
    // With a newer edit waiting, the page shows that one: leave its mark.
    const bool newerEdit = m_pwmPending.load();
    // confirmMotion passes the same pair in the other order, so each word marks only its own box.
    Q_EMIT updateCheckBox(newerEdit ? Qt::PartiallyChecked : Qt::Checked, Qt::PartiallyChecked);
    // The second argument is true only when no newer edit is waiting.
    Q_EMIT device_setPwmInParams(m_sentPwmIn, !newerEdit);
    return true;
}

bool ParamsHelper::confirmMotion()
{
    if (!m_motionAwaitingStore) {
        zrkLog(TAG) << "Motion stored, nothing sent";
        return false;
    }
    m_motionAwaitingStore = false;
    if (m_readBackId == ADB_Protocol::MSG_READ_MOTION)
        m_readBackId = 0;
    m_state = SET_IDLE;
    m_storeWait = 0;
    const bool newerEdit = m_motionPending.load();
    Q_EMIT updateCheckBox(Qt::PartiallyChecked, newerEdit ? Qt::PartiallyChecked : Qt::Checked);
    Q_EMIT device_setMotionParams(m_sentMotion, !newerEdit);
    return true;
}

void ParamsHelper::receiveAdbMessageObj(QString receiver, ADB_Protocol::ADB_MSG msg)
{
    // An empty receiver counts as addressed to this object.
    if (!receiver.isEmpty() && receiver != OWN_NAME)
        return;
    const bool hasCode = msg.length > 0;
    // The first data byte is the answer code; a frame without data has hasCode false and code 0.
    const uint8_t code = hasCode ? msg.data[0] : 0;

    switch (msg.msgId) {
    case ADB_Protocol::MSG_WRITE_PWM_IN:
    case ADB_Protocol::MSG_WRITE_MOTION:
        writeAnswer(msg.msgId, hasCode, code);
        break;
    // A status frame whose code names a write is a stored confirmation of that write.
    case ADB_Protocol::MSG_STATUS:
        if (!hasCode)
            break;
        if (code == ADB_Protocol::MSG_WRITE_PWM_IN) {
            if (confirmPwmIn())
                zrkLog(TAG) << "Set pwm in";
        } else if (code == ADB_Protocol::MSG_WRITE_MOTION) {
            if (confirmMotion())
                zrkLog(TAG) << "Motion";
        }
        break;
    case ADB_Protocol::MSG_READ_PWM_IN:
    case ADB_Protocol::MSG_READ_MOTION:
        readBackAnswer(msg);
        break;
    case ADB_Protocol::MSG_READ_ERROR_LOG:
        if (!ParamsTypes::decodeErrorLog(msg.data, msg.length, &m_errorLog)) {
            zrkLog(TAG) << QStringLiteral("Short error log, %1 bytes").arg(msg.length);
            break;
        }
        Q_EMIT fillErrors(m_errorLog);
        zrkLog(TAG) << "Er_a" << QString::number(m_errorLog.allErrors, 16) << "Er_i"
                    << QString::number(m_errorLog.prevErrors, 16);
        break;
    case ADB_Protocol::MSG_CLEAR_ERROR_LOG:
        if (hasCode && code == ADB_Protocol::ANSWER_ACCEPTED) {
            Q_EMIT errorLogCleared(true);
            Q_EMIT sendTextForMsgBox(tr("Error log was cleared"), true);
        } else {
            Q_EMIT errorLogCleared(false);
            Q_EMIT sendTextForMsgBox(tr("Problem with clearing of error log"), true);
        }
        // The log is read again after either outcome, so the page shows what the controller now
        // holds.
        readErrorLog();
        break;
    case ADB_Protocol::MSG_READ_DATA_LOG:
        if (!ParamsTypes::decodeRunData(msg.data, msg.length, &m_runData)) {
            zrkLog(TAG) << QStringLiteral("Short run data, %1 bytes").arg(msg.length);
            break;
        }
        Q_EMIT fillData(m_runData);
        break;
    case ADB_Protocol::MSG_READ_RESISTANCE:
        if (!ParamsTypes::decodeResistance(msg.data, msg.length, &m_resistances)) {
            zrkLog(TAG) << QStringLiteral("Short resistances, %1 bytes").arg(msg.length);
            break;
        }
        Q_EMIT fillResistances(m_resistances);
        zrkLog(TAG) << QString::number(double(m_resistances.global), 'g', 6);
        break;
    default:
        break;
    }
}

void ParamsHelper::writeAnswer(uint8_t msgId, bool hasCode, uint8_t code)
{
    const bool pwmIn = msgId == ADB_Protocol::MSG_WRITE_PWM_IN;
    bool &awaiting = pwmIn ? m_pwmAwaitingStore : m_motionAwaitingStore;
    if (hasCode && code == ADB_Protocol::ANSWER_ACCEPTED) {
        // A late answer to a write given up on would wait for a letter that
        // never comes.
        if (!awaiting)
            return;
        if (pwmIn) {
            zrkLog(TAG) << "Received pwm in params";
        } else {
            // The controller took the address of the word it was sent, not
            // of whatever is being edited now.
            Q_EMIT updateDeviceAddress(uint8_t(m_sentMotion.deviceAddress));
            zrkLog(TAG) << "Received motion param";
        }
        // SET_ACCEPTED holds back new sends until the store is confirmed or read back, and
        // m_storeWait restarts the wait for it.
        m_state = SET_ACCEPTED;
        m_acceptedId = msgId;
        m_storeWait = 0;
        return;
    }
    if (!(hasCode && code == ADB_Protocol::ANSWER_REFUSED)) {
        zrkLog(TAG) << "Write answered without a known code" << (hasCode ? int(code) : -1);
        // While the write waits for its answer, this is the answer: the word
        // is not known to be taken, so the write ends as refused. Later, it
        // is a stray frame and the stored confirmation still settles it.
        if (m_state.load() != (pwmIn ? SET_PWM_IN : SET_MOTION))
            return;
    }
    const bool wasAwaiting = awaiting;
    awaiting = false;
    // Only the answer to the write in flight ends it; a stray one changes nothing.
    if (!wasAwaiting)
        return;
    writeRefused(true, pwmIn ? m_pwmPending.load() : m_motionPending.load(),
                 pwmIn ? Device::DATA_PWM_IN : Device::DATA_MOTION);
}

void ParamsHelper::receivePollAnswer(Poll_Answer_s pollAns)
{
    // The controller answers again: later edits may go out.
    if (m_state.load() == SET_NO_ANSWER)
        m_state = SET_IDLE;
    // A poll answer's saved id confirms a store the same way a status frame does.
    if (!pollAns.hasSavedId)
        return;
    if (pollAns.savedId == ADB_Protocol::MSG_WRITE_PWM_IN) {
        zrkLog(TAG) << "Pwm in poll ans";
        confirmPwmIn();
    } else if (pollAns.savedId == ADB_Protocol::MSG_WRITE_MOTION) {
        zrkLog(TAG) << "Motion poll ans";
        confirmMotion();
    }
}

void ParamsHelper::deviceConnectionState(Device_State_e deviceState)
{
    m_deviceState = deviceState;
    // Losing the device drops every pending and awaited exchange and clears both marks, and
    // dropped words are not sent again. Reconnecting only lifts an unanswered state.
    if (deviceState == DEVICE_NONE) {
        dropExchange();
        Q_EMIT updateCheckBox(Qt::Unchecked, Qt::Unchecked);
    } else if ((deviceState == DEVICE_CONNECTED || deviceState == DEVICE_RUNNING) &&
               m_state.load() == SET_NO_ANSWER) {
        m_state = SET_IDLE;
    }
}

void ParamsHelper::linkLost()
{
    // Edits are taken again once the device model announces a controller.
    deviceConnectionState(DEVICE_NONE);
}

void ParamsHelper::dropExchange()
{
    // Nothing edited for this controller may reach the next one found.
    m_pwmPending = false;
    m_motionPending = false;
    m_pwmCountdown = 0;
    m_motionCountdown = 0;
    m_pwmAwaitingStore = false;
    m_motionAwaitingStore = false;
    m_readBackId = 0;
    m_storeWait = 0;
    m_state = SET_IDLE;
}

void ParamsHelper::watchDogOverflowObj(uint8_t msgId, QString receiver)
{
    // Unlike receiveAdbMessageObj, an empty receiver does not match here.
    if (receiver != OWN_NAME)
        return;
    const SET_STATE was = m_state.load();
    // An accepted write is settled by its letter or its read-back only: another
    // request going unanswered says nothing about the stored word.
    if (was == SET_ACCEPTED) {
        if (m_readBackId != 0 && msgId == m_readBackId) {
            m_readBackId = 0; // read back again after the next wait
            m_storeWait = 0;
        }
        return;
    }
    // Any other state, idle included, becomes SET_NO_ANSWER. isRunning reports that state as not
    // running, and the next poll answer or reconnection lifts it. The operator is told only when a
    // write was in flight.
    const bool writing = was == SET_PWM_IN || was == SET_MOTION;
    m_readBackId = 0;
    m_storeWait = 0;
    m_state = SET_NO_ANSWER;
    if (writing)
        Q_EMIT sendTextForMsgBox(tr("Settings were not sent to the device"), true);
}
