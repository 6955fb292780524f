#pragma once

#include "TrTexts.h"

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTextEdit;

// Page 4: choose a firmware image and follow the update.
class FirmwarePage : public QWidget
{
    Q_OBJECT

public:
    explicit FirmwarePage(QWidget *parent = nullptr);

    void setFirmwareDirectory(const QString &dir) { m_fwDir = dir; }
    QString firmwareDirectory() const { return m_fwDir; }
    // The path as typed, pasted or chosen.
    QString fileName() const;
    void setVerifyAfterWriting(bool on);
    bool verifyAfterWriting() const;
    // The operator chose to update even when no settings backup can be written.
    bool goOnWithoutBackup() const;
    void retranslate();

Q_SIGNALS:
    void startUpdateRequested(QString fileName);
    void firmwareDirectoryChanged(QString dir);
    void infoRequested(QString msg, bool isMsgBox);
    void verifyAfterWritingChanged(bool on);
    void restoreSettingsRequested();

public Q_SLOTS:
    void on_pushButtonBrowseFw_clicked();
    void on_pushButtonUpdateFw_clicked();
    void chooseFile(const QString &fileName);
    void on_updateFwState(QString newState, bool showProgressBar, bool showRestart,
                          bool enableUpdateButton);
    void on_updateProgressBar(int value, int min, int max, QString format);
    void showBackupInfo(QString text, bool failed);
    void offerRestore(QString path);
    void restoreFinished(bool ok, QString text);

private:
    QString m_fwDir;
    QLineEdit *m_file = nullptr;
    QPushButton *m_browse = nullptr;
    QPushButton *m_update = nullptr;
    QCheckBox *m_verify = nullptr;
    QCheckBox *m_noBackup = nullptr;
    QLabel *m_backup = nullptr;
    QPushButton *m_restore = nullptr;
    QGroupBox *m_progressGroup = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_state = nullptr;
    QTextEdit *m_connected = nullptr;
    QTextEdit *m_bootloader = nullptr;
    bool m_showsStartText = false; // the state line still shows its start-up text
    TrTexts m_tr{"FirmwarePage"};
};
