/*
 * Checks SimpleCrypt against a layout rebuilt by hand in this file: a version byte, a flags byte,
 * then a body chained with the key that holds a random byte, an optional integrity field and the
 * data, which may be qCompress output. Flag 0x01 marks compression, 0x02 a big-endian CRC-16 of
 * the data and 0x04 its SHA-1 hash. encryptLayout unpicks what SimpleCrypt writes, the decrypt
 * tests feed it hand-built texts, and decryptRefuses damages those texts to check the error code
 * each case leaves in lastError.
 */
#include "TestSupport.h"
#include "motors/SimpleCrypt.h"

#include <QCryptographicHash>
#include <QtTest>

namespace {

constexpr quint64 KEY = 0x5D1C93A7E2F60B48ULL;

// Takes the key's bytes least significant first, repeating every 8 positions: position 9 uses key
// byte 1.
char keyByte(quint64 key, int i)
{
    return char((key >> (8 * (i % 8))) & 0xFF);
}

// Each output byte is the input byte XORed with its key byte and with the previous output byte,
// starting from 0, so a change to one byte alters every byte after it.
QByteArray chain(QByteArray body, quint64 key)
{
    char previous = 0;
    for (int i = 0; i < body.size(); ++i) {
        body[i] = char(body.at(i) ^ keyByte(key, i) ^ previous);
        previous = body.at(i);
    }
    return body;
}

// Inverts chain by XORing each byte with its key byte and with the previous scrambled byte, which
// is saved before the current byte is overwritten.
QByteArray unchain(QByteArray body, quint64 key)
{
    char previous = 0;
    for (int i = 0; i < body.size(); ++i) {
        const char scrambled = body.at(i);
        body[i] = char(scrambled ^ previous ^ keyByte(key, i));
        previous = scrambled;
    }
    return body;
}

QByteArray bigEndian16(quint16 value)
{
    QByteArray bytes;
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xFF));
    return bytes;
}

quint16 crc16(const QByteArray &data)
{
    return qChecksum(data.constData(), uint(data.size()), Qt::ChecksumIso3309);
}

// The scrambled form built by hand, as another installation would write it.
QByteArray scrambled(const QByteArray &plain, quint8 flags, char randomByte = 0x5A,
                     quint8 version = 3)
{
    // The integrity field covers the stored data, so for compressed records it is computed over
    // the qCompress output, not over the plain bytes.
    const QByteArray data = (flags & 0x01) ? qCompress(plain, 9) : plain;
    QByteArray integrity;
    if (flags & 0x02)
        integrity = bigEndian16(crc16(data));
    else if (flags & 0x04)
        integrity = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
    QByteArray out;
    out.append(char(version));
    out.append(char(flags));
    out.append(chain(QByteArray(1, randomByte) + integrity + data, KEY));
    return out;
}

QByteArray motorLikeRecord()
{
    QByteArray record;
    for (int i = 0; i < 28; ++i)
        record.append(char(i * 37 + 11));
    return record;
}

} // namespace

class TestMotorsCrypt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encryptLayout_data();
    void encryptLayout();
    void decryptPinnedVector();
    void decryptAcceptsEveryIntegrityMode_data();
    void decryptAcceptsEveryIntegrityMode();
    void decryptRefuses_data();
    void decryptRefuses();
    void lineEndsAroundTheTextAreSkipped();
};

void TestMotorsCrypt::encryptLayout_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<int>("flags");

    // Expected flags: 0x02 alone where compressing would not shrink the data, 0x03 where it does;
    // the empty record stays uncompressed.
    QTest::newRow("motor record, not compressible") << motorLikeRecord() << 0x02;
    QTest::newRow("zero record compresses") << QByteArray(28, '\0') << 0x03;
    QTest::newRow("long text compresses") << QByteArray(300, 'm') << 0x03;
    QTest::newRow("empty") << QByteArray() << 0x02;
}

void TestMotorsCrypt::encryptLayout()
{
    QFETCH(QByteArray, plain);
    QFETCH(int, flags);

    SimpleCrypt crypt(KEY);
    const QString text = crypt.encryptToString(plain);
    QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorNoError);
    QVERIFY(!text.contains(QLatin1Char('\n')));

    const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    QCOMPARE(QString::fromLatin1(bytes.toBase64()), text);
    QVERIFY(bytes.size() >= 5);
    QCOMPARE(int(quint8(bytes.at(0))), 3);
    QCOMPARE(int(quint8(bytes.at(1))), flags);

    // Body byte 0 is the random byte and bytes 1 and 2 are the checksum, so the data starts at
    // byte 3.
    const QByteArray body = unchain(bytes.mid(2), KEY);
    const QByteArray data = body.mid(3);
    QCOMPARE(data, (flags & 0x01) ? qCompress(plain, 9) : plain);
    QCOMPARE(body.mid(1, 2), bigEndian16(crc16(data)));

    QCOMPARE(crypt.decryptToByteArray(text), plain);
    QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorNoError);
}

