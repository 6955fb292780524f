/*
 * Test helpers: hex text to bytes, and where the built executables are, which ZRK_BIN_DIR can
 * override.
 */
#include "TestSupport.h"

#include <QCoreApplication>

namespace TestSupport {

QByteArray hex(const char *spaced)
{
    // Spaces are removed before decoding.
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

QString binDir()
{
    const QByteArray env = qgetenv("ZRK_BIN_DIR");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
}

} // namespace TestSupport
