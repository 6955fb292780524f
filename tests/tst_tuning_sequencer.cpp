/*
 * Drives the tuning sequencer (TestHelper) tick by tick against a synthetic motor and checks what
 * it does: the duty-cycle staircase, the samples it records, the verdicts and choices it
 * announces, the gains it writes and the state it ends in. A Rig joins them. Each step() fires the
 * sequencer's timer handler and then feeds one telemetry sample that the motor derives from the
 * current duty. Gain writes are confirmed through a queued connection, so after startTest() the
 * tests call processEvents() before the first staircase call arrives. Other tests cover the
 * best-record choice, interruptions, unit conversion and gains that were proposed but never
 * chosen.
 */
#include "SyntheticMotor.h"
#include "TestSupport.h"
#include "device/MetaTypes.h"
#include "tuning/TestHelper.h"

#include <QtTest>
#include <cmath>
#include <limits>

namespace {

// One setDutyCycle call, stamped with the Rig tick it arrived on. operator== lets QCOMPARE compare
// whole vectors of these.
struct DutyCall
{
    // Rig::tick when the call came; calls made before the first step() carry 0, because step()
    // increments the tick before firing the timer.
    int tick;
    int duty;
    bool enable;
    bool operator==(const DutyCall &o) const
    {
        return tick == o.tick && duty == o.duty && enable == o.enable;
    }
};

// The sequencer between a stand-in for the device model (a gain write is
// confirmed, then read back in controller units) and a synthetic motor that
// answers every tick with one telemetry sample.
struct Rig
{
    // The sequencer under test; every signal the tests watch is emitted by this object.
    TestHelper helper;
    SyntheticMotor motor;
    // Every duty call in arrival order. The connection is direct, so a call is here as soon as the
    // sequencer emits it.
    QVector<DutyCall> duties;
    // Recorded before any confirmation, so an unconfirmed write is still listed.
    QVector<QPair<uint32_t, uint32_t>> writes; // tuning units
    int tick = 0;
    // Running sample number passed with each telemetry sample; the first fed tick sends 1.
    quint32 samples = 0;
    // When false, ticks still advance the sequencer but no telemetry reaches it, so the schedule
    // can be checked on timing alone.
    bool feed = true;
    bool confirm = true; // the controller confirms every gain write

    explicit Rig(SyntheticMotor::Chooser chooser,
                 std::function<double(int16_t)> target = SyntheticMotor::linear)
        : motor(std::move(chooser), std::move(target))
    {
        // The sequencer needs a running device; tests that want a refusal overwrite this state
        // before startTest().
        helper.deviceConnectionState(DEVICE_RUNNING);
        // Reading back divides by 1.024 and truncates, as gainsConfirmed shows: 4096/1.024 = 4000
        // exactly, and 92/1.024 ≈ 89.8 becomes 89.
        helper.setControllerParams(4096, 92); // 4000 and 89 in tuning units
        // The helper is both sender and context object in one thread, so this lambda runs
        // synchronously and the interruption tests can count calls straight after stopTest().
        QObject::connect(&helper, &TestHelper::setDutyCycle, &helper,
                         [this](int16_t duty, bool enable) {
                             duties.append({tick, duty, enable});
                         });
        // Queued, so the confirmation only arrives at the next processEvents(), as a device answer
        // would. A write made during runTuning is confirmed on the following pass of its loop.
        QObject::connect(
            &helper, &TestHelper::updateControllerParams, &helper,
            [this](uint32_t kp, uint32_t ki) {
                writes.append({kp, ki});
                if (!confirm)
                    return;
                const auto units = [](uint32_t v) {
                    // Tuning units to controller units: the value is multiplied by 1.024 and
                    // truncated. For example 100 → 102.4 → 102, and 4000 → 4096; reading 102 back
                    // gives 99, the one-lower Ki that operatorChoice expects.
                    return uint32_t(std::trunc(double(float(v)) * 1.024));
                };
                // The save is acknowledged before the new gains are read back, the order the
                // sequencer meets with a real controller.
                helper.motionParamsSaved(SET_MOTION_PARAMS{});
                helper.setControllerParams(units(kp), units(ki));
            },
            Qt::QueuedConnection);
    }

