#include "CliOptions.h"

#include "VirtualControllerOptions.h"

namespace {

struct CommandInfo
{
    const char *name;
    const char *synopsis;
    const char *help;
    int minArgs;
    int maxArgs; // -1: any number
    bool controller;
    const char *options; // command options allowed besides the global ones
};

const CommandInfo kCommands[] = {
    {"ports", "ports",
     "List the serial ports with location, USB serial number and description; "
     "the maker's adapter ports are marked.",
     0, 0, false, ""},
    {"info", "info [--wait SECONDS]",
     "Wait for the controller (default 5 s) and print its identity, state, motor and settings.", 0,
     0, true, "wait"},
    {"read", "read resistances|run-data|errors [--wait SECONDS]",
     "Read the phase resistances, the run data or the error and warning logs.", 1, 1, true, "wait"},
    {"clear-errors", "clear-errors [--wait SECONDS]",
     "Clear the controller's error log and print the log read afterwards.", 0, 0, true, "wait"},
    {"settings",
     "settings export FILE | settings import FILE [--dry-run] | settings diff FILE "
     "[--wait SECONDS]",
     "export writes the controller's settings with its motor to a settings file; import writes "
     "a settings file's values to the controller (only those that differ) and stores its motor "
     "in the library, and is done once the controller confirmed what was written (--dry-run: "
     "only list what would change). diff lists the fields that differ; exit 0 equal, 1 differ, "
     "4 no settings file or a setting of the controller not read.",
     2, 2, true, "wait,dry-run"},
    {"library",
     "library list | export FILE [NAME...] | import FILE [--overwrite] | rename OLD NEW | "
     "remove NAME",
     "The motor library of the home folder's database (the window's library). export writes "
     "the named motors (all when none is named) to a library file; import adds a file's motors "
     "or, with --overwrite, replaces the library with them.",
     1, -1, false, "overwrite"},
    {"identify",
     "identify --max-current A --cells N --kv KV --pole-pairs N [--no-load-current A] "
     "--name NAME [--yes] [--wait SECONDS]",
     "Identify the attached motor as the motor page's wizard does, printing each phase and what "
     "to watch for, and store it in the library under NAME. The motor turns: it must run without "
     "load. Asks for the wizard's three confirmations on standard input unless --yes.",
     0, 0, true, "wait,cells,kv,no-load-current,name,yes"},
    {"flash", "flash FILE [--no-verify] [--no-backup] [--restore-settings] [--wait SECONDS]",
     "Replace the controller's firmware with the image FILE, as the firmware page does. A "
     "controller that does not answer within --wait is looked for in its bootloader. The "
     "controller's settings are saved to ZRK_Backups first; a backup that cannot be written "
     "stops the update unless --no-backup. --restore-settings writes the backup back once the "
     "controller answers again after the update.",
     1, 1, true, "wait,no-verify,no-backup,restore-settings"},
    {"record", "record SECONDS [--out FILE] [--wait SECONDS]",
     "Put the controller in run mode without driving the motor and record the telemetry "
     "samples for SECONDS into a recording file (ZRK_Records, or FILE).",
     1, 1, true, "wait,out"},
};

const CommandInfo *findCommand(const QString &name)
{
    for (const CommandInfo &c : kCommands) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

} // namespace

CliOptions::CliOptions()
    : m_helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                   QStringLiteral("Show help, for a command when one is given.")),
      m_portOption(QStringLiteral("port"),
                   QStringLiteral("Use the serial port PATH (else the adapter is chosen as the "
                                  "window does). Repeatable: the command runs on every port "
                                  "at once."),
                   QStringLiteral("PATH")),
      m_extraPortOption(QStringLiteral("extra-port"),
                        QStringLiteral("Also offer the serial device PATH; with =USBSERIAL it "
                                       "counts as the adapter with that USB serial number. "
                                       "Repeatable."),
                        QStringLiteral("PATH[=USBSERIAL]")),
      m_simulatorOption(QStringLiteral("simulator"),
                        QStringLiteral("Run the virtual controller in-process and connect to "
                                       "it; the virtual controller's options apply.")),
      m_homeOption(QStringLiteral("home"),
                   QStringLiteral("Folder for the settings file, logs, recordings and motor "
                                  "database, shared with the window (default: for an installed "
                                  "program, or when the executable's folder cannot be written, "
                                  "the user's data folder ~/.local/share/zrk-manager or "
                                  "$XDG_DATA_HOME/zrk-manager; otherwise the executable's "
                                  "folder)."),
                   QStringLiteral("DIR")),
      m_jsonOption(QStringLiteral("json"),
                   QStringLiteral("Print one JSON document on standard output.")),
      m_quietOption(QStringLiteral("quiet"),
                    QStringLiteral("Print no progress and no status lines.")),
      m_verboseOption(QStringLiteral("verbose"),
                      QStringLiteral("Also print the tool's diagnostic lines on standard "
                                     "error.")),
      m_waitOption(QStringLiteral("wait"),
                   QStringLiteral("Seconds to wait for the controller (default 5)."),
                   QStringLiteral("SECONDS")),
      m_outOption(QStringLiteral("out"), QStringLiteral("record: the recording file."),
                  QStringLiteral("FILE")),
      m_overwriteOption(QStringLiteral("overwrite"),
                        QStringLiteral("library import: replace the library.")),
      m_noVerifyOption(QStringLiteral("no-verify"),
                       QStringLiteral("flash: do not read the written firmware back.")),
      m_noBackupOption(QStringLiteral("no-backup"),
                       QStringLiteral("flash: go on when no settings backup can be written.")),
      m_restoreSettingsOption(QStringLiteral("restore-settings"),
                              QStringLiteral("flash: write the settings backup back after the "
                                             "update.")),
      m_dryRunOption(QStringLiteral("dry-run"),
                     QStringLiteral("settings import: list what would change, write nothing.")),
      m_cellsOption(QStringLiteral("cells"), QStringLiteral("identify: LiPo cells of the supply."),
                    QStringLiteral("N")),
      m_kvOption(QStringLiteral("kv"), QStringLiteral("identify: the motor's KV (rpm per volt)."),
                 QStringLiteral("KV")),
      m_noLoadCurrentOption(QStringLiteral("no-load-current"),
                            QStringLiteral("identify: the motor's no-load current."),
                            QStringLiteral("A")),
      m_nameOption(QStringLiteral("name"), QStringLiteral("identify: the motor's library name."),
                   QStringLiteral("NAME")),
      m_yesOption(QStringLiteral("yes"),
                  QStringLiteral("identify: give the three confirmations without asking.")),
      m_allAdaptersOption(QStringLiteral("all-adapters"),
                          QStringLiteral("Run the command on every adapter port found, at "
                                         "once.")),
      m_progressEventsOption(QStringLiteral("progress-events")),
      m_filePerSerialOption(QStringLiteral("file-per-serial"))
{
    m_progressEventsOption.setFlags(QCommandLineOption::HiddenFromHelp);
    m_filePerSerialOption.setFlags(QCommandLineOption::HiddenFromHelp);
    m_parser.setApplicationDescription(
        QStringLiteral("zrkctl: the ZRK manager's controller tool for the command line."));
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const QCommandLineOption *o :
         {&m_helpOption, &m_portOption, &m_extraPortOption, &m_simulatorOption, &m_homeOption,
          &m_jsonOption, &m_quietOption, &m_verboseOption, &m_waitOption, &m_outOption,
          &m_overwriteOption, &m_noVerifyOption, &m_noBackupOption, &m_restoreSettingsOption,
          &m_dryRunOption, &m_cellsOption, &m_kvOption, &m_noLoadCurrentOption, &m_nameOption,
          &m_yesOption}) {
        m_parser.addOption(*o);
        m_simParser.addOption(*o);
    }
    for (const QCommandLineOption *o :
         {&m_allAdaptersOption, &m_progressEventsOption, &m_filePerSerialOption}) {
        m_parser.addOption(*o);
        m_simParser.addOption(*o);
    }
    // identify's --max-current and --pole-pairs share the virtual controller's names.
    VirtualControllerOptions::addTo(&m_parser);
    VirtualControllerOptions::addTo(&m_simParser);
    m_simParser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addPositionalArgument(QStringLiteral("command"),
                                   QStringLiteral("The command and its arguments."));
}

