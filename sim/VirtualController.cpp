/*
 * Simulates the motor controller on the far end of the line, in model time that moves only inside
 * advance(). receive() echoes bytes when configured and routes them by mode: to the bootloader, to
 * an ADB_Protocol parser whose frames handleFrame answers, or nowhere during a reset. answer() and
 * answerRaw() apply the configured shortening, drops, corruption and delays, and queue delayed
 * output in m_pending. processEvents() releases due output, completes settings stores, ends
 * resets, and runs the control timeout, stall detection and error logging. Each change to run
 * state or settings calls applyDrive() to rebuild the motor model's input.
 */
#include "VirtualController.h"

#include "TelemetryEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

template <typename T> QByteArray bytesOf(const T &record)
{
    // Copies the record's bytes as they sit in memory, so the wire layout is the struct's layout
    // on this platform.
    return QByteArray(reinterpret_cast<const char *>(&record), sizeof(T));
}

template <typename T> T recordFrom(const uint8_t *data)
{
    T record;
    // memcpy rather than a pointer cast avoids alignment trouble in the byte buffer. Callers check
    // beforehand that at least sizeof(T) bytes arrived.
    std::memcpy(&record, data, sizeof(T));
    return record;
}

void putLe32(QByteArray *out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out->append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void putFloat(QByteArray *out, float f)
{
    uint32_t v;
    // The float's bit pattern is sent little-endian.
    std::memcpy(&v, &f, 4);
    putLe32(out, v);
}

constexpr uint32_t STORE_DELAY_US = 20000;   // EEPROM write of a settings record
constexpr uint32_t STALL_DETECT_US = 200000; // blocked rotor before the stall is declared

} // namespace

VirtualController::VirtualController(const VirtualControllerConfig &cfg)
    : m_cfg(cfg), m_rng(cfg.seed), m_boot(&m_cfg), m_motor(&m_cfg)
{
    m_protocol.init(&m_protocolSettings, ADB_Protocol::ADB_HOST, ADB_Protocol::HOST_ADDRESS);

    m_pwmIn.pwmLow = 100;
    m_pwmIn.pwmCenter = 150;
    m_pwmIn.pwmHigh = 200;
    m_pwmIn.deadZone = 15;
    m_pwmIn.controlType = 1;
    m_pwmIn.digitalControl = 1;
    m_pwmIn.analogControl = 1;
    // The field holds units of 10 rpm, capped at 0xFFF. For example, 5000 rpm stores 500, and
    // applyDrive multiplies it back by ten.
    m_pwmIn.speedNorm = std::min<uint32_t>(m_cfg.maxSpeedRpm / 10u, 0xFFFu);
    m_pwmIn.scale = 100;

    m_motion.acceleration = m_cfg.acceleration;
    m_motion.brakeIntense = 70;
    m_motion.brakeEnable = 1;
    m_motion.deviceAddress = m_cfg.address & 7u;
    m_motion.hwAddress = m_cfg.hwAddress ? 1 : 0;
    m_motion.timeToLeave = 20; // 1 s without control polls stops the motor
    m_motion.Kp = m_cfg.kp;
    m_motion.Ki = m_cfg.ki;

    // The motor the controller was last set up for.
    m_ident = {m_cfg.motorRs, m_cfg.motorLsD, m_cfg.motorLsQ, m_cfg.motorFlux};
    // The two 2π factors cancel, leaving kv = 60 / (sqrt(3) * motorFlux).
    const double kv = 60.0 / (2.0 * 3.14159265358979323846 * std::sqrt(3.0) *
                              (m_cfg.motorFlux / (2.0 * 3.14159265358979323846)));
    const double u = 4 * 4.2;
    // u is 16.8, and voltage_scale stores it times ten, which is 168.
    m_user.voltage_scale = static_cast<uint16_t>(u * 10.0);
    // kv * u / 60 turns into revolutions per second, which is multiplied by the pole pairs and
    // then truncated.
    m_user.maxFrequency = static_cast<uint16_t>(kv * u / 60.0 * m_cfg.polePairs);
    m_user.maxMotorCurrent = m_cfg.defaultMaxCurrent;
    m_user.polePairs = m_cfg.polePairs;
    m_user.validData = 3;
    // A twentieth of maxFrequency, kept to its low 8 bits.
    m_user.fluxFrequency = static_cast<uint32_t>(m_user.maxFrequency / 20u) & 0xFFu;
    m_user.indResCurrent = 200;
    m_user.idCurrent = 200;

    // Stored words from the config replace the defaults above byte for byte, including fields that
    // are not range-checked.
    if (m_cfg.hasStoredPwmWord)
        std::memcpy(&m_pwmIn, &m_cfg.storedPwmWord, sizeof m_pwmIn);
    if (m_cfg.hasStoredMotionWord)
        std::memcpy(&m_motion, &m_cfg.storedMotionWord, sizeof m_motion);

    m_errors[2] = 0x0004; // an undervoltage in an earlier flight
    m_errors[4] = 0x0004;
    m_errors[5] = 0x0002;

    if (m_cfg.startInBootloader) {
        m_mode = Mode::Bootloader;
        m_boot.restart();
    }
}

