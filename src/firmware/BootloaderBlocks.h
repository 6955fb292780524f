#pragma once

#include <QByteArray>
#include <cstdint>

// The byte blocks the updater sends to the bootloader. Pure: values in, bytes
// out. A command is its byte and the byte's complement; a block that carries
// data ends with the XOR of its bytes.
class BootloaderBlocks
{
public:
    // XOR of all bytes, 0 for none.
    static uint8_t checksum(const QByteArray &bytes);
    static QByteArray command(uint8_t byte);
    // Address most significant byte first.
    static QByteArray address(uint32_t address);
    // How many bytes a read returns: count - 1 and its complement.
    static QByteArray readLength(int count);
    // Length byte 0xFF, the 256 image bytes from offset (0xFF past the end).
    static QByteArray page(const QByteArray &image, qint64 offset);
    // The IV of an AES image's header.
    static QByteArray iv(const QByteArray &image);
};
