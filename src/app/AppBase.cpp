/*
 * Builds the workers and wires them together, then drives them all from one 50 ms tick. The log
 * and storage writers run on threads of their own and are reached only through signals or queued
 * calls. The other helpers and the device model exchange signals on the coordinator's side;
 * because connection order sets the order of receivers, processAdbMessageObj, watchDogOverflowObj
 * and sendPollAnswer reach IdHelper last. handleTimeout uses the process value to pick which
 * helpers tick. Shutdown goes in steps: stop a running identification, then send a final stop
 * poll, then finishShutDown stops the tick and emits shutDownReady.
 */
#include "AppBase.h"

#include "base/AppPaths.h"
#include "base/Log.h"
#include "device/MetaTypes.h"
#include "base/QueuedCall.h"
#include "base/ThreadStarter.h"
#include "device/PingHelper.h"
#include "device/TelemetryHelper.h"
#include "firmware/UpdateFwHelper.h"
#include "link/ComHelper.h"
#include "motors/DbManager.h"
#include "motors/IdHelper.h"
#include "motors/MotorLibraryFile.h"
#include "records/LogBackWorker.h"
#include "params/ParamsHelper.h"
#include "records/StorageBackWorker.h"
#include "tuning/TestHelper.h"

#include <QDir>
#include <QSettings>
#include <QTimer>

