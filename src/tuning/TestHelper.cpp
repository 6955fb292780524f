/*
 * Runs the controller tuning as a chain of confirmations and ticks. startTest records the current
 * gains as the initial candidate and writes a first pair. Each confirmed write (motionParamsSaved)
 * starts a pass, and handleTimeout walks the step table while telemetryUpdated records samples.
 * The end step hands the recording to a new TestBackWorker on m_thread, and handleControllerParams
 * acts on its verdict: it fails, succeeds, or writes a corrected Ki and waits for the next
 * confirmation. m_confirmWait, counted per tick, ends the tuning when a write stays unconfirmed
 * for CONFIRM_LIMIT_TICKS ticks.
 */
#include "TestHelper.h"

#include "base/Log.h"
#include "base/ThreadStarter.h"
#include "device/Device.h"
#include "tuning/TestBackWorker.h"

#include <cfloat>
#include <cmath>

namespace {

const char *const kTag = "TEST_HELPER:";

// Yields -1, 0 or 1; for example, a step from duty 10 to 50 gives 1.
int8_t signOf(int v)
{
    return int8_t((v > 0) - (v < 0));
}

// Divides by 1.024, truncates and keeps the low 16 bits; for example, 2000 becomes 1953.
uint16_t fromControllerUnits(uint32_t value)
{
    return uint16_t(uint32_t(std::trunc(double(float(value)) / 1.024)) & 0xFFFFu);
}

} // namespace

// Largest tuning-unit Ki whose controller value, at 1.024 per unit, stays within
// Device::MAX_GAIN_FIELD; writeGains clamps to it.
const uint16_t TestHelper::MAX_KI = uint16_t(double(Device::MAX_GAIN_FIELD) / 1.024);

TestHelper::TestHelper(QObject *parent) : QObject(parent)
{
    registerTuningMetaTypes();
    // Must be set before initUnitTestCycle, because setUserStep reads it.
    m_evaluate.stepLen = DEFAULT_STEP_LEN;
    m_thread.setObjectName(QStringLiteral("zrk-tuning"));
    initUnitTestCycle();
}

TestHelper::~TestHelper()
{
    stopAnalysisThread();
}

void TestHelper::setNewTimeout(uint32_t timeout)
{
    m_timeout = timeout;
    m_tickCount = 0;
}

void TestHelper::setNewDuty(int16_t duty, bool enable)
{
    m_duty = duty;
    Q_EMIT setDutyCycle(duty, enable);
}

void TestHelper::initUnitTestCycle()
{
    m_steps.resize(0); // keeps the capacity
    // Order matters: setUserStep derives each direction from m_steps.last(), so the start step
    // must already be present.
    setStartOfTest();
    setUserStep();
    setEndOfTest();
}

void TestHelper::setStartOfTest()
{
    m_steps.append(Test_Step_s{0, 5, 0});
}

void TestHelper::setUserStep()
{
    const uint16_t len = m_evaluate.stepLen;
    const Test_Step_s user[] = {{10, len, 0}, {50, len, 0}, {90, len, 0}, {10, len, 0},
                                {30, len, 0}, {10, len, 0}, {0, 5, 0}};
    for (Test_Step_s step : user) {
        // Directions for the table are +1, +1, +1, -1, +1, -1, -1, measured against the preceding
        // step's duty.
        step.direction = signOf(step.duty - m_steps.last().duty);
        m_steps.append(step);
    }
}

void TestHelper::setEndOfTest()
{
    m_steps.append(Test_Step_s{0, 0, 0});
}

bool TestHelper::startUnitTest()
{
    // A pass starts only on a running device right after a confirmation set TEST_READY; otherwise
    // the tuning drops to idle.
    if (m_deviceState != DEVICE_RUNNING || m_testState != TEST_READY) {
        m_testState = TEST_IDLE;
        m_stepState = 0;
        return false;
    }
    initUnitTestCycle();
    m_testData.resize(0);
    // m_stepState 1 is what lets handleTimeout step and telemetryUpdated record.
    m_stepState = 1;
    m_stepIndex = 0;
    setNewTimeout(m_steps[0].duration);
    setNewDuty(m_steps[0].duty, true);
    return true;
}