bool CliOptions::fail(const QString &message)
{
    m_error = message;
    return false;
}

bool CliOptions::parse(const QStringList &arguments)
{
    m_error.clear();
    m_help = false;
    if (!m_parser.parse(arguments))
        return fail(m_parser.errorText());
    const QStringList positional = m_parser.positionalArguments();
    m_command = positional.value(0);
    m_arguments = positional.mid(1);
    if (m_parser.isSet(m_helpOption) || m_command == QLatin1String("help")) {
        if (m_command == QLatin1String("help"))
            m_command = m_arguments.value(0);
        m_help = true;
        return false;
    }
    // The virtual controller sees the line without identify's motor figures.
    QStringList simArguments = arguments;
    if (m_command == QLatin1String("identify")) {
        for (int i = simArguments.size() - 1; i >= 1; --i) {
            QString a = simArguments.at(i);
            while (a.startsWith(QLatin1Char('-')))
                a.remove(0, 1);
            const QString name = a.section(QLatin1Char('='), 0, 0);
            if (name != QLatin1String("max-current") && name != QLatin1String("pole-pairs"))
                continue;
            const bool inlineValue = a.contains(QLatin1Char('='));
            if (!inlineValue && i + 1 < simArguments.size())
                simArguments.removeAt(i + 1);
            simArguments.removeAt(i);
        }
    }
    m_simParser.parse(simArguments);
    if (m_parser.isSet(m_waitOption)) {
        bool ok = false;
        m_waitSeconds = m_parser.value(m_waitOption).toInt(&ok);
        if (!ok || m_waitSeconds < 0 || m_waitSeconds > 3600)
            return fail(
                QStringLiteral("Invalid value for --wait: %1").arg(m_parser.value(m_waitOption)));
    }
    return checkCommand();
}

