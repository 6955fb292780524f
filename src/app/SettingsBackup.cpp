/*
 * Saves the connected controller's two settings words and its motor to a timestamped XML file
 * before a firmware update, then offers and performs a restore once the same serial number answers
 * again with its settings read. beforeUpdate calls write and turns its Result into a backupInfo
 * message. updateSucceeded arms m_awaitingReturn, and checkOffer, also driven by the device's
 * queued read signals, emits restoreOffer. restore sends both words and the motor through the
 * helpers; confirmations echoed by the set helper and a 200 ms poll feed checkStored, and
 * finishRestore ends the restore on success, on two idle polls or after 30 s.
 */
#include "SettingsBackup.h"

#include "AppBase.h"
#include "base/AppPaths.h"
#include "base/Log.h"
#include "motors/DbManager.h"
#include "motors/IdHelper.h"
#include "params/ParamsHelper.h"
#include "params/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <cstring>

namespace {

const char TAG[] = "SETTINGS_BACKUP:";

// What a backup holds: both words and the motor; the motor hours are not in it.
constexpr uint16_t BACKUP_ITEMS =
    Device::DATA_PWM_IN | Device::DATA_MOTION | Device::DATA_MOTOR_IDENT | Device::DATA_MOTOR_USER;

// Compares every byte of the two objects, so a match means an identical object representation, not
// a field-by-field equality.
template <typename Word> bool sameWord(const Word &a, const Word &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// CHECK_MS is the poll period of checkStored during a restore; LIMIT_MS bounds a whole restore,
// after which whatever is still unconfirmed is reported as not restored.
constexpr int CHECK_MS = 200;
constexpr int LIMIT_MS = 30000;

} // namespace

SettingsBackup::SettingsBackup(AppBase *app, QObject *parent) : QObject(parent), m_app(app)
{
    m_check.setInterval(CHECK_MS);
    m_limit.setSingleShot(true);
    connect(&m_check, &QTimer::timeout, this, &SettingsBackup::checkStored);
    // The single-shot limit ends a running restore with the list of parts still unconfirmed;
    // finishRestore ignores it if the restore already ended.
    connect(&m_limit, &QTimer::timeout, this, [this] { finishRestore(false, notRestoredText()); });
    // The device model reads the words only after announcing the controller.
    const Device *d = app->getDevice();
    // Queued, so checkOffer runs from the event loop after the emitting call has returned; any of
    // these signals may be the last before all BACKUP_ITEMS are read.
    connect(d, &Device::deviceConnectionStateChanged, this, &SettingsBackup::checkOffer,
            Qt::QueuedConnection);
    connect(d, &Device::ui_fillPwmInParams, this, &SettingsBackup::checkOffer,
            Qt::QueuedConnection);
    connect(d, &Device::ui_fillMotionParams, this, &SettingsBackup::checkOffer,
            Qt::QueuedConnection);
    connect(d, &Device::ui_fillMotorName, this, &SettingsBackup::checkOffer, Qt::QueuedConnection);
    connect(d, &Device::ui_fillMotorHours, this, &SettingsBackup::checkOffer, Qt::QueuedConnection);
}

bool SettingsBackup::beforeUpdate(bool goOnWithout)
{
    // Written and NoController both let the update start; only Failed consults goOnWithout, and
    // the second backupInfo argument marks the text as a failure.
    switch (write()) {
    case Result::Written:
        Q_EMIT backupInfo(tr("Settings backup: %1").arg(m_path), false);
        return true;
    case Result::NoController:
        Q_EMIT backupInfo(tr("No settings backup: the controller is not running its firmware"),
                          false);
        return true;
    case Result::Failed:
        break;
    }
    if (goOnWithout) {
        Q_EMIT backupInfo(
            tr("The settings backup could not be written (%1). The update goes on without one.")
                .arg(m_error),
            true);
        return true;
    }
    Q_EMIT backupInfo(
        tr("The settings backup could not be written (%1). The update was not started.")
            .arg(m_error),
        true);
    return false;
}

QString SettingsBackup::fileName(uint32_t serial, const QDateTime &time)
{
    // The local time at second resolution in "yyyyMMdd_hhmmss" follows the base-20 serial, so the
    // names of one controller's backups sort by time.
    return AppBase::serialToBase20(serial) + QLatin1Char('_') +
           time.toString(QStringLiteral("yyyyMMdd_hhmmss")) + QStringLiteral(".xml");
}

SettingsBackup::Result SettingsBackup::write()
{
    const Device *d = m_app->getDevice();
    // Nothing to save: an earlier backup stays on offer.
    if (d->state() != DEVICE_CONNECTED)
        return Result::NoController;
    // The previous backup's path and offer are dropped before the checks, so a Failed result
    // leaves m_path empty and a later updateSucceeded offers nothing.
    m_awaitingReturn = false;
    m_offered = false;
    m_path.clear();
    m_error.clear();
    // A backup of words never read would restore defaults over the user's set-up.
    if ((d->failedItems() & BACKUP_ITEMS) != 0) {
        m_error = tr("the controller's settings could not be read");
        return Result::Failed;
    }
    // The motor is named once its hours are in, too (a name known from an
    // earlier read stays good while the hours are read again).
    const bool namePending =
        (d->pendingItems() & Device::DATA_MOTOR_HOURS) != 0 && d->motorName().isEmpty();
    // Example: hours pending with an empty name fails as not read yet; hours pending with a name
    // already known passes.
    if (!d->isRead(BACKUP_ITEMS) || namePending) {
        m_error = tr("the controller's settings are not read yet; try again in a moment");
        return Result::Failed;
    }
    // The motor as the controller holds it, not as the library may hold it now.
    const QString motorName = d->motorName();
    const MOTOR_TOTAL motor = d->getMotorParams();
    // The record gives the page's values, and the raw words are written as well so a restore can
    // send them back exactly.
    const QByteArray text = SettingsFile::writeBackup(
        SettingsRecord::fromDevice(d->pwmInParams(), d->motionParams(), motorName, motor),
        d->pwmInParams(), d->motionParams());

    const QString dir = AppPaths::subDirectory(directoryName());
    const QString path =
        QDir(dir).absoluteFilePath(fileName(d->getSerialNumber(), QDateTime::currentDateTime()));
    QSaveFile out(path);
    // subDirectory can return a folder it failed to create, hence the existence check; QSaveFile
    // writes a temporary file and renames it only on commit, so a failed write leaves no partial
    // backup.
    if (dir.isEmpty() || !QDir(dir).exists() ||
        !out.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered) ||
        out.write(text) != text.size() || !out.commit()) {
        m_error = path + QStringLiteral(": ") + out.errorString();
        zrkLog(TAG) << "Backup failed" << m_error;
        return Result::Failed;
    }
    m_path = path;
    // The serial is kept so checkOffer and restore act only on this same controller.
    m_serial = d->getSerialNumber();
    zrkLog(TAG) << "Backup written" << path;
    return Result::Written;
}

