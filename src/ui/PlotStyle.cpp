/*
 * Reads a named style sheet from the ":/style/" resources as UTF-8 text.
 */
#include "PlotStyle.h"

#include <QFile>

QString PlotStyle::loadStyle(const QString &name)
{
    QFile file(QStringLiteral(":/style/") + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