bool CliOptions::checkCommand()
{
    if (m_command.isEmpty())
        return fail(QStringLiteral("No command given. Try: zrkctl --help"));
    if (ports().size() > 1 || allAdapters()) {
        if (singleControllerOnly(m_command))
            return fail(
                QStringLiteral("%1 works on one controller: give one --port").arg(m_command));
        if (simulator())
            return fail(QStringLiteral("--simulator runs one controller: give one --port"));
        if (m_parser.isSet(m_outOption))
            return fail(QStringLiteral("--out names one file: with several ports each recording "
                                       "stays in ZRK_Records"));
    }
    const CommandInfo *info = findCommand(m_command);
    if (!info)
        return fail(QStringLiteral("Unknown command: %1. Try: zrkctl --help").arg(m_command));
    const int n = m_arguments.size();
    if (n < info->minArgs || (info->maxArgs >= 0 && n > info->maxArgs))
        return fail(QStringLiteral("Usage: zrkctl %1").arg(QLatin1String(info->synopsis)));

    const QStringList allowed = QString::fromLatin1(info->options).split(QLatin1Char(','));
    for (const QCommandLineOption *o :
         {&m_waitOption, &m_outOption, &m_overwriteOption, &m_noVerifyOption, &m_noBackupOption,
          &m_restoreSettingsOption, &m_dryRunOption, &m_cellsOption, &m_kvOption,
          &m_noLoadCurrentOption, &m_nameOption, &m_yesOption}) {
        if (m_parser.isSet(*o) && !allowed.contains(o->names().first()))
            return fail(
                QStringLiteral("--%1 does not apply to %2").arg(o->names().first(), m_command));
    }

    if (m_command == QLatin1String("read")) {
        static const QStringList items = {QStringLiteral("resistances"), QStringLiteral("run-data"),
                                          QStringLiteral("errors")};
        if (!items.contains(m_arguments.first()))
            return fail(QStringLiteral("Usage: zrkctl %1").arg(QLatin1String(info->synopsis)));
    } else if (m_command == QLatin1String("record")) {
        bool ok = false;
        const double seconds = m_arguments.first().toDouble(&ok);
        if (!ok || seconds <= 0 || seconds > 24 * 3600)
            return fail(QStringLiteral("Invalid number of seconds: %1").arg(m_arguments.first()));
    } else if (m_command == QLatin1String("settings")) {
        const QString sub = m_arguments.first();
        if (sub != QLatin1String("export") && sub != QLatin1String("import") &&
            sub != QLatin1String("diff"))
            return fail(QStringLiteral("Usage: zrkctl %1").arg(QLatin1String(info->synopsis)));
        if (dryRun() && sub != QLatin1String("import"))
            return fail(QStringLiteral("--dry-run applies to settings import only"));
    } else if (m_command == QLatin1String("library")) {
        const QString sub = m_arguments.first();
        const int rest = n - 1;
        const bool ok = (sub == QLatin1String("list") && rest == 0) ||
                        (sub == QLatin1String("export") && rest >= 1) ||
                        (sub == QLatin1String("import") && rest == 1) ||
                        (sub == QLatin1String("rename") && rest == 2) ||
                        (sub == QLatin1String("remove") && rest == 1);
        if (!ok)
            return fail(QStringLiteral("Usage: zrkctl %1").arg(QLatin1String(info->synopsis)));
        if (m_parser.isSet(m_overwriteOption) && sub != QLatin1String("import"))
            return fail(QStringLiteral("--overwrite applies to library import only"));
    }
    if (m_command == QLatin1String("identify") && !checkIdentify())
        return false;
    if (!simulator()) {
        for (const QString &name : VirtualControllerOptions::names()) {
            if (m_simParser.isSet(name))
                return fail(QStringLiteral("--%1 needs --simulator").arg(name));
        }
    }
    return true;
}

