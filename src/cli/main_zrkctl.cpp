#include "CliFleet.h"
#include "CliOptions.h"
#include "CliOutput.h"
#include "CliSession.h"
#include "VirtualControllerOptions.h"
#include "VirtualControllerPty.h"
#include "base/AppPaths.h"
#include "base/TerminationSignals.h"
#include "link/PortLister.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <memory>

namespace {

bool g_verbose = false;

// Diagnostic lines would bury the operator's messages on standard error:
// they are shown with --verbose.
void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (!g_verbose && (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg))
        return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// Registers the command line's ports. With --port only that port is offered,
// keeping what the system knows of it (its USB serial number marks an adapter).
void applyPorts(const CliOptions &options)
{
    for (const QString &spec : options.extraPorts()) {
        QString path, serial;
        CliOptions::splitExtraPort(spec, &path, &serial);
        PortLister::addExtraPort(path, serial, QStringLiteral("Extra port"));
    }
    const QString port = options.port();
    if (port.isEmpty())
        return;
    PortRecord chosen;
    chosen.portName = port;
    chosen.systemLocation = port;
    for (const PortRecord &r : PortLister::availablePorts()) {
        if (r.portName == port || r.systemLocation == port)
            chosen = r;
    }
    PortLister::setSystemPortsIncluded(false);
    PortLister::clearExtraPorts();
    PortLister::addExtraPort(chosen.systemLocation, chosen.serialNumber, chosen.description);
}

// An error before the session starts: on standard error, and with --json as
// the report's document too.
int earlyError(bool json, int exitCode, const QString &message)
{
    CliOutput output(json, false);
    output.error(message);
    output.finish(exitCode);
    return exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("zrkctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZRK_VERSION_STRING));
    QCoreApplication app(argc, argv);

    CliOptions options;
    if (!options.parse(QCoreApplication::arguments())) {
        if (options.helpRequested()) {
            if (std::fputs(options.helpText().toLocal8Bit().constData(), stdout) < 0 ||
                std::fflush(stdout) != 0) {
                std::fprintf(stderr, "zrkctl: the help could not be written\n");
                return CliOptions::EXIT_FAILED;
            }
            return CliOptions::EXIT_DONE;
        }
        // A line the parser refused may still ask for JSON.
        const bool json = options.json() ||
                          QCoreApplication::arguments().mid(1).contains(QStringLiteral("--json"));
        return earlyError(json, CliOptions::EXIT_USAGE, options.error());
    }
    g_verbose = options.verbose();
    qInstallMessageHandler(messageHandler);

    if (!options.home().isEmpty()) {
        if (!QDir().mkpath(options.home()))
            return earlyError(options.json(), CliOptions::EXIT_USAGE,
                              QStringLiteral("cannot create home folder %1").arg(options.home()));
        AppPaths::setApplicationDirectory(QDir(options.home()).absolutePath());
    }

    // Several controllers: one process of this program per port.
    if (CliFleet::wanted(options))
        return CliFleet::exec(options);

    std::unique_ptr<VirtualControllerPty> simulator;
    if (options.simulator()) {
        VirtualControllerConfig cfg;
        QString error;
        if (!VirtualControllerOptions::apply(options.parser(), &cfg, &error))
            return earlyError(options.json(), CliOptions::EXIT_USAGE, error);
        simulator = std::make_unique<VirtualControllerPty>(cfg);
        simulator->setPacing(VirtualControllerOptions::pacing(options.parser()));
        if (!simulator->start(&error))
            return earlyError(
                options.json(), CliOptions::EXIT_FAILED,
                QStringLiteral("the virtual controller did not start: %1").arg(error));
        // Offered as an adapter port, so it is taken without a question; the
        // machine's own ports are left out, as they are with --port.
        PortLister::setSystemPortsIncluded(false);
        PortLister::addExtraPort(simulator->portPath(), simulator->usbSerialNumber(),
                                 QStringLiteral("ZRK virtual controller"));
    }
    applyPorts(options);

    CliOutput output(options.json(), options.quiet());
    output.setEvents(options.progressEvents());
    int exitCode = CliOptions::EXIT_FAILED;
    {
        CliSession session(options, &output);
        QObject::connect(
            &session, &CliSession::finished, &app, [](int code) { QCoreApplication::exit(code); },
            Qt::QueuedConnection);

        TerminationSignals::install(&session,
                                    [&session](int signal) { session.interrupt(signal); });

        session.start();
        exitCode = app.exec();
    }
    // SIGPIPE is ignored: a reader that went away shows as a failed write.
    return output.finalExitCode(exitCode);
}
