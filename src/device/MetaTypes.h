#pragma once

// Records that cross threads by value in queued signals: the link's frame and
// the controller records. Include this wherever such a record travels through a
// signal.

#include "device/DeviceTypes.h"
#include "link/LinkMetaTypes.h"

void registerZrkMetaTypes();
