/*
 * Moves controller settings between the controller and a settings file. exportSettings builds a
 * record from the words the device already holds, plus the library parameters of its named motor,
 * and writes it either to a fresh per-serial file or through OutputFile. importSettings reads a
 * file and lays its values over the controller's current ones. It can store the file's motor in
 * the library and set it on the controller, then it writes only the words that differ. The three
 * to-confirm flags are shared state: the confirmation signals clear them, and checkSettingsStored
 * (run by those signals, by a 200 ms timer and once at the start) finishes once all are clear, or
 * fails after repeated idle checks or at the 30 s limit.
 */
#include "CliSession.h"

#include "CliFleet.h"
#include "CliFormat.h"

#include "app/AppBase.h"
#include "base/OutputFile.h"
#include "device/Device.h"
#include "motors/DbManager.h"
#include "motors/IdHelper.h"
#include "params/ParamsHelper.h"
#include "params/SettingsFile.h"
#include "params/SettingsRecord.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <cstring>

using namespace CliFormat;

void CliSession::exportSettings()
{
    const Device *d = m_app->getDevice();
    QString file = QFileInfo(m_options.arguments().at(1)).absoluteFilePath();
    // Stays zeroed when the controller reports no motor name.
    MOTOR_TOTAL motor{};
    const QString motorName = d->motorName();
    if (!motorName.isEmpty())
        m_app->getDbManager()->getMotorParams(motorName, &motor);
    const SettingsRecord record =
        SettingsRecord::fromDevice(d->pwmInParams(), d->motionParams(), motorName, motor);
    const QByteArray text = SettingsFile::write(record);
    if (m_options.filePerSerial()) {
        // One file per controller among several: made new, so that two
        // controllers (or two runs) never write over each other's file.
        file = CliFleet::perSerialPath(file, AppBase::serialToBase20(d->getSerialNumber()));
        QFile out(file);
        // NewOnly makes the open fail if the file already exists, rather than overwriting it.
        const bool made = out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Text);
        if (!made || out.write(text) != text.size() || !out.flush()) {
            // If the open failed and the file exists, the reason given is that the file exists;
            // otherwise the error text of the file is used.
            const QString reason =
                made || !out.exists() ? out.errorString() : QStringLiteral("the file exists");
            // Only a file this run created is removed, so an existing file of the same name is
            // left untouched.
            if (made)
                out.remove();
            fail(CliOptions::EXIT_FAILED,
                 QCoreApplication::translate("MainWindow", "File saving failed!") +
                     QLatin1Char(' ') + file + QStringLiteral(": ") + reason);
            return;
        }
    } else {
        QString error;
        if (!OutputFile::write(file, text, &error)) {
            fail(CliOptions::EXIT_FAILED,
                 QCoreApplication::translate("MainWindow", "File saving failed!") +
                     QLatin1Char(' ') + file + QStringLiteral(": ") + error);
            return;
        }
    }
    m_out->line(QCoreApplication::translate("MainWindow", "Settings are exported.") +
                QLatin1Char(' ') + file);
    m_out->set(QStringLiteral("file"), file);
    m_out->set(QStringLiteral("motor"), motorNameJson(motorName));
    finish(CliOptions::EXIT_DONE);
}