AppBase::AppBase(QObject *parent) : QObject(parent)
{
    // The types are registered before any connection below carries them across threads in a queued
    // call.
    registerZrkMetaTypes();
    // This has to run before DbManager is created, because DbManager is given m_dataDirectory.
    createDirectories();

    m_timer = new QTimer(this);
    // A precise timer keeps the tick close to 50 ms. The shutdown waits count ticks, so their time
    // limits depend on it.
    m_timer->setTimerType(Qt::PreciseTimer);
    // DbManager gets no parent, so the destructor's delete is the only one that frees it.
    m_dbManager = new DbManager(nullptr, m_dataDirectory);
    m_comHelper = new ComHelper(this);
    m_idHelper = new IdHelper(m_dbManager, this);
    m_updateFwHelper = new UpdateFwHelper(this);
    m_telemetryHelper = new TelemetryHelper(this);
    m_paramsHelper = new ParamsHelper(this);
    m_pingHelper = new PingHelper(this);
    m_testHelper = new TestHelper(this);
    {
        const QSettings settings(AppPaths::settingsFile(), QSettings::IniFormat);
        if (settings.value(QLatin1String(TUNING_DIAGNOSTICS_KEY), false).toBool())
            m_testHelper->setDiagnosticsDirectory(
                AppPaths::subDirectory(QStringLiteral("ZRK_Records/tuning")));
    }

    // The worker has no parent because moveToThread refuses an object that has one. It is freed by
    // deleteLater when its thread finishes, not by the destructor.
    m_logWorker = new LogBackWorker;
    m_logWorker->moveToThread(&m_logThread);
    connect(&m_logThread, &QThread::finished, m_logWorker, &QObject::deleteLater);
    // The receiver lives on another thread, so these connections are queued and their arguments
    // are copied across.
    connect(this, &AppBase::createLogFile, m_logWorker, &LogBackWorker::createFile);
    connect(this, &AppBase::closeLogFile, m_logWorker, &LogBackWorker::closeFile);
    connect(this, &AppBase::writeMsgToLogFile, m_logWorker, &LogBackWorker::writeMessage);
    connect(m_logWorker, &LogBackWorker::fileState, this, &AppBase::logFileState);
    m_logThread.setObjectName(QStringLiteral("zrk-log"));
    ThreadStarter::start(m_logThread, QThread::NormalPriority);

    m_storageWorker = new StorageBackWorker(
        QDir(AppPaths::applicationDirectory()).absoluteFilePath(QStringLiteral("ZRK_Records")));
    m_storageWorker->moveToThread(&m_storageThread);
    connect(&m_storageThread, &QThread::finished, m_storageWorker, &QObject::deleteLater);
    connect(m_pingHelper, &PingHelper::addSample, m_storageWorker, &StorageBackWorker::addSample);
    connect(m_pingHelper, &PingHelper::changeFile, m_storageWorker, &StorageBackWorker::changeFile);
    connect(m_storageWorker, &StorageBackWorker::recordingState, this,
            &AppBase::telemetryRecordingState);
    m_storageThread.setObjectName(QStringLiteral("zrk-storage"));
    ThreadStarter::start(m_storageThread, QThread::NormalPriority);

    // Connections in the order of the coordinator's table: within a thread the
    // receivers of one signal run in this order.
    connect(m_timer, &QTimer::timeout, this, &AppBase::handleTimeout);
    connect(m_comHelper, &ComHelper::comPortOpened, this, &AppBase::comPortOpened);
    connect(m_comHelper, &ComHelper::comPortClosed, this, &AppBase::comPortClosed);
    // The same closure reaches AppBase::comPortClosed first and ParamsHelper::linkLost second, in
    // the order they were connected.
    connect(m_comHelper, &ComHelper::comPortClosed, m_paramsHelper, &ParamsHelper::linkLost);
    connect(m_updateFwHelper, &UpdateFwHelper::sendMessageToComPort, m_comHelper,
            &ComHelper::sendMessage);
    connect(m_updateFwHelper, &UpdateFwHelper::watchDogLimitReset, m_comHelper,
            &ComHelper::watchDogLimitReset);
    connect(m_updateFwHelper, &UpdateFwHelper::watchDogLimitSet, m_comHelper,
            &ComHelper::watchDogLimitSet);
    connect(m_pingHelper, &PingHelper::watchDogLimitReset, m_comHelper,
            &ComHelper::watchDogLimitReset);
    connect(m_pingHelper, &PingHelper::watchDogLimitSet, m_comHelper, &ComHelper::watchDogLimitSet);
    connect(m_comHelper, &ComHelper::handleReceivedChar, m_updateFwHelper,
            &UpdateFwHelper::handleReceivedChar);
    // When setBootloaderProtocol fires, the device model switches first and the message stack is
    // cleared second.
    connect(m_updateFwHelper, &UpdateFwHelper::setBootloaderProtocol, &m_device,
            &Device::bootloaderRun);
    connect(m_updateFwHelper, &UpdateFwHelper::setAdbProtocol, &m_device, &Device::deleteDevice);
    connect(m_updateFwHelper, &UpdateFwHelper::setBootloaderProtocol, m_comHelper,
            &ComHelper::clearMessageStack);
    connect(m_updateFwHelper, &UpdateFwHelper::setAdbProtocol, m_comHelper,
            &ComHelper::clearMessageStack);
    connect(m_updateFwHelper, &UpdateFwHelper::finishPoll, m_comHelper,
            &ComHelper::clearMessageStack);
    // finishPoll clears the stack before the device model hears that the bootloader answered.
    connect(m_updateFwHelper, &UpdateFwHelper::finishPoll, &m_device, &Device::bootloaderConnected);
    connect(m_updateFwHelper, &UpdateFwHelper::updateSucceeded, &m_backup,
            &SettingsBackup::updateSucceeded);
    connect(m_pingHelper, &PingHelper::device_createDevice, &m_device, &Device::createDevice);
    connect(m_pingHelper, &PingHelper::device_deleteDevice, &m_device, &Device::deleteDevice);
    connect(m_pingHelper, &PingHelper::device_runDevice, &m_device, &Device::runDevice);
    // The database answers the device model's lookup on the GUI thread, in the call.
    connect(&m_device, &Device::db_findMotor, m_dbManager, &DbManager::findMotor,
            Qt::DirectConnection);
    connect(m_paramsHelper, &ParamsHelper::device_setPwmInParams, &m_device,
            &Device::setPwmInParams);
    connect(m_paramsHelper, &ParamsHelper::device_setMotionParams, &m_device,
            &Device::setMotionParams);
    connect(m_paramsHelper, &ParamsHelper::device_readSettings, &m_device, &Device::readSettings);
    // Saving motion parameters reaches the device model and also tells the tuning that they were
    // stored.
    connect(m_paramsHelper, &ParamsHelper::device_setMotionParams, m_testHelper,
            &TestHelper::motionParamsSaved);

    // Every answer and every silence goes to every worker; each keeps its own.
    connect(m_comHelper, &ComHelper::processAdbMessageObj, m_updateFwHelper,
            &UpdateFwHelper::receiveAdbMessageObj);
    connect(m_comHelper, &ComHelper::processAdbMessageObj, m_pingHelper,
            &PingHelper::receiveAdbMessageObj);
    connect(m_comHelper, &ComHelper::processAdbMessageObj, m_paramsHelper,
            &ParamsHelper::receiveAdbMessageObj);
    // The device model gets every answer as well, after the three helpers above.
    connect(m_comHelper, &ComHelper::processAdbMessageObj, &m_device, &Device::receiveAdbMessageObj);
    connect(m_updateFwHelper, &UpdateFwHelper::answerCorrect, m_comHelper,
            &ComHelper::answerCorrect);
    // Each worker's own signal, so that the link records the right receiver.
    connect(m_updateFwHelper, &UpdateFwHelper::com_sendAdbMessageObj, m_comHelper,
            &ComHelper::sendAdbMessageObj);
    connect(m_paramsHelper, &ParamsHelper::com_sendAdbMessageObj, m_comHelper,
            &ComHelper::sendAdbMessageObj);
    connect(&m_device, &Device::sendAdbMessageObj, m_comHelper, &ComHelper::sendAdbMessageObj);
    connect(m_pingHelper, &PingHelper::com_sendAdbMessageObj, m_comHelper,
            &ComHelper::sendAdbMessageObj);
    // The device model sets the address that ComHelper uses to address later messages.
    connect(&m_device, &Device::setDeviceAddress, m_comHelper, &ComHelper::setAdbAddress);
    connect(m_comHelper, &ComHelper::watchDogOverflowObj, m_paramsHelper,
            &ParamsHelper::watchDogOverflowObj);
    connect(m_comHelper, &ComHelper::watchDogOverflowObj, m_updateFwHelper,
            &UpdateFwHelper::watchDogOverflowObj);
    connect(m_comHelper, &ComHelper::watchDogOverflowObj, m_pingHelper,
            &PingHelper::watchDogOverflowObj);
    connect(m_comHelper, &ComHelper::watchDogOverflowObj, &m_device, &Device::watchDogOverflowObj);

    connect(m_paramsHelper, &ParamsHelper::sendTextForMsgBox, this, &AppBase::receiveTextForMsgBox);
    connect(m_testHelper, &TestHelper::sendTextForMsgBox, this, &AppBase::receiveTextForMsgBox);
    connect(m_updateFwHelper, &UpdateFwHelper::sendTextForMsgBox, this,
            &AppBase::receiveTextForMsgBox);
    connect(m_comHelper, &ComHelper::sendTextForMsgBox, this, &AppBase::receiveTextForMsgBox);
    // Poll answers go to ParamsHelper here; connectIdHelper adds IdHelper as the second receiver.
    connect(m_pingHelper, &PingHelper::sendPollAnswer, m_paramsHelper,
            &ParamsHelper::receivePollAnswer);
    connect(&m_device, &Device::deviceConnectionStateChanged, this, &AppBase::deviceStateChanged);
    connect(&m_device, &Device::deviceConnectionStateChanged, m_paramsHelper,
            &ParamsHelper::deviceConnectionState);
    connect(&m_device, &Device::deviceConnectionStateChanged, m_pingHelper,
            &PingHelper::deviceConnectionState);
    connect(&m_device, &Device::deviceConnectionStateChanged, m_updateFwHelper,
            &UpdateFwHelper::deviceConnectionState);
    connect(&m_device, &Device::deviceConnectionStateChanged, m_testHelper,
            &TestHelper::deviceConnectionState);
    connect(&m_device, &Device::setError, this, &AppBase::setError);
    connect(m_pingHelper, &PingHelper::on_telemetryUpdated, m_testHelper,
            &TestHelper::telemetryUpdated);
    connect(m_testHelper, &TestHelper::setDutyCycle, m_pingHelper, &PingHelper::setDutyCycle);
    connect(&m_device, &Device::setControllerParams, m_testHelper,
            &TestHelper::setControllerParams);
    connect(m_testHelper, &TestHelper::updateControllerParams, &m_device,
            &Device::updateControllerParams);
    connect(m_pingHelper, &PingHelper::resetControl, m_testHelper, &TestHelper::resetControl);
    // An answer to the final stop ends the shutdown only while the tick is waiting for it. Any
    // other finalStopDone, or one that arrives after finishShutDown has reset the counter, is
    // ignored, so shutDownReady is emitted once.
    connect(m_pingHelper, &PingHelper::finalStopDone, this, [this] {
        if (m_shutDownTicks >= 0)
            finishShutDown();
    });
    connect(&m_device, &Device::setMotionParamsDirectly, m_paramsHelper,
            &ParamsHelper::setMotionParamsDirectly);
    connect(m_paramsHelper, &ParamsHelper::updateDeviceAddress, &m_device,
            &Device::updateDeviceAddress);

    // This runs after all the connections above, so IdHelper is the last receiver of each signal
    // it shares with them.
    connectIdHelper();

    // The tick starts only when everything is wired. m_timerRunning tells shutDown whether it must
    // wind anything down.
    m_timer->start(TICK_MS);
    m_timerRunning = true;
}

