#pragma once

#include <QByteArray>
#include <cstdint>

// Collects a bootloader's answer byte by byte: the ACK or NACK of a command,
// then, for a command with a reply, its length byte N, the N + 1 data bytes
// and the closing ACK. Pure: bytes in, what each byte completed out; what the
// answer means is for the updater's state to say.
class BootloaderReplyCollector
{
public:
    enum Phase : uint32_t {
        REPLY_ACK = 0,     // ACK/NACK of a command or block
        REPLY_LENGTH = 1,  // length byte N of a reply
        REPLY_DATA = 2,    // N + 1 data bytes
        REPLY_END_ACK = 3, // closing ACK
    };

    enum Event {
        NOTHING,   // inside a reply, or a byte that closes nothing
        ACK,       // the ACK of a command or block
        NACK,      // its NACK
        OTHER,     // another byte where an ACK or NACK was awaited
        DATA_DONE, // the reply's data are complete
        END_ACK,   // the closing ACK
        END_NACK,  // a NACK in place of the closing ACK
    };

    enum : uint8_t {
        BL_ACK = 0x79,
        BL_NACK = 0x1F,
    };

    Event feed(uint8_t byte);

    // An ACK or NACK comes next.
    void expectAck() { m_phase = REPLY_ACK; }
    // A length byte comes next; fixedLength > 0: that many data bytes follow,
    // whatever the length byte says.
    void expectLength(int fixedLength = 0);
    // length data bytes come next, without a length byte.
    void expectData(int length);

    Phase phase() const { return m_phase; }
    // The data of the reply being collected or just completed.
    const QByteArray &reply() const { return m_reply; }

private:
    Phase m_phase = REPLY_ACK;
    int m_fixedLength = 0;
    int m_expectedLength = 0;
    QByteArray m_reply;
};