    void step()
    {
        // The tick advances first, so duty calls made by this timeout are stamped with the new
        // tick.
        ++tick;
        // The timer fires before the sample is built, so the motor answers the duty set on this
        // same tick.
        helper.handleTimeout();
        if (feed) {
            ONLINE_QUANTS_S s{};
            s.speed = motor.next(helper.duty());
            helper.telemetryUpdated(s, ++samples);
        }
    }

    // Runs passes until the tuning has ended; false if it did not.
    bool runTuning(int maxTicks = 4000)
    {
        // Delivers any pending gain confirmation before the first check.
        QCoreApplication::processEvents();
        for (int i = 0; i < maxTicks; ++i) {
            // While a pass is being evaluated, no ticks are given; the loop waits up to 20 s for
            // the sequencer to leave the evaluating state by itself.
            if (helper.testState() == TestHelper::TEST_EVALUATING) {
                if (!TestSupport::waitFor(
                        [this] { return helper.testState() != TestHelper::TEST_EVALUATING; },
                        20000))
                    return false;
            }
            QCoreApplication::processEvents();
            // Only IDLE and FAILED end a tuning. READY or a running staircase keeps the loop
            // stepping until maxTicks runs out, and then the result is false.
            if (helper.testState() == TestHelper::TEST_IDLE ||
                helper.testState() == TestHelper::TEST_FAILED)
                return true;
            step();
        }
        return false;
    }
};

// A chooser that ignores which step is taken and gives every step the same response profile.
SyntheticMotor::Chooser always(SyntheticMotor::Profile p)
{
    return [p](int16_t, int16_t) { return p; };
}

// Only the step from 50 to 90 rings. In the staircase that is the third step (10 → 50 → 90); every
// other step is clean.
SyntheticMotor::Chooser ringingAtHighStep()
{
    return [](int16_t from, int16_t to) {
        return from == 50 && to == 90 ? SyntheticMotor::Profile(SyntheticMotor::ringing)
                                      : SyntheticMotor::Profile(SyntheticMotor::clean);
    };
}

} // namespace

// The std::function types must be registered as metatypes to serve as QTest data columns.
Q_DECLARE_METATYPE(SyntheticMotor::Chooser)
Q_DECLARE_METATYPE(std::function<double(int16_t)>)

class TuningSequencerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        registerZrkMetaTypes();
        registerTuningMetaTypes();
    }
    void staircaseSchedule();
    void recordsOnlyWhileStepping();
    void tunings_data();
    void tunings();
    void operatorChoice();
    void minimizeError_data();
    void minimizeError();
    void stopWhenIdleDoesNothing();
    void interruptions_data();
    void interruptions();
    void stallWhenIdleDoesNothing();
    void gainsConfirmed_data();
    void gainsConfirmed();
    void gainsNobodyChose_data();
    void gainsNobodyChose();
};

// With feed off, the staircase follows ticks alone: the drive is enabled at 0 on tick 0 and again
// on tick 5. Then duty steps come every 50 ticks from tick 10 (10, 50, 90, 10, 30, 10, 0), and the
// drive switches off at 315.
void TuningSequencerTest::staircaseSchedule()
{
    Rig rig(always(SyntheticMotor::clean));
    rig.feed = false;
    rig.helper.startTest();
    QCoreApplication::processEvents(); // the first gains are confirmed: tick 0
    QCOMPARE(rig.writes.size(), 1);
    // The first pass always writes Ki 100 in tuning units, whatever the controller held (89 here),
    // with Kp kept at 4000.
    QCOMPARE(rig.writes[0], qMakePair(uint32_t(4000), uint32_t(100)));
    for (int i = 0; i < 320; ++i)
        rig.step();
    const QVector<DutyCall> expected = {
        {0, 0, true},    {5, 0, true},    {10, 10, true},  {60, 50, true}, {110, 90, true},
        {160, 10, true}, {210, 30, true}, {260, 10, true}, {310, 0, true}, {315, 0, false}};
    QCOMPARE(rig.duties, expected);
    // The sequencer's step list has nine entries for the ten duty calls above.
    QCOMPARE(rig.helper.steps().size(), 9);
    // After the drive-off call the sequencer is evaluating, and runTuning() must still take it to
    // an end.
    QCOMPARE(rig.helper.testState(), int(TestHelper::TEST_EVALUATING));
    QVERIFY(rig.runTuning());
}

