// An answer as the link hands it up from the controller, for tests that feed
// the device layer without a line.

#pragma once

#include "link/ADB_Protocol.h"

#include <QByteArray>

#include <cstring>

inline ADB_Protocol::ADB_MSG answer(uint8_t id, const QByteArray &payload)
{
    ADB_Protocol::ADB_MSG msg;
    msg.msgId = id;
    msg.length = uint32_t(qMin(payload.size(), int(sizeof msg.data)));
    std::memcpy(msg.data, payload.constData(), msg.length);
    return msg;
}