void SettingsBackup::updateSucceeded()
{
    // Nothing to offer when the last write produced no file.
    if (m_path.isEmpty())
        return;
    m_awaitingReturn = true;
    // Checks at once in case the controller is already back and read; otherwise the queued device
    // signals retry it.
    checkOffer();
}

void SettingsBackup::checkOffer()
{
    if (!m_awaitingReturn)
        return;
    const Device *d = m_app->getDevice();
    // Waits for the application firmware, no backed-up group still pending and the backup's
    // serial; clearing m_awaitingReturn then makes the offer happen only once per update.
    if (d->state() != DEVICE_CONNECTED || (d->pendingItems() & BACKUP_ITEMS) != 0 ||
        d->getSerialNumber() != m_serial)
        return;
    m_awaitingReturn = false;
    m_offered = true;
    zrkLog(TAG) << "Restore offered" << m_path;
    Q_EMIT restoreOffer(m_path);
}

void SettingsBackup::restore()
{
    // Ignored without a standing offer or while a restore runs.
    if (!m_offered || m_restoring)
        return;
    const Device *d = m_app->getDevice();
    if (d->state() != DEVICE_CONNECTED || d->getSerialNumber() != m_serial) {
        Q_EMIT restoreFinished(false, tr("The controller of this backup is not connected"));
        return;
    }
    QFile in(m_path);
    if (!in.open(QIODevice::ReadOnly)) {
        Q_EMIT restoreFinished(false, tr("File opening failed!") + QLatin1Char(' ') + m_path);
        return;
    }
    // One byte more than MAX_SIZE is read, so an oversized file reaches the parser as longer than
    // the limit rather than cut to it.
    const SettingsFile::ReadResult result = SettingsFile::read(in.read(SettingsFile::MAX_SIZE + 1));
    if (!result.ok() || result.present == 0) {
        Q_EMIT restoreFinished(false, tr("File not contain settings!"));
        return;
    }
    // A backup holds the complete words: they go back exactly. An older one
    // holds the page's values only, applied onto what the controller holds.
    if (!d->isRead(Device::DATA_PWM_IN | Device::DATA_MOTION) &&
        !(result.hasPwmInWord && result.hasMotionWord)) {
        Q_EMIT restoreFinished(false, tr("The controller's settings are not read yet; try again "
                                         "in a moment"));
        return;
    }
    // The file's values are laid over a record of the current words; each word is sent raw when
    // the file has it, else rebuilt from that record over the controller's word.
    SettingsRecord record = SettingsRecord::fromDevice(d->pwmInParams(), d->motionParams());
    result.applyTo(record);
    m_restorePwm = result.hasPwmInWord ? result.pwmInWord : record.toPwmInParams(d->pwmInParams());
    m_restoreMotion =
        result.hasMotionWord ? result.motionWord : record.toMotionParams(d->motionParams());

    m_restoring = true;
    m_offered = false;
    m_pwmToConfirm = true;
    m_motionToConfirm = true;
    m_motorFailed = false;
    m_idleChecks = 0;
    ParamsHelper *params = m_app->getSetHelper();
    // Only the restored word itself, confirmed as stored, counts.
    connect(params, &ParamsHelper::device_setPwmInParams, this, [this](SET_PWM_IN_PARAMS w) {
        if (sameWord(w, m_restorePwm))
            m_pwmToConfirm = false;
        checkStored();
    });
    connect(params, &ParamsHelper::device_setMotionParams, this, [this](SET_MOTION_PARAMS w) {
        if (sameWord(w, m_restoreMotion))
            m_motionToConfirm = false;
        checkStored();
    });
    zrkLog(TAG) << "Restore" << m_path;
    // A motor that cannot be set does not stop the word writes; it is only recorded for the final
    // report.
    params->setPwmInWord(m_restorePwm);
    params->setMotionWord(m_restoreMotion);
    m_motorFailed = !restoreMotor(result);
    // The timers start last, once the words are queued and the motor attempt is done.
    m_check.start();
    m_limit.start(LIMIT_MS);
}

