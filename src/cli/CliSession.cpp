/*
 * Runs the chosen command. Commands without a controller run directly. The others start the
 * coordinator on its own thread, wait for a port and for every device read, and then branch by
 * command name in onControllerReady(). The session moves through Step from Connecting to Working
 * to Done. finish() is the single way out: it stops every timer and reports once, and fail() adds
 * the error text before calling it. Operator texts, device states and helper signals reach this
 * thread as signals and are routed by the current command and its flags.
 */
#include "CliSession.h"

#include "CliFormat.h"
#include "CliQuestion.h"

#include "app/AppBase.h"
#include "base/QueuedCall.h"
#include "base/ThreadStarter.h"
#include "device/Device.h"
#include "device/PingHelper.h"
#include "firmware/UpdateFwHelper.h"
#include "link/ComHelper.h"
#include "motors/IdHelper.h"
#include "params/ParamsHelper.h"
#include "records/StorageBackWorker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <csignal>

using namespace CliFormat;

CliSession::CliSession(const CliOptions &options, CliOutput *output, QObject *parent)
    : QObject(parent), m_options(options), m_out(output), m_command(options.command())
{
    // Every timer fires once; each wait is restarted explicitly where it is needed.
    m_deadline.setSingleShot(true);
    m_opTimer.setSingleShot(true);
    m_recordTimer.setSingleShot(true);
    // A precise timer keeps the recording's length close to the requested number of seconds.
    m_recordTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, &CliSession::onDeadline);
    // An empty failure means the recording reached its full time.
    connect(&m_recordTimer, &QTimer::timeout, this, [this] { endRecording(QString()); });
}

bool CliSession::isRunCommand() const
{
    return m_command == QLatin1String("drive") || m_command == QLatin1String("tune");
}

CliSession::~CliSession()
{
    if (m_app) {
        // As the window closes: the tick stops on its own thread before anything
        // it drives goes away.
        Q_EMIT stopTimer();
        QElapsedTimer waited;
        waited.start();
        // Waits at most 5 s for the tick to stop, polling every millisecond, and stops waiting at
        // once if the thread has already ended.
        while (m_app->isTimerRunning() && m_appThread.isRunning() && waited.elapsed() < 5000)
            QThread::msleep(1);
        // The thread is stopped and joined before the coordinator is destroyed, so nothing on that
        // thread still runs against it.
        ThreadStarter::quit(m_appThread);
        ThreadStarter::wait(m_appThread);
        m_app.reset();
    }
    m_storage.reset(); // writes what it still holds
}

void CliSession::finish(int exitCode)
{
    // Step::Done makes finish() run only once: the first exit code wins, and later signals cannot
    // report a second time.
    if (m_step == Step::Done)
        return;
    m_step = Step::Done;
    // A termination signal's code replaces whatever code the command reached, success included.
    if (m_interruptCode != 0)
        exitCode = m_interruptCode;
    // Every timer is stopped so none fires into a finished session.
    m_deadline.stop();
    m_opTimer.stop();
    m_recordTimer.stop();
    m_settingsCheck.stop();
    m_restoreLimit.stop();
    m_windDownLimit.stop();
    m_driveTimer.stop();
    m_out->finish(exitCode);
    Q_EMIT finished(exitCode);
}

void CliSession::fail(int exitCode, const QString &message)
{
    // Failures after the end are dropped, so the report keeps the error that ended the command.
    if (m_step == Step::Done)
        return;
    m_out->error(message);
    finish(exitCode);
}

void CliSession::start()
{
    if (m_command == QLatin1String("ports")) {
        runPorts();
    } else if (m_command == QLatin1String("library")) {
        runLibrary();
    } else {
        // The motor turns only on the operator's yes: without a terminal to
        // ask on, only --yes gives it.
        if (isRunCommand() && !m_options.yes() && !CliQuestion::inputIsTerminal()) {
            fail(CliOptions::EXIT_USAGE,
                 QStringLiteral("%1 turns the motor: give --yes when standard input is not a "
                                "terminal")
                     .arg(m_command));
            return;
        }
        if (m_command == QLatin1String("flash")) {
            // The firmware file is opened here, before any port is touched, so an unreadable file
            // fails without connecting.
            m_fwFile = QFileInfo(m_options.arguments().first()).absoluteFilePath();
            QFile file(m_fwFile);
            if (!file.open(QIODevice::ReadOnly)) {
                fail(CliOptions::EXIT_FAILED,
                     QStringLiteral("Cannot read %1: %2").arg(m_fwFile, file.errorString()));
                return;
            }
            m_fwBytes = file.size();
        }
        startCoordinator();
    }
}

// ---------------------------------------------------------------- controller