void AppBase::connectIdHelper()
{
    // The identification log lines go straight to the writer thread without passing through the
    // coordinator.
    connect(m_idHelper, &IdHelper::writeLogMessage, m_logWorker, &LogBackWorker::writeMessage);
    connect(m_idHelper, &IdHelper::deviceDisconnect, &m_device, &Device::deleteDevice);
    connect(m_comHelper, &ComHelper::processAdbMessageObj, m_idHelper,
            &IdHelper::receiveAdbMessageObj);
    connect(m_idHelper, &IdHelper::com_sendAdbMessageObj, m_comHelper,
            &ComHelper::sendAdbMessageObj);
    connect(m_comHelper, &ComHelper::watchDogOverflowObj, m_idHelper,
            &IdHelper::watchDogOverflowObj);
    connect(m_pingHelper, &PingHelper::sendPollAnswer, m_idHelper, &IdHelper::receivePollAnswer);
    connect(&m_device, &Device::deviceConnectionStateChanged, m_idHelper,
            &IdHelper::deviceConnectionState);
    connect(m_idHelper, &IdHelper::updateMotorHours, &m_device, &Device::updateMotorHours);
    connect(m_idHelper, &IdHelper::updateMotorParams, &m_device, &Device::updateMotorParams);
}

AppBase::~AppBase()
{
    // Writers first, so that nothing they still hold is lost; each worker
    // deletes itself when its thread finishes.
    // The quit is queued behind what the writers were already sent, so every
    // line and sample handed over before the shutdown reaches its file.
    QueuedCall::invoke(m_logWorker, [] { QThread::currentThread()->quit(); });
    // The storage writer is only told to quit after the log thread has been waited for.
    ThreadStarter::wait(m_logThread);
    QueuedCall::invoke(m_storageWorker, [] { QThread::currentThread()->quit(); });
    ThreadStarter::wait(m_storageThread);
    // The helpers are children, but deleting one removes it from this object's child list, so
    // QObject's own cleanup will not delete it again.
    delete m_comHelper;
    m_comHelper = nullptr;
    delete m_timer;
    m_timer = nullptr;
    delete m_idHelper;
    m_idHelper = nullptr;
    delete m_updateFwHelper;
    m_updateFwHelper = nullptr;
    delete m_telemetryHelper;
    m_telemetryHelper = nullptr;
    delete m_paramsHelper;
    m_paramsHelper = nullptr;
    delete m_pingHelper;
    m_pingHelper = nullptr;
    delete m_testHelper; // joins its analysis thread
    m_testHelper = nullptr;
    // DbManager has no parent, so this delete is the only one.
    delete m_dbManager;
    m_dbManager = nullptr;
}