double VirtualController::random01()
{
    // Scales the draw by 2^32 to give a fraction used in the probability checks.
    return static_cast<double>(m_rng()) / 4294967296.0;
}

bool VirtualController::isSilent() const
{
    // Once disappearAfterMs of model time has passed, no answers leave, though frames are still
    // handled. A value of 0 turns this off.
    return m_cfg.disappearAfterMs > 0 && m_nowUs >= uint64_t(m_cfg.disappearAfterMs) * 1000u;
}

uint32_t VirtualController::motorSeconds() const
{
    // The configured starting seconds plus the whole seconds the model has spent spinning.
    return m_cfg.motorSeconds + static_cast<uint32_t>(m_motor.spinningMicroseconds() / 1000000u);
}

ONLINE_QUANTS_S VirtualController::telemetry() const
{
    return m_motor.sample(m_cfg.pwmInputUs);
}

void VirtualController::receive(const QByteArray &bytes)
{
    receive(reinterpret_cast<const uint8_t *>(bytes.constData()),
            static_cast<size_t>(bytes.size()));
}

void VirtualController::receive(const uint8_t *data, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t byte = data[i];
        // The echo goes out at once, ahead of any answer, so SimHost can strip it as a prefix of
        // the output.
        if (m_cfg.echo)
            m_out.append(static_cast<char>(byte));
        switch (m_mode) {
        case Mode::Resetting:
            break; // nobody listens while the chip restarts
        case Mode::Bootloader: {
            QByteArray reply;
            const bool go = m_boot.receive(byte, &reply);
            // With silentBootloader set, the bootloader still changes state but its replies are
            // discarded.
            if (!reply.isEmpty() && !m_cfg.silentBootloader)
                answerRaw(reply);
            if (go) {
                m_mode = Mode::Resetting;
                // GO always passes through a reset. applicationStarts decides whether that reset
                // ends in the application or back in the bootloader.
                m_modeAfterReset = m_cfg.applicationStarts ? Mode::Application : Mode::Bootloader;
                m_resetEndUs = m_nowUs + m_cfg.answerDelayUs + m_cfg.resetDelayUs;
            }
            break;
        }
        case Mode::Application: {
            ADB_Protocol::ADB_MSG msg;
            if (m_protocol.handleReceivedByte(byte, &msg, &m_protocolSettings))
                handleFrame(msg);
            break;
        }
        }
    }
}

QByteArray VirtualController::takeOutput()
{
    QByteArray out;
    // swap hands over the bytes and leaves m_out empty in one step.
    out.swap(m_out);
    return out;
}

void VirtualController::answerRaw(const QByteArray &bytes, uint32_t delayUs)
{
    if (isSilent())
        return;
    // The drop check draws one random number per answer, and corruption then draws one per byte.
    // The random sequence therefore depends on answer lengths.
    if (m_cfg.dropProbability > 0 && random01() < m_cfg.dropProbability) {
        ++m_answersDropped;
        return;
    }
    QByteArray b = bytes;
    if (m_cfg.corruptProbability > 0) {
        for (int i = 0; i < b.size(); ++i) {
            if (random01() < m_cfg.corruptProbability)
                b[i] = static_cast<char>(b[i] ^ static_cast<char>(1 + (m_rng() % 255)));
        }
    }
    // Output goes straight out only when nothing is pending. Otherwise an undelayed answer could
    // overtake earlier delayed ones.
    if (delayUs == 0 && m_pending.isEmpty()) {
        m_out.append(b);
    } else {
        // Kept in time order: a late answer lets later ones pass it.
        const uint64_t due = m_nowUs + delayUs;
        // The new answer is inserted after every entry due at or before it, so equal due times
        // keep their creation order. For example, with dues 10 and 30 pending, a new 20 goes in at
        // index 1.
        int at = m_pending.size();
        while (at > 0 && m_pending.at(at - 1).due > due)
            --at;
        m_pending.insert(at, {due, b});
    }
}

