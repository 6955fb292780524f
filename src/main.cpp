#include "MainWindow.h"
#include "WindowIdentity.h"
#include "app/AppPaths.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFont>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalFds[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalFds[0], &byte, 1);
}

// SIGTERM and SIGINT close the window the ordinary way, so the coordinator
// and the writers shut down in order and nothing buffered is lost.
void installTerminationHandler(QApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        [[maybe_unused]] ssize_t n = ::read(g_signalFds[1], &byte, 1);
        app.closeAllWindows();
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zrk-manager"));
    QApplication::setApplicationVersion(QStringLiteral(ZRK_VERSION_STRING));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("ZRK manager: configuration and service tool for ZRK motor controllers."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption homeOption(
        QStringLiteral("home"),
        QStringLiteral("Folder for the settings file, logs and motor database "
                       "(default: the executable's folder)."),
        QStringLiteral("DIR"));
    parser.addOption(homeOption);
    parser.process(app);

    if (parser.isSet(homeOption)) {
        const QString home = parser.value(homeOption);
        if (!QDir().mkpath(home)) {
            std::fprintf(stderr, "zrk-manager: cannot create home folder %s\n", qPrintable(home));
            return 2;
        }
        AppPaths::setApplicationDirectory(home);
    }

    installTerminationHandler(app);

    int exitCode = 0;
    {
        // Fonts first, so that the window's style sheets resolve to them.
        if (WindowIdentity::registerFonts() > 0)
            QApplication::setFont(QFont(QStringLiteral("Ubuntu"), 10));
        MainWindow window;
        WindowIdentity::apply(&window);
        window.show();
        exitCode = app.exec();
    }
    return exitCode;
}
