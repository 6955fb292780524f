#include "VirtualControllerPty.h"

#include <ctime>

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::atomic<int> g_adapterCount{0};

constexpr int OUTPUT_LIMIT = 1 << 20; // bytes kept for a reader that does not read

void closeFd(int *fd)
{
    if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
    }
}

} // namespace

VirtualControllerPty::VirtualControllerPty(const VirtualControllerConfig &cfg) : m_model(cfg)
{
    m_usbSerial = QStringLiteral("AE%1").arg(++g_adapterCount, 6, 10, QLatin1Char('0'));
}

VirtualControllerPty::~VirtualControllerPty()
{
    stop();
}

void VirtualControllerPty::withModel(const std::function<void(VirtualController &)> &fn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    fn(m_model);
}

bool VirtualControllerPty::start(QString *error)
{
    auto fail = [this, error](const char *what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(what),
                                                  QString::fromLocal8Bit(std::strerror(errno)));
        closeFd(&m_slave);
        closeFd(&m_master);
        closeFd(&m_wake[0]);
        closeFd(&m_wake[1]);
        m_path.clear();
        return false;
    };
    if (m_master >= 0)
        return true;

    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return fail("posix_openpt");
    if (::grantpt(m_master) != 0)
        return fail("grantpt");
    if (::unlockpt(m_master) != 0)
        return fail("unlockpt");
    const char *name = ::ptsname(m_master);
    if (!name)
        return fail("ptsname");
    m_path = QString::fromLocal8Bit(name);

    // Holding the slave open keeps the master readable between the tool's
    // sessions (no hang-up) and lets us put the line into raw mode.
    m_slave = ::open(name, O_RDWR | O_NOCTTY);
    if (m_slave < 0)
        return fail("open slave");
    termios tio{};
    if (::tcgetattr(m_slave, &tio) != 0)
        return fail("tcgetattr");
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, B230400);
    ::cfsetospeed(&tio, B230400);
    if (::tcsetattr(m_slave, TCSANOW, &tio) != 0)
        return fail("tcsetattr");

    const int flags = ::fcntl(m_master, F_GETFL);
    ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK);
    if (::pipe(m_wake) != 0)
        return fail("pipe");

    m_stopRequested.store(false);
    m_thread = std::thread([this] { run(); });
    return true;
}

void VirtualControllerPty::stop()
{
    if (m_thread.joinable()) {
        m_stopRequested.store(true);
        const char c = 'q';
        if (::write(m_wake[1], &c, 1) < 0) {
            // the thread also wakes on its own within a few milliseconds
        }
        m_thread.join();
    }
    closeFd(&m_slave);
    closeFd(&m_master);
    closeFd(&m_wake[0]);
    closeFd(&m_wake[1]);
}

void VirtualControllerPty::run()
{
    using Clock = std::chrono::steady_clock;
    QByteArray input;  // bytes written by the tool, not yet on the line
    QByteArray output; // bytes toward the tool, not yet on the line
    uint64_t nextInputUs = 0;
    double outputCredit = 0.0;
    auto last = Clock::now();
    char buf[4096];

    // The line's byte time is 40 us; the kernel's default 50 us of timer slack
    // would stretch every paced wait beyond it.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    uint64_t waitUs = 0;
    while (!m_stopRequested.load()) {
        // Sleep exactly until the next byte is due on either side, or until
        // delayed output comes due: a coarse wake-up would add to every
        // exchange what the line itself does not take.
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const timespec timeout{static_cast<time_t>(waitUs / 1000000),
                               static_cast<long>(waitUs % 1000000) * 1000};
        ::ppoll(fds, 2, &timeout, nullptr);
        if (fds[1].revents & POLLIN)
            break;
        if (fds[0].revents & POLLIN) {
            // A byte arriving on an idle line starts its time now; while bytes
            // queue, each starts where the previous one ended, whatever the
            // wake-up jitter.
            if (input.isEmpty()) {
                std::lock_guard<std::mutex> lock(m_mutex);
                nextInputUs = m_model.nowUs();
            }
            for (;;) {
                const ssize_t n = ::read(m_master, buf, sizeof buf);
                if (n <= 0)
                    break;
                input.append(buf, static_cast<int>(n));
            }
        }

        const auto now = Clock::now();
        const uint64_t elapsed = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(now - last).count());
        last = now;
        const bool paced = m_pacing.load();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const uint64_t target = m_model.nowUs() + elapsed;
            if (!paced) {
                if (!input.isEmpty())
                    m_model.receive(input);
                input.clear();
            } else {
                int used = 0;
                while (used < input.size() && nextInputUs + BYTE_TIME_US <= target) {
                    nextInputUs += BYTE_TIME_US;
                    if (nextInputUs > m_model.nowUs())
                        m_model.advance(static_cast<uint32_t>(nextInputUs - m_model.nowUs()));
                    m_model.receive(reinterpret_cast<const uint8_t *>(input.constData() + used), 1);
                    ++used;
                }
                input.remove(0, used);
            }
            if (target > m_model.nowUs())
                m_model.advance(static_cast<uint32_t>(target - m_model.nowUs()));
            output.append(m_model.takeOutput());
        }
        if (output.size() > OUTPUT_LIMIT)
            output.remove(0, output.size() - OUTPUT_LIMIT);

        int allowed = output.size();
        if (paced) {
            outputCredit += static_cast<double>(elapsed) / BYTE_TIME_US;
            allowed = std::min(allowed, static_cast<int>(outputCredit));
        }
        if (allowed > 0) {
            const ssize_t n = ::write(m_master, output.constData(), static_cast<size_t>(allowed));
            if (n > 0) {
                output.remove(0, static_cast<int>(n));
                outputCredit -= static_cast<double>(n);
            }
        }
        if (output.isEmpty())
            outputCredit = 0.0; // an idle line saves no time for later

        constexpr uint64_t IDLE_US = 20000;
        waitUs = IDLE_US;
        if (!paced) {
            if (!input.isEmpty() || !output.isEmpty())
                waitUs = 0;
        } else {
            if (!input.isEmpty())
                waitUs = std::min<uint64_t>(waitUs, BYTE_TIME_US);
            if (!output.isEmpty())
                waitUs = std::min<uint64_t>(
                    waitUs, static_cast<uint64_t>(std::max(0.0, 1.0 - outputCredit) * BYTE_TIME_US) + 1);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const uint64_t due = m_model.nextOutputDueUs();
            if (due != UINT64_MAX)
                waitUs = std::min(waitUs, due > m_model.nowUs() ? due - m_model.nowUs() : 0);
        }
    }
}
