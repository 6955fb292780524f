#include "CliSession.h"

#include "app/AppBase.h"
#include "base/AppPaths.h"
#include "base/ThreadStarter.h"
#include "device/Device.h"
#include "device/PingHelper.h"
#include "firmware/UpdateFwHelper.h"
#include "link/ComHelper.h"
#include "motors/DbManager.h"
#include "motors/IdHelper.h"
#include "motors/MotorLibraryFile.h"
#include "params/ParamsHelper.h"
#include "params/SettingsFile.h"
#include "params/SettingsRecord.h"
#include "records/StorageBackWorker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSocketNotifier>

#include <unistd.h>

namespace {

// The coordinator's and the workers' operator texts, compared as they are sent.
QString fwText(const char *text)
{
    return QCoreApplication::translate("UpdateFwHelper", text);
}

QString stateName(Device_State_e state)
{
    switch (state) {
    case DEVICE_CONNECTED:
        return QStringLiteral("idle");
    case DEVICE_RUNNING:
        return QStringLiteral("running");
    case DEVICE_BOOT_RUN:
    case DEVICE_BOOT_CONNECTED:
        return QStringLiteral("bootloader");
    default:
        return QStringLiteral("none");
    }
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

QJsonObject pwmInJson(const SET_PWM_IN_PARAMS &p)
{
    return {{QStringLiteral("pwmLowUs"), int(p.pwmLow) * 10},
            {QStringLiteral("pwmCenterUs"), int(p.pwmCenter) * 10},
            {QStringLiteral("pwmHighUs"), int(p.pwmHigh) * 10},
            {QStringLiteral("deadZonePercent"), int(p.deadZone)},
            {QStringLiteral("pwmType"),
             p.pwmType ? QStringLiteral("Bipolar") : QStringLiteral("Unipolar")},
            {QStringLiteral("controlType"),
             p.controlType ? QStringLiteral("Speed") : QStringLiteral("Voltage")},
            {QStringLiteral("digitalControl"), bool(p.digitalControl)},
            {QStringLiteral("analogControl"), bool(p.analogControl)},
            {QStringLiteral("maxSpeedRpm"), int(p.speedNorm) * 10},
            {QStringLiteral("scalePercent"), int(p.scale)}};
}

QJsonObject motionJson(const SET_MOTION_PARAMS &m)
{
    return {{QStringLiteral("accelerationRpmPerS"), int(m.acceleration) * 100},
            {QStringLiteral("brakeIntensityPercent"), int(m.brakeIntense)},
            {QStringLiteral("brakeEnabled"), bool(m.brakeEnable)},
            {QStringLiteral("reverseDirection"), bool(m.reverseDir)},
            {QStringLiteral("deviceAddress"), int(m.deviceAddress)},
            {QStringLiteral("hardwareAddress"), bool(m.hwAddress)},
            {QStringLiteral("timeToLeave"), int(m.timeToLeave) * 50},
            {QStringLiteral("kp"), double(m.Kp) / 1024.0},
            {QStringLiteral("ki"), double(m.Ki) / 1024.0}};
}

QString pwmInText(const SET_PWM_IN_PARAMS &p)
{
    return QStringLiteral("low %1 us, centre %2 us, high %3 us, dead zone %4 %, %5, %6 control, "
                          "digital %7, analog %8, max speed %9 rpm, scale %10 %")
        .arg(int(p.pwmLow) * 10)
        .arg(int(p.pwmCenter) * 10)
        .arg(int(p.pwmHigh) * 10)
        .arg(int(p.deadZone))
        .arg(p.pwmType ? QStringLiteral("Bipolar") : QStringLiteral("Unipolar"))
        .arg(p.controlType ? QStringLiteral("Speed") : QStringLiteral("Voltage"))
        .arg(onOff(p.digitalControl), onOff(p.analogControl))
        .arg(int(p.speedNorm) * 10)
        .arg(int(p.scale));
}

QString motionText(const SET_MOTION_PARAMS &m)
{
    return QStringLiteral("acceleration %1 rpm/s, brake %2 % (%3), reverse %4, address %5%6, "
                          "time to leave %7, Kp %8, Ki %9")
        .arg(int(m.acceleration) * 100)
        .arg(int(m.brakeIntense))
        .arg(onOff(m.brakeEnable), onOff(m.reverseDir))
        .arg(int(m.deviceAddress))
        .arg(m.hwAddress ? QStringLiteral(" (set by the power board)") : QString())
        .arg(int(m.timeToLeave) * 50)
        .arg(double(m.Kp) / 1024.0, 0, 'f', 3)
        .arg(double(m.Ki) / 1024.0, 0, 'f', 3);
}

QJsonArray toJson(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

} // namespace

CliSession::CliSession(const CliOptions &options, CliOutput *output, QObject *parent)
    : QObject(parent), m_options(options), m_out(output), m_command(options.command())
{
    m_deadline.setSingleShot(true);
    m_opTimer.setSingleShot(true);
    m_recordTimer.setSingleShot(true);
    m_recordTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, &CliSession::onDeadline);
    connect(&m_recordTimer, &QTimer::timeout, this, [this] { endRecording(QString()); });
}

CliSession::~CliSession()
{
    if (m_app) {
        // As the window closes: the tick stops on its own thread before anything
        // it drives goes away.
        Q_EMIT stopTimer();
        QElapsedTimer waited;
        waited.start();
        while (m_app->isTimerRunning() && m_appThread.isRunning() && waited.elapsed() < 5000)
            QThread::msleep(1);
        ThreadStarter::quit(m_appThread);
        ThreadStarter::wait(m_appThread);
        m_app.reset();
    }
    m_storage.reset(); // writes what it still holds
}

void CliSession::finish(int exitCode)
{
    if (m_step == Step::Done)
        return;
    m_step = Step::Done;
    m_deadline.stop();
    m_opTimer.stop();
    m_recordTimer.stop();
    m_settingsCheck.stop();
    m_restoreLimit.stop();
    m_out->finish(exitCode);
    Q_EMIT finished(exitCode);
}

void CliSession::fail(int exitCode, const QString &message)
{
    if (m_step == Step::Done)
        return;
    m_out->error(message);
    finish(exitCode);
}

void CliSession::interrupt()
{
    if (m_recording) {
        endRecording(QStringLiteral("Interrupted"));
        return;
    }
    fail(CliOptions::EXIT_FAILED, QStringLiteral("Interrupted"));
}

void CliSession::start()
{
    if (m_command == QLatin1String("ports")) {
        runPorts();
    } else if (m_command == QLatin1String("library")) {
        runLibrary();
    } else {
        if (m_command == QLatin1String("flash")) {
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

// ---------------------------------------------------------------- ports

void CliSession::runPorts()
{
    QJsonArray list;
    const QList<PortRecord> ports = PortLister::availablePorts();
    for (const PortRecord &p : ports) {
        // The maker's adapter, recognised as the port manager does.
        const bool adapter = p.serialNumber.startsWith(QLatin1String("AE"));
        m_out->line(QStringLiteral("%1%2\t%3\t%4\t%5")
                        .arg(p.portName, adapter ? QStringLiteral(" (adapter)") : QString(),
                             p.systemLocation, p.serialNumber, p.description));
        list.append(QJsonObject{{QStringLiteral("name"), p.portName},
                                {QStringLiteral("location"), p.systemLocation},
                                {QStringLiteral("serialNumber"), p.serialNumber},
                                {QStringLiteral("description"), p.description},
                                {QStringLiteral("adapter"), adapter}});
    }
    m_out->set(QStringLiteral("ports"), list);
    if (ports.isEmpty()) {
        fail(CliOptions::EXIT_NO_DEVICE,
             QCoreApplication::translate("MainWindow", "No port is available"));
        return;
    }
    finish(CliOptions::EXIT_DONE);
}

// ---------------------------------------------------------------- library

void CliSession::runLibrary()
{
    DbManager db(nullptr, AppPaths::subDirectory(QStringLiteral("ZRK_Db")));
    if (!db.isOpen()) {
        fail(CliOptions::EXIT_FAILED,
             QStringLiteral("The motor database cannot be opened: %1").arg(db.databaseFile()));
        return;
    }
    const QStringList args = m_options.arguments();
    const QString sub = args.first();
    QStringList names, dates;
    if (!db.getAllMotors(&names, &dates)) {
        fail(CliOptions::EXIT_FAILED, QStringLiteral("The motor library cannot be read"));
        return;
    }
    auto requireMotor = [&](const QString &name) {
        if (names.contains(name))
            return true;
        fail(CliOptions::EXIT_FAILED, QStringLiteral("No motor named %1 in the library").arg(name));
        return false;
    };

    if (sub == QLatin1String("list")) {
        QVector<MOTOR_TOTAL> motors;
        if (!db.getMotorsParams(names, &motors)) {
            fail(CliOptions::EXIT_FAILED, QStringLiteral("The motor library cannot be read"));
            return;
        }
        QJsonArray list;
        for (int i = 0; i < names.size(); ++i) {
            const MOTOR_TOTAL &m = motors.at(i);
            m_out->line(QStringLiteral("%1\t%2\tRs %3 ohm, Ls_d %4 H, Ls_q %5 H, flux %6 V/Hz, "
                                       "%7 pole pairs, max current %8 A")
                            .arg(names.at(i), dates.at(i))
                            .arg(double(m.Rs), 0, 'g', 6)
                            .arg(double(m.Ls_d), 0, 'g', 6)
                            .arg(double(m.Ls_q), 0, 'g', 6)
                            .arg(double(m.Flux), 0, 'g', 6)
                            .arg(int(m.polePairs))
                            .arg(double(m.maxMotorCurrent) / 10.0, 0, 'f', 1));
            list.append(
                QJsonObject{{QStringLiteral("name"), names.at(i)},
                            {QStringLiteral("date"), dates.at(i)},
                            {QStringLiteral("rs"), double(m.Rs)},
                            {QStringLiteral("lsD"), double(m.Ls_d)},
                            {QStringLiteral("lsQ"), double(m.Ls_q)},
                            {QStringLiteral("flux"), double(m.Flux)},
                            {QStringLiteral("polePairs"), int(m.polePairs)},
                            {QStringLiteral("maxCurrentA"), double(m.maxMotorCurrent) / 10.0}});
        }
        m_out->set(QStringLiteral("motors"), list);
        finish(CliOptions::EXIT_DONE);
        return;
    }
    if (sub == QLatin1String("export")) {
        const QString file = args.at(1);
        QStringList chosen = args.mid(2);
        QStringList chosenDates;
        if (chosen.isEmpty())
            chosen = names;
        for (const QString &name : chosen) {
            if (!requireMotor(name))
                return;
            chosenDates << dates.at(names.indexOf(name));
        }
        if (chosen.isEmpty()) {
            fail(CliOptions::EXIT_FAILED, QStringLiteral("The motor library is empty"));
            return;
        }
        const MotorLibraryFile::Result r =
            MotorLibraryFile::exportMotors(&db, file, chosen, chosenDates);
        if (!r.ok) {
            fail(CliOptions::EXIT_FAILED, r.message);
            return;
        }
        m_out->line(QStringLiteral("%1 motors written to %2").arg(chosen.size()).arg(file));
        m_out->set(QStringLiteral("file"), QFileInfo(file).absoluteFilePath());
        m_out->set(QStringLiteral("motors"), toJson(chosen));
        finish(CliOptions::EXIT_DONE);
        return;
    }
    if (sub == QLatin1String("import")) {
        const QString file = args.at(1);
        const MotorLibraryFile::Result r =
            MotorLibraryFile::importMotors(&db, file, m_options.overwrite());
        if (!r.ok) {
            fail(CliOptions::EXIT_FAILED, r.message);
            return;
        }
        QStringList after, afterDates;
        db.getAllMotors(&after, &afterDates);
        m_out->line(
            QStringLiteral("%1 imported; the library holds %2 motors").arg(file).arg(after.size()));
        m_out->set(QStringLiteral("file"), QFileInfo(file).absoluteFilePath());
        m_out->set(QStringLiteral("motors"), toJson(after));
        finish(CliOptions::EXIT_DONE);
        return;
    }
    if (sub == QLatin1String("rename")) {
        const QString from = args.at(1);
        const QString to = args.at(2);
        if (!requireMotor(from))
            return;
        if (!db.renameMotor(from, to)) {
            fail(CliOptions::EXIT_FAILED,
                 QCoreApplication::translate("AppBase", "This name exists or is not valid"));
            return;
        }
        m_out->line(QStringLiteral("%1 renamed to %2").arg(from, to));
        m_out->set(QStringLiteral("name"), to);
        finish(CliOptions::EXIT_DONE);
        return;
    }
    // remove
    const QString name = args.at(1);
    if (!requireMotor(name))
        return;
    if (!db.removeMotor(name)) {
        fail(CliOptions::EXIT_FAILED, QStringLiteral("%1 cannot be removed").arg(name));
        return;
    }
    m_out->line(QStringLiteral("%1 removed").arg(name));
    m_out->set(QStringLiteral("removed"), name);
    finish(CliOptions::EXIT_DONE);
}

// ---------------------------------------------------------------- controller

void CliSession::startCoordinator()
{
    m_app = std::make_unique<AppBase>();
    AppBase *app = m_app.get();
    m_appThread.setObjectName(QStringLiteral("zrk-coordinator"));
    app->moveToThread(&m_appThread);
    connect(this, &CliSession::stopTimer, app, &AppBase::stopTimer);
    connect(app, &AppBase::sendTextForInfo, this, &CliSession::onOperatorText);
    connect(app, &AppBase::on_updateProcess, this, [this] { setPage(m_page); });
    connect(app, &AppBase::on_deviceToRun, this, [this] {
        // The window asks the operator; record is the operator's yes.
        if (m_command == QLatin1String("record") && m_step == Step::Working && !m_runRequested) {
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

    ParamsHelper *params = app->getSetHelper();
    connect(params, &ParamsHelper::fillResistances, this, &CliSession::reportResistances);
    connect(params, &ParamsHelper::fillData, this, &CliSession::reportRunData);
    connect(params, &ParamsHelper::fillErrors, this, &CliSession::reportErrors);

    UpdateFwHelper *updater = app->getUpdateFwHelper();
    connect(updater, &UpdateFwHelper::on_updateFwState, this, &CliSession::onFwState);
    connect(updater, &UpdateFwHelper::updateProgressBar, this, &CliSession::onFwProgress);

    ThreadStarter::start(m_appThread, QThread::InheritPriority);
    com->startPortSelection();
    m_deadline.start(m_options.waitSeconds() * 1000);
}

void CliSession::setPage(int page)
{
    m_page = page;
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
    if (ports.size() == 1 && !brovaPorts) {
        com->selectPort(ports.first().portName);
        return;
    }
    QStringList names;
    for (const PortRecord &p : ports)
        names << p.portName;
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
    if (m_restoring) {
        m_out->status(text);
        return;
    }
    if (m_flashing) {
        if (m_fwEnded ||
            text == fwText("The device is running. Please restart to update the firmware."))
            onFlashOutcome(text);
        else
            m_out->status(text);
        return;
    }
    const QString notConnected =
        QCoreApplication::translate("ParamsHelper", "Device is not connected");
    if (m_command == QLatin1String("clear-errors") && m_step == Step::Working) {
        if (text == QCoreApplication::translate("ParamsHelper", "Error log was cleared")) {
            m_clearAnswered = true;
            m_clearOk = true;
            m_out->status(text);
            return;
        }
        if (text ==
            QCoreApplication::translate("ParamsHelper", "Problem with clearing of error log")) {
            m_clearAnswered = true;
            m_out->error(text);
            return;
        }
    }
    if (m_step == Step::Working && text == notConnected) {
        fail(CliOptions::EXIT_NO_DEVICE, text);
        return;
    }
    m_out->status(text);
}

void CliSession::onDeviceState(Device_State_e state)
{
    if (m_step == Step::Done)
        return;
    if (m_command == QLatin1String("record") && m_step == Step::Working) {
        if (state == DEVICE_RUNNING && !m_recording)
            beginRecording();
        else if (state == DEVICE_NONE && m_recording)
            endRecording(QCoreApplication::translate("AppBase", "Control signal lost"));
        return;
    }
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
    if (m_step != Step::Connecting || !m_app)
        return;
    const Device *device = m_app->getDevice();
    const Device_State_e state = device->state();
    if ((state == DEVICE_CONNECTED || state == DEVICE_RUNNING) && device->pendingItems() == 0)
        onControllerReady();
}

void CliSession::onDeadline()
{
    if (m_step != Step::Connecting)
        return;
    const Device_State_e state = m_app->getDevice()->state();
    if (state == DEVICE_CONNECTED || state == DEVICE_RUNNING) {
        // Found, but not every read answered: go on with what is known.
        m_out->status(QStringLiteral("Not every setting of the controller could be read"));
        onControllerReady();
        return;
    }
    const bool portOpen = m_app->getComHelper()->isConnected();
    if (m_command == QLatin1String("flash") && portOpen) {
        // A controller without working firmware: its bootloader answers at power-on.
        m_out->status(QStringLiteral("No controller answered on %1: power it on now to reach "
                                     "its bootloader")
                          .arg(m_portName));
        m_step = Step::Working;
        startFlash(false);
        return;
    }
    if (!portOpen) {
        fail(CliOptions::EXIT_NO_DEVICE,
             m_lastText.isEmpty()
                 ? QCoreApplication::translate("MainWindow", "No port is available")
                 : m_lastText);
        return;
    }
    fail(CliOptions::EXIT_NO_DEVICE,
         QStringLiteral("No Device: no controller answered on %1 within %2 s")
             .arg(m_portName)
             .arg(m_options.waitSeconds()));
}

void CliSession::onControllerReady()
{
    m_deadline.stop();
    m_step = Step::Working;
    if (m_command == QLatin1String("info"))
        reportInfo();
    else if (m_command == QLatin1String("read") || m_command == QLatin1String("clear-errors"))
        startRead();
    else if (m_command == QLatin1String("flash"))
        startFlash(true);
    else if (m_command == QLatin1String("identify"))
        startIdentify();
    else if (m_command == QLatin1String("settings"))
        m_options.arguments().first() == QLatin1String("export") ? exportSettings()
                                                                 : importSettings();
    else if (m_command == QLatin1String("record"))
        startRecord();
}

// ---------------------------------------------------------------- info

void CliSession::reportInfo()
{
    const Device *d = m_app->getDevice();
    const Device_FW_s fw = d->firmware();
    const QString firmware = QStringLiteral("%1.%2.%3").arg(fw.fw_h).arg(fw.fw_m).arg(fw.fw_l);
    const QString motor = d->motorName();
    const uint32_t seconds = d->motorHours();
    const QString hours = QStringLiteral("%1 h %2 min")
                              .arg(seconds / 3600)
                              .arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'));
    const SET_PWM_IN_PARAMS pwm = d->pwmInParams();
    const SET_MOTION_PARAMS motion = d->motionParams();

    m_out->line(QStringLiteral("Port:            %1").arg(m_portName));
    m_out->line(QStringLiteral("Serial number:   %1").arg(d->getSerialNumber()));
    m_out->line(QStringLiteral("Firmware:        %1").arg(firmware));
    m_out->line(QStringLiteral("Hardware build:  %1").arg(d->hwBuild()));
    m_out->line(QStringLiteral("Address:         %1").arg(d->deviceAddress()));
    m_out->line(QStringLiteral("State:           %1").arg(stateName(d->state())));
    m_out->line(
        QStringLiteral("Motor:           %1").arg(motor.isEmpty() ? QStringLiteral("-") : motor));
    m_out->line(QStringLiteral("Motor hours:     %1 (%2 s)").arg(hours).arg(seconds));
    m_out->line(QStringLiteral("PWM input:       %1").arg(pwmInText(pwm)));
    m_out->line(QStringLiteral("Motion:          %1").arg(motionText(motion)));

    m_out->set(QStringLiteral("serialNumber"), double(d->getSerialNumber()));
    m_out->set(QStringLiteral("firmware"), firmware);
    m_out->set(QStringLiteral("hardwareBuild"), double(d->hwBuild()));
    m_out->set(QStringLiteral("address"), int(d->deviceAddress()));
    m_out->set(QStringLiteral("state"), stateName(d->state()));
    m_out->set(QStringLiteral("motor"), motor);
    m_out->set(QStringLiteral("motorSeconds"), double(seconds));
    m_out->set(QStringLiteral("pwmInput"), pwmInJson(pwm));
    m_out->set(QStringLiteral("motion"), motionJson(motion));
    finish(CliOptions::EXIT_DONE);
}

// ---------------------------------------------------------------- reads

void CliSession::startRead()
{
    setPage(1); // the ESC settings page, whose reads these are
    ParamsHelper *params = m_app->getSetHelper();
    const QString what = m_options.arguments().value(0);
    if (m_command == QLatin1String("clear-errors"))
        params->clearErrorLog();
    else if (what == QLatin1String("resistances"))
        params->readResistance();
    else if (what == QLatin1String("run-data"))
        params->readDataLog();
    else
        params->readErrorLog();
    // The exchange itself gives up silently; the command does not.
    connect(&m_opTimer, &QTimer::timeout, this, [this] {
        fail(CliOptions::EXIT_FAILED, QStringLiteral("The controller did not answer"));
    });
    m_opTimer.start(5000);
}

void CliSession::reportResistances(RESISTANCE r)
{
    if (m_step != Step::Working || m_command != QLatin1String("read"))
        return;
    const std::pair<const char *, float> rows[] = {
        {"Phase A", r.phaseA}, {"Phase B", r.phaseB}, {"Phase C", r.phaseC}, {"Global", r.global}};
    QJsonObject json;
    for (const auto &row : rows) {
        m_out->line(QStringLiteral("%1: %2 ohm")
                        .arg(QLatin1String(row.first))
                        .arg(double(row.second), 0, 'f', 6));
        json.insert(QString::fromLatin1(row.first), double(row.second));
    }
    m_out->set(QStringLiteral("resistances"), json);
    finish(CliOptions::EXIT_DONE);
}

void CliSession::reportRunData(RUN_DATA d)
{
    if (m_step != Step::Working || m_command != QLatin1String("read"))
        return;
    m_out->line(QStringLiteral("Max temp ESC: %1 \u00b0C").arg(ParamsTypes::maxTempEscCelsius(d)));
    m_out->line(
        QStringLiteral("Max temp Motor: %1 \u00b0C").arg(ParamsTypes::maxTempMotorCelsius(d)));
    m_out->line(QStringLiteral("Avg current: %1 A").arg(ParamsTypes::avgCurrentAmps(d), 0, 'f', 1));
    m_out->line(
        QStringLiteral("Max current: %1 A").arg(ParamsTypes::peakCurrentAmps(d), 0, 'f', 1));
    m_out->set(QStringLiteral("runData"),
               QJsonObject{{QStringLiteral("maxTempEscC"), ParamsTypes::maxTempEscCelsius(d)},
                           {QStringLiteral("maxTempMotorC"), ParamsTypes::maxTempMotorCelsius(d)},
                           {QStringLiteral("avgCurrentA"), ParamsTypes::avgCurrentAmps(d)},
                           {QStringLiteral("maxCurrentA"), ParamsTypes::peakCurrentAmps(d)}});
    finish(CliOptions::EXIT_DONE);
}

void CliSession::reportErrors(ERROR_WARN_LOG log)
{
    if (m_step != Step::Working)
        return;
    const bool clearing = m_command == QLatin1String("clear-errors");
    if (!clearing && m_command != QLatin1String("read"))
        return;
    const struct
    {
        const char *title;
        const char *key;
        uint32_t errors;
        uint32_t warnings;
    } boxes[] = {{"Last Errors", "last", log.lastErrors, log.lastWarnings},
                 {"Previous Errors", "previous", log.prevErrors, log.prevWarnings},
                 {"All Errors", "all", log.allErrors, log.allWarnings}};
    QJsonObject json;
    for (const auto &box : boxes) {
        m_out->line(QString::fromLatin1(box.title));
        if (box.errors != 0) {
            m_out->line(QStringLiteral("  Errors (0x%1)").arg(box.errors, 0, 16));
            for (const QString &name : ParamsTypes::errorNames(box.errors))
                m_out->line(QStringLiteral("    ") + name);
        }
        if (box.warnings != 0) {
            m_out->line(QStringLiteral("  Warns (0x%1)").arg(box.warnings, 0, 16));
            for (const QString &name : ParamsTypes::warningNames(box.warnings))
                m_out->line(QStringLiteral("    ") + name);
        }
        if (box.errors == 0 && box.warnings == 0)
            m_out->line(QStringLiteral("  none"));
        json.insert(
            QLatin1String(box.key),
            QJsonObject{
                {QStringLiteral("errors"), double(box.errors)},
                {QStringLiteral("errorNames"), toJson(ParamsTypes::errorNames(box.errors))},
                {QStringLiteral("warnings"), double(box.warnings)},
                {QStringLiteral("warningNames"), toJson(ParamsTypes::warningNames(box.warnings))}});
    }
    m_out->set(QStringLiteral("errorLog"), json);
    if (clearing) {
        m_out->set(QStringLiteral("cleared"), m_clearOk);
        if (!m_clearAnswered) {
            fail(CliOptions::EXIT_FAILED, QStringLiteral("The controller did not answer"));
            return;
        }
        finish(m_clearOk ? CliOptions::EXIT_DONE : CliOptions::EXIT_FAILED);
        return;
    }
    finish(CliOptions::EXIT_DONE);
}

// ---------------------------------------------------------------- settings

void CliSession::exportSettings()
{
    const Device *d = m_app->getDevice();
    const QString file = QFileInfo(m_options.arguments().at(1)).absoluteFilePath();
    MOTOR_TOTAL motor{};
    const QString motorName = d->motorName();
    if (!motorName.isEmpty())
        m_app->getDbManager()->getMotorParams(motorName, &motor);
    const SettingsRecord record =
        SettingsRecord::fromDevice(d->pwmInParams(), d->motionParams(), motorName, motor);
    const QByteArray text = SettingsFile::write(record);
    // Written aside and renamed over the old file only once complete.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered) ||
        out.write(text) != text.size() || !out.commit()) {
        fail(CliOptions::EXIT_FAILED,
             QCoreApplication::translate("MainWindow", "File saving failed!") + QLatin1Char(' ') +
                 file + QStringLiteral(": ") + out.errorString());
        return;
    }
    m_out->line(QCoreApplication::translate("MainWindow", "Settings are exported.") +
                QLatin1Char(' ') + file);
    m_out->set(QStringLiteral("file"), file);
    m_out->set(QStringLiteral("motor"), motorName);
    finish(CliOptions::EXIT_DONE);
}

void CliSession::importSettings()
{
    const QString file = QFileInfo(m_options.arguments().at(1)).absoluteFilePath();
    m_out->set(QStringLiteral("file"), file);
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        fail(CliOptions::EXIT_FAILED,
             QCoreApplication::translate("MainWindow", "File opening failed!") + QLatin1Char(' ') +
                 file);
        return;
    }
    // One byte past the limit is enough to know the file is too large.
    const SettingsFile::ReadResult result = SettingsFile::read(in.read(SettingsFile::MAX_SIZE + 1));
    in.close();
    if (!result.ok() || (result.present == 0 && !result.hasMotorParams && !result.hasMotorName)) {
        fail(CliOptions::EXIT_FAILED,
             QCoreApplication::translate("MainWindow", "File not contain settings!"));
        return;
    }

    const Device *d = m_app->getDevice();
    const SettingsRecord before = SettingsRecord::fromDevice(d->pwmInParams(), d->motionParams());
    SettingsRecord record = before;
    // Only the file's values are brought into range: the controller's own stay as they are.
    const int clamped = result.applyTo(record);
    if (clamped > 0) {
        m_out->status(QCoreApplication::translate(
            "MainWindow", "%n imported value(s) out of range, set to the nearest allowed", "",
            clamped));
    }
    m_out->set(QStringLiteral("clamped"), clamped);

    // The motor goes into the library as the window stores it.
    if (result.hasMotorParams && !isEmptyMotor(result.motor)) {
        MOTOR_TOTAL motor = result.motor;
        const QString name = m_app->getDbManager()->findMotor(
            &motor, result.hasMotorName ? result.motorName : QString());
        if (name.isNull()) {
            fail(CliOptions::EXIT_FAILED,
                 QCoreApplication::translate("MainWindow", "Problem with database!"));
            return;
        }
        m_out->set(QStringLiteral("motor"), name);
        m_out->status(QStringLiteral("Motor %1 is in the library").arg(name));
        // Set on the controller as the motor page does, unless it is the one it has.
        if (name != d->motorName()) {
            IdHelper *id = m_app->getIdHelper();
            connect(id, &IdHelper::requestStateChanged, this, [this](int state, int error) {
                if (!m_motorToConfirm)
                    return;
                if (state == IdHelper::REQ_IDLE) {
                    m_motorToConfirm = false;
                    checkSettingsStored();
                } else if (state == IdHelper::REQ_ENDED) {
                    fail(CliOptions::EXIT_FAILED,
                         QCoreApplication::translate("MotorPage", "Problem. Motor is not set!"));
                }
            });
            m_motorToConfirm = true;
            if (!id->motorParamsSet(name)) {
                fail(CliOptions::EXIT_FAILED,
                     QCoreApplication::translate("MotorPage", "Problem. Motor is not set!"));
                return;
            }
        }
        m_out->set(QStringLiteral("motorWritten"), m_motorToConfirm);
    }

    // Only what differs from the controller's words is written.
    setPage(1); // the ESC settings page: its countdown sends the words
    ParamsHelper *params = m_app->getSetHelper();
    m_pwmToConfirm = !record.samePwmIn(before);
    m_motionToConfirm = !record.sameMotion(before);
    connect(params, &ParamsHelper::device_setPwmInParams, this, [this] {
        m_pwmToConfirm = false;
        checkSettingsStored();
    });
    connect(params, &ParamsHelper::device_setMotionParams, this, [this] {
        m_motionToConfirm = false;
        checkSettingsStored();
    });
    m_out->set(QStringLiteral("pwmInputWritten"), m_pwmToConfirm);
    m_out->set(QStringLiteral("motionWritten"), m_motionToConfirm);
    if (m_pwmToConfirm) {
        params->setPwmInParams(uint16_t(record.pwmLow), uint16_t(record.pwmCenter),
                               uint16_t(record.pwmHigh), uint16_t(record.deadZone),
                               record.pwmType != 0, record.controlType != 0, record.digitalControl,
                               record.analogControl, uint16_t(record.speedNorm), record.scale);
    }
    if (m_motionToConfirm) {
        params->setMotionParams(uint16_t(SettingsRecord::accelerationSlider(record.acceleration)),
                                uint16_t(qMax(0, record.brakeIntensity)), record.brakeEnable,
                                record.reverseDir, uint8_t(record.deviceAddress), record.hwAddress,
                                uint16_t(record.timeToLeave), float(record.kp), float(record.ki));
    }
    // The exchange reports a refusal or silence only by going idle unconfirmed.
    m_settingsCheck.setInterval(200);
    connect(&m_settingsCheck, &QTimer::timeout, this, &CliSession::checkSettingsStored);
    m_settingsCheck.start();
    connect(&m_opTimer, &QTimer::timeout, this, [this] {
        fail(CliOptions::EXIT_FAILED,
             QStringLiteral("The controller did not confirm the settings"));
    });
    m_opTimer.start(30000);
    checkSettingsStored();
}

void CliSession::checkSettingsStored()
{
    if (m_step != Step::Working)
        return;
    if (!m_pwmToConfirm && !m_motionToConfirm && !m_motorToConfirm) {
        m_settingsCheck.stop();
        m_out->line(QStringLiteral("Settings of %1 stored on the controller")
                        .arg(m_options.arguments().at(1)));
        const Device *d = m_app->getDevice();
        m_out->set(QStringLiteral("pwmInput"), pwmInJson(d->pwmInParams()));
        m_out->set(QStringLiteral("motion"), motionJson(d->motionParams()));
        finish(CliOptions::EXIT_DONE);
        return;
    }
    if (!m_pwmToConfirm && !m_motionToConfirm)
        return; // the motor's answer ends it
    // Idle twice in a row: the confirmation, queued just after, had its chance.
    if (m_app->getSetHelper()->isRunning()) {
        m_idleChecks = 0;
        return;
    }
    if (++m_idleChecks >= 2) {
        m_settingsCheck.stop();
        fail(CliOptions::EXIT_FAILED, QStringLiteral("The controller did not store the settings"));
    }
}

// ---------------------------------------------------------------- identify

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

// ---------------------------------------------------------------- flash

void CliSession::startFlash(bool controllerFound)
{
    m_flashing = true;
    m_fwControllerFound = controllerFound;
    m_fwStartMs = QDateTime::currentMSecsSinceEpoch();
    m_out->set(QStringLiteral("file"), m_fwFile);
    m_out->set(QStringLiteral("bytes"), double(m_fwBytes));
    setPage(4);
    m_app->getUpdateFwHelper()->setVerifyAfterWriting(!m_options.noVerify());
    SettingsBackup *backup = m_app->getSettingsBackup();
    connect(backup, &SettingsBackup::backupInfo, this, [this](const QString &text, bool failed) {
        m_backupStopped = failed && !m_options.noBackup();
        if (m_backupStopped)
            m_out->error(text);
        else
            m_out->status(text);
    });
    m_app->startFwUpdate(m_fwFile, m_options.noBackup());
    m_out->set(QStringLiteral("backup"), backup->backupPath());
    if (m_backupStopped) {
        m_out->set(QStringLiteral("result"), QStringLiteral("No settings backup"));
        finish(CliOptions::EXIT_FAILED);
        return;
    }
    // The update has limits of its own on every step; this only guards against silence.
    connect(&m_opTimer, &QTimer::timeout, this,
            [this] { fail(CliOptions::EXIT_FAILED, QStringLiteral("The update did not finish")); });
    m_opTimer.start(30 * 60 * 1000);
}

void CliSession::onFwState(QString text, bool showProgress, bool showRestart, bool enableUpdate)
{
    if (!m_flashing || m_step == Step::Done)
        return;
    // Writing and reading back share one bar: the updater's percentage covers both.
    const bool transfer =
        text == fwText("Firmware writing") || text == fwText("Firmware verifying");
    if (m_fwWriting && !transfer)
        m_out->endProgress();
    m_out->status(text);
    if (text == fwText("Firmware writing")) {
        m_fwWriting = true;
        m_fwWriteStartMs = QDateTime::currentMSecsSinceEpoch();
        const bool verify = m_app->getUpdateFwHelper()->verifyAfterWriting();
        m_out->startProgress(verify ? 2 * m_fwBytes : m_fwBytes);
    }
    if (enableUpdate) {
        m_fwEnded = true;
        m_fwSucceeded = text == fwText("Updating finish");
    }
}

void CliSession::onFwProgress(int value, int min, int max, QString format)
{
    if (m_fwWriting && !m_fwEnded && min == 0 && max == 100)
        m_out->progress(value);
}

void CliSession::onFlashOutcome(const QString &text)
{
    m_out->endProgress();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const double seconds = (now - m_fwStartMs) / 1000.0;
    m_out->set(QStringLiteral("seconds"), seconds);
    if (m_fwWriting)
        m_out->set(QStringLiteral("writeSeconds"), (now - m_fwWriteStartMs) / 1000.0);
    if (m_fwEnded && m_fwSucceeded) {
        m_out->line(QStringLiteral("%1: %2 bytes in %3 s")
                        .arg(text)
                        .arg(m_fwBytes)
                        .arg(seconds, 0, 'f', 1));
        m_out->set(QStringLiteral("result"), text);
        if (m_options.restoreSettings()) {
            restoreAfterFlash();
            return;
        }
        finish(CliOptions::EXIT_DONE);
        return;
    }
    static const QRegularExpression codePattern(QStringLiteral("Error 0x([0-9a-fA-F]+)"));
    const QRegularExpressionMatch match = codePattern.match(text);
    if (match.hasMatch())
        m_out->set(QStringLiteral("errorCode"), QStringLiteral("0x") + match.captured(1));
    m_out->set(QStringLiteral("result"), text);
    // A bootloader that never answered, with no controller seen before, is no controller.
    const bool noController = !m_fwControllerFound && text == fwText("Device was not connected");
    fail(noController ? CliOptions::EXIT_NO_DEVICE : CliOptions::EXIT_FAILED, text);
}

void CliSession::restoreAfterFlash()
{
    SettingsBackup *backup = m_app->getSettingsBackup();
    m_out->set(QStringLiteral("restored"), false);
    if (backup->backupPath().isEmpty()) {
        fail(CliOptions::EXIT_FAILED, QStringLiteral("No settings backup to restore"));
        return;
    }
    m_restoring = true;
    m_out->status(QStringLiteral("Waiting for the controller to restore its settings"));
    connect(backup, &SettingsBackup::restoreFinished, this, [this](bool ok, const QString &text) {
        if (!m_restoring)
            return;
        m_restoring = false;
        m_restoreLimit.stop();
        m_out->set(QStringLiteral("restored"), ok);
        m_out->set(QStringLiteral("restore"), text);
        if (!ok) {
            fail(CliOptions::EXIT_FAILED, text);
            return;
        }
        m_out->line(text);
        finish(CliOptions::EXIT_DONE);
    });
    auto start = [this, backup] {
        if (m_restoring && backup->restoreOffered())
            backup->restore();
    };
    connect(backup, &SettingsBackup::restoreOffer, this, start);
    m_restoreLimit.setSingleShot(true);
    connect(&m_restoreLimit, &QTimer::timeout, this, [this] {
        if (m_restoring)
            fail(CliOptions::EXIT_FAILED,
                 QStringLiteral("The controller did not answer again after the update"));
    });
    // The controller restarts and its settings are read; the restore has a limit of its own.
    m_restoreLimit.start(60000);
    start();
}

// ---------------------------------------------------------------- record

void CliSession::startRecord()
{
    m_recordSeconds = m_options.arguments().first().toDouble();
    const QString dir =
        QDir(AppPaths::applicationDirectory()).absoluteFilePath(QStringLiteral("ZRK_Records"));
    m_storage = std::make_unique<StorageBackWorker>(dir);
    // A one-off recording: the window's own recording setting stays as it is.
    m_storage->setRecording(true, false);
    connect(m_app->getPingHelper(), &PingHelper::addSample, this, [this](ONLINE_QUANTS_S sample) {
        if (!m_recording)
            return;
        m_storage->addSample(sample);
        ++m_samples;
    });
    connect(&m_opTimer, &QTimer::timeout, this, [this] {
        fail(CliOptions::EXIT_FAILED, QStringLiteral("The controller did not start running"));
    });
    m_opTimer.start(5000);
    setPage(3); // the control page: a connected controller is offered to run
    if (m_app->getDevice()->state() == DEVICE_RUNNING)
        beginRecording();
}

void CliSession::beginRecording()
{
    m_opTimer.stop();
    m_storage->changeFile();
    m_recording = true;
    m_out->status(QStringLiteral("Recording for %1 s").arg(m_recordSeconds));
    m_recordTimer.start(int(m_recordSeconds * 1000));
}

void CliSession::endRecording(const QString &failure)
{
    if (!m_recording || m_step == Step::Done)
        return;
    m_recording = false;
    m_recordTimer.stop();
    m_storage->flush();
    QString file = QDir(m_storage->recordDirectory()).absoluteFilePath(m_storage->fileName());
    const QString out = m_options.outFile();
    if (m_samples > 0 && !out.isEmpty()) {
        const QString target = QFileInfo(out).absoluteFilePath();
        QFile::remove(target);
        if (!QFile::rename(file, target) && !(QFile::copy(file, target) && QFile::remove(file))) {
            fail(CliOptions::EXIT_FAILED,
                 QStringLiteral("The recording cannot be written to %1; it is in %2")
                     .arg(target, file));
            return;
        }
        file = target;
    }
    m_out->set(QStringLiteral("samples"), double(m_samples));
    if (m_samples == 0) {
        fail(CliOptions::EXIT_FAILED, QStringLiteral("No telemetry samples were received"));
        return;
    }
    m_out->set(QStringLiteral("file"), file);
    m_out->line(QStringLiteral("%1 samples written to %2").arg(m_samples).arg(file));
    if (!failure.isEmpty()) {
        fail(CliOptions::EXIT_FAILED, failure);
        return;
    }
    finish(CliOptions::EXIT_DONE);
}
