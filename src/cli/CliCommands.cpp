/*
 * Holds the table of zrkctl's commands and answers what the options object asks of it: whether a
 * command talks to a controller, and what its help says. find and all are the only ways into the
 * table. needsController and helpText look up the current command by name, and an unknown name
 * gets the general help, which lists every synopsis.
 */
#include "CliCommands.h"
#include "CliOptions.h"

namespace {

// Each row holds the name, the synopsis and the help, then the minimum and maximum positional
// arguments (-1 no maximum), whether the command needs a controller, and the command options it
// allows besides the global ones. For example, read takes exactly one argument and allows only
// --wait, while library takes one or more and, like ports, opens no controller. Help lists the
// rows in this order.
const CliCommands::Info kCommands[] = {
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
    {"drive", "drive --duty P --seconds S [--ramp S] [--dead-band N] [--yes] [--wait SECONDS]",
     "Put the controller in run mode as the control page's \"Yes\" does, ramp the duty to P % "
     "(-100..100) within --ramp seconds (default 1), hold it for S seconds printing speed, current "
     "and power once a second, then stop with duty 0, drive off. The motor turns: asks first "
     "unless --yes. Ctrl-C, an alarm of the controller or a lost port stop it the same way. "
     "--dead-band N (0..50, default 0): duties closer to 0 than N are sent as 0, as on the page.",
     0, 0, true, "wait,duty,seconds,ramp,dead-band,yes"},
    {"tune", "tune [--yes] [--choose default|approx] [--wait SECONDS]",
     "Put the controller in run mode as drive does and run the control page's tuning of the "
     "speed loop: each pass with its Ki and verdict, the end, and the gains the controller holds "
     "afterwards. When four passes end without a verdict, --choose takes the gains before the "
     "tuning (default) or the best ones found (approx); without it the choice is asked. The motor "
     "turns: asks first unless --yes. Exit 0 on success or an applied choice, 1 on failure.",
     0, 0, true, "wait,yes,choose"},
    {"stop-running", "stop-running [--wait SECONDS]",
     "The control page's \"Stop running\": duty 0, drive off, and the controller leaves run "
     "mode.",
     0, 0, true, "wait"},
};

} // namespace

namespace CliCommands {

const Info *find(const QString &name)
{
    // A linear, case-sensitive search of the twelve rows; the pointer it returns points into the
    // static table and stays valid for the whole run.
    for (const Info &c : kCommands) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

// The count comes from sizeof, so adding a row needs no other change here.
const Info *all(int *count)
{
    *count = int(sizeof kCommands / sizeof kCommands[0]);
    return kCommands;
}

} // namespace CliCommands

// Also false for an empty command, since no row has an empty name and find then gives null.
bool CliOptions::needsController() const
{
    const CliCommands::Info *info = CliCommands::find(m_command);
    return info && info->controller;
}

QString CliOptions::helpText() const
{
    // A known command gets only its own synopsis and help; the global options are left to the
    // general text.
    const CliCommands::Info *info = CliCommands::find(m_command);
    if (info) {
        return QStringLiteral("Usage: zrkctl [global options] %1\n\n%2\n\nGlobal options: see "
                              "zrkctl --help.\n")
            .arg(QLatin1String(info->synopsis), QLatin1String(info->help));
    }
    QString text = QStringLiteral("Usage: zrkctl [global options] COMMAND [arguments]\n\n"
                                  "Commands:\n");
    int count = 0;
    const CliCommands::Info *commands = CliCommands::all(&count);
    // Each synopsis goes on its own line, indented two spaces, in table order.
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("  %1\n").arg(QLatin1String(commands[i].synopsis));
    // The several-port rules described here are the ones CliFleet::combinedExitCode computes; a
    // change to one needs the same change in the other.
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
    // Keeps the parser's text from its Options: heading onwards and drops what comes before it;
    // when the heading is missing, indexOf gives -1 and the whole text is used.
    const int at = options.indexOf(QLatin1String("Options:"));
    text += at >= 0 ? options.mid(at) : options;
    return text;
}
