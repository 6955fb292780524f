#pragma once

#include "device/DeviceTypes.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

class QSqlQuery;

// The motor library: one SQLite table of identified motors, on the default
// connection. Lives on the GUI thread together with its callers; the
// connection must not be used from any other thread.
class DbManager : public QObject
{
    Q_OBJECT

public:
    // One library row as a library file carries it.
    struct LibraryMotor
    {
        QString name;
        QString dateTime;
        MOTOR_TOTAL motor;
    };

    static constexpr const char *DATABASE_FILE = "ZRK_data.db";
    static constexpr const char *UNKNOWN_MOTOR = "Unknown motor ";
    // How long a statement waits for another process's write to end.
    static constexpr int BUSY_TIMEOUT_MS = 10000;

    // Memory: the library lives in this object only and no file is touched
    // (dataDirectory is not used); for checks that run it many times a second.
    enum class Storage { File, Memory };

    DbManager(QObject *parent, QString dataDirectory, Storage storage = Storage::File);
    ~DbManager() override;

    bool isOpen() const { return m_db.isOpen(); }
    QString databaseFile() const { return m_db.databaseName(); }

    bool addMotor(QString name, QString dateTime, MOTOR_TOTAL *motorParams);
    // Whether a motor can be stored now; the library is left as it was.
    bool canStore();
    bool getAllMotors(QStringList *names, QStringList *dates);

    // Stores all motors in one transaction, after removing every other motor
    // when removeOthers is set: either all of it happens or nothing does.
    bool addMotors(const QVector<LibraryMotor> &motors, bool removeOthers);

    // Reads the named motors in order, as getMotorParams does, within one read
    // transaction; false when any of them cannot be read.
    bool getMotorsParams(const QStringList &names, QVector<MOTOR_TOTAL> *motors);

    // "yyyy-MM-dd hh:mm:ss", local time
    static QString currentDateTime();
    // "NAME (n)": where a motor goes whose name another motor holds.
    static QString numberedName(const QString &name, int n);
    // The operator's note when findMotor kept a motor under another name than
    // the one asked for; empty when it did not.
    static QString keptAsText(const QString &askedName, const QString &libraryName);

public Q_SLOTS:
    bool getMotorParams(QString motorName, MOTOR_TOTAL *motorParams);
    bool renameMotor(QString oldMotorName, QString newMotorName);
    bool removeMotor(QString motorName);
    bool removeAllMotor();
    // The library's name for a motor with these identified parameters: a
    // matching motor's, else the motor is stored under motorName, or under
    // "motorName (n)" when another motor holds that name (never replaced).
    // Null when the library cannot be read or written.
    QString findMotor(MOTOR_TOTAL *motorTotal, QString motorName = QString());

private:
    QString findMotorInTransaction(MOTOR_TOTAL *motorTotal, const QString &motorName);
    QString createTableStatement() const;
    QString insertStatement() const;
    QString selectParamsStatement() const;
    bool readMotorRow(QSqlQuery &query, const QString &name, MOTOR_TOTAL *motorParams);
    bool motorExists(const QString &name, bool *exists);

    QSqlDatabase m_db;
    const QStringList m_columnNames;
    const QStringList m_columnTypes;
    const QStringList m_columnConstraints;
    const QString m_tableName;
};
