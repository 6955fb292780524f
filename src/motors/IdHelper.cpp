/*
 * Drives the controller's own motor identification as a request state machine and reports it to
 * the operator. The operator's calls validate what they can on the caller's thread, then go
 * through runInOwnThread so that every send and state change happens on the object's thread in
 * call order. Answers in receiveAdbMessageObj and estimator states from receivePollAnswer move
 * m_requestState forward. The normal path is user block sent, ready, run accepted, phases 0 to 3,
 * identified, and then reading the identified parameters back. Refusals, stops, estimator or
 * controller errors, a lost device and an unanswered request all end in REQ_ENDED with an error
 * code and the error page. The identified record is copied under a mutex so that any thread can
 * read it.
 */
#include "IdHelper.h"

#include "DbManager.h"
#include "base/Log.h"
#include "base/QueuedCall.h"
#include "device/MetaTypes.h"

#include <QCoreApplication>
#include <QThread>
#include <QTime>

namespace {

const char TAG[] = "ID_HELPER:";
// Messages with an empty receiver are taken as meant for everyone; messages for any other name are
// ignored.
const QString OWN_NAME = QStringLiteral("IdHelper");
// How long each phase lasts; the acceleration's own length follows the flux frequency.
constexpr uint32_t PHASE_MS[IdHelper::PHASE_COUNT] = {18500, 5000, 50600, 2000, 0};

} // namespace

// Out-of-class definitions that give the class constants storage, for places where one is odr-used
// (bound to a reference).
constexpr uint8_t IdHelper::ERROR_PAGE;
constexpr int IdHelper::PHASE_COUNT;

IdHelper::IdHelper(DbManager *dbManager, QObject *parent) : QObject(parent), m_dbManager(dbManager)
{
    registerZrkMetaTypes();
}

QVector<ID_STEP_INFO> IdHelper::buildSteps()
{
    // Each entry is title, features, errors, button label and duration; phase 1's duration here is
    // only the table value, since the live announcement uses accelerationMs instead.
    return {
        {tr("No movement"),
         {tr("The motor is not spinning!"), tr("The motor produces high-frequency noise")},
         {tr("The motor is spinning")},
         tr("Help, motor spins"),
         PHASE_MS[0]},
        {tr("Acceleration"),
         {tr("The motor is spinning!"), tr("The motor speed increases")},
         {tr("The motor is not spinning")},
         tr("Help, motor not spins"),
         PHASE_MS[1]},
        {tr("Variable speed"),
         {tr("The motor is spinning!"),
          tr("The motor speed can oscillate, but the motor does not stop.")},
         {tr("The motor is not spinning")},
         tr("Help, motor not spins"),
         PHASE_MS[2]},
        {tr("Decelaration"),
         {tr("The motor is spinning!"), tr("The motor speed is decreasing to stop.")},
         {tr("At the start, the motor is not spinning"), tr("At the end, the motor is spinning")},
         tr("Help, motor spins"),
         PHASE_MS[3]},
        {tr("Finish"),
         {tr("The motor is not spinning!"), tr("The identification is complete.")},
         {tr("The motor is spinning")},
         tr("Help, motor spins"),
         PHASE_MS[4]},
    };
}

bool IdHelper::isRunningState(int requestState)
{
    // Anything between leaving idle and an end counts as running, including REQ_USER_SENT,
    // REQ_READY and REQ_ERROR_READ.
    return requestState != REQ_IDLE && requestState != REQ_IDENTIFIED && requestState != REQ_ENDED;
}

bool IdHelper::isIdentRunning() const
{
    // Queue count first: a queued call bumps it before posting and drops it
    // only after its state change is visible.
    if (m_queued.load() > 0)
        return true;
    return isRunningState(m_requestState.load());
}

MOTOR_TOTAL IdHelper::getIdentifiedMotorParams() const
{
    // m_identified is written on the object's thread when the parameters arrive, so the copy is
    // taken under the same lock.
    std::lock_guard<std::mutex> lock(m_identifiedMutex);
    return m_identified;
}

void IdHelper::runInOwnThread(std::function<void()> work)
{
    // A call already on the object's thread runs at once, so it cannot overtake queued work from
    // other threads or be overtaken by it.
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    // The count rises before posting, so isIdentRunning reports true in the gap before the queued
    // work sets the new state.
    m_queued.fetch_add(1);
    QueuedCall::invoke(this, [this, work = std::move(work)] {
        work();
        m_queued.fetch_sub(1);
    });
}

