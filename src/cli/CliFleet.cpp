/*
 * Runs one controller command on several ports at once, with one child zrkctl per port. exec picks
 * the ports and runs the event loop until finished. start launches the children with
 * childArguments; each child's standard error is read as JSON event lines into its row of m_rows,
 * and its standard output becomes that port's report. Once every row is done, the codes are
 * combined and handed to CliFleetOutput. A termination signal is passed on to each child, and
 * m_killLimit kills any child that outlives it.
 */
#include "CliFleet.h"
#include "CliOutput.h"

#include "base/TerminationSignals.h"
#include "link/PortLister.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <csignal>
#include <cstdio>
#include <sys/types.h>

namespace {

// After a signal each process winds down within a few seconds (a motor
// stopped, a bootloader left); one that has not ended by then is killed.
constexpr int KILL_AFTER_SIGNAL_MS = 30000;

// Adapter ports are recognised only by a USB serial number that begins with "AE", compared
// case-sensitively.
bool isAdapter(const PortRecord &port)
{
    return port.serialNumber.startsWith(QLatin1String("AE"), Qt::CaseSensitive);
}

} // namespace

bool CliFleet::wanted(const CliOptions &options)
{
    // A single --port, or none, takes the single-controller way, as does any command the table
    // marks as needing no controller.
    return options.needsController() && (options.ports().size() > 1 || options.allAdapters());
}

QString CliFleet::commandName(const CliOptions &options)
{
    if (options.command() == QLatin1String("settings"))
        return options.command() + QLatin1Char(' ') + options.arguments().value(0);
    return options.command();
}

QStringList CliFleet::portsOf(const CliOptions &options)
{
    QStringList ports = options.ports();
    if (options.allAdapters()) {
        // Extra ports are registered with PortLister before the listing, so availablePorts can
        // include them and an adapter among them is picked up.
        for (const QString &spec : options.extraPorts()) {
            QString path, serial;
            CliOptions::splitExtraPort(spec, &path, &serial);
            PortLister::addExtraPort(path, serial, QStringLiteral("Extra port"));
        }
        for (const PortRecord &r : PortLister::availablePorts()) {
            if (isAdapter(r))
                ports << r.systemLocation;
        }
    }
    // Two processes on one port would take each other's answers.
    ports.removeDuplicates();
    return ports;
}

QStringList CliFleet::childArguments(const QStringList &arguments, const QString &port,
                                     bool filePerSerial)
{
    // The child's own options come first: its one port, a JSON report on standard output, and
    // progress events on standard error, which onEventLine and onProcessEnded parse.
    QStringList result{QStringLiteral("--port"), port, QStringLiteral("--json"),
                       QStringLiteral("--progress-events")};
    if (filePerSerial)
        result << QStringLiteral("--file-per-serial");
    // These are dropped as single arguments; only --port also has its following value skipped.
    static const QStringList dropped = {QStringLiteral("all-adapters"), QStringLiteral("json"),
                                        QStringLiteral("quiet"), QStringLiteral("progress-events"),
                                        QStringLiteral("file-per-serial")};
    bool positionalOnly = false;
    // For example, "flash fw.bin --port A --port=B --quiet --wait 10" for port B gives "--port B
    // --json --progress-events flash fw.bin --wait 10".
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (positionalOnly || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            result << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            positionalOnly = true;
            result << a;
            continue;
        }
        // Leading dashes are stripped and an inline =value is cut off, so -port, --port X and
        // --port=X are all recognised.
        QString name = a;
        while (name.startsWith(QLatin1Char('-')))
            name.remove(0, 1);
        const bool inlineValue = name.contains(QLatin1Char('='));
        name = name.section(QLatin1Char('='), 0, 0);
        if (name == QLatin1String("port")) {
            if (!inlineValue)
                ++i; // its value
            continue;
        }
        if (!dropped.contains(name))
            result << a;
    }
    return result;
}

int CliFleet::combinedExitCode(const QString &command, const QVector<int> &codes, int signalCode)
{
    if (signalCode != 0)
        return signalCode;
    if (command == QLatin1String("settings diff")) {
        // As for one controller: not compared outweighs a difference.
        int code = CliOptions::EXIT_DONE;
        // The loop stops at the first code that is neither done nor different: done, different, no
        // device returns not compared at the third code, while done, different gives different.
        for (int c : codes) {
            if (c == CliOptions::EXIT_DIFFERENT)
                code = CliOptions::EXIT_DIFFERENT;
            else if (c != CliOptions::EXIT_DONE)
                return CliOptions::EXIT_NOT_COMPARED;
        }
        return code;
    }
    bool failed = false;
    bool noController = false;
    // Any failure outweighs a missing controller: done, no device, failed gives failed, while
    // done, no device gives no device. With no codes at all the result is done.
    for (int c : codes) {
        if (c == CliOptions::EXIT_NO_DEVICE)
            noController = true;
        else if (c != CliOptions::EXIT_DONE)
            failed = true;
    }
    if (failed)
        return CliOptions::EXIT_FAILED;
    return noController ? int(CliOptions::EXIT_NO_DEVICE) : int(CliOptions::EXIT_DONE);
}

