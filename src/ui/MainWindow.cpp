/*
 * Main window that hosts the pages in a stacked widget, runs the AppBase coordinator on its own
 * thread, and wires the coordinator's helpers (port, device, parameters, updater, ping, test,
 * settings backup) to the pages and the status bar. Device and port state arrive as signals and
 * set the status buttons and icons. Operator requests go back to the helpers, either as direct
 * calls or queued onto the coordinator thread with QueuedCall. Closing happens in two steps:
 * closeEvent asks the coordinator to shut down and waits for shutDownReady or a 2 s fallback, and
 * then the destructor stops the tick and joins the thread. Settings live in an INI file whose path
 * loadSettings sets, so it has to run before anything reads m_settingsFile.
 */
#include "MainWindow.h"

#include "ControlPage.h"
#include "EscSettingsPage.h"
#include "FirmwarePage.h"
#include "MotorPage.h"
#include "SettingsChangesDialog.h"
#include "WelcomePage.h"
#include "WindowIdentity.h"
#include "base/AppPaths.h"
#include "base/Log.h"
#include "base/QueuedCall.h"
#include "base/TerminationSignals.h"
#include "base/ThreadStarter.h"
#include "device/PingHelper.h"
#include "firmware/UpdateFwHelper.h"
#include "link/ComHelper.h"
#include "motors/DbManager.h"
#include "params/ParamsHelper.h"
#include "tuning/TestHelper.h"
#include "ui_MainWindow.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Reads a style sheet from the ":/style/" resources; a file that cannot be opened yields an empty
// string, which leaves the widget without a style sheet.
QString readStyle(const char *name)
{
    QFile file(QStringLiteral(":/style/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QIcon iconSet(const char *name)
{
    return QIcon(QStringLiteral(":/icons/icon/") + QLatin1String(name));
}

// At the screen's pixel density: on a high-density screen QIcon takes the
// resources' @2x rendering.
QPixmap icon(const char *name)
{
    // Picks the smallest size the icon offers. For sizes {72x72, 36x36}, the first pass takes
    // 72x72 because size is still invalid, and the second takes 36x36 because 36 < 72.
    const QIcon set = iconSet(name);
    QSize size;
    for (const QSize &s : set.availableSizes()) {
        if (!size.isValid() || s.width() < size.width())
            size = s;
    }
    return set.pixmap(size);
}

// On a page that scrolls, the wheel scrolls the page: a value field, list or
// slider takes it only once the operator has put the focus there, so scrolling
// past a setting or the duty slider never changes it.
class WheelGuard : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The guard is installed only on widgets (spin boxes, combo boxes and sliders in
        // putPagesInScrollAreas), so the static_cast to QWidget holds.
        if (event->type() == QEvent::Wheel && !static_cast<QWidget *>(watched)->hasFocus()) {
            event->ignore(); // on to the scroll area
            return true;
        }
        return false;
    }
};

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    WindowIdentity::initResources();
    // The coordinator thread starts with InheritPriority, so it takes the normal priority set here
    // on the GUI thread.
    QThread::currentThread()->setPriority(QThread::NormalPriority);
    m_appThread.setObjectName(QStringLiteral("zrk-coordinator"));
    // The coordinator is moved before its thread starts, so its slots and timers run on
    // m_appThread from the first event; the stopTimer connection therefore crosses threads.
    m_appBase.moveToThread(&m_appThread);
    connect(this, &MainWindow::stopTimer, &m_appBase, &AppBase::stopTimer);
    ThreadStarter::start(m_appThread, QThread::InheritPriority);

    ui->setupUi(this);
    // The list order is the page index used everywhere: 0 welcome, 1 ESC settings, 2 motor, 3
    // control, 4 firmware. It has to match the stacked widget's pages and navIcons.
    m_navigationButtons = {ui->toolButtonWelcome, ui->toolButtonEscParams,
                           ui->toolButtonMotorParams, ui->toolButtonControl,
                           ui->toolButtonFirmware};
    const char *const navIcons[] = {"ic_home_white_24dp.png", "ic_settings_white_24dp.png",
                                    "ic_loop_white_24dp.png", "ic_timeline_white_24dp.png",
                                    "ic_memory_white_24dp.png"};
    for (int page = 0; page < m_navigationButtons.size(); ++page) {
        m_navigationButtons[page]->setIcon(iconSet(navIcons[page]));
        m_navigationButtons[page]->setIconSize(QSize(24, 24));
        connect(m_navigationButtons[page], &QToolButton::clicked, this,
                [this, page] { onNavigationClicked(page); });
        // Ctrl+1 .. Ctrl+5 reach the pages from the keyboard, through the same lock.
        auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | (Qt::Key_1 + page)), this);
        connect(shortcut, &QShortcut::activated, this, [this, page] {
            // A hidden button also disables its shortcut, so Ctrl+1 does nothing while the welcome
            // button is hidden.
            if (m_navigationButtons[page]->isVisible())
                onNavigationClicked(page);
        });
    }
    // The bar keeps the width its page names need in every language: squeezed,
    // a tool button elides its text.
    ui->frameMenu->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    ui->labelLogo->setPixmap(icon("zrk_logo.png"));
    ui->toolButtonExportParams->setIcon(iconSet("ic_export_white_24dp.png"));
    ui->toolButtonImportParams->setIcon(iconSet("ic_import_white_24dp.png"));
    for (QToolButton *b : {ui->toolButtonExportParams, ui->toolButtonImportParams}) {
        b->setIconSize(QSize(24, 24));
        // Both stay disabled until on_connectionChanged reports DEVICE_CONNECTED.
        b->setEnabled(false);
    }

    ui->toolButtonWelcome->hide();
    ui->pushButtonStateFirmware->hide();
    ui->comboBoxLanguage->hide();
    createLanguageMenu();

    m_infoTimer = new QTimer(this);
    // Single-shot: each run turns the info line back to "..." 2 s after a text is shown (see
    // on_showInfo).
    m_infoTimer->setSingleShot(true);
    m_infoTimer->setTimerType(Qt::PreciseTimer);
    connect(m_infoTimer, &QTimer::timeout, this,
            [this] { ui->labelInfo->setText(QStringLiteral("...")); });

    connect(&m_appBase, &AppBase::sendTextForInfo, this, &MainWindow::on_showInfo);
    connect(&m_appBase, &AppBase::on_deviceToRun, this, &MainWindow::on_deviceToRun);
    connect(&m_appBase, &AppBase::on_deviceDisconnected, this, &MainWindow::on_deviceDisconnected);
    connect(&m_appBase, &AppBase::on_updateProcess, this, &MainWindow::on_updateProcess);
    connect(&m_appBase, &AppBase::shutDownReady, this, [this] {
        // Set before close() so that closeEvent takes its first branch and lets the window go.
        m_closeReady = true;
        close();
    });
    // pushButtonStatePort reaches on_pushButtonStatePort_clicked by its name (setupUi).

    FirmwarePage *fw = firmwarePage();
    connect(fw, &FirmwarePage::firmwareDirectoryChanged, this,
            [this](const QString &dir) {
                m_fwDir = dir;
                saveSettings(QStringLiteral("fw_dir"), dir);
            });
    connect(fw, &FirmwarePage::infoRequested, this, &MainWindow::on_showInfo);
    connect(fw, &FirmwarePage::startUpdateRequested, this,
            [this, fw](const QString &file) {
                // The no-backup choice is read when the update is requested, not when the box is
                // ticked.
                m_appBase.startFwUpdate(file, fw->goOnWithoutBackup());
            });
    SettingsBackup *backup = m_appBase.getSettingsBackup();
    connect(backup, &SettingsBackup::backupInfo, fw, &FirmwarePage::showBackupInfo);
    // A failed backup is also shown as a message box, while other backup texts appear only on the
    // page.
    connect(backup, &SettingsBackup::backupInfo, this, [this](const QString &text, bool failed) {
        if (failed)
            on_showInfo(text, true);
    });
    connect(backup, &SettingsBackup::restoreOffer, fw, &FirmwarePage::offerRestore);
    connect(backup, &SettingsBackup::restoreFinished, fw, &FirmwarePage::restoreFinished);
    // Every restore result, success or failure, is shown in a message box as well as on the page.
    connect(backup, &SettingsBackup::restoreFinished, this,
            [this](bool, const QString &text) { on_showInfo(text, true); });
    connect(backup, &SettingsBackup::restoreNotice, this,
            [this](const QString &text) { on_showInfo(text, true); });
    connect(fw, &FirmwarePage::restoreSettingsRequested, this, &MainWindow::reviewRestore);
    // A change of the check box reaches the updater at once and is saved as verify_flash.
    connect(fw, &FirmwarePage::verifyAfterWritingChanged, this, [this](bool on) {
        m_appBase.getUpdateFwHelper()->setVerifyAfterWriting(on);
        saveSettings(QStringLiteral("verify_flash"), on);
    });

    MotorPage *motor = motorPage();
    motor->attach(&m_appBase);
    connect(motor, &MotorPage::infoRequested, this, &MainWindow::on_showInfo);

    connectWorkers();
    applyStyleSheets();
    setStateIcon(ui->labelConnectionStatusIcon, "ic_disconnected_white_36.png");
    setStateIcon(ui->labelDeviceStatusIcon, "ic_no_device_white_36.png");
    // loadSettings sets m_settingsFile and m_fwDir; both are read just below and in placeOnScreen.
    loadSettings();
    fw->setFirmwareDirectory(m_fwDir);
    {
        const QSettings settings(m_settingsFile, QSettings::IniFormat);
        // Without a saved value, verification is on. If the saved value is false, the page emits
        // verifyAfterWritingChanged, which saves that same value and passes it to the updater.
        const bool verify = settings.value(QStringLiteral("verify_flash"), true).toBool();
        fw->setVerifyAfterWriting(verify);
        m_appBase.getUpdateFwHelper()->setVerifyAfterWriting(verify);
    }

    m_idProgressTimer = new QTimer(this);
    // After this call every stack entry is a QScrollArea holding its page, which pageScrollArea
    // relies on; the current index is set again afterwards because removing and inserting pages
    // can change it.
    putPagesInScrollAreas();
    placeOnScreen();
    ui->stackedWidgetMainDataArea->setCurrentIndex(0);
    syncNavigationButtons();
    zrkLog("MAIN_WINDOW:") << "End of init";
}

