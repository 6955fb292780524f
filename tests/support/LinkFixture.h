#pragma once

// Header-only: used by tests that link zrk_link.

#include "link/ComHelper.h"
#include "link/PortLister.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

// A ComHelper with spies on everything it tells the outside, over a port
// list that holds only the extra ports a test registers. Time is stepped with
// tick(); the readiness check and port I/O are waited for for real.
struct LinkFixture
{
    ComHelper helper;
    QSignalSpy display{&helper, &ComHelper::portConnectionStateChange};
    QSignalSpy questions{&helper, &ComHelper::needPortSelectAndInform};
    QSignalSpy hides{&helper, &ComHelper::hidePortMessage};
    QSignalSpy opened{&helper, &ComHelper::comPortOpened};
    QSignalSpy closed{&helper, &ComHelper::comPortClosed};
    QSignalSpy texts{&helper, &ComHelper::sendTextForMsgBox};
    QSignalSpy answers{&helper, &ComHelper::processAdbMessageObj};
    QSignalSpy overflows{&helper, &ComHelper::watchDogOverflowObj};
    QSignalSpy rawBytes{&helper, &ComHelper::handleReceivedChar};

    LinkFixture()
    {
        PortLister::setSystemPortsIncluded(false);
        PortLister::clearExtraPorts();
    }
    ~LinkFixture() { PortLister::clearExtraPorts(); }

    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            helper.handleTimeout();
    }

    // Waits for the readiness check running on its thread to answer.
    bool waitForReadiness(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([this] { return helper.state() != ComHelper::COM_CHECK_READY; },
                               timeoutMs);
    }

    // Starts a selection and steps ticks until the port is open (an adapter
    // port, or one the operator is asked for and chosen by name). A port that
    // fails to open is tried again after a short real wait: a test running in
    // parallel may still hold the lock of a pseudo-terminal number just freed.
    bool connectPort(const QString &chooseIfAsked = QString(), int timeoutMs = 10000)
    {
        const ComHelper::COM_STATE s = helper.state();
        if (s == ComHelper::COM_INIT || s == ComHelper::COM_IDLE)
            helper.startPortSelection();
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            const int failuresBefore = texts.count() + questions.count();
            tick();
            if (helper.state() == ComHelper::COM_WAIT_USER && !chooseIfAsked.isEmpty())
                helper.selectPort(chooseIfAsked);
            if (helper.state() == ComHelper::COM_CHECK_READY && !waitForReadiness())
                return false;
            if (helper.state() == ComHelper::COM_CONNECTED)
                return true;
            if (texts.count() + questions.count() != failuresBefore
                || helper.state() == ComHelper::COM_SELECT)
                QTest::qWait(20);
        }
        return false;
    }

    static QStringList portNames(const QList<PortRecord> &ports)
    {
        QStringList names;
        for (const PortRecord &p : ports)
            names << p.portName;
        return names;
    }
};
