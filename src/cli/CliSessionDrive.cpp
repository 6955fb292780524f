/*
 * Runs the drive, tune and stop-running commands against a connected controller. A start hooks
 * both alarm sources to onAlarm, then asks for confirmation unless the yes option is set; a yes
 * enters run mode. Once run mode is reached, drive ramps the duty on a precise tick timer while it
 * gathers telemetry, and tune hands control to the tuning helper and follows its pass and end
 * signals. Every way out of a run goes through endRun, which zeroes the duty once and reports
 * before windDown. One m_opTimer serves as the watchdog for every stage, and each stage connects
 * its own timeout lambda to it.
 */
#include "CliQuestion.h"
#include "CliSession.h"

#include "app/AppBase.h"
#include "base/QueuedCall.h"
#include "device/Device.h"
#include "device/PingHelper.h"
#include "tuning/TestHelper.h"

#include <QCoreApplication>
#include <QJsonObject>

namespace {

// Only the exact lower-case words y and yes count, so anything else, an empty answer included, is
// a no.
bool isYes(const QString &answer)
{
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

QString verdictName(int verdict)
{
    // Only the last decimal digit of the verdict decides, and it keeps its sign: 12 gives 2 and
    // retry, -11 gives -1 and failed, 10 gives success, and -5 or 7 give unknown.
    switch (verdict % 10) {
    case -1:
        return QStringLiteral("failed");
    case 0:
        return QStringLiteral("success");
    case 1:
    case 2:
    case 3:
        return QStringLiteral("retry");
    default:
        return QStringLiteral("unknown");
    }
}

} // namespace

// ------------------------------------------------------------ drive and tune

void CliSession::startRunCommand()
{
    // Both alarm sources are hooked before the question is asked, but onAlarm ignores them until
    // the run is confirmed.
    connect(m_app->getPingHelper(), &PingHelper::resetControl, this, &CliSession::onAlarm);
    connect(m_app.get(), &AppBase::resetControl, this, &CliSession::onAlarm);
    // With the yes option the question is skipped, and the handler that a typed answer would reach
    // is called directly.
    if (m_options.yes()) {
        onSpinAnswer(QStringLiteral("y"));
        return;
    }
    // Kept in m_question so that onTuningEnded can reuse it for the gains choice.
    m_question = new CliQuestion(this);
    connect(m_question, &CliQuestion::answered, this, &CliSession::onSpinAnswer);
    // The drive prompt shows the total time, ramp plus hold; the tune prompt is fixed.
    m_question->ask(m_command == QLatin1String("drive")
                        ? QStringLiteral("The motor will turn at %1 % for %2 s. Go on? [y/N]")
                              .arg(m_options.duty())
                              .arg(m_options.rampSeconds() + m_options.driveSeconds())
                        : QStringLiteral("The tuning turns the motor in duty steps up to 90 % "
                                         "for up to a minute. Go on? [y/N]"));
}

void CliSession::onSpinAnswer(const QString &answer)
{
    // An answer that arrives after the session ended or began winding down is dropped.
    if (m_step != Step::Working || m_windDown != WindDown::None)
        return;
    if (!isYes(answer)) {
        fail(CliOptions::EXIT_FAILED, QStringLiteral("Not confirmed: the motor was not started"));
        return;
    }
    // From here on, onAlarm acts on alarms.
    m_runConfirmed = true;
    enterRunMode();
}

void CliSession::enterRunMode()
{
    // This lambda stays connected after run mode starts. Later stages connect their own lambdas to
    // the same timer, and this one then does nothing because m_runActive is set.
    connect(&m_opTimer, &QTimer::timeout, this, [this] {
        if (!m_runActive)
            windDown(CliOptions::EXIT_FAILED,
                     QStringLiteral("The controller did not start running"));
    });
    m_opTimer.start(5000);
    // If the controller is already running, the page change is skipped and the code proceeds as if
    // run mode had just been reached.
    if (m_app->getDevice()->state() == DEVICE_RUNNING) {
        onRunModeEntered();
        return;
    }
    // The control page offers run mode for a connected controller; the
    // operator's yes was given above (on_deviceToRun).
    setPage(3);
}

void CliSession::onRunModeEntered()
{
    // Guards against a second entry and against entry after endRun.
    if (m_runActive || m_runEnded)
        return;
    // Stopping the timer here keeps the 5 s guard from firing; tuning restarts the timer with its
    // own limit.
    m_opTimer.stop();
    m_runActive = true;
    if (m_command == QLatin1String("tune")) {
        startTuning();
        return;
    }
    // Telemetry is collected only for drive; tune returned above.
    connect(m_app->getPingHelper(), &PingHelper::on_telemetryUpdated, this,
            &CliSession::onDriveSample);
    m_out->status(QStringLiteral("Running: the duty goes to %1 % in %2 s and is held for %3 s")
                      .arg(m_options.duty())
                      .arg(m_options.rampSeconds())
                      .arg(m_options.driveSeconds()));
    // A precise timer keeps the tick count close to wall time, which matters because ramp and hold
    // are both measured in ticks.
    m_driveTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_driveTimer, &QTimer::timeout, this, &CliSession::onDriveTick);
    m_driveTimer.start(AppBase::TICK_MS);
}

