/*
 * Handles the commands that only read and report: serial ports, controller details, and the
 * resistance, run-data and error-log reads. runPorts and reportInfo answer at once from what is
 * already known. startRead instead starts one exchange on the settings helper and arms a 5 s
 * limit. The matching report slot then receives the answer, and each slot ignores answers unless
 * the session is Working on the command that asked for them. Every path writes text lines, sets
 * JSON keys on m_out and ends in finish or fail.
 */
#include "CliSession.h"

#include "CliFormat.h"

#include "app/AppBase.h"
#include "device/Device.h"
#include "params/ParamsHelper.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

using namespace CliFormat;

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
    // The list is set before the empty check, so a run that finds no ports still reports an empty
    // array.
    m_out->set(QStringLiteral("ports"), list);
    if (ports.isEmpty()) {
        fail(CliOptions::EXIT_NO_DEVICE,
             QCoreApplication::translate("MainWindow", "No port is available"));
        return;
    }
    finish(CliOptions::EXIT_DONE);
}

// ---------------------------------------------------------------- info

void CliSession::reportInfo()
{
    // Every value comes from what the device object already holds, so no exchange is started and
    // the command finishes at once.
    const Device *d = m_app->getDevice();
    const Device_FW_s fw = d->firmware();
    const QString firmware = QStringLiteral("%1.%2.%3").arg(fw.fw_h).arg(fw.fw_m).arg(fw.fw_l);
    const QString motor = d->motorName();
    // The count is in seconds: 7385 s gives 2 h and 5 min, and the minutes are zero-padded to two
    // digits ("2 h 05 min").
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

    // Numbers that may exceed the int range go into the JSON as doubles.
    m_out->set(QStringLiteral("serialNumber"), double(d->getSerialNumber()));
    m_out->set(QStringLiteral("firmware"), firmware);
    m_out->set(QStringLiteral("hardwareBuild"), double(d->hwBuild()));
    m_out->set(QStringLiteral("address"), int(d->deviceAddress()));
    m_out->set(QStringLiteral("state"), stateName(d->state()));
    m_out->set(QStringLiteral("motor"), motorNameJson(motor));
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
    // value(0) gives an empty string when no argument was given, which falls through to the
    // error-log read.
    const QString what = m_options.arguments().value(0);
    // clear-errors is chosen by the command, not its argument, and its outcome is reported by
    // reportErrors together with the log.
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
    // 5 s for the answer; if no report slot has ended the command by then, it fails.
    m_opTimer.start(5000);
}

void CliSession::reportResistances(RESISTANCE r)
{
    // Answers that arrive while another command is working, or after the session is done, are
    // ignored.
    if (m_step != Step::Working || m_command != QLatin1String("read"))
        return;
    const std::pair<const char *, float> rows[] = {
        {"Phase A", r.phaseA}, {"Phase B", r.phaseB}, {"Phase C", r.phaseC}, {"Global", r.global}};
    QJsonObject json;
    for (const auto &row : rows) {
        m_out->line(QStringLiteral("%1: %2 ohm")
                        .arg(QLatin1String(row.first))
                        .arg(double(row.second), 0, 'f', 6));
        // The row titles double as JSON keys, for example "Phase A".
        json.insert(QString::fromLatin1(row.first), double(row.second));
    }
    m_out->set(QStringLiteral("resistances"), json);
    finish(CliOptions::EXIT_DONE);
}

void CliSession::reportRunData(RUN_DATA d)
{
    // The same guard as for resistances: only an answer during a working read command is reported.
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
    // Both read and clear-errors end here; any other command's log answer is ignored.
    if (m_step != Step::Working)
        return;
    const bool clearing = m_command == QLatin1String("clear-errors");
    if (!clearing && m_command != QLatin1String("read"))
        return;
    // One entry per log slot, pairing the printed title and the JSON key with that slot's error
    // and warning bit masks.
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
            // The mask is printed in hex, so errors 20 print as "Errors (0x14)", followed by one
            // line for each name decoded from its bits.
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
        // The JSON keeps both the raw masks and their decoded names, even when a mask is zero.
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
        // The log is still reported, but a clear with no answer recorded counts as a failure. An
        // answer that refused the clear ends with a failed exit code as well.
        if (!m_clearAnswered) {
            fail(CliOptions::EXIT_FAILED, QStringLiteral("The controller did not answer"));
            return;
        }
        finish(m_clearOk ? CliOptions::EXIT_DONE : CliOptions::EXIT_FAILED);
        return;
    }
    finish(CliOptions::EXIT_DONE);
}
