#pragma once

#include <QThread>

// Starts a thread and returns once its event dispatcher exists. Events posted
// to a thread whose dispatcher is still being created are safe in Qt, but the
// hand-over happens inside uninstrumented library code; waiting here makes the
// order explicit, so ThreadSanitizer sees it too. The wait is one thread start.
class ThreadStarter
{
public:
    static void start(QThread &thread, QThread::Priority priority = QThread::InheritPriority);
};
