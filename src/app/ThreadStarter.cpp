#include "ThreadStarter.h"

#include <condition_variable>
#include <memory>
#include <mutex>

void ThreadStarter::start(QThread &thread, QThread::Priority priority)
{
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    // Emitted on the new thread after its dispatcher was created.
    const QMetaObject::Connection connection = QObject::connect(
        &thread, &QThread::started, &thread,
        [gate] {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->open = true;
            gate->cv.notify_all();
        },
        Qt::DirectConnection);
    thread.start(priority);
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->cv.wait(lock, [&] { return gate->open || thread.isFinished(); });
    }
    QObject::disconnect(connection);
}
