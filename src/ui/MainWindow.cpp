#include "MainWindow.h"

#include "app/Log.h"
#include "ui_MainWindow.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>

static void initUiResources()
{
    Q_INIT_RESOURCE(zrk_ui);
    Q_INIT_RESOURCE(zrk_fonts);
}

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    initUiResources();
    QThread::currentThread()->setPriority(QThread::NormalPriority);
    m_appThread.setObjectName(QStringLiteral("zrk-coordinator"));
    m_appBase.moveToThread(&m_appThread);
    connect(this, &MainWindow::stopTimer, &m_appBase, &AppBase::stopTimer);
    m_appThread.start(QThread::InheritPriority);

    ui->setupUi(this);
    m_navigationButtons = {ui->toolButtonWelcome, ui->toolButtonEscParams,
                           ui->toolButtonMotorParams, ui->toolButtonControl,
                           ui->toolButtonFirmware};
    for (int page = 0; page < m_navigationButtons.size(); ++page) {
        connect(m_navigationButtons[page], &QToolButton::clicked, this,
                [this, page] { onNavigationClicked(page); });
    }
    ui->toolButtonWelcome->hide();
    ui->pushButtonStateFirmware->hide();
    ui->comboBoxLanguage->hide();
    ui->stackedWidgetMainDataArea->setCurrentIndex(0);
    syncNavigationButtons();

    connect(&m_appBase, &AppBase::sendTextForInfo, this, &MainWindow::on_showInfo);
    connect(&m_appBase, &AppBase::on_updateProcess, this, &MainWindow::on_updateProcess);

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
    while (m_appBase.isTimerRunning() && m_appThread.isRunning() && waited.elapsed() < 5000)
        QThread::msleep(1);
    m_appThread.quit();
    m_appThread.wait();
    delete ui;
    ui = nullptr;
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    zrkLog("MAIN_WINDOW:") << "Show event";
}

void MainWindow::onNavigationClicked(int page)
{
    if (m_appBase.processLocked()) {
        syncNavigationButtons();
        return;
    }
    if (ui->stackedWidgetMainDataArea->currentIndex() != page) {
        ui->stackedWidgetMainDataArea->setCurrentIndex(page);
        zrkLog("MAIN_WINDOW:") << "Change index of tab";
    }
    syncNavigationButtons();
    m_appBase.changeProcess(static_cast<uint8_t>(page));
}

void MainWindow::syncNavigationButtons()
{
    const int current = ui->stackedWidgetMainDataArea->currentIndex();
    for (int i = 0; i < m_navigationButtons.size(); ++i)
        m_navigationButtons[i]->setChecked(i == current);
}

void MainWindow::on_updateProcess()
{
    m_appBase.changeProcess(static_cast<uint8_t>(ui->stackedWidgetMainDataArea->currentIndex()));
}

void MainWindow::on_showInfo(QString msg, bool isMsgBox)
{
    if (isMsgBox) {
        // Modal, but without a nested event loop: the tick keeps running.
        auto *box = new QMessageBox(QMessageBox::Information, windowTitle(), msg,
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setFont(QFont(QStringLiteral("Ubuntu-Medium")));
        box->open();
        return;
    }
    ui->labelInfo->setText(msg);
    QTimer::singleShot(2000, this, [this] { ui->labelInfo->setText(QStringLiteral("...")); });
}
