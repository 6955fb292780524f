#pragma once

#include "device/DeviceTypes.h"
#include "params/SettingsFile.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>

class AppBase;

// Keeps a controller's settings and motor across a firmware update: a settings
// file written before the controller is reset into its bootloader, offered back
// once the same controller answers again after a successful update.
//
// Lives on the GUI thread with the device model and the motor database.
class SettingsBackup : public QObject
{
    Q_OBJECT

public:
    enum class Result {
        Written,      // the file is in backupPath()
        NoController, // no application firmware answered: nothing to save
        Failed,       // the file could not be written; see errorText()
    };

    explicit SettingsBackup(AppBase *app, QObject *parent = nullptr);

    static QString directoryName() { return QStringLiteral("ZRK_Backups"); }
    // "<serial in base 20>_yyyyMMdd_hhmmss.xml"
    static QString fileName(uint32_t serial, const QDateTime &time);

    // Before an update starts; the offer of an earlier backup is withdrawn.
    // Reports on backupInfo; false when the update must not start.
    bool beforeUpdate(bool goOnWithout);
    Result write();
    QString backupPath() const { return m_path; }
    uint32_t backupSerial() const { return m_serial; }
    QString errorText() const { return m_error; }

    // The backup waits for its controller to come back after a successful update.
    bool restoreOffered() const { return m_offered; }
    bool restoreRunning() const { return m_restoring.load(); }
    // Writes the backup's settings to the controller; ends with restoreFinished.
    void restore();

public Q_SLOTS:
    void updateSucceeded();

Q_SIGNALS:
    void backupInfo(QString text, bool failed);
    void restoreOffer(QString path);
    void restoreFinished(bool ok, QString text);
    // Something the operator must know besides the result, such as the
    // restored motor kept under another name.
    void restoreNotice(QString text);

private:
    void checkOffer();
    void checkStored();
    void finishRestore(bool ok, const QString &text);
    // False when the backup holds a motor that could not be set again.
    bool restoreMotor(const SettingsFile::ReadResult &result);
    QString notRestoredText() const;

    AppBase *m_app;
    QString m_path;
    QString m_error;
    uint32_t m_serial = 0;
    bool m_awaitingReturn = false; // updated: offer once the controller is back
    bool m_offered = false;
    std::atomic<bool> m_restoring{false};
    bool m_pwmToConfirm = false;
    bool m_motionToConfirm = false;
    bool m_motorFailed = false;
    SET_PWM_IN_PARAMS m_restorePwm{};
    SET_MOTION_PARAMS m_restoreMotion{};
    int m_idleChecks = 0;
    QTimer m_check;
    QTimer m_limit;
};
