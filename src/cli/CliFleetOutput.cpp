/*
 * Shows a fleet run on standard error and writes its final report to standard output. On a
 * terminal, each event redraws in place a block with one line per port, at most every 100 ms
 * unless forced. Otherwise each event becomes its own "port: text" line, and progress is printed
 * once per new tenth. finish runs once, after begin and the row updates, and writes either a JSON
 * object with every row's result or a table followed by the error lines and a count of controllers
 * done.
 */
#include "CliFleetOutput.h"

#include "CliOptions.h"
#include "CliOutput.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// A redrawn block costs a few writes; more often than this nobody reads it.
constexpr int REDRAW_MS = 100;

QString serialText(qint64 serial)
{
    // A negative serial prints as a dash.
    return serial < 0 ? QStringLiteral("-") : QString::number(serial);
}

} // namespace

// Whether standard error is a terminal is decided once, here, and chooses between redrawing and
// plain lines for the whole run.
CliFleetOutput::CliFleetOutput(const QString &command, bool json, bool quiet, FILE *out, FILE *err)
    : m_command(command), m_json(json), m_quiet(quiet), m_out(out), m_err(err),
      m_errIsTerminal(::isatty(fileno(err)) != 0)
{
}

QString CliFleetOutput::outcome(int exitCode) const
{
    const bool diff = m_command == QLatin1String("settings diff");
    // For settings diff, EXIT_FAILED reads as differs and done as equal. Any code not listed here,
    // including -1 for a crashed child, reads as crashed.
    switch (exitCode) {
    case CliOptions::EXIT_DONE:
        return diff ? QStringLiteral("equal") : QStringLiteral("done");
    case CliOptions::EXIT_FAILED:
        return diff ? QStringLiteral("differs") : QStringLiteral("failed");
    case CliOptions::EXIT_USAGE:
        return QStringLiteral("usage");
    case CliOptions::EXIT_NO_DEVICE:
        return QStringLiteral("no controller");
    case CliOptions::EXIT_NOT_COMPARED:
        return QStringLiteral("not compared");
    case CliOptions::EXIT_INTERRUPTED:
    case CliOptions::EXIT_TERMINATED:
        return QStringLiteral("interrupted");
    default:
        return QStringLiteral("crashed");
    }
}

QString CliFleetOutput::rowLine(const Row &row) const
{
    QString state = row.state;
    if (row.done)
        state =
            outcome(row.exitCode) + QStringLiteral(" in ") + CliOutput::formatDuration(row.seconds);
    // Percent is right-aligned in three places with a % sign, or is four spaces while negative, so
    // the columns stay put: 45 gives " 45%", after a 20-wide port and a 12-wide serial.
    const QString percent =
        row.percent < 0 ? QStringLiteral("    ") : QStringLiteral("%1%").arg(row.percent, 3);
    return QStringLiteral("%1 %2 %3 %4")
        .arg(row.port, -20)
        .arg(serialText(row.serial), -12)
        .arg(percent)
        .arg(state);
}

void CliFleetOutput::printErr(const QString &line)
{
    std::fprintf(m_err, "%s\n", line.toLocal8Bit().constData());
    std::fflush(m_err);
}

void CliFleetOutput::redraw(const QVector<Row> &rows, bool force)
{
    if (m_quiet || !m_errIsTerminal)
        return;
    // Unforced redraws within 100 ms of the last one are skipped; the next event or a forced call
    // shows the latest rows.
    if (!force && m_lastDraw.isValid() && m_lastDraw.elapsed() < REDRAW_MS)
        return;
    m_lastDraw.start();
    QByteArray block;
    // Moves the cursor up over the block drawn last so that this one overwrites it; each line is
    // first returned to column 0 and cleared.
    if (m_linesDrawn > 0)
        block += "\x1b[" + QByteArray::number(m_linesDrawn) + 'A';
    for (const Row &row : rows) {
        // Cut to a usual terminal's width: a wrapped line would break the block.
        block += "\r\x1b[K" + rowLine(row).left(79).toLocal8Bit() + '\n';
    }
    // The next redraw moves up by this many lines.
    m_linesDrawn = rows.size();
    std::fwrite(block.constData(), 1, size_t(block.size()), m_err);
    std::fflush(m_err);
}