MainWindow::~MainWindow()
{
    // Stop the tick on its own thread before anything it drives goes away. A
    // coordinator that does not answer within a few seconds is not waited on
    // further, so closing never hangs.
    Q_EMIT stopTimer();
    QElapsedTimer waited;
    waited.start();
    // Polls every 1 ms and stops as soon as the tick reports stopped, the thread has ended, or
    // 5000 ms have passed.
    while (m_appBase.isTimerRunning() && m_appThread.isRunning() && waited.elapsed() < 5000)
        QThread::msleep(1);
    // The thread is joined before the message boxes and ui are deleted, so nothing on the
    // coordinator thread runs while the widgets go away.
    ThreadStarter::quit(m_appThread);
    ThreadStarter::wait(m_appThread);
    if (m_idProgressTimer->isActive())
        m_idProgressTimer->stop();
    delete m_portMessageBox;
    delete m_runDeviceBox;
    delete ui;
    ui = nullptr;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Second pass, reached through shutDownReady or the 2 s fallback: the window really closes.
    if (m_closeReady) {
        QMainWindow::closeEvent(event);
        return;
    }
    // The window goes once the coordinator has stopped a running motor (one
    // last control poll, duty 0, drive off) and its tick; it answers within
    // a few ticks, and a coordinator that does not is not waited for long.
    event->ignore();
    // Further close requests during the wait are refused without starting a second shutdown.
    if (m_closing)
        return;
    m_closing = true;
    // Remembered now: the window may be destroyed before it is ever hidden.
    if (m_shown && isVisible() && !isMinimized())
        saveSettings(QStringLiteral("window_geometry"), saveGeometry());
    AppBase *app = &m_appBase;
    // shutDown runs on the coordinator thread, not on the GUI thread.
    QueuedCall::invoke(app, [app] { app->shutDown(); });
    // Fallback: if shutDownReady has not come within 2000 ms, the window closes anyway.
    QTimer::singleShot(2000, this, [this] {
        if (m_closeReady)
            return;
        zrkLog("MAIN_WINDOW:") << "The coordinator did not stop in time";
        m_closeReady = true;
        close();
    });
}