bool SettingsBackup::restoreMotor(const SettingsFile::ReadResult &result)
{
    // The backed-up motor goes back too: found in the library (or stored there)
    // and set on the controller as the motor page's set button does.
    if (!result.hasMotorParams || isEmptyMotor(result.motor))
        return true;
    DbManager *db = m_app->getDbManager();
    MOTOR_TOTAL motor = result.motor;
    const QString asked = result.hasMotorName ? result.motorName : QString();
    // Without a motor database the name stays empty and the motor counts as not restored.
    const QString name = db ? db->findMotor(&motor, asked) : QString();
    const QString keptAs = DbManager::keptAsText(asked, name);
    // keptAsText names a library entry other than the one the file asked for; the notice goes out
    // even when setting the motor then fails.
    if (!keptAs.isEmpty())
        Q_EMIT restoreNotice(keptAs);
    if (name.isEmpty() || !m_app->getIdHelper()->motorParamsSet(name)) {
        zrkLog(TAG) << "Motor not restored" << name;
        return false;
    }
    zrkLog(TAG) << "Motor restored" << name;
    return true;
}

QString SettingsBackup::notRestoredText() const
{
    QStringList missing;
    if (m_pwmToConfirm)
        missing << tr("the PWM-input settings");
    if (m_motionToConfirm)
        missing << tr("the motion settings");
    if (m_motorFailed)
        missing << tr("the motor");
    // Example: motion unconfirmed and the motor failed gives "Not restored from <path>: the motion
    // settings, the motor".
    return tr("Not restored from %1: %2").arg(m_path, missing.join(QStringLiteral(", ")));
}

// Called both by the poll timer and by each confirmation lambda.
void SettingsBackup::checkStored()
{
    if (!m_restoring)
        return;
    if (!m_pwmToConfirm && !m_motionToConfirm) {
        if (m_motorFailed)
            finishRestore(false, notRestoredText());
        else
            finishRestore(true, tr("Settings restored from %1").arg(m_path));
        return;
    }
    // Idle twice in a row: the confirmation, queued just after, had its chance.
    if (m_app->getSetHelper()->isRunning()) {
        m_idleChecks = 0;
        return;
    }
    // Example: helper busy at 200 ms resets the count; idle at 400 ms and 600 ms ends the restore
    // as failed at 600 ms.
    if (++m_idleChecks >= 2)
        finishRestore(false, notRestoredText());
}

void SettingsBackup::finishRestore(bool ok, const QString &text)
{
    // The guard lets the limit timer, the poll and both confirmations race to finish, with only
    // the first taking effect.
    if (!m_restoring)
        return;
    m_restoring = false;
    m_check.stop();
    m_limit.stop();
    // Removes every connection from the set helper to this object, which includes both
    // confirmation lambdas.
    disconnect(m_app->getSetHelper(), nullptr, this, nullptr);
    // A refused restore may be tried again.
    m_offered = !ok;
    zrkLog(TAG) << (ok ? "Restore done" : "Restore failed");
    Q_EMIT restoreFinished(ok, text);
}
