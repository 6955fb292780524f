// The whole tool, window offscreen, connected to the virtual controller
// running as a separate process at the line rate: CPU time of the tool as a
// percentage of one core while it sits idle on the welcome page and on the
// ESC settings page, and the time from the controller's port appearing to
// the window showing "Connected". The port list includes the machine's own
// ports, as it does for the operator.
//
// bench_idle [seconds per page, default 60]
#include "MainWindow.h"
#include "app/AppBase.h"
#include "base/AppPaths.h"
#include "link/ComHelper.h"
#include "link/PortLister.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

double cpuSeconds()
{
    struct rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop until done() holds or the time is up; checks every ms.
bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        ::usleep(500);
    }
    return true;
}

// Only the event loop, no polling of our own: what the operator's idle tool costs.
double idleCpuPercent(int seconds)
{
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    const double before = cpuSeconds();
    wall.start();
    loop.exec();
    return (cpuSeconds() - before) * 100.0 / (double(wall.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 60;

    QTemporaryDir home;
    AppPaths::setApplicationDirectory(home.path());
    // Registered before it exists, so it appears like an adapter being plugged in.
    const QString portLink = home.filePath(QStringLiteral("ttyZRK0"));
    PortLister::addExtraPort(portLink, QStringLiteral("AE0BENCH"), QStringLiteral("bench adapter"));

    // The controller in a process of its own, so that its CPU is not counted.
    QProcess sim;
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zrk-virtual-controller"),
              QStringList());
    if (!sim.waitForStarted(10000) || !sim.waitForReadyRead(10000)) {
        std::printf("the virtual controller did not start\n");
        return 1;
    }
    const QString ptyPath = QString::fromLocal8Bit(sim.readLine()).trimmed();

    MainWindow window;
    window.show();
    Ui::MainWindow *ui = window.form();
    ComHelper *com = window.appBase()->getComHelper();
    // The machine's own ports may make the tool ask; the operator declines.
    runUntil([] { return false; }, 1000);
    if (com->state() == ComHelper::COM_WAIT_USER)
        com->portSelectionCanceled();
    runUntil([] { return false; }, 500);

    const auto connected = [ui] {
        return ui->pushButtonStateConnection->text() == QLatin1String("Connected");
    };
    QElapsedTimer plugged;
    if (!QFile::link(ptyPath, portLink)) {
        std::printf("cannot link %s\n", qPrintable(portLink));
        return 1;
    }
    plugged.start();
    // Where the time goes: the port manager's states as they change.
    QString steps;
    int lastState = -1;
    const bool ok = runUntil(
        [&] {
            const int s = int(com->state());
            if (s != lastState) {
                steps += QStringLiteral(" %1@%2").arg(s).arg(plugged.elapsed());
                lastState = s;
            }
            return connected();
        },
        30000);
    if (!ok) {
        std::printf("not connected within 30 s\n");
        return 1;
    }
    const double connectMs = double(plugged.nsecsElapsed()) / 1e6;
    std::printf("port appears -> \"Connected\": %.0f ms (goal <= 250 ms); port states at ms:%s\n",
                connectMs, qPrintable(steps));

    // Let the settings read settle before measuring.
    runUntil([] { return false; }, 2000);
    const double welcome = idleCpuPercent(seconds);
    std::printf("idle on the welcome page, %d s: %.2f %% of one core (goal <= 0.5 %%)\n", seconds,
                welcome);

    ui->toolButtonEscParams->click();
    runUntil([] { return false; }, 3000);
    const double esc = idleCpuPercent(seconds);
    std::printf("idle on the ESC settings page, %d s: %.2f %% of one core (goal <= 0.5 %%)\n",
                seconds, esc);
    std::printf("still connected: %s\n", connected() ? "yes" : "no");
    std::fflush(stdout);

    sim.terminate();
    sim.waitForFinished(10000);
    QFile::remove(portLink);
    return 0;
}