void CliSession::startCoordinator()
{
    m_app = std::make_unique<AppBase>();
    AppBase *app = m_app.get();
    m_appThread.setObjectName(QStringLiteral("zrk-coordinator"));
    // The coordinator moves to its thread before the thread starts, and all connections are made
    // before port selection begins, so early signals are not missed.
    app->moveToThread(&m_appThread);
    connect(this, &CliSession::stopTimer, app, &AppBase::stopTimer);
    connect(app, &AppBase::sendTextForInfo, this, &CliSession::onOperatorText);
    // The coordinator's page is set again from m_page whenever it reports a process change.
    connect(app, &AppBase::on_updateProcess, this, [this] { setPage(m_page); });
    connect(app, &AppBase::on_deviceToRun, this, [this] {
        // The window asks the operator; record is the operator's yes.
        const bool wanted = m_command == QLatin1String("record") || m_runConfirmed;
        // Run mode is requested at most once per command, only while working and never after the
        // run has ended.
        if (wanted && m_step == Step::Working && !m_runRequested && !m_runEnded) {
            m_runRequested = true;
            m_out->status(QStringLiteral("Switching the controller to run mode"));
            m_app->getPingHelper()->runDevice();
        }
    });

    ComHelper *com = app->getComHelper();
    connect(com, &ComHelper::needPortSelectAndInform, this, &CliSession::onPortChoice);
    connect(com, &ComHelper::portConnectionStateChange, this, &CliSession::onPortState);

    Device *device = app->getDevice();
    connect(device, &Device::deviceConnectionStateChanged, this, &CliSession::onDeviceState);
    // Each answer to the device model's reads ends in one of these.
    connect(device, &Device::ui_fillPwmInParams, this, &CliSession::checkReady);
    connect(device, &Device::ui_fillMotionParams, this, &CliSession::checkReady);
    connect(device, &Device::ui_fillMotorName, this, &CliSession::checkReady);
    connect(device, &Device::ui_changeUserMotorParams, this, &CliSession::checkReady);
    connect(device, &Device::ui_fillMotorHours, this, &CliSession::checkReady);
    connect(device, &Device::ui_readFailed, this, &CliSession::checkReady);

    ParamsHelper *params = app->getSetHelper();
    connect(params, &ParamsHelper::fillResistances, this, &CliSession::reportResistances);
    connect(params, &ParamsHelper::fillData, this, &CliSession::reportRunData);
    connect(params, &ParamsHelper::fillErrors, this, &CliSession::reportErrors);
    connect(params, &ParamsHelper::errorLogCleared, this, [this](bool cleared) {
        if (m_command != QLatin1String("clear-errors") || m_step != Step::Working)
            return;
        m_clearAnswered = true;
        m_clearOk = cleared;
        // The operator text that follows this signal is then shown as status or as an error,
        // depending on this result.
        m_clearTextPending = true;
    });
    connect(params, &ParamsHelper::deviceNotConnected, this, [this] {
        if (m_step == Step::Working)
            fail(CliOptions::EXIT_NO_DEVICE,
                 QCoreApplication::translate("ParamsHelper", "Device is not connected"));
    });

    UpdateFwHelper *updater = app->getUpdateFwHelper();
    connect(updater, &UpdateFwHelper::on_updateFwState, this, &CliSession::onFwState);
    connect(updater, &UpdateFwHelper::updateProgressBar, this, &CliSession::onFwProgress);
    connect(updater, &UpdateFwHelper::updateEnded, this, &CliSession::onFlashEnded);

    ThreadStarter::start(m_appThread, QThread::InheritPriority);
    com->startPortSelection();
    // The deadline covers the port search and every device read; onControllerReady() stops it.
    m_deadline.start(m_options.waitSeconds() * 1000);
}

void CliSession::setPage(int page)
{
    m_page = page;
    // The page is stored even without a coordinator, so the re-send on a process change uses it.
    if (m_app)
        m_app->changeProcess(uint8_t(page));
}

void CliSession::onPortChoice(QList<PortRecord> ports, bool brovaPorts)
{
    ComHelper *com = m_app->getComHelper();
    if (ports.isEmpty()) {
        fail(CliOptions::EXIT_NO_DEVICE,
             QCoreApplication::translate("MainWindow", "No port is available"));
        return;
    }
    // A single port, when brovaPorts is false, is opened without asking; anything else needs
    // --port.
    if (ports.size() == 1 && !brovaPorts) {
        com->selectPort(ports.first().portName);
        return;
    }
    QStringList names;
    for (const PortRecord &p : ports)
        names << p.portName;
    // The search is cancelled and the candidate names go into the report before failing, so a
    // caller can pick one.
    com->portSelectionCanceled();
    m_out->set(QStringLiteral("ports"), toJson(names));
    fail(CliOptions::EXIT_NO_DEVICE,
         QStringLiteral("Several ports are available, choose one with --port: %1")
             .arg(names.join(QStringLiteral(", "))));
}

