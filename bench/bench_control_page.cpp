// The running tool while the control page streams telemetry: CPU as a share
// of one core with the live plot (goal <= 3 %), and RSS growth with the plot
// live and paused (goal <= 2 MB each). The virtual controller runs as a
// process of its own, so that only the tool is measured.
//   bench_control_page [cpu seconds, default 30] [rss seconds per phase, default 600]
#include "ControlPage.h"
#include "MainWindow.h"
#include "base/AppPaths.h"
#include "link/PortLister.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Sums user and system CPU time of this process only, so the virtual controller in its own process
// is not counted; seconds and microseconds are added up separately before being combined.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Takes the VmRSS figure, which the kernel reports in kB, and divides by 1024: "VmRSS:   51200 kB"
// gives 50.0 MB. Gives 0 when the file cannot be read or has no such line.
double rssMB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0.0;
}

// Polls pred, handling events for up to 50 ms and then sleeping 5 ms each round, until it holds or
// ms milliseconds have passed; returns false on timeout.
template <typename Pred> bool waitFor(Pred pred, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return true;
}

// The window's own event loop for a while, as when the tool just runs.
void runFor(int seconds)
{
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QApplication app(argc, argv);
    // Optional arguments: the CPU window in seconds and the length of each RSS phase in seconds.
    const int cpuWindow = argc > 1 ? atoi(argv[1]) : 30;
    const int rssWindow = argc > 2 ? atoi(argv[2]) : 600;

    QTemporaryDir home;
    AppPaths::setApplicationDirectory(home.path());
    QProcess sim;
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zrk-virtual-controller"),
              QStringList());
    // The controller prints its port path as its first line of output, so the benchmark waits for
    // readable output as well as for the process to start.
    if (!sim.waitForStarted(10000) || !sim.waitForReadyRead(10000)) {
        std::fprintf(stderr, "virtual controller did not start\n");
        return 1;
    }
    const QString port = QString::fromUtf8(sim.readLine()).trimmed();
    // Only the virtual controller's port is listed, so the tool finds it without the machine's own
    // ports in the way.
    PortLister::setSystemPortsIncluded(false);
    PortLister::addExtraPort(port, QStringLiteral("AE000001"), QStringLiteral("Extra port"));

    int result = 0;
    {
        MainWindow window;
        window.show();
        auto *ui = window.form();
        if (!waitFor([&] { return ui->pushButtonStateConnection->text() == "Connected"; }, 30000)) {
            std::fprintf(stderr, "not connected\n");
            return 1;
        }
        ui->toolButtonControl->click();
        QMessageBox *run = nullptr;
        // The result is not checked: if no runDeviceBox shows up within 30 s, the DEVICE_RUNNING
        // wait below decides whether to go on.
        waitFor(
            [&] {
                run = window.findChild<QMessageBox *>("runDeviceBox");
                return run && run->isVisible();
            },
            30000);
        if (run && run->button(QMessageBox::Yes))
            run->button(QMessageBox::Yes)->click();
        if (!waitFor([&] { return window.appBase()->getDeviceConnectionState() == DEVICE_RUNNING; },
                     30000)) {
            std::fprintf(stderr, "controller not running\n");
            return 1;
        }
        ControlPage *page = window.controlPage();
        // Sets the duty-cycle control on at 30 before measuring; it is switched off again once the
        // measuring is done.
        page->findChild<QCheckBox *>("checkBoxDutyCycle")->setChecked(true);
        page->findChild<QSlider *>("horizontalSliderDutyCycle")->setValue(30);
        runFor(5); // warm-up

        const int redraws0 = page->redrawCount();
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runFor(cpuWindow);
        const double cpu = cpuSeconds() - cpu0;
        const double seconds = wall.elapsed() / 1000.0;
        // Percent of one core: for example, 0.6 s of CPU over 30 s of wall time gives 2 %, which
        // is a ratio of 0.67 against the 3 % goal.
        const double share = 100.0 * cpu / seconds;
        std::printf("CPU, live plot, %.0f s: %.2f %% of one core (goal <= 3 %%, ratio %.2f); "
                    "%.1f redraws/s\n",
                    seconds, share, share / 3.0, (page->redrawCount() - redraws0) / seconds);

        // The RSS baseline is read after the CPU window, so warm-up and first redraws are not
        // counted as growth.
        const double rssStart = rssMB();
        runFor(rssWindow);
        const double rssLive = rssMB();
        page->findChild<QPushButton *>("pushButtonPause")->setChecked(false);
        const double cpuPaused0 = cpuSeconds();
        wall.restart();
        runFor(rssWindow);
        // The paused-phase share is printed next to the live one; their difference is the plot's
        // own cost.
        const double pausedShare = 100.0 * (cpuSeconds() - cpuPaused0) / (wall.elapsed() / 1000.0);
        const double rssPaused = rssMB();
        std::printf(
            "CPU, plot paused, %d s: %.2f %% of one core (the plot's share: the difference)\n",
            rssWindow, pausedShare);
        // Growth divided by the 2 MB goal: 1.0 MB of growth gives a ratio of 0.5.
        std::printf("RSS, %d s live: %.2f -> %.2f MB, growth %.2f MB (goal <= 2 MB, ratio %.2f)\n",
                    rssWindow, rssStart, rssLive, rssLive - rssStart, (rssLive - rssStart) / 2.0);
        std::printf("RSS, %d s paused: %.2f -> %.2f MB, growth %.2f MB (goal <= 2 MB, ratio "
                    "%.2f)\n",
                    rssWindow, rssLive, rssPaused, rssPaused - rssLive,
                    (rssPaused - rssLive) / 2.0);
        // The duty cycle is switched off and the loop runs for one more second before the window
        // is destroyed at the end of the block.
        page->findChild<QCheckBox *>("checkBoxDutyCycle")->setChecked(false);
        runFor(1);
    }
    // The controller process is stopped only after the window has gone.
    sim.terminate();
    sim.waitForFinished(5000);
    return result;
}
