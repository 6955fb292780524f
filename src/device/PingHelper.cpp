/*
 * Runs the controller poll loop from a periodic tick. handleTimeout sends identity, status or
 * control requests according to the poll state, receiveAdbMessageObj turns the answers into state
 * changes and device-model signals, and watchDogOverflowObj decides what an unanswered request
 * costs. Other threads post run, stop and duty only through the atomics m_control, m_runRequested
 * and m_stopRequested, and the next tick on the object's own thread acts on them. While running,
 * each control answer is decoded by TelemetryHelper into m_sample, stored in a fixed ring and
 * published. sendFinalStop and controlPollResolved count open control polls, so finalStopDone
 * fires only once the last one has resolved.
 */
#include "PingHelper.h"

#include "base/Log.h"
#include "device/TelemetryHelper.h"

#include <QThread>
#include <cstring>

namespace {

// Both slots ignore any answer or watchdog overflow addressed to another receiver name.
const QString kReceiverName = QStringLiteral("PingHelper");

// This is bit 16 of m_control; the low 16 bits hold the duty in controller units.
constexpr uint32_t CONTROL_ENABLED = 0x10000u;

// Payload byte i, or 0 past the end of the payload.
uint8_t byteAt(const ADB_Protocol::ADB_MSG &msg, uint32_t i)
{
    // The read is bounded by both the announced length and the buffer size, so a length larger
    // than data reads zeros rather than past the array.
    return i < msg.length && i < sizeof msg.data ? msg.data[i] : 0;
}

// Byte i is the lowest byte, and any byte that is missing reads as 0 through byteAt.
uint32_t uint32At(const ADB_Protocol::ADB_MSG &msg, uint32_t i)
{
    return uint32_t(byteAt(msg, i)) | uint32_t(byteAt(msg, i + 1)) << 8 |
           uint32_t(byteAt(msg, i + 2)) << 16 | uint32_t(byteAt(msg, i + 3)) << 24;
}

} // namespace

PingHelper::PingHelper(QObject *parent) : QObject(parent), m_samples(SAMPLE_HISTORY)
{
    TelemetryHelper::initTelQuantStruct(&m_sample);
}

bool PingHelper::isAppControlEnabled() const
{
    return (m_control.load(std::memory_order_acquire) & CONTROL_ENABLED) != 0;
}

int16_t PingHelper::dutyValue() const
{
    // The low 16 bits are reinterpreted as signed, so a stored -1636 (0xF99C) comes back as -1636.
    return static_cast<int16_t>(m_control.load(std::memory_order_acquire) & 0xFFFFu);
}

int16_t PingHelper::dutyToControllerUnits(int16_t dutyCycle)
{
    // Beyond 200 % the product leaves 16 bits and its sign would wrap.
    const int16_t clamped = qBound<int16_t>(-MAX_DUTY_PERCENT, dutyCycle, MAX_DUTY_PERCENT);
    // For example, 10 % gives 1636.4, which truncates toward zero to 1636, and -10 % gives -1636.
    const float units = static_cast<float>(clamped) * 163.64f;
    return static_cast<int16_t>(static_cast<int32_t>(units));
}

void PingHelper::setDutyCycle(int16_t dutyCycle, bool enableDutyCycle)
{
    // Negative units keep their two's-complement pattern in the low 16 bits, and the single store
    // publishes the flag and the duty together.
    const uint16_t duty = static_cast<uint16_t>(dutyToControllerUnits(dutyCycle));
    m_control.store((enableDutyCycle ? CONTROL_ENABLED : 0u) | duty, std::memory_order_release);
}

void PingHelper::runDevice()
{
    // The window calls this from the GUI thread: the poll state belongs to the
    // coordinator thread, so the request waits there for the next tick.
    if (QThread::currentThread() == thread())
        startRun();
    else
        m_runRequested.store(true, std::memory_order_release);
}

void PingHelper::stopRunning()
{
    // Drive is cut at once from any thread; only the exit from run mode waits for the coordinator
    // thread.
    m_control.store(0, std::memory_order_release);
    if (QThread::currentThread() == thread())
        leaveRunMode();
    else
        m_stopRequested.store(true, std::memory_order_release);
}

