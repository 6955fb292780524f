/*
 * Drives the virtual controller over a pseudo-terminal, both in-process through
 * VirtualControllerPty and as the zrk-virtual-controller executable. Each exchange opens the slave
 * path with a real QSerialPort and writes an identity request built by SimHost::frame. readBytes
 * then collects the echo and the answer, and a host-side ADB_Protocol decoder splits the answer
 * into frames. createdAt compares the node's change time before and after stopping, so a path
 * already reused by another terminal still counts as removed. The help check ties the executable's
 * usage text to VirtualControllerOptions::names.
 */
#include "SimHost.h"
#include "VirtualControllerPty.h"
#include "link/ADB_Protocol.h"

#include "TestSupport.h"
#include "VirtualControllerOptions.h"

#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QtTest>

#include <sys/stat.h>

namespace {

// When the terminal node at path was made (ns), -1 when there is none.
qint64 createdAt(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Change time in nanoseconds: 5 s and 7 ns give 5000000007.
    return qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

// Reads from the port until `count` bytes came or the time is up.
QByteArray readBytes(QSerialPort &port, int count, int timeoutMs = 5000)
{
    // May return fewer than count bytes on timeout, or more, since readAll takes whatever is
    // buffered.
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < count && timer.elapsed() < timeoutMs) {
        // Data already buffered does not raise readyRead again, so bytesAvailable is checked
        // first. The short 50 ms wait lets the deadline be checked often.
        if (port.bytesAvailable() > 0 || port.waitForReadyRead(50))
            got.append(port.readAll());
    }
    return got;
}

// Feeds the bytes one by one to a decoder set up as host. Each completed frame is copied into the
// list, so msg can be reused for the next one.
QList<ADB_Protocol::ADB_MSG> decode(const QByteArray &bytes)
{
    ADB_Protocol rx;
    ADB_Protocol::ADB_SETTINGS settings;
    rx.init(&settings, ADB_Protocol::ADB_HOST, ADB_Protocol::HOST_ADDRESS);
    QList<ADB_Protocol::ADB_MSG> frames;
    ADB_Protocol::ADB_MSG msg;
    for (char c : bytes) {
        if (rx.handleReceivedByte(static_cast<unsigned char>(c), &msg, &settings))
            frames.append(msg);
    }
    return frames;
}

bool openPort(QSerialPort &port, const QString &path)
{
    port.setPortName(path);
    // Line settings are applied only after a successful open; on failure, port.errorString holds
    // the reason.
    if (!port.open(QIODevice::ReadWrite))
        return false;
    port.setBaudRate(250000);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    return true;
}

} // namespace

class TestSimPty : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answersThroughSerialPort_data();
    void answersThroughSerialPort();
    void stopRemovesPort();
    void executable();
    void executableHelpListsOptions();
};

void TestSimPty::answersThroughSerialPort_data()
{
    QTest::addColumn<bool>("pacing");
    // The same exchange runs with pacing on and off.
    QTest::newRow("line rate") << true;
    QTest::newRow("fast") << false;
}

