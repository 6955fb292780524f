/*
 * Checks TestBackWorker::analyse, which cuts a staircase recording of speed and duty into
 * intervals at each duty change. It finds peaks in the speed change, judges each interval and
 * proposes the next Ki, step length and repeat count. Recordings come either from SyntheticMotor,
 * whose chooser picks a response profile per step from the previous and new duty, or from MotorRig
 * running the virtual controller's motor. The verdicts seen here are 0 accepted, 1 rings, 3 and -1
 * fail; a no-load mark takes the magnitude to 10 or more, as in -11. The worker's CSV and script
 * text, and the files calculateControllerParams writes, are checked too.
 */
#include "MotorRig.h"
#include "SyntheticMotor.h"
#include "tuning/TestBackWorker.h"

#include <QtTest>
#include <cmath>

namespace {

using Analysis = TestBackWorker::Analysis;

// The motor is taken by value, so the caller's motor is not advanced. next gives one speed sample
// per duty entry, in order.
QVector<Test_Data_s> record(SyntheticMotor motor, const QVector<int16_t> &duties)
{
    QVector<Test_Data_s> data;
    for (int16_t duty : duties) {
        Test_Data_s d;
        d.quants.speed = motor.next(duty);
        d.dutyCycle = duty;
        data.append(d);
    }
    return data;
}

SyntheticMotor::Chooser always(SyntheticMotor::Profile p)
{
    return [p](int16_t, int16_t) { return p; };
}

// Ringing only where the chooser says so, clean elsewhere.
SyntheticMotor::Chooser ringingWhen(std::function<bool(int16_t from, int16_t to)> rings)
{
    return [rings](int16_t from, int16_t to) {
        return rings(from, to) ? SyntheticMotor::Profile(SyntheticMotor::ringing)
                               : SyntheticMotor::Profile(SyntheticMotor::clean);
    };
}

// One staircase pass on the virtual controller's motor with this integral gain.
QVector<Test_Data_s> virtualPass(bool propeller, uint16_t kiTuning)
{
    VirtualControllerConfig cfg;
    cfg.propeller = propeller;
    MotorRig rig(cfg);
    rig.setGains(rig.kpUnits(), static_cast<uint16_t>(std::trunc(kiTuning * 1.024)));
    QVector<Test_Data_s> data;
    for (int16_t duty : staircaseDuties(50)) {
        rig.drive(duty, true);
        Test_Data_s d;
        d.quants = rig.tick();
        d.dutyCycle = duty;
        data.append(d);
    }
    return data;
}

// stepLen 50 matches staircaseDuties(50), which the cases feed in.
Test_Evalute_s gains(uint16_t ki)
{
    Test_Evalute_s e;
    e.Kp = 4000;
    e.Ki = ki;
    e.stepLen = 50;
    return e;
}

} // namespace

class TuningAnalysisTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { registerTuningMetaTypes(); }
    void intervalsFollowTheStaircase();
    void gainStaysFiniteAndWithinSixteenBits();
    void firstOrderResponseIsAccepted();
    void intervalWithoutPeaksFails_data();
    void intervalWithoutPeaksFails();
    void oscillationAfterTheHighStepLowersKiByFivePercent();
    void fallingStepOscillationRepeatsItsDelta();
    void fewerThanTwoDutyChangesEndsTheTuning_data();
    void fewerThanTwoDutyChangesEndsTheTuning();
    void mainPeakStillAtSampleOneUsesTheIntervalsLargestPeak();
    void diagnosticFiles();
    void reversedMotorJudgesStabilityByMagnitude();
    void virtualMotorPasses_data();
    void virtualMotorPasses();
};

void TuningAnalysisTest::intervalsFollowTheStaircase()
{
    const Analysis a = TestBackWorker::analyse(
        record(SyntheticMotor(always(SyntheticMotor::clean)), staircaseDuties(50)), gains(100));
    // The first change comes at sample 10 and each interval spans 50 samples, so interval k covers
    // [10+50k, 60+50k). Each step is the change from the previous level, starting from 0.
    QCOMPARE(a.intervals.size(), 6);
    const int levels[] = {10, 50, 90, 10, 30, 10};
    const int steps[] = {10, 40, 40, -80, 20, -20};
    for (int k = 0; k < 6; ++k) {
        QCOMPARE(a.intervals[k].index, k);
        QCOMPARE(a.intervals[k].start, 10 + 50 * k);
        QCOMPARE(a.intervals[k].end, 60 + 50 * k);
        QCOMPARE(a.intervals[k].level, levels[k]);
        QCOMPARE(a.intervals[k].step, steps[k]);
    }
}

