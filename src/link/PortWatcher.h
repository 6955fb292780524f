#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

// Tells the port state machine when the set of serial ports may have changed,
// so that it enumerates them only then: enumerating walks the device tree and
// costs far more than the tick it runs in. Kernel device nodes are watched
// through inotify on the device folders; ports registered by path are checked
// with one stat each. Without inotify every call reports a possible change.
// Not thread-safe: one owner thread.
class PortWatcher
{
public:
    // Listing goes on for this many calls after a change, for the device
    // manager to finish naming and describing a new port.
    static constexpr int SETTLE_CALLS = 10;

    PortWatcher();
    ~PortWatcher();
    PortWatcher(const PortWatcher &) = delete;
    PortWatcher &operator=(const PortWatcher &) = delete;

    // True when the ports should be listed again now. Cheap when nothing
    // happened: one non-blocking read, and one stat per extra port.
    bool mayHaveChanged();

private:
    void openWatch();
    bool drainEvents();
    void watchSerialFolders();

    int m_fd = -1;
    bool m_watchOpened = false;
    bool m_first = true;
    int m_settle = 0;
    uint64_t m_generation = 0;
    QStringList m_presentExtras;
};