// A real QSerialPort on the slave side sees the echo, then the identity answer.
void TestSimPty::answersThroughSerialPort()
{
    QFETCH(bool, pacing);
    VirtualControllerConfig cfg;
    // A distinctive serial, so it can be found in the identity payload.
    cfg.serial = 987654;
    VirtualControllerPty pty(cfg);
    pty.setPacing(pacing);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    QVERIFY(pty.portPath().startsWith(QLatin1String("/dev/")));
    QVERIFY(pty.usbSerialNumber().startsWith(QLatin1String("AE")));

    QSerialPort port;
    QVERIFY2(openPort(port, pty.portPath()), qPrintable(port.errorString()));
    const QByteArray request = SimHost::frame(0xEE, ADB_Protocol::MSG_IDENTITY, QByteArray());
    // The request's exact bytes are pinned, so any change in framing shows up here first.
    QCOMPARE(request, QByteArray::fromHex("1aee22ef1f"));
    port.write(request);
    QVERIFY(port.waitForBytesWritten(1000));

    // 5 echoed bytes, then the 14-byte identity payload in a frame of at least 19 bytes.
    const QByteArray got = readBytes(port, request.size() + 19);
    // The echo of the request comes back before the answer.
    QCOMPARE(got.left(request.size()), request);
    const auto frames = decode(got.mid(request.size()));
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.first().status, uint8_t(0));
    QCOMPARE(frames.first().msgId, uint8_t(0x22));
    QCOMPARE(frames.first().length, 14u);
    QCOMPARE(frames.first().data[0], uint8_t(0x20));
    uint32_t serial = 0;
    // The serial sits at payload offset 5; memcpy reads the four bytes in host order without an
    // aligned load.
    memcpy(&serial, frames.first().data + 5, 4);
    QCOMPARE(serial, 987654u);

    // The model is reachable while the thread runs.
    int handled = 0;
    // withModel reaches the model while its thread runs; one handled frame means only the request
    // was counted.
    pty.withModel([&handled](VirtualController &vc) { handled = vc.framesHandled(); });
    QCOMPARE(handled, 1);
    port.close();
}

void TestSimPty::stopRemovesPort()
{
    VirtualControllerPty pty;
    pty.setPacing(false);
    QVERIFY(pty.start());
    const QString path = pty.portPath();
    QVERIFY(QFile::exists(path));
    // The node's change time before stop, to compare with after it.
    const qint64 created = createdAt(path);
    pty.stop();
    // Gone; a test running alongside may already own a new terminal of that number.
    QVERIFY(createdAt(path) != created);

    QSerialPort port;
    QVERIFY(!openPort(port, path));
}

// The executable prints its port first, serves it, and leaves cleanly on SIGTERM.
void TestSimPty::executable()
{
    QProcess proc;
    proc.setProgram(TestSupport::binDir() + QStringLiteral("/zrk-virtual-controller"));
    proc.setArguments(
        {QStringLiteral("--no-pacing"), QStringLiteral("--serial"), QStringLiteral("77")});
    proc.start();
    QVERIFY(proc.waitForStarted(5000));
    // The first line the process prints is the port path, and up to 10 s are allowed for it.
    QTRY_VERIFY_WITH_TIMEOUT(proc.canReadLine(), 10000);
    const QString path = QString::fromLocal8Bit(proc.readLine()).trimmed();
    QVERIFY2(QFile::exists(path), qPrintable(path));
    const qint64 created = createdAt(path);

    QSerialPort port;
    QVERIFY2(openPort(port, path), qPrintable(port.errorString()));
    const QByteArray request = SimHost::frame(0xEE, ADB_Protocol::MSG_IDENTITY, QByteArray());
    port.write(request);
    QVERIFY(port.waitForBytesWritten(1000));
    const QByteArray got = readBytes(port, request.size() + 19);
    const auto frames = decode(got.mid(request.size()));
    QCOMPARE(frames.size(), 1);
    // 77 fits in one byte, so only payload byte 5 is checked.
    QCOMPARE(frames.first().data[5], uint8_t(77));
    port.close();

    // terminate sends SIGTERM; a normal exit with code 0 shows the signal was handled rather than
    // killing the process.
    proc.terminate();
    QVERIFY(proc.waitForFinished(10000));
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(proc.exitCode(), 0);
    // Gone; a test running alongside may already own a new terminal of that number.
    QVERIFY(createdAt(path) != created);
}

void TestSimPty::executableHelpListsOptions()
{
    QProcess proc;
    proc.start(TestSupport::binDir() + QStringLiteral("/zrk-virtual-controller"),
               {QStringLiteral("--help")});
    QVERIFY(proc.waitForFinished(10000));
    const QString help = QString::fromLocal8Bit(proc.readAllStandardOutput());
    // Each option name must appear with its -- prefix in the help output.
    for (const QString &name : VirtualControllerOptions::names())
        QVERIFY2(help.contains(QStringLiteral("--") + name), qPrintable(name));
}

QTEST_GUILESS_MAIN(TestSimPty)
#include "tst_sim_pty.moc"