void PingHelper::leaveRunMode()
{
    // Only a running controller is told to stop; in any other state the request is dropped.
    if (m_state != POLL_RUNNING)
        return;
    zrkLog("PING_HELPER:") << "leave run mode";
    // The last control poll the controller hears says duty 0, drive off.
    ++m_controlPollsOpen;
    // This uses the single zero byte that counterUpdate also sends when control is disabled.
    Q_EMIT com_sendAdbMessageObj(ADB_Protocol::MSG_CONTROL, QByteArray(1, '\0'), true, true);
    switchState(POLL_SEARCH);
    // This is set after switchState. During these ticks handleIdentity ignores a running identity
    // while handleTimeout counts the window down.
    m_leaveTicks = LEAVE_RUN_LIMIT_TICKS;
}

void PingHelper::startRun()
{
    // Ticks send nothing in POLL_RUN_REQUEST, so the RUN answer or its watchdog decides what
    // follows.
    switchState(POLL_RUN_REQUEST);
    Q_EMIT com_sendAdbMessageObj(ADB_Protocol::MSG_RUN, QByteArray(), true, true);
}

bool PingHelper::sendFinalStop()
{
    m_control.store(0, std::memory_order_release);
    // A second call while the first stop is still pending returns true again without sending
    // another poll.
    if (m_state != POLL_RUNNING || m_finalStop)
        return m_finalStop;
    zrkLog("PING_HELPER:") << "final stop";
    m_finalStop = true;
    // handleTimeout skips control polls while m_finalStop is set, so this is the last poll
    // counted.
    ++m_controlPollsOpen;
    Q_EMIT com_sendAdbMessageObj(ADB_Protocol::MSG_CONTROL, QByteArray(1, '\0'), true, true);
    return true;
}

void PingHelper::controlPollResolved(bool answered)
{
    // Each answer resolves one poll. For example, with two polls open and one answered, one
    // remains and finalStopDone waits for the other.
    if (m_controlPollsOpen > 0)
        --m_controlPollsOpen;
    // A timeout empties the link's queue: nothing else of ours is coming.
    if (!answered)
        m_controlPollsOpen = 0;
    // Only a pending final stop ends here; POLL_OFF then stops all further ticks from sending.
    if (m_finalStop && m_controlPollsOpen == 0) {
        m_finalStop = false;
        switchState(POLL_OFF);
        Q_EMIT finalStopDone(answered);
    }
}

void PingHelper::deviceCheckActivate(bool on)
{
    m_runRequested.store(false, std::memory_order_relaxed);
    // Whatever was commanded belongs to the run that ended with the port.
    m_control.store(0, std::memory_order_release);
    m_controlPollsOpen = 0;
    // A pending final stop is reported as unanswered, because its poll can no longer resolve
    // without the port.
    if (m_finalStop) {
        m_finalStop = false;
        Q_EMIT finalStopDone(false);
    }
    // Leaving run mode searches while the model still shows the controller.
    const bool controllerKnown = m_state == POLL_IDLE || m_state == POLL_RUN_REQUEST ||
                                 m_state == POLL_RUNNING || m_deviceState == DEVICE_CONNECTED ||
                                 m_deviceState == DEVICE_RUNNING;
    m_portOpen = on;
    m_stopRequested.store(false, std::memory_order_relaxed);
    m_leaveTicks = 0;
    switchState(on ? POLL_SEARCH : POLL_OFF);
    // Without a port there is no controller: nothing may be offered or sent
    // to it, and the next one is searched at the common address.
    if (!on && controllerKnown)
        Q_EMIT device_deleteDevice();
}

void PingHelper::deviceConnectionState(Device_State_e deviceState)
{
    // It is stored first so that deviceCheckActivate can later tell whether the model still shows
    // a controller.
    m_deviceState = deviceState;
    switch (deviceState) {
    case DEVICE_NONE:
        m_runRequested.store(false, std::memory_order_relaxed);
        m_leaveTicks = 0;
        // The port's loss itself ends the device: no search until a port opens.
        switchState(m_portOpen ? POLL_SEARCH : POLL_OFF);
        break;
    // While a bootloader state is reported the loop sends nothing, and watchDogOverflowObj ignores
    // late timeouts in POLL_OFF.
    case DEVICE_BOOT_RUN:
    case DEVICE_BOOT_CONNECTED:
        m_runRequested.store(false, std::memory_order_relaxed);
        switchState(POLL_OFF);
        break;
    // Connected and running states leave the poll state to the answers.
    default:
        break;
    }
}