void TuningSequencerTest::recordsOnlyWhileStepping()
{
    Rig rig(always(SyntheticMotor::clean));
    ONLINE_QUANTS_S s{};
    // Telemetry before startTest() is not recorded.
    rig.helper.telemetryUpdated(s, 1); // idle
    rig.helper.startTest();
    QCoreApplication::processEvents();
    rig.helper.telemetryUpdated(s, 0); // an empty sample vector
    QCOMPARE(rig.helper.recording().size(), 0);
    for (int i = 0; i < 315; ++i)
        rig.step();
    // One record per tick from the first to the one before the last step.
    QCOMPARE(rig.helper.recording().size(), 314);
    QCOMPARE(int(rig.helper.recording()[9].dutyCycle), 10);
    rig.step(); // evaluating: no more records
    QCOMPARE(rig.helper.recording().size(), 314);
    QVERIFY(rig.runTuning());
}

void TuningSequencerTest::tunings_data()
{
    QTest::addColumn<SyntheticMotor::Chooser>("chooser");
    QTest::addColumn<std::function<double(int16_t)>>("target");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("endState");
    QTest::addColumn<int>("passes");
    // With -1 no choice is offered; 0 and 1 are the boolean carried by chooseController.
    QTest::addColumn<int>("choice");  // -1: not offered, 0: loaded, 1: empty motor
    QTest::addColumn<int>("outcome"); // the typed end announced beside the text

    const std::function<double(int16_t)> linear = SyntheticMotor::linear;
    // Expected outcomes per row. A clean motor passes at once; a still one fails at once. Ringing
    // on one step takes four passes and then asks the operator to choose.
    QTest::newRow("settles at once")
        << always(SyntheticMotor::clean) << linear << "Controller tuning was succesful"
        << int(TestHelper::TEST_IDLE) << 1 << -1 << int(TestHelper::TUNING_SUCCEEDED);
    QTest::newRow("never moves") << always(SyntheticMotor::still) << linear
                                 << "Controller tuning was failed" << int(TestHelper::TEST_FAILED)
                                 << 1 << -1 << int(TestHelper::TUNING_FAILED);
    QTest::newRow("rings at the high step")
        << ringingAtHighStep() << linear << QString() << int(TestHelper::TEST_IDLE) << 4 << 0
        << int(TestHelper::TUNING_CHOICE);
    // Speed tops out at 6000 rpm: a verdict of 11 in every pass.
    QTest::newRow("no propeller") << ringingAtHighStep()
                                  << std::function<double(int16_t)>(
                                         [](int16_t d) { return std::min(100.0 * d, 6000.0); })
                                  << QString() << int(TestHelper::TEST_IDLE) << 4 << 1
                                  << int(TestHelper::TUNING_CHOICE);
}