void VirtualController::answer(uint8_t id, const QByteArray &fullPayload)
{
    const QByteArray payload =
        m_cfg.shortAnswerTo == id ? fullPayload.left(int(m_cfg.shortAnswerBytes)) : fullPayload;
    ADB_Protocol tx;
    if (!tx.sendMsg(address(), id, reinterpret_cast<const unsigned char *>(payload.constData()),
                    static_cast<unsigned char>(payload.size())))
        return;
    // A negative dropAnswersTo applies the drop budget to every id.
    const bool chosen = m_cfg.dropAnswersTo < 0 || m_cfg.dropAnswersTo == id;
    // Each drop uses up one of dropAnswerCount. While the controller is silent the budget is kept,
    // since the answer is lost anyway.
    if (m_cfg.dropAnswerCount > 0 && chosen && !isSilent()) {
        --m_cfg.dropAnswerCount;
        ++m_answersDropped;
        return;
    }
    // lateAnswersTo delays one id by lateAnswerUs instead of answerDelayUs, so answers queued
    // later can leave before it.
    const uint32_t delayUs = m_cfg.lateAnswersTo == id ? m_cfg.lateAnswerUs : m_cfg.answerDelayUs;
    answerRaw(QByteArray(reinterpret_cast<const char *>(tx.txFrame()), tx.txLength()), delayUs);
    // tx is reused for the status frame because the answer's frame has already been copied out.
    if (m_cfg.statusAfterAnswerTo == id && id != ADB_Protocol::MSG_STATUS) {
        // Due with the answer, so both leave together.
        const QByteArray block = statusBlock();
        if (tx.sendMsg(address(), ADB_Protocol::MSG_STATUS,
                       reinterpret_cast<const unsigned char *>(block.constData()),
                       static_cast<unsigned char>(block.size())))
            answerRaw(QByteArray(reinterpret_cast<const char *>(tx.txFrame()), tx.txLength()),
                      delayUs);
    }
}

QByteArray VirtualController::statusBlock()
{
    // The block is the accepted byte, a flags byte, then one value byte per set flag in flag
    // order. For example, a saved letter plus a stall give flags 0x0A and two value bytes.
    uint8_t flags = 0;
    QByteArray values;
    if (m_identification.isReported()) {
        flags |= 0x01;
        values.append(static_cast<char>((m_identification.estimatorState() << 4) |
                                        (m_identification.controlState() & 0x0F)));
    }
    if (!m_savedLetters.isEmpty()) {
        flags |= 0x02;
        values.append(m_savedLetters.at(0));
        // Each block reports and removes one saved letter, so several stores need several status
        // blocks to be reported.
        m_savedLetters.remove(0, 1);
    }
    if (m_identification.pendingPredict()) {
        flags |= 0x04;
        values.append(static_cast<char>(m_identification.pendingPredict()));
        // The prediction is reported once and then cleared.
        m_identification.clearPendingPredict();
    }
    if (m_stalled) {
        flags |= 0x08;
        values.append(static_cast<char>(m_cfg.stallCode));
    }
    if (m_cfg.errorCode) {
        flags |= 0x10;
        values.append(static_cast<char>(m_cfg.errorCode));
    }
    QByteArray block;
    block.append(static_cast<char>(ADB_Protocol::ANSWER_ACCEPTED));
    block.append(static_cast<char>(flags));
    block.append(values);
    return block;
}

void VirtualController::storeRecord(char letter)
{
    // The letter reaches m_savedLetters only STORE_DELAY_US later, in processEvents.
    m_stores.append({m_nowUs + STORE_DELAY_US, letter});
}

bool VirtualController::isMotionAcceptable(const SET_MOTION_PARAMS &p)
{
    // For example, acceleration 25 passes, while 27 fails for not being a multiple of 5.
    return p.acceleration >= 10 && p.acceleration <= 100 && p.acceleration % 5 == 0 &&
           (p.brakeIntense == 50 || p.brakeIntense == 70 || p.brakeIntense == 90) &&
           p.reserved == 0;
}

