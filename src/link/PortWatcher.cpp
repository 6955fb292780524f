#include "PortWatcher.h"

#include "PortLister.h"

#ifdef Q_OS_LINUX
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_LINUX
constexpr uint32_t kNodeEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
#endif

} // namespace

PortWatcher::PortWatcher() = default;

void PortWatcher::openWatch()
{
    m_watchOpened = true;
#ifdef Q_OS_LINUX
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    // Adapters appear as /dev/ttyUSB*, /dev/ttyACM* and the like.
    if (::inotify_add_watch(m_fd, "/dev", kNodeEvents) < 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    watchSerialFolders();
#endif
}

PortWatcher::~PortWatcher()
{
#ifdef Q_OS_LINUX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

void PortWatcher::watchSerialFolders()
{
#ifdef Q_OS_LINUX
    // The device manager adds the by-id links once it has read the adapter's
    // serial number; the folder exists only while some USB serial port does.
    if (m_fd >= 0)
        ::inotify_add_watch(m_fd, "/dev/serial/by-id", kNodeEvents);
#endif
}

bool PortWatcher::drainEvents()
{
    // Tests list only the ports they register: no system device to watch.
    if (!PortLister::systemPortsIncluded())
        return false;
    if (!m_watchOpened)
        openWatch();
#ifdef Q_OS_LINUX
    if (m_fd < 0)
        return true;
    bool any = false;
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // EAGAIN: nothing more
    }
    // Cheap and rare: also brings the watch back after the folder was recreated.
    if (any)
        watchSerialFolders();
    return any;
#else
    return true;
#endif
}

bool PortWatcher::mayHaveChanged()
{
    bool changed = drainEvents();

    const uint64_t generation = PortLister::generation();
    if (generation != m_generation) {
        m_generation = generation;
        changed = true;
    }
    const QStringList extras = PortLister::presentExtraPorts();
    if (extras != m_presentExtras) {
        m_presentExtras = extras;
        changed = true;
    }
    if (m_first) {
        m_first = false;
        changed = true;
    }

    if (changed) {
        m_settle = SETTLE_CALLS;
        return true;
    }
    if (m_settle > 0) {
        --m_settle;
        return true;
    }
    return false;
}
