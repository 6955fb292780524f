/*
 * Runs the motor identification command. It checks the new motor's name and the motor library,
 * sets the identification parameters on the helper, waits for the helper to report ready, takes
 * three operator confirmations from standard input, runs the identification and stores the
 * identified motor under the name. The IdHelper's state, phase and finish signals drive the flow,
 * while m_opTimer limits first the wait for readiness and then the run itself. Results are printed
 * as a readable line and as a motor object in the structured output.
 */
#include "CliSession.h"

#include "CliFormat.h"

#include "app/AppBase.h"
#include "device/Device.h"
#include "motors/DbManager.h"
#include "motors/IdHelper.h"
#include "motors/MotorLibraryFile.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QSocketNotifier>

#include <unistd.h>

namespace {

QJsonObject motorJson(const QString &name, const MOTOR_TOTAL &m)
{
    // The device values are scaled: max current and max voltage come in tenths and the
    // identification current in hundredths, so a maxMotorCurrent of 125 gives 12.5 A.
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("rs"), double(m.Rs)},
                       {QStringLiteral("lsD"), double(m.Ls_d)},
                       {QStringLiteral("lsQ"), double(m.Ls_q)},
                       {QStringLiteral("flux"), double(m.Flux)},
                       {QStringLiteral("polePairs"), int(m.polePairs)},
                       {QStringLiteral("maxCurrentA"), double(m.maxMotorCurrent) / 10.0},
                       {QStringLiteral("maxVoltageV"), double(m.voltage_scale) / 10.0},
                       {QStringLiteral("maxFrequencyHz"), int(m.maxFrequency)},
                       {QStringLiteral("identCurrentA"), double(m.indResCurrent) / 100.0}};
}

QString motorLine(const MOTOR_TOTAL &m)
{
    // The motor constants are printed with up to six significant digits.
    return QStringLiteral("Rs %1 ohm, Ls_d %2 H, Ls_q %3 H, flux %4 V/Hz; max current %5 A, max "
                          "voltage %6 V, max frequency %7 Hz, pole pairs %8")
        .arg(double(m.Rs), 0, 'g', 6)
        .arg(double(m.Ls_d), 0, 'g', 6)
        .arg(double(m.Ls_q), 0, 'g', 6)
        .arg(double(m.Flux), 0, 'g', 6)
        .arg(double(m.maxMotorCurrent) / 10.0, 0, 'f', 1)
        .arg(double(m.voltage_scale) / 10.0, 0, 'f', 1)
        .arg(m.maxFrequency)
        .arg(m.polePairs);
}

} // namespace