void CliSession::onDriveTick()
{
    // The first tick is 1, so a ramp starts just above zero duty.
    ++m_driveTicks;
    const int ticksPerSecond = 1000 / AppBase::TICK_MS;
    // Example with 20 ticks per second: a 2 s ramp and a 3 s hold give 40 and 60 ticks, so the run
    // ends on tick 101. A zero hold still gives one tick at full duty.
    const int rampTicks = qRound(m_options.rampSeconds() * ticksPerSecond);
    const int holdTicks = qMax(1, qRound(m_options.driveSeconds() * ticksPerSecond));
    if (m_driveTicks > rampTicks + holdTicks) {
        endRun(CliOptions::EXIT_DONE, QString(), QStringLiteral("time"));
        return;
    }
    const int target = m_options.duty();
    // The ramp is linear with integer division: a target of 50 at tick 10 of 40 gives 12. A zero
    // ramp never divides, because m_driveTicks is at least 1 and therefore already at or past
    // rampTicks.
    const int duty = m_driveTicks >= rampTicks ? target : target * m_driveTicks / rampTicks;
    // The control page's dead band: closer to 0 is sent as 0.
    const int16_t request = std::abs(duty) < m_options.deadBand() ? int16_t(0) : int16_t(duty);
    m_app->getPingHelper()->setDutyCycle(request, true);
    // The live line is printed once per second of ticks. Speed, current and power come from the
    // newest telemetry sample, which may be older than this tick.
    if (m_driveTicks % ticksPerSecond == 0) {
        // Example: at tick 20 of 100 with 20 ticks per second, the line shows 4 s left.
        const double left = double(rampTicks + holdTicks - m_driveTicks) / ticksPerSecond;
        m_out->liveLine(
            QStringLiteral("duty %1 %  speed %2 rpm  current %3 A  power %4 W  %5 s left")
                .arg(request)
                .arg(double(m_newest.speed), 0, 'f', 0)
                .arg(double(m_newest.is), 0, 'f', 2)
                .arg(double(m_newest.power), 0, 'f', 1)
                .arg(left, 0, 'f', 0));
    }
}

void CliSession::onDriveSample(ONLINE_QUANTS_S sample, quint32)
{
    // Samples from before run mode or after the end are not counted, so the means cover only the
    // run.
    if (!m_runActive || m_runEnded)
        return;
    m_newest = sample;
    ++m_driveSamples;
    // Each Figure keeps a running max and sum, and reportDriveSummary turns the sums into means.
    m_speed.add(double(sample.speed));
    m_current.add(double(sample.is));
    m_power.add(double(sample.power));
}