bool CliOptions::checkIdentify()
{
    auto number = [this](const QString &name, double *value, double min, double max) {
        bool ok = false;
        *value = m_parser.value(name).toDouble(&ok);
        if (!m_parser.isSet(name))
            return fail(QStringLiteral("identify needs --%1").arg(name));
        if (!ok || *value < min || *value > max)
            return fail(
                QStringLiteral("Invalid value for --%1: %2").arg(name, m_parser.value(name)));
        return true;
    };
    double cells = 0, polePairs = 0;
    if (!number(QStringLiteral("max-current"), &m_maxCurrent, 0.1, 1000) ||
        !number(QStringLiteral("cells"), &cells, 1, 24) ||
        !number(QStringLiteral("kv"), &m_kv, 1, 100000) ||
        !number(QStringLiteral("pole-pairs"), &polePairs, 1, 255))
        return false;
    if (cells != int(cells) || polePairs != int(polePairs))
        return fail(QStringLiteral("--cells and --pole-pairs are whole numbers"));
    m_cells = int(cells);
    m_polePairs = int(polePairs);
    if (hasNoLoadCurrent() &&
        !number(QStringLiteral("no-load-current"), &m_noLoadCurrent, 0.01, 1000))
        return false;
    if (motorName().trimmed().isEmpty())
        return fail(QStringLiteral("identify needs --name"));
    return true;
}

bool CliOptions::hasNoLoadCurrent() const
{
    return m_parser.isSet(m_noLoadCurrentOption);
}

QString CliOptions::motorName() const
{
    return m_parser.value(m_nameOption);
}

