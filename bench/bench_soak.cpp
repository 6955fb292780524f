// Soak: the real coordinator with its own 50 ms tick against the virtual
// controller on a pseudo-terminal, paced at line rate, with about 1 % of the
// answers corrupted and 1 % dropped. The controller runs and streams
// telemetry while a settings word is written every 30 s.
//   bench_soak [--minutes M]   (default 10; fractions allowed)
// Prints how often the controller was falsely declared lost, writes that
// ended unconfirmed, samples recorded against telemetry answers sent, and
// the resident set size at start and end.
#include "VirtualControllerPty.h"
#include "app/AppBase.h"
#include "base/AppPaths.h"
#include "device/PingHelper.h"
#include "link/ComHelper.h"
#include "link/PortLister.h"
#include "params/ParamsHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>

namespace {

long rssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Bytes of a telemetry answer on the line, escapes aside: frame, status block, block.
constexpr double ANSWER_BYTES = 24.0;
constexpr double ANSWER_CORRUPT = 0.01;
constexpr double ANSWER_DROP = 0.01;
constexpr int WRITE_PERIOD_S = 30;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication qapp(argc, argv);
    double minutes = 10.0;
    const QStringList args = qapp.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--minutes") && i + 1 < args.size()) {
            minutes = args[++i].toDouble();
        } else {
            std::fprintf(stderr, "usage: bench_soak [--minutes M]\n");
            return 2;
        }
    }
    if (minutes <= 0) {
        std::fprintf(stderr, "bench_soak: --minutes must be positive\n");
        return 2;
    }
    // The coordinator's debug lines would dominate the run; only the figures are printed.
    // ZRK_SOAK_DEBUG=1 keeps them.
    if (qEnvironmentVariableIntValue("ZRK_SOAK_DEBUG") == 0) {
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
            if (type >= QtCriticalMsg)
                std::fprintf(stderr, "%s\n", qPrintable(msg));
        });
    }

    QTemporaryDir home;
    AppPaths::setApplicationDirectory(home.path());
    {
        QSettings ini(AppPaths::settingsFile(), QSettings::IniFormat);
        ini.setValue("record_telemetry", true);
    }

    VirtualControllerConfig cfg;
    cfg.serial = 20261213;
    cfg.dropProbability = ANSWER_DROP;
    // Per byte, so that about one answer in a hundred arrives damaged.
    cfg.corruptProbability = ANSWER_CORRUPT / ANSWER_BYTES;
    VirtualControllerPty pty(cfg);
    pty.setPacing(true);
    QString error;
    if (!pty.start(&error)) {
        std::fprintf(stderr, "bench_soak: %s\n", qPrintable(error));
        return 1;
    }
    PortLister::setSystemPortsIncluded(false);
    PortLister::addExtraPort(pty.portPath(), pty.usbSerialNumber());

    long rssStart = 0;
    int falseLosses = 0;
    int writes = 0;
    int confirmed = 0;
    int unconfirmed = 0;
    bool writePending = false;
    quint64 recorded = 0;
    bool running = false;
    int sentBefore = 0;
    int nextWrite = 0;
    QElapsedTimer clock;
    double soakSeconds = 0;
    {
        AppBase app;
        ParamsHelper *params = app.getSetHelper();
        PingHelper *ping = app.getPingHelper();
        QObject::connect(ping, &PingHelper::addSample, [&](ONLINE_QUANTS_S) {
            if (running)
                ++recorded;
        });
        QObject::connect(app.getDevice(), &Device::deviceConnectionStateChanged,
                         [&](Device_State_e state) {
                             if (running && state == DEVICE_NONE)
                                 ++falseLosses;
                             // Found again after a false loss: back to streaming.
                             if (running && state == DEVICE_CONNECTED)
                                 ping->runDevice();
                         });
        QObject::connect(params, &ParamsHelper::device_setPwmInParams, [&](SET_PWM_IN_PARAMS) {
            if (running && writePending) {
                writePending = false;
                ++confirmed;
            }
        });

        QTimer step;
        QObject::connect(&step, &QTimer::timeout, [&] {
            const Device_State_e state = app.getDeviceConnectionState();
            if (!running) {
                if (state == DEVICE_CONNECTED) {
                    ping->runDevice();
                } else if (state == DEVICE_RUNNING) {
                    // Settings page: the words' countdown runs while telemetry streams.
                    app.changeProcess(1);
                    running = true;
                    rssStart = rssKb();
                    pty.withModel(
                        [&](VirtualController &vc) { sentBefore = vc.telemetryAnswers(); });
                    recorded = 0;
                    clock.start();
                }
                return;
            }
            const qint64 elapsed = clock.elapsed();
            if (elapsed >= qint64(minutes * 60000.0)) {
                soakSeconds = double(elapsed) / 1000.0;
                running = false;
                qapp.quit();
                return;
            }
            if (elapsed >= qint64(nextWrite) * 1000) {
                if (writePending)
                    ++unconfirmed;
                ++writes;
                writePending = true;
                // Alternating dead zones so every write carries a change.
                params->setPwmInParams(1000, 1500, 2000, uint16_t(8 + writes % 2), false, true,
                                       false, false, 5000, 1.0);
                nextWrite += WRITE_PERIOD_S;
            }
        });
        step.start(100);
        app.getComHelper()->startPortSelection();

        QTimer::singleShot(60000, &qapp, [&] {
            if (!running) {
                std::fprintf(stderr, "bench_soak: the controller was not running after 60 s\n");
                qapp.exit(1);
            }
        });
        if (qapp.exec() != 0)
            return 1;
        step.stop();
        app.stopTimer();
        // The last write had until the end to be confirmed.
        if (writePending)
            ++unconfirmed;
    }
    const long rssEnd = rssKb();
    int answered = 0;
    int dropped = 0;
    pty.withModel([&](VirtualController &vc) {
        answered = vc.telemetryAnswers() - sentBefore;
        dropped = vc.answersDropped();
    });
    pty.stop();
    PortLister::clearExtraPorts();

    std::printf("soak: %.1f min against the paced virtual controller, %.0f %% of answers dropped, "
                "about %.0f %% corrupted\n",
                soakSeconds / 60.0, ANSWER_DROP * 100, ANSWER_CORRUPT * 100);
    std::printf("  false losses of the controller:   %d\n", falseLosses);
    std::printf("  settings writes:                  %d (confirmed %d, unconfirmed %d)\n", writes,
                confirmed, unconfirmed);
    std::printf("  answers dropped by the controller: %d\n", dropped);
    std::printf("  telemetry answers sent:           %d\n", answered);
    std::printf("  samples recorded:                 %llu (%.2f %% of those sent)\n",
                static_cast<unsigned long long>(recorded),
                answered > 0 ? 100.0 * double(recorded) / double(answered) : 0.0);
    std::printf("  RSS start / end:                  %ld kB / %ld kB\n", rssStart, rssEnd);
    return 0;
}