void TuningAnalysisTest::firstOrderResponseIsAccepted()
{
    const Analysis a = TestBackWorker::analyse(
        record(SyntheticMotor(always(SyntheticMotor::clean)), staircaseDuties(50)), gains(100));
    for (const TestBackWorker::Interval_s &iv : a.intervals) {
        QCOMPARE(iv.valid, 1);
        QCOMPARE(iv.unstable, 0);
        QCOMPARE(iv.peaks.size(), 1);
        QCOMPARE(iv.mainPeak, iv.start + 1); // dv is largest one sample after the change
        // A clean motor settles at 100 rpm per percent, so 90 % ends near 9000.
        QVERIFY(std::fabs(iv.finalSpeed - float(iv.level * 100)) < 1.0f);
    }
    // With verdict 0 the delta is 0 and Ki stays at 100.
    QCOMPARE(int(a.verdict), 0);
    QCOMPARE(a.result.kiDelta, 0);
    QCOMPARE(int(a.result.Ki), 100);
    QCOMPARE(int(a.result.repeatCount), 0);
    QVERIFY(a.gainRatio >= 0.99f);
    QVERIFY(a.avgErr < 0.01f);
    // The next pass's steps: twice the longest settling.
    int maxLen = 0;
    for (const TestBackWorker::Interval_s &iv : a.intervals)
        maxLen = std::max(maxLen, iv.settleIdx - iv.start);
    QCOMPARE(int(a.result.stepLen), 2 * maxLen);
}

void TuningAnalysisTest::intervalWithoutPeaksFails_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("verdict");
    // A still motor shows no peaks and fails with -1.
    QTest::newRow("motor never moves") << true << -1;
    // Speed tops out at 3000 rpm: 90 % gives a third of 10 %'s speed per percent.
    QTest::newRow("no propeller") << false << -11;
}

void TuningAnalysisTest::intervalWithoutPeaksFails()
{
    QFETCH(bool, loaded);
    QFETCH(int, verdict);
    QVector<Test_Data_s> data;
    if (loaded) {
        data = record(SyntheticMotor(always(SyntheticMotor::still)), staircaseDuties(50));
    } else {
        // 30 % runs as fast as 10 %: the fifth interval has no peak.
        auto target = [](int16_t duty) {
            return duty == 30 ? 1000.0 : std::min(100.0 * duty, 3000.0);
        };
        data = record(SyntheticMotor(always(SyntheticMotor::clean), target), staircaseDuties(50));
    }
    Test_Evalute_s in = gains(100);
    // A step length other than 50 shows that a failure keeps the caller's value.
    in.stepLen = 40;
    const Analysis a = TestBackWorker::analyse(data, in);
    QCOMPARE(int(a.verdict), verdict);
    QCOMPARE(int(a.result.stepLen), 40); // kept by a zero-valid interval
    // Even on failure, the computed delta is applied to Ki.
    QCOMPARE(a.result.kiDelta, a.computedDelta);
    QCOMPARE(int(a.result.Ki), 100 + a.computedDelta);
}

void TuningAnalysisTest::gainStaysFiniteAndWithinSixteenBits()
{
    // Never moved: no settling time, no finite proposal; the gain is kept.
    Analysis a = TestBackWorker::analyse(
        record(SyntheticMotor(always(SyntheticMotor::still)), staircaseDuties(50)), gains(100));
    // With no settling time the estimate KiF is not finite, so the delta is 0.
    QVERIFY(!std::isfinite(a.KiF));
    QCOMPARE(a.computedDelta, 0);
    QCOMPARE(int(a.result.Ki), 100);

    // Settles far from where it overshot (error ~ 400): the proposal goes
    // negative and the gain stops at 0 instead of wrapping round.
    auto target = [](int16_t duty) { return duty / 10.0; };
    auto wild = [](int k) { return k == 1 ? 400.0 : (k == 0 ? 0.0 : 1.0); };
    QVector<Test_Data_s> data = record(SyntheticMotor(always(wild), target), staircaseDuties(50));
    a = TestBackWorker::analyse(data, gains(100));
    QVERIFY(a.avgErr > 1.0f);
    QVERIFY(a.KiF * 1000.0f < -100.0f);
    QCOMPARE(int(a.result.Ki), 0);
    // The delta is the change actually made, -100, not the raw proposal.
    QCOMPARE(a.result.kiDelta, -100);
}