void IdHelper::setRequestState(int state)
{
    // Stored before the signal, so slots that call requestState() see the new value; the current
    // error code travels with it.
    m_requestState = state;
    Q_EMIT requestStateChanged(state, m_errorCode.load());
}

void IdHelper::send(uint8_t msgId, const QByteArray &payload)
{
    // pingType false and waitForAnswer true: every identification message is sent as a normal
    // request that expects an answer.
    Q_EMIT com_sendAdbMessageObj(msgId, payload, false, true);
}

void IdHelper::log(const QString &message)
{
    Q_EMIT writeLogMessage(message);
}

void IdHelper::debug(const QString &message) const
{
    zrkLog(TAG) << QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")) << message;
}

// Returns early with IdParams::NOT_CONNECTED, or with computeUserParams' code, without queuing
// anything; only on OK are the settings queued for sending.
int IdHelper::identParamsSet(float maxCurrent, bool useNoLoadCurrent, float noLoadCurrent,
                             int maxLiPoCells, float kv, int polePairs, QString *reason)
{
    const Device_State_e deviceState = m_deviceState.load();
    debug(QStringLiteral("Device state %1").arg(int(deviceState)));
    if (deviceState != DEVICE_CONNECTED)
        return IdParams::NOT_CONNECTED;

    // Zero-initialised, so any field computeUserParams leaves alone goes out as zero.
    MOTOR_TOTAL user{};
    IdParams::Derived derived;
    const IdParams::Input input{maxCurrent, useNoLoadCurrent, noLoadCurrent, maxLiPoCells,
                                kv,         polePairs};
    const IdParams::Result result = IdParams::computeUserParams(input, &user, &derived, reason);
    if (result != IdParams::OK) {
        if (result == IdParams::FIELD_OVERFLOW && reason)
            debug(*reason);
        return result;
    }

    // Everything is captured by value, so the queued work does not depend on the caller's stack or
    // arguments after this returns.
    runInOwnThread([this, user, derived, maxCurrent, polePairs] {
        // Only the user part: the identified part stays what the last run gave.
        m_motorParams.voltage_scale = user.voltage_scale;
        m_motorParams.maxFrequency = user.maxFrequency;
        m_motorParams.maxMotorCurrent = user.maxMotorCurrent;
        m_motorParams.polePairs = user.polePairs;
        m_motorParams.validData = user.validData;
        m_motorParams.fluxFrequency = user.fluxFrequency;
        m_motorParams.indResCurrent = user.indResCurrent;
        m_motorParams.idCurrent = user.idCurrent;
        // The logged flux frequency is the derived maximum frequency divided by FREQUENCY_DIVISOR.
        const float flux = derived.maxFrequency / IdParams::FREQUENCY_DIVISOR;
        log(QStringLiteral("Curr scale:") + QString::number(0));
        log(QStringLiteral("Volt scale:") +
            QString::number(double(derived.batteryVoltage), 'f', 2));
        log(QStringLiteral("Flux freq:") + QString::number(double(flux), 'f', 2));
        log(QStringLiteral("Id Curr:") +
            QString::number(double(derived.estimationCurrent), 'f', 2));
        log(QStringLiteral("Max curr:") + QString::number(double(maxCurrent), 'f', 2));
        log(QStringLiteral("Pole pairs:") + QString::number(polePairs));
        debug(QStringLiteral("FluxFreq: ") + QString::number(double(flux)));
        debug(QStringLiteral("MaxCurrent: ") + QString::number(double(maxCurrent)));
        debug(QStringLiteral("Ind: ") + QString::number(uint32_t(m_motorParams.idCurrent)));
        // The state is set before the send, so the accepted answer finds REQ_USER_SENT and moves
        // on to REQ_READY.
        setRequestState(REQ_USER_SENT);
        send(ADB_Protocol::MSG_WRITE_IDENT_SETTINGS, IdParams::userBytes(m_motorParams));
    });
    return IdParams::OK;
}

