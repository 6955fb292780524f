#include "ComHelper.h"

#include "base/Log.h"
#include "base/ThreadStarter.h"
#include "link/LinkMetaTypes.h"

#include <QSerialPort>
#include <QTime>

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

namespace {

// Reasons passed to WatchDog::stop, for the debugger only.
enum StopReason : uint8_t {
    STOP_WRITE_FAILED = 1,
    STOP_POLL_SKIPS_GAP = 2,
    STOP_ANSWER = 3,
    STOP_RAW_ANSWER = 4,
    STOP_PORT_CLOSED = 5,
};

QDebug comLog()
{
    return zrkLog("COM_HELPER:") << QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
}

QString hexByte(uint8_t value)
{
    return QString::number(value, 16);
}

// USB serial adapters buffer received bytes for up to 16 ms before passing
// them on; every request here waits for its answer, so ask for low latency.
// Ports that do not know the request (pseudo-terminals, some drivers) refuse.
void requestLowLatency(QSerialPort *port)
{
#ifdef Q_OS_LINUX
    const int fd = static_cast<int>(port->handle());
    struct serial_struct serial = {};
    if (fd < 0 || ::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return;
    if (serial.flags & ASYNC_LOW_LATENCY)
        return;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd, TIOCSSERIAL, &serial) != 0)
        comLog() << "Low latency mode refused";
#else
    Q_UNUSED(port)
#endif
}

} // namespace

ComHelper::ComHelper(QObject *parent) : QObject(parent)
{
    registerLinkMetaTypes();
    PortLister::registerMetaTypes();
    qRegisterMetaType<PortFailure>("PortFailure");

    // A child, so that it moves to the coordinator thread with us.
    m_watchDog.setParent(this);
    m_readinessThread.setObjectName(QStringLiteral("zrk-port-check"));

    m_protocol.init(&m_settings, ADB_Protocol::ADB_HOST, ADB_Protocol::HOST_ADDRESS);
    watchDogLimitReset();
    connect(&m_watchDog, &WatchDog::expired, this, &ComHelper::watchDogExpired);
}

ComHelper::~ComHelper()
{
    stopReadinessThread();
    if (m_port) {
        if (m_port->isOpen())
            m_port->close();
        deleteComPortObject();
    }
}

bool ComHelper::onOwnThread() const
{
    return QThread::currentThread() == thread();
}

QString ComHelper::senderClassName() const
{
    const QObject *s = sender();
    return s ? QString::fromLatin1(s->metaObject()->className()) : QString();
}

// ---------------------------------------------------------------- port side

void ComHelper::postWindowRequest(WindowRequest request, const QString &portName)
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_windowRequests.append(std::make_pair(request, portName));
}

void ComHelper::applyWindowRequests()
{
    QVector<std::pair<WindowRequest, QString>> requests;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        if (m_windowRequests.isEmpty())
            return;
        requests.swap(m_windowRequests);
    }
    for (const auto &request : qAsConst(requests)) {
        switch (request.first) {
        case WindowRequest::Start:
            startPortSelection();
            break;
        case WindowRequest::Select:
            selectPort(request.second);
            break;
        case WindowRequest::Cancel:
            portSelectionCanceled();
            break;
        }
    }
}

void ComHelper::startPortSelection()
{
    if (!onOwnThread()) {
        postWindowRequest(WindowRequest::Start);
        return;
    }
    const COM_STATE s = state();
    if (s != COM_INIT && s != COM_IDLE)
        return;
    comLog() << "Start port idle ";
    forgetReportedFailure();
    Q_EMIT portConnectionStateChange(QString(), false, false, false);
    setState(COM_SELECT);
}

void ComHelper::selectPort(QString portName)
{
    if (!onOwnThread()) {
        postWindowRequest(WindowRequest::Select, portName);
        return;
    }
    m_portName = portName;
    forgetReportedFailure();
    if (state() == COM_WAIT_USER)
        setState(COM_PORT_CHOSEN);
}

void ComHelper::portSelectionCanceled()
{
    if (!onOwnThread()) {
        postWindowRequest(WindowRequest::Cancel);
        return;
    }
    m_portName.clear();
    if (state() == COM_WAIT_USER)
        setState(COM_IDLE);
}

