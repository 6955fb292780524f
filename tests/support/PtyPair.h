#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// A pseudo-terminal for tests: the code under test opens slavePath() as a
// serial port, the test reads and writes the master side. The slave path
// exists from open() until close(), like a plugged adapter. The test keeps its
// own handle on the slave so that the master never sees a hang-up between two
// opens of the port.
class PtyPair : public QObject
{
    Q_OBJECT

public:
    explicit PtyPair(QObject *parent = nullptr);
    ~PtyPair() override;

    bool open(QString *error = nullptr);
    void close();
    bool isOpen() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }

    // Writes everything (the master is non-blocking; a full buffer is retried).
    bool write(const QByteArray &bytes);
    // Everything received from the slave side so far.
    QByteArray received() const { return m_received; }
    QByteArray takeReceived();

Q_SIGNALS:
    void dataReceived(QByteArray bytes);

private:
    void readMaster();

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_received;
};
