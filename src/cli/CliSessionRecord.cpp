#include "CliSession.h"

#include "CliFormat.h"

#include "app/AppBase.h"
#include "base/AppPaths.h"
#include "base/OutputFile.h"
#include "device/Device.h"
#include "device/PingHelper.h"
#include "records/StorageBackWorker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

void CliSession::startRecord()
{
    m_recordSeconds = m_options.arguments().first().toDouble();
    QString dir =
        QDir(AppPaths::applicationDirectory()).absoluteFilePath(QStringLiteral("ZRK_Records"));
    // Among several controllers recording at once, two files named by the same
    // millisecond would be one: each controller records into a folder of its serial.
    if (m_options.filePerSerial())
        dir += QLatin1Char('/') + AppBase::serialToBase20(m_app->getDevice()->getSerialNumber());
    // Checked before the controller is asked to run: a recording that cannot
    // be kept is not started.
    if (!QDir().mkpath(dir) || !QFileInfo(dir).isDir() || !QFileInfo(dir).isWritable()) {
        fail(CliOptions::EXIT_FAILED, QStringLiteral("The recordings folder %1 cannot be written%2")
                                          .arg(dir, CliFormat::ownedByAnotherUser(dir)));
        return;
    }
    m_storage = std::make_unique<StorageBackWorker>(dir);
    // A one-off recording: the window's own recording setting stays as it is.
    m_storage->setRecording(true, false);
    // One recorder only: the coordinator's own, which follows the window's
    // setting, would write the same samples into a file of the same name.
    m_app->setTelemetryRecording(false, false);
    connect(m_app->getPingHelper(), &PingHelper::addSample, this, [this](ONLINE_QUANTS_S sample) {
        if (!m_recording)
            return;
        m_storage->addSample(sample);
        ++m_samples;
    });
    connect(&m_opTimer, &QTimer::timeout, this, [this] {
        fail(CliOptions::EXIT_FAILED, QStringLiteral("The controller did not start running"));
    });
    m_opTimer.start(5000);
    setPage(3); // the control page: a connected controller is offered to run
    if (m_app->getDevice()->state() == DEVICE_RUNNING)
        beginRecording();
}

void CliSession::beginRecording()
{
    m_opTimer.stop();
    m_storage->changeFile();
    m_recording = true;
    m_out->status(QStringLiteral("Recording for %1 s").arg(m_recordSeconds));
    m_recordTimer.start(int(m_recordSeconds * 1000));
}

void CliSession::endRecording(const QString &failure)
{
    if (!m_recording || m_step == Step::Done)
        return;
    m_recording = false;
    m_recordTimer.stop();
    m_storage->flush();
    QString file = QDir(m_storage->recordDirectory()).absoluteFilePath(m_storage->fileName());
    if (!m_storage->writeError().isEmpty()) {
        m_out->set(QStringLiteral("samples"), double(m_samples));
        fail(CliOptions::EXIT_FAILED,
             QStringLiteral("The recording could not be written: %1").arg(m_storage->writeError()));
        return;
    }
    const QString out = m_options.outFile();
    if (m_samples > 0 && OutputFile::isStream(out)) {
        // A pipe, a terminal or /dev/null is written into, never replaced.
        QFile recorded(file);
        QString error;
        if (!recorded.open(QIODevice::ReadOnly) ||
            !OutputFile::write(out, recorded.readAll(), &error)) {
            fail(CliOptions::EXIT_FAILED,
                 QStringLiteral("The recording cannot be written to %1: %2; it is in %3")
                     .arg(out, error.isEmpty() ? recorded.errorString() : error, file));
            return;
        }
        recorded.remove();
        file = out;
    } else if (m_samples > 0 && !out.isEmpty()) {
        const QString target = QFileInfo(out).absoluteFilePath();
        QFile::remove(target);
        if (!QFile::rename(file, target) && !(QFile::copy(file, target) && QFile::remove(file))) {
            fail(CliOptions::EXIT_FAILED,
                 QStringLiteral("The recording cannot be written to %1; it is in %2")
                     .arg(target, file));
            return;
        }
        file = target;
    }
    m_out->set(QStringLiteral("samples"), double(m_samples));
    if (m_samples == 0) {
        fail(CliOptions::EXIT_FAILED, QStringLiteral("No telemetry samples were received"));
        return;
    }
    m_out->set(QStringLiteral("file"), file);
    m_out->line(QStringLiteral("%1 samples written to %2").arg(m_samples).arg(file));
    if (!failure.isEmpty()) {
        fail(CliOptions::EXIT_FAILED, failure);
        return;
    }
    finish(CliOptions::EXIT_DONE);
}