void AppBase::createDirectories()
{
    // Absolute paths instead of changing the process's current directory: that
    // is shared by every thread and other writers rely on it staying put.
    const QString home = AppPaths::applicationDirectory();
    // The resolved application directory goes to the log once at start.
    zrkLog("APP_BASE:") << "Address " + home;
    m_logDirectory = AppPaths::subDirectory(QStringLiteral("ZRK_Logs"));
    m_dataDirectory = AppPaths::subDirectory(QStringLiteral("ZRK_Db"));
}

QString AppBase::serialToBase20(uint32_t serial)
{
    // Digits above 9 are lowercase letters. For example, 400 is 20 squared and gives "100", and 21
    // gives "11".
    return QString::number(serial, 20);
}

uint32_t AppBase::deviceSerialNumber() const
{
    return m_device.getSerialNumber();
}

bool AppBase::setMotorParamToDatabase(QString motorName, QString dateTime)
{
    // A copy of the identified values is stored. The operator is told the outcome whether the save
    // worked or not.
    MOTOR_TOTAL motor = m_idHelper->getIdentifiedMotorParams();
    const bool ok = m_dbManager->addMotor(motorName, dateTime, &motor);
    Q_EMIT sendTextForInfo(ok ? tr("Motor was saved to database!") : tr("Problem with database!"),
                           true);
    return ok;
}

