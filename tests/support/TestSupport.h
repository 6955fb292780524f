#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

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

// Steps ticks (tick() returns false when the line did not settle) until pred
// holds. A stepped tick stands for 50 ms, but the virtual controller keeps
// real time (storing a settings record takes it 20 ms, for one): so this gives
// up only once maxTicks ticks and as much real time have passed.
template <typename Pred, typename Tick> bool tickUntil(Pred pred, Tick tick, int maxTicks)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < maxTicks || clock.elapsed() < qint64(maxTicks) * 50; ++i) {
        if (pred())
            return true;
        if (!tick() || QTest::currentTestFailed())
            return false;
    }
    return pred();
}

} // namespace TestSupport
