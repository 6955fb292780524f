/*
 * On Unix, opens a pseudo-terminal pair: the slave is put in raw mode, and a socket notifier on
 * the non-blocking master feeds readMaster. readMaster stores each burst in m_received and also
 * emits it. write() pushes bytes into the master, retrying while the buffer is full. On other
 * systems every operation is a stub that fails or does nothing.
 */
#include "PtyPair.h"

#include <QSocketNotifier>
#include <QtGlobal>

#ifdef Q_OS_UNIX

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair(QObject *parent) : QObject(parent) {}

PtyPair::~PtyPair()
{
    close();
}

bool PtyPair::open(QString *error)
{
    // Reopening first releases the previous pair.
    close();
    // The errno text is taken before close(), which could change errno. Any descriptors already
    // opened are then released.
    auto fail = [&](const char *what) {
        if (error)
            *error = QString::fromLatin1(what) + QStringLiteral(": ") +
                     QString::fromLocal8Bit(std::strerror(errno));
        close();
        return false;
    };

    // Non-blocking, so readMaster can drain until no data is left. O_NOCTTY keeps the terminal
    // from becoming the controlling terminal.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_master < 0)
        return fail("posix_openpt");
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return fail("grantpt/unlockpt");
    char name[128] = {};
    if (::ptsname_r(m_master, name, sizeof name) != 0)
        return fail("ptsname_r");
    m_slavePath = QString::fromLocal8Bit(name);

    // The test keeps this slave handle open for the whole life of the pair.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_slave < 0)
        return fail("open slave");
    // Raw mode passes bytes unchanged: no echo, line editing or newline translation. If the
    // attributes cannot be read, the slave stays as it was.
    struct termios tio;
    if (::tcgetattr(m_slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slave, TCSANOW, &tio);
    }

    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PtyPair::readMaster);
    return true;
}

void PtyPair::close()
{
    // Disabled before deletion so no further activation reaches readMaster.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        delete m_notifier;
        m_notifier = nullptr;
    }
    if (m_slave >= 0) {
        ::close(m_slave);
        m_slave = -1;
    }
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

bool PtyPair::write(const QByteArray &bytes)
{
    if (m_master < 0)
        return false;
    const char *p = bytes.constData();
    qint64 left = bytes.size();
    int spins = 0;
    // Partial writes advance the pointer. EINTR retries at once. EAGAIN retries after 1 ms, up to
    // 999 times (about one second). A zero return or any other error gives false.
    while (left > 0) {
        const ssize_t n = ::write(m_master, p, static_cast<size_t>(left));
        if (n > 0) {
            p += n;
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && ++spins < 1000) {
            ::usleep(1000);
            continue;
        }
        return false;
    }
    return true;
}

QByteArray PtyPair::takeReceived()
{
    QByteArray out;
    // Swapping hands over the stored bytes and leaves m_received empty.
    out.swap(m_received);
    return out;
}

void PtyPair::readMaster()
{
    QByteArray chunk;
    char buffer[512];
    // Reads until the master returns nothing more (0, or an error such as EAGAIN), so one
    // activation collects the whole burst.
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            chunk.append(buffer, static_cast<int>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    // An activation that yields no bytes emits nothing.
    if (chunk.isEmpty())
        return;
    m_received.append(chunk);
    Q_EMIT dataReceived(chunk);
}

#else // no pseudo-terminals

PtyPair::PtyPair(QObject *parent) : QObject(parent) {}
PtyPair::~PtyPair() = default;
// Without pseudo-terminals, opening always fails with a reason.
bool PtyPair::open(QString *error)
{
    if (error)
        *error = QStringLiteral("pseudo-terminals need a Unix system");
    return false;
}
void PtyPair::close() {}
bool PtyPair::write(const QByteArray &)
{
    return false;
}
QByteArray PtyPair::takeReceived()
{
    QByteArray out;
    out.swap(m_received);
    return out;
}
void PtyPair::readMaster() {}

#endif