bool AppBase::renameMotorInDatabase(QString oldName, QString newName)
{
    const bool ok = m_dbManager->renameMotor(oldName, newName);
    // Only a failure gets a message; a successful rename stays silent.
    if (!ok)
        Q_EMIT sendTextForInfo(tr("This name exists or is not valid"), true);
    return ok;
}

void AppBase::removeMotorInDatabase(QString motorName)
{
    m_dbManager->removeMotor(motorName);
}

void AppBase::getAllMotorParams(QStringList *names, QStringList *dates)
{
    m_dbManager->getAllMotors(names, dates);
}

bool AppBase::exportMotors(QString fileName, QStringList names, QStringList dates, QString *message)
{
    const MotorLibraryFile::Result result =
        MotorLibraryFile::exportMotors(m_dbManager, fileName, names, dates);
    // The message is optional. A null pointer means the caller wants only the flag.
    if (message)
        *message = result.message;
    return result.ok;
}

bool AppBase::importMotors(QString fileName, bool overwrite)
{
    return MotorLibraryFile::importMotors(m_dbManager, fileName, overwrite).ok;
}

void AppBase::setTelemetryRecording(bool on, bool remember)
{
    // The pointer is captured by value. The call runs on the storage thread, queued behind what
    // that thread was already sent.
    StorageBackWorker *worker = m_storageWorker;
    QueuedCall::invoke(worker, [worker, on, remember] { worker->setRecording(on, remember); });
}

void AppBase::requestTelemetryRecordingState()
{
    StorageBackWorker *worker = m_storageWorker;
    QueuedCall::invoke(worker, [worker] { worker->reportRecordingState(); });
}

bool AppBase::deviceIsAvailable() const
{
    // The state is read atomically because the window calls this from the GUI thread while the
    // coordinator updates it from its own thread.
    const Device_State_e state = m_deviceState.load();
    return state == DEVICE_CONNECTED || state == DEVICE_RUNNING;
}

void AppBase::handleTimeout()
{
    // The wait ends early as soon as the identification reports that it stopped. Otherwise the
    // post-decrement counts 10 down to 0, so the stop drive starts on the eleventh tick. While
    // waiting, the rest of the tick still runs.
    if (m_identStopTicks >= 0 &&
        (!m_idHelper->isIdentRunning() || m_identStopTicks-- == 0)) {
        stopDriveForShutDown();
        return;
    }
    // With FINAL_STOP_TICKS 3 the ticks see 3, 2, 1 and 0, so the shutdown gives up on the fourth
    // tick, 200 ms after the poll.
    if (m_shutDownTicks >= 0 && m_shutDownTicks-- == 0) {
        zrkLog("APP_BASE:") << "No answer to the last control poll";
        finishShutDown();
        return;
    }
    m_testHelper->handleTimeout();
    m_comHelper->handleTimeout();
    // The process is read once so the whole tick works from one value, even if the window changes
    // it in the meantime.
    const int process = m_process.load();
    // PingHelper ticks only once a port is open: PROC_IDLE and every process after it.
    if (process > PROC_PORT_SEARCH)
        m_pingHelper->handleTimeout();
    if (process == PROC_ESC_SETTINGS) {
        m_paramsHelper->handleTimeout();
    } else if (process == PROC_CONTROL) {
        // The tuning's gain write waits for its stored mark or reads it back.
        if (m_paramsHelper->isRunning())
            m_paramsHelper->handleTimeout();
    } else if (process == PROC_FIRMWARE) {
        m_updateFwHelper->handleTimeout();
        // A settings restore after the update.
        if (!m_updateFwHelper->updateFwRunning() && m_paramsHelper->isRunning())
            m_paramsHelper->handleTimeout();
    } else if (process == PROC_PORT_LOST) {
        // A lost port switches to searching here and starts the port selection once. The ticks
        // that follow, in PROC_PORT_SEARCH, do not start it again.
        m_process = PROC_PORT_SEARCH;
        m_comHelper->startPortSelection();
    }
    // A failed update still owes its report, whichever page is shown.
    if (process != PROC_FIRMWARE && m_updateFwHelper->restartPending())
        m_updateFwHelper->handleTimeout();
}

