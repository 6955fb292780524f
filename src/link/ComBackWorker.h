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
    ~ComBackWorker() override;

    // Called by the requester once the answer has arrived: cuts every
    // connection between the two and returns why the check failed. Runs under
    // the worker's lock, which its destructor takes too, so the requester is
    // done with the worker before the worker's thread deletes it (in a way
    // thread checkers can see; Qt's own hand-over is invisible to them).
    PortFailure detachFrom(QObject *requester);

public Q_SLOTS:
    void checkComportReadiness(QString portName);

Q_SIGNALS:
    void comPortReadiness(bool isReady);

private:
    mutable std::mutex m_mutex;
    PortFailure m_failure;
};
