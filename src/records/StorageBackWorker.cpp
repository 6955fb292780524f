/*
 * Buffers telemetry samples with their arrival times in two alternating buffers while recording is
 * on. When the active buffer reaches 300, appending switches to the other one and the full one is
 * appended as CSV lines to the current file. The file is named on the first recorded sample or on
 * changeFile. flush writes whatever remains before a new file is chosen, when recording stops and
 * on destruction, and the recording switch is read from and saved to the settings file.
 */
#include "StorageBackWorker.h"

#include "base/AppPaths.h"
#include "base/Log.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <algorithm>

namespace {
void appendNumber(QByteArray &line, float value)
{
    // Six significant digits in %g style, so large or small values may come out with an exponent.
    line += QByteArray::number(double(value), 'g', 6);
}
} // namespace

StorageBackWorker::StorageBackWorker(const QString &recordDirectory, QObject *parent)
    : QObject(parent), m_recordDirectory(recordDirectory)
{
    // Both buffers can take a full block without reallocating.
    for (int b = 0; b < 2; ++b) {
        m_samples[b].reserve(BLOCK_SIZE);
        m_times[b].reserve(BLOCK_SIZE);
    }
    const QSettings settings(AppPaths::settingsFile(), QSettings::IniFormat);
    m_recording = settings.value(QLatin1String(SETTING_KEY), false).toBool();
    zrkLog("STORAGE_BACK_WORKER:") << "Init storage";
}

StorageBackWorker::~StorageBackWorker()
{
    // Runs on the storage thread when it finishes: the last partial block
    // would otherwise be lost when the tool closes.
    flush();
}

void StorageBackWorker::addSample(ONLINE_QUANTS_S sample)
{
    if (!m_recording)
        return;
    // Named before the first sample is stored, so no block ever lands in "init".
    if (!m_fileNamed)
        chooseFileName();

    // The buffer is switched before writing, so the next sample goes to the other, emptied buffer.
    const uint32_t full = m_activeBuffer;
    m_times[full].append(uint64_t(QDateTime::currentMSecsSinceEpoch()));
    m_samples[full].append(sample);
    if (m_samples[full].size() >= BLOCK_SIZE) {
        m_activeBuffer = 1 - full;
        saveToFile(full);
    }
}

void StorageBackWorker::changeFile()
{
    // What is still buffered belongs to the run that just ended.
    if (m_fileNamed)
        flush();
    chooseFileName();
}

void StorageBackWorker::setRecording(bool on, bool remember)
{
    if (!on)
        flush();
    m_recording = on;
    // A one-off change is neither saved nor reported through recordingState.
    if (!remember)
        return;
    QSettings settings(AppPaths::settingsFile(), QSettings::IniFormat);
    settings.setValue(QLatin1String(SETTING_KEY), on);
    reportRecordingState();
}

void StorageBackWorker::reportRecordingState()
{
    const QString path =
        m_fileNamed ? QDir(m_recordDirectory).absoluteFilePath(m_fileName) : QString();
    Q_EMIT recordingState(m_recording, path);
}

void StorageBackWorker::flush()
{
    // The inactive buffer, if anything is left in it, holds the older samples.
    const uint32_t older = 1 - m_activeBuffer;
    // The older buffer goes first, so lines stay in arrival order.
    for (uint32_t buffer : {older, m_activeBuffer}) {
        if (!m_samples[buffer].isEmpty())
            saveToFile(buffer);
    }
}

void StorageBackWorker::chooseFileName()
{
    // Strictly increasing, so that every change really starts a new file.
    const int64_t ms = std::max<int64_t>(QDateTime::currentMSecsSinceEpoch(), m_lastNameMs + 1);
    m_lastNameMs = ms;
    m_fileName = QStringLiteral("samples_") + QString::number(ms) + QStringLiteral(".csv");
    m_fileNamed = true;
    if (m_recording)
        reportRecordingState();
}

void StorageBackWorker::saveToFile(uint32_t buffer)
{
    zrkLog("STORAGE_BACK_WORKER:") << "write now";

    QVector<ONLINE_QUANTS_S> &samples = m_samples[buffer];
    QVector<uint64_t> &times = m_times[buffer];

    // The directory is made on every write, so a folder removed while recording comes back.
    QDir().mkpath(m_recordDirectory);
    QFile file(QDir(m_recordDirectory).absoluteFilePath(m_fileName));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        QByteArray text;
        text.reserve(64 * (samples.size() + 1));
        // Only an empty file gets the header, so appending to an existing file adds data lines
        // only; the reader's header check drops the trailing space.
        if (file.size() == 0)
            text += "Time,Speed,Torque,Is,Vs,Power,Temp \n";
        for (int i = 0; i < samples.size(); ++i) {
            const ONLINE_QUANTS_S &s = samples.at(i);
            text += QByteArray::number(qulonglong(times.at(i)));
            text += ',';
            appendNumber(text, s.speed);
            text += ',';
            appendNumber(text, s.torque);
            text += ',';
            appendNumber(text, s.is);
            text += ',';
            appendNumber(text, s.vs);
            text += ',';
            appendNumber(text, s.power);
            text += ',';
            // Temperature is written as an integer.
            text += QByteArray::number(int(s.temp));
            text += '\n';
        }
        if (file.write(text) != text.size() || !file.flush()) {
            zrkLog("STORAGE_BACK_WORKER:") << "not written:" << file.fileName();
            // Only the first failure is kept; later ones are just logged.
            if (m_writeError.isEmpty())
                m_writeError = file.fileName() + QStringLiteral(": ") + file.errorString();
        }
        file.close();
    } else {
        zrkLog("STORAGE_BACK_WORKER:") << "cannot open" << file.fileName();
        if (m_writeError.isEmpty())
            m_writeError = file.fileName() + QStringLiteral(": ") + file.errorString();
    }
    // Cleared even on failure: recording goes on with the next block.
    samples.clear();
    times.clear();
}