void TestHelper::handleTimeout()
{
    const int state = m_testState.load();
    // Counts while a gain write awaits motionParamsSaved, whether or not steps are running.
    if (state == TEST_STARTED || state == TEST_CORRECTED) {
        if (++m_confirmWait >= CONFIRM_LIMIT_TICKS)
            endUnconfirmed();
    }
    ++m_tickCount;
    // The tick is counted before the compare, so a timeout of N expires on the Nth tick.
    if (m_tickCount != m_timeout || m_stepState != 1)
        return;
    // On each expiry the step at m_stepIndex is applied with its own duration and the index moves
    // on. The last step has duration 0; instead of stepping, it switches the duty off and starts
    // the analysis.
    setNewTimeout(m_steps[m_stepIndex].duration);
    if (m_stepIndex + 1 == m_steps.size()) {
        m_testState = TEST_EVALUATING;
        m_stepState = 0;
        setNewDuty(m_steps[m_stepIndex].duty, false);
        startAnalysis();
        return;
    }
    setNewDuty(m_steps[m_stepIndex].duty, true);
    ++m_stepIndex;
}

void TestHelper::telemetryUpdated(ONLINE_QUANTS_S sample, quint32 sampleCount)
{
    // Each kept sample is tagged with the duty commanded when it arrived.
    if (m_stepState != 1 || sampleCount == 0)
        return;
    Test_Data_s record;
    record.quants = sample;
    record.dutyCycle = m_duty;
    m_testData.append(record);
}

void TestHelper::startAnalysis()
{
    // Each pass gets a new worker. The finished→deleteLater connection removes it, together with
    // its connections, when stopAnalysisThread ends the thread.
    auto *worker = new TestBackWorker(m_diagnosticsDirectory);
    worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(this, &TestHelper::calculateControllerParams, worker,
            &TestBackWorker::calculateControllerParams);
    connect(worker, &TestBackWorker::controllerParamsCalcuclated, this,
            &TestHelper::handleControllerParams);
    ThreadStarter::start(m_thread, QThread::InheritPriority);
    // Set after the start, because QThread::setPriority does nothing on a thread that is not
    // running.
    m_thread.setPriority(QThread::LowPriority);
    // Queued across threads, with the recording and gain state passed by value.
    Q_EMIT calculateControllerParams(m_testData, m_evaluate);
}

void TestHelper::stopAnalysisThread()
{
    if (!m_thread.isRunning())
        return;
    ThreadStarter::quit(m_thread);
    ThreadStarter::wait(m_thread);
}

void TestHelper::startTest()
{
    // A second press must not take the tuning's own gains for the initial ones.
    if (isTuning())
        return;
    if (m_deviceState != DEVICE_RUNNING) {
        Q_EMIT sendTextForMsgBox(tr("The motor is not running: run it before the tuning"), true);
        Q_EMIT testFinished();
        Q_EMIT tuningEnded(TUNING_NOT_RUNNING);
        return;
    }
    m_testState = TEST_STARTED;
    m_results.resize(0);
    // Entry 0 holds the controller's current gains, flagged initial. minimizeError skips it, and
    // choiseController(0) restores it.
    m_results.append(Test_Result_s{0.0f, m_evaluate.Kp, m_evaluate.Ki, 1});
    writeGains(m_evaluate.Kp, FIRST_PASS_KI);
}

void TestHelper::writeGains(uint16_t Kp, int32_t Ki)
{
    // Held to what the device model writes: a gain it refused would leave the
    // tuning waiting for a confirmation that never comes.
    m_writtenKp = Kp;
    // Resetting m_confirmWait restarts the confirmation deadline. Out-of-range values are clamped;
    // for example, -20 becomes 0.
    m_writtenKi = uint16_t(qBound<int32_t>(0, Ki, MAX_KI));
    m_confirmWait = 0;
    Q_EMIT updateControllerParams(m_writtenKp, m_writtenKi);
}