// Runs each row's tuning to the end. It then checks the state it ended in, the single finish and
// end signals, the number of passes and the Ki each pass ran with. It also checks the verdict text
// or choice offered, and the gain writes made.
void TuningSequencerTest::tunings()
{
    QFETCH(SyntheticMotor::Chooser, chooser);
    QFETCH(std::function<double(int16_t)>, target);
    QFETCH(QString, message);
    QFETCH(int, endState);
    QFETCH(int, passes);
    QFETCH(int, choice);
    QFETCH(int, outcome);

    Rig rig(chooser, target);
    QSignalSpy texts(&rig.helper, &TestHelper::sendTextForMsgBox);
    QSignalSpy judged(&rig.helper, &TestHelper::passJudged);
    QSignalSpy ended(&rig.helper, &TestHelper::tuningEnded);
    QSignalSpy finished(&rig.helper, &TestHelper::testFinished);
    QSignalSpy choose(&rig.helper, &TestHelper::chooseController);
    rig.helper.startTest();
    QVERIFY(rig.runTuning());
    QCoreApplication::processEvents(); // a last write's confirmation starts nothing

    QCOMPARE(rig.helper.testState(), endState);
    QCOMPARE(finished.count(), 1);
    // Each pass enables 10 % three times, on ticks 10, 160 and 260 of its staircase, so counting
    // those calls counts passes.
    int started = 0;
    for (const DutyCall &c : rig.duties)
        started += c.tick >= 0 && c.duty == 10 && c.enable ? 1 : 0;
    QCOMPARE(started, 3 * passes); // three 10 % steps per pass
    // Whatever the outcome, the last duty call switches the drive off.
    QCOMPARE(rig.duties.last().enable, false);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.at(0).at(0).toInt(), outcome);
    // Each pass announced with the Ki it ran with: the first always with 100.
    QCOMPARE(judged.count(), passes);
    // passJudged carries the pass number from 1 as argument 0 and its Ki as argument 2. The Ki
    // must equal the i-th write, the one made before that pass ran.
    for (int i = 0; i < passes; ++i) {
        QCOMPARE(judged.at(i).at(0).toInt(), i + 1);
        QCOMPARE(uint32_t(judged.at(i).at(2).toInt()), rig.writes.at(i).second);
    }
    QCOMPARE(judged.at(0).at(2).toInt(), 100);
    if (message.isEmpty()) {
        QCOMPARE(texts.count(), 0);
    } else {
        QCOMPARE(texts.count(), 1);
        QCOMPARE(texts.at(0).at(0).toString(), message);
        // True marks a message box; the interruption tests expect false for their info line.
        QCOMPARE(texts.at(0).at(1).toBool(), true);
        // The controller keeps the gains the tuning wrote last.
        QCOMPARE(rig.writes.size(), 1);
        QCOMPARE(rig.writes.last().second, uint32_t(100));
    }
    // Argument 0 of chooseController is true only for the unloaded motor.
    if (choice < 0) {
        QCOMPARE(choose.count(), 0);
    } else {
        QCOMPARE(choose.count(), 1);
        QCOMPARE(choose.at(0).at(0).toBool(), choice == 1);
        // Five records: the initial one (the controller's gains before tuning) and one per pass.
        QCOMPARE(rig.helper.results().size(), 5);
        QCOMPARE(rig.writes.size(), 5); // the first pass's and four corrections
        // Each correction lowers Ki by 5 %, from the Ki its pass ran with.
        for (int i = 1; i < 5; ++i)
            QVERIFY(rig.writes[i].second < rig.writes[i - 1].second);
        // Only results[0] is flagged initial.
        for (int i = 1; i < 5; ++i)
            QCOMPARE(rig.helper.results()[i].initial, uint8_t(0));
    }
}

// After a four-pass tuning with a choice, results[0] holds the gains the controller had before
// tuning and results[1] holds the first pass. choiseController(0) restores the initial gains and
// choiseController(1) writes the record minimizeError() picks. Any other value writes nothing,
// hence two writes for three calls.
void TuningSequencerTest::operatorChoice()
{
    Rig rig(ringingAtHighStep());
    rig.helper.startTest();
    QVERIFY(rig.runTuning());
    QCoreApplication::processEvents();
    const QVector<Test_Result_s> results = rig.helper.results();
    QCOMPARE(results[0].initial, uint8_t(1));
    QCOMPARE(results[0].Kp, uint16_t(4000));
    QCOMPARE(results[0].Ki, uint16_t(89)); // as read from the controller before the tuning
    QCOMPARE(results[1].Ki, uint16_t(99)); // 100 written, read back one lower

    QSignalSpy writes(&rig.helper, &TestHelper::updateControllerParams);
    rig.helper.choiseController(0);
    rig.helper.choiseController(1);
    rig.helper.choiseController(5);
    QCOMPARE(writes.count(), 2);
    QCOMPARE(writes.at(0).at(0).value<uint32_t>(), uint32_t(4000));
    QCOMPARE(writes.at(0).at(1).value<uint32_t>(), uint32_t(89));
    // An index into results(); above 0 means one of the passes, never the initial record.
    const int best = rig.helper.minimizeError();
    QVERIFY(best > 0);
    QCOMPARE(writes.at(1).at(1).value<uint32_t>(), uint32_t(results[best].Ki));
}

void TuningSequencerTest::minimizeError_data()
{
    // results[0] is always built as the initial record, and it is never returned.
    QTest::addColumn<QVector<float>>("errors"); // the first is the initial record
    QTest::addColumn<int>("best");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // -1 whenever no pass has a comparable error. NaN errors are skipped, and the first record
    // wins a tie (index 2 over index 3 at 0.2).
    QTest::newRow("none") << QVector<float>() << -1;
    QTest::newRow("only the initial record") << QVector<float>{0.0f} << -1;
    QTest::newRow("NaN never chosen") << QVector<float>{0.0f, nan, 0.4f, nan} << 2;
    QTest::newRow("all NaN") << QVector<float>{0.0f, nan, nan} << -1;
    QTest::newRow("first of equals") << QVector<float>{0.0f, 0.5f, 0.2f, 0.2f} << 2;
}