bool VirtualController::isPwmInAcceptable(const SET_PWM_IN_PARAMS &p)
{
    // pwmInputFraction multiplies these levels by ten to compare them with the input's
    // microseconds.
    return p.pwmLow >= 80 && p.pwmLow <= 120 && p.pwmCenter >= 120 && p.pwmCenter <= 180 &&
           p.pwmHigh >= 180 && p.pwmHigh <= 220 && p.pwmLow < p.pwmCenter &&
           p.pwmCenter < p.pwmHigh && p.deadZone >= 5 && p.deadZone <= 20 && p.pwmType == 0 &&
           p.reserved1 == 0 && p.reserved2 == 0;
}

// A controller takes back a value it already holds, even one it would not
// take as new: only fields that change are checked.
bool VirtualController::isMotionAcceptable(const SET_MOTION_PARAMS &p,
                                           const SET_MOTION_PARAMS &held)
{
    // Unchanged fields are swapped for values that pass, so only changed fields can cause a
    // refusal. For example, a held acceleration of 7 sent again passes, while a new 7 fails.
    SET_MOTION_PARAMS q = p;
    const SET_MOTION_PARAMS good = [] {
        SET_MOTION_PARAMS m{};
        m.acceleration = 10;
        m.brakeIntense = 50;
        return m;
    }();
    if (p.acceleration == held.acceleration)
        q.acceleration = good.acceleration;
    if (p.brakeIntense == held.brakeIntense)
        q.brakeIntense = good.brakeIntense;
    if (p.reserved == held.reserved)
        q.reserved = 0;
    return isMotionAcceptable(q);
}

bool VirtualController::isPwmInAcceptable(const SET_PWM_IN_PARAMS &p, const SET_PWM_IN_PARAMS &held)
{
    // A record that passes on its own is accepted without looking at the held values.
    if (isPwmInAcceptable(p))
        return true;
    // The levels are checked together (their order); kept as held, they pass.
    const bool levelsHeld =
        p.pwmLow == held.pwmLow && p.pwmCenter == held.pwmCenter && p.pwmHigh == held.pwmHigh;
    SET_PWM_IN_PARAMS q = p;
    if (levelsHeld) {
        q.pwmLow = 100;
        q.pwmCenter = 150;
        q.pwmHigh = 200;
    }
    if (p.deadZone == held.deadZone)
        q.deadZone = 10;
    if (p.pwmType == held.pwmType)
        q.pwmType = 0;
    if (p.reserved1 == held.reserved1)
        q.reserved1 = 0;
    if (p.reserved2 == held.reserved2)
        q.reserved2 = 0;
    return isPwmInAcceptable(q);
}

bool VirtualController::isUserAcceptable(const _MOTOR_User_Params_ &p)
{
    // This only checks that none of these fields is zero.
    return p.voltage_scale > 0 && p.maxFrequency > 0 && p.maxMotorCurrent > 0 && p.polePairs > 0 &&
           p.indResCurrent > 0 && p.idCurrent > 0;
}