bool MainWindow::closeOnTerminationSignals()
{
    // The handler closes every window, so a termination signal goes through closeEvent's orderly
    // shutdown; the result of install is returned unchanged.
    return TerminationSignals::install(qApp, [](int) { QApplication::closeAllWindows(); });
}

EscSettingsPage *MainWindow::escSettingsPage() const
{
    return ui->pageMainEscSettings;
}

MotorPage *MainWindow::motorPage() const
{
    return ui->pageMainMotor;
}

FirmwarePage *MainWindow::firmwarePage() const
{
    return ui->pageMainFwUpdate;
}

ControlPage *MainWindow::controlPage() const
{
    return ui->pageMainEscOnline;
}

void MainWindow::applyStyleSheets()
{
    const QString toolButton = readStyle("toolbutton.css");
    for (QToolButton *b : m_navigationButtons)
        b->setStyleSheet(toolButton);
    ui->toolButtonExportParams->setStyleSheet(toolButton);
    ui->toolButtonImportParams->setStyleSheet(toolButton);
    ui->frameMenu->setStyleSheet(readStyle("menuframe.css"));
    ui->frameTop->setStyleSheet(readStyle("topframe.css"));
    // Both port styles are kept so that on_portConnectionChange can switch to bold for a Brova
    // port and back.
    m_portStyle = readStyle("portbutton.css");
    m_portBoldStyle = readStyle("portbutton_bold.css");
    m_deviceStyle = readStyle("devicebutton.css");
    ui->pushButtonStatePort->setStyleSheet(m_portStyle);
    ui->pushButtonStateDevice->setStyleSheet(m_deviceStyle);
    ui->pushButtonStateConnection->setStyleSheet(m_deviceStyle);
    ui->pushButtonStateFirmware->setStyleSheet(m_deviceStyle);
    ui->centralwidget->setStyleSheet(readStyle("pages.css"));
    const QString small = readStyle("smalltoolbutton.css");
    // Only the tool buttons on the ESC settings and firmware pages get the small style.
    for (QWidget *page : {static_cast<QWidget *>(ui->pageMainEscSettings),
                          static_cast<QWidget *>(ui->pageMainFwUpdate)}) {
        for (QToolButton *b : page->findChildren<QToolButton *>())
            b->setStyleSheet(small);
    }
}

