// zrk-virtual-controller: a stand-in for the motor controller and its
// bootloader on a pseudo-terminal. Prints the port path as its first line.

#include "VirtualControllerOptions.h"
#include "VirtualControllerPty.h"
#include "firmware/FirmwareImageBuilder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSaveFile>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// The two ends of a pipe: the signal handler writes to index 1 and the event loop watches index 0.
// Both stay at -1 until main fills them in.
int g_signalPipe[2] = {-1, -1};

// The handler only calls write(), which may be used inside a signal handler. The actual quit
// happens later, in the event loop.
void onSignal(int)
{
    const char c = 's';
    if (::write(g_signalPipe[1], &c, 1) < 0) {
        // nothing else is safe to do in a signal handler
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zrk-virtual-controller"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Virtual motor controller on a pseudo-terminal: application firmware, bootloader and "
        "motor. Prints the port path as its first line and runs until SIGTERM or SIGINT."));
    parser.addHelpOption();
    VirtualControllerOptions::addTo(&parser);
    QCommandLineOption makeImageOption(
        QStringLiteral("make-image"),
        QStringLiteral("Write a firmware image that fits this controller's identity to FILE "
                       "and exit: a plain image filling the application space, or with --aes "
                       "an encrypted-format image its bootloader takes."),
        QStringLiteral("FILE"));
    parser.addOption(makeImageOption);
    parser.process(app);

    VirtualControllerConfig cfg;
    QString error;
    if (!VirtualControllerOptions::apply(parser, &cfg, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        // Exit code 2 means bad options or no room for an image, 1 means a failure at run time,
        // and 0 means success.
        return 2;
    }

    if (parser.isSet(makeImageOption)) {
        // A result of zero or less means the flash has no room for an application, so no image is
        // built.
        const int size = FirmwareImageBuilder::largestPlainSize(cfg.flashKB);
        if (size <= 0) {
            std::fprintf(stderr, "No application space in %u KB of flash\n", cfg.flashKB);
            return 2;
        }
        const QByteArray image = cfg.aes ? FirmwareImageBuilder::aes(cfg.fead3, cfg.fead4, size)
                                         : FirmwareImageBuilder::plain(cfg.fead3, cfg.fead4, size);
        QSaveFile file(parser.value(makeImageOption));
        // QSaveFile writes to a temporary file and commit() puts it in place. A failed or short
        // write therefore leaves any existing FILE unchanged.
        if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size() || !file.commit()) {
            std::fprintf(stderr, "Cannot write %s: %s\n", qPrintable(file.fileName()),
                         qPrintable(file.errorString()));
            return 1;
        }
        std::printf("%s: %d bytes, %s image\n", qPrintable(file.fileName()), int(image.size()),
                    cfg.aes ? "AES" : "plain");
        return 0;
    }

    // The pipe is created before the handlers are installed, so a signal never writes to -1.
    if (::pipe(g_signalPipe) != 0) {
        std::perror("pipe");
        return 1;
    }
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&notifier] {
        // The notifier is switched off on its first activation, so later signals do not call quit
        // again.
        notifier.setEnabled(false);
        QCoreApplication::quit();
    });

    VirtualControllerPty pty(cfg);
    pty.setPacing(VirtualControllerOptions::pacing(parser));
    if (!pty.start(&error)) {
        std::fprintf(stderr, "Cannot open a pseudo-terminal: %s\n", qPrintable(error));
        return 1;
    }
    // The port path goes to stdout as its only line and is flushed at once, because stdout is
    // fully buffered when a parent process reads it through a pipe.
    std::printf("%s\n", qPrintable(pty.portPath()));
    std::fflush(stdout);
    std::fprintf(stderr, "USB serial number %s\n", qPrintable(pty.usbSerialNumber()));

    const int rc = app.exec();
    // The pseudo-terminal is stopped only after the event loop has returned from a signal.
    pty.stop();
    return rc;
}
