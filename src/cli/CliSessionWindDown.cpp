/*
 * Brings a command-line session to an orderly end after a signal or an error. An interruption
 * either ends a confirmed run through endRun or starts a wind-down, which first stops a running
 * identification, then shuts the drive down, and then finishes or fails the session. Each stage
 * waits for a signal from the identification helper or the application. A single-shot timer of
 * WIND_DOWN_STEP_MS bounds each wait. m_windDown records the current stage, so a late signal or
 * timeout from an earlier stage does nothing.
 */
#include "CliSession.h"

#include "app/AppBase.h"
#include "base/QueuedCall.h"
#include "device/Device.h"
#include "motors/IdHelper.h"

#include <csignal>

void CliSession::interrupt(int signal)
{
    // Only the first signal counts: a second one, or one after the session is done, leaves the
    // first exit code in place.
    if (m_step == Step::Done || m_interruptCode != 0)
        return;
    m_interruptCode = signal == SIGINT ? CliOptions::EXIT_INTERRUPTED : CliOptions::EXIT_TERMINATED;
    // A confirmed run that has not ended reports through endRun instead of the wind-down.
    if (m_runConfirmed && !m_runEnded) {
        endRun(m_interruptCode, QStringLiteral("Interrupted"), QStringLiteral("interrupted"));
        return;
    }
    QString message = QStringLiteral("Interrupted");
    const Device_State_e state = m_app ? m_app->getDevice()->state() : DEVICE_NONE;
    // Flashing that stops while writing, or with the device in a bootloader state, gets a message
    // telling the operator how to recover the controller.
    if (m_flashing && !m_fwEnded &&
        (m_fwWriting || state == DEVICE_BOOT_RUN || state == DEVICE_BOOT_CONNECTED))
        message = QStringLiteral("Interrupted: the controller is left in its bootloader; "
                                 "running flash again recovers it");
    windDown(m_interruptCode, message);
}

void CliSession::windDown(int exitCode, const QString &message)
{
    // The wind-down starts only once, so the connections below are made a single time.
    if (m_step == Step::Done || m_windDown != WindDown::None)
        return;
    m_windDownCode = exitCode;
    m_windDownMessage = message;
    m_opTimer.stop();
    m_deadline.stop();
    // With no application there is nothing to stop, so the session ends at once.
    if (!m_app) {
        endWindDown();
        return;
    }
    m_windDownLimit.setSingleShot(true);
    // One handler serves both stages: an identification that does not report its stop in time
    // still has its drive shut down, while a drive that does not report ready ends the wind-down
    // anyway.
    connect(&m_windDownLimit, &QTimer::timeout, this, [this] {
        if (m_windDown == WindDown::Identification)
            stopDriveThenEnd();
        else
            endWindDown();
    });
    IdHelper *id = m_app->getIdHelper();
    // Both the session's flag and the helper must say an identification is running before waiting
    // on its stop.
    if (m_identRunning && id->isIdentRunning()) {
        m_windDown = WindDown::Identification;
        m_out->status(QStringLiteral("Stopping the identification"));
        connect(id, &IdHelper::requestStateChanged, this, [this](int requestState, int) {
            // Only a move out of a running state while still in this stage advances, so later
            // state changes are ignored.
            if (m_windDown == WindDown::Identification && !IdHelper::isRunningState(requestState))
                stopDriveThenEnd();
        });
        id->identStop();
        m_windDownLimit.start(WIND_DOWN_STEP_MS);
        return;
    }
    stopDriveThenEnd();
}

void CliSession::stopDriveThenEnd()
{
    m_windDown = WindDown::Drive;
    AppBase *app = m_app.get();
    connect(app, &AppBase::shutDownReady, this, [this] {
        if (m_windDown == WindDown::Drive)
            endWindDown();
    });
    QueuedCall::invoke(app, [app] { app->shutDown(); });
    // Restarting the timer gives the drive stage its own full WIND_DOWN_STEP_MS.
    m_windDownLimit.start(WIND_DOWN_STEP_MS);
}

void CliSession::endWindDown()
{
    // Ended makes the stage checks in the connected handlers ignore any shutDownReady or
    // request-state change that still arrives.
    m_windDown = WindDown::Ended;
    m_windDownLimit.stop();
    // An active recording is closed with the wind-down message and takes precedence over finish or
    // fail here.
    if (m_recording) {
        endRecording(m_windDownMessage);
        return;
    }
    // A wind-down that carries EXIT_DONE finishes normally; any other code fails with the stored
    // message.
    if (m_windDownCode == CliOptions::EXIT_DONE) {
        finish(CliOptions::EXIT_DONE);
        return;
    }
    fail(m_windDownCode, m_windDownMessage);
}