void VirtualController::handleFrame(const ADB_Protocol::ADB_MSG &msg)
{
    // Frames with a bad status get no answer and are not counted.
    if (msg.status != ADB_Protocol::STATUS_OK)
        return;
    // Broadcast frames are handled as well, and answered through the same answer() path as
    // addressed ones.
    if (msg.address != ADB_Protocol::BROADCAST_ADDRESS && msg.address != address())
        return;
    ++m_framesHandled;
    const uint8_t id = msg.msgId;
    ++m_framesById[id];
    const char accepted = static_cast<char>(ADB_Protocol::ANSWER_ACCEPTED);
    const char refused = static_cast<char>(ADB_Protocol::ANSWER_REFUSED);
    // refuseCommand refuses one id before any handler runs, so nothing changes state.
    if (m_cfg.refuseCommand == id) {
        answer(id, QByteArray(1, refused));
        return;
    }

    switch (id) {
    case ADB_Protocol::MSG_IDENTITY: {
        QByteArray p;
        p.append(accepted);
        p.append(static_cast<char>(m_running ? 1 : 0));
        p.append(static_cast<char>(m_cfg.fwMajor));
        p.append(static_cast<char>(m_cfg.fwMiddle));
        p.append(static_cast<char>(m_cfg.fwMinor));
        putLe32(&p, m_cfg.serial);
        p.append(static_cast<char>(m_cfg.hwBuild));
        // Three zero bytes, then the current address as the last byte.
        p.append(QByteArray(3, '\0'));
        p.append(static_cast<char>(address()));
        answer(id, p);
        break;
    }
    case ADB_Protocol::MSG_STATUS:
        answer(id, statusBlock());
        break;
    case ADB_Protocol::MSG_RUN:
        // RUN is refused while identification is active.
        if (m_identification.isActive()) {
            answer(id, QByteArray(1, refused));
            break;
        }
        // Only the change into run mode clears the control command. A repeated RUN just renews the
        // control timeout.
        if (!m_running) {
            m_running = true;
            m_controlFlag = false;
            m_duty = 0;
        }
        m_lastControlUs = m_nowUs;
        applyDrive();
        answer(id, QByteArray(1, accepted));
        break;
    case ADB_Protocol::MSG_CONTROL: {
        // The last control request is recorded before the run check, so it is kept even when
        // refused.
        m_lastControlEnabled = msg.length >= 1 && msg.data[0] != 0;
        m_lastControlDuty =
            m_lastControlEnabled && msg.length >= 3 ? int16_t(msg.data[1] | (msg.data[2] << 8)) : 0;
        if (!m_running) {
            answer(id, QByteArray(1, refused));
            break;
        }
        m_lastControlUs = m_nowUs;
        m_controlFlag = msg.length >= 1 && msg.data[0] != 0;
        // An enabled frame shorter than three bytes keeps the previous duty.
        if (m_controlFlag && msg.length >= 3)
            m_duty = static_cast<int16_t>(msg.data[1] | (msg.data[2] << 8));
        else if (!m_controlFlag)
            m_duty = 0;
        applyDrive();
        // A stall clears as soon as the new command gives a zero reference, and the drive is
        // rebuilt without the fault.
        if (m_stalled && m_motor.drive().reference == 0.0) {
            m_stalled = false; // the operator took the command back
            applyDrive();
        }
        // The control answer is the status block followed by the 16-byte telemetry block.
        QByteArray p = statusBlock();
        ONLINE_QUANTS_S sample = telemetry();
        // The estimator's speed is never perfectly still.
        if (m_cfg.speedNoiseRpm > 0 && sample.speed != 0.0f)
            sample.speed += static_cast<float>(m_cfg.speedNoiseRpm * (2.0 * random01() - 1.0));
        p.append(TelemetryEncoder::encode(sample));
        // The drop counter is compared before and after, so only telemetry answers that were not
        // dropped are counted.
        const int dropped = m_answersDropped;
        answer(id, p);
        if (m_answersDropped == dropped)
            ++m_telemetryAnswers;
        break;
    }
    case ADB_Protocol::MSG_READ_ERROR_LOG: {
        QByteArray p;
        for (uint32_t w : m_errors)
            putLe32(&p, w);
        answer(id, p);
        break;
    }
    case ADB_Protocol::MSG_CLEAR_ERROR_LOG:
        std::fill(std::begin(m_errors), std::end(m_errors), 0u);
        answer(id, QByteArray(1, accepted));
        break;
    case ADB_Protocol::MSG_READ_DATA_LOG: {
        uint64_t word = 0;
        // The word packs peak current times 256 in 12 bits, average current times ten in the next
        // 12, and two maximum temperatures offset by 50 in 8 bits each. For example, a peak of 2.5
        // gives 640.
        const uint64_t peak =
            std::min<uint64_t>(std::llround(m_motor.peakCurrent() * 256.0), 0xFFF);
        const uint64_t avg =
            std::min<uint64_t>(std::llround(m_motor.averageCurrent() * 10.0), 0xFFF);
        // Temperatures below -50 clamp to 0, and those above 205 clamp to 255.
        const uint64_t tEsc = std::min<uint64_t>(
            std::max<long long>(0, std::llround(m_motor.maxTempEsc() + 50.0)), 0xFF);
        const uint64_t tMot = std::min<uint64_t>(
            std::max<long long>(0, std::llround(m_motor.maxTempMotor() + 50.0)), 0xFF);
        word = peak | (avg << 12) | (tEsc << 24) | (tMot << 32);
        answer(id, bytesOf(word));
        break;
    }
    case ADB_Protocol::MSG_READ_RESISTANCE: {
        const double rs = m_motor.estimatedRs();
        // Three values scaled around the estimate by fixed factors, followed by their mean.
        const float a = static_cast<float>(rs * 1.012);
        const float b = static_cast<float>(rs * 0.994);
        const float c = static_cast<float>(rs * 0.997);
        QByteArray p;
        putFloat(&p, a);
        putFloat(&p, b);
        putFloat(&p, c);
        putFloat(&p, (a + b + c) / 3.0f);
        answer(id, p);
        break;
    }
    case ADB_Protocol::MSG_WRITE_IDENT_SETTINGS: {
        // Identification settings are written only while stopped and not identifying, and only
        // from a payload holding a full record.
        if (msg.length < sizeof(_MOTOR_User_Params_) || m_running || m_identification.isActive()) {
            answer(id, QByteArray(1, refused));
            break;
        }
        const auto p = recordFrom<_MOTOR_User_Params_>(msg.data);
        if (!isUserAcceptable(p)) {
            // A record with a zero field also sets identification error 1, besides the refusal.
            m_identification.setError(1);
            answer(id, QByteArray(1, refused));
            break;
        }
        m_user = p;
        answer(id, QByteArray(1, accepted));
        break;
    }
    case ADB_Protocol::MSG_READ_MOTOR_USER:
        answer(id, bytesOf(m_user));
        break;
    case ADB_Protocol::MSG_READ_MOTOR_IDENT:
        // Reading the result tells the identification it has been collected, at the current model
        // time.
        m_identification.resultCollected(m_nowUs);
        answer(id, bytesOf(m_ident));
        break;
    case ADB_Protocol::MSG_WRITE_MOTOR_PARAMS: {
        if (msg.length < sizeof(MOTOR_Ident_Params) || m_running || m_identification.isActive()) {
            answer(id, QByteArray(1, refused));
            break;
        }
        const auto p = recordFrom<MOTOR_Ident_Params>(msg.data);
        // NaN, infinities and negative values are refused.
        const bool ok = std::isfinite(p.Rs) && std::isfinite(p.Ls_d) && std::isfinite(p.Ls_q) &&
                        std::isfinite(p.Flux) && p.Rs >= 0 && p.Ls_d >= 0 && p.Ls_q >= 0 &&
                        p.Flux >= 0;
        if (!ok) {
            answer(id, QByteArray(1, refused));
            break;
        }
        m_ident = p;
        answer(id, QByteArray(1, accepted));
        // The store letter is queued after the answer, so it shows up only in a later status
        // block.
        storeRecord('A');
        break;
    }
    case ADB_Protocol::MSG_READ_MOTION:
        answer(id, bytesOf(m_motion));
        break;
    case ADB_Protocol::MSG_WRITE_MOTION: {
        if (msg.length < sizeof(SET_MOTION_PARAMS)) {
            answer(id, QByteArray(1, refused));
            break;
        }
        auto p = recordFrom<SET_MOTION_PARAMS>(msg.data);
        if (!isMotionAcceptable(p, m_motion)) {
            answer(id, QByteArray(1, refused));
            break;
        }
        if (m_cfg.hwAddress) {
            p.deviceAddress = m_motion.deviceAddress; // the power board owns the address
            p.hwAddress = 1;
        }
        answer(id, QByteArray(1, accepted));
        m_motion = p; // the new address holds from the next frame on
        applyDrive();
        storeRecord('E');
        break;
    }
    case ADB_Protocol::MSG_READ_PWM_IN:
        answer(id, bytesOf(m_pwmIn));
        break;
    case ADB_Protocol::MSG_WRITE_PWM_IN: {
        if (msg.length < sizeof(SET_PWM_IN_PARAMS)) {
            answer(id, QByteArray(1, refused));
            break;
        }
        const auto p = recordFrom<SET_PWM_IN_PARAMS>(msg.data);
        if (!isPwmInAcceptable(p, m_pwmIn)) {
            answer(id, QByteArray(1, refused));
            break;
        }
        m_pwmIn = p;
        applyDrive();
        answer(id, QByteArray(1, accepted));
        storeRecord('G');
        break;
    }
    case ADB_Protocol::MSG_READ_MOTOR_HOURS: {
        QByteArray p;
        putLe32(&p, motorSeconds());
        answer(id, p);
        break;
    }
    case ADB_Protocol::MSG_IDENT_RUN:
        // Identification needs stopped mode and a user record with no zero fields.
        if (m_running || !isUserAcceptable(m_user)) {
            answer(id, QByteArray(1, refused));
            break;
        }
        answer(id, QByteArray(1, accepted));
        m_identification.start(m_nowUs);
        break;
    case ADB_Protocol::MSG_IDENT_STOP:
        m_identification.stop();
        answer(id, QByteArray(1, accepted));
        break;
    case ADB_Protocol::MSG_IDENT_ERROR:
        answer(id, QByteArray(1, static_cast<char>(m_identification.error())));
        break;
    case ADB_Protocol::MSG_BOOT_RESET:
        if (m_running) {
            answer(id, QByteArray(1, refused));
            break;
        }
        // The acceleration is due after answerDelayUs, while the reset ends at answerDelayUs +
        // resetDelayUs. The acceleration therefore leaves before the bootloader starts.
        answer(id, QByteArray(1, accepted));
        m_identification.stop();
        m_mode = Mode::Resetting;
        m_modeAfterReset = Mode::Bootloader;
        m_resetEndUs = m_nowUs + m_cfg.answerDelayUs + m_cfg.resetDelayUs;
        break;
    default:
        break; // unknown ids get no answer
    }
}