bool ComHelper::isConnected()
{
    return m_connected.load();
}

void ComHelper::listAvailablePorts(const QList<PortRecord> &ports)
{
    m_brovaPorts.clear();
    m_generalPorts.clear();
    for (const PortRecord &port : ports) {
        if (port.serialNumber.startsWith(QLatin1String("AE"), Qt::CaseSensitive))
            m_brovaPorts.append(port);
        else if (m_allowGeneralPorts)
            m_generalPorts.append(port);
    }
    m_brovaCount = static_cast<uint32_t>(m_brovaPorts.size());
    m_generalCount = static_cast<uint32_t>(m_generalPorts.size());
    m_totalCount = static_cast<int>(m_brovaCount + m_generalCount);
}

void ComHelper::handleTimeout()
{
    applyWindowRequests();
    // Before the watchdog: an answer that expires now waits its full extra limit.
    ageLateAnswers();
    m_watchDog.update();

    // Enumerating the ports walks the device tree: only when they may have changed.
    if (!m_portWatcher.mayHaveChanged()) {
        dispatch(false);
        return;
    }
    const QList<PortRecord> ports = PortLister::availablePorts();
    if (ports.size() == m_totalCount) {
        dispatch(false);
        return;
    }
    listAvailablePorts(ports);
    if (m_port) {
        bool present = false;
        for (const PortRecord &port : ports) {
            if (port.portName == m_openPortName) {
                present = true;
                break;
            }
        }
        if (!present) {
            // Closed on the next tick.
            setState(COM_PORT_LOST);
            return;
        }
    }
    dispatch(true);
}

void ComHelper::dispatch(bool listChanged)
{
    switch (state()) {
    case COM_IDLE:
        if (listChanged)
            setState(COM_SELECT);
        break;
    case COM_SELECT:
        choosePort();
        break;
    case COM_PORT_CHOSEN:
        startReadinessCheck();
        break;
    case COM_CHECK_READY:
        Q_EMIT portConnectionStateChange(m_portName, m_isBrova, true, false);
        break;
    case COM_OPEN_PORT:
        openPort();
        break;
    case COM_CONNECTED:
        popMessageStack();
        break;
    case COM_PORT_LOST:
        closePort();
        break;
    case COM_INIT:
    case COM_WAIT_USER:
    default:
        break;
    }
}

void ComHelper::choosePort()
{
    m_portName.clear();
    if (m_brovaPorts.isEmpty() && !m_generalPorts.isEmpty()) {
        setState(COM_WAIT_USER);
        m_isBrova = false;
        Q_EMIT needPortSelectAndInform(m_generalPorts, false);
        Q_EMIT hidePortMessage();
    } else if (m_brovaPorts.size() == 1) {
        m_portName = m_brovaPorts.first().portName;
        m_isBrova = true;
        setState(COM_PORT_CHOSEN);
        Q_EMIT hidePortMessage();
    } else if (m_brovaPorts.size() > 1) {
        setState(COM_WAIT_USER);
        m_isBrova = true;
        Q_EMIT needPortSelectAndInform(m_brovaPorts, true);
        Q_EMIT hidePortMessage();
    } else {
        setState(COM_IDLE);
        Q_EMIT needPortSelectAndInform(QList<PortRecord>(), false);
    }
}

