#pragma once

#include "app/AppBase.h"
#include "device/DeviceTypes.h"
#include "link/PortLister.h"
#include "params/SettingsFile.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTranslator>

namespace Ui {
class MainWindow;
}
class QMessageBox;
class QScrollArea;
class QTimer;
class QToolButton;
class EscSettingsPage;
class FirmwarePage;
class MotorPage;
class ControlPage;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    AppBase *appBase() { return &m_appBase; }
    Ui::MainWindow *form() { return ui; }
    EscSettingsPage *escSettingsPage() const;
    FirmwarePage *firmwarePage() const;
    MotorPage *motorPage() const;
    ControlPage *controlPage() const;

    QString settingsFilePath() const { return m_settingsFile; }
    QString firmwareDirectory() const { return m_fwDir; }
    void saveSettings(const QString &key, const QVariant &value);

    QString currentLanguage() const { return m_currentLanguage; }
    bool hasAppTranslator() const { return m_appTranslatorInstalled; }
    void loadLanguage(const QString &code);

    // Settings files: what the two menu buttons do once a file is chosen.
    // Both end in one message box; false when nothing was written or applied.
    bool exportParamsToFile(const QString &fileName);
    bool importParamsFromFile(const QString &fileName);

    // Shows a recording on the control page (through the page lock, like a click).
    void openRecording(const QString &fileName);

    // SIGTERM, SIGINT and SIGHUP close the windows the ordinary way, so a
    // running motor is stopped first and nothing buffered is lost.
    static bool closeOnTerminationSignals();

    // The language code of a locale name, cut at its last underscore ("sk_SK" -> "sk").
    static QString languageCode(const QString &localeName);

Q_SIGNALS:
    void stopTimer();

public Q_SLOTS:
    void on_portConnectionChange(QString portName, bool isBrova, bool isConnecting,
                                 bool isConnected);
    void on_connectionChanged(uint32_t deviceAddress, Device_State_e deviceState,
                              Device_FW_s deviceFw);
    void on_showInfo(QString msg, bool isMsgBox);
    void on_deviceToRun();
    void on_deviceDisconnected();
    void on_updateProcess();
    void on_hidePortMessage();
    void on_needPortSelectAndInform(QList<PortRecord> ports, bool brovaPorts);
    void on_pushButtonStatePort_clicked();
    void on_toolButtonExportParams_clicked();
    void on_toolButtonImportParams_clicked();

    // The scroll area each page sits in, so that it stays whole on a small screen.
    QScrollArea *pageScrollArea(int page) const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void connectWorkers();
    void connectControlPage();
    void onNavigationClicked(int page);
    void syncNavigationButtons();
    void applyStyleSheets();
    void loadSettings();
    void putPagesInScrollAreas();
    void placeOnScreen();
    void fitToScreen();
    void createLanguageMenu();
    void retranslate();
    void setStateIcon(QWidget *label, const char *icon);
    QString actualMotorName();
    void openSettingsFileDialog(bool save);
    void showSettingsFileBox(int icon, const char *title, const char *text);
    bool readSettingsFile(const QString &fileName, SettingsFile::ReadResult *read);
    bool applyImportedSettings(const SettingsFile::ReadResult &result);
    // The menu's import and the firmware page's restore show what would
    // change first; Apply writes it.
    void reviewImport(const QString &fileName);
    void reviewRestore();
    void importMotor(const SettingsFile::ReadResult &file);
    void setImportedMotorOnDevice(const QString &name);

    Ui::MainWindow *ui = nullptr;
    QTranslator m_appTranslator;
    QTranslator m_qtTranslator;
    bool m_appTranslatorInstalled = false;
    bool m_qtTranslatorInstalled = false;
    QString m_currentLanguage;
    QString m_settingsFile;
    QString m_fwDir;
    AppBase m_appBase;
    QThread m_appThread;
    QPointer<QMessageBox> m_portMessageBox;
    QPointer<QMessageBox> m_runDeviceBox;
    QList<QToolButton *> m_navigationButtons;
    QString m_portStyle;
    QString m_portBoldStyle;
    QString m_deviceStyle;
    QTimer *m_idProgressTimer = nullptr;
    QTimer *m_infoTimer = nullptr;
    bool m_shown = false;
    // After "Stop running" the controller comes back idle: not offered to run
    // again until the operator picks a page or the controller is lost.
    bool m_skipRunOffer = false;
    bool m_runAnswered = false;
    // Closing waits for the coordinator to stop the motor and its tick.
    bool m_closing = false;
    bool m_closeReady = false;

    // Last reports, shown again after a language change rebuilt the texts.
    struct PortReport
    {
        QString name;
        bool isBrova = false;
        bool isConnecting = false;
        bool isConnected = false;
    } m_lastPort;
    uint32_t m_lastDeviceAddress = 0;
    Device_State_e m_lastDeviceState = DEVICE_NONE;
    Device_FW_s m_lastDeviceFw;
};