int IdHelper::identParamsCorrect()
{
    if (m_deviceState.load() != DEVICE_CONNECTED)
        return IdParams::NOT_CONNECTED;
    runInOwnThread([this] {
        // The correction uses the state from the last prediction poll; when applyCorrection
        // reports that it hit a limit, a state of 4 selects the resistance-current message and any
        // other state the flux-frequency message.
        const int state = m_predictedErrorState.load();
        if (m_predictedError.load() && IdParams::applyCorrection(&m_motorParams, state)) {
            log(QStringLiteral("Correction limited"));
            Q_EMIT correctionLimited(
                state == 4 ? tr("The correction stops at the controller's limit: the resistance "
                                "estimation current stays at 40.95 A.")
                           : tr("The correction stops at the controller's limit: the flux "
                                "frequency stays at 255."));
        }
        debug(QStringLiteral("New ind res current: ") +
              QString::number(uint32_t(m_motorParams.indResCurrent)) + QStringLiteral(" A"));
        debug(QStringLiteral("new flux freg: ") +
              QString::number(uint32_t(m_motorParams.fluxFrequency)));
        // The corrected block is sent like a first one, so the operator passes through REQ_READY
        // again before running.
        setRequestState(REQ_USER_SENT);
        send(ADB_Protocol::MSG_WRITE_IDENT_SETTINGS, IdParams::userBytes(m_motorParams));
    });
    return IdParams::OK;
}

bool IdHelper::motorParamsSet(QString motorName)
{
    if (m_deviceState.load() != DEVICE_CONNECTED)
        return false;
    MOTOR_TOTAL motor{};
    // Fails when there is no library or the named motor cannot be read; the library read happens
    // here on the calling thread, not in the queued work.
    if (!m_dbManager || !m_dbManager->getMotorParams(motorName, &motor))
        return false;
    runInOwnThread([this, motor] {
        // REQ_LIBRARY_SENT makes the accepted user-block answer return to REQ_IDLE instead of
        // REQ_READY, because no run follows a library motor.
        setRequestState(REQ_LIBRARY_SENT);
        send(ADB_Protocol::MSG_WRITE_MOTOR_PARAMS, IdParams::identBytes(motor));
        send(ADB_Protocol::MSG_WRITE_IDENT_SETTINGS, IdParams::userBytes(motor));
        Q_EMIT updateMotorParams();
        Q_EMIT updateMotorHours();
    });
    return true;
}

void IdHelper::identRun()
{
    runInOwnThread([this] { doIdentRun(); });
}

void IdHelper::doIdentRun()
{
    // A prediction from an earlier run must not be corrected against this one.
    m_predictedError = false;
    m_predictedErrorState = 0;
    setRequestState(REQ_RUN_SENT);
    send(ADB_Protocol::MSG_IDENT_RUN);
    log(QStringLiteral("User accpets all conditions"));
}

void IdHelper::identStop()
{
    runInOwnThread([this] { doIdentStop(); });
}

void IdHelper::doIdentStop()
{
    // The request and estimator states at the moment of the stop are kept; the stop's answer then
    // sets REQ_ENDED.
    m_requestStateAtStop = m_requestState.load();
    setRequestState(REQ_STOP_SENT);
    debug(QStringLiteral("Est state ") + QString::number(m_estState));
    m_estStateAtStop = m_estState;
    send(ADB_Protocol::MSG_IDENT_STOP);
}

void IdHelper::identCancel()
{
    runInOwnThread([this] {
        const int state = m_requestState.load();
        // Only a request that has not been asked to run can be cancelled; in every other state the
        // call does nothing.
        if (state != REQ_USER_SENT && state != REQ_READY)
            return;
        setRequestState(REQ_IDLE);
        log(QStringLiteral("Ident cancelled"));
    });
}

void IdHelper::acceptConditions(ID_WIDGET widget)
{
    // Only logs the confirmation; nothing is sent and the state does not change.
    runInOwnThread([this, widget] {
        switch (widget) {
        case ID_WIDGET_ATTENTION:
            log(QStringLiteral("User accepts its attention during ID"));
            break;
        case ID_WIDGET_NO_LOAD:
            log(QStringLiteral("User has motor without load"));
            break;
        case ID_WIDGET_STEPS:
            log(QStringLiteral("User knows all steps of ID"));
            break;
        default:
            break;
        }
    });
}

void IdHelper::getError()
{
    // The controller's error answer later shows the error page and sets REQ_ENDED.
    setRequestState(REQ_ERROR_READ);
    send(ADB_Protocol::MSG_IDENT_ERROR);
}

void IdHelper::getMotorParams()
{
    // Between this request and the parameters' answer the state reads REQ_IDLE; the answer sets
    // REQ_IDENTIFIED.
    setRequestState(REQ_IDLE);
    send(ADB_Protocol::MSG_READ_MOTOR_IDENT);
}

