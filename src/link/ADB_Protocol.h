#pragma once

#include <cstdint>

// Byte framing of every message exchanged with the controller's application
// firmware: 0x1A, escaped address/id/payload/checksum, 0x1F. Pure code: fixed
// buffers, no allocation, no I/O.
class ADB_Protocol
{
public:
    enum ADB_DEVICE_TYPE : uint32_t { ADB_HOST = 0, ADB_NODE = 1 };

    // Message ids the tool uses; the answer carries the request's id.
    enum MsgId : uint8_t {
        MSG_IDENTITY = 0x22,          // discovery and identification
        MSG_STATUS = 0x23,            // status poll of an idle controller
        MSG_READ_ERROR_LOG = 0x25,
        MSG_CLEAR_ERROR_LOG = 0x26,
        MSG_READ_DATA_LOG = 0x27,
        MSG_WRITE_IDENT_SETTINGS = 0x30,
        MSG_READ_MOTOR_USER = 0x31,
        MSG_IDENT_RUN = 0x32,
        MSG_IDENT_STOP = 0x33,
        MSG_RUN = 0x35,
        MSG_IDENT_ERROR = 0x36,
        MSG_READ_MOTOR_IDENT = 0x40,
        MSG_WRITE_MOTOR_PARAMS = 0x41,
        MSG_READ_MOTION = 0x44,
        MSG_WRITE_MOTION = 0x45,
        MSG_READ_PWM_IN = 0x46,
        MSG_WRITE_PWM_IN = 0x47,
        MSG_READ_MOTOR_HOURS = 0x48,
        MSG_READ_RESISTANCE = 0x49,
        MSG_CONTROL = 0x70,           // control command and telemetry poll
        MSG_BOOT_RESET = 0x80,        // reset into the bootloader
    };

    enum : uint8_t {
        ANSWER_ACCEPTED = 0x20,
        ANSWER_REFUSED = 0x21,
        BROADCAST_ADDRESS = 0xEE,     // used while the controller's address is unknown
        HOST_ADDRESS = 0xFF,
    };

    enum : uint8_t {
        START_BYTE = 0x1A,
        ESCAPE_BYTE = 0x1D,
        END_BYTE = 0x1F,
        ESCAPE_XOR = 0x60,
    };

    enum : uint8_t {
        STATUS_OK = 0x00,
        STATUS_BAD_CHECKSUM = 0x04,
        STATUS_FOREIGN_ADDRESS = 0x08,
        // The body held more payload than ADB_MSG::data can carry; the excess was cut.
        STATUS_PAYLOAD_TOO_LONG = 0x10,
    };

    static constexpr int MAX_PAYLOAD = 33;
    static constexpr int FRAME_SIZE = 43;
    static constexpr int BODY_SIZE = 43;

    struct ADB_MSG
    {
        uint8_t status = 0;
        uint8_t address = 0;
        uint8_t msgId = 0;
        uint8_t data[MAX_PAYLOAD] = {};
        uint32_t length = 0;
        uint8_t checksum = 0;
    };

    struct ADB_SETTINGS
    {
        ADB_DEVICE_TYPE deviceType = ADB_HOST;
        uint8_t address = HOST_ADDRESS;
        uint32_t errorCount = 0;
    };

    ADB_Protocol() = default;

    void init(ADB_SETTINGS *settings, ADB_DEVICE_TYPE type, unsigned short address);

    // Builds the frame into the transmit buffer. Returns false, leaving the
    // transmit length 0, when the escaped frame would not fit 43 bytes.
    bool sendMsg(unsigned char address, unsigned char msgId, const unsigned char *data,
                 unsigned char length);
    const uint8_t *txFrame() const { return m_tx; }
    int txLength() const { return m_txLength; }

    // 1 when byte completed a frame and msg was filled, 0 otherwise.
    int handleReceivedByte(unsigned char byte, ADB_MSG *msg, ADB_SETTINGS *settings);

    // Size of the escaped frame for this message, or -1 if it would not fit.
    static int encodedLength(unsigned char address, unsigned char msgId,
                             const unsigned char *data, unsigned char length);

private:
    void parseMessage(ADB_MSG *msg, ADB_SETTINGS *settings);

    uint8_t m_tx[FRAME_SIZE] = {};
    int m_txLength = 0;
    uint8_t m_body[BODY_SIZE] = {};
    int m_rxCount = 0;
    bool m_inFrame = false;
    bool m_escapePending = false;
    uint8_t m_rxSum = 0;
    uint8_t m_expectedChecksum = 0;
};
