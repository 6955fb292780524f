// Answers as the controller sends them and the device model's debug lines,
// for the device model tests.

#pragma once

#include "Answer.h"
#include "TestSupport.h"
#include "device/Device.h"

#include <QSignalSpy>
#include <QtTest>

#include <cstring>

using TestSupport::hex;

template <typename T> QByteArray bytesOf(const T &record)
{
    return QByteArray(reinterpret_cast<const char *>(&record), int(sizeof record));
}

inline QList<int> requestedIds(QSignalSpy &spy)
{
    QList<int> ids;
    for (const QList<QVariant> &args : qAsConst(spy)) {
        ids << int(args.at(0).value<uint8_t>());
        // Reads never jump the queue, always wait, and carry no payload.
        if (!args.at(1).toByteArray().isEmpty() || args.at(2).toBool() || !args.at(3).toBool())
            ids << -1;
    }
    spy.clear();
    return ids;
}

// Collects the debug lines written while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    bool contains(const QString &line) const { return s_lines.contains(line); }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg)
    {
        s_lines << msg;
    }
    inline static QStringList s_lines;
    QtMessageHandler m_previous;
};

inline SET_MOTION_PARAMS motionWord(uint32_t acceleration, uint32_t brake, uint32_t reserved = 0)
{
    SET_MOTION_PARAMS p{};
    p.acceleration = acceleration;
    p.brakeIntense = brake;
    p.reserved = reserved;
    return p;
}

inline SET_PWM_IN_PARAMS pwmWord(uint32_t low, uint32_t center, uint32_t high, uint32_t deadZone,
                                 uint32_t type = 0)
{
    SET_PWM_IN_PARAMS p{};
    p.pwmLow = low;
    p.pwmCenter = center;
    p.pwmHigh = high;
    p.deadZone = deadZone;
    p.pwmType = type;
    return p;
}