void MainWindow::setStateIcon(QWidget *label, const char *name)
{
    // Callers pass only QLabel widgets. The icon's name is also stored as the iconName property,
    // so it can be read back from the widget.
    static_cast<QLabel *>(label)->setPixmap(icon(name));
    label->setProperty("iconName", QString::fromLatin1(name));
}

QScrollArea *MainWindow::pageScrollArea(int page) const
{
    // qobject_cast gives null for an index whose widget is not a scroll area, as is the case
    // before putPagesInScrollAreas has run.
    return qobject_cast<QScrollArea *>(ui->stackedWidgetMainDataArea->widget(page));
}

void MainWindow::putPagesInScrollAreas()
{
    QStackedWidget *stack = ui->stackedWidgetMainDataArea;
    auto *wheelGuard = new WheelGuard(this);
    for (int i = 0; i < stack->count(); ++i) {
        QWidget *page = stack->widget(i);
        // The page is removed and a scroll area takes its place at the same index, so the count
        // stays the same and every page keeps its index. With 5 pages, i = 0 removes page 0 (count
        // 4) and inserts its area at 0 (count 5 again).
        stack->removeWidget(page);
        auto *area = new QScrollArea;
        area->setObjectName(QStringLiteral("scrollArea_") + page->objectName());
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setWidget(page);
        page->setProperty("zrkPage", true); // drawn on the page background (pages.css)
        const auto fields = page->findChildren<QWidget *>();
        for (QWidget *field : fields) {
            if (qobject_cast<QAbstractSpinBox *>(field) || qobject_cast<QComboBox *>(field) ||
                qobject_cast<QSlider *>(field)) {
                // A field with WheelFocus would be given focus by the wheel event itself and so
                // get past the guard; StrongFocus keeps focus to clicks and Tab.
                if (field->focusPolicy() == Qt::WheelFocus)
                    field->setFocusPolicy(Qt::StrongFocus);
                field->installEventFilter(wheelGuard);
            }
        }
        stack->insertWidget(i, area);
    }
}

void MainWindow::placeOnScreen()
{
    const QByteArray saved = QSettings(m_settingsFile, QSettings::IniFormat)
                                 .value(QStringLiteral("window_geometry"))
                                 .toByteArray();
    // If there is no saved geometry, or it cannot be restored, the window keeps its form size,
    // bounded by the primary screen, and is centred there.
    if (saved.isEmpty() || !restoreGeometry(saved)) {
        // The form's size where the screen has room for it, centred.
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        resize(size().boundedTo(available.size()));
        // For an available area of 1920x1040 at the origin and a 1000x700 window, the centres are
        // (959,519) and (499,349), so the window moves to (460,170).
        move(available.center() - rect().center());
    }
    fitToScreen();
}

void MainWindow::fitToScreen()
{
    // A maximized or full-screen window is left as it is.
    if (isMaximized() || isFullScreen())
        return;
    const QRect available = screen()->availableGeometry();
    // The frame is known once a window manager has decorated the window.
    const QSize frame = frameGeometry().size() - geometry().size();
    // The client size is bounded by the available area minus the frame, so the decorated window
    // fits.
    resize(size().boundedTo(available.size() - frame));
    const QRect outer = frameGeometry();
    // The left edge is clamped so that the right edge stays inside. For screen x 0..1919 and a
    // 1000 px frame at x = 1500, the maximum is 1920 - 1000 = 920, so x becomes 920. If the frame
    // is still wider than the screen, qBound's lower bound wins and the left edge stays visible.
    const int x = qBound(available.left(), outer.left(), available.right() + 1 - outer.width());
    const int y = qBound(available.top(), outer.top(), available.bottom() + 1 - outer.height());
    if (x != outer.left() || y != outer.top())
        move(x, y);
}

void MainWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    // Geometry is saved only after the first show and never while minimized, so a minimized or
    // never-shown window does not overwrite the saved placement.
    if (m_shown && !isMinimized())
        saveSettings(QStringLiteral("window_geometry"), saveGeometry());
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    zrkLog("MAIN_WINDOW:") << "Show event";
    // Only on the first show: the window is fitted again now that its frame is known, and port
    // selection starts if no port is open yet.
    if (!m_shown) {
        fitToScreen();
        m_shown = true;
        ComHelper *com = m_appBase.getComHelper();
        if (!com->isConnected())
            com->startPortSelection();
    }
}

