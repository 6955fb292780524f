/*
 * Decides what happens when the wait for the controller runs out while the session is still
 * connecting. A controller that was found may go on only if every data item its command needs was
 * read. A flash command with an open port but no answer moves on to the bootloader, and any other
 * case fails as no device. itemsNeeded maps the command to a bit mask of required items.
 * unreadItemsText turns the missing bits into a message that separates items the controller
 * refused from items it never sent.
 */
#include "CliSession.h"

#include "app/AppBase.h"
#include "device/Device.h"
#include "link/ComHelper.h"

#include <QCoreApplication>

// Waiting for the controller: what a command needs read before it may go on.

void CliSession::onDeadline()
{
    // Once the session has left Connecting, a late deadline does nothing.
    if (m_step != Step::Connecting)
        return;
    const Device_State_e state = m_app->getDevice()->state();
    if (state == DEVICE_CONNECTED || state == DEVICE_RUNNING) {
        // Found, but not every read answered: a command that shows, saves or
        // writes back the settings cannot go on with defaults in their place.
        const uint16_t needed = itemsNeeded();
        // An empty text means every needed item arrived; the session then goes on with only a
        // status note about the other items.
        const QString unread = unreadItemsText(needed);
        if (!unread.isEmpty()) {
            fail(CliOptions::EXIT_FAILED, unread);
            return;
        }
        m_out->status(QStringLiteral("Not every setting of the controller could be read"));
        onControllerReady();
        return;
    }
    const bool portOpen = m_app->getComHelper()->isConnected();
    if (m_command == QLatin1String("flash") && portOpen) {
        // A controller without working firmware: its bootloader answers at power-on.
        m_out->status(QStringLiteral("No controller answered on %1: power it on now to reach "
                                     "its bootloader")
                          .arg(m_portName));
        // The step is moved to Working before the flash starts, so this deadline cannot act again.
        m_step = Step::Working;
        startFlash(false);
        return;
    }
    if (!portOpen) {
        // With the port never opened, the last reported text explains why, when there is one.
        fail(CliOptions::EXIT_NO_DEVICE,
             m_lastText.isEmpty()
                 ? QCoreApplication::translate("MainWindow", "No port is available")
                 : m_lastText);
        return;
    }
    fail(CliOptions::EXIT_NO_DEVICE,
         QStringLiteral("No Device: no controller answered on %1 within %2 s")
             .arg(m_portName)
             .arg(m_options.waitSeconds()));
}

// A zero result means the command may go on whatever was read.
uint16_t CliSession::itemsNeeded() const
{
    const uint16_t settingsAndMotor = Device::DATA_PWM_IN | Device::DATA_MOTION |
                                      Device::DATA_MOTOR_IDENT | Device::DATA_MOTOR_USER;
    if (m_command == QLatin1String("info"))
        return Device::DATA_ALL;
    // A comparison (diff, a dry run) reports what it could not compare itself.
    const QString what = m_options.arguments().value(0);
    // Only a real settings export or import needs the settings and motor data; a dry run or any
    // other settings subcommand gets 0.
    if (m_command == QLatin1String("settings") && !m_options.dryRun() &&
        (what == QLatin1String("export") || what == QLatin1String("import")))
        return settingsAndMotor;
    // The backup taken before the update.
    if (m_command == QLatin1String("flash") && !m_options.noBackup())
        return settingsAndMotor;
    return 0;
}

QString CliSession::unreadItemsText(uint16_t needed) const
{
    const Device *d = m_app->getDevice();
    // Still pending counts as missing even if read before. With needed = PWM_IN|MOTION, only
    // PWM_IN read and nothing pending, missing is MOTION.
    const uint16_t missing = needed & uint16_t(~d->readItems() | d->pendingItems());
    if (missing == 0)
        return QString();
    static const std::pair<uint16_t, const char *> names[] = {
        {Device::DATA_PWM_IN, "PWM-input settings"},    {Device::DATA_MOTION, "motion settings"},
        {Device::DATA_MOTOR_IDENT, "motor parameters"}, {Device::DATA_MOTOR_USER, "motor limits"},
        {Device::DATA_MOTOR_HOURS, "motor hours"},
    };
    QStringList refused;
    QStringList unanswered;
    for (const auto &n : names) {
        // A missing bit is listed as refused when the device marked it failed, and as unanswered
        // otherwise.
        if (!(missing & n.first))
            continue;
        ((d->failedItems() & n.first) ? refused : unanswered) << QString::fromLatin1(n.second);
    }
    QStringList parts;
    if (!refused.isEmpty())
        parts << QStringLiteral("the controller refused to send its %1")
                     .arg(refused.join(QStringLiteral(", ")));
    if (!unanswered.isEmpty())
        parts << QStringLiteral("the controller did not send its %1 within %2 s")
                     .arg(unanswered.join(QStringLiteral(", ")))
                     .arg(m_options.waitSeconds());
    // For example: "Not read: the controller did not send its motion settings within 5 s. Nothing
    // was shown, saved or written."
    return QStringLiteral("Not read: ") + parts.join(QStringLiteral("; ")) +
           QStringLiteral(". Nothing was shown, saved or written.");
}
