#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

namespace TestSupport {

// "1A EE 22" -> bytes
QByteArray hex(const char *spaced);

// Folder holding the built executables (zrk-manager, zrk-virtual-controller).
QString binDir();

// Like QTest::qWaitFor, but polls every half millisecond instead of every
// ten: for loops that wait on the line once per stepped tick.
template <typename Pred> bool waitFor(Pred pred, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (pred())
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::usleep(500);
    }
}

} // namespace TestSupport