void CliSession::startIdentify()
{
    const QString name = m_options.motorName();
    // An empty problem text means the name is acceptable.
    const QString problem = MotorLibraryFile::nameProblem(name);
    if (!problem.isEmpty()) {
        fail(CliOptions::EXIT_USAGE, problem);
        return;
    }
    // Checked before the motor turns: a run whose result cannot be kept is not started.
    DbManager *db = m_app->getDbManager();
    if (!db->canStore()) {
        fail(CliOptions::EXIT_FAILED,
             QStringLiteral("The motor library %1 cannot store a motor%2; nothing was started")
                 .arg(db->databaseFile(), CliFormat::ownedByAnotherUser(db->databaseFile())));
        return;
    }
    QStringList names, dates;
    m_app->getAllMotorParams(&names, &dates);
    // A name already in the library is refused before anything moves.
    if (names.contains(name)) {
        fail(CliOptions::EXIT_FAILED,
             QCoreApplication::translate("MotorPage",
                                         "This name exists, please choose another one"));
        return;
    }
    setPage(2); // the motor page
    IdHelper *id = m_app->getIdHelper();
    // The handlers are connected before identParamsSet, so state reports sent during that call
    // reach them.
    connect(id, &IdHelper::changeIdState, this, &CliSession::onIdentPhase);
    connect(id, &IdHelper::identFinished, this, &CliSession::onIdentFinished);
    connect(id, &IdHelper::requestStateChanged, this, &CliSession::onIdentState);
    QString reason;
    const int result =
        id->identParamsSet(float(m_options.maxCurrent()), m_options.hasNoLoadCurrent(),
                           float(m_options.noLoadCurrent()), m_options.cells(),
                           float(m_options.kv()), m_options.polePairs(), &reason);
    switch (result) {
    case IdParams::OK:
        break;
    case IdParams::INVALID_INPUT:
        fail(CliOptions::EXIT_USAGE,
             QCoreApplication::translate("MotorPage", "Parameters must be non-zero value"));
        return;
    case IdParams::NOT_CONNECTED:
        fail(CliOptions::EXIT_NO_DEVICE,
             QCoreApplication::translate("MotorPage", "Device is not connected"));
        return;
    default:
        // Any other result carries its explanation in reason.
        fail(CliOptions::EXIT_FAILED, reason);
        return;
    }
    // Out of time, an identification under way is stopped first.
    connect(&m_opTimer, &QTimer::timeout, this, [this] {
        windDown(CliOptions::EXIT_FAILED, m_identRunning
                                              ? QStringLiteral("The identification did not finish")
                                              : QStringLiteral("The controller did not answer"));
    });
    m_opTimer.start(10000);
}

void CliSession::askConfirmation()
{
    static const char *const questions[] = {"Yes, I am totally concentrated",
                                            "Yes, I am sure the motor is no load",
                                            "Yes, I know all the steps of identification"};
    // Three yes answers, or the yes option, start the run. The notifier is switched off so that no
    // more input is read.
    if (m_options.yes() || m_confirmations >= 3) {
        if (m_stdin)
            m_stdin->setEnabled(false);
        runIdentification();
        return;
    }
    // The questions are asked one at a time, indexed by the number of yes answers so far.
    std::fprintf(stderr, "%s [y/N] ",
                 QCoreApplication::translate("MotorPage", questions[m_confirmations])
                     .toLocal8Bit()
                     .constData());
    std::fflush(stderr);
    // The notifier is created once, on the first question, and later questions only re-enable it.
    if (!m_stdin) {
        m_stdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_stdin, &QSocketNotifier::activated, this, &CliSession::onConfirmationInput);
    }
    m_stdin->setEnabled(true);
}

void CliSession::onConfirmationInput()
{
    // Called only when a read does not block.
    char chunk[256];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    // A value of n at 0 or below means end of input or a read error, and either one ends the
    // waiting.
    const bool ended = n <= 0;
    if (n > 0)
        m_stdinBuffer.append(chunk, int(n));
    // Answers typed ahead are taken in turn; a last line without its end counts at the end.
    while (m_step == Step::Working && m_confirmations < 3) {
        int eol = m_stdinBuffer.indexOf('\n');
        // With no full line yet, the code waits for more input; if input has ended and nothing is
        // left, there is no answer and the run fails.
        if (eol < 0 && !(ended && !m_stdinBuffer.isEmpty())) {
            if (ended)
                fail(CliOptions::EXIT_FAILED, QStringLiteral("Identification not confirmed"));
            return;
        }
        if (eol < 0)
            eol = m_stdinBuffer.size();
        const QString answer = QString::fromLocal8Bit(m_stdinBuffer.left(eol)).trimmed().toLower();
        // Removes the line and its newline, or only the remaining text when that text had no
        // newline.
        m_stdinBuffer.remove(0, qMin(eol + 1, m_stdinBuffer.size()));
        std::fprintf(stderr, "\n");
        if (answer != QLatin1String("y") && answer != QLatin1String("yes")) {
            fail(CliOptions::EXIT_FAILED, QStringLiteral("Identification not confirmed"));
            return;
        }
        ++m_confirmations;
        askConfirmation();
    }
}