double VirtualController::pwmInputFraction() const
{
    const uint32_t us = m_cfg.pwmInputUs;
    // A pulse width of 0 means no signal.
    if (us == 0 || !m_pwmIn.analogControl)
        return 0.0; // no signal
    const double low = m_pwmIn.pwmLow * 10.0;
    const double high = m_pwmIn.pwmHigh * 10.0;
    if (high <= low)
        return 0.0;
    // For example, levels 100 and 200 (1000 to 2000 µs) with dead zone 15 and 1500 µs give f =
    // 0.5, then (0.5 - 0.15) / 0.85 ≈ 0.41. Widths below the low level give a negative f, which
    // becomes 0.
    double f = (us - low) / (high - low);
    const double dead = m_pwmIn.deadZone / 100.0;
    if (f < dead)
        return 0.0;
    return std::min(1.0, (f - dead) / (1.0 - dead));
}

void VirtualController::applyDrive()
{
    MotorModel::Drive d;
    const bool faulted = m_cfg.errorCode != 0 || m_stalled;
    d.enabled = m_running && !faulted;
    // Once a control frame has enabled the host's command, it takes precedence over the PWM input.
    // Duty is scaled by 16384, so 8192 is half.
    d.reference = m_controlFlag ? m_duty / 16384.0 : pwmInputFraction();
    // A scale of 0 or of 100 and above leaves the reference unscaled.
    if (m_pwmIn.scale > 0 && m_pwmIn.scale < 100)
        d.reference *= m_pwmIn.scale / 100.0;
    d.speedMode = m_pwmIn.controlType != 0;
    d.kp = m_motion.Kp / 1024.0;
    d.ki = m_motion.Ki / 1024.0;
    d.maxSpeedRpm = m_pwmIn.speedNorm > 0 ? m_pwmIn.speedNorm * 10.0 : m_cfg.maxSpeedRpm;
    // An acceleration of 0 is treated as 1, which is 100 rpm/s.
    d.accelRpmPerS = std::max<uint32_t>(1u, m_motion.acceleration) * 100.0;
    const uint16_t maxCurrent =
        m_user.maxMotorCurrent ? m_user.maxMotorCurrent : m_cfg.defaultMaxCurrent;
    d.maxCurrent = maxCurrent / 10.0;
    d.brakeFraction = m_motion.brakeEnable ? m_motion.brakeIntense / 100.0 : 0.0;
    d.reverse = m_motion.reverseDir != 0;
    m_motor.setDrive(d);
}