void AppBase::changeProcess(uint8_t page)
{
    // This is read atomically because the window calls it from the GUI thread.
    const bool haveDevice = m_deviceState.load() != DEVICE_NONE;
    switch (page) {
    case 0:
    case 1:
    case 2:
        // Without a controller there is nothing to exchange: keep the process.
        if (haveDevice) {
            // Pages 0, 1 and 2 map to PROC_IDLE, PROC_ESC_SETTINGS and PROC_MOTOR. For example,
            // page 2 gives 2 + 2 = 4, and it also refreshes the motor hours.
            m_process = PROC_IDLE + page;
            if (page == 2)
                m_device.updateMotorHours();
        }
        break;
    case 3:
        // The control page is entered even without a controller. A controller that is connected
        // but not yet running is asked to run.
        m_process = PROC_CONTROL;
        if (m_deviceState.load() == DEVICE_CONNECTED)
            Q_EMIT on_deviceToRun();
        break;
    case 4:
        m_process = PROC_FIRMWARE;
        break;
    // Unknown page numbers leave the process as it is.
    default:
        break;
    }
}

bool AppBase::processLocked()
{
    // Returns true, and tells the operator why, when leaving the current page would cut work in
    // progress short.
    switch (m_process.load()) {
    case PROC_ESC_SETTINGS:
        if (m_paramsHelper->isRunning()) {
            Q_EMIT sendTextForInfo(tr("Parameteres are send to the device, now"), false);
            return true;
        }
        break;
    case PROC_MOTOR:
        if (m_idHelper->isIdentRunning()) {
            Q_EMIT sendTextForInfo(tr("Motor identification is still running"), false);
            return true;
        }
        break;
    case PROC_FIRMWARE:
        if (m_updateFwHelper->updateFwRunning()) {
            Q_EMIT sendTextForInfo(tr("Firmware update is still running"), false);
            return true;
        }
        // A restored backup is written from this page's tick: leaving it
        // would hold the words half-written.
        if (m_backup.restoreRunning()) {
            Q_EMIT sendTextForInfo(tr("Parameteres are send to the device, now"), false);
            return true;
        }
        break;
    case PROC_CONTROL:
        // A tuning clears the control flag between its passes: it holds the
        // page for its whole length.
        if ((m_deviceState.load() == DEVICE_RUNNING && m_pingHelper->isAppControlEnabled()) ||
            m_testHelper->isTuning()) {
            Q_EMIT sendTextForInfo(tr("Please disable control first"), true);
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

void AppBase::startFwUpdate(QString path, bool withoutBackup)
{
    // The process moves to the firmware page even when the update does not start here.
    m_process = PROC_FIRMWARE;
    // Only an update that will send the reset needs the settings saved first.
    if (!m_updateFwHelper->updateFwRunning() && m_device.state() != DEVICE_RUNNING &&
        UpdateFwHelper::checkImageFile(path) == FW_ERR_NONE &&
        !m_backup.beforeUpdate(withoutBackup))
        return;
    // This is reached when no backup is needed or beforeUpdate returned true. On false the
    // function has already returned without starting the update.
    m_updateFwHelper->updateFwStart(path);
}

void AppBase::comPortOpened()
{
    // With the port open, the process goes back to idle and the device check is switched on.
    m_process = PROC_IDLE;
    m_pingHelper->deviceCheckActivate(true);
    zrkLog("APP_BASE:") << "Com connected";
    Q_EMIT on_updateProcess();
}

void AppBase::comPortClosed()
{
    zrkLog("APP_BASE:") << "Com disconnected";
    // PROC_PORT_LOST makes the next tick start the port search again.
    m_process = PROC_PORT_LOST;
    m_pingHelper->deviceCheckActivate(false);
}

void AppBase::setError(uint32_t errorCode)
{
    // The code is shown in hex without padding, so 255 appears as "Error: 0xff".
    Q_EMIT sendTextForInfo(tr("Error: 0x") + QString::number(errorCode, 16), true);
}

void AppBase::stopTimer()
{
    m_timer->stop();
    m_timerRunning = false;
}

void AppBase::shutDown()
{
    // A call made while a wait is already counting down is ignored, so the counters are not
    // restarted.
    if (m_shutDownTicks >= 0 || m_identStopTicks >= 0)
        return; // already winding down
    // If the tick never ran or has already stopped, nothing can be sent, so the tool is ready at
    // once.
    if (!m_timerRunning.load()) {
        Q_EMIT shutDownReady();
        return;
    }
    // A controller left in its identification would go on into its next phase
    // with nobody watching: it is stopped as the wizard's Cancel does.
    if (m_idHelper->requestState() >= IdHelper::REQ_RUN_SENT && m_idHelper->isIdentRunning()) {
        zrkLog("APP_BASE:") << "Stopping the identification before the end";
        m_idHelper->identStop();
        // The tick takes it from here and calls stopDriveForShutDown once the identification stops
        // or the wait runs out.
        m_identStopTicks = IDENT_STOP_TICKS;
        return;
    }
    stopDriveForShutDown();
}

void AppBase::stopDriveForShutDown()
{
    // The identification wait is cleared so the tick does not start this step a second time.
    m_identStopTicks = -1;
    m_testHelper->stopTest();
    // When no final stop poll was sent there is nothing to wait for.
    if (!m_pingHelper->sendFinalStop()) {
        finishShutDown();
        return;
    }
    m_shutDownTicks = FINAL_STOP_TICKS;
}

void AppBase::finishShutDown()
{
    // Resetting the counter makes a finalStopDone that arrives late do nothing.
    m_shutDownTicks = -1;
    stopTimer();
    Q_EMIT shutDownReady();
}

void AppBase::receiveTextForMsgBox(QString msg, bool isMsgBox)
{
    Q_EMIT sendTextForInfo(msg, isMsgBox);
}

void AppBase::deviceStateChanged(Device_State_e deviceState)
{
    // The state is stored before the signals below, so any receiver that reads it back already
    // sees the new value.
    m_deviceState = deviceState;
    switch (deviceState) {
    case DEVICE_CONNECTED:
        // The log file is named after the serial number in base 20. It is open only while the
        // state is DEVICE_CONNECTED; both DEVICE_NONE and DEVICE_RUNNING close it.
        Q_EMIT createLogFile(m_logDirectory, serialToBase20(deviceSerialNumber()));
        Q_EMIT on_updateProcess();
        break;
    case DEVICE_NONE:
        Q_EMIT closeLogFile();
        // A lost controller also resets the control page, with code 2.
        Q_EMIT resetControl(tr("Control signal lost"), 2);
        Q_EMIT on_deviceDisconnected();
        break;
    case DEVICE_RUNNING:
        Q_EMIT closeLogFile();
        break;
    default:
        break;
    }
}

void AppBase::logFileState(uint8_t state)
{
    switch (state) {
    // Code 0 means the file was created, and its first line names the controller. Code 1 gets a
    // message box. Code 2, a failed write, gets only an info line.
    case 0:
        Q_EMIT writeMsgToLogFile(QStringLiteral("Connected device ")
                                 + QString::number(deviceSerialNumber()));
        break;
    case 1:
        Q_EMIT sendTextForInfo(tr("Log file is not created"), true);
        break;
    case 2:
        Q_EMIT sendTextForInfo(tr("Data is not written to log file!"), false);
        break;
    default:
        break;
    }
}
