/*
 * Writes a byte array to a path in one go: straight into an existing target that is not a regular
 * file, otherwise through QSaveFile so the old file is replaced only once the new content is
 * complete; on failure it returns false with the reason in *error.
 */
#include "OutputFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace OutputFile {

bool isStream(const QString &path)
{
    const QFileInfo info(path); // follows links: /dev/stdout names a pipe or a terminal
    return info.exists() && !info.isFile() && !info.isDir();
}

bool write(const QString &path, const QByteArray &data, QString *error)
{
    if (isStream(path)) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
            out.write(data) != data.size()) {
            *error = out.errorString();
            return false;
        }
        out.close();
        return true;
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = out.errorString();
        return false;
    }
    if (out.write(data) != data.size()) {
        *error = out.errorString();
        // After cancelWriting, commit discards the temporary file and leaves the old file
        // untouched.
        out.cancelWriting();
        out.commit();
        return false;
    }
    if (!out.commit()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

} // namespace OutputFile