void TestHelper::endUnconfirmed()
{
    zrkLog(kTag) << "gains not confirmed";
    m_testState = TEST_FAILED;
    m_stepState = 0;
    setNewTimeout(0);
    setNewDuty(0, false);
    Q_EMIT sendTextForMsgBox(
        tr("The controller did not confirm the tuning's gains: tuning stopped"), true);
    Q_EMIT testFinished();
    Q_EMIT tuningEnded(TUNING_UNCONFIRMED);
}

bool TestHelper::isTuning() const
{
    const int state = m_testState.load();
    // TEST_READY and TEST_EVALUATING count as tuning as well.
    return state != TEST_IDLE && state != TEST_FAILED;
}

void TestHelper::setControllerParams(uint32_t Kp, uint32_t Ki)
{
    m_evaluate.Kp = fromControllerUnits(Kp);
    m_evaluate.Ki = fromControllerUnits(Ki);
}

void TestHelper::motionParamsSaved(SET_MOTION_PARAMS)
{
    switch (m_testState) {
    case TEST_STARTED:
        // A first confirmation resets the pass counters; a confirmation after a correction
        // (TEST_CORRECTED) keeps them.
        m_testState = TEST_READY;
        m_evaluate.iteration = 0;
        m_evaluate.repeatCount = 0;
        m_evaluate.stepLen = DEFAULT_STEP_LEN;
        startUnitTest();
        break;
    case TEST_CORRECTED:
        m_testState = TEST_READY;
        startUnitTest();
        break;
    default:
        break;
    }
}

void TestHelper::handleControllerParams(Test_Evalute_s evaluteData, int8_t result, float error)
{
    const bool evaluating = m_testState == TEST_EVALUATING;
    if (evaluating) {
        // The gains are taken only when they are written (a retry): after a
        // failure the controller keeps those the pass ran with.
        m_evaluate.repeatCount = evaluteData.repeatCount;
        m_evaluate.stepLen = evaluteData.stepLen;
        zrkLog(kTag) << "result of test" << result;
        Q_EMIT passJudged(m_evaluate.iteration + 1, m_writtenKp, m_writtenKi, result);
        // C++ keeps the sign, so -11 gives -1 and 12 gives 2. The tens part is tested later for
        // chooseController.
        const int k = result % 10;
        switch (k) {
        case -1:
            m_testState = TEST_FAILED;
            Q_EMIT sendTextForMsgBox(tr("Controller tuning was failed"), true);
            Q_EMIT testFinished();
            Q_EMIT tuningEnded(TUNING_FAILED);
            break;
        case 0:
            m_testState = TEST_IDLE;
            Q_EMIT sendTextForMsgBox(tr("Controller tuning was succesful"), true);
            Q_EMIT testFinished();
            Q_EMIT tuningEnded(TUNING_SUCCEEDED);
            break;
        case 1:
        case 2:
        case 3: {
            // The worker's Ki already includes kiDelta, so subtracting it recovers the Ki this
            // pass ran with, and that Ki is stored with the pass's error.
            const uint16_t ranKi = uint16_t(evaluteData.Ki - evaluteData.kiDelta);
            m_results.append(Test_Result_s{error, evaluteData.Kp, ranKi, 0});
            ++m_evaluate.iteration;
            m_testState = TEST_CORRECTED;
            if (k == 3)
                m_evaluate.kiDelta = evaluteData.kiDelta;
            // From the gain the pass ran with, not the 16-bit sum, which wraps
            // below zero.
            writeGains(evaluteData.Kp, int32_t(ranKi) + evaluteData.kiDelta);
            // Copies the clamped values actually sent, so m_evaluate matches the controller.
            m_evaluate.Kp = m_writtenKp;
            m_evaluate.Ki = m_writtenKi;
            break;
        }
        default:
            break;
        }
    }
    // Runs on every reply, so each pass's worker is deleted before the next one is created.
    stopAnalysisThread();
    if (!evaluating)
        return;
    // Only retry verdicts raise iteration, so the tuning ends here when the fourth retry would
    // start; that retry's gains have already been written.
    if (m_evaluate.iteration > MAX_ITERATIONS) {
        m_testState = TEST_IDLE;
        m_stepState = 0;
        Q_EMIT testFinished();
        const bool choice = minimizeError() >= 0;
        Q_EMIT tuningEnded(choice ? TUNING_CHOICE : TUNING_NO_CANDIDATE);
        if (choice)
            Q_EMIT chooseController(result <= -10 || result >= 10);
    }
}

