#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>

// What the bootloader tells about itself, filled from its four replies. The
// parsers are pure: reply bytes in, fields out; missing bytes read as 0.
class BootloaderIdentity
{
public:
    static constexpr int COMMAND_COUNT = 18;
    static constexpr int ID_COMPLEX_LENGTH = 22;
    static constexpr int DEVICE_SN_LENGTH = 13;

    // Command bytes in table order; the index is how the updater names a command.
    static uint8_t commandByte(int index);
    // Index of the first table entry with this byte, -1 when the byte is not in the table.
    static int commandIndex(uint8_t byte);

    BootloaderIdentity() { reset(); }
    void reset();

    bool isAvailable(int index) const;

    // GET: version, then the command bytes it supports.
    void parseGet(const QByteArray &reply);
    // GET ID: product id, low byte first.
    void parseGetId(const QByteArray &reply);
    // GET ID COMPLEX: fead3, fead4, MCU id, flash size and the three uid words.
    void parseGetIdComplex(const QByteArray &reply);
    // GET DEVICE SN: three serial words, then the AES flag. A reply too short to
    // carry the flag means no AES.
    void parseDeviceSn(const QByteArray &reply);

    uint8_t version = 0;
    std::array<bool, COMMAND_COUNT> available{};
    uint32_t productId = 0;
    uint8_t fead3 = 0;
    uint8_t fead4 = 0;
    uint32_t mcuId = 0;
    uint32_t flashSizeKb = 0;
    uint32_t uid1 = 0;
    uint32_t uid2 = 0;
    uint32_t uid3 = 0;
    bool aesPresent = false;
};
