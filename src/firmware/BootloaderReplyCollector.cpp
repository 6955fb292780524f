/*
 * Turns each received bootloader byte into an event according to the current phase. expectAck,
 * expectLength or expectData set the phase before an answer arrives, and feed then moves it
 * through the length byte, the data and the closing ACK back to REPLY_ACK.
 */
#include "BootloaderReplyCollector.h"

BootloaderReplyCollector::Event BootloaderReplyCollector::feed(uint8_t byte)
{
    switch (m_phase) {
    case REPLY_ACK:
        if (byte == BL_ACK)
            return ACK;
        if (byte == BL_NACK)
            return NACK;
        return OTHER;
    case REPLY_LENGTH:
        // A length byte N means N + 1 data bytes, so 0x0B gives 12. A fixed length set by
        // expectLength wins over whatever the byte says.
        m_expectedLength = m_fixedLength > 0 ? m_fixedLength : int(byte) + 1;
        m_reply.clear();
        m_phase = REPLY_DATA;
        return NOTHING;
    case REPLY_DATA:
        m_reply.append(char(byte));
        if (m_reply.size() < m_expectedLength)
            return NOTHING;
        m_phase = REPLY_END_ACK;
        return DATA_DONE;
    case REPLY_END_ACK:
        if (byte == BL_NACK) {
            m_phase = REPLY_ACK;
            return END_NACK;
        }
        // Any other byte while the closing ACK is awaited is dropped and leaves the phase
        // unchanged.
        if (byte != BL_ACK)
            return NOTHING;
        m_phase = REPLY_ACK;
        return END_ACK;
    }
    // Reached only for a phase value outside the enum; collection restarts at the ACK phase.
    m_phase = REPLY_ACK;
    return NOTHING;
}

void BootloaderReplyCollector::expectLength(int fixedLength)
{
    m_fixedLength = fixedLength;
    m_phase = REPLY_LENGTH;
}

void BootloaderReplyCollector::expectData(int length)
{
    // With no length byte, the buffer must be cleared here, since REPLY_LENGTH is skipped.
    m_reply.clear();
    m_expectedLength = length;
    m_phase = REPLY_DATA;
}
