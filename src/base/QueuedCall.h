#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define ZRK_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZRK_THREAD_CHECKER 1
#endif
#endif

#ifdef ZRK_THREAD_CHECKER
#include <condition_variable>
#include <map>
#include <mutex>
#endif

// QMetaObject::invokeMethod(context, function, Qt::QueuedConnection), with the
// hand-over visible to ThreadSanitizer. Qt passes the call through a queue
// whose lock the checker cannot see, and frees it on whichever side lets go
// last; under the checker the call therefore starts only once the posting
// thread is back from posting it, and that is ordered through a lock it sees.
class QueuedCall
{
public:
    template <typename Function> static bool invoke(QObject *context, Function function)
    {
#ifdef ZRK_THREAD_CHECKER
        const QThread *target = context->thread();
        beginPost(target);
        const bool queued = QMetaObject::invokeMethod(
            context,
            [function = std::move(function)]() mutable {
                awaitPosts(); // before touching anything the poster wrote
                function();
            },
            Qt::QueuedConnection);
        endPost(target);
        return queued;
#else
        return QMetaObject::invokeMethod(context, std::move(function), Qt::QueuedConnection);
#endif
    }

private:
#ifdef ZRK_THREAD_CHECKER
    struct Posts
    {
        std::mutex mutex;
        std::condition_variable done;
        std::map<const QThread *, int> inProgress; // by receiving thread
    };
    static Posts &posts()
    {
        static Posts p;
        return p;
    }
    static void beginPost(const QThread *target)
    {
        std::lock_guard<std::mutex> lock(posts().mutex);
        ++posts().inProgress[target];
    }
    static void endPost(const QThread *target)
    {
        Posts &p = posts();
        {
            std::lock_guard<std::mutex> lock(p.mutex);
            auto it = p.inProgress.find(target);
            if (--it->second == 0)
                p.inProgress.erase(it);
        }
        p.done.notify_all();
    }
    static void awaitPosts()
    {
        Posts &p = posts();
        const QThread *self = QThread::currentThread();
        std::unique_lock<std::mutex> lock(p.mutex);
        p.done.wait(lock, [&p, self] { return p.inProgress.count(self) == 0; });
    }
#endif
};
