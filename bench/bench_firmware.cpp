// Firmware writing speed: plain images of 48 KiB and 240 KiB flashed into the
// virtual controller over a pseudo-terminal paced at the line rate (250000
// baud 8N1: 25000 bytes a second). The line-rate bound counts every byte of
// the exchange once: 268 per 256-byte page (write command 2, ACK, address 5,
// ACK, page 258, ACK), plus the identity exchange and GO; with the read-back
// verify another 268 per page (read command 2, ACK, address 5, ACK, length 2,
// ACK, 256 data). Goal: ratio <= 1.15 with and without verify.
//
// The bootloader answers as soon as a block is complete (answer delay 0), so
// the figure is the tool's; the simulator's default answer delay is reported
// alongside for comparison. Debug lines are formatted but not printed.

#include "VirtualBootloader.h"
#include "VirtualControllerPty.h"
#include "device/MetaTypes.h"
#include "firmware/FirmwareImageBuilder.h"
#include "firmware/UpdateFwHelper.h"
#include "link/ComHelper.h"
#include "link/PortLister.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

void dropDebug(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    const QString line = qFormatLogMessage(type, context, msg);
    static const bool all = qEnvironmentVariableIsSet("BENCH_FIRMWARE_DEBUG");
    if (all || type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(line));
}

struct Result
{
    bool ok = false;
    double writeSeconds = 0; // first bootloader ACK to GO acknowledged
    double totalSeconds = 0; // start to GO acknowledged, including the 50 ms poll wait
    double boundSeconds = 0;
    QString failure;
};

// Bytes of the identity exchange and GO as they cross the line, one way each.
int identityBytes(const VirtualControllerConfig &cfg)
{
    const int commands = VirtualBootloader(&cfg).commandList().size();
    int bytes = 2 + 1;                          // poll, ACK
    bytes += 2 + 1 + 1 + (1 + commands) + 1;    // GET
    bytes += 2 + 1 + 1 + 2 + 1;                 // GET ID
    bytes += 2 + 1 + 1 + 22 + 1;                // GET ID COMPLEX
    bytes += cfg.snCommand ? 2 + 1 + 1 + 13 + 1 // GET DEVICE SN
                           : 2 + 1;             // refused
    bytes += 2 + 1;                             // GO
    return bytes;
}

