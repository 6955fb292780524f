#pragma once

#include "VirtualControllerConfig.h"

#include <QByteArray>
#include <QVector>
#include <cstdint>

// The controller's bootloader: raw command bytes, each followed by its
// complement, answered with ACK 0x79 / NACK 0x1F, data replies framed as ACK,
// length - 1, data, ACK. Addresses are offsets into the application flash that
// follows the bootloader's own 16 KB (the absolute alias 0x08004000 is taken too).
// Commands are read in byte pairs: a stray odd byte shifts every later pair.
// AES pages are "decrypted" by a keyed chaining from the IV (not AES, but a
// write that does not follow its IV stores garbage, as the real one would).
class VirtualBootloader
{
public:
    static constexpr uint8_t ACK = 0x79;
    static constexpr uint8_t NACK = 0x1F;
    static constexpr uint32_t BOOTLOADER_KB = 16;
    static constexpr uint32_t FLASH_ALIAS = 0x08004000;
    static constexpr int ERASE_PAGE_SIZE = 1024;

    enum Command : uint8_t {
        CMD_GET = 0x00,
        CMD_GET_VERSION = 0x01,
        CMD_GET_ID = 0x02,
        CMD_GET_ID_COMPLEX = 0x09,
        CMD_READ_MEMORY = 0x11,
        CMD_GO = 0x21,
        CMD_WRITE_MEMORY = 0x31,
        CMD_ERASE = 0x43,
        CMD_EXTENDED_ERASE = 0x44,
        CMD_IV = 0xA0,
        CMD_WRITE_AES = 0xA1,
        CMD_GET_SN = 0xA4,
        CMD_POLL = 0xF0,
        INIT_BYTE = 0x7F,
    };

    explicit VirtualBootloader(const VirtualControllerConfig *cfg);

    // Back to waiting for a command (a fresh start of the bootloader).
    void restart();
    // Handles one received byte; reply bytes are appended to out. Returns true
    // when the byte completed a GO: the application should start now.
    bool receive(uint8_t byte, QByteArray *out);

    QByteArray commandList() const;   // bytes listed by GET after the version
    uint32_t applicationSize() const; // bytes of flash behind the bootloader
    const QByteArray &flash() const { return m_flash; }
    QByteArray &flash() { return m_flash; }
    const QByteArray &iv() const { return m_iv; }
    // The chaining the AES writes go through: 16-byte blocks, each XORed with
    // the key and the block before it (the IV for the first).
    static QByteArray decrypt(const QByteArray &cipher, const QByteArray &iv, const QByteArray &key,
                              QByteArray *chain = nullptr);
    QByteArray key() const;
    int pagesWritten() const { return m_pagesWritten; }
    int nacksSent() const { return m_nacks; }
    // A command byte arrived and its complement is awaited.
    bool midCommand() const { return m_state == State::Complement; }

private:
    enum class State {
        Command,
        Complement,
        Address,
        ReadLength,
        WriteLength,
        WriteData,
        IvData,
        EraseCount,
        ErasePages,
        ExtEraseCount,
        ExtErasePages,
    };

    bool isListed(uint8_t cmd) const;
    void startCommand(uint8_t cmd, QByteArray *out);
    void addressDone(QByteArray *out);
    void writeDone(QByteArray *out);
    void eraseDone(QByteArray *out);
    void extEraseDone(QByteArray *out);
    bool mapAddress(uint32_t address, uint32_t length, uint32_t *offset) const;
    void ensureFlash();
    bool erasePage(int page); // false when the page is outside the flash
    void nack(QByteArray *out);

    const VirtualControllerConfig *m_cfg;
    State m_state = State::Command;
    uint8_t m_cmd = 0;
    QByteArray m_buf;
    int m_expected = 0;
    uint32_t m_address = 0;
    QByteArray m_flash;
    QByteArray m_iv;
    QVector<bool> m_nackedPages; // pages already refused once
    QByteArray m_chain;          // last cipher block of the AES chain
    bool m_awaitInit = true;     // 0x7F is taken only as the first byte
    bool m_corrupted = false;
    int m_pagesWritten = 0;
    int m_nacks = 0;
};
