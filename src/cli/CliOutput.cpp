/*
 * Turns a command's results into either text lines on the output stream or one JSON report printed
 * by finish(), while status, errors, progress and events go to the error stream. A progress bar or
 * live line drawn with a carriage return sets m_barShown. Every other writer calls clearBar()
 * first, so its text starts on a fresh line. After each write to the output stream, checkOutput()
 * keeps the first system reason for a failure, and exitCodeAfterReport() later turns that reason
 * into a failing exit code.
 */
#include "CliOutput.h"
#include "CliOptions.h"

#include <QJsonDocument>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// Whether the error stream is a terminal is decided once here, and that choice between the
// in-place bar and plain lines holds for the whole run.
CliOutput::CliOutput(bool json, bool quiet, FILE *out, FILE *err)
    : m_json(json), m_quiet(quiet), m_out(out), m_err(err),
      m_errIsTerminal(::isatty(fileno(err)) != 0)
{
}

void CliOutput::line(const QString &text)
{
    // In JSON mode the facts arrive through set() instead, so text lines are dropped rather than
    // mixed into the document.
    if (m_json)
        return;
    clearBar();
    std::fprintf(m_out, "%s\n", text.toLocal8Bit().constData());
    std::fflush(m_out);
    checkOutput();
}

void CliOutput::checkOutput()
{
    // Only the first failure is kept, because the stream's error flag stays set and later calls
    // would otherwise overwrite the reason.
    if (m_outputError.isEmpty() && std::ferror(m_out))
        m_outputError = QString::fromLocal8Bit(std::strerror(errno));
}

void CliOutput::set(const QString &key, const QJsonValue &value)
{
    m_report.insert(key, value);
}

void CliOutput::event(QJsonObject fields)
{
    // Events ignore --quiet; each one is a single compact JSON object on its own line, so a
    // reading process can split them on newlines.
    std::fprintf(m_err, "%s\n", QJsonDocument(fields).toJson(QJsonDocument::Compact).constData());
    std::fflush(m_err);
}

void CliOutput::controllerSerial(quint32 serial)
{
    // Stored as a double because JSON numbers are doubles; every quint32 value fits exactly.
    m_report.insert(QStringLiteral("serialNumber"), double(serial));
    if (m_events)
        event({{QStringLiteral("event"), QStringLiteral("controller")},
               {QStringLiteral("serialNumber"), double(serial)}});
}

void CliOutput::status(const QString &text)
{
    // Events take precedence over --quiet, so an event reader still receives status.
    if (m_events) {
        event(
            {{QStringLiteral("event"), QStringLiteral("status")}, {QStringLiteral("text"), text}});
        return;
    }
    if (m_quiet)
        return;
    clearBar();
    std::fprintf(m_err, "%s\n", text.toLocal8Bit().constData());
    std::fflush(m_err);
}

void CliOutput::error(const QString &text)
{
    clearBar();
    // Errors accumulate, joined by newlines, so the report's error field holds every failure and
    // not only the last.
    m_error = m_error.isEmpty() ? text : m_error + QLatin1Char('\n') + text;
    if (m_events) {
        event({{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("text"), text}});
        return;
    }
    std::fprintf(m_err, "zrkctl: %s\n", text.toLocal8Bit().constData());
    std::fflush(m_err);
}

void CliOutput::startProgress(qint64 totalBytes)
{
    m_totalBytes = totalBytes;
    // Both are reset to -1 so the first progress call, even at 0 %, is printed.
    m_lastPercent = -1;
    m_lastDecile = -1;
    m_clock.start();
}