void CliSession::onAlarm(QString msg, uint8_t code)
{
    // Alarms that come before the yes, after the run ended, or once the session is done are
    // ignored.
    if (!m_runConfirmed || m_runEnded || m_step == Step::Done)
        return;
    // Code 2 ends the run as a lost device and passes the message through. Codes 1 and 4 stop it
    // as an alarm. Any other code is ignored.
    if (code == 2) {
        endRun(CliOptions::EXIT_NO_DEVICE, msg, QStringLiteral("port lost"));
        return;
    }
    if (code != 1 && code != 4)
        return;
    m_out->set(QStringLiteral("alarm"), msg);
    endRun(CliOptions::EXIT_FAILED,
           QStringLiteral("Stopped on the controller's alarm: %1").arg(msg),
           QStringLiteral("alarm"));
}

void CliSession::endRun(int exitCode, const QString &message, const QString &how)
{
    // Single entry: every later end path returns here, so the summary and the duty stop happen
    // only once.
    if (m_runEnded)
        return;
    m_runEnded = true;
    // Both timers stop so that no watchdog lambda fires during the wind-down.
    m_driveTimer.stop();
    m_opTimer.stop();
    // At once, before the final stop of the wind-down repeats it.
    m_app->getPingHelper()->setDutyCycle(0, false);
    m_out->endProgress();
    m_out->set(QStringLiteral("ended"), how);
    // The summary needs run mode to have been reached; a drive that never ran reports only the
    // ended key.
    if (m_command == QLatin1String("drive") && m_runActive)
        reportDriveSummary();
    if (m_command == QLatin1String("tune"))
        m_out->set(QStringLiteral("passes"), m_passes);
    windDown(exitCode, message);
}

void CliSession::reportDriveSummary()
{
    // At least 1, so a run with no samples divides by 1 instead of zero.
    const double n = double(qMax<qint64>(1, m_driveSamples));
    // Each figure goes to the structured output as a max and a mean, and to a readable line with
    // two decimals.
    auto report = [this, n](const char *key, const char *name, const char *unit, const Figure &f) {
        m_out->set(QLatin1String(key), QJsonObject{{QStringLiteral("max"), f.max},
                                                   {QStringLiteral("mean"), f.sum / n}});
        m_out->line(QStringLiteral("%1: max %2 %3, mean %4 %3")
                        .arg(QLatin1String(name))
                        .arg(f.max, 0, 'f', 2)
                        .arg(QLatin1String(unit))
                        .arg(f.sum / n, 0, 'f', 2));
    };
    m_out->set(QStringLiteral("samples"), double(m_driveSamples));
    report("speed", "Speed", "rpm", m_speed);
    report("current", "Current", "A", m_current);
    report("power", "Power", "W", m_power);
}

void CliSession::startTuning()
{
    TestHelper *test = m_app->getTestHelper();
    // The device model is written on its own thread while the tuning runs: the
    // gains it confirms are kept from its signal, not read from it.
    const SET_MOTION_PARAMS before = m_app->getDevice()->motionParams();
    // The held gains start as the values read before tuning, so reportGains has something to
    // report even if no confirmation ever arrives.
    m_heldKp = uint32_t(before.Kp);
    m_heldKi = uint32_t(before.Ki);
    // This is connected before applyChoice connects to the same signal, so the held gains are
    // updated first when both handlers fire.
    connect(m_app->getDevice(), &Device::setControllerParams, this,
            [this](uint32_t kp, uint32_t ki) {
                m_heldKp = kp;
                m_heldKi = ki;
            });
    connect(test, &TestHelper::passJudged, this, &CliSession::onPassJudged);
    connect(test, &TestHelper::tuningEnded, this, &CliSession::onTuningEnded);
    m_out->status(QStringLiteral("Tuning: the motor follows the tuning's duty steps"));
    QueuedCall::invoke(test, [test] { test->startTest(); });
    // Each pass may double its steps: four passes last about four minutes.
    connect(&m_opTimer, &QTimer::timeout, this, [this] {
        // While the operator is choosing, the timer is stopped and a late timeout is ignored;
        // applyChoice connects its own limit to the same timer.
        if (!m_choosing)
            endRun(CliOptions::EXIT_FAILED, QStringLiteral("The tuning did not finish"),
                   QStringLiteral("timeout"));
    });
    m_opTimer.start(15 * 60 * 1000);
}

