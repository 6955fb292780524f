/*
 * Checks a firmware image against the bootloader's identity and cuts it into pages. check runs the
 * size rules first, which work on the size alone. It then picks the plain or AES rules with
 * formatFor and compares the image's fead3/fead4 bytes and stored checksum with values recomputed
 * from its bytes. The readers at, wordBE and wordLE return 0 for bytes outside the image, so short
 * images are never read past their end. The whole-word readers are used only where the four bytes
 * are known to lie inside.
 */
#include "FirmwareImage.h"

#include "BootloaderIdentity.h"
#include "CRCcalculator.h"

#include <cstring>

const char FirmwareImage::AES_MARKER[9] = "BOOTLD91";

namespace {

uint8_t at(const QByteArray &b, qint64 i)
{
    return i >= 0 && i < b.size() ? static_cast<uint8_t>(b.at(int(i))) : 0;
}

uint32_t wordBE(const QByteArray &b, qint64 i)
{
    return uint32_t(at(b, i)) << 24 | uint32_t(at(b, i + 1)) << 16 | uint32_t(at(b, i + 2)) << 8 |
           uint32_t(at(b, i + 3));
}

uint32_t wordLE(const QByteArray &b, qint64 i)
{
    return uint32_t(at(b, i)) | uint32_t(at(b, i + 1)) << 8 | uint32_t(at(b, i + 2)) << 16 |
           uint32_t(at(b, i + 3)) << 24;
}

// The same for a word known to lie wholly inside the image: the checksums
// read every word of images up to the whole flash.
uint32_t wholeWordBE(const uchar *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t wholeWordLE(const uchar *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

const uchar *bytesOf(const QByteArray &b)
{
    return reinterpret_cast<const uchar *>(b.constData());
}

} // namespace

FirmwareImage::Format FirmwareImage::formatFor(const BootloaderIdentity &identity)
{
    if (identity.version == VERSION_PLAIN)
        return FORMAT_PLAIN;
    if (identity.version == VERSION_AES)
        return identity.aesPresent ? FORMAT_AES : FORMAT_PLAIN;
    // Any version other than the two known ones gets no format rules: checkSize and check then
    // accept any non-empty image.
    return FORMAT_UNCHECKED;
}

qint64 FirmwareImage::applicationSpace(uint32_t flashSizeKb)
{
    // A 64 KB flash gives (64 - 16) * 1024 = 49152 bytes. A flash under 16 KB gives a negative
    // space, so every non-empty image is too large.
    return (qint64(flashSizeKb) - BOOTLOADER_KB) * 1024;
}

uint32_t FirmwareImage::checkSize(qint64 size, const BootloaderIdentity &identity)
{
    if (size <= 0)
        return FW_ERR_SIZE;
    const qint64 space = applicationSpace(identity.flashSizeKb);
    switch (formatFor(identity)) {
    case FORMAT_PLAIN:
        if (size % SIZE_STEP != 0)
            return FW_ERR_SIZE;
        if (size > space)
            return FW_ERR_TOO_LARGE;
        return FW_ERR_NONE;
    case FORMAT_AES:
        // An AES image is the header plus whole 4096-byte steps, for example 256 + 8192 = 8448,
        // and 8448 % 4096 = 256. Only the payload counts against the flash space.
        if (size % SIZE_STEP != AES_HEADER_SIZE)
            return FW_ERR_SIZE;
        if (size - AES_HEADER_SIZE > space)
            return FW_ERR_TOO_LARGE;
        return FW_ERR_NONE;
    case FORMAT_UNCHECKED:
        break;
    }
    return FW_ERR_NONE;
}

uint8_t FirmwareImage::plainFead3(const QByteArray &image)
{
    // The key word takes bytes size - 8 to size - 5, and its bytes 2 and 3 sit at size - 6 and
    // size - 5.
    return at(image, qint64(image.size()) - 6);
}

uint8_t FirmwareImage::plainFead4(const QByteArray &image)
{
    return at(image, qint64(image.size()) - 5);
}

uint32_t FirmwareImage::plainChecksum(const QByteArray &image)
{
    const qint64 size = image.size();
    const uint32_t key = wordBE(image, size - 8);
    const uchar *bytes = bytesOf(image);
    uint32_t sum = 0;
    // Below size - 8 every word ends inside the image.
    for (qint64 i = 0; i < size - 8; i += 4)
        sum += wholeWordBE(bytes + i) ^ key;
    // The key is added once unmasked, then the total is inverted; all sums wrap modulo 2^32.
    sum += key;
    return ~sum;
}

uint32_t FirmwareImage::checkPlain(const QByteArray &image, uint8_t fead3, uint8_t fead4)
{
    if (image.size() < 8)
        return FW_ERR_SIZE;
    // The first failing rule is returned, so an image for another device reports FW_ERR_IDENTITY
    // even if its checksum is also wrong.
    if (plainFead3(image) != fead3 || plainFead4(image) != fead4)
        return FW_ERR_IDENTITY;
    if (wordBE(image, qint64(image.size()) - 4) != plainChecksum(image))
        return FW_ERR_CHECKSUM;
    return FW_ERR_NONE;
}

uint32_t FirmwareImage::aesChecksum(const QByteArray &image)
{
    CRCcalculator crc;
    const uchar *bytes = bytesOf(image);
    for (qint64 i = 0; i < image.size(); i += 4) {
        // The word at 252 holds the checksum itself, so it is left out. A trailing partial word is
        // read through wordLE with its missing bytes as 0.
        if (i != AES_CHECKSUM_OFFSET)
            crc.add(i + 4 <= image.size() ? wholeWordLE(bytes + i) : wordLE(image, i));
    }
    return ~crc.getValue();
}

uint32_t FirmwareImage::checkAes(const QByteArray &image, uint8_t fead3, uint8_t fead4)
{
    if (image.size() < AES_HEADER_SIZE)
        return FW_ERR_SIZE;
    // Only the marker's 8 characters are compared, not its terminating NUL.
    if (std::memcmp(image.constData(), AES_MARKER, 8) != 0)
        return FW_ERR_MARKER;
    if (at(image, AES_FEAD3_OFFSET) != fead3 || at(image, AES_FEAD4_OFFSET) != fead4)
        return FW_ERR_IDENTITY;
    if (wordLE(image, AES_CHECKSUM_OFFSET) != aesChecksum(image))
        return FW_ERR_CHECKSUM;
    return FW_ERR_NONE;
}

uint32_t FirmwareImage::check(const QByteArray &image, const BootloaderIdentity &identity)
{
    // Passing the size rules means at least 4096 bytes for plain and at least 256 for AES, so the
    // minimum lengths checkPlain and checkAes test already hold here.
    const uint32_t sizeError = checkSize(image.size(), identity);
    if (sizeError != FW_ERR_NONE)
        return sizeError;
    switch (formatFor(identity)) {
    case FORMAT_PLAIN:
        return checkPlain(image, identity.fead3, identity.fead4);
    case FORMAT_AES:
        return checkAes(image, identity.fead3, identity.fead4);
    case FORMAT_UNCHECKED:
        break;
    }
    return FW_ERR_NONE;
}

QByteArray FirmwareImage::iv(const QByteArray &image)
{
    QByteArray bytes(IV_SIZE, '\0');
    for (int i = 0; i < IV_SIZE; ++i)
        bytes[i] = char(at(image, IV_OFFSET + i));
    return bytes;
}

QByteArray FirmwareImage::page(const QByteArray &image, qint64 offset)
{
    // For a 1000-byte image at offset 768, 232 bytes are copied and the last 24 stay 0xFF. An
    // offset outside the image gives a page of 0xFF only.
    QByteArray bytes(PAGE_SIZE, char(0xFF));
    if (offset < 0 || offset >= image.size())
        return bytes;
    const int available = int(qMin<qint64>(PAGE_SIZE, image.size() - offset));
    std::memcpy(bytes.data(), image.constData() + offset, size_t(available));
    return bytes;
}