Result flash(const QString &dir, int size, uint32_t flashKb, uint32_t answerDelayUs, bool paced,
             bool verify)
{
    Result result;
    VirtualControllerConfig cfg;
    cfg.bootloaderVersion = 0x90;
    cfg.flashKB = flashKb;
    cfg.startInBootloader = true; // powered-on path: no application reset in the figure
    cfg.answerDelayUs = answerDelayUs;

    const QByteArray image = FirmwareImageBuilder::plain(cfg.fead3, cfg.fead4, size);
    const QString path = dir + QStringLiteral("/bench_%1.bin").arg(size);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) {
        result.failure = QStringLiteral("cannot write the image");
        return result;
    }
    file.close();

    VirtualControllerPty sim(cfg);
    QString error;
    if (!sim.start(&error)) {
        result.failure = error;
        return result;
    }
    sim.setPacing(paced);
    PortLister::setSystemPortsIncluded(false);
    PortLister::clearExtraPorts();
    PortLister::addExtraPort(sim.portPath(), sim.usbSerialNumber());

    ComHelper com;
    UpdateFwHelper fw;
    fw.setVerifyAfterWriting(verify);
    QObject::connect(&fw, &UpdateFwHelper::sendMessageToComPort, &com, &ComHelper::sendMessage);
    QObject::connect(&fw, &UpdateFwHelper::watchDogLimitReset, &com,
                     &ComHelper::watchDogLimitReset);
    QObject::connect(&fw, &UpdateFwHelper::watchDogLimitSet, &com, &ComHelper::watchDogLimitSet);
    QObject::connect(&com, &ComHelper::handleReceivedChar, &fw,
                     &UpdateFwHelper::handleReceivedChar);
    QObject::connect(&fw, &UpdateFwHelper::setBootloaderProtocol, &com,
                     &ComHelper::clearMessageStack);
    QObject::connect(&fw, &UpdateFwHelper::setAdbProtocol, &com, &ComHelper::clearMessageStack);
    QObject::connect(&fw, &UpdateFwHelper::finishPoll, &com, &ComHelper::clearMessageStack);
    QObject::connect(&com, &ComHelper::processAdbMessageObj, &fw,
                     &UpdateFwHelper::receiveAdbMessageObj);
    QObject::connect(&fw, &UpdateFwHelper::answerCorrect, &com, &ComHelper::answerCorrect);
    QObject::connect(&fw, &UpdateFwHelper::com_sendAdbMessageObj, &com,
                     &ComHelper::sendAdbMessageObj);
    QObject::connect(&com, &ComHelper::watchDogOverflowObj, &fw,
                     &UpdateFwHelper::watchDogOverflowObj);

    QElapsedTimer clock;
    qint64 firstAck = -1;
    qint64 done = -1;
    QString message;
    QObject::connect(&fw, &UpdateFwHelper::finishPoll, &fw,
                     [&] { firstAck = clock.nsecsElapsed(); });
    QObject::connect(&fw, &UpdateFwHelper::sendTextForMsgBox, &fw,
                     [&](const QString &text, bool isMsgBox) {
                         if (!isMsgBox)
                             return;
                         done = clock.nsecsElapsed();
                         message = text;
                     });

    // The coordinator's tick, for real: port selection, watchdog, bootloader polls.
    bool started = false;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &fw, [&] {
        com.handleTimeout();
        if (!started && com.state() == ComHelper::COM_CONNECTED) {
            started = true;
            clock.start();
            fw.updateFwStart(path);
        }
        fw.handleTimeout();
    });
    com.startPortSelection();
    tick.start(50);

    QElapsedTimer limit;
    limit.start();
    while (done < 0 && limit.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    tick.stop();

    const QByteArray written = [&] {
        QByteArray bytes;
        sim.withModel([&](VirtualController &m) { bytes = m.flash().left(image.size()); });
        return bytes;
    }();
    sim.stop();

    const bool verified = fw.verifyResult() == UpdateFwHelper::VERIFY_PASSED;
    if (message != QLatin1String("Firmware update successful") || written != image ||
        verified != verify) {
        result.failure = message.isEmpty() ? QStringLiteral("no result") : message;
        return result;
    }
    const int pages = (size + 255) / 256;
    result.ok = true;
    result.writeSeconds = double(done - firstAck) / 1e9;
    result.totalSeconds = double(done) / 1e9;
    result.boundSeconds = double(pages * 268 * (verify ? 2 : 1) + identityBytes(cfg)) / 25000.0;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    registerZrkMetaTypes();
    PortLister::registerMetaTypes();
    qInstallMessageHandler(dropDebug);

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }

    struct Case
    {
        const char *name;
        int size;
        uint32_t flashKb;
        uint32_t answerDelayUs;
        bool paced;
        bool verify;
    };
    const Case cases[] = {
        {"48 KiB", 48 * 1024, 64, 0, true, false},
        {"48 KiB, verify", 48 * 1024, 64, 0, true, true},
        {"240 KiB", 240 * 1024, 256, 0, true, false},
        {"240 KiB, verify", 240 * 1024, 256, 0, true, true},
        {"48 KiB, simulator answer delay 200 us", 48 * 1024, 64, 200, true, false},
        // The tool's own cost per exchange: no line pacing at all.
        {"240 KiB, no pacing, verify", 240 * 1024, 256, 0, false, true},
    };

    std::printf("%-40s %10s %10s %10s %8s\n", "image", "write s", "bound s", "total s", "ratio");
    int failures = 0;
    double worst = 0;
    for (const Case &c : cases) {
        const Result r = flash(dir.path(), c.size, c.flashKb, c.answerDelayUs, c.paced, c.verify);
        if (!r.ok) {
            std::printf("%-40s failed: %s\n", c.name, qPrintable(r.failure));
            ++failures;
            continue;
        }
        const double ratio = r.writeSeconds / r.boundSeconds;
        if (c.answerDelayUs == 0 && c.paced)
            worst = qMax(worst, ratio);
        std::printf("%-40s %10.3f %10.3f %10.3f %8.3f\n", c.name, r.writeSeconds, r.boundSeconds,
                    r.totalSeconds, ratio);
    }
    std::printf("worst ratio (answer delay 0): %.3f, goal <= 1.15: %s\n", worst,
                worst > 0 && worst <= 1.15 ? "met" : "not met");
    return failures == 0 ? 0 : 1;
}
