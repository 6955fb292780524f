#pragma once

#include <QByteArray>
#include <cstdint>

class BootloaderIdentity;

// Error codes of a firmware update, shown to the operator in hexadecimal.
enum FwError : uint32_t {
    FW_ERR_NONE = 0x00,
    FW_ERR_SIZE = 0x01,      // size not acceptable, or a second NACK while writing
    FW_ERR_TOO_LARGE = 0x02, // larger than the flash left to applications
    FW_ERR_MARKER = 0x04,    // AES image without "BOOTLD91"
    FW_ERR_IDENTITY = 0x08,  // made for another fead3/fead4
    FW_ERR_CHECKSUM = 0x10,
    FW_ERR_FILE = 0x20, // file cannot be opened
    FW_ERR_NACK = 0x80, // NACK where no retry exists
    FW_ERR_NO_ANSWER = 0x100,
    FW_ERR_VERIFY = 0x200, // written pages read back different
};

// The two image formats the bootloaders accept and their checks. Pure: image
// bytes and bootloader identity in, error code out.
//
// Plain (bootloader 0x90, or 0x91 without AES): S a multiple of 4096; payload,
// then key word K big-endian (its bytes 2 and 3 are fead3, fead4), then the
// checksum big-endian: NOT(sum of (word XOR K) over the payload, plus K).
//
// AES (0x91 with AES): S mod 4096 = 256; a 256-byte header ("BOOTLD91", IV at
// 8..23, fead3/fead4 at 250/251, checksum little-endian at 252), then the
// encrypted payload. Checksum: NOT(sum of every little-endian word but the one
// at 252).
class FirmwareImage
{
public:
    static constexpr int PAGE_SIZE = 256;
    static constexpr int AES_HEADER_SIZE = 256;
    static constexpr int SIZE_STEP = 4096;
    static constexpr int BOOTLOADER_KB = 16;
    static constexpr int IV_OFFSET = 8;
    static constexpr int IV_SIZE = 16;
    static constexpr int AES_FEAD3_OFFSET = 250;
    static constexpr int AES_FEAD4_OFFSET = 251;
    static constexpr int AES_CHECKSUM_OFFSET = 252;
    static constexpr uint8_t VERSION_PLAIN = 0x90;
    static constexpr uint8_t VERSION_AES = 0x91;
    static const char AES_MARKER[9];

    enum Format { FORMAT_PLAIN, FORMAT_AES, FORMAT_UNCHECKED };

    // Which format the bootloader expects.
    static Format formatFor(const BootloaderIdentity &identity);
    // Flash the bootloader leaves to applications; negative when it leaves none.
    static qint64 applicationSpace(uint32_t flashSizeKb);

    // Size rules only (FW_ERR_SIZE, FW_ERR_TOO_LARGE), from the size alone so a
    // file can be refused before it is read. An empty image is never accepted.
    static uint32_t checkSize(qint64 size, const BootloaderIdentity &identity);
    // Identity and checksum of a plain image of at least 8 bytes.
    static uint32_t checkPlain(const QByteArray &image, uint8_t fead3, uint8_t fead4);
    // Marker, identity and checksum of an AES image of at least 256 bytes.
    static uint32_t checkAes(const QByteArray &image, uint8_t fead3, uint8_t fead4);
    // Everything the bootloader's format asks for.
    static uint32_t check(const QByteArray &image, const BootloaderIdentity &identity);

    // The checksum the trailer or header must hold.
    static uint32_t plainChecksum(const QByteArray &image);
    static uint32_t aesChecksum(const QByteArray &image);

    // Bytes the checks compare with the device, as found in the file.
    static uint8_t plainFead3(const QByteArray &image);
    static uint8_t plainFead4(const QByteArray &image);

    // 16 IV bytes of an AES header (zeros where the image is shorter).
    static QByteArray iv(const QByteArray &image);
    // 256 bytes from offset; past the end the erased-flash value 0xFF.
    static QByteArray page(const QByteArray &image, qint64 offset);
};
