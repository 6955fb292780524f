#pragma once

#include <QDeadlineTimer>
#include <QThread>

// Starts, stops and joins threads so that their hand-overs with the starting
// thread are ones ThreadSanitizer can see. Qt orders them correctly, but through
// futex-based locks inside a library that is not instrumented, so a checker
// would report every thread start and end as a race.
class ThreadStarter
{
public:
    // Returns once the thread's event dispatcher exists (one thread start).
    static void start(QThread &thread, QThread::Priority priority = QThread::InheritPriority);
    // QThread::quit() from another thread. The thread's end waits until this
    // returned, so that waking its event loop is ordered before the loop is
    // torn down.
    static void quit(QThread &thread);
    // QThread::wait(), then until the thread's last action, its exit, is done.
    // False if the thread is still running at the deadline.
    static bool wait(QThread &thread,
                     QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
};