int TestHelper::minimizeError(const QVector<Test_Result_s> &results)
{
    int best = -1;
    float smallest = FLT_MAX;
    for (int i = 0; i < results.size(); ++i) {
        const Test_Result_s &r = results[i];
        if (r.initial)
            continue;
        // Ties keep the earlier entry.
        if (r.error < smallest) { // false for NaN
            smallest = r.error;
            best = i;
        }
    }
    return best;
}

void TestHelper::choiseController(int8_t result)
{
    zrkLog(kTag) << "Result from msgbox" << result;
    // 0 restores the initial gains and 1 writes the best candidate; any other value writes
    // nothing.
    if (result == 0) {
        if (!m_results.isEmpty())
            Q_EMIT updateControllerParams(m_results[0].Kp, m_results[0].Ki);
    } else if (result == 1) {
        const int best = minimizeError();
        if (best >= 0)
            Q_EMIT updateControllerParams(m_results[best].Kp, m_results[best].Ki);
    }
}

void TestHelper::stopTest()
{
    if (m_testState == TEST_IDLE)
        return;
    m_testState = TEST_IDLE;
    // Any value other than 1 stops both stepping and recording. The text shows tuning units
    // divided by 1000; for example, 1500 shows as 1.500.
    m_stepState = 2;
    setNewTimeout(0);
    setNewDuty(0, false);
    Q_EMIT sendTextForMsgBox(tr("Tuning stop: the controller keeps Kp %1, Ki %2")
                                 .arg(double(m_writtenKp) / 1000.0, 0, 'f', 3)
                                 .arg(double(m_writtenKi) / 1000.0, 0, 'f', 3),
                             false);
}

void TestHelper::breakTest()
{
    m_testState = TEST_FAILED;
    m_stepState = 2;
    setNewTimeout(0);
    setNewDuty(0, false);
    Q_EMIT sendTextForMsgBox(tr("Tuning fail"), false);
    zrkLog(kTag) << "Break test";
}

void TestHelper::deviceConnectionState(Device_State_e deviceState)
{
    m_deviceState = deviceState;
    // Any state other than idle is broken on disconnect, including a tuning that has already
    // failed.
    if (deviceState == DEVICE_NONE && m_testState != TEST_IDLE) {
        breakTest();
        Q_EMIT testFinished();
        Q_EMIT tuningEnded(TUNING_BROKEN);
        zrkLog(kTag) << "Disconnect";
    }
}

void TestHelper::resetControl(QString, uint8_t code)
{
    zrkLog(kTag) << "reset control code:" << code;
    switch (code) {
    case 1:
    case 4: {
        // Code 1 is ignored when idle, while code 4 always stops.
        if (code == 1 && m_testState == TEST_IDLE)
            break;
        const bool wasActive = tuningActive();
        // Only a stall in the tuning's first pass raises its gain: the gain
        // state of a tuning that has ended is nobody's choice any more.
        if (code == 1 && wasActive && m_evaluate.iteration == 0)
            writeGains(m_evaluate.Kp, int32_t(m_evaluate.Ki) + 100);
        m_testState = TEST_IDLE;
        m_stepState = 0;
        // After a stall or a fault the tool must not keep commanding the
        // last step, and the page needs its controls back.
        if (wasActive) {
            setNewTimeout(0);
            setNewDuty(0, false);
            Q_EMIT testFinished();
        }
        break;
    }
    case 2:
        // Unlike codes 1 and 4, this fails the tuning and announces TUNING_BROKEN even if nothing
        // was running.
        m_testState = TEST_FAILED;
        m_stepState = 2;
        Q_EMIT testFinished();
        Q_EMIT tuningEnded(TUNING_BROKEN);
        break;
    default:
        break;
    }
}
