// The settings exchange driven by direct calls: one helper with a connected
// controller, answers fed as the controller would send them, time stepped with
// handleTimeout(). Header only: the params tests link the layers above the test
// support.

#pragma once

#include "TestSupport.h"
#include "params/ParamsHelper.h"

#include <QSignalSpy>
#include <QtTest>

#include <cstring>

using TestSupport::hex;

inline const QString OWN = QStringLiteral("ParamsHelper");

inline ADB_Protocol::ADB_MSG message(uint8_t id, const QByteArray &payload)
{
    ADB_Protocol::ADB_MSG msg;
    msg.address = 1;
    msg.msgId = id;
    msg.length = uint32_t(payload.size());
    std::memcpy(msg.data, payload.constData(), size_t(payload.size()));
    return msg;
}

template <typename Word> inline Word wordFrom(const QByteArray &bytes)
{
    Word word{};
    if (bytes.size() == int(sizeof word))
        std::memcpy(&word, bytes.constData(), sizeof word);
    return word;
}

template <typename Word> inline QByteArray bytesOf(const Word &word)
{
    return QByteArray(reinterpret_cast<const char *>(&word), int(sizeof word));
}

inline Poll_Answer_s savedPoll(char id)
{
    Poll_Answer_s p;
    p.hasSavedId = true;
    p.savedId = uint8_t(id);
    return p;
}

// One helper with a connected controller and spies on everything it says.
struct Exchange
{
    explicit Exchange(Device_State_e device = DEVICE_CONNECTED)
    {
        helper.deviceConnectionState(device);
        marks.clear();
    }

    ParamsHelper helper;
    QSignalSpy sent{&helper, &ParamsHelper::com_sendAdbMessageObj};
    QSignalSpy marks{&helper, &ParamsHelper::updateCheckBox};
    QSignalSpy pwmStored{&helper, &ParamsHelper::device_setPwmInParams};
    QSignalSpy motionStored{&helper, &ParamsHelper::device_setMotionParams};
    QSignalSpy address{&helper, &ParamsHelper::updateDeviceAddress};
    QSignalSpy texts{&helper, &ParamsHelper::sendTextForMsgBox};
    QSignalSpy rereads{&helper, &ParamsHelper::device_readSettings};

    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            helper.handleTimeout();
    }
    void editPwm(uint16_t deadZone = 10)
    {
        helper.setPwmInParams(1000, 1500, 2000, deadZone, false, true, false, true, 1000, 1.0);
    }
    void editMotion(uint8_t deviceAddress = 1)
    {
        helper.setMotionParams(4, 1, true, false, deviceAddress, false, 150, 1.5f, 0.25f);
    }
    void answer(uint8_t id, const QByteArray &payload, const QString &receiver = OWN)
    {
        helper.receiveAdbMessageObj(receiver, message(id, payload));
    }
    uint8_t sentId(int i) const { return sent.at(i).at(0).value<uint8_t>(); }
    QByteArray sentPayload(int i) const { return sent.at(i).at(1).toByteArray(); }
    QList<QVariant> mark(int i) const { return marks.at(i); }
};

inline QList<QVariant> markPair(Qt::CheckState pwmIn, Qt::CheckState motion)
{
    return {int(pwmIn), int(motion)};
}

// Sends a word and returns its payload.
inline QByteArray sendAfterCountdown(Exchange &x)
{
    x.ticks(int(ParamsHelper::COUNTDOWN_TICKS) + 1);
    if (x.sent.isEmpty())
        return QByteArray();
    return x.sentPayload(x.sent.size() - 1);
}