void IdHelper::parseMotorParams()
{
    debug(QStringLiteral("m_motorParams.Rs: ") + QString::number(double(m_motorParams.Rs)));
    debug(QStringLiteral("m_motorParams.Ls_d: ") + QString::number(double(m_motorParams.Ls_d)));
    debug(QStringLiteral("m_motorParams.Ls_q: ") + QString::number(double(m_motorParams.Ls_q)));
    debug(QStringLiteral("m_motorParams.Flux: ") + QString::number(double(m_motorParams.Flux)));
    debug(QStringLiteral("m_motorParams.maxMotorCurrent: ") +
          QString::number(m_motorParams.maxMotorCurrent));
    debug(QStringLiteral("m_motorParams.voltage_scale: ") +
          QString::number(m_motorParams.voltage_scale));
    debug(QStringLiteral("m_motorParams.validData: ") + QString::number(m_motorParams.validData));
    debug(QStringLiteral("m_motorParams.polePairs: ") + QString::number(m_motorParams.polePairs));
}

void IdHelper::receiveAdbMessageObj(QString receiver, ADB_Protocol::ADB_MSG msg)
{
    if (!receiver.isEmpty() && receiver != OWN_NAME)
        return;
    // The first data byte is the answer code; an empty message counts as neither accepted nor
    // refused, and most branches then do nothing.
    const bool hasCode = msg.length > 0;
    const uint8_t code = hasCode ? msg.data[0] : 0;
    const bool accepted = hasCode && code == ADB_Protocol::ANSWER_ACCEPTED;
    const bool refused = hasCode && code == ADB_Protocol::ANSWER_REFUSED;

    switch (msg.msgId) {
    case ADB_Protocol::MSG_WRITE_IDENT_SETTINGS:
        if (accepted) {
            const int state = m_requestState.load();
            if (state == REQ_LIBRARY_SENT) {
                setRequestState(REQ_IDLE);
                log(QStringLiteral("Set motor user params in total params"));
            } else if (state == REQ_IDLE) {
                // A cancelled request, or a library motor already reported
                // stored: nothing waits for a run, and nothing may lock the pages.
                log(QStringLiteral("Set motor user params"));
            } else {
                // After a user block (from identParamsSet or identParamsCorrect) the controller is
                // ready to run.
                setRequestState(REQ_READY);
                log(QStringLiteral("Set motor user params"));
            }
        } else if (refused && m_requestState.load() == REQ_IDLE) {
            // Refused after the operator cancelled: nobody waits for the error page.
            m_errorCode = ERR_USER_REFUSED;
            log(QStringLiteral("Ident error") + QString::number(ERR_USER_REFUSED));
        } else if (refused) {
            // The state passes through REQ_ENDED, then getError switches to REQ_ERROR_READ, and
            // the error answer sets REQ_ENDED again.
            m_errorCode = ERR_USER_REFUSED;
            setRequestState(REQ_ENDED);
            getError();
            log(QStringLiteral("Ident error") + QString::number(ERR_USER_REFUSED));
        }
        break;
    case ADB_Protocol::MSG_IDENT_RUN:
        if (accepted) {
            setRequestState(REQ_RUN_ACCEPTED);
            log(QStringLiteral("Ident run"));
        } else if (refused) {
            m_errorCode = ERR_RUN_REFUSED;
            setRequestState(REQ_ENDED);
            log(QStringLiteral("Ident error") + QString::number(ERR_RUN_REFUSED));
            // Nothing will move: the running page must not stay up.
            Q_EMIT setUiPage(ERROR_PAGE);
        }
        break;
    case ADB_Protocol::MSG_IDENT_STOP:
        // Accepted and refused stops both end the request; only the error code tells them apart.
        if (accepted) {
            m_errorCode = ERR_STOPPED;
            setRequestState(REQ_ENDED);
            Q_EMIT setUiPage(ERROR_PAGE);
            log(QStringLiteral("Ident stop"));
        } else if (refused) {
            m_errorCode = ERR_STOP_REFUSED;
            setRequestState(REQ_ENDED);
            Q_EMIT setUiPage(ERROR_PAGE);
            log(QStringLiteral("Ident error") + QString::number(ERR_STOP_REFUSED));
        }
        break;
    case ADB_Protocol::MSG_IDENT_ERROR:
        // The error answer's contents are not read here; it only closes the request.
        Q_EMIT setUiPage(ERROR_PAGE);
        setRequestState(REQ_ENDED);
        break;
    case ADB_Protocol::MSG_READ_MOTOR_IDENT: {
        debug(QStringLiteral("MOtor params received"));
        // readIdentBytes fills m_motorParams from the payload and fails when it is refused or too
        // short.
        if (!IdParams::readIdentBytes(msg.data, msg.length, &m_motorParams)) {
            // Refused or cut short: nothing identified can be saved, and the
            // operator must not be left on a full progress bar.
            debug(QStringLiteral("Short motor params, %1 bytes").arg(msg.length));
            endRequest(ERR_PARAMS_UNREAD,
                       QStringLiteral("Ident error") + QString::number(ERR_PARAMS_UNREAD));
            break;
        }
        log(QStringLiteral("Get motors params"));
        log(QStringLiteral("Motor params:") + IdParams::hexDump(msg.data, msg.length));
        parseMotorParams();
        {
            // The record is published only after a complete read, so other threads never see a
            // half-filled one.
            std::lock_guard<std::mutex> lock(m_identifiedMutex);
            m_identified = m_motorParams;
        }
        setRequestState(REQ_IDENTIFIED);
        Q_EMIT identFinished();
        break;
    }
    case ADB_Protocol::MSG_WRITE_MOTOR_PARAMS:
        if (accepted) {
            // Only logs; a library send returns to idle through the accepted user block or the
            // poll's saved ID.
            log(m_requestState.load() == REQ_LIBRARY_SENT
                    ? QStringLiteral("Set motor ident params in total params")
                    : QStringLiteral("Set motor ident params"));
        }
        break;
    default:
        break;
    }
}

