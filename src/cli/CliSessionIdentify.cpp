#include "CliSession.h"

#include "app/AppBase.h"
#include "device/Device.h"
#include "motors/DbManager.h"
#include "motors/IdHelper.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QSocketNotifier>

#include <unistd.h>

void CliSession::startIdentify()
{
    const QString name = m_options.motorName();
    QStringList names, dates;
    m_app->getAllMotorParams(&names, &dates);
    if (names.contains(name)) {
        fail(CliOptions::EXIT_FAILED,
             QCoreApplication::translate("MotorPage",
                                         "This name exists, please choose another one"));
        return;
    }
    setPage(2); // the motor page
    IdHelper *id = m_app->getIdHelper();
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
        fail(CliOptions::EXIT_FAILED, reason);
        return;
    }
    connect(&m_opTimer, &QTimer::timeout, this, [this] {
        fail(CliOptions::EXIT_FAILED, QStringLiteral("The controller did not answer"));
    });
    m_opTimer.start(10000);
}

void CliSession::askConfirmation()
{
    static const char *const questions[] = {"Yes, I am totally concentrated",
                                            "Yes, I am sure the motor is no load",
                                            "Yes, I know all the steps of identification"};
    if (m_options.yes() || m_confirmations >= 3) {
        if (m_stdin)
            m_stdin->setEnabled(false);
        runIdentification();
        return;
    }
    std::fprintf(stderr, "%s [y/N] ",
                 QCoreApplication::translate("MotorPage", questions[m_confirmations])
                     .toLocal8Bit()
                     .constData());
    std::fflush(stderr);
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
    const bool ended = n <= 0;
    if (n > 0)
        m_stdinBuffer.append(chunk, int(n));
    // Answers typed ahead are taken in turn; a last line without its end counts at the end.
    while (m_step == Step::Working && m_confirmations < 3) {
        int eol = m_stdinBuffer.indexOf('\n');
        if (eol < 0 && !(ended && !m_stdinBuffer.isEmpty())) {
            if (ended)
                fail(CliOptions::EXIT_FAILED, QStringLiteral("Identification not confirmed"));
            return;
        }
        if (eol < 0)
            eol = m_stdinBuffer.size();
        const QString answer = QString::fromLocal8Bit(m_stdinBuffer.left(eol)).trimmed().toLower();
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
    id->acceptConditions(ID_WIDGET_ATTENTION);
    id->acceptConditions(ID_WIDGET_NO_LOAD);
    id->acceptConditions(ID_WIDGET_STEPS);
    m_identRunning = true;
    m_out->status(QStringLiteral("Identification starts: the motor turns"));
    id->identRun();
    m_opTimer.start(15 * 60 * 1000);
}

void CliSession::onIdentState(int requestState, int errorCode)
{
    if (m_step != Step::Working || m_command != QLatin1String("identify"))
        return;
    if (requestState == IdHelper::REQ_READY && !m_identRunning) {
        m_opTimer.stop();
        askConfirmation();
        return;
    }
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
    if (m_step != Step::Working || !m_identRunning)
        return;
    const QString name = m_options.motorName();
    const QString now = DbManager::currentDateTime();
    if (!m_app->setMotorParamToDatabase(name, now)) {
        fail(CliOptions::EXIT_FAILED,
             QCoreApplication::translate("AppBase", "Problem with database!"));
        return;
    }
    const MOTOR_TOTAL m = m_app->getIdHelper()->getIdentifiedMotorParams();
    m_out->line(QStringLiteral("%1 stored: Rs %2 ohm, Ls_d %3 H, Ls_q %4 H, flux %5 V/Hz")
                    .arg(name)
                    .arg(double(m.Rs), 0, 'g', 6)
                    .arg(double(m.Ls_d), 0, 'g', 6)
                    .arg(double(m.Ls_q), 0, 'g', 6)
                    .arg(double(m.Flux), 0, 'g', 6));
    m_out->set(QStringLiteral("motor"),
               QJsonObject{{QStringLiteral("name"), name},
                           {QStringLiteral("rs"), double(m.Rs)},
                           {QStringLiteral("lsD"), double(m.Ls_d)},
                           {QStringLiteral("lsQ"), double(m.Ls_q)},
                           {QStringLiteral("flux"), double(m.Flux)},
                           {QStringLiteral("polePairs"), int(m.polePairs)}});
    finish(CliOptions::EXIT_DONE);
}
