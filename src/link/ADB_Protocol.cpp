/*
 * Frames messages for the controller's application firmware. sendMsg escapes the address, id,
 * payload and a one's-complement checksum between the start and end bytes into a fixed transmit
 * buffer. handleReceivedByte unescapes incoming bytes one at a time into a body buffer and hands a
 * finished body to parseMessage. Receive state (count, in-frame flag, pending escape, running sum)
 * lives in the object, so one instance follows one byte stream, and init resets it.
 */
#include "ADB_Protocol.h"

#include <cstring>

namespace {

inline bool needsEscape(uint8_t b)
{
    return b == ADB_Protocol::START_BYTE || b == ADB_Protocol::ESCAPE_BYTE
           || b == ADB_Protocol::END_BYTE;
}

inline int escapedSize(uint8_t b) { return needsEscape(b) ? 2 : 1; }

} // namespace

void ADB_Protocol::init(ADB_SETTINGS *settings, ADB_DEVICE_TYPE type, unsigned short address)
{
    settings->deviceType = type;
    settings->address = static_cast<uint8_t>(address & 0xFF);
    settings->errorCount = 0;
    m_rxCount = 0;
    m_inFrame = false;
    m_escapePending = false;
    m_rxSum = 0;
}

// Counts 2 for the start and end bytes, then each field at its escaped size. Example: address
// 0x01, id 0x22 and no data give sum 0x23 and checksum 0xDC; nothing needs escaping, so the result
// is 5.
int ADB_Protocol::encodedLength(unsigned char address, unsigned char msgId,
                                const unsigned char *data, unsigned char length)
{
    uint8_t sum = static_cast<uint8_t>(address + msgId);
    int n = 2 + escapedSize(address) + escapedSize(msgId);
    for (int i = 0; i < length; ++i) {
        sum = static_cast<uint8_t>(sum + data[i]);
        n += escapedSize(data[i]);
    }
    n += escapedSize(static_cast<uint8_t>(~sum));
    return n <= FRAME_SIZE ? n : -1;
}

bool ADB_Protocol::sendMsg(unsigned char address, unsigned char msgId, const unsigned char *data,
                           unsigned char length)
{
    // A frame that cannot fit is refused whole rather than sent cut short.
    if (encodedLength(address, msgId, data, length) < 0) {
        m_txLength = 0;
        return false;
    }
    int n = 0;
    // An escaped byte takes two slots; the encodedLength check above keeps n within m_tx.
    auto put = [this, &n](uint8_t b) {
        if (needsEscape(b)) {
            m_tx[n++] = ESCAPE_BYTE;
            m_tx[n++] = static_cast<uint8_t>(b ^ ESCAPE_XOR);
        } else {
            m_tx[n++] = b;
        }
    };
    m_tx[n++] = START_BYTE;
    uint8_t sum = static_cast<uint8_t>(address + msgId);
    put(address);
    put(msgId);
    for (int i = 0; i < length; ++i) {
        sum = static_cast<uint8_t>(sum + data[i]);
        put(data[i]);
    }
    put(static_cast<uint8_t>(~sum));
    m_tx[n++] = END_BYTE;
    m_txLength = n;
    return true;
}

int ADB_Protocol::handleReceivedByte(unsigned char byte, ADB_MSG *msg, ADB_SETTINGS *settings)
{
    if (m_rxCount > BODY_SIZE - 1)
        m_rxCount = 0; // the running sum carries on, so such a frame fails its checksum

    if (byte == START_BYTE) {
        // A start byte inside an open frame means the previous frame was cut off; it is counted
        // and dropped.
        if (m_inFrame)
            ++settings->errorCount;
        m_inFrame = true;
        m_rxCount = 0;
        m_escapePending = false;
        m_rxSum = 0;
        return 0;
    }
    if (byte == ESCAPE_BYTE) {
        m_escapePending = true;
        return 0;
    }
    if (byte == END_BYTE && m_inFrame) {
        // Without at least address, id and checksum, the end byte is ignored and the frame stays
        // open.
        if (m_rxCount < 3)
            return 0;
        m_inFrame = false;
        // The running sum includes the received checksum byte, so subtracting it leaves the sum of
        // address, id and payload, whose complement the sender sent.
        m_expectedChecksum = static_cast<uint8_t>(~static_cast<uint8_t>(m_rxSum - m_body[m_rxCount - 1]));
        parseMessage(msg, settings);
        return 1;
    }
    uint8_t value = byte;
    if (m_escapePending) {
        value = static_cast<uint8_t>(byte ^ ESCAPE_XOR);
        m_escapePending = false;
    }
    m_body[m_rxCount++] = value;
    m_rxSum = static_cast<uint8_t>(m_rxSum + value);
    return 0;
}

void ADB_Protocol::parseMessage(ADB_MSG *msg, ADB_SETTINGS *settings)
{
    msg->address = m_body[0];
    msg->msgId = m_body[1];
    msg->checksum = m_body[m_rxCount - 1];
    // The body is address, id, payload and checksum, so the payload is three bytes shorter.
    uint32_t length = static_cast<uint32_t>(m_rxCount - 3);
    msg->status = STATUS_OK;
    // A body of 37..43 bytes carries more than data[] holds: never write past it.
    if (length > static_cast<uint32_t>(MAX_PAYLOAD)) {
        length = MAX_PAYLOAD;
        msg->status |= STATUS_PAYLOAD_TOO_LONG;
    }
    msg->length = length;
    std::memcpy(msg->data, m_body + 2, length);
    // Checked after the copy, so a frame for another address still has all its fields filled.
    if (settings->deviceType == ADB_NODE && msg->address != settings->address)
        msg->status = STATUS_FOREIGN_ADDRESS | (msg->status & STATUS_PAYLOAD_TOO_LONG);
    if (msg->checksum != m_expectedChecksum)
        msg->status |= STATUS_BAD_CHECKSUM;
}