void CliSession::onPassJudged(int pass, int kp, int ki, int verdict)
{
    // Passes reported after the run ended are dropped, so m_passes does not change after endRun
    // has written it.
    if (m_runEnded)
        return;
    // Tuning units are thousandths of a gain.
    m_passes.append(QJsonObject{{QStringLiteral("pass"), pass},
                                {QStringLiteral("kp"), kp / 1000.0},
                                {QStringLiteral("ki"), ki / 1000.0},
                                {QStringLiteral("verdict"), verdictName(verdict)},
                                {QStringLiteral("code"), verdict}});
    // The readable line shows Ki only; the JSON keeps both gains and the raw verdict code.
    m_out->line(QStringLiteral("Pass %1: Ki %2, %3")
                    .arg(pass)
                    .arg(ki / 1000.0, 0, 'f', 3)
                    .arg(verdictName(verdict)));
}

void CliSession::onTuningEnded(int outcome)
{
    if (m_runEnded)
        return;
    // Every outcome except the choice ends the run here; the choice breaks out to the code below.
    switch (outcome) {
    case TestHelper::TUNING_SUCCEEDED:
        m_out->set(QStringLiteral("verdict"), QStringLiteral("success"));
        reportGains();
        endRun(CliOptions::EXIT_DONE, QString(), QStringLiteral("success"));
        return;
    case TestHelper::TUNING_FAILED:
        m_out->set(QStringLiteral("verdict"), QStringLiteral("failed"));
        reportGains();
        endRun(CliOptions::EXIT_FAILED,
               QCoreApplication::translate("TestHelper", "Controller tuning was failed"),
               QStringLiteral("failed"));
        return;
    case TestHelper::TUNING_CHOICE:
        break;
    case TestHelper::TUNING_NO_CANDIDATE:
        m_out->set(QStringLiteral("verdict"), QStringLiteral("failed"));
        reportGains();
        endRun(CliOptions::EXIT_FAILED, QStringLiteral("The tuning found no gains to offer"),
               QStringLiteral("failed"));
        return;
    // Any other outcome reports the last text seen, when there is one, and reports no gains.
    default:
        m_out->set(QStringLiteral("verdict"), QStringLiteral("failed"));
        endRun(CliOptions::EXIT_FAILED,
               m_lastText.isEmpty() ? QStringLiteral("The tuning ended early") : m_lastText,
               QStringLiteral("failed"));
        return;
    }
    // Setting m_choosing makes the tuning's timeout lambda inert from here on.
    m_choosing = true;
    m_opTimer.stop();
    const QString chosen = m_options.choice();
    // A choice given on the command line is applied without asking.
    if (!chosen.isEmpty()) {
        applyChoice(chosen);
        return;
    }
    // Without a terminal no answer can come, so the run fails with the verdict choice and the held
    // gains.
    if (!CliQuestion::inputIsTerminal()) {
        m_out->set(QStringLiteral("verdict"), QStringLiteral("choice"));
        reportGains();
        endRun(CliOptions::EXIT_FAILED,
               QStringLiteral("The tuning ends with a choice: give --choose default or approx"),
               QStringLiteral("choice"));
        return;
    }
    if (!m_question)
        m_question = new CliQuestion(this);
    // Removes the earlier link to onSpinAnswer. Without this, an answer d would also reach
    // onSpinAnswer, fail isYes and end the session as not confirmed.
    disconnect(m_question, nullptr, this, nullptr);
    connect(m_question, &CliQuestion::answered, this, [this](const QString &answer) {
        // Only d or default and a or approx are accepted, as exact words; anything else ends the
        // run.
        if (answer == QLatin1String("d") || answer == QLatin1String("default"))
            applyChoice(QStringLiteral("default"));
        else if (answer == QLatin1String("a") || answer == QLatin1String("approx"))
            applyChoice(QStringLiteral("approx"));
        else
            endRun(CliOptions::EXIT_FAILED, QStringLiteral("No choice made"),
                   QStringLiteral("choice"));
    });
    m_question->ask(QStringLiteral("The tuning found no verdict. Keep the gains before the "
                                   "tuning (default) or the best found (approx)? [d/a]"));
}

