// zrkctl flash on several controllers at once: 1, 2, 4 and 8 virtual
// controllers paced at the line rate, each behind its own pseudo-terminal,
// flashed with verify through zrkctl's several-port path (--all-adapters, one
// zrkctl process per port). Each link runs at its own line rate, so the wall
// time should stay near that of one controller: the ratio is to one controller
// alone (the usual one-port run, no process per port), measured in the same
// run; "1" is one controller through the several-port path. Goal: <= 1.15 for 4.
// zrkctl's own CPU (the parent and its processes, not the virtual controllers,
// which run in this process) is given per controller.
//
// bench_many [--flash-kb N] [--counts 1,2,4,8] [--repeat 2]  (the best of the repeats)

#include "VirtualControllerConfig.h"
#include "VirtualControllerPty.h"
#include "firmware/FirmwareImageBuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

struct Result
{
    int done = 0;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double simCpuSeconds = 0; // the virtual controllers', in this process
    double slowestWrite = 0;  // the longest "writeSeconds" of one controller
    QString failure;
};

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// count 0: one controller through the one-port path (no process per port).
Result flashAll(const QString &dir, const QString &image, int count, uint32_t flashKb)
{
    Result result;
    const bool plain = count == 0;
    count = std::max(count, 1);
    std::vector<std::unique_ptr<VirtualControllerPty>> controllers;
    QStringList args{QStringLiteral("--home"), dir, QStringLiteral("--json"),
                     QStringLiteral("--quiet")};
    if (!plain)
        args << QStringLiteral("--all-adapters");
    for (int i = 0; i < count; ++i) {
        VirtualControllerConfig cfg;
        cfg.flashKB = flashKb;
        cfg.serial = 5000 + uint32_t(i); // backups and logs are named by serial
        cfg.answerDelayUs = 0;
        auto c = std::make_unique<VirtualControllerPty>(cfg);
        c->setPacing(true);
        QString error;
        if (!c->start(&error)) {
            result.failure = error;
            return result;
        }
        args << QStringLiteral("--extra-port")
             << c->portPath() + QLatin1Char('=') + c->usbSerialNumber();
        controllers.push_back(std::move(c));
    }
    args << QStringLiteral("flash") << image;

    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const double simBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    QProcess proc;
    proc.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zrkctl"), args);
    if (!proc.waitForFinished(600000)) {
        proc.kill();
        proc.waitForFinished();
        result.failure = QStringLiteral("no result");
        return result;
    }
    result.wallSeconds = wall.elapsed() / 1000.0;
    result.cpuSeconds = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    result.simCpuSeconds = cpuSeconds(RUSAGE_SELF) - simBefore;
    const QJsonObject report = QJsonDocument::fromJson(proc.readAllStandardOutput()).object();
    const QJsonArray all =
        plain ? QJsonArray{report} : report.value(QStringLiteral("controllers")).toArray();
    for (const QJsonValue &v : all) {
        const QJsonObject c = v.toObject();
        if (c.value(QStringLiteral("ok")).toBool())
            ++result.done;
        else if (result.failure.isEmpty())
            result.failure = c.value(QStringLiteral("error")).toString();
        result.slowestWrite =
            std::max(result.slowestWrite, c.value(QStringLiteral("writeSeconds")).toDouble());
    }
    if (result.done != count && result.failure.isEmpty())
        result.failure = QStringLiteral("exit code %1").arg(proc.exitCode());
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    uint32_t flashKb = 64;
    QList<int> counts{1, 2, 4, 8};
    int repeat = 2;
    const QStringList a = app.arguments();
    for (int i = 1; i + 1 < a.size(); ++i) {
        if (a.at(i) == QLatin1String("--repeat"))
            repeat = std::max(1, a.at(i + 1).toInt());
        if (a.at(i) == QLatin1String("--flash-kb"))
            flashKb = a.at(i + 1).toUInt();
        if (a.at(i) == QLatin1String("--counts")) {
            counts.clear();
            for (const QString &n : a.at(i + 1).split(QLatin1Char(',')))
                counts << n.toInt();
        }
    }
    QTemporaryDir dir;
    const VirtualControllerConfig cfg;
    const int size = FirmwareImageBuilder::largestPlainSize(flashKb);
    const QByteArray image = FirmwareImageBuilder::plain(cfg.fead3, cfg.fead4, size);
    const QString path = dir.filePath(QStringLiteral("bench_many.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return 1;
    file.close();

    std::printf("zrkctl flash with verify, %d-byte image, paced controllers at once, best of %d\n",
                size, repeat);
    std::printf("%-16s %6s %8s %8s %10s %12s %12s %10s\n", "controllers", "done", "wall s", "ratio",
                "write s max", "cpu s/ctrl", "cpu %/ctrl", "sim cpu %");
    double alone = 0;
    double ratioFour = -1;
    bool allOk = true;
    // 0: one controller alone, the usual one-port run; the ratios are to it.
    counts.prepend(0);
    for (int n : counts) {
        Result best;
        for (int k = 0; k < repeat; ++k) {
            const Result r = flashAll(dir.path(), path, n, flashKb);
            if (r.done != std::max(n, 1)) {
                best = r;
                break;
            }
            if (k == 0 || r.wallSeconds < best.wallSeconds)
                best = r;
        }
        const QString name = n == 0 ? QStringLiteral("1 alone") : QString::number(n);
        const int ctrl = std::max(n, 1);
        if (best.done != ctrl) {
            std::printf("%-16s failed: %s\n", qPrintable(name), qPrintable(best.failure));
            allOk = false;
            continue;
        }
        if (n == 0)
            alone = best.wallSeconds;
        const double ratio = alone > 0 ? best.wallSeconds / alone : 0;
        if (n == 4)
            ratioFour = ratio;
        std::printf("%-16s %6d %8.2f %8.3f %10.2f %12.3f %12.2f %10.1f\n", qPrintable(name),
                    best.done, best.wallSeconds, ratio, best.slowestWrite, best.cpuSeconds / ctrl,
                    100.0 * best.cpuSeconds / ctrl / best.wallSeconds,
                    100.0 * best.simCpuSeconds / best.wallSeconds);
        std::fflush(stdout);
    }
    if (ratioFour >= 0)
        std::printf("ratio for 4: %.3f, goal <= 1.15: %s\n", ratioFour,
                    ratioFour <= 1.15 ? "met" : "not met");
    return allOk ? 0 : 1;
}
