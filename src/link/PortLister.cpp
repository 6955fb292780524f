/*
 * Keeps one process-wide list of extra ports and a system-port switch behind a mutex, and merges
 * them with the framework's enumerated serial ports when asked. Every change to the list or the
 * switch bumps a generation counter, so a poller can notice a change without enumerating anything.
 * Readers copy the shared state under the lock, then run the slow enumeration and file checks
 * unlocked.
 */
#include "PortLister.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <mutex>

namespace {

// The one shared instance; each member is read or written only while the mutex is held.
struct ListerState
{
    std::mutex mutex; // a plain mutex: its ordering is visible to thread checkers
    QList<PortRecord> extraPorts;
    bool systemPortsIncluded = true;
    // Only ever incremented; a caller compares it with the value it saw last time.
    quint64 generation = 0;
};

ListerState &state()
{
    // Function-local static: built on first use, and the language makes that first construction
    // thread-safe.
    static ListerState s;
    return s;
}

} // namespace

QList<PortRecord> PortLister::availablePorts()
{
    bool includeSystem;
    QList<PortRecord> extras;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        includeSystem = state().systemPortsIncluded;
        // Copied so that the slow device enumeration and the stat calls run without holding the
        // lock.
        extras = state().extraPorts;
    }

    QList<PortRecord> ports;
    if (includeSystem) {
        const QList<QSerialPortInfo> system = QSerialPortInfo::availablePorts();
        ports.reserve(system.size() + extras.size());
        for (const QSerialPortInfo &info : system) {
            PortRecord r;
            r.portName = info.portName();
            r.systemLocation = info.systemLocation();
            r.serialNumber = info.serialNumber();
            r.description = info.description();
            r.manufacturer = info.manufacturer();
            ports.append(r);
        }
    }
    // An extra port whose path is gone is skipped, so it drops out of the list until the path
    // exists again.
    for (const PortRecord &r : qAsConst(extras)) {
        if (QFileInfo::exists(r.systemLocation))
            ports.append(r);
    }
    return ports;
}

void PortLister::addExtraPort(const QString &path, const QString &serialNumber,
                              const QString &description)
{
    PortRecord r;
    r.portName = path;
    r.systemLocation = path;
    r.serialNumber = serialNumber;
    r.description = description;

    std::lock_guard<std::mutex> lock(state().mutex);
    // A path already registered is replaced in place, so adding the same path twice keeps one
    // entry with the newer serial number and description.
    for (PortRecord &existing : state().extraPorts) {
        if (existing.systemLocation == path) {
            existing = r;
            ++state().generation;
            return;
        }
    }
    state().extraPorts.append(r);
    ++state().generation;
}

void PortLister::removeExtraPort(const QString &path)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    QList<PortRecord> &extras = state().extraPorts;
    // Walks backwards so that removeAt does not shift entries still to be checked; every match is
    // removed. The generation is bumped even when nothing matched.
    for (int i = extras.size() - 1; i >= 0; --i) {
        if (extras.at(i).systemLocation == path)
            extras.removeAt(i);
    }
    ++state().generation;
}

void PortLister::clearExtraPorts()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().extraPorts.clear();
    ++state().generation;
}

void PortLister::setSystemPortsIncluded(bool included)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().systemPortsIncluded = included;
    ++state().generation;
}

quint64 PortLister::generation()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().generation;
}

QStringList PortLister::presentExtraPorts()
{
    QList<PortRecord> extras;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        extras = state().extraPorts;
    }
    QStringList present;
    for (const PortRecord &r : qAsConst(extras)) {
        if (QFileInfo::exists(r.systemLocation))
            present << r.systemLocation;
    }
    return present;
}

bool PortLister::systemPortsIncluded()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().systemPortsIncluded;
}

void PortLister::registerMetaTypes()
{
    qRegisterMetaType<PortRecord>("PortRecord");
    qRegisterMetaType<QList<PortRecord>>("QList<PortRecord>");
}
