#pragma once

#include "device/DeviceTypes.h"

#include <QObject>
#include <QString>
#include <QVector>
#include <cstdint>

// Records telemetry samples with their arrival time into CSV files
// ("samples_<ms>.csv") in blocks of 300. Lives on the storage thread and is
// driven only by queued signals. Whether it records is the "record_telemetry"
// setting of zrkman.ini, off unless the operator switched it on.
class StorageBackWorker : public QObject
{
    Q_OBJECT

public:
    static constexpr int BLOCK_SIZE = 300;
    static constexpr const char *SETTING_KEY = "record_telemetry";

    explicit StorageBackWorker(const QString &recordDirectory, QObject *parent = nullptr);
    ~StorageBackWorker() override; // writes what is still buffered

    // Call only on the worker's thread (or before it is moved there).
    bool isRecording() const { return m_recording; }
    QString recordDirectory() const { return m_recordDirectory; }
    QString fileName() const { return m_fileName; }
    // The first block that could not be written, with the system's reason;
    // empty while every block went to its file.
    QString writeError() const { return m_writeError; }

public Q_SLOTS:
    void addSample(ONLINE_QUANTS_S sample);
    void changeFile();
    // Switches recording and, unless remember is false (a one-off recording),
    // remembers the choice in zrkman.ini; switching off writes the samples
    // still buffered.
    void setRecording(bool on, bool remember = true);
    // Writes every buffered sample to the current file.
    void flush();
    // Emits recordingState now.
    void reportRecordingState();

Q_SIGNALS:
    // Whether samples are written, and the file they go to (empty before the
    // first run names one).
    void recordingState(bool recording, QString filePath);

private:
    void saveToFile(uint32_t buffer);
    void chooseFileName();

    QVector<ONLINE_QUANTS_S> m_samples[2];
    QVector<uint64_t> m_times[2];
    bool m_fileNamed = false;
    uint32_t m_activeBuffer = 0;
    QString m_fileName = QStringLiteral("init");
    QString m_recordDirectory;
    bool m_recording = false;
    QString m_writeError;
    int64_t m_lastNameMs = 0;
};