void TuningSequencerTest::minimizeError()
{
    QFETCH(QVector<float>, errors);
    QFETCH(int, best);
    QVector<Test_Result_s> results;
    for (int i = 0; i < errors.size(); ++i)
        results.append({errors[i], 4000, uint16_t(100 + i), uint8_t(i == 0)});
    QCOMPARE(TestHelper::minimizeError(results), best);
}

void TuningSequencerTest::stopWhenIdleDoesNothing()
{
    // A stop with no tuning running shows no text and sends no duty.
    Rig rig(always(SyntheticMotor::clean));
    QSignalSpy texts(&rig.helper, &TestHelper::sendTextForMsgBox);
    rig.helper.stopTest();
    QCOMPARE(texts.count(), 0);
    QVERIFY(rig.duties.isEmpty());
}

void TuningSequencerTest::interruptions_data()
{
    QTest::addColumn<int>("event"); // -1 stop, -2 device lost, else the alarm code
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("endState");
    QTest::addColumn<int>("finished");
    // The Ki of the one write the interruption causes, in tuning units.
    QTest::addColumn<int>("kiWritten"); // -1: nothing written
    // The info line names the gains the controller keeps: the tuning's last.
    QTest::newRow("stop") << -1 << "Tuning stop: the controller keeps Kp 4.000, Ki 0.100"
                          << int(TestHelper::TEST_IDLE) << 0 << -1;
    QTest::newRow("device lost") << -2 << "Tuning fail" << int(TestHelper::TEST_FAILED) << 1 << -1;
    // A stall in the first pass raises Ki by 100 from what the controller holds.
    QTest::newRow("stall") << 1 << QString() << int(TestHelper::TEST_IDLE) << 1 << 99 + 100;
    // Alarm code 4 ends the tuning in IDLE with no message and no gain write.
    QTest::newRow("controller error") << 4 << QString() << int(TestHelper::TEST_IDLE) << 1 << -1;
}

void TuningSequencerTest::interruptions()
{
    QFETCH(int, event);
    QFETCH(QString, text);
    QFETCH(int, endState);
    QFETCH(int, finished);
    QFETCH(int, kiWritten);

    Rig rig(always(SyntheticMotor::clean));
    rig.helper.startTest();
    QCoreApplication::processEvents();
    // 120 ticks put the first staircase at its 90 % step, taken on tick 110.
    for (int i = 0; i < 120; ++i)
        rig.step();
    QCOMPARE(rig.duties.last().duty, 90);
    // Spies start after the staircase is under way, so they see only what the interruption causes.
    QSignalSpy texts(&rig.helper, &TestHelper::sendTextForMsgBox);
    QSignalSpy done(&rig.helper, &TestHelper::testFinished);
    QSignalSpy writes(&rig.helper, &TestHelper::updateControllerParams);
    const int before = rig.duties.size();
    switch (event) {
    case -1:
        rig.helper.stopTest();
        break;
    case -2:
        rig.helper.deviceConnectionState(DEVICE_NONE);
        break;
    default:
        rig.helper.resetControl(QStringLiteral("alarm"), uint8_t(event));
        break;
    }
    // Duty 0 with the drive off, at once and for good.
    QCOMPARE(rig.duties.size(), before + 1);
    QCOMPARE(rig.duties.last().duty, 0);
    QCOMPARE(rig.duties.last().enable, false);
    // 300 more ticks would cover the rest of a staircase, yet no duty call follows: the
    // interrupted tuning does not resume.
    for (int i = 0; i < 300; ++i)
        rig.step();
    QCoreApplication::processEvents();
    QCOMPARE(rig.duties.size(), before + 1);
    QCOMPARE(rig.helper.testState(), endState);
    QCOMPARE(done.count(), finished);
    // Only the stop shows an info line. A lost device fails without text, and alarms leave any
    // message to other handlers.
    QCOMPARE(texts.count(), text.isEmpty() ? 0 : 1);
    if (!text.isEmpty()) {
        QCOMPARE(texts.at(0).at(0).toString(), text);
        QCOMPARE(texts.at(0).at(1).toBool(), false);
    }
    QCOMPARE(writes.count(), kiWritten < 0 ? 0 : 1);
    if (kiWritten >= 0)
        QCOMPARE(writes.at(0).at(1).value<uint32_t>(), uint32_t(kiWritten));
}

