/*
 * Turns the controller's records and device states into the words and JSON values zrkctl prints.
 * The JSON and text forms of the PWM-input and motion records scale each raw field the same way,
 * so both outputs show the same figures. The remaining helpers are small conversions used by the
 * commands' reports: operator texts looked up in the workers' translation context, a motor name
 * that may be null, and an explanation for a path that another user owns.
 */
#include "CliFormat.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <unistd.h>

namespace CliFormat {

// The coordinator's and the workers' operator texts, compared as they are sent.
QString fwText(const char *text)
{
    // With no translation installed for the "UpdateFwHelper" context, Qt returns the source text
    // unchanged, so the result still matches what the workers send.
    return QCoreApplication::translate("UpdateFwHelper", text);
}

QString stateName(Device_State_e state)
{
    // Both boot states print as "bootloader"; every other state, including ones not listed here,
    // prints as "none".
    switch (state) {
    case DEVICE_CONNECTED:
        return QStringLiteral("idle");
    case DEVICE_RUNNING:
        return QStringLiteral("running");
    case DEVICE_BOOT_RUN:
    case DEVICE_BOOT_CONNECTED:
        return QStringLiteral("bootloader");
    default:
        return QStringLiteral("none");
    }
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

QJsonObject pwmInJson(const SET_PWM_IN_PARAMS &p)
{
    // Raw fields are multiplied back into the units named by the keys: pwmLow 150 gives pwmLowUs
    // 1500 and speedNorm 300 gives maxSpeedRpm 3000. A nonzero pwmType or controlType selects
    // Bipolar or Speed.
    return {{QStringLiteral("pwmLowUs"), int(p.pwmLow) * 10},
            {QStringLiteral("pwmCenterUs"), int(p.pwmCenter) * 10},
            {QStringLiteral("pwmHighUs"), int(p.pwmHigh) * 10},
            {QStringLiteral("deadZonePercent"), int(p.deadZone)},
            {QStringLiteral("pwmType"),
             p.pwmType ? QStringLiteral("Bipolar") : QStringLiteral("Unipolar")},
            {QStringLiteral("controlType"),
             p.controlType ? QStringLiteral("Speed") : QStringLiteral("Voltage")},
            {QStringLiteral("digitalControl"), bool(p.digitalControl)},
            {QStringLiteral("analogControl"), bool(p.analogControl)},
            {QStringLiteral("maxSpeedRpm"), int(p.speedNorm) * 10},
            {QStringLiteral("scalePercent"), int(p.scale)}};
}

QJsonObject motionJson(const SET_MOTION_PARAMS &m)
{
    // Kp and Ki are fixed-point values with 1024 as one, so a Kp of 1536 is reported as 1.5;
    // acceleration is scaled by 100 and timeToLeave by 50.
    return {{QStringLiteral("accelerationRpmPerS"), int(m.acceleration) * 100},
            {QStringLiteral("brakeIntensityPercent"), int(m.brakeIntense)},
            {QStringLiteral("brakeEnabled"), bool(m.brakeEnable)},
            {QStringLiteral("reverseDirection"), bool(m.reverseDir)},
            {QStringLiteral("deviceAddress"), int(m.deviceAddress)},
            {QStringLiteral("hardwareAddress"), bool(m.hwAddress)},
            {QStringLiteral("timeToLeave"), int(m.timeToLeave) * 50},
            {QStringLiteral("kp"), double(m.Kp) / 1024.0},
            {QStringLiteral("ki"), double(m.Ki) / 1024.0}};
}

QString pwmInText(const SET_PWM_IN_PARAMS &p)
{
    // Each arg() fills the lowest remaining placeholder, and %10 is a two-digit marker, so it is
    // not taken for %1. The two-string arg() fills %7 and %8 in one step.
    return QStringLiteral("low %1 us, centre %2 us, high %3 us, dead zone %4 %, %5, %6 control, "
                          "digital %7, analog %8, max speed %9 rpm, scale %10 %")
        .arg(int(p.pwmLow) * 10)
        .arg(int(p.pwmCenter) * 10)
        .arg(int(p.pwmHigh) * 10)
        .arg(int(p.deadZone))
        .arg(p.pwmType ? QStringLiteral("Bipolar") : QStringLiteral("Unipolar"))
        .arg(p.controlType ? QStringLiteral("Speed") : QStringLiteral("Voltage"))
        .arg(onOff(p.digitalControl), onOff(p.analogControl))
        .arg(int(p.speedNorm) * 10)
        .arg(int(p.scale));
}

QString motionText(const SET_MOTION_PARAMS &m)
{
    // %6 is either the power-board note or empty, so the address reads "address 3" or "address 3
    // (set by the power board)". The gains get three decimals: a Kp of 1536 prints as 1.500.
    return QStringLiteral("acceleration %1 rpm/s, brake %2 % (%3), reverse %4, address %5%6, "
                          "time to leave %7, Kp %8, Ki %9")
        .arg(int(m.acceleration) * 100)
        .arg(int(m.brakeIntense))
        .arg(onOff(m.brakeEnable), onOff(m.reverseDir))
        .arg(int(m.deviceAddress))
        .arg(m.hwAddress ? QStringLiteral(" (set by the power board)") : QString())
        .arg(int(m.timeToLeave) * 50)
        .arg(double(m.Kp) / 1024.0, 0, 'f', 3)
        .arg(double(m.Ki) / 1024.0, 0, 'f', 3);
}

QJsonArray toJson(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

QString ownedByAnotherUser(const QString &path)
{
    // Climbs to the nearest existing ancestor; at the root, absolutePath returns the same path,
    // which ends the loop. For a missing /home/u/logs/a.txt whose logs folder is also missing, the
    // check lands on /home/u.
    QString existing = QFileInfo(path).absoluteFilePath();
    while (!QFileInfo::exists(existing) && existing != QFileInfo(existing).absolutePath())
        existing = QFileInfo(existing).absolutePath();
    const QFileInfo info(existing);
    // Empty when nothing on the way exists or when the owner is this process's effective user, so
    // running as the owner adds nothing to the message.
    if (!info.exists() || info.ownerId() == uint(::geteuid()))
        return QString();
    // Falls back to the numeric owner id when no user name can be found for it.
    const QString owner = info.owner().isEmpty() ? QString::number(info.ownerId()) : info.owner();
    return QStringLiteral(": %1 is owned by another user (%2), perhaps left by a run with sudo")
        .arg(existing, owner);
}

QJsonObject motorNameJson(const QString &name)
{
    // An empty name becomes JSON null rather than an empty string.
    return QJsonObject{
        {QStringLiteral("name"), name.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(name)}};
}

} // namespace CliFormat