void IdHelper::receivePollAnswer(Poll_Answer_s pollAns)
{
    if (pollAns.hasIdentState)
        deviceStateChanged(pollAns.identState >> 4, pollAns.identState & 0x0F);
    // The controller reporting the motor block as saved ends a library send.
    if (pollAns.hasSavedId && pollAns.savedId == ADB_Protocol::MSG_WRITE_MOTOR_PARAMS) {
        setRequestState(REQ_IDLE);
        debug(QStringLiteral("Motor"));
    }
    if (pollAns.hasPredict) {
        // Kept for identParamsCorrect, which applies the correction only while the flag is set.
        m_predictedErrorState = pollAns.predict;
        m_predictedError = true;
        Q_EMIT showPredictError();
    }
}

void IdHelper::endRequest(int errorCode, const QString &logLine)
{
    // The code is stored before the state changes, so requestStateChanged carries it.
    m_errorCode = errorCode;
    setRequestState(REQ_ENDED);
    Q_EMIT setUiPage(ERROR_PAGE);
    log(logLine);
}

void IdHelper::stopOncePerEntry(bool *reported)
{
    // A controller sitting in an error state would otherwise be sent a stop
    // with every poll: once per entry, or again when a run started since.
    const bool firstReport = !*reported;
    *reported = true;
    const int request = m_requestState.load();
    // With the flag already set, a poll in REQ_STOP_SENT or REQ_ENDED sends nothing, while a poll
    // in REQ_PHASE_2, say, sends another stop.
    if (firstReport || (isRunningState(request) && request != REQ_STOP_SENT))
        stopOnError();
}

void IdHelper::stopOnError()
{
    // Called directly rather than queued; ERR_STOPPED is set after the stop goes out, and the
    // stop's answer then sets its own code.
    doIdentStop();
    m_errorCode = ERR_STOPPED;
    log(QStringLiteral("Ident error") + QString::number(ERR_STOPPED));
}

void IdHelper::announcePhase(int phase, uint32_t timeInMs)
{
    // Translated now: the language may have changed since start-up.
    const QVector<ID_STEP_INFO> steps = buildSteps();
    // phase never exceeds 3 here, so phase + 1 reaches at most the Finish entry, index 4.
    const ID_STEP_INFO &step = steps.at(phase);
    Q_EMIT changeIdState(step.title, steps.at(phase + 1).title, step.buttonLabel, step.features,
                         step.errors, timeInMs);
    Q_EMIT phaseChanged(phase, timeInMs);
}