void TuningSequencerTest::stallWhenIdleDoesNothing()
{
    // Alarms that arrive with no tuning running finish nothing, write no gains and do not touch
    // the drive.
    Rig rig(always(SyntheticMotor::clean));
    QSignalSpy done(&rig.helper, &TestHelper::testFinished);
    QSignalSpy writes(&rig.helper, &TestHelper::updateControllerParams);
    rig.helper.resetControl(QStringLiteral("Stalled motor"), 1);
    rig.helper.resetControl(QStringLiteral("Error occured"), 4);
    QCOMPARE(done.count(), 0);
    QCOMPARE(writes.count(), 0);
    QVERIFY(rig.duties.isEmpty());
}

void TuningSequencerTest::gainsConfirmed_data()
{
    QTest::addColumn<uint32_t>("controller");
    QTest::addColumn<int>("tuning");
    // Controller to tuning units divides by 1.024 and truncates: 102 → 99.6 → 99, 1024 → 1000,
    // 65535 → 63999.02 → 63999, and 0 stays 0.
    QTest::newRow("100 written comes back one lower") << uint32_t(102) << 99;
    QTest::newRow("exact") << uint32_t(1024) << 1000;
    QTest::newRow("zero") << uint32_t(0) << 0;
    QTest::newRow("largest") << uint32_t(65535) << 63999;
}

void TuningSequencerTest::gainsConfirmed()
{
    QFETCH(uint32_t, controller);
    QFETCH(int, tuning);
    // A fresh helper with no connection state: a gains report alone sets the evaluation's Kp and
    // Ki.
    TestHelper helper;
    helper.setControllerParams(controller, controller);
    QCOMPARE(int(helper.evaluateState().Kp), tuning);
    QCOMPARE(int(helper.evaluateState().Ki), tuning);
}

void TuningSequencerTest::gainsNobodyChose_data()
{
    QTest::addColumn<QString>("scene");
    // The Ki of each gain write in order, in tuning units. Each tuning's first pass writes 100.
    QTest::addColumn<QVector<uint32_t>>("kiWrites"); // tuning units, in order
    QTest::addColumn<int>("endState");
    QTest::addColumn<int>("finished");
    QTest::addColumn<int>("messageBoxes");
    // The failed pass proposed a Ki it never wrote: the next tuning's initial
    // record is what the controller holds (100 read back as 99).
    QTest::newRow("failed verdict") << "fail, start again" << QVector<uint32_t>{100, 100}
                                    << int(TestHelper::TEST_READY) << 1 << 1;
    QTest::newRow("stall after a failed tuning")
        << "fail, stall" << QVector<uint32_t>{100} << int(TestHelper::TEST_IDLE) << 1 << 1;
    // A second startTest() during a tuning neither restarts it nor writes, and nothing finishes.
    QTest::newRow("second press") << "press twice" << QVector<uint32_t>{100}
                                  << int(TestHelper::TEST_READY) << 0 << 0;
    // A proposal over MAX_KI is written as MAX_KI, and one below zero is written as 0.
    QTest::newRow("proposal beyond the motion word")
        << "propose 65000" << QVector<uint32_t>{100, TestHelper::MAX_KI}
        << int(TestHelper::TEST_READY) << 0 << 0;
    QTest::newRow("proposal below zero")
        << "propose -50" << QVector<uint32_t>{100, 0} << int(TestHelper::TEST_READY) << 0 << 0;
    // With the device connected but not running, the tuning refuses to start. Nothing is written;
    // it finishes at once in IDLE with one message box.
    QTest::newRow("controller not running")
        << "not running" << QVector<uint32_t>{} << int(TestHelper::TEST_IDLE) << 1 << 1;
    // The write is never confirmed: the tuning fails after CONFIRM_LIMIT_TICKS with the drive off.
    QTest::newRow("write never confirmed")
        << "unconfirmed" << QVector<uint32_t>{100} << int(TestHelper::TEST_FAILED) << 1 << 1;
}

