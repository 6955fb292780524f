/*
 * Emulates the controller's serial bootloader as a byte-at-a-time state machine over an
 * application flash image. receive() pairs each command byte with its complement. startCommand()
 * then sends the immediate reply and moves to a state that gathers the command's arguments in
 * m_buf. addressDone, writeDone, eraseDone and extEraseDone check checksums and ranges, then apply
 * the change. Each failure goes through nack(), which returns the machine to waiting for a
 * command. The config supplies identity data and injected faults, and counters of written pages
 * and NACKs are kept for inspection.
 */
#include "VirtualBootloader.h"

#include <algorithm>

namespace {

// XOR over bytes[from, from + count). The caller must make sure that range exists in the array.
uint8_t xorOf(const QByteArray &bytes, int from, int count)
{
    uint8_t x = 0;
    for (int i = from; i < from + count; ++i)
        x ^= static_cast<uint8_t>(bytes.at(i));
    return x;
}

// Little-endian: 0x12345678 is appended as 78 56 34 12.
void putLe32(QByteArray *out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out->append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

} // namespace

VirtualBootloader::VirtualBootloader(const VirtualControllerConfig *cfg) : m_cfg(cfg)
{
    ensureFlash();
}

uint32_t VirtualBootloader::applicationSize() const
{
    // A flash no larger than the bootloader leaves zero application bytes instead of wrapping. For
    // example, flashKB 64 gives 48 KB, which is 49152 bytes.
    return m_cfg->flashKB > BOOTLOADER_KB ? (m_cfg->flashKB - BOOTLOADER_KB) * 1024u : 0u;
}

void VirtualBootloader::ensureFlash()
{
    const int size = static_cast<int>(applicationSize());
    // resize keeps the existing bytes, so a restart with an unchanged size preserves programmed
    // data. Only the added tail is set to the erased value 0xFF.
    if (m_flash.size() != size) {
        const int old = m_flash.size();
        m_flash.resize(size);
        // One fill, not a byte at a time: a fuzz run builds a controller per input.
        if (size > old)
            std::fill(m_flash.begin() + old, m_flash.end(), static_cast<char>(0xFF));
    }
}

void VirtualBootloader::restart()
{
    m_state = State::Command;
    // After a restart the init byte is again accepted as the first byte.
    m_awaitInit = true;
    m_chain.clear();
    m_buf.clear();
    ensureFlash();
}

QByteArray VirtualBootloader::commandList() const
{
    QByteArray list;
    for (uint8_t c : {CMD_GET, CMD_GET_VERSION, CMD_GET_ID, CMD_GET_ID_COMPLEX, CMD_READ_MEMORY,
                      CMD_GO, CMD_WRITE_MEMORY, CMD_ERASE, CMD_EXTENDED_ERASE})
        list.append(static_cast<char>(c));
    // Versions from 0x91 also list the IV and AES-write commands, which makes isListed accept
    // them.
    if (m_cfg->bootloaderVersion >= 0x91) {
        list.append(static_cast<char>(CMD_IV));
        list.append(static_cast<char>(CMD_WRITE_AES));
    }
    if (m_cfg->snCommand)
        list.append(static_cast<char>(CMD_GET_SN));
    return list;
}

bool VirtualBootloader::isListed(uint8_t cmd) const
{
    if (cmd == CMD_POLL)
        return !m_cfg->nackPoll;
    return commandList().contains(static_cast<char>(cmd));
}

bool VirtualBootloader::mapAddress(uint32_t address, uint32_t length, uint32_t *offset) const
{
    uint32_t off = address;
    // Addresses at or above the alias are shifted down, so 0x08004000 and 0 both name the first
    // application byte. Lower addresses are taken directly as offsets.
    if (address >= FLASH_ALIAS)
        off = address - FLASH_ALIAS;
    // The end is computed in 64 bits so it cannot wrap. For example, offset 0xFFFFFFFF with length
    // 1 is refused rather than passing.
    const uint64_t end = static_cast<uint64_t>(off) + length;
    if (end > applicationSize())
        return false;
    *offset = off;
    return true;
}

void VirtualBootloader::nack(QByteArray *out)
{
    out->append(static_cast<char>(NACK));
    // A NACK also drops any partial arguments and waits for a new command. The host must therefore
    // resend the whole command, not just the failed part.
    ++m_nacks;
    m_state = State::Command;
    m_buf.clear();
}

bool VirtualBootloader::receive(uint8_t byte, QByteArray *out)
{
    switch (m_state) {
    case State::Command:
        // The init byte is answered only before any other byte. Once any other first byte arrives,
        // a later init byte is read as a command byte.
        if (byte == INIT_BYTE && m_awaitInit) {
            m_awaitInit = false;
            out->append(static_cast<char>(ACK));
            return false;
        }
        m_awaitInit = false;
        m_cmd = byte;
        m_state = State::Complement;
        return false;
    case State::Complement:
        // An unlisted command is refused only after its complement arrives, so the two-byte
        // pairing stays in step.
        if (byte != static_cast<uint8_t>(~m_cmd) || !isListed(m_cmd)) {
            nack(out);
            return false;
        }
        m_state = State::Command;
        // GO takes no address here. Its ACK is the last reply, and the true return tells the
        // caller to leave the bootloader.
        if (m_cmd == CMD_GO) {
            out->append(static_cast<char>(ACK));
            return true;
        }
        startCommand(m_cmd, out);
        return false;
    case State::Address:
        m_buf.append(static_cast<char>(byte));
        if (m_buf.size() == 5)
            addressDone(out);
        return false;
    case State::ReadLength:
        m_buf.append(static_cast<char>(byte));
        if (m_buf.size() == 2) {
            // The length byte holds count minus one, so n = 0xFF reads 256 bytes and n = 0 reads
            // one.
            const uint8_t n = static_cast<uint8_t>(m_buf.at(0));
            uint32_t off = 0;
            if (static_cast<uint8_t>(m_buf.at(1)) != static_cast<uint8_t>(~n) ||
                !mapAddress(m_address, n + 1u, &off)) {
                nack(out);
                return false;
            }
            out->append(static_cast<char>(ACK));
            // mapAddress has just confirmed that off + n + 1 lies within the flash, so mid returns
            // all n + 1 bytes.
            out->append(m_flash.mid(static_cast<int>(off), n + 1));
            m_state = State::Command;
            m_buf.clear();
        }
        return false;
    case State::WriteLength:
        m_buf.clear();
        m_buf.append(static_cast<char>(byte));
        // For example, length byte 3 announces four data bytes, so m_expected is 6: the length
        // byte, four data bytes and the checksum.
        m_expected = byte + 1 + 2; // length byte, data, checksum
        m_state = State::WriteData;
        return false;
    case State::WriteData:
        m_buf.append(static_cast<char>(byte));
        if (m_buf.size() == m_expected)
            writeDone(out);
        return false;
    case State::IvData:
        m_buf.append(static_cast<char>(byte));
        // The IV is sixteen bytes followed by their XOR.
        if (m_buf.size() == 17) {
            if (xorOf(m_buf, 0, 16) != static_cast<uint8_t>(m_buf.at(16))) {
                nack(out);
                return false;
            }
            m_iv = m_buf.left(16);
            // Loading an IV restarts the AES chain. Later AES writes continue from it until the
            // next IV arrives.
            m_chain = m_iv;
            out->append(static_cast<char>(ACK));
            m_state = State::Command;
            m_buf.clear();
        }
        return false;
    case State::EraseCount:
        m_buf.clear();
        // The count byte stays as m_buf's first entry. For example, count 2 announces three page
        // numbers, so m_expected becomes 1 + 3 + 1 = 5.
        m_buf.append(static_cast<char>(byte));
        // 0xFF asks for a global erase and is followed by its checksum 0x00 only.
        m_expected = byte == 0xFF ? 2 : 1 + (byte + 1) + 1;
        m_state = State::ErasePages;
        return false;
    case State::ErasePages:
        m_buf.append(static_cast<char>(byte));
        if (m_buf.size() == m_expected)
            eraseDone(out);
        return false;
    case State::ExtEraseCount:
        m_buf.append(static_cast<char>(byte));
        if (m_buf.size() == 2) {
            // The count is big-endian. Values of 0xFFF0 and above are special codes followed only
            // by a checksum byte. Otherwise n + 1 two-byte page numbers follow: n = 1 gives 2 + 4
            // + 1 = 7 bytes in all.
            const int n =
                (static_cast<uint8_t>(m_buf.at(0)) << 8) | static_cast<uint8_t>(m_buf.at(1));
            m_expected = n >= 0xFFF0 ? 3 : 2 + (n + 1) * 2 + 1;
            m_state = State::ExtErasePages;
        }
        return false;
    case State::ExtErasePages:
        m_buf.append(static_cast<char>(byte));
        if (m_buf.size() == m_expected)
            extEraseDone(out);
        return false;
    }
    return false;
}

void VirtualBootloader::startCommand(uint8_t cmd, QByteArray *out)
{
    // Data replies carry their length minus one between two ACKs. For example, two data bytes go
    // out as ACK, 1, the two bytes, ACK.
    auto reply = [out](const QByteArray &data) {
        out->append(static_cast<char>(ACK));
        out->append(static_cast<char>(data.size() - 1));
        out->append(data);
        out->append(static_cast<char>(ACK));
    };
    m_buf.clear();
    switch (cmd) {
    case CMD_POLL:
        out->append(static_cast<char>(ACK));
        break;
    case CMD_GET: {
        QByteArray data;
        data.append(static_cast<char>(m_cfg->bootloaderVersion));
        data.append(commandList());
        reply(data);
        break;
    }
    case CMD_GET_VERSION:
        out->append(static_cast<char>(ACK));
        out->append(static_cast<char>(m_cfg->bootloaderVersion));
        // Two zero bytes follow the version, with no length byte, before the closing ACK.
        out->append('\0');
        out->append('\0');
        out->append(static_cast<char>(ACK));
        break;
    case CMD_GET_ID: {
        QByteArray data;
        data.append(static_cast<char>(m_cfg->productId & 0xFF));
        data.append(static_cast<char>(m_cfg->productId >> 8));
        reply(data);
        break;
    }
    case CMD_GET_ID_COMPLEX: {
        QByteArray data;
        data.append(static_cast<char>(m_cfg->fead3));
        data.append(static_cast<char>(m_cfg->fead4));
        putLe32(&data, m_cfg->mcuId);
        putLe32(&data, m_cfg->flashKB);
        putLe32(&data, m_cfg->uid1);
        putLe32(&data, m_cfg->uid2);
        putLe32(&data, m_cfg->uid3);
        reply(data);
        break;
    }
    case CMD_GET_SN: {
        QByteArray data;
        // Only the first word mixes in the configured serial, by XOR with uid1.
        putLe32(&data, m_cfg->uid1 ^ m_cfg->serial);
        putLe32(&data, m_cfg->uid2);
        putLe32(&data, m_cfg->uid3);
        data.append(static_cast<char>(m_cfg->aes ? 1 : 0));
        reply(data);
        break;
    }
    case CMD_READ_MEMORY:
        // With nackRead set, READ is refused after its complement, so the read states are never
        // entered.
        if (m_cfg->nackRead) {
            nack(out);
            break;
        }
        out->append(static_cast<char>(ACK));
        m_state = State::Address;
        break;
    case CMD_WRITE_MEMORY:
    // Both write commands share the address and data states. writeDone tells them apart by m_cmd.
    case CMD_WRITE_AES:
        out->append(static_cast<char>(ACK));
        m_state = State::Address;
        break;
    case CMD_IV:
        out->append(static_cast<char>(ACK));
        m_state = State::IvData;
        break;
    case CMD_ERASE:
        out->append(static_cast<char>(ACK));
        m_state = State::EraseCount;
        break;
    case CMD_EXTENDED_ERASE:
        out->append(static_cast<char>(ACK));
        m_state = State::ExtEraseCount;
        break;
    default:
        nack(out);
        break;
    }
}

void VirtualBootloader::addressDone(QByteArray *out)
{
    // The four address bytes arrive most significant first, followed by their XOR.
    const uint32_t address = (static_cast<uint32_t>(static_cast<uint8_t>(m_buf.at(0))) << 24) |
                             (static_cast<uint32_t>(static_cast<uint8_t>(m_buf.at(1))) << 16) |
                             (static_cast<uint32_t>(static_cast<uint8_t>(m_buf.at(2))) << 8) |
                             static_cast<uint32_t>(static_cast<uint8_t>(m_buf.at(3)));
    uint32_t off = 0;
    // Only the first byte is range-checked here. The read or write length is checked against the
    // same address once it is known.
    if (xorOf(m_buf, 0, 4) != static_cast<uint8_t>(m_buf.at(4)) || !mapAddress(address, 1, &off)) {
        nack(out);
        return;
    }
    m_address = address;
    out->append(static_cast<char>(ACK));
    m_buf.clear();
    // m_cmd still holds the command whose complement was accepted, and it picks the next state.
    m_state = m_cmd == CMD_READ_MEMORY ? State::ReadLength : State::WriteLength;
}

void VirtualBootloader::writeDone(QByteArray *out)
{
    // m_buf holds the length byte, n data bytes and the checksum. The XOR covers the length byte
    // and the data.
    const int n = static_cast<uint8_t>(m_buf.at(0)) + 1;
    uint32_t off = 0;
    if (xorOf(m_buf, 0, n + 1) != static_cast<uint8_t>(m_buf.at(n + 1)) ||
        !mapAddress(m_address, static_cast<uint32_t>(n), &off)) {
        nack(out);
        return;
    }
    // Pages here are 256-byte units of the application offset and serve only the fault settings.
    // For example, offset 0x300 is page 3.
    const int page = static_cast<int>(off / 256);
    // The chosen page is refused only on its first write unless nackPageAlways is set. Without
    // that flag, a retry of the same page is stored.
    if (m_cfg->nackPage >= 0 && page == m_cfg->nackPage) {
        if (m_nackedPages.size() <= page)
            m_nackedPages.resize(page + 1); // new flags are false
        if (m_cfg->nackPageAlways || !m_nackedPages.at(page)) {
            m_nackedPages[page] = true;
            nack(out);
            return;
        }
    }
    QByteArray data = m_buf.mid(1, n);
    if (m_cmd == CMD_WRITE_AES)
        data = decrypt(data, m_chain, key(), &m_chain);
    // Only the first write to corruptPage gets one bit flipped in its middle byte. A later
    // read-back of that page then differs from what was sent.
    if (page == m_cfg->corruptPage && !m_corrupted) {
        m_corrupted = true;
        data[n / 2] = static_cast<char>(data.at(n / 2) ^ 0x10);
    }
    // Replacing n bytes with n bytes leaves the flash size unchanged.
    m_flash.replace(static_cast<int>(off), n, data);
    ++m_pagesWritten;
    out->append(static_cast<char>(ACK));
    m_state = State::Command;
    m_buf.clear();
}

QByteArray VirtualBootloader::key() const
{
    // The key is the three uid words followed by the MCU id, each little-endian, 16 bytes in all.
    QByteArray k;
    putLe32(&k, m_cfg->uid1);
    putLe32(&k, m_cfg->uid2);
    putLe32(&k, m_cfg->uid3);
    putLe32(&k, m_cfg->mcuId);
    return k;
}

QByteArray VirtualBootloader::decrypt(const QByteArray &cipher, const QByteArray &iv,
                                      const QByteArray &key, QByteArray *chain)
{
    // An IV shorter than 16 bytes is padded with zeros, and a longer one is truncated to 16.
    QByteArray prev = iv.leftJustified(16, '\0', true);
    QByteArray plain(cipher.size(), '\0');
    for (int block = 0; block < cipher.size(); block += 16) {
        const int len = std::min(16, cipher.size() - block);
        for (int i = 0; i < len; ++i)
            plain[block + i] =
                static_cast<char>(cipher.at(block + i) ^ prev.at(i) ^ key.at(i % key.size()));
        // The chain carries the cipher block, not the plain one. A short last block is padded to
        // 16 bytes before it chains on.
        prev = cipher.mid(block, len).leftJustified(16, '\0', true);
    }
    if (chain)
        *chain = prev;
    return plain;
}

void VirtualBootloader::eraseDone(QByteArray *out)
{
    const uint8_t n = static_cast<uint8_t>(m_buf.at(0));
    // A global erase is valid only when its single following byte is 0x00.
    if (n == 0xFF) {
        if (static_cast<uint8_t>(m_buf.at(1)) != 0x00) {
            nack(out);
            return;
        }
        m_flash.fill(static_cast<char>(0xFF));
    } else {
        // For a page list, the checksum covers the count byte and every page byte.
        if (xorOf(m_buf, 0, m_expected - 1) != static_cast<uint8_t>(m_buf.at(m_expected - 1))) {
            nack(out);
            return;
        }
        // Pages are erased one at a time. If a bad page number follows good ones, the earlier
        // pages are already erased when the NACK goes out.
        for (int i = 1; i < m_expected - 1; ++i) {
            if (!erasePage(static_cast<uint8_t>(m_buf.at(i)))) {
                nack(out);
                return;
            }
        }
    }
    out->append(static_cast<char>(ACK));
    m_state = State::Command;
    m_buf.clear();
}

bool VirtualBootloader::erasePage(int page)
{
    // Erase pages are 1024 bytes, unlike the 256-byte units used for write faults. For example,
    // page 3 starts at byte 3072, and any page reaching past the flash is refused.
    const int start = page * ERASE_PAGE_SIZE;
    if (start + ERASE_PAGE_SIZE > m_flash.size())
        return false;
    std::fill(m_flash.begin() + start, m_flash.begin() + start + ERASE_PAGE_SIZE,
              static_cast<char>(0xFF));
    return true;
}

void VirtualBootloader::extEraseDone(QByteArray *out)
{
    if (xorOf(m_buf, 0, m_expected - 1) != static_cast<uint8_t>(m_buf.at(m_expected - 1))) {
        nack(out);
        return;
    }
    const int n = (static_cast<uint8_t>(m_buf.at(0)) << 8) | static_cast<uint8_t>(m_buf.at(1));
    // Codes 0xFFF0 to 0xFFFC are refused, while 0xFFFD to 0xFFFF erase the whole flash.
    if (n >= 0xFFF0) {
        if (n < 0xFFFD) {
            nack(out);
            return;
        }
        m_flash.fill(static_cast<char>(0xFF)); // mass erase or either bank: one bank here
    } else {
        for (int i = 0; i <= n; ++i) {
            // Each page number is two bytes, big-endian, starting after the two count bytes.
            const int page = (static_cast<uint8_t>(m_buf.at(2 + 2 * i)) << 8) |
                             static_cast<uint8_t>(m_buf.at(3 + 2 * i));
            if (!erasePage(page)) {
                nack(out);
                return;
            }
        }
    }
    out->append(static_cast<char>(ACK));
    m_state = State::Command;
    m_buf.clear();
}