void TuningAnalysisTest::oscillationAfterTheHighStepLowersKiByFivePercent()
{
    const auto data = record(SyntheticMotor(ringingWhen(
                                 [](int16_t from, int16_t to) { return from == 50 && to == 90; })),
                             staircaseDuties(50));
    // Only the 50 to 90 step rings, and that step is interval 2.
    const Analysis a = TestBackWorker::analyse(data, gains(99));
    QCOMPARE(a.intervals[2].valid, 2);
    int validSum = 0;
    for (const TestBackWorker::Interval_s &iv : a.intervals)
        validSum += iv.valid;
    // valid 2 on one interval and 1 on the rest make the sum one more than the count.
    QCOMPARE(validSum, a.intervals.size() + 1);
    QCOMPARE(int(a.verdict), 1);
    QCOMPARE(a.result.kiDelta, -4); // trunc(99 x -0.05)
    QCOMPARE(int(a.result.Ki), 95);
    QVERIFY(a.avgErr > 0.0f);
}

void TuningAnalysisTest::fallingStepOscillationRepeatsItsDelta()
{
    // The falling steps to a nonzero level are 90 to 10 and 30 to 10, which are intervals 3 and 5.
    const auto data = record(
        SyntheticMotor(ringingWhen([](int16_t from, int16_t to) { return to < from && to > 0; })),
        staircaseDuties(50));
    Test_Evalute_s evaluate = gains(99);
    // Ki runs 99, 90, 81, 72, 63. The first pass gives verdict 3 with delta -9, and the next three
    // ring and reuse that delta. The fifth fails with the computed delta as repeatCount reaches 5.
    const int expected[] = {3, 1, 1, 1, -1};
    for (int pass = 0; pass < 5; ++pass) {
        const Analysis a = TestBackWorker::analyse(data, evaluate);
        QCOMPARE(a.intervals[3].valid, 2);
        QCOMPARE(a.intervals[5].valid, 2);
        QCOMPARE(int(a.verdict), expected[pass]);
        QCOMPARE(int(a.result.repeatCount), pass + 1);
        if (pass == 0)
            QCOMPARE(a.result.kiDelta, -9); // trunc(99 x -0.1)
        else if (pass < 4)
            QCOMPARE(a.result.kiDelta, -9); // repeated from the first pass
        else
            QCOMPARE(a.result.kiDelta, a.computedDelta);
        QCOMPARE(int(a.result.Ki), int(evaluate.Ki) + a.result.kiDelta);
        // What the sequencer keeps: the delta only from a verdict 3.
        evaluate.Ki = a.result.Ki;
        evaluate.repeatCount = a.result.repeatCount;
        evaluate.stepLen = 50;
        if (a.verdict == 3)
            evaluate.kiDelta = a.result.kiDelta;
    }
}

void TuningAnalysisTest::fewerThanTwoDutyChangesEndsTheTuning_data()
{
    QTest::addColumn<QVector<int16_t>>("duties");
    // The rows hold no sample, a constant duty, and a single change from 0 to 50 after 20 samples.
    QTest::newRow("empty") << QVector<int16_t>();
    QTest::newRow("constant") << QVector<int16_t>(40, 10);
    QVector<int16_t> one(20, 0);
    one += QVector<int16_t>(20, 50);
    QTest::newRow("one change") << one;
}

void TuningAnalysisTest::fewerThanTwoDutyChangesEndsTheTuning()
{
    // Nothing was measured: a failure, not a success, and no step of length 0.
    QFETCH(QVector<int16_t>, duties);
    // Non-default inputs show what is kept, Ki 120 and stepLen 42, and what is reset, kiDelta and
    // repeatCount to 0.
    Test_Evalute_s in = gains(120);
    in.kiDelta = 7;
    in.repeatCount = 2;
    in.stepLen = 42;
    const Analysis a =
        TestBackWorker::analyse(record(SyntheticMotor(always(SyntheticMotor::clean)), duties), in);
    QVERIFY(a.intervals.isEmpty());
    QCOMPARE(int(a.verdict), -1);
    QCOMPARE(a.result.kiDelta, 0);
    QCOMPARE(int(a.result.stepLen), 42);
    QCOMPARE(int(a.result.repeatCount), 0);
    QCOMPARE(int(a.result.Ki), 120);
}