void CliSession::onPortState(QString portName, bool isBrova, bool isConnecting, bool isConnected)
{
    if (isConnected && !portName.isEmpty()) {
        m_portName = portName;
        m_out->set(QStringLiteral("port"), portName);
        m_out->status(QStringLiteral("Port %1 open").arg(portName));
    }
}

void CliSession::onOperatorText(QString text, bool isMsgBox)
{
    m_lastText = text;
    if (m_step == Step::Done)
        return;
    // Texts are routed in this order: restoring after a flash, flashing, a pending clear-errors
    // answer, then the check for repeated text.
    if (m_restoring) {
        m_out->status(text);
        return;
    }
    if (m_flashing) {
        // Once the flash has ended, the next text is treated as its outcome rather than a status
        // line.
        if (m_fwEnded)
            onFlashOutcome(text);
        else
            m_out->status(text);
        return;
    }
    // The answer to clearing the error log was announced just before its text.
    if (m_clearTextPending) {
        m_clearTextPending = false;
        if (m_clearOk)
            m_out->status(text);
        else
            m_out->error(text);
        return;
    }
    // A port that stays busy is retried on every pass of the port search:
    // said once, not at every retry.
    if (text == m_lastShownText)
        return;
    m_lastShownText = text;
    m_out->status(text);
}

void CliSession::onDeviceState(Device_State_e state)
{
    if (m_step == Step::Done)
        return;
    // A confirmed drive or tune reacts only to run mode being entered or the controller being
    // lost; every other state is ignored.
    if (isRunCommand() && m_step == Step::Working && m_runConfirmed) {
        if (state == DEVICE_RUNNING)
            onRunModeEntered();
        else if (state == DEVICE_NONE)
            endRun(CliOptions::EXIT_NO_DEVICE,
                   QCoreApplication::translate("AppBase", "Control signal lost"),
                   QStringLiteral("port lost"));
        return;
    }
    // stop-running ends when the controller reports plain connected after the stop request went
    // out.
    if (m_command == QLatin1String("stop-running") && m_stopSent && state == DEVICE_CONNECTED) {
        m_out->line(QStringLiteral("The controller left run mode"));
        finish(CliOptions::EXIT_DONE);
        return;
    }
    if (m_command == QLatin1String("record") && m_step == Step::Working) {
        // A recording begins on entering run mode and ends early if the controller disappears.
        if (state == DEVICE_RUNNING && !m_recording)
            beginRecording();
        else if (state == DEVICE_NONE && m_recording)
            endRecording(QCoreApplication::translate("AppBase", "Control signal lost"));
        return;
    }
    // Losing the controller fails any working command, except during a flash.
    if (m_step == Step::Working && state == DEVICE_NONE && !m_flashing) {
        fail(CliOptions::EXIT_NO_DEVICE,
             QCoreApplication::translate("AppBase", "Control signal lost"));
        return;
    }
    // The device model asks for its data only after announcing the state.
    QMetaObject::invokeMethod(this, &CliSession::checkReady, Qt::QueuedConnection);
}

void CliSession::checkReady()
{
    // Only while connecting; once the session is ready, later read replies do nothing here.
    if (m_step != Step::Connecting || !m_app)
        return;
    const Device *device = m_app->getDevice();
    const Device_State_e state = device->state();
    // Ready needs a connected or running controller and no pending reads; with two reads
    // outstanding, it keeps waiting until both replies arrive.
    if ((state == DEVICE_CONNECTED || state == DEVICE_RUNNING) && device->pendingItems() == 0)
        onControllerReady();
}

void CliSession::onControllerReady()
{
    m_deadline.stop();
    m_step = Step::Working;
    // The serial goes into the report before the read check, so even a failing report names the
    // controller.
    m_out->controllerSerial(m_app->getDevice()->getSerialNumber());
    // Every read the command relies on is in, or it ends here.
    const QString unread = unreadItemsText(itemsNeeded());
    if (!unread.isEmpty()) {
        fail(CliOptions::EXIT_FAILED, unread);
        return;
    }
    if (m_command == QLatin1String("info"))
        reportInfo();
    else if (m_command == QLatin1String("read") || m_command == QLatin1String("clear-errors"))
        startRead();
    else if (m_command == QLatin1String("flash"))
        startFlash(true);
    else if (m_command == QLatin1String("identify"))
        startIdentify();
    else if (m_command == QLatin1String("settings"))
        runSettings();
    else if (m_command == QLatin1String("record"))
        startRecord();
    else if (isRunCommand())
        startRunCommand();
    else if (m_command == QLatin1String("stop-running"))
        startStopRunning();
}