void PingHelper::switchState(Poll_State_e state)
{
    // Entering run mode never drives: the operator agreed to run mode, not to
    // the duty that was set before it.
    if (state == POLL_RUNNING && m_state != POLL_RUNNING)
        m_control.store(0, std::memory_order_release);
    // Only run mode gets the short answer limit; every other state restores the watchdog's
    // default.
    if (state == POLL_RUNNING)
        Q_EMIT watchDogLimitSet(RUNNING_ANSWER_MS);
    else
        Q_EMIT watchDogLimitReset();
    m_state = state;
    // Each state starts with fresh miss and tick counts, so a retry budget never carries over from
    // the previous state.
    m_missCounter = 0;
    m_tickCounter = 0;
}

void PingHelper::counterUpdate(uint32_t limit, uint8_t id, bool waitForAnswer)
{
    // A request goes out on the limit-th call: limit 2 sends every second tick, and limit 1 sends
    // every tick.
    ++m_tickCounter;
    if (m_tickCounter < limit)
        return;
    QByteArray payload;
    if (id == ADB_Protocol::MSG_CONTROL) {
        // The count goes up before the emit, matching the decrement in controlPollResolved.
        ++m_controlPollsOpen;
        const uint32_t control = m_control.load(std::memory_order_acquire);
        if (control & CONTROL_ENABLED) {
            // The enabled payload is 1, then the duty's low byte, then its high byte; for example,
            // 1636 (0x0664) goes out as 01 64 06.
            const char bytes[3] = {1, char(control & 0xFF), char((control >> 8) & 0xFF)};
            payload = QByteArray(bytes, 3);
        } else {
            payload = QByteArray(1, '\0');
        }
    }
    Q_EMIT com_sendAdbMessageObj(id, payload, true, waitForAnswer);
    // The counter is reset after sending, so the next request waits another limit ticks.
    m_tickCounter = 0;
}

void PingHelper::handleTimeout()
{
    // Posted requests are handled before the state switch below, so a run started on this tick
    // sends nothing more on the same tick.
    if (m_runRequested.exchange(false, std::memory_order_acq_rel))
        startRun();
    if (m_stopRequested.exchange(false, std::memory_order_acq_rel))
        leaveRunMode();
    // This counts down the window in which a running identity is ignored, LEAVE_RUN_LIMIT_TICKS in
    // all.
    if (m_leaveTicks > 0)
        --m_leaveTicks;
    switch (m_state) {
    case POLL_SEARCH:
        counterUpdate(2, ADB_Protocol::MSG_IDENTITY, false);
        break;
    case POLL_SEARCH_WAIT:
        // switchState zeroes the tick counter, so this call only counts to 1 and the identity
        // request goes out on the following tick.
        switchState(POLL_SEARCH);
        counterUpdate(2, ADB_Protocol::MSG_IDENTITY, false);
        break;
    case POLL_IDLE:
        counterUpdate(4, ADB_Protocol::MSG_STATUS, true);
        break;
    case POLL_RUNNING:
        // While the final stop's poll is open, no further control polls go out.
        if (!m_finalStop)
            counterUpdate(1, ADB_Protocol::MSG_CONTROL, true);
        break;
    case POLL_OFF:
    // Nothing is polled in these states: POLL_RUN_REQUEST waits for the RUN answer or its
    // watchdog.
    case POLL_RUN_REQUEST:
        break;
    }
}

int PingHelper::parsePollAnswer(const ADB_Protocol::ADB_MSG &msg, Poll_Answer_s *answer)
{
    Poll_Answer_s a;
    // Byte 1 flags which of the five optional bytes follow, in the order of the arrays below.
    const uint8_t flags = byteAt(msg, 1);
    uint32_t position = 2;
    bool *present[5] = {&a.hasIdentState, &a.hasSavedId, &a.hasPredict, &a.hasStallCode,
                        &a.hasErrorCode};
    uint8_t *value[5] = {&a.identState, &a.savedId, &a.predict, &a.stallCode, &a.errorCode};
    // For example, flags 0b01010 take savedId from byte 2 and stallCode from byte 3, and the
    // function returns 4.
    for (int item = 0; item < 5; ++item) {
        if (flags & (1u << item)) {
            *present[item] = true;
            *value[item] = byteAt(msg, position);
            ++position;
        }
    }
    // The answer is filled in even when -1 is returned, with bytes past the length read as 0;
    // readPollAnswer relies on this.
    if (answer)
        *answer = a;
    // position counts the bytes the flags promise, so a shorter length means the block was cut
    // short.
    return msg.length < position ? -1 : int(position);
}