QString CliFleet::perSerialPath(const QString &path, const QString &serial20)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    // Without a suffix the whole file name is the base, so "out" becomes "out.1a2b".
    // completeBaseName keeps everything but the last suffix, so "a.tar.gz" becomes
    // "a.tar.1a2b.gz". The directory of path is kept.
    const QString base = suffix.isEmpty() ? info.fileName() : info.completeBaseName();
    QString name = base + QLatin1Char('.') + serial20;
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    return info.dir().filePath(name);
}

int CliFleet::exec(const CliOptions &options)
{
    CliFleetOutput output(commandName(options), options.json(), options.quiet());
    const QStringList ports = portsOf(options);
    int exitCode = CliOptions::EXIT_NO_DEVICE;
    if (ports.isEmpty()) {
        std::fprintf(stderr, "zrkctl: No adapter port found\n");
        output.finish({}, exitCode);
    } else {
        CliFleet fleet(options, &output);
        // Queued so that QCoreApplication::exit is called from inside the running loop even if
        // finished is emitted before exec() starts; exit has no effect while no loop runs.
        QObject::connect(
            &fleet, &CliFleet::finished, qApp, [](int code) { QCoreApplication::exit(code); },
            Qt::QueuedConnection);
        TerminationSignals::install(&fleet, [&fleet](int signal) { fleet.interrupt(signal); });
        fleet.start(ports);
        exitCode = QCoreApplication::exec();
    }
    // exitCodeAfterReport receives the loop's code together with any write error the report met on
    // standard output.
    return exitCodeAfterReport(exitCode, output.outputError());
}

CliFleet::CliFleet(const CliOptions &options, CliFleetOutput *output, QObject *parent)
    : QObject(parent), m_options(options), m_out(output), m_command(commandName(options))
{
    // Single shot: there is one deadline after the first signal, and when it passes, every child
    // still running is killed.
    m_killLimit.setSingleShot(true);
    connect(&m_killLimit, &QTimer::timeout, this, [this] {
        for (QProcess *p : qAsConst(m_processes)) {
            if (p->state() != QProcess::NotRunning)
                p->kill();
        }
    });
}