void TestMotorsCrypt::decryptPinnedVector()
{
    // Key bytes least significant first: 48 0B F6 ...; random byte 0, no
    // integrity field, data "AB".
    SimpleCrypt crypt(KEY);
    QCOMPARE(crypt.decryptToByteArray(TestSupport::hex("03 00 48 02 B6")), QByteArray("AB"));
    // The hand-built helper must yield the same five bytes, which ties its layout to the class.
    QCOMPARE(scrambled("AB", 0x00, 0x00), TestSupport::hex("03 00 48 02 B6"));
}

void TestMotorsCrypt::decryptAcceptsEveryIntegrityMode_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<QByteArray>("plain");

    QTest::newRow("no integrity field") << 0x00 << motorLikeRecord();
    QTest::newRow("checksum") << 0x02 << motorLikeRecord();
    QTest::newRow("sha-1") << 0x04 << motorLikeRecord();
    QTest::newRow("compressed, checksum") << 0x03 << QByteArray(64, 'z');
    QTest::newRow("compressed, sha-1") << 0x05 << QByteArray(64, 'z');
    QTest::newRow("compressed, no integrity") << 0x01 << QByteArray(64, 'z');
}

void TestMotorsCrypt::decryptAcceptsEveryIntegrityMode()
{
    QFETCH(int, flags);
    QFETCH(QByteArray, plain);

    SimpleCrypt crypt(KEY);
    // Texts built by the helper cover every combination of compression and integrity mode, not
    // only what encryptToString writes.
    const QString text = QString::fromLatin1(scrambled(plain, quint8(flags)).toBase64());
    QCOMPARE(crypt.decryptToByteArray(text), plain);
    QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorNoError);
}

void TestMotorsCrypt::decryptRefuses_data()
{
    QTest::addColumn<QByteArray>("cypher");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("warns");

    const QByteArray good = scrambled(motorLikeRecord(), 0x02);
    QByteArray badVersion = good;
    badVersion[0] = 4;
    QByteArray lastByteFlipped = good;
    // Flipping the last byte changes the data under a checksum that no longer fits it.
    lastByteFlipped[lastByteFlipped.size() - 1] =
        char(lastByteFlipped.at(lastByteFlipped.size() - 1) ^ 0x01);
    QByteArray hashFlipped = scrambled(motorLikeRecord(), 0x04);
    hashFlipped[hashFlipped.size() - 1] = char(hashFlipped.at(hashFlipped.size() - 1) ^ 0x80);

    QTest::newRow("version 4") << badVersion << int(SimpleCrypt::ErrorUnknownVersion) << true;
    QTest::newRow("checksum mismatch")
        << lastByteFlipped << int(SimpleCrypt::ErrorIntegrityFailed) << false;
    QTest::newRow("sha-1 mismatch")
        << hashFlipped << int(SimpleCrypt::ErrorIntegrityFailed) << false;
    // Four bytes leave one body byte after the random byte, short of the two-byte checksum; twelve
    // leave nine, short of the 20-byte SHA-1.
    QTest::newRow("checksum cut short")
        << good.left(4) << int(SimpleCrypt::ErrorIntegrityFailed) << false;
    QTest::newRow("sha-1 cut short") << scrambled(motorLikeRecord(), 0x04).left(12)
                                     << int(SimpleCrypt::ErrorIntegrityFailed) << false;
    // Two bytes carry no body at all; decryption yields empty output and still reports
    // ErrorNoError.
    QTest::newRow("two bytes") << good.left(2) << int(SimpleCrypt::ErrorNoError) << false;

    // A compressed body announcing far more than deflate can give: refused
    // before anything of that size is allocated.
    const QByteArray stream = qCompress(motorLikeRecord(), 9).mid(4);
    const QByteArray lying = QByteArray::fromHex("7fff0000") + stream;
    QTest::newRow("compressed size out of reach, checksum")
        << QByteArray("\x03\x03") +
               chain(QByteArray(1, 0x5A) + bigEndian16(crc16(lying)) + lying, KEY)
        << int(SimpleCrypt::ErrorIntegrityFailed) << false;
    QTest::newRow("compressed size out of reach, no integrity")
        << QByteArray("\x03\x01") + chain(QByteArray(1, 0x5A) + lying, KEY)
        << int(SimpleCrypt::ErrorIntegrityFailed) << false;
}

void TestMotorsCrypt::decryptRefuses()
{
    QFETCH(QByteArray, cypher);
    QFETCH(int, error);
    QFETCH(bool, warns);

    // ignoreMessage also fails the row if the warning does not appear.
    if (warns)
        QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
    SimpleCrypt crypt(KEY);
    QVERIFY(crypt.decryptToByteArray(QString::fromLatin1(cypher.toBase64())).isEmpty());
    QCOMPARE(int(crypt.lastError()), error);
}

void TestMotorsCrypt::lineEndsAroundTheTextAreSkipped()
{
    SimpleCrypt crypt(KEY);
    const QString text = crypt.encryptToString(motorLikeRecord());
    // A trailing CRLF or a lone LF must not change the result.
    QCOMPARE(crypt.decryptToByteArray(text + QStringLiteral("\r\n")), motorLikeRecord());
    QCOMPARE(crypt.decryptToByteArray(text + QStringLiteral("\n")), motorLikeRecord());
}

QTEST_GUILESS_MAIN(TestMotorsCrypt)
#include "tst_motors_crypt.moc"