void TuningSequencerTest::gainsNobodyChose()
{
    QFETCH(QString, scene);
    QFETCH(QVector<uint32_t>, kiWrites);
    QFETCH(int, endState);
    QFETCH(int, finished);
    QFETCH(int, messageBoxes);

    // Scenes starting with "fail" use a motor that never moves, so the first pass fails.
    Rig rig(always(scene.startsWith(QLatin1String("fail")) ? SyntheticMotor::still
                                                           : SyntheticMotor::clean));
    QSignalSpy texts(&rig.helper, &TestHelper::sendTextForMsgBox);
    QSignalSpy done(&rig.helper, &TestHelper::testFinished);
    // A verdict handed over while the pass is being evaluated (the real one
    // that follows is discarded).
    auto verdict = [&rig](int32_t proposedKi) {
        while (rig.helper.testState() != TestHelper::TEST_EVALUATING)
            rig.step();
        Test_Evalute_s e = rig.helper.evaluateState();
        const int32_t delta = proposedKi - int32_t(e.Ki);
        e.kiDelta = delta;
        e.Ki = uint16_t(int32_t(e.Ki) + delta);
        rig.helper.handleControllerParams(e, 1, 0.5f);
        QCoreApplication::processEvents();
    };

    if (scene == QLatin1String("not running"))
        rig.helper.deviceConnectionState(DEVICE_CONNECTED);
    if (scene == QLatin1String("unconfirmed"))
        rig.confirm = false;
    rig.helper.startTest();
    QCoreApplication::processEvents();
    if (scene.startsWith(QLatin1String("fail"))) {
        QVERIFY(rig.runTuning());
        QCOMPARE(rig.helper.testState(), int(TestHelper::TEST_FAILED));
        // The failed tuning leaves the evaluation at 99, the read-back of the 100 it wrote, not at
        // the proposal it never wrote.
        QCOMPARE(int(rig.helper.evaluateState().Ki), 99);
        if (scene.endsWith(QLatin1String("start again"))) {
            rig.helper.startTest();
            // The new tuning's initial record is 99, what the controller now holds, not the 89 it
            // held before the first tuning.
            QCOMPARE(int(rig.helper.results()[0].Ki), 99);
        } else {
            rig.helper.resetControl(QStringLiteral("Stalled motor"), 1);
        }
    } else if (scene == QLatin1String("press twice")) {
        // 20 ticks into the first tuning, a second start leaves the initial record at the 89 read
        // before tuning.
        for (int i = 0; i < 20; ++i)
            rig.step();
        rig.helper.startTest();
        QCoreApplication::processEvents();
        QCOMPARE(int(rig.helper.results().size()), 1);
        QCOMPARE(int(rig.helper.results()[0].Ki), 89);
    } else if (scene == QLatin1String("propose 65000")) {
        verdict(65000);
    } else if (scene == QLatin1String("propose -50")) {
        verdict(-50);
    } else if (scene == QLatin1String("unconfirmed")) {
        // Without a confirmation the sequencer gives up within CONFIRM_LIMIT_TICKS; five extra
        // ticks leave it room to switch the drive off.
        for (uint32_t i = 0; i < TestHelper::CONFIRM_LIMIT_TICKS + 5; ++i)
            rig.step();
        QCOMPARE(rig.duties.last().duty, 0);
        QCOMPARE(rig.duties.last().enable, false);
    }
    QCoreApplication::processEvents();

    // Only the Ki of each write is compared.
    QVector<uint32_t> written;
    for (const auto &w : rig.writes)
        written.append(w.second);
    QCOMPARE(written, kiWrites);
    QCOMPARE(rig.helper.testState(), endState);
    QCOMPARE(done.count(), finished);
    int boxes = 0;
    // Only texts whose second argument is true count as message boxes.
    for (const QList<QVariant> &t : texts)
        boxes += t.at(1).toBool() ? 1 : 0;
    QCOMPARE(boxes, messageBoxes);
    // isTuning() is true for exactly the states that are neither IDLE nor FAILED.
    QCOMPARE(rig.helper.isTuning(),
             endState != TestHelper::TEST_IDLE && endState != TestHelper::TEST_FAILED);
}

// A QCoreApplication is enough: the sequencer tests create no widgets. The .moc include is needed
// because the Q_OBJECT class lives in this source file.
QTEST_GUILESS_MAIN(TuningSequencerTest)
#include "tst_tuning_sequencer.moc"
