// Tuning on the virtual motor: what one staircase pass looks like to the
// analysis for a range of integral gains (verdict, proposal, error), which
// gains the analysis finds well damped, and where whole tunings end up and in
// how many passes when the controller starts with a gain far too high or far
// too low. Prints figures; asserts nothing.
#include "MotorRig.h"
#include "VirtualControllerConfig.h"
#include "device/MetaTypes.h"
#include "device/PingHelper.h"
#include "tuning/TestBackWorker.h"
#include "tuning/TestHelper.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <cmath>
#include <cstdio>

namespace {

// Ten zero duties, then six steps of stepLen samples at 10, 50, 90, 10, 30 and 10 percent, then
// five zeros. With stepLen 50 this gives 10 + 300 + 5 = 315 duties.
QVector<int16_t> staircase(int stepLen)
{
    QVector<int16_t> duties(10, 0);
    for (int16_t level : {10, 50, 90, 10, 30, 10})
        duties += QVector<int16_t>(stepLen, level);
    duties += QVector<int16_t>(5, 0);
    return duties;
}

// Holds one staircase pass: one sample per duty, plus its error figure.
struct Pass
{
    QVector<Test_Data_s> data;
    double iae = 0.0; // mean |speed - reference target| per sample, rpm
};

// Each pass builds its own MotorRig, so passes share no motor state. An inertia of zero or below
// keeps the configuration's default.
Pass runPass(bool propeller, uint16_t kiTuning, int stepLen = 50, float inertia = -1)
{
    VirtualControllerConfig cfg;
    cfg.propeller = propeller;
    if (inertia > 0)
        cfg.propellerInertia = inertia;
    MotorRig m(cfg);
    // Converts Ki from tuning units to controller units by multiplying by 1.024 and truncating, so
    // 100 becomes 102. Kp stays at the rig's own value.
    m.setGains(m.kpUnits(), uint16_t(std::trunc(double(float(kiTuning)) * 1.024)));
    Pass p;
    // Each duty is applied and then followed by exactly one tick, so one tick stands for one
    // sample.
    for (int16_t duty : staircase(stepLen)) {
        m.drive(duty, true);
        Test_Data_s d;
        d.quants = m.tick();
        d.dutyCycle = duty;
        p.data.append(d);
        // The reference at each sample is duty percent of maxSpeedRpm; for example, 50 % of 3000
        // rpm is 1500 rpm.
        p.iae += std::fabs(double(d.quants.speed) - duty * cfg.maxSpeedRpm / 100.0);
    }
    // Never divides by zero, because a staircase always holds at least 15 samples.
    p.iae /= p.data.size();
    return p;
}

// Inclusive Ki bounds; a low of 0 marks an empty range.
struct Range
{
    int low = 0;
    int high = 0;
    // Geometric middle of the range: low 100 and high 400 give sqrt(40000) = 200.
    int best() const { return low ? int(std::lround(std::sqrt(double(low) * high))) : 0; }
};

// Ki values whose pass the analysis accepts (verdict 0): the model's well-damped range.
Range sweep(bool propeller, float inertia)
{
    Range damped;
    // Only the longest unbroken run of accepted Ki values is kept, and the strict > keeps the
    // first run when two are equally long.
    Range run; // the current run of accepted passes; the longest one is kept
    int runLength = 0;
    int bestLength = 0;
    std::printf("\n%s, propeller inertia %.2g kg m^2: one pass per Ki (tuning units)\n",
                propeller ? "propeller" : "no propeller", double(inertia));
    std::printf("%6s %8s %8s %8s %9s %9s %10s %9s %10s  %s\n", "Ki", "verdict", "newKi", "error",
                "settle", "gainRat", "IAE[rpm]", "late", "maxOff", "valid per interval");
    double bestIae = 1e30;
    int bestKi = 0;
    // Steps of 10 up to 100, then 25 up to 400, then 100, giving 10, 20, ..., 100, 125, ..., 400,
    // 500, ..., 1500.
    for (int ki = 10; ki <= 1500; ki += (ki < 100 ? 10 : (ki < 400 ? 25 : 100))) {
        const Pass p = runPass(propeller, uint16_t(ki), 50, inertia);
        Test_Evalute_s e;
        // The analysis is told Kp 4000 and the pass's own Ki, and its step length matches the 50
        // used by runPass.
        e.Kp = 4000;
        e.Ki = uint16_t(ki);
        e.stepLen = 50;
        const TestBackWorker::Analysis a = TestBackWorker::analyse(p.data, e);
        QString valid;
        int late = 0;
        double maxOff = 0.0; // largest |speed - settled| at a late peak, relative
        for (const TestBackWorker::Interval_s &iv : a.intervals) {
            valid += QString::number(iv.valid) + QLatin1Char(' ');
            late += iv.late.size();
            for (int y : iv.late) {
                const double off =
                    std::fabs(p.data[y].quants.speed - iv.finalSpeed) / std::fabs(iv.finalSpeed);
                maxOff = std::max(maxOff, off);
            }
        }
        // An accepted pass extends the current run; any other verdict breaks it.
        if (a.verdict == 0) {
            if (!run.low)
                run.low = ki;
            run.high = ki;
            if (++runLength > bestLength) {
                bestLength = runLength;
                damped = run;
            }
        } else {
            run = Range();
            runLength = 0;
        }
        // The Ki with the lowest error is only printed; it plays no part in the range that is
        // returned.
        if (p.iae < bestIae) {
            bestIae = p.iae;
            bestKi = ki;
        }
        std::printf("%6d %8d %8d %8.4f %9.2f %9.4f %10.1f %9d %9.2f%%  %s\n", ki, int(a.verdict),
                    int(a.result.Ki), double(a.avgErr), double(a.avgSettle), double(a.gainRatio),
                    p.iae, late, 100.0 * maxOff, qPrintable(valid));
    }
    std::printf("best Ki by IAE: %d (%.1f rpm; the reference ramp dominates it)\n", bestKi,
                bestIae);
    if (damped.low)
        std::printf(
            "passes accepted (verdict 0) from Ki %d to %d: the well-damped range, middle %d\n",
            damped.low, damped.high, damped.best());
    else
        std::printf("no pass accepted\n");
    // The caller judges where each whole tuning ends relative to this range.
    return damped;
}

// A whole tuning through the sequencer, its gain writes answered at once. The
// first pass runs with startKi instead of the sequencer's own first gain, as a
// controller would that holds startKi: so the tuning can start far from the
// well-damped range.
void tuning(bool propeller, float inertia, uint16_t startKi, const Range &damped)
{
    VirtualControllerConfig cfg;
    cfg.propeller = propeller;
    if (inertia > 0)
        cfg.propellerInertia = inertia;
    MotorRig m(cfg);
    TestHelper helper;
    helper.deviceConnectionState(DEVICE_RUNNING);
    helper.setControllerParams(m.kpUnits(), m.kiUnits());
    int16_t duty = 0;
    bool enable = false;
    int passes = 0;
    bool firstWrite = true;
    QString verdicts;
    QString path = QString::number(startKi);
    // The latest duty and enable are only stored here; the loop below applies them to the rig.
    QObject::connect(&helper, &TestHelper::setDutyCycle, &helper, [&](int16_t d, bool e) {
        duty = d;
        enable = e;
    });
    // Queued, so the write is handled on a later processEvents rather than inside the emit. Only
    // the first write is replaced by startKi; the rig's read-back gains are then reported to the
    // helper as saved.
    QObject::connect(
        &helper, &TestHelper::updateControllerParams, &helper,
        [&](uint32_t kp, uint32_t ki) {
            if (firstWrite)
                ki = startKi;
            firstWrite = false;
            m.setGains(uint16_t(std::trunc(double(float(kp)) * 1.024)),
                       uint16_t(std::trunc(double(float(ki)) * 1.024)));
            helper.motionParamsSaved(SET_MOTION_PARAMS{});
            helper.setControllerParams(m.kpUnits(), m.kiUnits());
        },
        Qt::QueuedConnection);
    bool chose = false;
    bool noLoadMark = false;
    // The controller choice is answered at once with choiseController(1), and whether the no-load
    // question came up is recorded.
    QObject::connect(&helper, &TestHelper::chooseController, &helper, [&](bool emptyMotor) {
        chose = true;
        noLoadMark = emptyMotor;
        helper.choiseController(1);
    });
    QObject::connect(&helper, &TestHelper::calculateControllerParams, &helper,
                     [&](QVector<Test_Data_s>, Test_Evalute_s) { ++passes; });
    // A direct connection, so it receives the Ki as emitted, not the startKi substitute. The first
    // write, made before any pass is counted, is left out, which is why the path starts from
    // startKi.
    QObject::connect(&helper, &TestHelper::updateControllerParams, &helper,
                     [&](uint32_t, uint32_t ki) {
                         if (passes > 0)
                             path += QStringLiteral(" > ") + QString::number(ki);
                     });
    QObject::connect(&helper, &TestHelper::sendTextForMsgBox, &helper,
                     [&](QString msg, bool) { verdicts += msg + QStringLiteral("; "); });
    helper.startTest();
    quint32 count = 0;
    // One iteration stands for one poll. The guard caps a tuning at 20000 polls.
    for (int guard = 0; guard < 20000; ++guard) {
        QCoreApplication::processEvents();
        // While the helper evaluates, the rig is not ticked. The loop waits up to 20 s for the
        // state to change and then checks it again.
        if (helper.testState() == TestHelper::TEST_EVALUATING) {
            const QDeadlineTimer deadline(20000);
            while (helper.testState() == TestHelper::TEST_EVALUATING && !deadline.hasExpired()) {
                QCoreApplication::processEvents();
                QThread::usleep(200);
            }
            continue;
        }
        // A tuning ends when the helper returns to idle or fails.
        if (helper.testState() == TestHelper::TEST_IDLE ||
            helper.testState() == TestHelper::TEST_FAILED)
            break;
        helper.handleTimeout();
        m.drive(duty, enable);
        helper.telemetryUpdated(m.tick(), ++count);
    }
    // Lets the last queued gain write, and anything it posts, run before the final gain is read.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Converts back to tuning units by dividing by 1.024 and truncating, so 102 becomes 99. A
    // start of 100 therefore reads back as 99.
    const int chosenKi = int(std::trunc(m.kiUnits() / 1.024));
    QString distance = QStringLiteral("no well-damped range");
    // A final Ki outside the range is given as a ratio to the range's middle.
    if (damped.low) {
        if (chosenKi >= damped.low && chosenKi <= damped.high)
            distance = QStringLiteral("inside the well-damped range");
        else
            distance = QString::asprintf("%.2fx the range's middle %d",
                                         double(chosenKi) / damped.best(), damped.best());
    }
    std::printf("  start Ki %5d: passes %d, Ki %s, ends with Ki %d (%s)%s; %s\n", startKi, passes,
                qPrintable(path), chosenKi, qPrintable(distance),
                chose ? (noLoadMark ? " after the operator's \"Approx.\" to the no-load question"
                                    : " after the operator's \"Approx.\"")
                      : "",
                verdicts.isEmpty() ? "no verdict text" : qPrintable(verdicts));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    registerZrkMetaTypes();
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    // Every message, warnings included, is discarded, so only the printed figures appear.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // Both sweeps and all tunings use the configuration's default inertia.
    const float defaultInertia = VirtualControllerConfig().propellerInertia;
    const Range withPropeller = sweep(true, defaultInertia);
    const Range withoutPropeller = sweep(false, defaultInertia);
    std::printf("\nWhole tunings (the sequencer's own first pass runs with Ki %d):\n",
                int(TestHelper::FIRST_PASS_KI));
    std::printf("propeller:\n");
    // Start gains placed both well below and well above the range, so the printout shows where the
    // sequencer ends from each side.
    for (uint16_t ki : {10, 40, 100, 200, 400, 1000, 1500})
        tuning(true, defaultInertia, ki, withPropeller);
    std::printf("no propeller:\n");
    for (uint16_t ki : {40, 100, 1000})
        tuning(false, defaultInertia, ki, withoutPropeller);
    return 0;
}