bool CliOptions::yes() const
{
    return m_parser.isSet(m_yesOption);
}

bool CliOptions::singleControllerOnly(const QString &command)
{
    static const QStringList names = {QStringLiteral("identify"), QStringLiteral("drive"),
                                      QStringLiteral("tune"), QStringLiteral("stop-running")};
    return names.contains(command);
}

QStringList CliOptions::ports() const
{
    return m_parser.values(m_portOption);
}

bool CliOptions::allAdapters() const
{
    return m_parser.isSet(m_allAdaptersOption);
}

bool CliOptions::progressEvents() const
{
    return m_parser.isSet(m_progressEventsOption);
}

bool CliOptions::filePerSerial() const
{
    return m_parser.isSet(m_filePerSerialOption);
}

bool CliOptions::needsController() const
{
    const CommandInfo *info = findCommand(m_command);
    return info && info->controller;
}

QString CliOptions::helpText() const
{
    const CommandInfo *info = findCommand(m_command);
    if (info) {
        return QStringLiteral("Usage: zrkctl [global options] %1\n\n%2\n\nGlobal options: see "
                              "zrkctl --help.\n")
            .arg(QLatin1String(info->synopsis), QLatin1String(info->help));
    }
    QString text = QStringLiteral("Usage: zrkctl [global options] COMMAND [arguments]\n\n"
                                  "Commands:\n");
    for (const CommandInfo &c : kCommands)
        text += QStringLiteral("  %1\n").arg(QLatin1String(c.synopsis));
    text += QStringLiteral(
        "\nzrkctl COMMAND --help describes a command.\n\n"
        "Exit codes: 0 done, 1 the controller refused or the operation failed, 2 usage, "
        "3 no port or no controller, 130 interrupted (SIGINT), 143 ended by SIGTERM or SIGHUP;\n"
        "settings diff: 1 they differ, 4 not compared.\n"
        "Several ports (--port repeated, --all-adapters): 0 when every controller succeeded, "
        "else 1, or 3 when the only failures were ports without a controller; settings diff: "
        "4 when one was not compared, else 1 when one differs.\n\n");
    // The parser's own text lists every option, the virtual controller's too.
    QString options = m_parser.helpText();
    const int at = options.indexOf(QLatin1String("Options:"));
    text += at >= 0 ? options.mid(at) : options;
    return text;
}

QString CliOptions::port() const
{
    return m_parser.value(m_portOption);
}

QStringList CliOptions::extraPorts() const
{
    return m_parser.values(m_extraPortOption);
}

bool CliOptions::simulator() const
{
    return m_parser.isSet(m_simulatorOption);
}

QString CliOptions::home() const
{
    return m_parser.value(m_homeOption);
}

bool CliOptions::json() const
{
    return m_parser.isSet(m_jsonOption);
}

bool CliOptions::quiet() const
{
    return m_parser.isSet(m_quietOption);
}

bool CliOptions::verbose() const
{
    return m_parser.isSet(m_verboseOption);
}

QString CliOptions::outFile() const
{
    return m_parser.value(m_outOption);
}

bool CliOptions::overwrite() const
{
    return m_parser.isSet(m_overwriteOption);
}

bool CliOptions::noVerify() const
{
    return m_parser.isSet(m_noVerifyOption);
}

bool CliOptions::noBackup() const
{
    return m_parser.isSet(m_noBackupOption);
}

bool CliOptions::restoreSettings() const
{
    return m_parser.isSet(m_restoreSettingsOption);
}

void CliOptions::splitExtraPort(const QString &spec, QString *path, QString *serial)
{
    int eq = spec.lastIndexOf(QLatin1Char('='));
    if (eq >= 0 && spec.indexOf(QLatin1Char('/'), eq) >= 0)
        eq = -1;
    *path = eq < 0 ? spec : spec.left(eq);
    *serial = eq < 0 ? QString() : spec.mid(eq + 1);
}