void MainWindow::onNavigationClicked(int page)
{
    // While the coordinator holds a process lock, the page stays as it is, and the buttons are set
    // back because the clicked button may already have toggled its check mark.
    if (m_appBase.processLocked()) {
        syncNavigationButtons();
        return;
    }
    if (ui->stackedWidgetMainDataArea->currentIndex() != page) {
        ui->stackedWidgetMainDataArea->setCurrentIndex(page);
        zrkLog("MAIN_WINDOW:") << "Change index of tab";
        // The ESC settings page redraws its PWM plot each time it becomes current.
        if (page == 1)
            escSettingsPage()->drawPwmPlotQwt();
    }
    syncNavigationButtons();
    m_skipRunOffer = false; // the operator chose a page: offer to run as always
    m_runAnswered = false;
    // The coordinator is told the page even when it did not change; clicking the current page also
    // clears both run-question flags.
    m_appBase.changeProcess(static_cast<uint8_t>(page));
}

void MainWindow::openRecording(const QString &fileName)
{
    const int controlPageIndex = 3;
    zrkLog("MAIN_WINDOW:") << "Open recording" << fileName;
    onNavigationClicked(controlPageIndex);
    // The recording opens only if navigation succeeded, that is, if the coordinator was not
    // locked.
    if (ui->stackedWidgetMainDataArea->currentIndex() == controlPageIndex)
        controlPage()->openRecording(fileName);
}

void MainWindow::syncNavigationButtons()
{
    const int current = ui->stackedWidgetMainDataArea->currentIndex();
    for (int i = 0; i < m_navigationButtons.size(); ++i)
        m_navigationButtons[i]->setChecked(i == current);
}

void MainWindow::on_updateProcess()
{
    // Tells the coordinator again which page is showing, when it asks for it.
    m_appBase.changeProcess(static_cast<uint8_t>(ui->stackedWidgetMainDataArea->currentIndex()));
}

void MainWindow::on_portConnectionChange(QString portName, bool isBrova, bool isConnecting,
                                         bool isConnected)
{
    // The last port state is kept for later use.
    m_lastPort = {portName, isBrova, isConnecting, isConnected};
    if (isConnected) {
        ui->pushButtonStatePort->setText(portName);
        ui->pushButtonStatePort->setStyleSheet(isBrova ? m_portBoldStyle : m_portStyle);
        setStateIcon(ui->labelConnectionStatusIcon, "ic_disconnected_white_36.png");
    } else if (isConnecting) {
        ui->pushButtonStatePort->setStyleSheet(m_portStyle);
        ui->pushButtonStatePort->setText(tr("Connecting ..."));
        setStateIcon(ui->labelConnectionStatusIcon, "ic_no_port_white_36.png");
    } else {
        ui->pushButtonStatePort->setStyleSheet(m_portStyle);
        ui->pushButtonStatePort->setText(tr("Select Port ..."));
        setStateIcon(ui->labelConnectionStatusIcon, "ic_no_port_white_36.png");
    }
    // Every port change resets the device icon; on_connectionChanged sets both icons again once a
    // device state arrives.
    setStateIcon(ui->labelDeviceStatusIcon, "ic_no_device_white_36.png");
}

