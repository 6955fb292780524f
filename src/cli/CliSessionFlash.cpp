/*
 * Runs the firmware update command and the optional settings restore after it. startFlash records
 * the start time, sets verification and starts the update, and it stops early if the settings
 * backup reports a failure. onFwState keeps a single progress bar over writing and verifying,
 * onFlashEnded records the outcome, and onFlashOutcome reports that outcome with the operator's
 * text. After a success, restoreAfterFlash waits for the backup's offer to restore and finishes on
 * its result, under a 60 s limit.
 */
#include "CliSession.h"

#include "CliFormat.h"

#include "app/AppBase.h"
#include "device/Device.h"
#include "firmware/UpdateFwHelper.h"

#include <QDateTime>

using namespace CliFormat;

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
    // A failed backup counts only when backups are not switched off. The flag is read right after
    // startFwUpdate returns, so only a failure reported during that call stops the update here.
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
    // Leaving writing or verifying for any other state closes the bar before the new status line
    // is printed.
    if (m_fwWriting && !transfer)
        m_out->endProgress();
    m_out->status(text);
    if (text == fwText("Firmware writing")) {
        m_fwWriting = true;
        m_fwWriteStartMs = QDateTime::currentMSecsSinceEpoch();
        const bool verify = m_app->getUpdateFwHelper()->verifyAfterWriting();
        // With verification on, the bar counts the bytes twice: 64000 bytes give a total of
        // 128000.
        m_out->startProgress(verify ? 2 * m_fwBytes : m_fwBytes);
    }
}

void CliSession::onFlashEnded(int outcome, uint32_t errorCode)
{
    if (!m_flashing || m_step == Step::Done)
        return;
    // The operator's text follows; the outcome is decided here.
    m_fwEnded = true;
    m_fwSucceeded = outcome == UpdateFwHelper::UPDATE_SUCCEEDED;
    m_fwNoBootloader = outcome == UpdateFwHelper::UPDATE_NO_BOOTLOADER;
    m_fwErrorCode = errorCode;
}

void CliSession::onFwProgress(int value, int min, int max, QString format)
{
    // Only percentages on a 0 to 100 scale during the transfer move the bar, and only before the
    // outcome has arrived.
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
    // Success needs both the end signal and a success outcome; anything else reports the text as a
    // failure.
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
    // The error code is printed in hex: 31 becomes 0x1f.
    if (m_fwErrorCode != FW_ERR_NONE)
        m_out->set(QStringLiteral("errorCode"),
                   QStringLiteral("0x") + QString::number(m_fwErrorCode, 16));
    m_out->set(QStringLiteral("result"), text);
    // A bootloader that never answered, with no controller seen before, is no controller.
    const bool noController = !m_fwControllerFound && m_fwNoBootloader;
    fail(noController ? CliOptions::EXIT_NO_DEVICE : CliOptions::EXIT_FAILED, text);
}

void CliSession::restoreAfterFlash()
{
    SettingsBackup *backup = m_app->getSettingsBackup();
    // Set to false first so that the key is present on every failure path.
    m_out->set(QStringLiteral("restored"), false);
    if (backup->backupPath().isEmpty()) {
        fail(CliOptions::EXIT_FAILED, QStringLiteral("No settings backup to restore"));
        return;
    }
    m_restoring = true;
    m_out->status(QStringLiteral("Waiting for the controller to restore its settings"));
    connect(backup, &SettingsBackup::restoreNotice, this,
            [this](const QString &text) { m_out->status(text); });
    connect(backup, &SettingsBackup::restoreFinished, this, [this](bool ok, const QString &text) {
        // Only the first result after the wait began counts, and that result also stops the limit
        // timer.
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
    // Tried once now and again on each offer, but only while waiting and only while the backup
    // reports that a restore is offered.
    auto start = [this, backup] {
        if (m_restoring && backup->restoreOffered())
            backup->restore();
    };
    connect(backup, &SettingsBackup::restoreOffer, this, start);
    m_restoreLimit.setSingleShot(true);
    // Fires once after 60 s and fails only if no result has come by then.
    connect(&m_restoreLimit, &QTimer::timeout, this, [this] {
        if (m_restoring)
            fail(CliOptions::EXIT_FAILED,
                 QStringLiteral("The controller did not answer again after the update"));
    });
    // The controller restarts and its settings are read; the restore has a limit of its own.
    m_restoreLimit.start(60000);
    start();
}
