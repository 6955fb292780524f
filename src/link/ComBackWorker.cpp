/*
 * Checks once whether a serial port can be opened and, when it cannot, sorts the reason into a
 * PortFailure. checkComportReadiness opens and closes the port, stores the outcome under the
 * worker's mutex and then emits comPortReadiness. The requester collects the stored failure
 * through detachFrom, which takes the same mutex, as the destructor does. On Unix, a permission
 * error is split into a denied device node or a port held elsewhere by testing the node's access
 * rights.
 */
#include "ComBackWorker.h"

#include <QFile>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <QByteArray>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

namespace {

#ifdef Q_OS_UNIX
// Returns an empty string when the node cannot be stat'ed or its group id has no entry.
QString groupOwning(const QByteArray &path)
{
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return QString();
    // sysconf gives -1 when there is no fixed limit; the buffer then starts at 4096 bytes.
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 4096);
    struct group grp;
    struct group *found = nullptr;
    // ERANGE means the buffer is too small: it doubles until the entry fits.
    while (::getgrgid_r(st.st_gid, &grp, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    return found ? QString::fromLocal8Bit(found->gr_name) : QString();
}
#endif

} // namespace

QString PortFailure::systemLocationOf(const QString &portName)
{
#ifdef Q_OS_UNIX
    if (portName.startsWith(QLatin1Char('/')))
        return portName;
    return QStringLiteral("/dev/") + portName;
#else
    return portName;
#endif
}

PortFailure PortFailure::fromOpenError(const QString &portName, QSerialPort::SerialPortError error,
                                       const QString &errorString)
{
    PortFailure f;
    f.portName = portName;
    f.systemText = errorString;
    if (error == QSerialPort::NoError) {
        f.kind = None;
        return f;
    }
    if (error != QSerialPort::PermissionError) {
        f.kind = Other;
        return f;
    }
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(systemLocationOf(portName));
    // Effective ids, as open() uses them.
    if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM)) {
        f.kind = PermissionDenied;
        f.deviceGroup = groupOwning(path);
    } else {
        f.kind = InUse;
    }
#else
    f.kind = InUse;
#endif
    return f;
}

ComBackWorker::ComBackWorker(QObject *parent) : QObject(parent) {}

ComBackWorker::~ComBackWorker()
{
    std::lock_guard<std::mutex> lock(m_mutex);
}

PortFailure ComBackWorker::detachFrom(QObject *requester)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QObject::disconnect(requester, nullptr, this, nullptr);
    QObject::disconnect(this, nullptr, requester, nullptr);
    return m_failure;
}

void ComBackWorker::checkComportReadiness(QString portName)
{
    PortFailure failure;
    bool ready;
    {
        QSerialPort port(portName);
        port.setBaudRate(BAUD_RATE);
        ready = port.open(QIODevice::ReadWrite);
        if (ready)
            port.close();
        else
            failure = PortFailure::fromOpenError(portName, port.error(), port.errorString());
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // After a successful open this stores a default failure of kind None.
        m_failure = failure;
    }
    // The port object is gone (and its lock released) before the coordinator
    // opens the port for work.
    Q_EMIT comPortReadiness(ready);
}