void CliSession::applyChoice(const QString &choice)
{
    // A choice that arrives after the run ended is ignored.
    if (m_runEnded)
        return;
    m_out->set(QStringLiteral("verdict"), choice);
    m_out->status(QStringLiteral("Writing the %1 gains").arg(choice));
    // The last pass's proposal is still being written when the choice is made:
    // only the confirmation of the choice's own write ends the run.
    Device *device = m_app->getDevice();
    // Only the first direct write after this point is taken as the choice's own write, and its Kp
    // and Ki are the values the confirmation must match.
    connect(device, &Device::setMotionParamsDirectly, this, [this](SET_MOTION_PARAMS written) {
        if (!m_choiceWritten) {
            m_choiceWritten = true;
            m_choiceKp = uint32_t(written.Kp);
            m_choiceKi = uint32_t(written.Ki);
        }
    });
    // The run ends only when a confirmation matches the recorded write. An earlier confirmation of
    // the last pass's proposal, carrying other values, is skipped.
    connect(device, &Device::setControllerParams, this, [this, choice](uint32_t kp, uint32_t ki) {
        if (m_runEnded || !m_choiceWritten || kp != m_choiceKp || ki != m_choiceKi)
            return;
        reportGains();
        endRun(CliOptions::EXIT_DONE, QString(), choice);
    });
    // Ten seconds are allowed for the write and its confirmation; if the run has already ended,
    // endRun ignores this.
    connect(&m_opTimer, &QTimer::timeout, this, [this, choice] {
        endRun(CliOptions::EXIT_FAILED,
               QStringLiteral("The controller did not confirm the chosen gains"), choice);
    });
    m_opTimer.start(10000);
    TestHelper *test = m_app->getTestHelper();
    // The choice default maps to 0 and approx maps to 1.
    const int8_t result = choice == QLatin1String("default") ? 0 : 1;
    QueuedCall::invoke(test, [test, result] { test->choiseController(result); });
}

void CliSession::reportGains()
{
    // The controller's word holds each gain x 1024.
    const double kp = double(m_heldKp) / 1024.0;
    // Example: a held Ki of 2560 reports 2.500. The held values are the latest the controller
    // confirmed or, if none came, those read when tuning started.
    const double ki = double(m_heldKi) / 1024.0;
    m_out->set(QStringLiteral("kp"), kp);
    m_out->set(QStringLiteral("ki"), ki);
    m_out->line(
        QStringLiteral("The controller holds Kp %1, Ki %2").arg(kp, 0, 'f', 3).arg(ki, 0, 'f', 3));
}

// -------------------------------------------------------------- stop-running

void CliSession::startStopRunning()
{
    // If the controller is not in run mode, the command finishes as done at once, with wasRunning
    // false.
    const bool running = m_app->getDevice()->state() == DEVICE_RUNNING;
    m_out->set(QStringLiteral("wasRunning"), running);
    if (!running) {
        m_out->line(QStringLiteral("The controller is not in run mode"));
        finish(CliOptions::EXIT_DONE);
        return;
    }
    // As the control page's "Stop running": tuning stopped, duty 0, drive off,
    // and the poll loop lets the controller leave run mode.
    m_stopSent = true;
    TestHelper *test = m_app->getTestHelper();
    PingHelper *ping = m_app->getPingHelper();
    // The three calls are queued in this order: tuning stop, duty 0, then drive off.
    QueuedCall::invoke(test, [test] { test->stopTest(); });
    QueuedCall::invoke(ping, [ping] { ping->setDutyCycle(0, false); });
    QueuedCall::invoke(ping, [ping] { ping->stopRunning(); });
    m_out->status(QStringLiteral("Duty 0, drive off: the controller leaves run mode"));
    connect(&m_opTimer, &QTimer::timeout, this, [this] {
        fail(CliOptions::EXIT_FAILED, QStringLiteral("The controller did not leave run mode"));
    });
    // The limit is the poll loop's own allowance for leaving run mode, converted to milliseconds,
    // plus 5 s of slack.
    m_opTimer.start(int(PingHelper::LEAVE_RUN_LIMIT_TICKS) * AppBase::TICK_MS + 5000);
}