int PingHelper::readPollAnswer(const ADB_Protocol::ADB_MSG &msg)
{
    Poll_Answer_s answer;
    const int position = parsePollAnswer(msg, &answer);
    // The reset signals go out even for a block cut short.
    if (answer.hasStallCode)
        Q_EMIT resetControl(tr("Stalled motor"), 1);
    if (answer.hasErrorCode)
        Q_EMIT resetControl(tr("Error occured"), 4);
    // Only a complete block reaches sendPollAnswer.
    if (position >= 0)
        Q_EMIT sendPollAnswer(answer);
    return position;
}

void PingHelper::receiveAdbMessageObj(QString receiver, ADB_Protocol::ADB_MSG msg)
{
    if (receiver != kReceiverName)
        return;
    // The first payload byte is the accept or refuse code for each answer type handled here.
    const uint8_t code = byteAt(msg, 0);

    switch (msg.msgId) {
    case ADB_Protocol::MSG_IDENTITY:
        if (code == ADB_Protocol::ANSWER_REFUSED)
            switchState(POLL_SEARCH_WAIT);
        else if (code == ADB_Protocol::ANSWER_ACCEPTED)
            handleIdentity(msg);
        break;
    case ADB_Protocol::MSG_STATUS:
        // Any status answer, accepted or not, clears the miss count.
        m_missCounter = 0;
        if (code == ADB_Protocol::ANSWER_ACCEPTED)
            readPollAnswer(msg);
        break;
    case ADB_Protocol::MSG_RUN:
        // An accepted RUN that arrives in any state other than POLL_RUN_REQUEST is ignored.
        if (code == ADB_Protocol::ANSWER_ACCEPTED && m_state == POLL_RUN_REQUEST) {
            // The device model keeps what it already knows about the controller.
            TelemetryHelper::initTelQuantStruct(&m_sample);
            switchState(POLL_RUNNING);
            Q_EMIT device_runDevice(true, 0, 0, 0, 0, 0, ADB_Protocol::BROADCAST_ADDRESS);
            startRunMode();
        }
        break;
    case ADB_Protocol::MSG_CONTROL:
        // Every control answer, whether refused or not, produces a sample and resolves one open
        // poll.
        handleTelemetry(msg);
        controlPollResolved(true);
        break;
    default:
        break;
    }
}

void PingHelper::handleIdentity(const ADB_Protocol::ADB_MSG &msg)
{
    // The layout depends on the length: 14 bytes or more means versions at bytes 2, 3 and 4, the
    // serial at 5 to 8, the hardware build at 9 and the address at 13.
    const uint32_t length = msg.length;
    const uint8_t fw_h = byteAt(msg, 2);
    uint8_t fw_m = 0;
    uint8_t fw_l = 0;
    uint32_t serial = 0;
    uint32_t hwBuild = 0;
    uint8_t address = ADB_Protocol::BROADCAST_ADDRESS;
    if (length >= 14) {
        fw_m = byteAt(msg, 3);
        fw_l = byteAt(msg, 4);
        serial = uint32At(msg, 5);
        hwBuild = byteAt(msg, 9);
        address = byteAt(msg, 13);
    } else {
        // Older firmware: two version numbers, no middle one.
        fw_l = byteAt(msg, 3);
        // In the shorter layout each field is read only when the length reaches it, and the
        // address needs exactly 13 bytes; otherwise the broadcast address stays.
        if (length >= 8)
            serial = uint32At(msg, 4);
        if (length >= 12)
            hwBuild = byteAt(msg, 8);
        if (length == 13)
            address = byteAt(msg, 12);
    }
    const QString middle = length >= 14 ? QString::number(fw_m) : QStringLiteral("x");
    zrkLog("PING_HELPER:") << "FW " + QString::number(fw_h) + "." + middle + "." +
                                  QString::number(fw_l)
                           << "SN " + QString::number(serial) << "HW " + QString::number(hwBuild)
                           << "Dev Id " + QString::number(address);

    // Byte 1 picks the path: 0 creates the device idle, 1 enters run mode directly, and any other
    // value keeps searching.
    switch (byteAt(msg, 1)) {
    case 0:
        // An idle controller ends the leave window early.
        m_leaveTicks = 0;
        switchState(POLL_IDLE);
        Q_EMIT device_createDevice(serial, fw_h, fw_m, fw_l, hwBuild, address);
        break;
    case 1:
        if (m_leaveTicks > 0)
            break; // still running down after a stop: search on
        TelemetryHelper::initTelQuantStruct(&m_sample);
        switchState(POLL_RUNNING);
        // This path passes false and the identity just read, unlike the RUN path, which passes
        // zeros.
        Q_EMIT device_runDevice(false, serial, fw_h, fw_m, fw_l, hwBuild, address);
        startRunMode();
        break;
    default:
        break;
    }
}