void ComHelper::startReadinessCheck()
{
    if (m_portName.isEmpty())
        return;
    comLog() << " Start working thread to wait for port readiness";
    // Only one check at a time; a thread left over would take the new worker's
    // events before the old one is gone.
    stopReadinessThread();

    auto *worker = new ComBackWorker;
    m_checkWorker = worker;
    worker->moveToThread(&m_readinessThread);
    connect(&m_readinessThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(this, &ComHelper::checkComportReadiness, worker, &ComBackWorker::checkComportReadiness);
    connect(worker, &ComBackWorker::comPortReadiness, this, &ComHelper::handleComportReadiness);

    // Posted before the start, so that the thread's creation orders the request
    // before its handling (visible to thread checkers, which cannot see through
    // the event queue's lock).
    Q_EMIT checkComportReadiness(m_portName);
    ThreadStarter::start(m_readinessThread, QThread::InheritPriority);
    setState(COM_CHECK_READY);
}

void ComHelper::stopReadinessThread()
{
    if (m_checkWorker) {
        // Its deletion on its own thread then never reaches back into us.
        m_checkWorker->detachFrom(this);
        m_checkWorker = nullptr;
    }
    if (m_readinessThread.isRunning())
        ThreadStarter::quit(m_readinessThread);
    ThreadStarter::wait(m_readinessThread);
}

void ComHelper::handleComportReadiness(bool isReady)
{
    comLog() << " Stopping working thread";
    PortFailure failure;
    if (m_checkWorker) {
        failure = m_checkWorker->detachFrom(this);
        m_checkWorker = nullptr;
    }
    if (isReady) {
        setState(COM_OPEN_PORT);
    } else {
        Q_EMIT portConnectionStateChange(QString(), false, false, false);
        setState(COM_SELECT);
    }
    stopReadinessThread();
    if (!isReady)
        reportFailure(failure);
}

void ComHelper::reportFailure(const PortFailure &failure)
{
    if (!failure.isFailure() || failure == m_reportedFailure)
        return;
    m_reportedFailure = failure;
    comLog() << "Port" << failure.portName << "not usable:" << failure.systemText;
    Q_EMIT sendTextForMsgBox(portFailureText(failure), false);
}

void ComHelper::forgetReportedFailure()
{
    m_reportedFailure = PortFailure();
}

QString ComHelper::portFailureText(const PortFailure &failure)
{
    switch (failure.kind) {
    case PortFailure::PermissionDenied:
        // Never advise joining root's group.
        if (failure.deviceGroup.isEmpty() || failure.deviceGroup == QLatin1String("root"))
            return tr("Port %1 cannot be opened: permission denied. On Linux your user must be a "
                      "member of the group that owns the device, usually dialout "
                      "(sudo usermod -aG dialout $USER), then log in again.")
                .arg(failure.portName);
        return tr("Port %1 cannot be opened: permission denied. On Linux your user must be a "
                  "member of the group that owns the device, %2 "
                  "(sudo usermod -aG %2 $USER), then log in again.")
            .arg(failure.portName, failure.deviceGroup);
    case PortFailure::InUse:
        return tr("Port %1 is in use by another program.").arg(failure.portName);
    case PortFailure::Other:
        return tr("Port %1 cannot be opened: %2").arg(failure.portName, failure.systemText);
    case PortFailure::None:
    default:
        return QString();
    }
}

void ComHelper::createComPortObject()
{
    comLog() << "Creating: " << static_cast<void *>(m_port);
    m_port = new QSerialPort(m_portName, this);
    m_openPortName = m_portName;
    m_port->setBaudRate(BAUD_RATE);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    connect(m_port, &QSerialPort::readyRead, this, &ComHelper::handleReadyRead);
}

void ComHelper::deleteComPortObject()
{
    comLog() << "Deleting: " << static_cast<void *>(m_port);
    disconnect(m_port, &QSerialPort::readyRead, this, &ComHelper::handleReadyRead);
    delete m_port;
    m_port = nullptr;
    m_openPortName.clear();
    m_connected = false;
    // Nothing is in flight on a port that is gone.
    m_echoCount = 0;
    m_lastFrameSize = 0;
    m_receivedBytes = 0;
    m_inFlight = Com_Message_s();
    m_inFlightOpen = false;
    m_reading = false;
    m_lateAnswers.clear();
}

void ComHelper::openPort()
{
    createComPortObject();
    comLog() << " Opening port";
    if (m_port->open(QIODevice::ReadWrite)) {
        comLog() << "Port opened";
        requestLowLatency(m_port);
        m_connected = true;
        forgetReportedFailure();
        Q_EMIT portConnectionStateChange(m_portName, m_isBrova, false, true);
        setState(COM_CONNECTED);
        Q_EMIT comPortOpened();
        return;
    }
    comLog() << " Error during port opening";
    const PortFailure failure =
        PortFailure::fromOpenError(m_portName, m_port->error(), m_port->errorString());
    Q_EMIT portConnectionStateChange(QString(), false, false, true);
    deleteComPortObject();
    setState(COM_SELECT);
    reportFailure(failure);
}

void ComHelper::closePort()
{
    QVector<Com_Message_s> discarded;
    if (m_port) {
        if (m_port->isOpen())
            m_port->close();
        m_watchDog.stop(STOP_PORT_CLOSED);
        if (m_inFlightOpen && m_inFlight.waitForAnswer)
            discarded.append(m_inFlight);
        discarded += m_messageQueue;
        m_messageQueue.clear();
        deleteComPortObject();
    }
    m_connected = false;
    // The next controller may have another address: search it at the common one.
    m_adbAddress = ADB_Protocol::BROADCAST_ADDRESS;
    setState(COM_IDLE);
    Q_EMIT comPortClosed();
    comLog() << "Send com port stop";
    Q_EMIT portConnectionStateChange(QString(), false, false, false);
    reportDiscarded(discarded, nullptr);
}

void ComHelper::reportDiscarded(const QVector<Com_Message_s> &discarded,
                                const Com_Message_s *expired)
{
    // One timeout per sender and id: a poll loop that queued the same poll
    // twice has missed one answer, not two.
    QVector<std::pair<QString, uint8_t>> told;
    if (expired)
        told.append(std::make_pair(expired->receiver, expired->msgId));
    for (const Com_Message_s &record : discarded) {
        if (!record.waitForAnswer)
            continue;
        const auto key = std::make_pair(record.receiver, record.msgId);
        if (told.contains(key))
            continue;
        told.append(key);
        Q_EMIT watchDogOverflowObj(record.msgId, record.receiver);
    }
}

void ComHelper::refuseWithoutPort(const Com_Message_s &record)
{
    comLog() << "No port, request refused: 0x" + hexByte(record.msgId) << record.receiver;
    if (!record.waitForAnswer)
        return;
    // Told after the request's own call has returned, as a real timeout would be.
    const uint8_t msgId = record.msgId;
    const QString receiver = record.receiver;
    QMetaObject::invokeMethod(
        this, [this, msgId, receiver] { Q_EMIT watchDogOverflowObj(msgId, receiver); },
        Qt::QueuedConnection);
}

// --------------------------------------------------------- transaction side

bool ComHelper::sendAdbMessageObj(uint8_t adbMsgId, QByteArray msg, bool pingType,
                                  bool waitForAnswer)
{
    if (msg.size() > 0xFF ||
        !m_protocol.sendMsg(m_adbAddress, adbMsgId,
                            reinterpret_cast<const unsigned char *>(msg.constData()),
                            static_cast<unsigned char>(msg.size()))) {
        comLog() << "Message too long, not sent: 0x" + hexByte(adbMsgId);
        return false;
    }
    Com_Message_s record;
    record.frame =
        QByteArray(reinterpret_cast<const char *>(m_protocol.txFrame()), m_protocol.txLength());
    record.msgId = adbMsgId;
    record.pingType = pingType;
    record.waitForAnswer = waitForAnswer;
    record.isAdbMsg = true;
    record.receiver = senderClassName();
    return enqueue(std::move(record));
}

bool ComHelper::sendMessage(QByteArray msg, bool pollOrCheckDevice, bool waitForAnswer)
{
    Com_Message_s record;
    record.frame = msg;
    record.msgId = 0;
    record.pingType = pollOrCheckDevice;
    record.waitForAnswer = waitForAnswer;
    record.isAdbMsg = false;
    record.receiver = senderClassName();
    return enqueue(std::move(record));
}

bool ComHelper::enqueue(Com_Message_s record)
{
    // Nothing waits here for a port: it would reach whichever controller comes next.
    if (state() != COM_CONNECTED || !m_port || !m_port->isOpen()) {
        refuseWithoutPort(record);
        return false;
    }
    if (record.pingType) {
        m_messageQueue.prepend(std::move(record));
        // A poll does not wait out the gap after a message that expects no answer.
        if (m_watchDog.isActive() && !m_inFlight.waitForAnswer)
            m_watchDog.stop(STOP_POLL_SKIPS_GAP);
    } else {
        m_messageQueue.append(std::move(record));
    }
    return popMessageStack();
}

bool ComHelper::popMessageStack()
{
    // While a read is parsed the end of the read writes.
    if (m_reading || m_watchDog.isActive() || m_messageQueue.isEmpty() || !m_port ||
        !m_port->isOpen())
        return false;
    const Com_Message_s &head = m_messageQueue.first();
    if (head.isAdbMsg && awaitsLateAnswer(head.msgId))
        return false; // in order: the tick writes it once the late answer is settled

    m_watchDog.start();
    const QByteArray &frame = m_messageQueue.first().frame;
    if (m_port->write(frame) < 1) {
        // Stays at the head; the next tick tries again.
        m_watchDog.stop(STOP_WRITE_FAILED);
        return false;
    }
    m_port->flush();
    m_watchDog.start();
    // A poll may go before the last frame's echo is back: both echoes are still to come.
    // More than that frame's echo still owed was lost on the line, and must not
    // eat answers for ever.
    const int owed = qMin(int(m_echoCount), m_lastFrameSize);
    m_lastFrameSize = qMin(frame.size(), 0x3FFF);
    m_echoCount = static_cast<int16_t>(owed + m_lastFrameSize);
    m_inFlight = m_messageQueue.takeFirst();
    m_inFlightOpen = true;
    return true;
}

void ComHelper::handleReadyRead()
{
    if (!m_port)
        return;
    const QByteArray data = m_port->readAll();
    m_receivedBytes += static_cast<quint64>(data.size());
    // Handlers may queue requests: they are written after the last byte is parsed.
    m_reading = true;
    int unasked = 0;
    for (const char byte : data) {
        if (m_echoCount > 0) {
            --m_echoCount;
            continue;
        }
        if (!m_inFlight.isAdbMsg) {
            // Once the bootloader's answer is confirmed, a byte before the next
            // command answers none of ours: it must not be read as that command's answer.
            if (m_inFlightOpen)
                Q_EMIT handleReceivedChar(byte);
            else
                ++unasked;
            continue;
        }
        if (!m_protocol.handleReceivedByte(static_cast<unsigned char>(byte), &m_receivedMsg,
                                           &m_settings))
            continue;
        if (m_receivedMsg.status == ADB_Protocol::STATUS_OK) {
            if (!m_inFlightOpen || m_receivedMsg.msgId != m_inFlight.msgId) {
                // Not the answer awaited: the watchdog keeps running for it.
                if (takeLateAnswer(m_receivedMsg.msgId))
                    zrkLog("COM_HELPER:")
                        << "Late answer dropped 0x" + hexByte(m_receivedMsg.msgId);
                else
                    routeUnexpectedFrame(m_receivedMsg);
                continue;
            }
            m_inFlightOpen = false;
            Q_EMIT processAdbMessageObj(m_inFlight.receiver, m_receivedMsg);
            m_watchDog.stop(STOP_ANSWER);
            m_inFlight.pingType = false;
            m_inFlight.waitForAnswer = false;
        } else {
            // Left to the watchdog: an awaited answer that arrives broken is a timeout.
            zrkLog("COM_HELPER:") << "Error " + hexByte(m_receivedMsg.msgId)
                                  << "Received msg " + hexByte(m_receivedMsg.address);
        }
    }
    m_reading = false;
    if (unasked > 0)
        zrkLog("COM_HELPER:") << "Bytes after the answer dropped:" << unasked;
    popMessageStack();
}

void ComHelper::routeUnexpectedFrame(const ADB_Protocol::ADB_MSG &msg)
{
    // Status, telemetry and identity frames are the poll loop's whenever they
    // come (the controller also sends status frames unasked); anything else
    // is a late answer whose sender has already been told of its timeout.
    switch (msg.msgId) {
    case ADB_Protocol::MSG_IDENTITY:
    case ADB_Protocol::MSG_STATUS:
    case ADB_Protocol::MSG_CONTROL:
        Q_EMIT processAdbMessageObj(QStringLiteral("PingHelper"), msg);
        break;
    default:
        zrkLog("COM_HELPER:") << "Unexpected answer dropped 0x" + hexByte(msg.msgId)
                              << "awaiting 0x" + hexByte(m_inFlight.msgId);
        break;
    }
}

bool ComHelper::isPollLoopId(uint8_t msgId)
{
    // Only the poll loop asks for these, and their frames are its own whenever they come.
    return msgId == ADB_Protocol::MSG_IDENTITY || msgId == ADB_Protocol::MSG_STATUS ||
           msgId == ADB_Protocol::MSG_CONTROL;
}

void ComHelper::expectLateAnswer(const Com_Message_s &expired)
{
    if (!expired.isAdbMsg || !expired.waitForAnswer || isPollLoopId(expired.msgId))
        return;
    // One more limit; never less than the two ticks that make a sure interval.
    const uint32_t ticks = qMax<uint32_t>(m_watchDog.limit(), 2);
    for (LateAnswer &late : m_lateAnswers) {
        if (late.msgId == expired.msgId) {
            late.ticksLeft = ticks;
            return;
        }
    }
    m_lateAnswers.append(LateAnswer{expired.msgId, ticks});
}

bool ComHelper::takeLateAnswer(uint8_t msgId)
{
    for (int i = 0; i < m_lateAnswers.size(); ++i) {
        if (m_lateAnswers.at(i).msgId == msgId) {
            m_lateAnswers.remove(i);
            return true;
        }
    }
    return false;
}

bool ComHelper::awaitsLateAnswer(uint8_t msgId) const
{
    for (const LateAnswer &late : m_lateAnswers) {
        if (late.msgId == msgId)
            return true;
    }
    return false;
}

void ComHelper::ageLateAnswers()
{
    for (int i = m_lateAnswers.size() - 1; i >= 0; --i) {
        if (--m_lateAnswers[i].ticksLeft == 0) {
            zrkLog("COM_HELPER:") << "No late answer 0x" + hexByte(m_lateAnswers.at(i).msgId);
            m_lateAnswers.remove(i);
        }
    }
}

void ComHelper::answerCorrect()
{
    comLog() << "coreect answer";
    if (m_inFlight.isAdbMsg)
        return;
    m_inFlightOpen = false;
    m_watchDog.stop(STOP_RAW_ANSWER);
    m_inFlight.pingType = false;
    m_inFlight.waitForAnswer = false;
    popMessageStack();
}

void ComHelper::watchDogExpired()
{
    if (!m_inFlight.waitForAnswer)
        return;
    m_inFlightOpen = false;
    QVector<Com_Message_s> discarded;
    discarded.swap(m_messageQueue);
    // A port found missing stays marked for closing; otherwise it would never close.
    if (state() != COM_PORT_LOST)
        setState(COM_CONNECTED);
    const uint8_t third =
        m_inFlight.frame.size() >= 3 ? static_cast<uint8_t>(m_inFlight.frame.at(2)) : uint8_t(0);
    zrkLog("COM_HELPER:") << QString::number(QTime::currentTime().msecsSinceStartOfDay()) +
                                 " Watch dog is enabled 0x" + hexByte(third);
    // Copied: a handler may send again and replace the in-flight record.
    const Com_Message_s expired = m_inFlight;
    expectLateAnswer(expired);
    Q_EMIT watchDogOverflow(expired.pingType);
    Q_EMIT watchDogOverflowObj(expired.msgId, expired.receiver);
    reportDiscarded(discarded, &expired);
}

void ComHelper::clearMessageStack()
{
    m_messageQueue.clear();
}

void ComHelper::setAdbAddress(uint8_t address)
{
    m_adbAddress = address;
}

void ComHelper::watchDogLimitReset()
{
    m_watchDog.setInterval(DEFAULT_ANSWER_MS);
}

void ComHelper::watchDogLimitSet(uint32_t time_in_ms)
{
    m_watchDog.setInterval(time_in_ms);
}
