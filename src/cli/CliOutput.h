#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstdio>

// What a command reports: text lines on standard output, or with --json the
// same facts gathered into one document printed at the end. Errors and status
// always go to standard error, progress too, so standard output stays the
// report alone.
// The exit code once the report is out: a report that could not be written
// is said on standard error and turns success into a failure.
int exitCodeAfterReport(int exitCode, const QString &outputError);

class CliOutput
{
public:
    CliOutput(bool json, bool quiet, FILE *out = stdout, FILE *err = stderr);

    bool isJson() const { return m_json; }

    // Status, errors and progress as one JSON line each on standard error
    // ({"event": "status"|"error"|"progress"|"controller", ...}), for the
    // process that runs this one among several controllers.
    void setEvents(bool on) { m_events = on; }
    // The controller's serial number: in the report, and as an event.
    void controllerSerial(quint32 serial);

    // A line of the text report (not printed with --json).
    void line(const QString &text);
    // A fact of the JSON report.
    void set(const QString &key, const QJsonValue &value);
    // A status line on standard error (not with --quiet).
    void status(const QString &text);
    // The operator text of a failure, on standard error; in the JSON report too.
    void error(const QString &text);

    // Progress of a transfer of total bytes: a bar redrawn in place on a
    // terminal, otherwise a line at every further 10 %.
    void startProgress(qint64 totalBytes);
    void progress(int percent);
    void endProgress();
    // A figure line of something under way (not with --quiet): redrawn in
    // place on a terminal, otherwise a line each time.
    void liveLine(const QString &text);

    // Prints the JSON document (once); exitCode goes into it.
    void finish(int exitCode);

    static QString formatDuration(double seconds);

    // The report could not be written (a closed pipe, a full disk): the
    // system's reason, empty when every write went through.
    QString outputError() const { return m_outputError; }
    int finalExitCode(int exitCode) const { return exitCodeAfterReport(exitCode, m_outputError); }

private:
    void clearBar();
    void checkOutput();
    void event(QJsonObject fields);

    bool m_json;
    bool m_quiet;
    bool m_events = false;
    FILE *m_out;
    FILE *m_err;
    bool m_errIsTerminal;
    QJsonObject m_report;
    QString m_error;
    bool m_finished = false;
    // Progress.
    qint64 m_totalBytes = 0;
    int m_lastPercent = -1;
    int m_lastDecile = -1;
    bool m_barShown = false;
    QElapsedTimer m_clock;
    QString m_outputError;
};