void CliSession::runIdentification()
{
    IdHelper *id = m_app->getIdHelper();
    // The three conditions the questions asked about are accepted on the helper before the run.
    id->acceptConditions(ID_WIDGET_ATTENTION);
    id->acceptConditions(ID_WIDGET_NO_LOAD);
    id->acceptConditions(ID_WIDGET_STEPS);
    m_identRunning = true;
    m_out->status(QStringLiteral("Identification starts: the motor turns"));
    id->identRun();
    // Restarting the timer replaces the 10 s wait with a 15 minute limit for the run.
    m_opTimer.start(15 * 60 * 1000);
}

void CliSession::onIdentState(int requestState, int errorCode)
{
    // Other commands share this helper signal, and states that arrive after the session has left
    // its work are ignored.
    if (m_step != Step::Working || m_command != QLatin1String("identify") ||
        m_windDown != WindDown::None)
        return;
    // When the helper is ready before the run, the wait's limit is stopped and the questions
    // begin.
    if (requestState == IdHelper::REQ_READY && !m_identRunning) {
        m_opTimer.stop();
        askConfirmation();
        return;
    }
    // A non-zero error at the end fails the run, naming the predicted estimator state when the
    // helper has one and the error code otherwise.
    if (requestState == IdHelper::REQ_ENDED && errorCode != IdHelper::ERR_NONE) {
        IdHelper *id = m_app->getIdHelper();
        m_out->set(QStringLiteral("identError"), errorCode);
        fail(CliOptions::EXIT_FAILED,
             id->isPredictedError()
                 ? QStringLiteral("Identification failed: the controller predicted an error in "
                                  "estimator state %1")
                       .arg(id->predictedErrorState())
                 : QStringLiteral("Identification failed (error %1)").arg(errorCode));
    }
}

void CliSession::onIdentPhase(QString actualState, QString nextState, QString buttonLabel,
                              QStringList features, QStringList errors, uint32_t timeInMs)
{
    if (m_step != Step::Working)
        return;
    // Adding 500 rounds to the nearest second: 1499 ms shows 1 and 1500 ms shows 2.
    m_out->status(QStringLiteral("== %1 (about %2 s); next: %3")
                      .arg(actualState)
                      .arg((timeInMs + 500) / 1000)
                      .arg(nextState));
    for (const QString &f : features)
        m_out->status(QStringLiteral("   watch for: ") + f);
    for (const QString &e : errors)
        m_out->status(QStringLiteral("   fault if:  ") + e);
}

void CliSession::onIdentFinished()
{
    // A finish that does not follow a run started by this session is ignored.
    if (m_step != Step::Working || !m_identRunning)
        return;
    const QString name = m_options.motorName();
    const QString now = DbManager::currentDateTime();
    const MOTOR_TOTAL m = m_app->getIdHelper()->getIdentifiedMotorParams();
    m_out->set(QStringLiteral("motor"), motorJson(name, m));
    // Taken while the motor turned: kept, not replaced, and the values stay printed.
    QStringList names, dates;
    m_app->getAllMotorParams(&names, &dates);
    const bool taken = names.contains(name);
    // The store is tried only while the name is still free. Either failure prints the line marked
    // NOT stored and fails with its own message.
    if (taken || !m_app->setMotorParamToDatabase(name, now)) {
        m_out->line(QStringLiteral("%1 NOT stored: %2").arg(name, motorLine(m)));
        m_out->set(QStringLiteral("stored"), false);
        fail(CliOptions::EXIT_FAILED,
             taken ? QCoreApplication::translate("MotorPage",
                                                 "This name exists, please choose another one")
                   : QCoreApplication::translate("AppBase", "Problem with database!"));
        return;
    }
    m_out->line(QStringLiteral("%1 stored: %2").arg(name, motorLine(m)));
    m_out->set(QStringLiteral("stored"), true);
    finish(CliOptions::EXIT_DONE);
}
