#pragma once

// The received frame crosses threads by value in queued signals; the protocol
// header itself stays free of Qt.

#include "link/ADB_Protocol.h"

#include <QMetaType>

Q_DECLARE_METATYPE(ADB_Protocol::ADB_MSG)

// The integer widths and the frame, as the link's signals name them.
void registerLinkMetaTypes();
