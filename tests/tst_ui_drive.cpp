#include "ControlPage.h"
#include "MainWindow.h"
#include "VirtualControllerPty.h"
#include "base/AppPaths.h"
#include "device/MetaTypes.h"
#include "device/PingHelper.h"
#include "link/PortLister.h"
#include "tuning/TestHelper.h"
#include "ui_MainWindow.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <memory>

// The motor moves only when the operator means it: the real window and
// coordinator against the virtual controller, watched from the controller's
// side (the last control poll it received and the gains it holds).
namespace {

struct LastCommand
{
    bool enabled = true;
    int16_t duty = -1;
    int controlPolls = 0;
    int ki = -1;
    bool running = false;
};

LastCommand lastCommand(VirtualControllerPty &pty)
{
    LastCommand c;
    pty.withModel([&](VirtualController &m) {
        c.enabled = m.lastControlEnabled();
        c.duty = m.lastControlDuty();
        c.controlPolls = m.framesHandled(ADB_Protocol::MSG_CONTROL);
        c.ki = int(m.motionParams().Ki);
        c.running = m.isRunning();
    });
    return c;
}

int controllerKi(uint16_t tuningUnits)
{
    return int(std::trunc(double(float(tuningUnits)) * 1.024));
}

// A window connected to a running virtual controller, on the control page.
class Session
{
public:
    explicit Session(const VirtualControllerConfig &cfg = {}) : pty(cfg)
    {
        AppPaths::setApplicationDirectory(m_home.path());
        pty.setPacing(false);
    }
    ~Session() { PortLister::clearExtraPorts(); }

    bool start()
    {
        QString error;
        if (!pty.start(&error)) {
            qWarning() << error;
            return false;
        }
        PortLister::setSystemPortsIncluded(false);
        PortLister::addExtraPort(pty.portPath(), pty.usbSerialNumber());
        window = std::make_unique<MainWindow>();
        window->show();
        return true;
    }

    // Control page, run question shown (not yet answered).
    QMessageBox *openRunQuestion()
    {
        auto *ui = window->form();
        if (!QTest::qWaitFor(
                [&] { return ui->pushButtonStateConnection->text() == QLatin1String("Connected"); },
                20000))
            return nullptr;
        ui->toolButtonControl->click();
        QMessageBox *run = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                run = window->findChild<QMessageBox *>("runDeviceBox");
                return run && run->isVisible();
            },
            20000);
        return shown ? run : nullptr;
    }

    bool answerYes(QMessageBox *run)
    {
        run->button(QMessageBox::Yes)->click();
        return QTest::qWaitFor(
            [&] { return window->appBase()->getDeviceConnectionState() == DEVICE_RUNNING; }, 20000);
    }

    bool runWithTuning()
    {
        QMessageBox *run = openRunQuestion();
        if (!run || !answerYes(run))
            return false;
        page()->findChild<QPushButton *>("pushButtonTuning")->click();
        // The first pass's gain is stored and the staircase drives the motor.
        const int firstPassKi = controllerKi(TestHelper::FIRST_PASS_KI);
        return QTest::qWaitFor(
            [&] {
                const LastCommand c = lastCommand(pty);
                return c.ki == firstPassKi && c.enabled &&
                       c.duty >= PingHelper::dutyToControllerUnits(10);
            },
            20000);
    }

    ControlPage *page() { return window->controlPage(); }

    VirtualControllerPty pty;
    std::unique_ptr<MainWindow> window;

private:
    QTemporaryDir m_home;
};

} // namespace

class TestUiDrive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        registerZrkMetaTypes();
        registerTuningMetaTypes();
        // Closing the window must not end the test program.
        qApp->setQuitOnLastWindowClosed(false);
        QVERIFY(MainWindow::closeOnTerminationSignals());
    }
    void waysOut_data();
    void waysOut();
    void armedBeforeRunDoesNotDrive();
    void pageChangeDuringTuningIsRefused();
    void tuningGainConfirmedWithoutItsStoredMark();
};

void TestUiDrive::waysOut_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("ki"); // controller units the controller holds afterwards
    QTest::addColumn<bool>("windowStays");
    const int written = controllerKi(TestHelper::FIRST_PASS_KI);
    // A stall in the first pass raises the gain the controller holds (100
    // written, 99 read back) by 100.
    const int raised = controllerKi(99 + 100);
    QTest::newRow("Stop") << "stop" << written << true;
    QTest::newRow("Stop running") << "stop running" << written << true;
    QTest::newRow("alarm 1, stall") << "stall" << raised << true;
    QTest::newRow("alarm 4, controller error") << "error" << written << true;
    QTest::newRow("port loss") << "port loss" << written << true;
    QTest::newRow("window closed") << "close" << written << false;
    QTest::newRow("SIGTERM") << "SIGTERM" << written << false;
    QTest::newRow("SIGHUP") << "SIGHUP" << written << false;
}

