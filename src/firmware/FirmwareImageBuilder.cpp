/*
 * Builds images that pass FirmwareImage's checks by writing the same layouts and computing the
 * same checksums. plain fills noise, then the key word carrying fead3/fead4, then the big-endian
 * checksum. aes writes the marker, a noise header with the fead bytes, the noise payload and the
 * little-endian checksum at 252. Noise is a seeded xorshift generator, so one seed always yields
 * the same bytes.
 */
#include "FirmwareImageBuilder.h"

#include <cstring>

namespace {

// xorshift32: the same seed always gives the same image.
class Noise
{
public:
    // A zero state would stay zero under xorshift forever, so a zero seed is replaced by a fixed
    // nonzero state.
    explicit Noise(uint32_t seed) : m_state(seed ? seed : 0x9E3779B9u) {}
    uint8_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return uint8_t(m_state >> 24);
    }

private:
    uint32_t m_state;
};

uint8_t byteAt(const QByteArray &b, int i)
{
    return static_cast<uint8_t>(b.at(i));
}

void putBE(QByteArray &b, int i, uint32_t v)
{
    b[i] = char(v >> 24);
    b[i + 1] = char(v >> 16);
    b[i + 2] = char(v >> 8);
    b[i + 3] = char(v);
}

void putLE(QByteArray &b, int i, uint32_t v)
{
    b[i] = char(v);
    b[i + 1] = char(v >> 8);
    b[i + 2] = char(v >> 16);
    b[i + 3] = char(v >> 24);
}

} // namespace

int FirmwareImageBuilder::largestPlainSize(uint32_t flashSizeKb)
{
    if (flashSizeKb <= 16)
        return 0;
    const qint64 space = (qint64(flashSizeKb) - 16) * 1024;
    // The space is rounded down to a multiple of 4096: a 21 KB flash leaves 5120 bytes, which
    // gives 4096.
    return int(qMin<qint64>(space - space % 4096, 0x40000000));
}

QByteArray FirmwareImageBuilder::plain(uint8_t fead3, uint8_t fead4, int size, uint32_t seed)
{
    // Too short for key and checksum: 0xFF bytes are returned (none for a negative size), which
    // checkPlain refuses.
    if (size < 8)
        return QByteArray(qMax(size, 0), char(0xFF));
    QByteArray image(size, '\0');
    Noise noise(seed);
    for (int i = 0; i < size - 8; ++i)
        image[i] = char(noise.next());
    image[size - 8] = char(noise.next());
    image[size - 7] = char(noise.next());
    image[size - 6] = char(fead3);
    image[size - 5] = char(fead4);

    const uint32_t key = uint32_t(byteAt(image, size - 8)) << 24 |
                         uint32_t(byteAt(image, size - 7)) << 16 | uint32_t(fead3) << 8 | fead4;
    uint32_t sum = 0;
    for (int i = 0; i < size - 8; i += 4) {
        const uint32_t word = uint32_t(byteAt(image, i)) << 24 |
                              uint32_t(byteAt(image, i + 1)) << 16 |
                              uint32_t(byteAt(image, i + 2)) << 8 | byteAt(image, i + 3);
        sum += word ^ key;
    }
    // ~(sum + key) is the value plainChecksum gets by adding the key and then inverting.
    putBE(image, size - 4, ~(sum + key));
    return image;
}

QByteArray FirmwareImageBuilder::aes(uint8_t fead3, uint8_t fead4, int payloadSize, uint32_t seed)
{
    const int size = 256 + qMax(payloadSize, 0);
    QByteArray image(size, '\0');
    Noise noise(seed);
    std::memcpy(image.data(), "BOOTLD91", 8);
    for (int i = 8; i < 250; ++i)
        image[i] = char(noise.next());
    image[250] = char(fead3);
    image[251] = char(fead4);
    for (int i = 256; i < size; ++i)
        image[i] = char(noise.next());

    uint32_t sum = 0;
    for (int i = 0; i < size; i += 4) {
        // Skipped as in aesChecksum, because the checksum itself goes here.
        if (i == 252)
            continue;
        uint32_t word = 0;
        // A final partial word is padded with zeros, matching wordLE's reading of bytes past the
        // end.
        for (int k = 0; k < 4 && i + k < size; ++k)
            word |= uint32_t(byteAt(image, i + k)) << (8 * k);
        sum += word;
    }
    putLE(image, 252, ~sum);
    return image;
}