void MainWindow::on_connectionChanged(uint32_t deviceAddress, Device_State_e deviceState,
                                      Device_FW_s deviceFw)
{
    zrkLog("MAIN_WINDOW:") << "Device State in UI" << uint32_t(deviceState);
    m_lastDeviceAddress = deviceAddress;
    const Device_State_e previousState = m_lastDeviceState;
    m_lastDeviceState = deviceState;
    m_lastDeviceFw = deviceFw;
    // Running clears the answer, so a later return to communication mode asks the run question
    // again.
    if (deviceState == DEVICE_RUNNING)
        m_runAnswered = false;
    const QString device = tr("Device ") + QString::number(deviceAddress);
    const QString fw = QStringLiteral("%1.%2.%3")
                           .arg(deviceFw.fw_h)
                           .arg(deviceFw.fw_m)
                           .arg(deviceFw.fw_l);
    Device_State_e shown = deviceState;
    if (shown == DEVICE_BOOT_RUN && deviceAddress == 0)
        shown = DEVICE_NONE; // nothing is known yet while the bootloader is awaited

    bool importExport = false;
    bool controlBoxes = false;
    // Import/export is enabled only in DEVICE_CONNECTED; every other state disables it, and the
    // settings page's device controls with it.
    switch (shown) {
    case DEVICE_NONE:
        ui->pushButtonStateFirmware->hide();
        ui->pushButtonStateFirmware->setText(QString());
        ui->pushButtonStateDevice->setText(tr("No Device"));
        ui->pushButtonStateConnection->setText(tr("Disconnected"));
        setStateIcon(ui->labelConnectionStatusIcon, "ic_disconnected_white_36.png");
        setStateIcon(ui->labelDeviceStatusIcon, "ic_no_device_white_36.png");
        break;
    case DEVICE_CONNECTED:
        ui->pushButtonStateFirmware->setText(fw);
        ui->pushButtonStateFirmware->show();
        ui->pushButtonStateDevice->setText(device);
        ui->pushButtonStateConnection->setText(tr("Connected"));
        setStateIcon(ui->labelConnectionStatusIcon, "ic_connected_white_36.png");
        setStateIcon(ui->labelDeviceStatusIcon, "ic_device_white_36.png");
        importExport = true;
        break;
    case DEVICE_RUNNING:
        ui->pushButtonStateFirmware->setText(fw);
        ui->pushButtonStateFirmware->show();
        ui->pushButtonStateDevice->setText(device);
        ui->pushButtonStateConnection->setText(tr("Running"));
        setStateIcon(ui->labelConnectionStatusIcon, "ic_running_white_36.png");
        setStateIcon(ui->labelDeviceStatusIcon, "ic_device_white_36.png");
        // Only when the state changes into running is the drive switched off; repeated running
        // reports leave the drive as it is.
        if (previousState != DEVICE_RUNNING)
            controlPage()->driveOff(); // run mode starts without drive
        break;
    case DEVICE_BOOT_RUN:
    case DEVICE_BOOT_CONNECTED:
        ui->pushButtonStateFirmware->setText(tr("Boot"));
        ui->pushButtonStateFirmware->show();
        // Address 0 means the bootloader answered for a device that has no address yet.
        ui->pushButtonStateDevice->setText(deviceAddress != 0 ? device : tr("Non-init device"));
        ui->pushButtonStateConnection->setText(tr("Flashing"));
        setStateIcon(ui->labelConnectionStatusIcon, "ic_flashing_white_36.png");
        setStateIcon(ui->labelDeviceStatusIcon, deviceAddress != 0
                                                    ? "ic_device_white_36.png"
                                                    : "ic_non_init_device_white_36.png");
        break;
    }
    ui->toolButtonExportParams->setEnabled(importExport);
    ui->toolButtonImportParams->setEnabled(importExport);
    escSettingsPage()->setDeviceControlsEnabled(importExport, controlBoxes);
    // The PWM plot is redrawn after every device state report.
    escSettingsPage()->drawPwmPlotQwt();
}

