#pragma once

#include <QThread>

// Starts and joins threads so that their hand-overs with the starting thread
// are ones ThreadSanitizer can see. Qt orders them correctly, but through
// futex-based locks inside a library that is not instrumented, so a checker
// would report every thread start and end as a race.
class ThreadStarter
{
public:
    // Returns once the thread's event dispatcher exists (one thread start).
    static void start(QThread &thread, QThread::Priority priority = QThread::InheritPriority);
    // QThread::wait(), then until the thread's last action, its exit, is done.
    static void wait(QThread &thread);
};