void VirtualController::enterBootloader()
{
    // Run state, saved letters and unfinished stores are dropped, while answers already in
    // m_pending stay queued.
    m_running = false;
    m_controlFlag = false;
    m_duty = 0;
    applyDrive();
    m_savedLetters.clear();
    m_stores.clear();
    m_boot.restart();
    m_mode = Mode::Bootloader;
}

void VirtualController::enterApplication()
{
    m_running = false;
    m_controlFlag = false;
    m_duty = 0;
    m_stalled = false;
    applyDrive();
    // The parser is reinitialized so bytes received before the reset cannot complete a frame.
    m_protocol.init(&m_protocolSettings, ADB_Protocol::ADB_HOST, ADB_Protocol::HOST_ADDRESS);
    m_mode = Mode::Application;
}

uint64_t VirtualController::nextOutputDueUs() const
{
    // Returns UINT64_MAX when nothing is pending.
    uint64_t next = UINT64_MAX;
    for (const Pending &p : m_pending)
        next = std::min(next, p.due);
    return next;
}

uint64_t VirtualController::nextEventUs(uint64_t limit) const
{
    // Takes the earliest of pending answers, stores, the reset end, identification events and the
    // control timeout. The result is capped at limit and never earlier than now.
    uint64_t next = limit;
    for (const Pending &p : m_pending)
        next = std::min(next, p.due);
    for (const Store &s : m_stores)
        next = std::min(next, s.due);
    if (m_mode == Mode::Resetting)
        next = std::min(next, m_resetEndUs);
    next = m_identification.nextEventUs(next);
    if (m_running) {
        // timeToLeave counts 50 ms units, and 0 means 1 s. The default 20 gives 1000 ms.
        const uint32_t leaveMs = m_motion.timeToLeave ? m_motion.timeToLeave * 50u : 1000u;
        next = std::min(next, m_lastControlUs + uint64_t(leaveMs) * 1000u);
    }
    // Events that are already due give now, which advance turns into a 1 µs step.
    return std::max(next, m_nowUs);
}