void TuningAnalysisTest::mainPeakStillAtSampleOneUsesTheIntervalsLargestPeak()
{
    // The motor is still spinning up hard when the recording begins: |dv[1]|
    // beats every later peak.
    QVector<Test_Data_s> data =
        record(SyntheticMotor(always(SyntheticMotor::clean)), staircaseDuties(50));
    const float spinUp[] = {0.0f, 20000.0f, 40000.0f};
    for (int i = 0; i < 3; ++i)
        data[i].quants.speed = spinUp[i];
    // Speeds rise 0, 20000, 40000, then fall by 5000 a sample to 5000 at sample 9 and drop to 0 at
    // sample 10. The largest changes therefore come before the first interval starts at 10.
    for (int i = 3; i < 10; ++i)
        data[i].quants.speed = 40000.0f - 5000.0f * float(i - 2);
    data[10].quants.speed = 0.0f;
    const Analysis a = TestBackWorker::analyse(data, gains(100));
    for (const TestBackWorker::Interval_s &iv : a.intervals) {
        QVERIFY(iv.peaks.contains(iv.mainPeak));
        // Each main peak must then be one of its interval's peaks, inside [start, end).
        QVERIFY(iv.mainPeak >= iv.start && iv.mainPeak < iv.end);
        QCOMPARE(iv.after.first(), iv.mainPeak);
        QVERIFY(iv.valid >= 1);
    }
}

void TuningAnalysisTest::diagnosticFiles()
{
    QVector<Test_Data_s> data(3);
    const int16_t duty[] = {0, 10, 10};
    const float speed[] = {0.0f, 1.5f, 4.0f};
    for (int i = 0; i < 3; ++i) {
        data[i].quants.speed = speed[i];
        data[i].quants.temp = -3;
        data[i].quants.pwm = 1500;
        data[i].dutyCycle = duty[i];
    }
    // reserved 0x0302 shows as EstState 2 and CtrlState 3 in the second row, low byte first.
    data[1].quants.reserved = 0x0302;
    QCOMPARE(TestBackWorker::recordingText(data),
             QByteArray("EstState,CtrlState,Torque,Speed,Is,Vbus,Vs,Power,Rs,Flux,Temp,"
                        "PWm_in_us,Duty_Cycle\r\n"
                        "0,0,0,0,0,0,0,0,0,0,-3,1500,0\r\n"
                        "2,3,0,1.5,0,0,0,0,0,0,-3,1500,10\r\n"
                        "0,0,0,4,0,0,0,0,0,0,-3,1500,10\r\n"));
    // dv and dw are first differences of speed and duty, as in 1.5 and 4 - 1.5 = 2.5, and d2v is
    // the difference of dv; each ends with a trailing 0. anti puts five even sub-steps between
    // speeds: 0.3 up to 1.5, then 0.5 up to 4. real_duty echoes the 100 passed in.
    QCOMPARE(TestBackWorker::scriptText(data, 100),
             QByteArray("dv=[0,1.5,2.5,0];\n"
                        "d2v=[0,1.5,1,0];\n"
                        "dw=[0,10,0,0];\n"
                        "v=[0,1.5,4,0];\n"
                        "w=[0,10,10,0];\n"
                        "anti=[0,0.3,0.6,0.9,1.2,1.5,2,2.5,3,3.5,4,0];"
                        "min=1.5;\nmax=2.5;\nminSp=1.5;\nmaxSp=4;\nreal_duty=100;\n"));

    // Written only with a directory, named by pass; an unwritable one changes nothing.
    QTemporaryDir dir;
    const QVector<Test_Data_s> pass =
        record(SyntheticMotor(always(SyntheticMotor::clean)), staircaseDuties(30));
    // The same pass runs once with a writable directory and once with a path under /proc that
    // cannot be created. Both must emit the signal once, with 0 as its second argument.
    for (const QString &where : {dir.path(), QStringLiteral("/proc/no/such/dir")}) {
        TestBackWorker worker(where);
        QSignalSpy spy(&worker, &TestBackWorker::controllerParamsCalcuclated);
        Test_Evalute_s in = gains(100);
        in.iteration = 1;
        worker.calculateControllerParams(pass, in);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).value<int8_t>(), int8_t(0));
    }
    // Files are named for iteration + 1, here 2, and the CSV holds exactly the recordingText of
    // the pass.
    QVERIFY(QFile::exists(dir.filePath(TestBackWorker::scriptFileName(2))));
    QFile csv(dir.filePath(TestBackWorker::recordingFileName(2)));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(csv.readAll(), TestBackWorker::recordingText(pass));
}