QString CliOutput::formatDuration(double seconds)
{
    // Rounds to whole seconds first: 125.4 becomes 125, shown as "2:05".
    const qint64 s = qint64(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void CliOutput::progress(int percent)
{
    // Repeated percentages are skipped, and calls before startProgress() or after endProgress() do
    // nothing because the clock is invalid then.
    if ((m_quiet && !m_events) || percent == m_lastPercent || !m_clock.isValid())
        return;
    m_lastPercent = percent;
    if (m_events) {
        event({{QStringLiteral("event"), QStringLiteral("progress")},
               {QStringLiteral("percent"), percent}});
        return;
    }
    // The byte count is estimated from the percentage: 200000 bytes in total at 25 % gives 50000.
    const qint64 bytes = m_totalBytes * percent / 100;
    const double elapsed = m_clock.elapsed() / 1000.0;
    // The rate is an average since startProgress(); with no elapsed time it is 0, and the
    // remaining time shows as "--:--".
    const double rate = elapsed > 0 ? bytes / elapsed : 0.0;
    const QString left =
        rate > 0 ? formatDuration((m_totalBytes - bytes) / rate) : QStringLiteral("--:--");
    const QString figures = QStringLiteral("%1% %2/%3 bytes %4 kB/s %5 left")
                                .arg(percent, 3)
                                .arg(bytes)
                                .arg(m_totalBytes)
                                .arg(rate / 1000.0, 0, 'f', 1)
                                .arg(left);
    if (m_errIsTerminal) {
        const int width = 30;
        // At 50 %, 15 of the 30 cells are filled.
        const int filled = width * percent / 100;
        const QString bar =
            QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.'));
        std::fprintf(m_err, "\r[%s] %s", bar.toLatin1().constData(),
                     figures.toLatin1().constData());
        std::fflush(m_err);
        m_barShown = true;
        return;
    }
    const int decile = percent / 10;
    // Without a terminal, one line is printed per new decile: 0, 10, 20 and so on, so 15 % after
    // 10 % prints nothing.
    if (decile <= m_lastDecile)
        return;
    m_lastDecile = decile;
    std::fprintf(m_err, "%s\n", figures.toLatin1().constData());
    std::fflush(m_err);
}

void CliOutput::endProgress()
{
    clearBar();
    // Invalidating the clock turns later progress() calls into no-ops until the next
    // startProgress().
    m_clock.invalidate();
}

void CliOutput::liveLine(const QString &text)
{
    if (m_quiet)
        return;
    if (m_errIsTerminal) {
        // The erase to the line's end keeps no tail of a longer earlier line.
        std::fprintf(m_err, "\r%s\x1b[K", text.toLocal8Bit().constData());
        m_barShown = true;
    } else {
        std::fprintf(m_err, "%s\n", text.toLocal8Bit().constData());
    }
    std::fflush(m_err);
}

void CliOutput::clearBar()
{
    if (!m_barShown)
        return;
    // A newline ends the redrawn line, so the last bar stays visible above the next text.
    std::fprintf(m_err, "\n");
    m_barShown = false;
}

void CliOutput::finish(int exitCode)
{
    // Runs once; later calls, with any exit code, change nothing.
    if (m_finished)
        return;
    m_finished = true;
    clearBar();
    // In text mode the lines were already printed as they came.
    if (!m_json)
        return;
    m_report.insert(QStringLiteral("exitCode"), exitCode);
    m_report.insert(QStringLiteral("ok"), exitCode == 0);
    if (!m_error.isEmpty())
        m_report.insert(QStringLiteral("error"), m_error);
    std::fprintf(m_out, "%s", QJsonDocument(m_report).toJson(QJsonDocument::Indented).constData());
    std::fflush(m_out);
    checkOutput();
}

int exitCodeAfterReport(int exitCode, const QString &outputError)
{
    if (outputError.isEmpty())
        return exitCode;
    std::fprintf(stderr, "zrkctl: the report could not be written: %s\n",
                 outputError.toLocal8Bit().constData());
    // Only success is turned into a failure; any other exit code already reports a failure and is
    // kept.
    return exitCode == CliOptions::EXIT_DONE ? int(CliOptions::EXIT_FAILED) : exitCode;
}