void VirtualController::processEvents()
{
    // Answers leave in the order they were made once their time has come.
    int released = 0;
    // m_pending is sorted by due time, so the due entries form a prefix.
    while (released < m_pending.size() && m_pending.at(released).due <= m_nowUs) {
        // While silent, due answers are discarded rather than kept.
        if (!isSilent())
            m_out.append(m_pending.at(released).bytes);
        ++released;
    }
    m_pending.remove(0, released);

    for (int i = 0; i < m_stores.size();) {
        if (m_stores.at(i).due <= m_nowUs) {
            const char letter = m_stores.at(i).letter;
            // With loseStoreLetters set, the store completes but is never reported.
            if (!m_cfg.loseStoreLetters)
                m_savedLetters.append(letter);
            if (m_cfg.storeNotice && !m_cfg.loseStoreLetters && m_mode == Mode::Application)
                answer(ADB_Protocol::MSG_STATUS, QByteArray(1, letter)); // unrequested
            m_stores.remove(i);
        } else {
            ++i;
        }
    }

    // The mode switch comes after due answers are released, so an answer due at the reset's end
    // still leaves.
    if (m_mode == Mode::Resetting && m_nowUs >= m_resetEndUs) {
        if (m_modeAfterReset == Mode::Bootloader)
            enterBootloader();
        else
            enterApplication();
    }

    m_identification.advanceTo(m_nowUs);

    if (m_running) {
        const uint32_t leaveMs = m_motion.timeToLeave ? m_motion.timeToLeave * 50u : 1000u;
        if (m_nowUs >= m_lastControlUs + uint64_t(leaveMs) * 1000u) {
            // Control polls stopped: the motor is let go and run mode ends.
            m_running = false;
            m_controlFlag = false;
            m_duty = 0;
            applyDrive();
        }
    }

    // A blocked rotor under a command is declared stalled and the drive let go
    // until the command returns to zero.
    const bool commanded = m_running && m_motor.drive().reference != 0.0;
    if (m_stalled) {
        if (!commanded) {
            m_stalled = false;
            applyDrive();
        }
    } else if (m_cfg.stall && commanded) {
        if (!m_blockedSinceUs)
            m_blockedSinceUs = m_nowUs ? m_nowUs : 1;
        // For example, blocked since 100000 µs, the stall is declared at 300000 µs or at the first
        // look after it.
        if (m_nowUs - m_blockedSinceUs >= STALL_DETECT_US) {
            m_stalled = true;
            m_blockedSinceUs = 0;
            applyDrive();
        }
    } else {
        m_blockedSinceUs = 0;
    }

    if (m_cfg.errorCode && !m_errorLogged) {
        // The code selects a bit in a 16-bit mask. For example, code 18 sets bit 2.
        const uint32_t bit = 1u << (m_cfg.errorCode % 16);
        m_errors[0] |= bit;
        m_errors[4] |= bit;
        m_errorLogged = true;
        applyDrive();
    } else if (!m_cfg.errorCode && m_errorLogged) {
        m_errorLogged = false;
        applyDrive();
    }
}

void VirtualController::advance(uint32_t microseconds)
{
    const uint64_t target = m_nowUs + microseconds;
    // Events already due are handled before time passes, for example output pending from an
    // earlier call.
    processEvents();
    while (m_nowUs < target) {
        uint64_t next = nextEventUs(target);
        // Forces progress of at least 1 µs per loop.
        if (next <= m_nowUs)
            next = std::min(target, m_nowUs + 1);
        // The stall detector needs regular looks while a command is applied.
        if (m_cfg.stall && m_running && !m_stalled)
            next = std::min(next, m_nowUs + 10000);
        // The model advances in pieces between events, so each event sees the motor state at its
        // own time.
        m_motor.advance(static_cast<uint32_t>(next - m_nowUs));
        m_nowUs = next;
        processEvents();
    }
}
