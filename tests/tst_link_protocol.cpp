/*
 * Checks the link's frame codec from both ends. Frames built by sendMsg are compared byte for byte
 * with the expected wire bytes. Byte streams are fed one byte at a time into handleReceivedByte to
 * see which frames, statuses and error counts come out. Every frame here is 1A, address, id,
 * payload, checksum, 1F; any 1A, 1D or 1F after the start is sent as 1D followed by that byte XOR
 * 0x60. The checksum is the complement of the low byte of address plus id plus payload: 0xEE +
 * 0x22 = 0x110, low byte 0x10, complement 0xEF.
 */
#include "TestSupport.h"
#include "link/ADB_Protocol.h"

#include <QtTest>
#include <cstring>

using TestSupport::hex;

namespace {

// Holds what one decoding pass yields: a copy of each completed frame, and the settings' error
// count at the end.
struct Decoded
{
    QList<ADB_Protocol::ADB_MSG> frames;
    uint32_t errorCount = 0;
};

// Uses a fresh host-mode decoder for each stream, so no state carries over between rows. The one
// msg buffer is reused and copied into the list each time handleReceivedByte reports a finished
// frame.
Decoded feed(const QByteArray &bytes)
{
    ADB_Protocol protocol;
    ADB_Protocol::ADB_SETTINGS settings;
    protocol.init(&settings, ADB_Protocol::ADB_HOST, 255);
    Decoded out;
    ADB_Protocol::ADB_MSG msg;
    for (char c : bytes) {
        if (protocol.handleReceivedByte(static_cast<unsigned char>(c), &msg, &settings))
            out.frames.append(msg);
    }
    out.errorCount = settings.errorCount;
    return out;
}

// Returns an empty array when sendMsg refuses the frame, and roundTrips checks for that. Otherwise
// it copies txLength bytes of the built frame.
QByteArray encode(uint8_t address, uint8_t id, const QByteArray &payload)
{
    ADB_Protocol protocol;
    if (!protocol.sendMsg(address, id, reinterpret_cast<const unsigned char *>(payload.constData()),
                          static_cast<unsigned char>(payload.size())))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(protocol.txFrame()), protocol.txLength());
}

QByteArray payloadOf(const ADB_Protocol::ADB_MSG &m)
{
    return QByteArray(reinterpret_cast<const char *>(m.data), static_cast<int>(m.length));
}

} // namespace

class TestLinkProtocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encodesFrames_data();
    void encodesFrames();
    void receives_data();
    void receives();
    void roundTrips_data();
    void roundTrips();
    void nodeModeMarksForeignAddress();
    void overlongBodyNeverOverruns();
    void refusesFrameTooLongToSend();
};

void TestLinkProtocol::encodesFrames_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");
    // With an empty payload the frame is just 1A, address, id, checksum 0xEF, 1F.
    QTest::newRow("discovery") << 0xEE << 0x22 << QByteArray() << hex("1A EE 22 EF 1F");
    QTest::newRow("control") << 0x01 << 0x70 << hex("01 FA 0F") << hex("1A 01 70 01 FA 0F 84 1F");
    // The payload byte 1A goes out as 1D 7A, but the checksum covers the raw byte: 03+45+1A+00 =
    // 0x62, complement 0x9D.
    QTest::newRow("escaped payload") << 0x03 << 0x45 << hex("1A 00") << hex("1A 03 45 1D 7A 00 9D 1F");
    QTest::newRow("payload 1F and 1D") << 0x01 << 0x30 << hex("1F 1D")
                                       << hex("1A 01 30 1D 7F 1D 7D 92 1F");
    // 0x01 + 0x10 + 0xD4 = 0xE5, NOT = 0x1A: the checksum itself is escaped.
    QTest::newRow("escaped checksum") << 0x01 << 0x10 << hex("D4") << hex("1A 01 10 D4 1D 7A 1F");
    // Address and id are escaped too, and the checksum uses their raw values: 1D+1F = 0x3C,
    // complement 0xC3.
    QTest::newRow("escaped address and id") << 0x1D << 0x1F << QByteArray()
                                            << hex("1A 1D 7D 1D 7F C3 1F");
}

