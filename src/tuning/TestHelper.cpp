#include "TestHelper.h"

#include "base/Log.h"
#include "base/ThreadStarter.h"
#include "tuning/TestBackWorker.h"

#include <cfloat>
#include <cmath>

namespace {

const char *const kTag = "TEST_HELPER:";

int8_t signOf(int v)
{
    return int8_t((v > 0) - (v < 0));
}

uint16_t fromControllerUnits(uint32_t value)
{
    return uint16_t(uint32_t(std::trunc(double(float(value)) / 1.024)) & 0xFFFFu);
}

} // namespace

TestHelper::TestHelper(QObject *parent) : QObject(parent)
{
    registerTuningMetaTypes();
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
    if (m_deviceState != DEVICE_RUNNING || m_testState != TEST_READY) {
        m_testState = TEST_IDLE;
        m_stepState = 0;
        return false;
    }
    initUnitTestCycle();
    m_testData.resize(0);
    m_stepState = 1;
    m_stepIndex = 0;
    setNewTimeout(m_steps[0].duration);
    setNewDuty(m_steps[0].duty, true);
    return true;
}

void TestHelper::handleTimeout()
{
    ++m_tickCount;
    if (m_tickCount != m_timeout || m_stepState != 1)
        return;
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
    if (m_stepState != 1 || sampleCount == 0)
        return;
    Test_Data_s record;
    record.quants = sample;
    record.dutyCycle = m_duty;
    m_testData.append(record);
}

void TestHelper::startAnalysis()
{
    auto *worker = new TestBackWorker(m_diagnosticsDirectory);
    worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(this, &TestHelper::calculateControllerParams, worker,
            &TestBackWorker::calculateControllerParams);
    connect(worker, &TestBackWorker::controllerParamsCalcuclated, this,
            &TestHelper::handleControllerParams);
    ThreadStarter::start(m_thread, QThread::InheritPriority);
    m_thread.setPriority(QThread::LowPriority);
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
    m_testState = TEST_STARTED;
    m_results.resize(0);
    m_results.append(Test_Result_s{0.0f, m_evaluate.Kp, m_evaluate.Ki, 1});
    Q_EMIT updateControllerParams(m_evaluate.Kp, FIRST_PASS_KI);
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
        m_evaluate.Kp = evaluteData.Kp;
        m_evaluate.Ki = evaluteData.Ki;
        m_evaluate.repeatCount = evaluteData.repeatCount;
        m_evaluate.stepLen = evaluteData.stepLen;
        zrkLog(kTag) << "result of test" << result;
        const int k = result % 10;
        switch (k) {
        case -1:
            m_testState = TEST_FAILED;
            Q_EMIT sendTextForMsgBox(tr("Controller tuning was failed"), true);
            Q_EMIT testFinished();
            break;
        case 0:
            m_testState = TEST_IDLE;
            Q_EMIT sendTextForMsgBox(tr("Controller tuning was succesful"), true);
            Q_EMIT testFinished();
            break;
        case 1:
        case 2:
        case 3:
            m_results.append(Test_Result_s{error, evaluteData.Kp,
                                           uint16_t(evaluteData.Ki - evaluteData.kiDelta), 0});
            ++m_evaluate.iteration;
            m_testState = TEST_CORRECTED;
            if (k == 3)
                m_evaluate.kiDelta = evaluteData.kiDelta;
            Q_EMIT updateControllerParams(m_evaluate.Kp, m_evaluate.Ki);
            break;
        default:
            break;
        }
    }
    stopAnalysisThread();
    if (!evaluating)
        return;
    if (m_evaluate.iteration > MAX_ITERATIONS) {
        m_testState = TEST_IDLE;
        m_stepState = 0;
        Q_EMIT testFinished();
        if (minimizeError() >= 0)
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
    m_stepState = 2;
    setNewTimeout(0);
    setNewDuty(0, false);
    Q_EMIT sendTextForMsgBox(tr("Tuning stop"), false);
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
    if (deviceState == DEVICE_NONE && m_testState != TEST_IDLE) {
        breakTest();
        Q_EMIT testFinished();
        zrkLog(kTag) << "Disconnect";
    }
}

bool TestHelper::tuningActive() const
{
    return m_testState != TEST_IDLE && m_testState != TEST_FAILED;
}

void TestHelper::resetControl(QString, uint8_t code)
{
    zrkLog(kTag) << "reset control code:" << code;
    switch (code) {
    case 1:
    case 4: {
        if (code == 1 && m_testState == TEST_IDLE)
            break;
        const bool wasActive = tuningActive();
        if (code == 1 && m_evaluate.iteration == 0)
            Q_EMIT updateControllerParams(m_evaluate.Kp, uint32_t(m_evaluate.Ki) + 100u);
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
        m_testState = TEST_FAILED;
        m_stepState = 2;
        Q_EMIT testFinished();
        break;
    default:
        break;
    }
}