void PingHelper::startRunMode()
{
    zrkLog("PING_HELPER:") << "clear storage";
    // Only the counters are cleared. Old entries stay in the vector, but recentSamples never reads
    // more than sampleCount of them.
    clearSamples();
    Q_EMIT changeFile();
}

void PingHelper::handleTelemetry(const ADB_Protocol::ADB_MSG &msg)
{
    m_missCounter = 0;
    bool decoded = false;
    switch (byteAt(msg, 0)) {
    case ADB_Protocol::ANSWER_ACCEPTED: {
        const int position = readPollAnswer(msg);
        if (position < 0) {
            TelemetryHelper::initTelQuantStruct(&m_sample);
        } else {
            const uint32_t end = msg.length < sizeof msg.data ? msg.length : sizeof msg.data;
            TelemetryHelper::parseData(msg.data + position,
                                       static_cast<unsigned char>(end - uint32_t(position)),
                                       &m_sample);
            decoded = true;
        }
        break;
    }
    case ADB_Protocol::ANSWER_REFUSED:
        TelemetryHelper::initTelQuantStruct(&m_sample);
        break;
    default:
        break;
    }
    // Refused and undecodable answers are still stored as zero samples, so sampleCount counts
    // every control answer; only decoded samples go to addSample.
    appendSample(m_sample);
    if (decoded)
        Q_EMIT addSample(m_sample);
    Q_EMIT on_telemetryUpdated(m_sample, m_sampleCount);
}

void PingHelper::clearSamples()
{
    m_sampleCount = 0;
    m_sampleHead = 0;
}

void PingHelper::appendSample(const ONLINE_QUANTS_S &sample)
{
    // After 1200 writes the head wraps to 0, and the next sample overwrites the oldest one.
    m_samples[size_t(m_sampleHead)] = sample;
    m_sampleHead = (m_sampleHead + 1) % SAMPLE_HISTORY;
    ++m_sampleCount;
}

std::vector<ONLINE_QUANTS_S> PingHelper::recentSamples() const
{
    const int kept = m_sampleCount < quint32(SAMPLE_HISTORY) ? int(m_sampleCount) : SAMPLE_HISTORY;
    std::vector<ONLINE_QUANTS_S> out;
    out.reserve(size_t(kept));
    for (int i = kept; i > 0; --i)
        out.push_back(m_samples[size_t((m_sampleHead - i + SAMPLE_HISTORY) % SAMPLE_HISTORY)]);
    return out;
}

void PingHelper::watchDogOverflowObj(uint8_t msgId, QString receiver)
{
    if (receiver != kReceiverName)
        return;
    // A poll sent just before the bootloader took the line must not be sent
    // again into it, nor end the device it is being updated.
    if (m_state == POLL_OFF)
        return;
    ++m_missCounter;
    switch (msgId) {
    case ADB_Protocol::MSG_RUN:
        // On the first missed RUN the request is sent once more; a second miss drops the
        // controller.
        if (m_missCounter == 1)
            Q_EMIT com_sendAdbMessageObj(ADB_Protocol::MSG_RUN, QByteArray(), true, true);
        else
            loseController();
        break;
    case ADB_Protocol::MSG_STATUS:
        // STATUS is retried once, and the tick counter is reset so the next regular status waits a
        // full four ticks.
        if (m_missCounter <= 1) {
            Q_EMIT com_sendAdbMessageObj(ADB_Protocol::MSG_STATUS, QByteArray(), true, true);
            m_tickCounter = 0;
        } else {
            loseController();
        }
        break;
    case ADB_Protocol::MSG_CONTROL:
        // This may end a final stop and switch to POLL_OFF, in which case no controller loss
        // follows.
        controlPollResolved(false);
        if (m_state == POLL_OFF)
            break;
        // Control polls tolerate three misses in a row; the fourth without an answer in between
        // drops the controller.
        if (m_missCounter > 3) {
            zrkLog("PING_HELPER:") << "This end of connection";
            loseController();
        }
        break;
    default:
        break;
    }
}

void PingHelper::loseController()
{
    // The drive is cut, the search restarts, and the model is told to delete its device.
    m_control.store(0, std::memory_order_release);
    switchState(POLL_SEARCH);
    Q_EMIT device_deleteDevice();
}
