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
// "motor" is an object in every command's report: its name (null for none),
// and where a command has them, its figures.
QJsonObject motorNameJson(const QString &name);
// After a file or folder could not be used: ", owned by another user (NAME)"
// when the path, or the nearest folder on its way that exists, belongs to
// another user than this process's (files left by a run with sudo);
// otherwise empty.
QString ownedByAnotherUser(const QString &path);

} // namespace CliFormat