void CliFleetOutput::begin(const QVector<Row> &rows)
{
    // Starting each row at -1 makes the first progress event print, even at 0%.
    m_lastDecile = QVector<int>(rows.size(), -1);
    redraw(rows, true);
}

void CliFleetOutput::event(const QVector<Row> &rows, int index, const QString &text)
{
    if (m_quiet)
        return;
    // On a terminal the text itself is not printed; the redrawn block shows the row's new state
    // instead.
    if (m_errIsTerminal) {
        redraw(rows, false);
        return;
    }
    printErr(rows.at(index).port + QStringLiteral(": ") + text);
}

void CliFleetOutput::progress(const QVector<Row> &rows, int index)
{
    if (m_quiet)
        return;
    if (m_errIsTerminal) {
        redraw(rows, false);
        return;
    }
    // Prints only when the tenth rises: 5%, 8% and 12% print 5% and 12%, since 8% is still in
    // tenth 0.
    const int decile = rows.at(index).percent / 10;
    // The size check also keeps a call made before begin from reading past the vector.
    if (index >= m_lastDecile.size() || decile <= m_lastDecile.at(index))
        return;
    m_lastDecile[index] = decile;
    printErr(QStringLiteral("%1: %2%").arg(rows.at(index).port).arg(rows.at(index).percent));
}

void CliFleetOutput::ended(const QVector<Row> &rows, int index)
{
    if (m_quiet)
        return;
    if (m_errIsTerminal) {
        // Forced so that the outcome shows at once despite the throttle.
        redraw(rows, true);
        return;
    }
    const Row &row = rows.at(index);
    printErr(QStringLiteral("%1: %2 in %3")
                 .arg(row.port, outcome(row.exitCode), CliOutput::formatDuration(row.seconds)));
}

void CliFleetOutput::checkOutput()
{
    // Only the first error is kept, worded from errno.
    if (m_outputError.isEmpty() && std::ferror(m_out))
        m_outputError = QString::fromLocal8Bit(std::strerror(errno));
}

void CliFleetOutput::finish(const QVector<Row> &rows, int exitCode)
{
    // Runs once; later calls write nothing.
    if (m_finished)
        return;
    m_finished = true;
    redraw(rows, true);
    if (m_json) {
        QJsonArray controllers;
        for (const Row &row : rows)
            controllers.append(row.result);
        const QJsonObject report{{QStringLiteral("command"), m_command},
                                 {QStringLiteral("controllers"), controllers},
                                 {QStringLiteral("exitCode"), exitCode},
                                 {QStringLiteral("ok"), exitCode == CliOptions::EXIT_DONE}};
        std::fprintf(m_out, "%s",
                     QJsonDocument(report).toJson(QJsonDocument::Indented).constData());
    } else {
        QString table = QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                            .arg(QStringLiteral("PORT"), -20)
                            .arg(QStringLiteral("SERIAL"), -12)
                            .arg(QStringLiteral("OUTCOME"), -14)
                            .arg(QStringLiteral("TIME"), 6)
                            .arg(QStringLiteral("EXIT"), 4)
                            .arg(QStringLiteral("ERROR"));
        QString errors;
        for (const Row &row : rows) {
            const QString code = row.result.value(QStringLiteral("errorCode")).toString();
            table += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                         .arg(row.port, -20)
                         .arg(serialText(row.serial), -12)
                         .arg(outcome(row.exitCode), -14)
                         .arg(CliOutput::formatDuration(row.seconds), 6)
                         .arg(row.exitCode, 4)
                         .arg(code.isEmpty() ? QStringLiteral("-") : code);
            const QString error = row.result.value(QStringLiteral("error")).toString();
            // Errors are gathered below the table, one line per port, with line breaks inside an
            // error turned into "; ".
            if (!error.isEmpty())
                errors += row.port + QStringLiteral(": ") +
                          QString(error).replace(QLatin1Char('\n'), QStringLiteral("; ")) +
                          QLatin1Char('\n');
        }
        // Only rows with EXIT_DONE count towards the closing line, e.g. "2 of 3 controllers done".
        const int ok = int(std::count_if(rows.begin(), rows.end(), [](const Row &r) {
            return r.exitCode == CliOptions::EXIT_DONE;
        }));
        table += errors + QStringLiteral("%1 of %2 controllers done\n").arg(ok).arg(rows.size());
        std::fputs(table.toLocal8Bit().constData(), m_out);
    }
    std::fflush(m_out);
    checkOutput();
}