void MainWindow::on_showInfo(QString msg, bool isMsgBox)
{
    if (isMsgBox) {
        // Modal, but without a nested event loop: the tick keeps running.
        auto *box = new QMessageBox(QMessageBox::Information, windowTitle(), msg,
                                    QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("infoMessageBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setFont(QFont(QStringLiteral("Ubuntu-Medium")));
        box->open();
        return;
    }
    ui->labelInfo->setText(msg);
    // The first text's timer clears the line; a second one within 2 s does not
    // extend it.
    if (!m_infoTimer->isActive())
        m_infoTimer->start(2000);
}

void MainWindow::on_deviceToRun()
{
    // Each identity answer in flight finds the controller idle again: one
    // question per connection until it runs or the operator picks a page.
    if (m_skipRunOffer || m_runAnswered || (m_runDeviceBox && m_runDeviceBox->isVisible()))
        return;
    // The box is created once and reused, so repeated offers never stack up boxes.
    if (!m_runDeviceBox) {
        m_runDeviceBox = new QMessageBox(QMessageBox::Question, windowTitle(),
                                         tr("Actually device is in communication mode. Do you run device?"),
                                         QMessageBox::Yes | QMessageBox::No, this);
        m_runDeviceBox->setObjectName(QStringLiteral("runDeviceBox"));
        m_runDeviceBox->setFont(QFont(QStringLiteral("Ubuntu-Medium")));
    }
    m_runDeviceBox->setText(tr("Actually device is in communication mode. Do you run device?"));
    // The old finished handler is dropped first; otherwise each offer would add one more handler,
    // and a single Yes would call runDevice several times.
    disconnect(m_runDeviceBox, &QMessageBox::finished, this, nullptr);
    connect(m_runDeviceBox, &QMessageBox::finished, this, [this](int result) {
        m_runAnswered = true;
        if (result == QMessageBox::Yes)
            m_appBase.getPingHelper()->runDevice();
    });
    m_runDeviceBox->open();
}

void MainWindow::on_deviceDisconnected()
{
    // After a disconnect, the next connection asks the run question again.
    m_skipRunOffer = false;
    m_runAnswered = false;
    if (m_runDeviceBox && m_runDeviceBox->isVisible())
        m_runDeviceBox->hide();
}

void MainWindow::on_hidePortMessage()
{
    if (m_portMessageBox)
        m_portMessageBox->hide();
}

void MainWindow::on_pushButtonStatePort_clicked()
{
    ComHelper *com = m_appBase.getComHelper();
    // Without an open port, selection starts at once, with no question.
    if (!com->isConnected()) {
        com->startPortSelection();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Question, tr("Connection change"),
                                tr("Do you want to change current conection?"),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("connectionChangeBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this](int result) {
        // Selection starts only while no port is open, so Yes with an open port changes nothing.
        if (result == QMessageBox::Yes)
            m_appBase.getComHelper()->startPortSelection();
    });
    box->open();
}

void MainWindow::on_needPortSelectAndInform(QList<PortRecord> ports, bool brovaPorts)
{
    ComHelper *com = m_appBase.getComHelper();
    // An empty list shows the reusable "No port is available" box, not a selection dialog.
    if (ports.isEmpty()) {
        if (!m_portMessageBox) {
            m_portMessageBox = new QMessageBox(QMessageBox::Information, windowTitle(),
                                               tr("No port is available"), QMessageBox::Ok, this);
            m_portMessageBox->setObjectName(QStringLiteral("portMessageBox"));
            m_portMessageBox->setFont(QFont(QStringLiteral("Ubuntu-Medium")));
        }
        m_portMessageBox->setText(tr("No port is available"));
        m_portMessageBox->open();
        return;
    }
    QStringList names;
    for (const PortRecord &port : ports)
        names << port.portName;
    auto *dialog = new QInputDialog(this);
    dialog->setObjectName(QStringLiteral("portSelectDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(brovaPorts ? tr("Select Brova Port") : tr("Select Port"));
    dialog->setLabelText(QStringLiteral("<font face=\"Ubuntu-Medium\">") + tr("Port:")
                         + QStringLiteral("</font>"));
    dialog->setComboBoxItems(names);
    dialog->setComboBoxEditable(false);
    // The list is not empty here, so the first port is the default choice.
    dialog->setTextValue(names.first());
    connect(dialog, &QInputDialog::textValueSelected, this,
            [com](const QString &name) { com->selectPort(name); });
    // Cancelling the dialog is reported, so that ComHelper learns the selection ended without a
    // port.
    connect(dialog, &QInputDialog::rejected, this, [com] { com->portSelectionCanceled(); });
    dialog->open();
}

void MainWindow::connectWorkers()
{
    ComHelper *com = m_appBase.getComHelper();
    connect(com, &ComHelper::needPortSelectAndInform, this,
            &MainWindow::on_needPortSelectAndInform);
    connect(com, &ComHelper::hidePortMessage, this, &MainWindow::on_hidePortMessage);
    connect(com, &ComHelper::portConnectionStateChange, this,
            &MainWindow::on_portConnectionChange);

    Device *device = m_appBase.getDevice();
    connect(device, &Device::on_connectionChanged, this, &MainWindow::on_connectionChanged);

    EscSettingsPage *esc = escSettingsPage();
    // The limit is maxFrequency × 60 / polePairs, and 0 when no device is available or polePairs
    // is 0. For example, maxFrequency 500 and 7 pole pairs give 30000 / 7 ≈ 4285.7.
    esc->setMotorSpeedLimitSource([this] {
        if (!m_appBase.deviceIsAvailable())
            return 0.0;
        const MOTOR_TOTAL motor = m_appBase.getDevice()->getMotorParams();
        return motor.polePairs ? double(motor.maxFrequency) * 60.0 / motor.polePairs : 0.0;
    });
    connect(device, &Device::ui_fillPwmInParams, esc, &EscSettingsPage::on_fillPwmInParams);
    connect(device, &Device::ui_fillMotionParams, esc, &EscSettingsPage::on_fillMotionParams);
    connect(device, &Device::ui_fillMotorHours, esc, &EscSettingsPage::on_fillMotorHours);
    connect(device, &Device::ui_emptyParams, esc, &EscSettingsPage::on_emptyParams);
    connect(device, &Device::ui_readFailed, esc, &EscSettingsPage::on_readFailed);
    UpdateFwHelper *updater = m_appBase.getUpdateFwHelper();
    connect(updater, &UpdateFwHelper::on_updateFwState, firmwarePage(),
            &FirmwarePage::on_updateFwState);
    connect(updater, &UpdateFwHelper::updateProgressBar, firmwarePage(),
            &FirmwarePage::on_updateProgressBar);

    ParamsHelper *params = m_appBase.getSetHelper();
    connect(params, &ParamsHelper::updateCheckBox, esc, &EscSettingsPage::on_updateCheckBox);
    connect(params, &ParamsHelper::fillErrors, esc, &EscSettingsPage::on_fillErrors);
    connect(params, &ParamsHelper::fillData, esc, &EscSettingsPage::on_fillData);
    connect(params, &ParamsHelper::fillResistances, esc, &EscSettingsPage::on_fillResistances);
    // The exchange takes calls from any thread and queues them onto its own.
    // Complete words: a field the page cannot show goes back as it was read.
    connect(esc, &EscSettingsPage::pwmInWordRequested, this,
            [params](SET_PWM_IN_PARAMS word) { params->setPwmInWord(word); });
    connect(esc, &EscSettingsPage::motionWordRequested, this,
            [params](SET_MOTION_PARAMS word) { params->setMotionWord(word); });
    connect(esc, &EscSettingsPage::readResistanceRequested, this,
            [params] { params->readResistance(); });
    connect(esc, &EscSettingsPage::readDataLogRequested, this, [params] { params->readDataLog(); });
    connect(esc, &EscSettingsPage::readErrorLogRequested, this,
            [params] { params->readErrorLog(); });
    connect(esc, &EscSettingsPage::clearErrorLogRequested, this,
            [params] { params->clearErrorLog(); });
    connectControlPage();
}

void MainWindow::connectControlPage()
{
    ControlPage *page = controlPage();
    PingHelper *ping = m_appBase.getPingHelper();
    TestHelper *test = m_appBase.getTestHelper();
    connect(ping, &PingHelper::on_telemetryUpdated, page, &ControlPage::on_telemetryUpdated);
    connect(&m_appBase, &AppBase::resetControl, page, &ControlPage::on_resetControl);
    connect(ping, &PingHelper::resetControl, page, &ControlPage::on_resetControl);
    connect(test, &TestHelper::testFinished, page, &ControlPage::on_testFinished);
    connect(test, &TestHelper::chooseController, page, &ControlPage::on_typeOfController);
    connect(&m_appBase, &AppBase::telemetryRecordingState, page, &ControlPage::on_recordingState);
    connect(page, &ControlPage::infoRequested, this, &MainWindow::on_showInfo);
    connect(page, &ControlPage::recordingRequested, this,
            [this](bool on) { m_appBase.setTelemetryRecording(on); });
    // Every request is queued onto the coordinator thread, so they arrive in
    // the order the operator made them.
    connect(page, &ControlPage::dutyCycleRequested, this, [ping](int16_t duty, bool enable) {
        QueuedCall::invoke(ping, [ping, duty, enable] { ping->setDutyCycle(duty, enable); });
    });
    connect(page, &ControlPage::startTestRequested, this,
            [test] { QueuedCall::invoke(test, [test] { test->startTest(); }); });
    connect(page, &ControlPage::stopTestRequested, this,
            [test] { QueuedCall::invoke(test, [test] { test->stopTest(); }); });
    connect(page, &ControlPage::controllerChosen, this, [test](int8_t result) {
        QueuedCall::invoke(test, [test, result] { test->choiseController(result); });
    });
    connect(page, &ControlPage::stopRunningRequested, this, [this, ping] {
        // Once the operator stops the run, the run question is not offered again until a page is
        // chosen or the device disconnects.
        m_skipRunOffer = true;
        QueuedCall::invoke(ping, [ping] { ping->stopRunning(); });
    });
    // Asked once at start-up, so the control page's recording state matches the coordinator's
    // before any change arrives.
    m_appBase.requestTelemetryRecordingState();
}

void MainWindow::saveSettings(const QString &key, const QVariant &value)
{
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    settings.setValue(key, value);
    // Every value is written to the file at once, so the file stays current after each change.
    settings.sync();
}

void MainWindow::loadSettings()
{
    m_settingsFile = AppPaths::settingsFile();
    zrkLog("MAIN_WINDOW:") << m_settingsFile;
    QString error;
    if (!AppPaths::checkWritable(&error)) {
        zrkLog("MAIN_WINDOW:") << "Application directory not writable:" << error;
        // Said once the window is up: settings, logs and the library would be lost.
        const QString msg =
            tr("ZRK manager cannot write its files in %1: settings, logs, recordings and the "
               "motor library will not be kept. Start it with --home DIR to choose a folder "
               "it can write.")
                .arg(QDir::toNativeSeparators(AppPaths::applicationDirectory()));
        // Deferred with a zero timer until the event loop runs, so the box can open over the
        // window.
        QTimer::singleShot(0, this, [this, msg] { on_showInfo(msg, true); });
    }
    if (QFileInfo::exists(m_settingsFile)) {
        QSettings settings(m_settingsFile, QSettings::IniFormat);
        m_fwDir = settings.value(QStringLiteral("fw_dir")).toString();
    } else {
        // On first start there is no settings file: the home directory becomes fw_dir, and saving
        // it creates the file.
        m_fwDir = QDir::homePath();
        saveSettings(QStringLiteral("fw_dir"), m_fwDir);
    }
}