void TestLinkProtocol::encodesFrames()
{
    QFETCH(int, address);
    QFETCH(int, id);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    QCOMPARE(encode(uint8_t(address), uint8_t(id), payload).toHex(' '), frame.toHex(' '));
}

void TestLinkProtocol::receives_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("errorCount");

    // Status 0 means the frame passed every check.
    QTest::newRow("good") << hex("1A EE 22 EF 1F") << 1 << 0 << 0x22 << QByteArray() << 0;
    // A wrong checksum still delivers the frame, with status 0x04 set and no error counted.
    QTest::newRow("bad checksum kept") << hex("1A EE 22 EE 1F") << 1 << 0x04 << 0x22
                                       << QByteArray() << 0;
    // A second 1A inside a frame starts the frame over and counts one error; the frame that
    // follows decodes cleanly.
    QTest::newRow("resync counted") << hex("1A EE 1A EE 22 EF 1F") << 1 << 0 << 0x22
                                    << QByteArray() << 1;
    // An end after one body byte is ignored; the frame goes on.
    QTest::newRow("early end ignored") << hex("1A EE 1F 22 EF 1F") << 1 << 0 << 0x22
                                       << QByteArray() << 0;
    // An end byte after address and id, with no checksum byte before it, completes nothing and
    // counts no error.
    QTest::newRow("early end then good") << hex("1A EE 22 1F") << 0 << 0 << 0 << QByteArray() << 0;
    QTest::newRow("noise before start") << hex("00 EE 22 EF 1F 55 1A EE 22 EF 1F") << 1 << 0
                                        << 0x22 << QByteArray() << 0;
    // Without a start byte nothing is decoded, whatever follows.
    QTest::newRow("only noise") << hex("EE 22 EF 1F 1F 00") << 0 << 0 << 0 << QByteArray() << 0;
    QTest::newRow("escaped payload") << hex("1A 03 45 1D 7A 00 9D 1F") << 1 << 0 << 0x45
                                     << hex("1A 00") << 0;
    QTest::newRow("escaped checksum") << hex("1A 01 10 D4 1D 7A 1F") << 1 << 0 << 0x10
                                      << hex("D4") << 0;
}

void TestLinkProtocol::receives()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, frames);
    QFETCH(int, status);
    QFETCH(int, id);
    QFETCH(QByteArray, payload);
    QFETCH(int, errorCount);

    const Decoded d = feed(stream);
    QCOMPARE(d.frames.size(), frames);
    QCOMPARE(int(d.errorCount), errorCount);
    if (frames == 0)
        return;
    const auto &m = d.frames.first();
    QCOMPARE(int(m.status), status);
    QCOMPARE(int(m.msgId), id);
    QCOMPARE(payloadOf(m).toHex(' '), payload.toHex(' '));
}

void TestLinkProtocol::roundTrips_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("empty") << QByteArray();
    // Byte values i*7+3 spread over 33 bytes, the most data[] holds, as overlongBodyNeverOverruns
    // asserts.
    QByteArray all(33, '\0');
    for (int i = 0; i < 33; ++i)
        all[i] = char(i * 7 + 3);
    QTest::newRow("33 bytes") << all;
    QByteArray special;
    // Cycles through 1A, 1D and 1F, so every payload byte needs escaping.
    for (int i = 0; i < 12; ++i)
        special.append(char(i % 3 == 0 ? 0x1A : i % 3 == 1 ? 0x1D : 0x1F));
    QTest::newRow("12 special bytes, 24 on the wire") << special;
}

void TestLinkProtocol::roundTrips()
{
    QFETCH(QByteArray, payload);
    const QByteArray frame = encode(0x05, 0x70, payload);
    QVERIFY(!frame.isEmpty());
    // Two frames back to back show the decoder is ready again right after each end byte.
    const Decoded d = feed(frame + frame);
    QCOMPARE(d.frames.size(), 2);
    for (const auto &m : d.frames) {
        QCOMPARE(int(m.status), 0);
        QCOMPARE(int(m.address), 0x05);
        QCOMPARE(int(m.msgId), 0x70);
        QCOMPARE(payloadOf(m), payload);
    }
}