CliFleet::~CliFleet()
{
    // Only reached with every process ended, unless the event loop was left early.
    for (QProcess *p : qAsConst(m_processes)) {
        // Each child still running is killed and waited for, up to five seconds each, before its
        // QProcess goes away with this object.
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

void CliFleet::start(const QStringList &ports)
{
    // Only settings export and record, which write a file, pass --file-per-serial to their
    // children.
    const bool filePerSerial =
        m_command == QLatin1String("settings export") || m_command == QLatin1String("record");
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    m_rows.resize(ports.size());
    m_errBuffers.resize(ports.size());
    m_startMs.resize(ports.size());
    // Every QProcess is created and connected before any of them starts. Each lambda captures its
    // row's index i, which links the process's signals back to m_rows, m_errBuffers and m_startMs.
    for (int i = 0; i < ports.size(); ++i) {
        m_rows[i].port = ports.at(i);
        m_rows[i].state = QStringLiteral("starting");
        auto *p = new QProcess(this);
        p->setProgram(QCoreApplication::applicationFilePath());
        p->setArguments(childArguments(arguments, ports.at(i), filePerSerial));
        connect(p, &QProcess::readyReadStandardError, this, [this, i] { onStandardError(i); });
        connect(
            p, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [this, i](int code, QProcess::ExitStatus status) { onProcessEnded(i, code, status); });
        // A child that could not start emits no finished signal, so it is ended here as a crash,
        // with exit code -1.
        connect(p, &QProcess::errorOccurred, this, [this, i](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                onProcessEnded(i, CliOptions::EXIT_FAILED, QProcess::CrashExit);
        });
        // A signal that arrived while this child was still starting had no process id to reach; it
        // is passed on as soon as the child runs.
        connect(p, &QProcess::started, this, [this, i] {
            if (m_signal != 0)
                signalProcess(i);
        });
        m_processes << p;
    }
    // begin sets up the output's per-row state and draws the block before any event can arrive.
    m_out->begin(m_rows);
    for (int i = 0; i < m_processes.size(); ++i) {
        m_startMs[i] = QDateTime::currentMSecsSinceEpoch();
        m_processes.at(i)->start();
    }
}

void CliFleet::signalProcess(int index)
{
    QProcess *p = m_processes.at(index);
    // Only a running child with a real process id is signalled; a child still starting gets the
    // signal from the started handler.
    if (p->state() == QProcess::Running && p->processId() > 0)
        ::kill(pid_t(p->processId()), m_signal);
}

void CliFleet::interrupt(int signal)
{
    if (m_done)
        return;
    m_signal = signal;
    m_signalCode = signal == SIGINT ? CliOptions::EXIT_INTERRUPTED : CliOptions::EXIT_TERMINATED;
    for (int i = 0; i < m_processes.size(); ++i)
        signalProcess(i);
    // A repeated signal is passed on again but does not push the kill deadline back.
    if (!m_killLimit.isActive())
        m_killLimit.start(KILL_AFTER_SIGNAL_MS);
}

void CliFleet::onStandardError(int index)
{
    QByteArray &buffer = m_errBuffers[index];
    buffer += m_processes.at(index)->readAllStandardError();
    int end;
    // A read that ends mid-line leaves the rest in the buffer until its newline arrives; empty
    // lines are skipped.
    while ((end = buffer.indexOf('\n')) >= 0) {
        const QByteArray line = buffer.left(end);
        buffer.remove(0, end + 1);
        if (!line.isEmpty())
            onEventLine(index, line);
    }
}

void CliFleet::onEventLine(int index, const QByteArray &line)
{
    CliFleetOutput::Row &row = m_rows[index];
    // Only a line that starts with '{' is parsed. A line that is not valid JSON gives an empty
    // object and is then treated as text.
    const QJsonObject event =
        line.startsWith('{') ? QJsonDocument::fromJson(line).object() : QJsonObject();
    const QString kind = event.value(QStringLiteral("event")).toString();
    if (kind.isEmpty()) {
        // Diagnostics (--verbose) and anything the process could not say as an event.
        const QString text = QString::fromLocal8Bit(line);
        row.result.insert(QStringLiteral("lastMessage"), text);
        m_out->event(m_rows, index, text);
    } else if (kind == QLatin1String("progress")) {
        row.percent = event.value(QStringLiteral("percent")).toInt();
        m_out->progress(m_rows, index);
    } else if (kind == QLatin1String("controller")) {
        row.serial = qint64(event.value(QStringLiteral("serialNumber")).toDouble());
        m_out->event(m_rows, index, QStringLiteral("Controller %1").arg(row.serial));
    } else {
        // Any other kind sets the row's state from its text; an error's text is shown with the
        // zrkctl: prefix.
        row.state = event.value(QStringLiteral("text")).toString();
        m_out->event(m_rows, index,
                     kind == QLatin1String("error") ? QStringLiteral("zrkctl: ") + row.state
                                                    : row.state);
    }
}

void CliFleet::onProcessEnded(int index, int exitCode, QProcess::ExitStatus status)
{
    CliFleetOutput::Row &row = m_rows[index];
    if (row.done)
        return;
    QProcess *p = m_processes.at(index);
    // Drains what is still unread on standard error, then takes a last line that had no newline as
    // an event too.
    onStandardError(index);
    if (!m_errBuffers.at(index).isEmpty()) {
        onEventLine(index, m_errBuffers.at(index));
        m_errBuffers[index].clear();
    }
    row.done = true;
    row.seconds = (QDateTime::currentMSecsSinceEpoch() - m_startMs.at(index)) / 1000.0;
    const QString lastMessage = row.result.value(QStringLiteral("lastMessage")).toString();
    QJsonObject result = QJsonDocument::fromJson(p->readAllStandardOutput()).object();
    // A process that crashed or could not start has no report of its own.
    row.exitCode = status == QProcess::NormalExit ? exitCode : -1;
    if (result.isEmpty()) {
        QString error =
            status == QProcess::NormalExit
                ? QStringLiteral("The process ended without a report")
                : QStringLiteral("The process ended abnormally: %1").arg(p->errorString());
        if (!lastMessage.isEmpty())
            error += QStringLiteral(": ") + lastMessage;
        result.insert(QStringLiteral("error"), error);
    }
    // The report's own serial number wins; otherwise a serial learned from a controller event is
    // added to the report.
    if (result.contains(QStringLiteral("serialNumber")))
        row.serial = qint64(result.value(QStringLiteral("serialNumber")).toDouble());
    else if (row.serial >= 0)
        result.insert(QStringLiteral("serialNumber"), double(row.serial));
    result.insert(QStringLiteral("port"), row.port);
    result.insert(QStringLiteral("exitCode"), row.exitCode);
    result.insert(QStringLiteral("ok"), row.exitCode == CliOptions::EXIT_DONE);
    result.insert(QStringLiteral("elapsedSeconds"), row.seconds);
    row.result = result;
    m_out->ended(m_rows, index);

    QVector<int> codes;
    // Returns while any row is still running, so the last process to end builds the combined
    // result.
    for (const CliFleetOutput::Row &r : qAsConst(m_rows)) {
        if (!r.done)
            return;
        codes << r.exitCode;
    }
    // Once m_done is set, later signals are ignored; the kill timer is stopped because nothing is
    // left to kill.
    m_done = true;
    m_killLimit.stop();
    const int code = combinedExitCode(m_command, codes, m_signalCode);
    m_out->finish(m_rows, code);
    Q_EMIT finished(code);
}
