#pragma once

#include <QObject>
#include <QString>
#include <QTextStream>
#include <cstdint>
#include <memory>

class QFile;

// One plain-text log file per connected controller, every line numbered and
// time-stamped. Lives on the log thread and is driven only by queued signals;
// it answers through fileState (0 opened, 1 not created, 2 line not written).
class LogBackWorker : public QObject
{
    Q_OBJECT

public:
    enum FileState : uint8_t {
        FILE_OPENED = 0,
        FILE_NOT_CREATED = 1,
        MESSAGE_NOT_WRITTEN = 2,
    };

    explicit LogBackWorker(QObject *parent = nullptr);
    ~LogBackWorker() override;

    // Call only on the worker's thread.
    bool isFileOpened() const;
    QString filePath() const;

public Q_SLOTS:
    void createFile(QString logDirectory, QString deviceSerialNumber);
    void writeMessage(QString logMsg);
    void closeFile();

Q_SIGNALS:
    void fileState(uint8_t state);

private:
    std::unique_ptr<QFile> m_file;
    // Made with each file on this worker's thread: a stream made on another
    // thread flushes from there when its file closes. After m_file, so it
    // flushes into the file and goes before it.
    std::unique_ptr<QTextStream> m_stream;
    uint32_t m_lineNumber = 0;
};
