#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// One serial port as discovery sees it. Besides the system's ports this also
// describes pseudo-terminals and ports named on the command line, which the
// framework's port info cannot (no enumeration, no USB serial number).
struct PortRecord
{
    QString portName;       // what QSerialPort is given and the window shows
    QString systemLocation; // device path
    QString serialNumber;   // USB serial number; "AE..." marks the maker's adapter
    QString description;
    QString manufacturer;
};

Q_DECLARE_METATYPE(PortRecord)

// The ports the tool may use: the system's serial ports plus extra ports
// registered by path (command line, in-process simulator). An extra port is
// listed only while its path exists, so it appears and vanishes like a plugged
// adapter. Thread-safe.
class PortLister
{
public:
    static QList<PortRecord> availablePorts();

    static void addExtraPort(const QString &path, const QString &serialNumber,
                             const QString &description = QString());
    static void removeExtraPort(const QString &path);
    static void clearExtraPorts();

    // Changes whenever the registered ports or the system-port switch change.
    static quint64 generation();
    // Paths of the registered ports that exist now (one stat each).
    static QStringList presentExtraPorts();

    // Tests turn the machine's own ports off so that port tables stay exact.
    static void setSystemPortsIncluded(bool included);
    static bool systemPortsIncluded();

    // PortRecord and QList<PortRecord> for queued signals.
    static void registerMetaTypes();
};
