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
        cv.wait(lock, [this] { return open; });
    }
};

// One run of a thread, from ThreadStarter::start to ThreadStarter::wait.
struct Run
{
    Gate exited;
    // Calls to quit() in progress; the thread's end waits for them.
    std::mutex quitMutex;
    std::condition_variable quitDone;
    int quitting = 0;
    QMetaObject::Connection finishedConnection;

    void awaitQuitters()
    {
        std::unique_lock<std::mutex> lock(quitMutex);
        quitDone.wait(lock, [this] { return quitting == 0; });
    }
};

// Opens its gate when the thread that owns it exits, after everything the
// thread did, Qt's own clean-up included.
struct ExitGate
{
    std::shared_ptr<Run> run;
    ~ExitGate()
    {
        if (run)
            run->exited.release();
    }
};

thread_local ExitGate t_exitGate;

std::mutex g_runsMutex;
std::map<const QThread *, std::shared_ptr<Run>> g_runs;

std::shared_ptr<Run> findRun(const QThread &thread)
{
    std::lock_guard<std::mutex> lock(g_runsMutex);
    auto it = g_runs.find(&thread);
    return it == g_runs.end() ? nullptr : it->second;
}

} // namespace

void ThreadStarter::start(QThread &thread, QThread::Priority priority)
{
    auto started = std::make_shared<Gate>();
    auto run = std::make_shared<Run>();
    {
        std::lock_guard<std::mutex> lock(g_runsMutex);
        g_runs[&thread] = run;
    }
    // Emitted on the new thread after its dispatcher was created.
    const QMetaObject::Connection connection = QObject::connect(
        &thread, &QThread::started, &thread,
        [started, run] {
            t_exitGate.run = run;
            started->release();
        },
        Qt::DirectConnection);
    // Emitted on the thread once its event loop has ended, before the loop's
    // dispatcher is deleted.
    run->finishedConnection = QObject::connect(
        &thread, &QThread::finished, &thread, [run] { run->awaitQuitters(); },
        Qt::DirectConnection);
    thread.start(priority);
    started->waitOpen();
    QObject::disconnect(connection);
}

void ThreadStarter::quit(QThread &thread)
{
    const std::shared_ptr<Run> run = findRun(thread);
    if (!run) {
        thread.quit();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(run->quitMutex);
        ++run->quitting;
    }
    thread.quit();
    {
        std::lock_guard<std::mutex> lock(run->quitMutex);
        --run->quitting;
    }
    run->quitDone.notify_all();
}

bool ThreadStarter::wait(QThread &thread, QDeadlineTimer deadline)
{
    if (!thread.wait(deadline))
        return false;
    std::shared_ptr<Run> run;
    {
        std::lock_guard<std::mutex> lock(g_runsMutex);
        auto it = g_runs.find(&thread);
        if (it == g_runs.end())
            return true;
        run = it->second;
        g_runs.erase(it);
    }
    // The thread ran the finished handler; its slot object goes only after.
    run->exited.waitOpen();
    QObject::disconnect(run->finishedConnection);
    return true;
}
