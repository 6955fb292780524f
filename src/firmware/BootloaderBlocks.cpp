/*
 * Builds bootloader blocks from their parts. command and readLength pair a byte with its
 * complement, while address, page and iv append the XOR checksum of the bytes before it. The page
 * and IV contents come from FirmwareImage, and no state is kept.
 */
#include "BootloaderBlocks.h"

#include "FirmwareImage.h"

uint8_t BootloaderBlocks::checksum(const QByteArray &bytes)
{
    uint8_t sum = 0;
    for (const char byte : bytes)
        sum ^= static_cast<uint8_t>(byte);
    return sum;
}

QByteArray BootloaderBlocks::command(uint8_t byte)
{
    QByteArray block(2, '\0');
    block[0] = char(byte);
    block[1] = char(~byte);
    return block;
}

QByteArray BootloaderBlocks::address(uint32_t address)
{
    QByteArray block(5, '\0');
    block[0] = char(address >> 24);
    block[1] = char(address >> 16);
    block[2] = char(address >> 8);
    block[3] = char(address);
    // For example, address 0x12345678 gives 12 34 56 78 08.
    block[4] = char(checksum(block.left(4)));
    return block;
}

QByteArray BootloaderBlocks::readLength(int count)
{
    // count must be from 1 to 256 to fit in one byte; a count of 256 sends FF 00.
    return command(uint8_t(count - 1));
}

QByteArray BootloaderBlocks::page(const QByteArray &image, qint64 offset)
{
    QByteArray block;
    block.reserve(FirmwareImage::PAGE_SIZE + 2);
    block.append(char(FirmwareImage::PAGE_SIZE - 1));
    block.append(FirmwareImage::page(image, offset));
    // The checksum covers the length byte as well as the page data.
    block.append(char(checksum(block)));
    return block;
}

QByteArray BootloaderBlocks::iv(const QByteArray &image)
{
    QByteArray block = FirmwareImage::iv(image);
    block.append(char(checksum(block)));
    return block;
}
