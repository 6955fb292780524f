#pragma once

#include <QDebug>

// Diagnostics: one line on standard error, beginning with the class's tag
// ("APP_BASE:", "COM_HELPER:", ...). Never compiled out.
inline QDebug zrkLog(const char *tag)
{
    return QDebug(QtDebugMsg).noquote() << tag;
}
