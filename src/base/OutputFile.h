#pragma once

#include <QByteArray>
#include <QString>

// Writes a whole output file. A regular file (or a new one) is written aside
// and renamed over the old one only once complete; a target that exists and
// is not a regular file (a terminal, a pipe or FIFO, /dev/stdout, /dev/null)
// is written into as it is: renaming over it would replace the device.
namespace OutputFile {

// False with the system's reason in *error.
bool write(const QString &path, const QByteArray &data, QString *error);
// True for an existing target that is not a regular file.
bool isStream(const QString &path);

} // namespace OutputFile
