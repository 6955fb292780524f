#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// One question to the operator on standard error, its answer read from
// standard input without blocking the event loop: answered() with the line
// (trimmed, lower case), or an empty answer when the input ended.
class CliQuestion : public QObject
{
    Q_OBJECT

public:
    explicit CliQuestion(QObject *parent = nullptr);

    void ask(const QString &question);
    static bool inputIsTerminal();

Q_SIGNALS:
    void answered(QString answer);

private:
    void onInput();

    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_buffer;
    bool m_waiting = false;
};
