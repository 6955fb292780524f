#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Keyed scrambler for the motor library files. The parameters only have to be
// unreadable as text and checked for damage; this is not encryption.
//
// Scrambled form: version 3, flags, then the body chained with the key bytes:
// one random byte, the integrity field (CRC-16 or SHA-1), the data (possibly
// qCompress'ed).
class SimpleCrypt
{
public:
    enum Error {
        ErrorNoError = 0,
        ErrorUnknownVersion = 2,
        ErrorIntegrityFailed = 3,
    };

    enum Flag : quint8 {
        FlagCompression = 0x01,
        FlagChecksum = 0x02,
        FlagHash = 0x04,
    };

    static constexpr quint8 VERSION = 3;

    explicit SimpleCrypt(quint64 key);

    quint64 key() const { return m_key; }
    Error lastError() const { return m_lastError; }

    // Base64 text (Latin-1) of the scrambled form.
    QString encryptToString(const QByteArray &plain);
    QByteArray encryptToByteArray(const QByteArray &plain);

    // The data, empty on any failure (lastError() says which).
    QByteArray decryptToByteArray(const QString &cypherText);
    QByteArray decryptToByteArray(const QByteArray &cypher);

private:
    quint64 m_key;
    char m_keyParts[8];
    Error m_lastError = ErrorNoError;
};
