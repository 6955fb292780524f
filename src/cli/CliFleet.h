#pragma once

#include "CliFleetOutput.h"
#include "CliOptions.h"

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QVector>

// A command on several controllers: one zrkctl process per port, all at once,
// each with its own link and coordinator (nothing shared, a crash stays with
// its controller). Each runs the same command on its one port with --json and
// the hidden --progress-events; this process gathers their events and reports.
class CliFleet : public QObject
{
    Q_OBJECT

public:
    // Several --port, or --all-adapters, on a command that talks to a controller.
    static bool wanted(const CliOptions &options);
    // Runs the command on every port until each process has ended; the exit code.
    static int exec(const CliOptions &options);

    // --port in order, then with --all-adapters every adapter port found; each once.
    static QStringList portsOf(const CliOptions &options);
    // The line of one port's process: this one's arguments (without the program)
    // with one --port, no --all-adapters, and the machine-readable modes.
    static QStringList childArguments(const QStringList &arguments, const QString &port,
                                      bool filePerSerial);
    // The exit code of the whole from each controller's: 0 when all are done;
    // settings diff: 4 when one was not compared (or had no controller), else 1
    // when one differs; otherwise 1 when one failed, else 3 when a port had no
    // controller. A signal's code wins.
    static int combinedExitCode(const QString &command, const QVector<int> &codes,
                                int signalCode = 0);
    // "bench.xml" with serial "1a2b" is "bench.1a2b.xml".
    static QString perSerialPath(const QString &path, const QString &serial20);

    CliFleet(const CliOptions &options, CliFleetOutput *output, QObject *parent = nullptr);
    ~CliFleet() override;

    void start(const QStringList &ports);
    // Passes the signal to every controller's process; each ends as it would
    // alone (a flash ends as a failed update), and this one waits for all.
    void interrupt(int signal);

    // "flash", "settings export", ...
    static QString commandName(const CliOptions &options);

Q_SIGNALS:
    void finished(int exitCode);

private:
    void onStandardError(int index);
    void onEventLine(int index, const QByteArray &line);
    void onProcessEnded(int index, int exitCode, QProcess::ExitStatus status);
    void signalProcess(int index);

    const CliOptions &m_options;
    CliFleetOutput *m_out;
    QString m_command;
    QVector<CliFleetOutput::Row> m_rows;
    QVector<QProcess *> m_processes;
    QVector<QByteArray> m_errBuffers;
    QVector<qint64> m_startMs;
    int m_signal = 0;
    int m_signalCode = 0;
    QTimer m_killLimit; // a process that does not end after a signal
    bool m_done = false;
};
