// zrkctl flash against the virtual controller paced at the line rate (250000
// baud 8N1: 25000 bytes a second), run as the real executable. The write time
// runs from "Firmware writing" to the result; its line-rate bound counts 268
// bytes per 256-byte page (write command 2, ACK, address 5, ACK, page 258,
// ACK), and as many again for the read-back verify that zrkctl does unless
// told --no-verify. Goal, as for the firmware page: ratio <= 1.15. The total
// includes the reset into the bootloader and its identity exchange.

#include "VirtualControllerConfig.h"
#include "firmware/FirmwareImageBuilder.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {

struct Result
{
    bool ok = false;
    double writeSeconds = 0;
    double totalSeconds = 0;
    double boundSeconds = 0;
    QString failure;
};

Result flash(const QString &dir, uint32_t flashKb, bool paced, bool verify)
{
    Result result;
    VirtualControllerConfig cfg;
    cfg.flashKB = flashKb;
    const int size = FirmwareImageBuilder::largestPlainSize(flashKb);
    const QByteArray image = FirmwareImageBuilder::plain(cfg.fead3, cfg.fead4, size);
    const QString path = dir + QStringLiteral("/bench_%1.bin").arg(size);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) {
        result.failure = QStringLiteral("cannot write the image");
        return result;
    }
    file.close();

    QStringList args{QStringLiteral("--home"),
                     dir,
                     QStringLiteral("--simulator"),
                     QStringLiteral("--json"),
                     QStringLiteral("--quiet"),
                     QStringLiteral("--flash-kb"),
                     QString::number(flashKb),
                     QStringLiteral("--answer-delay-us"),
                     QStringLiteral("0"),
                     QStringLiteral("flash"),
                     path};
    if (!paced)
        args.prepend(QStringLiteral("--no-pacing"));
    if (!verify)
        args.append(QStringLiteral("--no-verify"));
    QProcess proc;
    proc.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zrkctl"), args);
    if (!proc.waitForFinished(300000)) {
        proc.kill();
        proc.waitForFinished();
        result.failure = QStringLiteral("no result");
        return result;
    }
    const QJsonObject report = QJsonDocument::fromJson(proc.readAllStandardOutput()).object();
    if (proc.exitCode() != 0) {
        result.failure = report.value(QStringLiteral("error")).toString();
        return result;
    }
    const int pages = (size + 255) / 256;
    result.ok = true;
    result.writeSeconds = report.value(QStringLiteral("writeSeconds")).toDouble();
    result.totalSeconds = report.value(QStringLiteral("seconds")).toDouble();
    result.boundSeconds = double(pages * 268 * (verify ? 2 : 1)) / 25000.0;
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        uint32_t flashKb;
        bool paced;
        bool verify;
    } cases[] = {{"48 KiB", 64, true, false},
                 {"48 KiB, verify", 64, true, true},
                 {"240 KiB", 256, true, false},
                 {"240 KiB, verify", 256, true, true},
                 {"240 KiB, no pacing, verify", 256, false, true}};

    std::printf("%-40s %10s %10s %10s %8s\n", "zrkctl flash", "write s", "bound s", "total s",
                "ratio");
    double worst = 0;
    bool allOk = true;
    for (const Case &c : cases) {
        const Result r = flash(dir.path(), c.flashKb, c.paced, c.verify);
        if (!r.ok) {
            std::printf("%-40s failed: %s\n", c.name, qPrintable(r.failure));
            allOk = false;
            continue;
        }
        const double ratio = r.writeSeconds / r.boundSeconds;
        if (c.paced)
            worst = std::max(worst, ratio);
        std::printf("%-40s %10.3f %10.3f %10.3f %8.3f\n", c.name, r.writeSeconds, r.boundSeconds,
                    r.totalSeconds, ratio);
    }
    std::printf("worst paced ratio: %.3f, goal <= 1.15: %s\n", worst,
                allOk && worst <= 1.15 ? "met" : "not met");
    return allOk ? 0 : 1;
}