void TestUiDrive::waysOut()
{
    QFETCH(QString, way);
    QFETCH(int, ki);
    QFETCH(bool, windowStays);

    Session s;
    QVERIFY(s.start());
    QVERIFY(s.runWithTuning());
    MainWindow *window = s.window.get();
    auto *control = s.page()->findChild<QCheckBox *>("checkBoxDutyCycle");
    QVERIFY(!control->isEnabled());
    // A second press would take the tuning's own gain for the initial one.
    QVERIFY(!s.page()->findChild<QPushButton *>("pushButtonTuning")->isEnabled());

    if (way == QLatin1String("stop")) {
        s.page()->findChild<QPushButton *>("pushButtonStop")->click();
    } else if (way == QLatin1String("stop running")) {
        s.page()->findChild<QPushButton *>("pushButtonStopRunning")->click();
    } else if (way == QLatin1String("stall")) {
        s.pty.withModel([](VirtualController &m) { m.config().stall = true; });
    } else if (way == QLatin1String("error")) {
        s.pty.withModel([](VirtualController &m) { m.config().errorCode = 5; });
    } else if (way == QLatin1String("port loss")) {
        s.pty.stop();
    } else if (way == QLatin1String("close")) {
        QVERIFY(!window->close()); // it waits for the motor to be stopped
    } else {
        ::raise(way == QLatin1String("SIGTERM") ? SIGTERM : SIGHUP);
    }

    if (windowStays) {
        // The drive is the operator's again, at duty 0.
        QTRY_VERIFY_WITH_TIMEOUT(control->isEnabled(), 20000);
        QTRY_VERIFY(!control->isChecked());
        QTRY_VERIFY(!window->appBase()->getPingHelper()->isAppControlEnabled());
        QVERIFY(s.page()->findChild<QPushButton *>("pushButtonTuning")->isEnabled());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
        QVERIFY(!window->appBase()->isTimerRunning());
    }

    if (way == QLatin1String("port loss")) {
        // Nothing reaches a controller without its port: it stops by itself
        // once its time to leave has passed.
        s.pty.withModel([](VirtualController &m) { m.advance(1'100'000); });
        QVERIFY(!lastCommand(s.pty).running);
    } else {
        // Polls still going on (alarms, Stop) carry duty 0, drive off too.
        if (windowStays)
            QTest::qWait(300);
        const LastCommand c = lastCommand(s.pty);
        QVERIFY(!c.enabled);
        QCOMPARE(int(c.duty), 0);
    }
    if (way == QLatin1String("stop")) {
        // Kp as the tuning read it from the controller, in thousandths.
        int kp = 0;
        s.pty.withModel([&](VirtualController &m) { kp = int(m.motionParams().Kp); });
        const double kpGain = std::trunc(double(float(kp)) / 1.024) / 1000.0;
        QCOMPARE(window->form()->labelInfo->text(),
                 QStringLiteral("Tuning stop: the controller keeps Kp %1, Ki 0.100")
                     .arg(kpGain, 0, 'f', 3));
    }
    QTRY_COMPARE(lastCommand(s.pty).ki, ki);
    if (way == QLatin1String("stall"))
        s.pty.withModel([](VirtualController &m) { m.config().stall = false; });
}

void TestUiDrive::armedBeforeRunDoesNotDrive()
{
    // The operator enables control and sets 30 % while the controller is
    // only connected, then agrees to run mode: run mode starts without drive.
    Session s;
    QVERIFY(s.start());
    QMessageBox *run = s.openRunQuestion();
    QVERIFY(run);
    auto *control = s.page()->findChild<QCheckBox *>("checkBoxDutyCycle");
    control->setChecked(true);
    s.page()->findChild<QSlider *>("horizontalSliderDutyCycle")->setValue(30);
    QTRY_VERIFY(s.window->appBase()->getPingHelper()->isAppControlEnabled());
    QVERIFY(s.answerYes(run));
    QTRY_VERIFY(!control->isChecked());
    const int pollsAtStart = lastCommand(s.pty).controlPolls;
    QElapsedTimer watched;
    watched.start();
    while (watched.elapsed() < 1000) {
        const LastCommand c = lastCommand(s.pty);
        QVERIFY(!c.enabled);
        QCOMPARE(int(c.duty), 0);
        QTest::qWait(10);
    }
    QVERIFY(lastCommand(s.pty).controlPolls > pollsAtStart + 5);
    float speed = -1.0f;
    s.pty.withModel([&](VirtualController &m) { speed = m.telemetry().speed; });
    QCOMPARE(speed, 0.0f);
}

void TestUiDrive::pageChangeDuringTuningIsRefused()
{
    Session s;
    QVERIFY(s.start());
    QVERIFY(s.runWithTuning());
    auto *ui = s.window->form();
    const int16_t before = lastCommand(s.pty).duty;
    ui->toolButtonFirmware->click();
    QCOMPARE(ui->stackedWidgetMainDataArea->currentIndex(), 3);
    QVERIFY(ui->toolButtonControl->isChecked());
    QVERIFY(!ui->toolButtonFirmware->isChecked());
    QCOMPARE(s.window->appBase()->process(), int(AppBase::PROC_CONTROL));
    QMessageBox *box = nullptr;
    QTRY_VERIFY((box = s.window->findChild<QMessageBox *>("infoMessageBox")) != nullptr);
    QCOMPARE(box->text(), QStringLiteral("Please disable control first"));
    // The staircase goes on to its next step.
    QTRY_VERIFY_WITH_TIMEOUT(lastCommand(s.pty).enabled && lastCommand(s.pty).duty != before,
                             10000);
    s.page()->findChild<QPushButton *>("pushButtonStop")->click();
}

void TestUiDrive::tuningGainConfirmedWithoutItsStoredMark()
{
    // The controller stores the first pass's gain but its letter is lost: the
    // write is read back on the control page as on the settings page, and
    // the staircase starts.
    VirtualControllerConfig cfg;
    cfg.loseStoreLetters = true;
    Session s(cfg);
    QVERIFY(s.start());
    QVERIFY(s.runWithTuning());
    s.page()->findChild<QPushButton *>("pushButtonStop")->click();
}

QTEST_MAIN(TestUiDrive)
#include "tst_ui_drive.moc"
