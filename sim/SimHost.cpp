/*
 * Plays the host side against a VirtualController in model time. A request is framed with
 * ADB_Protocol and fed to the controller, which is then advanced by the wait. Its output is split
 * into the echoed copy of the request and the answer. request() decodes the answer bytes with a
 * fresh host-side parser, ask() narrows that to one accepted payload, and raw() passes bootloader
 * bytes through unframed. The static helpers build the bootloader's wire pieces.
 */
#include "SimHost.h"

QByteArray SimHost::frame(uint8_t address, uint8_t id, const QByteArray &payload)
{
    ADB_Protocol tx;
    // When sendMsg fails the result is a null array, and exchange then sends no bytes at all.
    if (!tx.sendMsg(address, id, reinterpret_cast<const unsigned char *>(payload.constData()),
                    static_cast<unsigned char>(payload.size())))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(tx.txFrame()), tx.txLength());
}

QByteArray SimHost::payloadOf(const ADB_Protocol::ADB_MSG &msg)
{
    return QByteArray(reinterpret_cast<const char *>(msg.data), static_cast<int>(msg.length));
}

QByteArray SimHost::exchange(const QByteArray &bytes, uint32_t waitUs)
{
    m_vc->receive(bytes);
    m_vc->advance(waitUs);
    QByteArray out = m_vc->takeOutput();
    // The echo prefix is as long as the bytes sent, but only when the config echoes. For example,
    // 7 bytes sent with echo on keep the first 7 output bytes as the echo and return the rest.
    const int echoed = m_vc->config().echo ? bytes.size() : 0;
    m_lastEcho = out.left(echoed);
    return out.mid(echoed);
}

QByteArray SimHost::raw(const QByteArray &bytes, uint32_t waitUs)
{
    return exchange(bytes, waitUs);
}

QList<ADB_Protocol::ADB_MSG> SimHost::request(uint8_t address, uint8_t id,
                                              const QByteArray &payload, uint32_t waitUs)
{
    const QByteArray answer = exchange(frame(address, id, payload), waitUs);
    ADB_Protocol rx;
    ADB_Protocol::ADB_SETTINGS settings;
    // A new parser is used for each request, so a partial frame left from an earlier answer never
    // joins this one.
    rx.init(&settings, ADB_Protocol::ADB_HOST, ADB_Protocol::HOST_ADDRESS);
    QList<ADB_Protocol::ADB_MSG> frames;
    ADB_Protocol::ADB_MSG msg;
    for (char c : answer) {
        if (rx.handleReceivedByte(static_cast<unsigned char>(c), &msg, &settings))
            frames.append(msg);
    }
    return frames;
}

QByteArray SimHost::ask(uint8_t address, uint8_t id, const QByteArray &payload, uint32_t waitUs)
{
    const auto frames = request(address, id, payload, waitUs);
    if (frames.size() != 1 || frames.first().status != ADB_Protocol::STATUS_OK ||
        frames.first().msgId != id)
        return QByteArray();
    QByteArray p = payloadOf(frames.first());
    // Callers use null to mean no valid answer, so a valid answer with no payload is turned into a
    // non-null empty array.
    if (p.isNull())
        p = QByteArray(""); // an empty answer is still an answer
    return p;
}

QByteArray SimHost::bootCommand(uint8_t command)
{
    // For example, command 0x11 gives the bytes 0x11, 0xEE.
    return QByteArray(1, char(command)) + QByteArray(1, char(~command));
}

QByteArray SimHost::withXor(const QByteArray &bytes)
{
    char x = 0;
    for (char c : bytes)
        x ^= c;
    return bytes + QByteArray(1, x);
}

QByteArray SimHost::bootAddress(uint32_t address)
{
    QByteArray b;
    // The address goes most significant byte first. For example, 0x08004000 gives 08 00 40 00, and
    // withXor then appends the checksum 0x48.
    for (int shift = 24; shift >= 0; shift -= 8)
        b.append(static_cast<char>((address >> shift) & 0xFF));
    return withXor(b);
}
