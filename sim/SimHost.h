#pragma once

#include "VirtualController.h"
#include "link/ADB_Protocol.h"

#include <QByteArray>
#include <QList>

// The host's end of a line to a VirtualController, for tests and benchmarks:
// sends a request, lets model time pass, strips the echo and decodes answers.
class SimHost
{
public:
    explicit SimHost(VirtualController *controller) : m_vc(controller) {}

    // Frames the request, sends it, waits waitUs of model time and returns the
    // answer frames that arrived (checksum failures included, see status).
    QList<ADB_Protocol::ADB_MSG> request(uint8_t address, uint8_t id,
                                         const QByteArray &payload = QByteArray(),
                                         uint32_t waitUs = 5000);
    // One answer's payload, or a null array when none or a bad one came.
    QByteArray ask(uint8_t address, uint8_t id, const QByteArray &payload = QByteArray(),
                   uint32_t waitUs = 5000);
    // Raw bytes (bootloader): what came back after the echo.
    QByteArray raw(const QByteArray &bytes, uint32_t waitUs = 5000);

    static QByteArray frame(uint8_t address, uint8_t id, const QByteArray &payload);
    // Bootloader wire pieces: a command byte with its complement, bytes with
    // their XOR checksum appended, a big-endian address with its checksum.
    static QByteArray bootCommand(uint8_t command);
    static QByteArray withXor(const QByteArray &bytes);
    static QByteArray bootAddress(uint32_t address);
    static QByteArray payloadOf(const ADB_Protocol::ADB_MSG &msg);
    QByteArray lastEcho() const { return m_lastEcho; }

private:
    QByteArray exchange(const QByteArray &bytes, uint32_t waitUs);

    VirtualController *m_vc;
    QByteArray m_lastEcho;
};
