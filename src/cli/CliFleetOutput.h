#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QVector>
#include <cstdio>

// What a command on several controllers reports. Progress goes to standard
// error: on a terminal one line per controller redrawn in place, otherwise a
// line per event prefixed with the port. At the end standard output gets a
// summary table, or with --json one document holding every controller's result.
class CliFleetOutput
{
public:
    // One controller as its process reports it.
    struct Row
    {
        QString port;
        qint64 serial = -1; // -1 until the controller is known
        int percent = -1;
        QString state;
        bool done = false;
        int exitCode = -1;
        double seconds = 0;
        QJsonObject result; // the process's own report, with port and serial
    };

    CliFleetOutput(const QString &command, bool json, bool quiet, FILE *out = stdout,
                   FILE *err = stderr);

    void begin(const QVector<Row> &rows);
    // A status or error text of one controller.
    void event(const QVector<Row> &rows, int index, const QString &text);
    void progress(const QVector<Row> &rows, int index);
    // A controller's process ended.
    void ended(const QVector<Row> &rows, int index);
    // The table or the JSON document (once).
    void finish(const QVector<Row> &rows, int exitCode);

    // "done", "failed", "no controller", ... for a process's exit code.
    QString outcome(int exitCode) const;

    QString outputError() const { return m_outputError; }

private:
    QString rowLine(const Row &row) const;
    void redraw(const QVector<Row> &rows, bool force);
    void printErr(const QString &line);
    void checkOutput();

    QString m_command;
    bool m_json;
    bool m_quiet;
    FILE *m_out;
    FILE *m_err;
    bool m_errIsTerminal;
    int m_linesDrawn = 0;
    QElapsedTimer m_lastDraw;
    QVector<int> m_lastDecile;
    bool m_finished = false;
    QString m_outputError;
};
