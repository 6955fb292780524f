#pragma once

// Records that cross threads by value in queued signals. Include this, not the
// pure protocol header, wherever an ADB_MSG travels through a signal.

#include "device/DeviceTypes.h"
#include "link/ADB_Protocol.h"

#include <QMetaType>

Q_DECLARE_METATYPE(ADB_Protocol::ADB_MSG)

void registerZrkMetaTypes();