void IdHelper::deviceStateChanged(uint8_t estState, uint8_t ctrlState)
{
    // A controller state of 0 is treated as an error and returns before m_estState is updated.
    if (ctrlState == 0) {
        stopOncePerEntry(&m_ctrlErrorReported);
        return;
    }
    m_ctrlErrorReported = false;
    m_estState = estState;
    // Estimator states 0 and 14 or above are errors; the reported flag is cleared only on a state
    // outside that set, so the next error entry stops again.
    const bool estimatorError = estState == 0 || estState >= 14;
    if (!estimatorError)
        m_estErrorReported = false;
    const int request = m_requestState.load();
    // Each phase moves on only from its exact predecessor state, so repeated polls of one
    // estimator state announce nothing twice and states out of order are ignored.
    switch (estState) {
    case 0:
        stopOncePerEntry(&m_estErrorReported);
        break;
    case 1:
    case 2:
    case 3:
        if (request != REQ_RUN_ACCEPTED)
            break;
        setRequestState(REQ_PHASE_0);
        announcePhase(0, PHASE_MS[0]);
        debug(QStringLiteral("Motor no move"));
        log(QStringLiteral("No moving operations"));
        break;
    case 4: {
        if (request != REQ_PHASE_0)
            break;
        setRequestState(REQ_PHASE_1);
        // The acceleration's duration follows the flux frequency sent in the user block.
        const uint32_t ms = IdParams::accelerationMs(m_motorParams.fluxFrequency);
        announcePhase(1, ms);
        debug(QStringLiteral("frequency ") +
              QString::number(uint32_t(m_motorParams.fluxFrequency)));
        debug(QStringLiteral("time ramp up ") + QString::number(ms));
        debug(QStringLiteral("Motor accelerate"));
        log(QStringLiteral("Accelarating operations"));
        break;
    }
    case 5:
    case 6:
    case 7:
    case 9:
    case 10:
    case 11:
        if (request != REQ_PHASE_1)
            break;
        setRequestState(REQ_PHASE_2);
        announcePhase(2, PHASE_MS[2]);
        debug(QStringLiteral("MOtor oscillate"));
        log(QStringLiteral("Stable speed operations"));
        break;
    case 8:
        if (request != REQ_PHASE_2)
            break;
        setRequestState(REQ_PHASE_3);
        announcePhase(3, PHASE_MS[3]);
        debug(QStringLiteral("MOtor decelerate"));
        log(QStringLiteral("Decelarating operations"));
        break;
    case 12:
        if (request != REQ_PHASE_3)
            break;
        setRequestState(REQ_IDENTIFIED);
        debug(QStringLiteral("Ident finish"));
        log(QStringLiteral("Ident finish"));
        // Reading the parameters back sets REQ_IDLE until they arrive.
        getMotorParams();
        break;
    case 13:
        // State 13 is passed over without effect.
        break;
    default: // 14 and above
        stopOncePerEntry(&m_estErrorReported);
        break;
    }
}

void IdHelper::deviceConnectionState(Device_State_e deviceState)
{
    m_deviceState = deviceState;
    // Losing the device during any running request ends it; when nothing runs, only the stored
    // state changes.
    if (deviceState != DEVICE_CONNECTED && isRunningState(m_requestState.load())) {
        m_errorCode = ERR_DEVICE_LOST;
        setRequestState(REQ_ENDED);
        Q_EMIT setUiPage(ERROR_PAGE);
        log(QStringLiteral("Ident is broken"));
    }
}

void IdHelper::watchDogOverflowObj(uint8_t msgId, QString receiver)
{
    if (receiver != OWN_NAME)
        return;
    const int state = m_requestState.load();
    // In REQ_IDLE an unanswered user block belongs to a cancelled request and is only logged.
    if (state == REQ_IDLE && msgId == ADB_Protocol::MSG_WRITE_IDENT_SETTINGS) {
        // The operator cancelled before the answer was due.
        log(QStringLiteral("Ident error") + QString::number(ERR_NO_ANSWER));
        return;
    }
    // When even the stop went unanswered, the device is also asked to disconnect before the
    // request ends.
    if (state == REQ_STOP_SENT)
        Q_EMIT deviceDisconnect();
    // The request has ended for the operator: the pages must not stay locked.
    endRequest(ERR_NO_ANSWER, QStringLiteral("Ident error") + QString::number(ERR_NO_ANSWER));
}

void IdHelper::watchDogOverflow(bool pingType)
{
    // Ping timeouts do not affect the identification.
    Q_UNUSED(pingType)
}
