/*
 * Holds what the bootloader reports about itself and its chip, filled in from raw reply bytes.
 * COMMAND_BYTES maps each command byte to an index into the available flags. parseGet sets the
 * flags for the bytes a GET reply lists, and isAvailable reads them back. The other parsers read
 * fixed offsets from their replies and treat missing bytes as zero, so a short reply leaves zeros
 * rather than failing.
 */
#include "BootloaderIdentity.h"

namespace {

constexpr uint8_t COMMAND_BYTES[BootloaderIdentity::COMMAND_COUNT] = {
    0x00, 0x01, 0x02, 0x09, 0x11, 0x21, 0x31, 0x43, 0x44,
    0x63, 0x73, 0x82, 0x92, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4,
};

uint8_t byteAt(const QByteArray &bytes, int index)
{
    return index >= 0 && index < bytes.size() ? static_cast<uint8_t>(bytes.at(index)) : 0;
}

uint32_t wordLE(const QByteArray &bytes, int offset)
{
    return uint32_t(byteAt(bytes, offset)) | uint32_t(byteAt(bytes, offset + 1)) << 8 |
           uint32_t(byteAt(bytes, offset + 2)) << 16 | uint32_t(byteAt(bytes, offset + 3)) << 24;
}

} // namespace

uint8_t BootloaderIdentity::commandByte(int index)
{
    // An out-of-range index gives 0.
    return index >= 0 && index < COMMAND_COUNT ? COMMAND_BYTES[index] : 0;
}

int BootloaderIdentity::commandIndex(uint8_t byte)
{
    for (int i = 0; i < COMMAND_COUNT; ++i) {
        if (COMMAND_BYTES[i] == byte)
            return i;
    }
    // Bytes that are not in the table give -1.
    return -1;
}

void BootloaderIdentity::reset()
{
    version = 0;
    productId = 0;
    fead3 = 0;
    fead4 = 0;
    mcuId = 0;
    flashSizeKb = 0;
    uid1 = 0;
    uid2 = 0;
    uid3 = 0;
    aesPresent = false;
    available.fill(false);
    // Every other flag starts false until parseGet finds its byte.
    available[0] = true; // GET is always there: it is how the rest is learnt
}

bool BootloaderIdentity::isAvailable(int index) const
{
    return index >= 0 && index < COMMAND_COUNT && available[size_t(index)];
}

void BootloaderIdentity::parseGet(const QByteArray &reply)
{
    version = byteAt(reply, 0);
    // Flags are only ever set here. Unknown bytes are skipped, and flags from an earlier reply
    // stay until reset.
    for (int i = 1; i < reply.size(); ++i) {
        const int index = commandIndex(static_cast<uint8_t>(reply.at(i)));
        if (index >= 0)
            available[size_t(index)] = true;
    }
}

void BootloaderIdentity::parseGetId(const QByteArray &reply)
{
    // Byte 1 is the high byte and byte 0 the low byte, so 10 04 gives 0x0410.
    productId = uint32_t(byteAt(reply, 1)) * 256 + byteAt(reply, 0);
}

void BootloaderIdentity::parseGetIdComplex(const QByteArray &reply)
{
    fead3 = byteAt(reply, 0);
    fead4 = byteAt(reply, 1);
    // Each word is little-endian at a fixed offset; a 14-byte reply fills everything up to
    // flashSizeKb and uid1 and leaves the later words zero.
    mcuId = wordLE(reply, 2);
    flashSizeKb = wordLE(reply, 6);
    uid1 = wordLE(reply, 10);
    uid2 = wordLE(reply, 14);
    uid3 = wordLE(reply, 18);
}

void BootloaderIdentity::parseDeviceSn(const QByteArray &reply)
{
    // The serial words overwrite MCU id, uid1 and uid2; nothing reads them later.
    mcuId = wordLE(reply, 0);
    uid1 = wordLE(reply, 4);
    uid2 = wordLE(reply, 8);
    // This needs the full DEVICE_SN_LENGTH and a nonzero byte 12; a shorter reply always gives
    // false.
    aesPresent = reply.size() >= DEVICE_SN_LENGTH && byteAt(reply, 12) != 0;
}