void CliSession::importSettings()
{
    const QString file = QFileInfo(m_options.arguments().at(1)).absoluteFilePath();
    // Set first, so that every failure below still names the file.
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
    // Also rejects a file that parses but holds no setting, no motor parameters and no motor name.
    if (!result.ok() || (result.present == 0 && !result.hasMotorParams && !result.hasMotorName)) {
        fail(CliOptions::EXIT_FAILED,
             QCoreApplication::translate("MainWindow", "File not contain settings!"));
        return;
    }

    const Device *d = m_app->getDevice();
    // The record starts as the controller's current settings, so fields the file lacks keep the
    // controller's values.
    const SettingsRecord before = SettingsRecord::fromDevice(d->pwmInParams(), d->motionParams());
    SettingsRecord record = before;
    // Only the file's values are brought into range: the controller's own stay as they are.
    const int clamped = result.applyTo(record);
    if (clamped > 0) {
        m_out->status(QCoreApplication::translate(
            "MainWindow", "%n imported value(s) out of range, set to the nearest allowed", "",
            clamped));
    }
    // Reported even when it is 0.
    m_out->set(QStringLiteral("clamped"), clamped);

    // The motor goes into the library as the window stores it.
    if (result.hasMotorParams && !isEmptyMotor(result.motor)) {
        // A copy, because findMotor receives it through a pointer.
        MOTOR_TOTAL motor = result.motor;
        const QString asked = result.hasMotorName ? result.motorName : QString();
        // A null name means the database could not find or store the motor; an empty but non-null
        // name would not take this branch.
        const QString name = m_app->getDbManager()->findMotor(&motor, asked);
        if (name.isNull()) {
            fail(CliOptions::EXIT_FAILED,
                 QCoreApplication::translate("MainWindow", "Problem with database!"));
            return;
        }
        // Printed only when keptAsText gives a non-empty text.
        const QString keptAs = DbManager::keptAsText(asked, name);
        if (!keptAs.isEmpty())
            m_out->status(keptAs);
        m_out->set(QStringLiteral("motor"), motorNameJson(name));
        m_out->status(QStringLiteral("Motor %1 is in the library").arg(name));
        // Set on the controller as the motor page does, unless it is the one it has.
        if (name != d->motorName()) {
            IdHelper *id = m_app->getIdHelper();
            // Counts only while a motor set is pending. Going idle confirms the motor and rechecks
            // completion, while ending unconfirmed fails the command.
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
            // Raised before the request, so that a state change reported during motorParamsSet is
            // not ignored.
            m_motorToConfirm = true;
            if (!id->motorParamsSet(name)) {
                fail(CliOptions::EXIT_FAILED,
                     QCoreApplication::translate("MotorPage", "Problem. Motor is not set!"));
                return;
            }
        }
        // True only when a motor set was requested and is still awaiting its answer.
        m_out->set(QStringLiteral("motorWritten"), m_motorToConfirm);
    }

    // Only what differs from the controller's words is written, and every
    // field the file does not change goes back exactly as read.
    setPage(1); // the ESC settings page: its countdown sends the words
    ParamsHelper *params = m_app->getSetHelper();
    const SET_PWM_IN_PARAMS pwmRead = d->pwmInParams();
    const SET_MOTION_PARAMS motionRead = d->motionParams();
    // Built on the word just read, so fields outside the record keep their exact read values.
    SET_PWM_IN_PARAMS pwmWord = record.toPwmInParams(pwmRead);
    // A release controller build only accepts full scale, whatever is entered.
    if (record.scale != before.scale && !QLibraryInfo::isDebugBuild())
        pwmWord.scale = 100;
    const SET_MOTION_PARAMS motionWord = record.toMotionParams(motionRead);
    // A word counts as changed only if some byte differs; an unchanged word is neither sent nor
    // awaited.
    m_pwmToConfirm = std::memcmp(&pwmWord, &pwmRead, sizeof pwmWord) != 0;
    m_motionToConfirm = std::memcmp(&motionWord, &motionRead, sizeof motionWord) != 0;
    // Only the word written, confirmed as stored, counts.
    connect(params, &ParamsHelper::device_setPwmInParams, this,
            [this, pwmWord](SET_PWM_IN_PARAMS stored) {
                // A stored word that differs from the one sent leaves the flag set, so the idle
                // checks end the command in failure.
                if (std::memcmp(&stored, &pwmWord, sizeof stored) == 0)
                    m_pwmToConfirm = false;
                checkSettingsStored();
            });
    connect(params, &ParamsHelper::device_setMotionParams, this,
            [this, motionWord](SET_MOTION_PARAMS stored) {
                if (std::memcmp(&stored, &motionWord, sizeof stored) == 0)
                    m_motionToConfirm = false;
                checkSettingsStored();
            });
    // These report whether each word was sent, fixed before the sending starts.
    m_out->set(QStringLiteral("pwmInputWritten"), m_pwmToConfirm);
    m_out->set(QStringLiteral("motionWritten"), m_motionToConfirm);
    if (m_pwmToConfirm)
        params->setPwmInWord(pwmWord);
    if (m_motionToConfirm)
        params->setMotionWord(motionWord);
    // The exchange reports a refusal or silence only by going idle unconfirmed.
    m_settingsCheck.setInterval(200);
    connect(&m_settingsCheck, &QTimer::timeout, this, &CliSession::checkSettingsStored);
    m_settingsCheck.start();
    connect(&m_opTimer, &QTimer::timeout, this, [this] {
        fail(CliOptions::EXIT_FAILED,
             QStringLiteral("The controller did not confirm the settings"));
    });
    // 30 s in all, whatever the polling finds.
    m_opTimer.start(30000);
    // Checked once straight away: with nothing to write and no motor to set, the command finishes
    // here.
    checkSettingsStored();
}

void CliSession::checkSettingsStored()
{
    // Ignores timer ticks and signals that arrive after the command has finished or failed.
    if (m_step != Step::Working)
        return;
    // Everything confirmed: the words reported are the ones the device now holds.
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
        // Any busy poll resets the count, so only consecutive idle polls count.
        m_idleChecks = 0;
        return;
    }
    // Two idle polls 200 ms apart, so about 400 ms of idleness with a word still unconfirmed.
    if (++m_idleChecks >= 2) {
        m_settingsCheck.stop();
        fail(CliOptions::EXIT_FAILED, QStringLiteral("The controller did not store the settings"));
    }
}
