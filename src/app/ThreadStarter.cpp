/*
 * Gives ThreadSanitizer visible orderings for a thread's start and end. start blocks on a
 * mutex-and-condition gate that the new thread opens from QThread::started. The same slot hands
 * the thread a thread_local ExitGate whose destructor opens a second gate when the thread exits.
 * wait joins through QThread::wait, then blocks on that exit gate, found in g_exits by the
 * QThread's address; for a thread not started here it is just QThread::wait.
 */
#include "ThreadStarter.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct Gate
{
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;

    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
    void waitOpen()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate makes a release that comes before the wait pass straight through.
        cv.wait(lock, [this] { return open; });
    }
};

// Opens its gate when the thread that owns it exits, after everything the
// thread did, Qt's own clean-up included.
struct ExitGate
{
    std::shared_ptr<Gate> gate;
    ~ExitGate()
    {
        if (gate)
            gate->release();
    }
};

thread_local ExitGate t_exitGate;

std::mutex g_exitsMutex;
std::map<const QThread *, std::shared_ptr<Gate>> g_exits;

} // namespace

void ThreadStarter::start(QThread &thread, QThread::Priority priority)
{
    auto started = std::make_shared<Gate>();
    auto exited = std::make_shared<Gate>();
    {
        std::lock_guard<std::mutex> lock(g_exitsMutex);
        // A restarted QThread replaces its earlier entry.
        g_exits[&thread] = exited;
    }
    // Emitted on the new thread after its dispatcher was created.
    const QMetaObject::Connection connection = QObject::connect(
        &thread, &QThread::started, &thread,
        [started, exited] {
            t_exitGate.gate = exited;
            started->release();
        },
        Qt::DirectConnection);
    thread.start(priority);
    started->waitOpen();
    // Disconnected once the lambda has run, so a later start of the same QThread does not run it
    // again next to the new one.
    QObject::disconnect(connection);
}

void ThreadStarter::wait(QThread &thread)
{
    thread.wait();
    std::shared_ptr<Gate> exited;
    {
        std::lock_guard<std::mutex> lock(g_exitsMutex);
        auto it = g_exits.find(&thread);
        if (it == g_exits.end())
            return;
        exited = it->second;
        g_exits.erase(it);
    }
    // Blocks until the thread's thread_local ExitGate has been destroyed.
    exited->waitOpen();
}
