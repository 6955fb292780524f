/*
 * Parses zrkctl's command line into the command, its arguments and the values the accessors
 * return, then checks them before anything is run. Two parsers read the same options: m_parser
 * drives every check and accessor, while m_simParser reads a copy of the line from which
 * identify's motor figures are removed, so it holds only the virtual controller's settings.
 * parse() runs the parsers, catches a help request, then runs checkCommand(), which works through
 * the multi-port limits, the command table's argument counts and allowed options, and each
 * command's own rules. Every failure goes through fail(), which keeps the message for error().
 */
#include "CliOptions.h"

#include "CliCommands.h"
#include "VirtualControllerOptions.h"

// The two hidden options take no description because they never appear in the help text.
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
                  QStringLiteral("identify: give the three confirmations without asking; drive, "
                                 "tune: spin the motor without asking.")),
      m_allAdaptersOption(QStringLiteral("all-adapters"),
                          QStringLiteral("Run the command on every adapter port found, at "
                                         "once.")),
      m_progressEventsOption(QStringLiteral("progress-events")),
      m_filePerSerialOption(QStringLiteral("file-per-serial")),
      m_dutyOption(QStringLiteral("duty"), QStringLiteral("drive: the duty in % (-100..100)."),
                   QStringLiteral("P")),
      m_secondsOption(QStringLiteral("seconds"), QStringLiteral("drive: seconds the duty is held."),
                      QStringLiteral("S")),
      m_rampOption(QStringLiteral("ramp"),
                   QStringLiteral("drive: seconds to reach the duty (default 1)."),
                   QStringLiteral("S")),
      m_deadBandOption(QStringLiteral("dead-band"),
                       QStringLiteral("drive: duties closer to 0 than N % are sent as 0 "
                                      "(default 0)."),
                       QStringLiteral("N")),
      m_chooseOption(QStringLiteral("choose"),
                     QStringLiteral("tune: the gains kept when the tuning ends with a choice."),
                     QStringLiteral("default|approx"))
{
    m_progressEventsOption.setFlags(QCommandLineOption::HiddenFromHelp);
    m_filePerSerialOption.setFlags(QCommandLineOption::HiddenFromHelp);
    m_parser.setApplicationDescription(
        QStringLiteral("zrkctl: the ZRK manager's controller tool for the command line."));
    // In this mode a single-dash word such as -port is read as the long option, not as a cluster
    // of one-letter flags.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Both parsers get every option, so each can read a line that mixes the tool's options with
    // the virtual controller's without stopping at an option it does not know.
    for (const QCommandLineOption *o : {&m_helpOption,      &m_portOption,
                                        &m_extraPortOption, &m_simulatorOption,
                                        &m_homeOption,      &m_jsonOption,
                                        &m_quietOption,     &m_verboseOption,
                                        &m_waitOption,      &m_outOption,
                                        &m_overwriteOption, &m_noVerifyOption,
                                        &m_noBackupOption,  &m_restoreSettingsOption,
                                        &m_dryRunOption,    &m_cellsOption,
                                        &m_kvOption,        &m_noLoadCurrentOption,
                                        &m_nameOption,      &m_yesOption,
                                        &m_dutyOption,      &m_secondsOption,
                                        &m_rampOption,      &m_deadBandOption,
                                        &m_chooseOption}) {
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
    // The word mode is a setting of each parser, so m_simParser needs its own.
    m_simParser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addPositionalArgument(QStringLiteral("command"),
                                   QStringLiteral("The command and its arguments."));
}

// Always returns false, so checks can write "return fail(...)". checkDrive's "!required ||
// fail(...)" also depends on this.
bool CliOptions::fail(const QString &message)
{
    m_error = message;
    return false;
}

bool CliOptions::parse(const QStringList &arguments)
{
    // Clears the earlier outcome so that a second call starts afresh.
    m_error.clear();
    m_help = false;
    if (!m_parser.parse(arguments))
        return fail(m_parser.errorText());
    const QStringList positional = m_parser.positionalArguments();
    // An empty line leaves the command empty, and checkCommand then reports that no command was
    // given.
    m_command = positional.value(0);
    m_arguments = positional.mid(1);
    // "zrkctl help flash" and "zrkctl flash --help" both end with command flash and m_help set.
    // Returning false with m_help set tells the caller to print help rather than an error.
    if (m_parser.isSet(m_helpOption) || m_command == QLatin1String("help")) {
        if (m_command == QLatin1String("help"))
            m_command = m_arguments.value(0);
        m_help = true;
        return false;
    }
    // The virtual controller sees the line without identify's motor figures.
    QStringList simArguments = arguments;
    if (m_command == QLatin1String("identify")) {
        // Walks from the end towards index 1 so that a removal never shifts an entry still to be
        // visited; index 0 is the program name. For "zrkctl identify --max-current 20
        // --pole-pairs=7", --pole-pairs=7 goes first, then 20 and --max-current, leaving "zrkctl
        // identify".
        for (int i = simArguments.size() - 1; i >= 1; --i) {
            QString a = simArguments.at(i);
            // Dropping every leading dash lets -max-current and --max-current match alike.
            while (a.startsWith(QLatin1Char('-')))
                a.remove(0, 1);
            const QString name = a.section(QLatin1Char('='), 0, 0);
            if (name != QLatin1String("max-current") && name != QLatin1String("pole-pairs"))
                continue;
            const bool inlineValue = a.contains(QLatin1Char('='));
            // A value given as a separate word goes with its option; an inline "=value" is already
            // part of the same entry.
            if (!inlineValue && i + 1 < simArguments.size())
                simArguments.removeAt(i + 1);
            simArguments.removeAt(i);
        }
    }
    // m_simParser is only queried for the virtual controller's options: at the end of checkCommand
    // and, through parser(), by the caller.
    m_simParser.parse(simArguments);
    if (m_parser.isSet(m_waitOption)) {
        bool ok = false;
        // Only a whole number from 0 to 3600 is accepted; "2.5" fails toInt and is reported as
        // invalid.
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
    // With several --port values or --all-adapters, one process runs per controller. Commands that
    // drive a single motor, the in-process simulator and a single --out file cannot be shared
    // among them.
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
    const CliCommands::Info *info = CliCommands::find(m_command);
    // Also catches a help request for a command name that the table does not hold.
    if (!info)
        return fail(QStringLiteral("Unknown command: %1. Try: zrkctl --help").arg(m_command));
    const int n = m_arguments.size();
    // A negative maxArgs sets no upper limit. With minArgs 1 and maxArgs 1, both "zrkctl record"
    // and "zrkctl record 5 6" get the usage line.
    if (n < info->minArgs || (info->maxArgs >= 0 && n > info->maxArgs))
        return fail(QStringLiteral("Usage: zrkctl %1").arg(QLatin1String(info->synopsis)));

    // The table gives each command's allowed option names as a comma-separated list. Each option
    // below is matched by its first name, so "wait,out" allows --wait and --out and nothing else
    // from the list.
    const QStringList allowed = QString::fromLatin1(info->options).split(QLatin1Char(','));
    // Only command-specific options are checked here; global ones such as --json, --port or
    // --quiet apply to every command.
    for (const QCommandLineOption *o :
         {&m_waitOption, &m_outOption, &m_overwriteOption, &m_noVerifyOption, &m_noBackupOption,
          &m_restoreSettingsOption, &m_dryRunOption, &m_cellsOption, &m_kvOption,
          &m_noLoadCurrentOption, &m_nameOption, &m_yesOption, &m_dutyOption, &m_secondsOption,
          &m_rampOption, &m_deadBandOption, &m_chooseOption}) {
        if (m_parser.isSet(*o) && !allowed.contains(o->names().first()))
            return fail(
                QStringLiteral("--%1 does not apply to %2").arg(o->names().first(), m_command));
    }

    if (m_command == QLatin1String("read")) {
        // The item read must be one of these three words; anything else gets the usage line.
        static const QStringList items = {QStringLiteral("resistances"), QStringLiteral("run-data"),
                                          QStringLiteral("errors")};
        if (!items.contains(m_arguments.first()))
            return fail(QStringLiteral("Usage: zrkctl %1").arg(QLatin1String(info->synopsis)));
    } else if (m_command == QLatin1String("record")) {
        bool ok = false;
        const double seconds = m_arguments.first().toDouble(&ok);
        // The length must be positive and at most one day, 86400 seconds.
        if (!ok || seconds <= 0 || seconds > 24 * 3600)
            return fail(QStringLiteral("Invalid number of seconds: %1").arg(m_arguments.first()));
    } else if (m_command == QLatin1String("settings")) {
        const QString sub = m_arguments.first();
        if (sub != QLatin1String("export") && sub != QLatin1String("import") &&
            sub != QLatin1String("diff"))
            return fail(QStringLiteral("Usage: zrkctl %1").arg(QLatin1String(info->synopsis)));
        // --dry-run is listed as an option of settings as a whole, so the sub-command decides
        // here.
        if (dryRun() && sub != QLatin1String("import"))
            return fail(QStringLiteral("--dry-run applies to settings import only"));
    } else if (m_command == QLatin1String("library")) {
        const QString sub = m_arguments.first();
        // rest counts the arguments after the sub-command: "library rename A B" has rest 2, while
        // "library export" with no name fails.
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
    // These checks parse the figures into the members that the accessors return, so those values
    // hold only after parse() has succeeded.
    if (m_command == QLatin1String("identify") && !checkIdentify())
        return false;
    if (m_command == QLatin1String("drive") && !checkDrive())
        return false;
    if (m_command == QLatin1String("tune") && !checkTune())
        return false;
    // Virtual-controller options without --simulator are refused. They are looked up on
    // m_simParser, whose line for identify no longer holds --max-current and --pole-pairs, so
    // those motor figures do not trip this check.
    if (!simulator()) {
        for (const QString &name : VirtualControllerOptions::names()) {
            if (m_simParser.isSet(name))
                return fail(QStringLiteral("--%1 needs --simulator").arg(name));
        }
    }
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
    // Commands that work on one controller only; checkCommand refuses them when several ports or
    // --all-adapters are given.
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

QString CliOptions::port() const
{
    // When --port is given several times, value() returns the last one; ports() returns them all.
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
    // The last '=' separates the serial number unless a '/' follows it, in which case it belongs
    // to the path. "/dev/ttyUSB0=AB12" gives path /dev/ttyUSB0 and serial AB12; "/tmp/a=b/tty" is
    // all path with an empty serial; "/dev/x=" gives an empty serial.
    int eq = spec.lastIndexOf(QLatin1Char('='));
    if (eq >= 0 && spec.indexOf(QLatin1Char('/'), eq) >= 0)
        eq = -1;
    *path = eq < 0 ? spec : spec.left(eq);
    *serial = eq < 0 ? QString() : spec.mid(eq + 1);
}
