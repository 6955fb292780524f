/*
 * Scrambles a byte array under a 64-bit key and restores it, checking for damage on the way back.
 * Scrambling may compress the data and puts a random byte and a CRC-16 in front of it. It then
 * chains every body byte with a key byte and the previous output byte, and prefixes version and
 * flags. Unscrambling reads the flags and undoes these steps in reverse. Every call sets lastError
 * except a decryption of fewer than three bytes, which leaves it as it was.
 */
#include "SimpleCrypt.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace {

quint16 crc16(const QByteArray &data)
{
    // The CRC-16 ISO 3309 variant is computed over the stored data, which is the compressed form
    // when compression was used.
    return qChecksum(data.constData(), uint(data.size()), Qt::ChecksumIso3309);
}

// qUncompress allocates the size the data announces before inflating, so a
// few bytes could ask for gigabytes. Deflate never expands beyond 1032:1.
bool plausibleCompressedSize(const QByteArray &data)
{
    constexpr quint64 MAX_DEFLATE_RATIO = 1032;
    if (data.size() < 4)
        return true; // refused by qUncompress itself
    // qCompress puts the uncompressed length in its first four bytes, most significant byte first.
    const quint64 announced = quint64(quint8(data.at(0))) << 24 |
                              quint64(quint8(data.at(1))) << 16 | quint64(quint8(data.at(2))) << 8 |
                              quint64(quint8(data.at(3)));
    // Example: 40 compressed bytes leave 36 after the length header, which allows at most 36 *
    // 1032 = 37152 announced bytes.
    return announced <= quint64(data.size() - 4) * MAX_DEFLATE_RATIO;
}

} // namespace

SimpleCrypt::SimpleCrypt(quint64 key) : m_key(key)
{
    // Byte i of the key, least significant first, so m_keyParts[0] holds the key's low byte.
    for (int i = 0; i < 8; ++i)
        m_keyParts[i] = char((m_key >> (8 * i)) & 0xFF);
}

QString SimpleCrypt::encryptToString(const QByteArray &plain)
{
    return QString::fromLatin1(encryptToByteArray(plain).toBase64());
}

QByteArray SimpleCrypt::encryptToByteArray(const QByteArray &plain)
{
    QByteArray data = plain;
    quint8 flags = 0;

    const QByteArray compressed = qCompress(data, 9);
    // qCompress adds a 4-byte length header, so the data is kept uncompressed unless the
    // compressed result is strictly smaller.
    if (compressed.size() < data.size()) {
        data = compressed;
        flags |= FlagCompression;
    }

    // Writing always uses the CRC; FlagHash is only ever read here, never set.
    flags |= FlagChecksum;
    const quint16 crc = crc16(data);

    // The random byte only makes two scramblings of the same data differ; the
    // global generator is seeded from the system, so exports made in the same
    // millisecond still differ.
    QByteArray body;
    body.reserve(3 + data.size());
    body.append(char(QRandomGenerator::global()->generate() & 0xFF));
    body.append(char(crc >> 8));
    body.append(char(crc & 0xFF));
    body.append(data);

    char previous = 0;
    // Each output byte is the input byte XOR a key byte XOR the previous output byte. A change in
    // one byte therefore changes every byte after it, so the random first byte alters the whole
    // body.
    for (int i = 0; i < body.size(); ++i) {
        body[i] = char(body.at(i) ^ m_keyParts[i % 8] ^ previous);
        previous = body.at(i);
    }

    QByteArray result;
    result.reserve(2 + body.size());
    result.append(char(VERSION));
    result.append(char(flags));
    result.append(body);
    m_lastError = ErrorNoError;
    return result;
}

QByteArray SimpleCrypt::decryptToByteArray(const QString &cypherText)
{
    // Characters outside the Base64 alphabet (line ends) are skipped.
    return decryptToByteArray(QByteArray::fromBase64(cypherText.toLatin1()));
}

QByteArray SimpleCrypt::decryptToByteArray(const QByteArray &cypher)
{
    // Fewer than three bytes cannot hold the version, the flags and the random byte.
    if (cypher.size() < 3)
        return QByteArray();

    if (quint8(cypher.at(0)) != VERSION) {
        qWarning("Invalid version or not a cyphertext.");
        m_lastError = ErrorUnknownVersion;
        return QByteArray();
    }

    const quint8 flags = quint8(cypher.at(1));
    QByteArray body = cypher.mid(2);

    char previous = 0;
    // The chain is undone using the received byte as "previous", not the decoded one, which is why
    // current is saved before body[i] is overwritten.
    for (int i = 0; i < body.size(); ++i) {
        const char current = body.at(i);
        body[i] = char(current ^ previous ^ m_keyParts[i % 8]);
        previous = current;
    }

    // With the random byte gone, the integrity field comes first.
    body.remove(0, 1); // random byte

    bool integrityOk = true;
    // integrityOk stays true when neither integrity flag is set.
    if (flags & FlagChecksum) {
        if (body.size() < 2) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        const quint16 stored = quint16((quint8(body.at(0)) << 8) | quint8(body.at(1)));
        body.remove(0, 2);
        integrityOk = crc16(body) == stored;
    } else if (flags & FlagHash) {
        if (body.size() < 20) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        const QByteArray stored = body.left(20);
        body.remove(0, 20);
        integrityOk = QCryptographicHash::hash(body, QCryptographicHash::Sha1) == stored;
    }

    if (!integrityOk) {
        m_lastError = ErrorIntegrityFailed;
        return QByteArray();
    }

    if (flags & FlagCompression) {
        // The announced size is checked before qUncompress allocates for it.
        if (!plausibleCompressedSize(body)) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        body = qUncompress(body);
    }

    m_lastError = ErrorNoError;
    return body;
}
