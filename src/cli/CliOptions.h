#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// The command line of zrkctl: global options, the command and its arguments.
// Parsing is pure; applying the port and simulator options is the caller's.
class CliOptions
{
public:
    enum ExitCode : int {
        EXIT_DONE = 0,
        EXIT_FAILED = 1, // the controller refused or the operation failed
        EXIT_USAGE = 2,
        EXIT_NO_DEVICE = 3, // no port or no controller
        // settings diff: 1 when they differ (the convention of diff); 4 when
        // nothing could be compared (no settings file, a setting not read)
        EXIT_DIFFERENT = 1,
        EXIT_NOT_COMPARED = 4,
        EXIT_INTERRUPTED = 130, // SIGINT, as a shell counts it
        EXIT_TERMINATED = 143,  // SIGTERM, and SIGHUP alike
    };

    CliOptions();

    // False with a message (and exit code EXIT_USAGE) when the line is not usable;
    // helpRequested() then tells whether the message is help text for stdout.
    bool parse(const QStringList &arguments);

    QString error() const { return m_error; }
    bool helpRequested() const { return m_help; }
    QString helpText() const;

    QString command() const { return m_command; }
    QStringList arguments() const { return m_arguments; }
    // Commands that talk to the controller.
    bool needsController() const;

    QString port() const;
    // Every --port given, in order; several run the command on each at once.
    QStringList ports() const;
    bool allAdapters() const;
    // Hidden options of a controller's own process under a several-port run:
    // progress as JSON lines on standard error; an exported settings file
    // and a recording named by the controller's serial number.
    bool progressEvents() const;
    bool filePerSerial() const;
    // Commands that drive, tune or identify one motor under the operator's eye.
    static bool singleControllerOnly(const QString &command);
    QStringList extraPorts() const;
    bool simulator() const;
    QString home() const;
    bool json() const;
    bool quiet() const;
    bool verbose() const;
    int waitSeconds() const { return m_waitSeconds; }
    QString outFile() const;
    bool overwrite() const;
    // flash
    bool noVerify() const;
    bool noBackup() const;
    bool restoreSettings() const;
    // settings import
    bool dryRun() const { return m_parser.isSet(m_dryRunOption); }

    // The virtual controller's options, for VirtualControllerOptions::apply.
    // For identify, its --max-current and --pole-pairs are the motor's, not
    // the virtual controller's.
    const QCommandLineParser &parser() const { return m_simParser; }

    // identify
    double maxCurrent() const { return m_maxCurrent; }
    int cells() const { return m_cells; }
    double kv() const { return m_kv; }
    int polePairs() const { return m_polePairs; }
    bool hasNoLoadCurrent() const;
    double noLoadCurrent() const { return m_noLoadCurrent; }
    QString motorName() const;
    bool yes() const;
    // drive
    int duty() const { return m_duty; }
    double driveSeconds() const { return m_driveSeconds; }
    double rampSeconds() const { return m_rampSeconds; }
    int deadBand() const { return m_deadBand; }
    // tune: "default", "approx", or empty (ask).
    QString choice() const { return m_choice; }

    // Splits "PATH=USBSERIAL"; a path may hold '=', a serial number never holds '/'.
    static void splitExtraPort(const QString &spec, QString *path, QString *serial);

private:
    bool checkCommand();
    bool checkIdentify();
    bool checkDrive();
    bool checkTune();
    bool fail(const QString &message);

    QCommandLineParser m_parser;
    QCommandLineOption m_helpOption;
    QCommandLineOption m_portOption;
    QCommandLineOption m_extraPortOption;
    QCommandLineOption m_simulatorOption;
    QCommandLineOption m_homeOption;
    QCommandLineOption m_jsonOption;
    QCommandLineOption m_quietOption;
    QCommandLineOption m_verboseOption;
    QCommandLineOption m_waitOption;
    QCommandLineOption m_outOption;
    QCommandLineOption m_overwriteOption;
    QCommandLineOption m_noVerifyOption;
    QCommandLineOption m_noBackupOption;
    QCommandLineOption m_restoreSettingsOption;
    QCommandLineOption m_dryRunOption;
    QCommandLineOption m_cellsOption;
    QCommandLineOption m_kvOption;
    QCommandLineOption m_noLoadCurrentOption;
    QCommandLineOption m_nameOption;
    QCommandLineOption m_yesOption;
    QCommandLineOption m_allAdaptersOption;
    QCommandLineOption m_progressEventsOption;
    QCommandLineOption m_filePerSerialOption;
    QCommandLineOption m_dutyOption;
    QCommandLineOption m_secondsOption;
    QCommandLineOption m_rampOption;
    QCommandLineOption m_deadBandOption;
    QCommandLineOption m_chooseOption;
    QCommandLineParser m_simParser;
    double m_maxCurrent = 0;
    int m_cells = 0;
    double m_kv = 0;
    int m_polePairs = 0;
    double m_noLoadCurrent = 0;
    int m_duty = 0;
    double m_driveSeconds = 0;
    double m_rampSeconds = 1;
    int m_deadBand = 0;
    QString m_choice;
    QString m_error;
    bool m_help = false;
    QString m_command;
    QStringList m_arguments;
    int m_waitSeconds = 5;
};
