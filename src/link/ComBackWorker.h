#pragma once

#include <QMetaType>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <mutex>

// Why a port could not be opened, in the terms the operator can act on.
struct PortFailure
{
    enum Kind : int {
        None = 0,
        PermissionDenied, // the user may not open the device node
        InUse,            // another program holds the port
        Other,            // anything else; systemText says what
    };

    Kind kind = None;
    QString portName;
    QString systemText;  // the framework's error text
    QString deviceGroup; // group owning the device node, when it could be read

    bool isFailure() const { return kind != None; }
    bool operator==(const PortFailure &o) const
    {
        return kind == o.kind && portName == o.portName && systemText == o.systemText &&
               deviceGroup == o.deviceGroup;
    }
    bool operator!=(const PortFailure &o) const { return !(*this == o); }

    // Sorts a failed open. QSerialPort reports a denied device node, a port
    // locked by another program and (on Windows) a port opened elsewhere all
    // as PermissionError, so the device node's access rights decide.
    static PortFailure fromOpenError(const QString &portName, QSerialPort::SerialPortError error,
                                     const QString &errorString);
    // "/dev/ttyUSB0" for "ttyUSB0"; paths stay as they are.
    static QString systemLocationOf(const QString &portName);
};

Q_DECLARE_METATYPE(PortFailure)

// One readiness check: opens the chosen port once on its own thread and says
// whether that worked. Created per check and deleted when its thread ends.
class ComBackWorker : public QObject
{
    Q_OBJECT

public:
    static constexpr qint32 BAUD_RATE = 250000;

    explicit ComBackWorker(QObject *parent = nullptr);

    // Why the last check failed; read by the requester on comPortReadiness(false).
    // Guarded by a plain mutex, so the hand-over is visible to thread checkers.
    PortFailure failure() const;

public Q_SLOTS:
    void checkComportReadiness(QString portName);

Q_SIGNALS:
    void comPortReadiness(bool isReady);

private:
    mutable std::mutex m_mutex;
    PortFailure m_failure;
};