// QTEST_GUILESS_MAIN only defines main, so the member definitions that follow it still belong to
// the class.
QTEST_GUILESS_MAIN(TuningAnalysisTest)
// The virtual motor must give the tuning something to judge: a well-damped
// gain is accepted, one far too high rings and is lowered into the accepted
// range, one far too low never settles within a step and fails.
void TuningAnalysisTest::reversedMotorJudgesStabilityByMagnitude()
{
    // The same response spinning the other way: a settled speed below zero
    // must not make every late peak unstable. A bump long after the 50 % step
    // settled gives a late peak to judge.
    QVector<Test_Data_s> forward =
        record(SyntheticMotor(always(SyntheticMotor::clean)), staircaseDuties(50));
    // Find the first sample at 50 %, move 40 samples in, where the step has settled, and add 300
    // rpm there.
    int bump = 0;
    while (forward[bump].dutyCycle != 50)
        ++bump;
    bump += 40;
    forward[bump].quants.speed += 300.0f;
    QVector<Test_Data_s> reversed = forward;
    // The reversed copy negates every speed, the bump included.
    for (Test_Data_s &d : reversed)
        d.quants.speed = -d.quants.speed;
    const Analysis f = TestBackWorker::analyse(forward, gains(100));
    const Analysis r = TestBackWorker::analyse(reversed, gains(100));
    QCOMPARE(r.intervals.size(), f.intervals.size());
    int late = 0;
    for (int i = 0; i < f.intervals.size(); ++i) {
        late += f.intervals[i].late.size();
        // Late peaks and the unstable flag must match interval by interval, so only magnitudes
        // decide.
        QCOMPARE(r.intervals[i].late, f.intervals[i].late);
        QCOMPARE(r.intervals[i].unstable, f.intervals[i].unstable);
    }
    // At least one late peak shows the bump was seen.
    QVERIFY(late > 0);
}

void TuningAnalysisTest::virtualMotorPasses_data()
{
    QTest::addColumn<bool>("propeller");
    QTest::addColumn<int>("ki");
    QTest::addColumn<int>("kind");   // verdict % 10
    QTest::addColumn<int>("marked"); // the no-load mark: 1 yes, 0 no, -1 either
    QTest::addColumn<int>("lowestNewKi");
    QTest::addColumn<int>("highestNewKi");
    // Well damped keeps Ki at exactly 100. Far too high rings and lands between 70 and 175, and
    // far too low fails with any Ki allowed.
    QTest::newRow("well damped") << true << 100 << 0 << 0 << 100 << 100;
    QTest::newRow("far too high rings") << true << 1000 << 1 << -1 << 70 << 175;
    // The analysis' own estimate lands near 400 for moderate ringing.
    QTest::newRow("too high rings") << true << 300 << 1 << 0 << 300 << 500;
    QTest::newRow("far too low fails") << true << 40 << -1 << -1 << 0 << 65535;
    // Stiff enough for the propeller, the speed loop makes the bare rotor hunt.
    QTest::newRow("no propeller hunts") << false << 100 << 1 << 1 << 0 << 65535;
}

void TuningAnalysisTest::virtualMotorPasses()
{
    QFETCH(bool, propeller);
    QFETCH(int, ki);
    QFETCH(int, kind);
    QFETCH(int, marked);
    QFETCH(int, lowestNewKi);
    QFETCH(int, highestNewKi);
    // In virtualPass the rig gets Ki scaled by 1.024, while analyse gets the unscaled value.
    const Analysis a =
        TestBackWorker::analyse(virtualPass(propeller, uint16_t(ki)), gains(uint16_t(ki)));
    const QString info = QStringLiteral("verdict %1, new Ki %2, error %3")
                             .arg(a.verdict)
                             .arg(a.result.Ki)
                             .arg(double(a.avgErr));
    // C++ % keeps the sign, so -11 % 10 is -1 and a marked failure counts as kind -1.
    QVERIFY2(a.verdict % 10 == kind, qPrintable(info));
    if (marked >= 0)
        QVERIFY2((std::abs(a.verdict) >= 10) == (marked == 1), qPrintable(info));
    QVERIFY2(a.result.Ki >= lowestNewKi && a.result.Ki <= highestNewKi, qPrintable(info));
    if (kind == 1)
        QVERIFY2(a.avgErr > 0.005f, qPrintable(info)); // it did overshoot
}

#include "tst_tuning_analysis.moc"
