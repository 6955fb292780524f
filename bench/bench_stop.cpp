// How fast the motor stops when the operator or the tool means it to: for each
// commanded stop (Stop, window close, SIGTERM, controller alarm) the time from
// the event to the virtual motor's speed below 5 % of its running speed, next
// to the motor's own deceleration (goal: at most 150 ms more); for port loss,
// the controller's time to leave. The virtual controller runs in-process at
// the line rate.
//   bench_stop [runs per way, default 3]
#include "ControlPage.h"
#include "MainWindow.h"
#include "VirtualController.h"
#include "VirtualControllerPty.h"
#include "base/AppPaths.h"
#include "device/PingHelper.h"
#include "link/PortLister.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int RUN_DUTY = 30;
constexpr double STOPPED_SHARE = 0.05;

template <typename Pred> bool waitFor(Pred pred, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

float speedOf(VirtualControllerPty &pty)
{
    float speed = 0.0f;
    pty.withModel([&](VirtualController &m) { speed = m.telemetry().speed; });
    return speed;
}

// The model alone: from the drive at RUN_DUTY, settled, to duty 0 (or, for an
// alarm, the controller letting go of the drive) and below the threshold, in
// model time.
double motorOwnStopMs(bool alarm)
{
    VirtualController m;
    auto frame = [&](uint8_t id, const QByteArray &payload) {
        ADB_Protocol p;
        p.sendMsg(m.address(), id, reinterpret_cast<const unsigned char *>(payload.constData()),
                  static_cast<unsigned char>(payload.size()));
        m.receive(QByteArray(reinterpret_cast<const char *>(p.txFrame()), p.txLength()));
        m.takeOutput();
    };
    frame(ADB_Protocol::MSG_RUN, QByteArray());
    const int16_t units = PingHelper::dutyToControllerUnits(RUN_DUTY);
    const char drive[3] = {1, char(units & 0xFF), char((units >> 8) & 0xFF)};
    for (int i = 0; i < 60; ++i) { // 3 s of control polls
        frame(ADB_Protocol::MSG_CONTROL, QByteArray(drive, 3));
        m.advance(50000);
    }
    const float running = m.telemetry().speed;
    if (alarm)
        m.config().errorCode = 5;
    frame(ADB_Protocol::MSG_CONTROL, QByteArray(1, '\0'));
    int ms = 0;
    while (m.telemetry().speed > running * STOPPED_SHARE && ms < 10000) {
        m.advance(1000);
        ++ms;
        if (ms % 50 == 0)
            frame(ADB_Protocol::MSG_CONTROL, QByteArray(1, '\0'));
    }
    return ms;
}

// One window driving the virtual motor at RUN_DUTY; then the way out.
double measure(const QString &way)
{
    QTemporaryDir home;
    AppPaths::setApplicationDirectory(home.path());
    VirtualControllerPty pty;
    pty.setPacing(true);
    QString error;
    if (!pty.start(&error))
        return -1.0;
    PortLister::clearExtraPorts();
    PortLister::setSystemPortsIncluded(false);
    PortLister::addExtraPort(pty.portPath(), pty.usbSerialNumber());

    double result = -1.0;
    {
        auto window = std::make_unique<MainWindow>();
        window->show();
        auto *ui = window->form();
        if (!waitFor([&] { return ui->pushButtonStateConnection->text() == "Connected"; }, 30000))
            return -1.0;
        ui->toolButtonControl->click();
        QMessageBox *run = nullptr;
        waitFor(
            [&] {
                run = window->findChild<QMessageBox *>("runDeviceBox");
                return run && run->isVisible();
            },
            30000);
        if (!run)
            return -1.0;
        run->button(QMessageBox::Yes)->click();
        if (!waitFor(
                [&] { return window->appBase()->getDeviceConnectionState() == DEVICE_RUNNING; },
                30000))
            return -1.0;
        ControlPage *page = window->controlPage();
        page->findChild<QCheckBox *>("checkBoxDutyCycle")->setChecked(true);
        page->findChild<QSlider *>("horizontalSliderDutyCycle")->setValue(RUN_DUTY);
        waitFor([] { return false; }, 3000); // up to speed
        const float running = speedOf(pty);

        QElapsedTimer clock;
        if (way == QLatin1String("port loss")) {
            // The tool can say nothing more: the controller's own time to leave, in model time.
            pty.stop();
            int ms = 0;
            float speed = running;
            while (speed > running * STOPPED_SHARE && ms < 20000) {
                pty.withModel([&](VirtualController &m) {
                    m.advance(1000);
                    speed = m.telemetry().speed;
                });
                ++ms;
            }
            result = ms;
        } else {
            clock.start();
            if (way == QLatin1String("Stop"))
                page->findChild<QPushButton *>("pushButtonStop")->click();
            else if (way == QLatin1String("window close"))
                window->close();
            else if (way == QLatin1String("SIGTERM"))
                ::raise(SIGTERM);
            else
                pty.withModel([](VirtualController &m) { m.config().errorCode = 5; });
            if (waitFor([&] { return speedOf(pty) <= running * STOPPED_SHARE; }, 20000))
                result = double(clock.nsecsElapsed()) / 1e6;
        }
        window.reset();
    }
    PortLister::clearExtraPorts();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    MainWindow::closeOnTerminationSignals();
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    const double braked = motorOwnStopMs(false);
    const double coasting = motorOwnStopMs(true);
    std::printf("motor's own deceleration from %d %% to below %.0f %% of its speed: %.0f ms at "
                "duty 0, %.0f ms coasting (the controller lets go on an alarm)\n",
                RUN_DUTY, STOPPED_SHARE * 100.0, braked, coasting);
    const char *ways[] = {"Stop", "window close", "SIGTERM", "alarm"};
    for (const char *w : ways) {
        const double own = qstrcmp(w, "alarm") == 0 ? coasting : braked;
        std::vector<double> times;
        for (int i = 0; i < runs; ++i)
            times.push_back(measure(QString::fromLatin1(w)));
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        const double added = median - own;
        std::printf("%-13s event to stopped: median %.0f ms (min %.0f, max %.0f) over %d; "
                    "beyond the motor's own %.0f ms (goal <= 150, ratio %.2f)\n",
                    w, median, times.front(), times.back(), runs, added, added / 150.0);
    }
    const double leave = measure(QStringLiteral("port loss"));
    std::printf("port loss     controller's time to leave and stop: %.0f ms of model time\n",
                leave);
    return 0;
}
