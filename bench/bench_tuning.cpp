// Tuning on the virtual motor: what one staircase pass looks like to the
// analysis for a range of integral gains (verdict, proposal, error), where the
// model's best gain lies, and where whole tunings end up and in how many
// passes. Prints figures; asserts nothing.
#include "MotorModel.h"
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
#include <random>

namespace {

constexpr uint32_t TICK_US = 50000;

// The virtual controller's motor under the tool's duty command, one sample a tick.
struct Motor
{
    VirtualControllerConfig cfg;
    MotorModel model{&cfg};
    std::mt19937 noise{7};
    uint16_t kiUnits = 92; // controller units, x 1024
    uint16_t kpUnits = 4096;

    void drive(int16_t dutyPercent, bool enable)
    {
        MotorModel::Drive d;
        (void)enable;
        d.enabled = true; // the controller stays in run mode between steps
        d.reference = PingHelper::dutyToControllerUnits(enable ? dutyPercent : 0) / 16384.0;
        d.kp = kpUnits / 1024.0;
        d.ki = kiUnits / 1024.0;
        d.maxSpeedRpm = cfg.maxSpeedRpm;
        d.accelRpmPerS = cfg.acceleration * 100.0;
        d.maxCurrent = cfg.defaultMaxCurrent / 10.0;
        d.brakeFraction = 0.7;
        model.setDrive(d);
    }
    ONLINE_QUANTS_S tick()
    {
        model.advance(TICK_US);
        ONLINE_QUANTS_S s = model.sample(0);
        if (s.speed != 0.0f && cfg.speedNoiseRpm > 0) {
            std::uniform_real_distribution<double> u(-1.0, 1.0);
            s.speed += float(cfg.speedNoiseRpm * u(noise));
        }
        return s;
    }
};

QVector<int16_t> staircase(int stepLen)
{
    QVector<int16_t> duties(10, 0);
    for (int16_t level : {10, 50, 90, 10, 30, 10})
        duties += QVector<int16_t>(stepLen, level);
    duties += QVector<int16_t>(5, 0);
    return duties;
}

struct Pass
{
    QVector<Test_Data_s> data;
    double iae = 0.0; // mean |speed - reference target| per sample, rpm
};

Pass runPass(bool propeller, uint16_t kiTuning, int stepLen = 50, float inertia = -1)
{
    Motor m;
    m.cfg.propeller = propeller;
    if (inertia > 0)
        m.cfg.propellerInertia = inertia;
    m.model.reset();
    m.kiUnits = uint16_t(std::trunc(double(float(kiTuning)) * 1.024));
    Pass p;
    for (int16_t duty : staircase(stepLen)) {
        m.drive(duty, true);
        Test_Data_s d;
        d.quants = m.tick();
        d.dutyCycle = duty;
        p.data.append(d);
        p.iae += std::fabs(double(d.quants.speed) - duty * m.cfg.maxSpeedRpm / 100.0);
    }
    p.iae /= p.data.size();
    return p;
}

void sweep(bool propeller, float inertia)
{
    std::printf("\n%s, propeller inertia %.2g kg m^2: one pass per Ki (tuning units)\n",
                propeller ? "propeller" : "no propeller", double(inertia));
    std::printf("%6s %8s %8s %8s %9s %9s %10s %9s %10s  %s\n", "Ki", "verdict", "newKi", "error",
                "settle", "gainRat", "IAE[rpm]", "late", "maxOff", "valid per interval");
    double bestIae = 1e30;
    int bestKi = 0;
    for (int ki = 10; ki <= 1500; ki += (ki < 100 ? 10 : (ki < 400 ? 25 : 100))) {
        const Pass p = runPass(propeller, uint16_t(ki), 50, inertia);
        Test_Evalute_s e;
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
        if (p.iae < bestIae) {
            bestIae = p.iae;
            bestKi = ki;
        }
        std::printf("%6d %8d %8d %8.4f %9.2f %9.4f %10.1f %9d %9.2f%%  %s\n", ki, int(a.verdict),
                    int(a.result.Ki), double(a.avgErr), double(a.avgSettle), double(a.gainRatio),
                    p.iae, late, 100.0 * maxOff, qPrintable(valid));
    }
    std::printf("best Ki by IAE: %d (%.1f rpm)\n", bestKi, bestIae);
}

// A whole tuning through the sequencer, its gain writes answered at once.
void tuning(bool propeller, float inertia, const char *label)
{
    Motor m;
    m.cfg.propeller = propeller;
    if (inertia > 0)
        m.cfg.propellerInertia = inertia;
    m.model.reset();
    TestHelper helper;
    helper.deviceConnectionState(DEVICE_RUNNING);
    helper.setControllerParams(m.kpUnits, m.kiUnits);
    int16_t duty = 0;
    bool enable = false;
    int passes = 0;
    QString verdicts;
    QObject::connect(&helper, &TestHelper::setDutyCycle, &helper, [&](int16_t d, bool e) {
        duty = d;
        enable = e;
    });
    QObject::connect(
        &helper, &TestHelper::updateControllerParams, &helper,
        [&](uint32_t kp, uint32_t ki) {
            m.kpUnits = uint16_t(std::trunc(double(float(kp)) * 1.024));
            m.kiUnits = uint16_t(std::trunc(double(float(ki)) * 1.024));
            helper.motionParamsSaved(SET_MOTION_PARAMS{});
            helper.setControllerParams(m.kpUnits, m.kiUnits);
        },
        Qt::QueuedConnection);
    bool chose = false;
    QObject::connect(&helper, &TestHelper::chooseController, &helper, [&](bool) {
        chose = true;
        helper.choiseController(1);
    });
    QObject::connect(&helper, &TestHelper::calculateControllerParams, &helper,
                     [&](QVector<Test_Data_s>, Test_Evalute_s) { ++passes; });
    QObject::connect(&helper, &TestHelper::sendTextForMsgBox, &helper,
                     [&](QString msg, bool) { verdicts += msg + QStringLiteral("; "); });
    helper.startTest();
    quint32 count = 0;
    for (int guard = 0; guard < 20000; ++guard) {
        QCoreApplication::processEvents();
        if (helper.testState() == TestHelper::TEST_EVALUATING) {
            const QDeadlineTimer deadline(20000);
            while (helper.testState() == TestHelper::TEST_EVALUATING && !deadline.hasExpired()) {
                QCoreApplication::processEvents();
                QThread::usleep(200);
            }
            continue;
        }
        if (helper.testState() == TestHelper::TEST_IDLE ||
            helper.testState() == TestHelper::TEST_FAILED)
            break;
        helper.handleTimeout();
        m.drive(duty, enable);
        helper.telemetryUpdated(m.tick(), ++count);
    }
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const int chosenKi = int(std::trunc(m.kiUnits / 1.024));
    std::printf("%-34s passes %d, ends with Ki %d (tuning units)%s; %s\n", label, passes, chosenKi,
                chose ? " after the operator's \"Approx.\"" : "", qPrintable(verdicts));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    registerZrkMetaTypes();
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const float defaultInertia = VirtualControllerConfig().propellerInertia;
    sweep(true, defaultInertia);
    sweep(false, defaultInertia);
    std::printf("\nWhole tunings (the first pass always runs with Ki 100):\n");
    tuning(true, defaultInertia, "propeller");
    tuning(false, defaultInertia, "no propeller");
    tuning(true, 4.8e-5f, "propeller, twice the inertia");
    tuning(true, 0.6e-5f, "propeller, a quarter of the inertia");
    tuning(true, 2.4e-4f, "propeller, ten times the inertia");
    return 0;
}
