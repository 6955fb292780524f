#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// "1A EE 22" -> bytes
QByteArray hex(const char *spaced);

// Folder holding the built executables (zrk-manager, zrk-virtual-controller).
QString binDir();

} // namespace TestSupport