void TestLinkProtocol::nodeModeMarksForeignAddress()
{
    ADB_Protocol protocol;
    ADB_Protocol::ADB_SETTINGS settings;
    protocol.init(&settings, ADB_Protocol::ADB_NODE, 0x01);
    ADB_Protocol::ADB_MSG msg;
    int got = 0;
    // Address 0xEE is not the node's 0x01, and checksum 0xEE is one off the right 0xEF, so the
    // status should carry both 0x08 and 0x04.
    for (char c : hex("1A EE 22 EE 1F"))
        got += protocol.handleReceivedByte(uint8_t(c), &msg, &settings);
    QCOMPARE(got, 1);
    QCOMPARE(int(msg.status), 0x08 | 0x04);
}

void TestLinkProtocol::overlongBodyNeverOverruns()
{
    // Bodies of 37..43 bytes carry more payload than data[] holds; with a guard
    // byte after the record, any write past data[] shows (and ASan reports it).
    for (int payloadLen = 34; payloadLen <= 40; ++payloadLen) {
        QByteArray stream = hex("1A 01 70");
        // Starts from 0x71, the sum of address 0x01 and id 0x70. The checksum below is then
        // escaped the same way the encoder escapes it.
        uint8_t sum = 0x71;
        for (int i = 0; i < payloadLen; ++i) {
            stream.append(char(0x40));
            sum = uint8_t(sum + 0x40);
        }
        const uint8_t checksum = uint8_t(~sum);
        if (checksum == 0x1A || checksum == 0x1D || checksum == 0x1F)
            stream.append(char(0x1D)).append(char(checksum ^ 0x60));
        else
            stream.append(char(checksum));
        stream.append(char(0x1F));

        ADB_Protocol protocol;
        ADB_Protocol::ADB_SETTINGS settings;
        protocol.init(&settings, ADB_Protocol::ADB_HOST, 255);
        struct Guarded
        {
            ADB_Protocol::ADB_MSG msg;
            uint8_t guard[64];
        } g;
        std::memset(g.guard, 0xA5, sizeof g.guard);
        int frames = 0;
        for (char c : stream)
            frames += protocol.handleReceivedByte(uint8_t(c), &g.msg, &settings);
        // A 43-byte body wraps on its end byte and never completes.
        QCOMPARE(frames, payloadLen <= 39 ? 1 : 0);
        if (frames) {
            // A frame that ran past data[] is still delivered, but its length is capped at 33 and
            // its status is nonzero.
            QVERIFY(g.msg.length <= 33);
            QVERIFY(g.msg.status != 0);
        }
        for (uint8_t b : g.guard)
            QCOMPARE(int(b), 0xA5);
    }
}

void TestLinkProtocol::refusesFrameTooLongToSend()
{
    ADB_Protocol protocol;
    const QByteArray fits(38, char(0x11));
    // 38 bytes of 0x11 need no escaping. The checksum 0x71 + 38*0x11 = 0x2F7 has low byte F7,
    // complement 0x08, which is also plain, so the frame is 1+1+1+38+1+1 = 43 bytes.
    QVERIFY(protocol.sendMsg(0x01, 0x30, reinterpret_cast<const uint8_t *>(fits.constData()), 38));
    QCOMPARE(protocol.txLength(), 43);

    const QByteArray escaped(20, char(0x1A)); // 40 bytes escaped, 45 in all
    QVERIFY(!protocol.sendMsg(0x01, 0x30, reinterpret_cast<const uint8_t *>(escaped.constData()),
                              20));
    // A refused frame leaves txLength at 0.
    QCOMPARE(protocol.txLength(), 0);
}

QTEST_APPLESS_MAIN(TestLinkProtocol)
#include "tst_link_protocol.moc"
