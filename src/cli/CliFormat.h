#pragma once

#include "device/DeviceTypes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// How zrkctl shows the controller's records and state, shared by its commands.
namespace CliFormat {

QString fwText(const char *text);
QString stateName(Device_State_e state);
QString onOff(bool on);
QJsonObject pwmInJson(const SET_PWM_IN_PARAMS &p);
QJsonObject motionJson(const SET_MOTION_PARAMS &m);
QString pwmInText(const SET_PWM_IN_PARAMS &p);
QString motionText(const SET_MOTION_PARAMS &m);
QJsonArray toJson(const QStringList &list);

} // namespace CliFormat
