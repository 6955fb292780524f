// A poll loop with spies on what it tells the outside, and answers as the
// controller sends them, for the poll tests.

#pragma once

#include "Answer.h"
#include "TestSupport.h"
#include "device/PingHelper.h"

#include <QSignalSpy>
#include <QtTest>

#include <cstring>

using TestSupport::hex;

// Telemetry block whose only non-zero field is temp (raw 71: 40 degrees).
inline QByteArray telemetryBlock(uint8_t tempRaw = 71)
{
    QByteArray b(16, '\0');
    b[8] = char(tempRaw & 0x7F);
    return b;
}

// Long identity answer: accepted, run flag, firmware 3.4.5, serial 0x0A0B0C0D,
// hardware build 9, address 2.
inline QByteArray longIdentity(uint8_t runFlag)
{
    QByteArray p = hex("20 00 03 04 05 0D 0C 0B 0A 09 AA BB CC 02");
    p[1] = char(runFlag);
    return p;
}

// One request as the port manager receives it.
struct Request
{
    int id;
    QByteArray payload;
    bool pingType;
    bool waitForAnswer;
};

inline QList<Request> takeRequests(QSignalSpy &spy)
{
    QList<Request> out;
    for (const QList<QVariant> &a : qAsConst(spy))
        out << Request{int(a.at(0).value<uint8_t>()), a.at(1).toByteArray(), a.at(2).toBool(),
                       a.at(3).toBool()};
    spy.clear();
    return out;
}

inline QList<int> ids(const QList<Request> &requests)
{
    QList<int> out;
    for (const Request &r : requests)
        out << r.id;
    return out;
}

// A poll loop with spies on what it tells the outside.
struct PollFixture
{
    PingHelper ping;
    QSignalSpy sends{&ping, &PingHelper::com_sendAdbMessageObj};
    QSignalSpy limitReset{&ping, &PingHelper::watchDogLimitReset};
    QSignalSpy limitSet{&ping, &PingHelper::watchDogLimitSet};
    QSignalSpy created{&ping, &PingHelper::device_createDevice};
    QSignalSpy running{&ping, &PingHelper::device_runDevice};
    QSignalSpy deleted{&ping, &PingHelper::device_deleteDevice};
    QSignalSpy pollAnswers{&ping, &PingHelper::sendPollAnswer};
    QSignalSpy resets{&ping, &PingHelper::resetControl};
    QSignalSpy telemetry{&ping, &PingHelper::on_telemetryUpdated};
    QSignalSpy samples{&ping, &PingHelper::addSample};
    QSignalSpy fileChanges{&ping, &PingHelper::changeFile};

    // Ticks until a request goes out; returns how many ticks that took.
    int ticksUntilRequest(int maxTicks = 10)
    {
        const int before = sends.count();
        for (int i = 1; i <= maxTicks; ++i) {
            ping.handleTimeout();
            if (sends.count() != before)
                return i;
        }
        return -1;
    }

    void reply(uint8_t id, const QByteArray &payload, const QString &receiver = "PingHelper")
    {
        ping.receiveAdbMessageObj(receiver, answer(id, payload));
    }

    void findRunning()
    {
        ping.deviceCheckActivate(true);
        reply(0x22, longIdentity(1));
        sends.clear();
    }

    void findIdle()
    {
        ping.deviceCheckActivate(true);
        reply(0x22, longIdentity(0));
        sends.clear();
    }
};
