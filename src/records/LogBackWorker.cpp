#include "LogBackWorker.h"

#include "base/Log.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTime>

namespace {
// The serial text becomes part of a path: keep it a plain name.
QString safeNamePart(QString text)
{
    for (QChar &c : text) {
        if (!c.isLetterOrNumber())
            c = QLatin1Char('_');
    }
    return text;
}
} // namespace

LogBackWorker::LogBackWorker(QObject *parent) : QObject(parent) {}

LogBackWorker::~LogBackWorker() = default;

bool LogBackWorker::isFileOpened() const
{
    return m_file && m_file->isOpen();
}

QString LogBackWorker::filePath() const
{
    return m_file ? m_file->fileName() : QString();
}

void LogBackWorker::createFile(QString logDirectory, QString deviceSerialNumber)
{
    const QString name =
        safeNamePart(deviceSerialNumber) + QLatin1Char('_') +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")) +
        QStringLiteral(".log");

    // An absolute path rather than a change of the current directory, which
    // every thread of the process shares.
    m_stream.reset();
    m_file = std::make_unique<QFile>(QDir(logDirectory).absoluteFilePath(name));
    zrkLog("LOG_BACK_WORKER:") << "OPen file type in start:" << m_file.get() << m_file->fileName();

    // Append: the same controller found again within the same second gets the
    // same name, and its earlier lines must not be overwritten.
    if (!m_file->open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text)) {
        Q_EMIT fileState(FILE_NOT_CREATED);
        return;
    }

    m_stream = std::make_unique<QTextStream>(m_file.get());
    m_lineNumber = 0;
    writeMessage(QStringLiteral("Date ") +
                 QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
    zrkLog("LOG_BACK_WORKER:") << "File open";
    Q_EMIT fileState(FILE_OPENED);
}

void LogBackWorker::writeMessage(QString logMsg)
{
    if (!isFileOpened() || !m_stream) {
        Q_EMIT fileState(MESSAGE_NOT_WRITTEN);
        return;
    }
    *m_stream << "N " << m_lineNumber++ << ", T "
              << QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) << ", M " << logMsg
              << '\n';
    // Every line on disk when the call returns: a crash must not eat the log.
    m_stream->flush();
    if (m_stream->status() != QTextStream::Ok) {
        m_stream->resetStatus();
        Q_EMIT fileState(MESSAGE_NOT_WRITTEN);
    }
}

void LogBackWorker::closeFile()
{
    // The file stays open until the next controller's file replaces it, so
    // lines written while the motor runs still reach it.
}
