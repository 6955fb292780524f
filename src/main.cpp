/*
 * Starts the tool. It parses the command line before any GUI exists, then creates the application
 * and applies the chosen home folder. Next it registers extra serial ports and, if asked, an
 * in-process virtual controller, then runs the main window until it closes. Qt's own options are
 * stripped before parsing so that the tool's parser does not reject them, while the full argv
 * still goes to QApplication. The virtual controller is owned by main and outlives the window.
 */
#include "MainWindow.h"
#include "VirtualControllerOptions.h"
#include "VirtualControllerPty.h"
#include "WindowIdentity.h"
#include "base/AppPaths.h"
#include "link/PortLister.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace {

// Options that QGuiApplication and QApplication take out of the command line
// themselves; the tool's own parser must let them pass.
QStringList withoutQtOptions(const QStringList &arguments)
{
    // Options whose next argument is their value; the option and its value are both dropped.
    static const QStringList withValue = {
        QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
        QStringLiteral("qwindowgeometry"), QStringLiteral("geometry"),
        QStringLiteral("qwindowtitle"),    QStringLiteral("title"),
        QStringLiteral("qwindowicon"),     QStringLiteral("icon"),
        QStringLiteral("display"),         QStringLiteral("name"),
        QStringLiteral("session"),         QStringLiteral("style"),
        QStringLiteral("stylesheet"),
    };
    // Options that stand alone and are dropped by themselves.
    static const QStringList flags = {
        QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("testability"),
        QStringLiteral("nograb"),  QStringLiteral("dograb"),      QStringLiteral("sync"),
    };
    // Options written with their value in one argument, matched by prefix.
    static const QStringList joined = {QStringLiteral("style="), QStringLiteral("stylesheet="),
                                       QStringLiteral("qmljsdebugger=")};

    QStringList kept;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        // The program name, positional arguments and "--" itself pass through unchanged.
        if (i == 0 || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("--")) {
            kept << arg;
            continue;
        }
        // Qt reads "--platform" as "-platform".
        const QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
        // Example: ["zrk-manager", "-platform", "offscreen", "--home", "x"] keeps ["zrk-manager",
        // "--home", "x"]: "platform" is in withValue so "offscreen" is skipped too, "home" matches
        // nothing and stays, and "x" has no dash.
        if (withValue.contains(name)) {
            ++i; // and its value
            continue;
        }
        if (flags.contains(name))
            continue;
        bool isJoined = false;
        // "-style=fusion" gives the name "style=fusion", which starts with "style=", so it is
        // dropped.
        for (const QString &prefix : joined)
            isJoined = isJoined || name.startsWith(prefix);
        if (!isJoined)
            kept << arg;
    }
    return kept;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("zrk-manager"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZRK_VERSION_STRING));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("ZRK manager: configuration and service tool for ZRK motor controllers."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption homeOption(
        QStringLiteral("home"),
        QStringLiteral("Folder for the settings file, logs, recordings and motor database "
                       "(default: for an installed program, or when the executable's folder "
                       "cannot be written, the user's data folder ~/.local/share/zrk-manager "
                       "or $XDG_DATA_HOME/zrk-manager; otherwise the executable's folder)."),
        QStringLiteral("DIR"));
    parser.addOption(homeOption);
    QCommandLineOption extraPortOption(
        QStringLiteral("extra-port"),
        QStringLiteral("Also offer the serial device PATH (a pseudo-terminal, say); with "
                       "=USBSERIAL it counts as the adapter with that USB serial number "
                       "(adapters' numbers begin with AE). Repeatable."),
        QStringLiteral("PATH[=USBSERIAL]"));
    parser.addOption(extraPortOption);
    QCommandLineOption simulatorOption(
        QStringLiteral("simulator"),
        QStringLiteral("Run the virtual controller in-process and connect to it: try the tool "
                       "without hardware. The virtual controller's options below apply."));
    parser.addOption(simulatorOption);
    VirtualControllerOptions::addTo(&parser);
    QCommandLineOption openOption(
        QStringLiteral("open"),
        QStringLiteral("Show the telemetry recording or tuning pass file FILE on the control "
                       "page."),
        QStringLiteral("FILE"));
    parser.addOption(openOption);

    // Parsed before the GUI exists, so --help and --version work without a display.
    {
        // A temporary core application only supplies the argument list and is destroyed before
        // QApplication is built, since only one may exist at a time. process() prints and exits
        // the program on --help, --version or a parse error.
        QCoreApplication parsing(argc, argv);
        parser.process(withoutQtOptions(parsing.arguments()));
    }

    // Icons drawn at the screen's density (QT_SCALE_FACTOR, high-density screens).
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    // Ties the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.zrk.Manager"));

    if (parser.isSet(homeOption)) {
        const QString home = parser.value(homeOption);
        // mkpath also succeeds when the folder already exists; a failure exits with code 2, like a
        // bad simulator option.
        if (!QDir().mkpath(home)) {
            std::fprintf(stderr, "zrk-manager: cannot create home folder %s\n", qPrintable(home));
            return 2;
        }
        // Done before the window is created below.
        AppPaths::setApplicationDirectory(home);
    }

    for (const QString &spec : parser.values(extraPortOption)) {
        // PATH=SERIAL; a path may itself hold '=', a serial number never holds '/'.
        int eq = spec.lastIndexOf(QLatin1Char('='));
        // Example: "/dev/pts/5=AE123" splits into path "/dev/pts/5" and serial "AE123";
        // "/tmp/a=b/tty" has a '/' after its last '=', so the whole spec is the path and the
        // serial is empty.
        if (eq >= 0 && spec.indexOf(QLatin1Char('/'), eq) >= 0)
            eq = -1;
        const QString path = eq < 0 ? spec : spec.left(eq);
        const QString serial = eq < 0 ? QString() : spec.mid(eq + 1);
        // Command-line ports all share the fixed description "Extra port".
        PortLister::addExtraPort(path, serial, QStringLiteral("Extra port"));
    }

    // Declared outside the window's block, so the virtual controller is destroyed only after the
    // window is.
    std::unique_ptr<VirtualControllerPty> simulator;
    if (parser.isSet(simulatorOption)) {
        VirtualControllerConfig cfg;
        QString error;
        // Bad virtual-controller options exit with 2; a controller that fails to start exits with
        // 1.
        if (!VirtualControllerOptions::apply(parser, &cfg, &error)) {
            std::fprintf(stderr, "zrk-manager: %s\n", qPrintable(error));
            return 2;
        }
        simulator = std::make_unique<VirtualControllerPty>(cfg);
        simulator->setPacing(VirtualControllerOptions::pacing(parser));
        if (!simulator->start(&error)) {
            std::fprintf(stderr, "zrk-manager: the virtual controller did not start: %s\n",
                         qPrintable(error));
            return 1;
        }
        // Offered as an adapter port, so it is taken without a question.
        PortLister::addExtraPort(simulator->portPath(), simulator->usbSerialNumber(),
                                 QStringLiteral("ZRK virtual controller"));
        std::fprintf(stderr, "zrk-manager: virtual controller on %s\n",
                     qPrintable(simulator->portPath()));
    }

    MainWindow::closeOnTerminationSignals();

    int exitCode = 0;
    {
        // Fonts first, so that the window's style sheets resolve to them.
        if (WindowIdentity::registerFonts() > 0)
            QApplication::setFont(QFont(QStringLiteral("Ubuntu"), 10));
        // Scoped in an inner block so that the window is destroyed before main returns, ahead of
        // the simulator and the application object.
        MainWindow window;
        WindowIdentity::apply(&window);
        window.show();
        if (parser.isSet(openOption))
            window.openRecording(QFileInfo(parser.value(openOption)).absoluteFilePath());
        // The event loop's exit code becomes the process's exit code.
        exitCode = app.exec();
    }
    return exitCode;
}
