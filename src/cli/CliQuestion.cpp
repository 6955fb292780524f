/*
 * Prompts on standard error and reads one answer line from standard input through a socket
 * notifier, so the event loop keeps running while it waits; bytes that arrive with no question
 * pending stay buffered for the next ask().
 */
#include "CliQuestion.h"

#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

CliQuestion::CliQuestion(QObject *parent) : QObject(parent) {}

bool CliQuestion::inputIsTerminal()
{
    return ::isatty(STDIN_FILENO) != 0;
}

void CliQuestion::ask(const QString &question)
{
    std::fprintf(stderr, "%s ", question.toLocal8Bit().constData());
    std::fflush(stderr);
    m_waiting = true;
    // The notifier is created on the first question and reused after that.
    if (!m_notifier) {
        m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &CliQuestion::onInput);
    }
    m_notifier->setEnabled(true);
}

void CliQuestion::onInput()
{
    // Called only when a read does not block.
    char chunk[256];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n > 0)
        m_buffer.append(chunk, int(n));
    int eol = m_buffer.indexOf('\n');
    // A partial line waits for more input; a read of zero or fewer bytes ends the answer at the
    // buffer's end.
    if (eol < 0 && n > 0)
        return;
    if (!m_waiting)
        return;
    if (eol < 0)
        eol = m_buffer.size();
    const QString answer = QString::fromLocal8Bit(m_buffer.left(eol)).trimmed().toLower();
    // qMin covers an answer ended by end of input, which has no newline to drop.
    m_buffer.remove(0, qMin(eol + 1, m_buffer.size()));
    m_waiting = false;
    m_notifier->setEnabled(false);
    std::fprintf(stderr, "\n");
    Q_EMIT answered(answer);
}
