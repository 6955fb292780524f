/*
 * Stores motor parameter sets in one SQLite table keyed by motor name, in a file under the data
 * folder or in memory. The column names, types and constraints are parallel lists in the order of
 * the Column enum, and every statement is built from those lists. The enum therefore indexes the
 * lists, the bound placeholders and the selected columns alike. Writes go through one INSERT OR
 * REPLACE with named placeholders; bulk import, the write probe and batch reads wrap it in
 * transactions. findMotor matches a motor by its four float parameters inside an immediate write
 * transaction, then returns an existing name or stores the motor under a free one.
 */
#include "DbManager.h"

#include "base/Log.h"

#include <QDateTime>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Column order is the table's: name, rs, ls_d, ls_q, rated_flux, k_p, k_i,
// max_voltage, max_frequency, max_current, pole_pairs, max_res_current, datetime.
enum Column {
    // Each value indexes m_columnNames, m_columnTypes and m_columnConstraints; reordering the enum
    // without those lists would bind values to the wrong columns.
    COL_NAME = 0,
    COL_RS,
    COL_LS_D,
    COL_LS_Q,
    COL_RATED_FLUX,
    COL_K_P,
    COL_K_I,
    COL_MAX_VOLTAGE,
    COL_MAX_FREQUENCY,
    COL_MAX_CURRENT,
    COL_POLE_PAIRS,
    COL_MAX_RES_CURRENT,
    COL_DATETIME,
    // Thirteen columns, COL_NAME through COL_DATETIME.
    COL_COUNT
};

// Floats go in as doubles: the widening is exact, so equality in the
// find-or-add query is equality of the single-precision values.
QVariant realValue(float value)
{
    return QVariant(double(value));
}

void bindMotor(QSqlQuery &query, const QStringList &columns, const QString &name,
               const QString &dateTime, const MOTOR_TOTAL &m)
{
    // Placeholders are ":" plus the column name, as insertStatement writes them.
    auto bind = [&](int column, const QVariant &value) {
        query.bindValue(QLatin1Char(':') + columns.at(column), value);
    };
    bind(COL_NAME, name);
    bind(COL_RS, realValue(m.Rs));
    bind(COL_LS_D, realValue(m.Ls_d));
    bind(COL_LS_Q, realValue(m.Ls_q));
    bind(COL_RATED_FLUX, realValue(m.Flux));
    // k_p and k_i are stored as 0; readMotorRow only requires them to be non-null.
    bind(COL_K_P, 0);
    bind(COL_K_I, 0);
    // Integer fields are widened to int here; readMotorRow narrows them back to their field
    // widths.
    bind(COL_MAX_VOLTAGE, int(m.voltage_scale));
    bind(COL_MAX_FREQUENCY, int(m.maxFrequency));
    bind(COL_MAX_CURRENT, int(m.maxMotorCurrent));
    bind(COL_POLE_PAIRS, int(m.polePairs));
    bind(COL_MAX_RES_CURRENT, int(m.indResCurrent));
    bind(COL_DATETIME, dateTime);
}

} // namespace

DbManager::DbManager(QObject *parent, QString dataDirectory, Storage storage)
    : QObject(parent),
      m_columnNames({"name", "rs", "ls_d", "ls_q", "rated_flux", "k_p", "k_i", "max_voltage",
                     "max_frequency", "max_current", "pole_pairs", "max_res_current", "datetime"}),
      m_columnTypes({"TEXT", "REAL", "REAL", "REAL", "REAL", "INTEGER", "INTEGER", "INTEGER",
                     "INTEGER", "INTEGER", "INTEGER", "INTEGER", "TEXT"}),
      m_columnConstraints({"UNIQUE", "", "", "", "", "", "", "", "", "", "", "", ""}),
      m_tableName(QStringLiteral("motors"))
{
    zrkLog("DB_MAN:") << dataDirectory;

    // The file is named by its absolute path rather than by changing the
    // process's current directory, which every thread shares.
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    // ":memory:" gives a private database for this connection, with nothing written to disk.
    m_db.setDatabaseName(storage == Storage::Memory
                             ? QStringLiteral(":memory:")
                             : QDir(dataDirectory).absoluteFilePath(QLatin1String(DATABASE_FILE)));
    // Several processes may use one library at once (a bench of controllers):
    // a statement waits for another's write instead of failing at once.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BUSY_TIMEOUT_MS));
    // A failed open is only logged; construction goes on, and canStore reports it through isOpen.
    if (m_db.open())
        zrkLog("DB_MAN:") << "Database: connection ok";
    else
        zrkLog("DB_MAN:") << "Error: connection with database fail";

    const QString create = createTableStatement();
    zrkLog("DB_MAN:") << create;
    QSqlQuery createQuery(m_db);
    // The result is not checked; IF NOT EXISTS leaves an existing table as it is, whatever its
    // columns.
    createQuery.exec(create);

    // Databases from before the date column gain it here; on newer ones the
    // statement fails because the column exists.
    const QString migrate = QStringLiteral("ALTER TABLE ") + m_tableName +
                            QStringLiteral(" ADD COLUMN ") + m_columnNames.at(COL_DATETIME) +
                            QLatin1Char(' ') + m_columnTypes.at(COL_DATETIME) + QLatin1Char(';');
    zrkLog("DB_MAN:") << migrate;
    QSqlQuery migrateQuery(m_db);
    // Its failure on a table that already has the column is expected and ignored.
    migrateQuery.exec(migrate);
}

DbManager::~DbManager()
{
    // Read before m_db is reset, since the name is needed for removeDatabase.
    const QString connection = m_db.connectionName();
    m_db.close();
    // The handle is released before removeDatabase, which otherwise warns that the connection is
    // still in use.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection);
}

QString DbManager::createTableStatement() const
{
    // Yields "CREATE TABLE IF NOT EXISTS motors (name TEXT UNIQUE,rs REAL ,...,datetime TEXT
    // ,PRIMARY KEY (name));": every column ends with a comma because the key clause follows.
    QString statement =
        QStringLiteral("CREATE TABLE IF NOT EXISTS ") + m_tableName + QStringLiteral(" (");
    for (int i = 0; i < m_columnNames.size(); ++i) {
        statement += m_columnNames.at(i) + QLatin1Char(' ') + m_columnTypes.at(i) +
                     QLatin1Char(' ') + m_columnConstraints.at(i) + QLatin1Char(',');
    }
    statement +=
        QStringLiteral("PRIMARY KEY (") + m_columnNames.at(COL_NAME) + QStringLiteral("));");
    return statement;
}

QString DbManager::insertStatement() const
{
    QStringList placeholders;
    for (const QString &column : m_columnNames)
        placeholders << QLatin1Char(':') + column;
    // Because name is the primary key, a row with an existing name replaces that row rather than
    // failing.
    return QStringLiteral("INSERT OR REPLACE INTO ") + m_tableName + QStringLiteral(" (") +
           m_columnNames.join(QLatin1Char(',')) + QStringLiteral(") VALUES (") +
           placeholders.join(QLatin1Char(',')) + QLatin1Char(')');
}

QString DbManager::selectParamsStatement() const
{
    // mid(COL_RS) selects rs through datetime, so result column i holds enum column i + 1;
    // readMotorRow relies on this offset.
    return QStringLiteral("SELECT ") + m_columnNames.mid(COL_RS).join(QLatin1Char(',')) +
           QStringLiteral(" FROM ") + m_tableName + QStringLiteral(" WHERE ") +
           m_columnNames.at(COL_NAME) + QStringLiteral(" = :") + m_columnNames.at(COL_NAME);
}

QString DbManager::currentDateTime()
{
    // Local time to the second, the format stored in the datetime column.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

bool DbManager::addMotor(QString name, QString dateTime, MOTOR_TOTAL *motorParams)
{
    // A null motor returns false without touching the database.
    if (!motorParams)
        return false;
    const QString statement = insertStatement();
    QSqlQuery query(m_db);
    // The prepare result is not checked; a failed prepare makes exec fail, which is logged.
    query.prepare(statement);
    bindMotor(query, m_columnNames, name, dateTime, *motorParams);
    zrkLog("DB_MAN:") << statement;
    if (!query.exec()) {
        zrkLog("DB_MAN:") << query.lastError().text();
        return false;
    }
    return true;
}

bool DbManager::addMotors(const QVector<LibraryMotor> &motors, bool removeOthers)
{
    // All rows are written or none.
    if (!m_db.transaction()) {
        zrkLog("DB_MAN:") << m_db.lastError().text();
        return false;
    }

    // Each failure rolls back, so a partial import or an emptied table is never committed.
    auto fail = [this](const QSqlQuery &query) {
        zrkLog("DB_MAN:") << query.lastError().text();
        m_db.rollback();
        return false;
    };

    // With removeOthers the delete and the inserts commit together, so the library's contents are
    // swapped in one step.
    if (removeOthers) {
        const QString remove = QStringLiteral("DELETE FROM ") + m_tableName;
        zrkLog("DB_MAN:") << remove;
        QSqlQuery query(m_db);
        if (!query.prepare(remove) || !query.exec())
            return fail(query);
    }

    // One prepared statement for every row: the bulk of an import's time.
    const QString statement = insertStatement();
    zrkLog("DB_MAN:") << statement;
    QSqlQuery query(m_db);
    if (!query.prepare(statement))
        return fail(query);
    for (const LibraryMotor &entry : motors) {
        // All thirteen placeholders are bound again for each row, so nothing carries over from the
        // row before; a name repeated in motors leaves its last entry.
        bindMotor(query, m_columnNames, entry.name, entry.dateTime, entry.motor);
        if (!query.exec())
            return fail(query);
    }
    // Releases the statement's state before the commit.
    query.finish();

    if (!m_db.commit()) {
        zrkLog("DB_MAN:") << m_db.lastError().text();
        m_db.rollback();
        return false;
    }
    return true;
}

bool DbManager::canStore()
{
    // A row written and taken back: an unopened, unreadable or read-only
    // library fails here as a real store would.
    if (!m_db.isOpen() || !m_db.transaction())
        return false;
    QSqlQuery query(m_db);
    bool ok = query.prepare(insertStatement());
    if (ok) {
        // A zeroed motor under a name holding newlines, with an empty date.
        bindMotor(query, m_columnNames, QStringLiteral("\n probe \n"), QString(), MOTOR_TOTAL{});
        ok = query.exec();
    }
    if (!ok)
        zrkLog("DB_MAN:") << query.lastError().text();
    query.finish();
    // Rolled back whether the insert worked or not, so the probe row is never kept.
    m_db.rollback();
    return ok;
}

bool DbManager::getMotorParams(QString motorName, MOTOR_TOTAL *motorParams)
{
    const QString statement = selectParamsStatement();
    QSqlQuery query(m_db);
    // The prepare result is not checked; a failed prepare makes readMotorRow return false.
    query.prepare(statement);
    zrkLog("DB_MAN:") << statement;
    return readMotorRow(query, motorName, motorParams);
}

bool DbManager::getMotorsParams(const QStringList &names, QVector<MOTOR_TOTAL> *motors)
{
    if (!motors)
        return false;
    // One read transaction and one prepared statement instead of a lock and a
    // parse per motor.
    if (!m_db.transaction())
        return false;
    const QString statement = selectParamsStatement();
    zrkLog("DB_MAN:") << statement;
    QSqlQuery query(m_db);
    bool ok = query.prepare(statement);
    motors->clear();
    // On failure motors keeps the rows read before the failing name, in the order of names; a name
    // with no row stops the loop.
    motors->reserve(names.size());
    for (int i = 0; ok && i < names.size(); ++i) {
        MOTOR_TOTAL m{};
        ok = readMotorRow(query, names.at(i), &m);
        if (ok)
            motors->append(m);
    }
    query.finish();
    // Committed even after a failure, since this transaction only read.
    m_db.commit();
    return ok;
}

bool DbManager::readMotorRow(QSqlQuery &query, const QString &name, MOTOR_TOTAL *motorParams)
{
    // Rebinding the name lets one prepared query serve every call.
    query.bindValue(QLatin1Char(':') + m_columnNames.at(COL_NAME), name);
    // A name with no row returns false and leaves motorParams untouched.
    if (!query.exec() || !query.next())
        return false;

    // Selected columns start at rs: index = column - 1.
    for (int column = COL_RS; column <= COL_K_I; ++column) {
        if (query.value(column - 1).isNull())
            return false;
    }
    // A null output is checked only after the query has run.
    if (!motorParams)
        return false;

    zrkLog("DB_MAN:") << "Inside read databse";
    MOTOR_TOTAL m{};
    m.Rs = float(query.value(COL_RS - 1).toDouble());
    m.Ls_d = float(query.value(COL_LS_D - 1).toDouble());
    m.Ls_q = float(query.value(COL_LS_Q - 1).toDouble());
    m.Flux = float(query.value(COL_RATED_FLUX - 1).toDouble());
    m.voltage_scale = uint16_t(query.value(COL_MAX_VOLTAGE - 1).toUInt());
    m.maxFrequency = uint16_t(query.value(COL_MAX_FREQUENCY - 1).toUInt());
    m.maxMotorCurrent = uint16_t(query.value(COL_MAX_CURRENT - 1).toUInt());
    m.polePairs = uint8_t(query.value(COL_POLE_PAIRS - 1).toUInt());
    // Masked to 12 bits: a stored 5000 becomes 5000 & 4095 = 904.
    m.indResCurrent = query.value(COL_MAX_RES_CURRENT - 1).toUInt() & 0xFFF;
    m.validData = 3;
    m.idCurrent = m.indResCurrent;
    // Integer division: a maxFrequency of 400 gives 20; 6000 gives 300, which the mask turns into
    // 44.
    m.fluxFrequency = (m.maxFrequency / 20) & 0xFF;
    *motorParams = m;
    return true;
}

bool DbManager::renameMotor(QString oldMotorName, QString newMotorName)
{
    QSqlQuery query(m_db);
    // Renaming onto a name already in the table fails on the unique key; renaming a name that is
    // not there succeeds and changes nothing.
    query.prepare(QStringLiteral("UPDATE ") + m_tableName + QStringLiteral(" SET ") +
                  m_columnNames.at(COL_NAME) + QStringLiteral(" = :new WHERE ") +
                  m_columnNames.at(COL_NAME) + QStringLiteral(" = :old;"));
    query.bindValue(QStringLiteral(":new"), newMotorName);
    query.bindValue(QStringLiteral(":old"), oldMotorName);
    return query.exec();
}

bool DbManager::removeMotor(QString motorName)
{
    const QString statement = QStringLiteral("DELETE FROM ") + m_tableName +
                              QStringLiteral(" WHERE ") + m_columnNames.at(COL_NAME) +
                              QStringLiteral(" = :") + m_columnNames.at(COL_NAME) +
                              QLatin1Char(';');
    QSqlQuery query(m_db);
    query.prepare(statement);
    zrkLog("DB_MAN:") << statement;
    query.bindValue(QLatin1Char(':') + m_columnNames.at(COL_NAME), motorName);
    // Removing a name that is not there still succeeds.
    return query.exec();
}

bool DbManager::removeAllMotor()
{
    const QString statement = QStringLiteral("DELETE FROM ") + m_tableName;
    QSqlQuery query(m_db);
    query.prepare(statement);
    zrkLog("DB_MAN:") << statement;
    return query.exec();
}

bool DbManager::getAllMotors(QStringList *names, QStringList *dates)
{
    QSqlQuery query(m_db);
    // Rows come sorted by name; either output list may be null to skip it, and a null date reads
    // as an empty string.
    if (!query.exec(QStringLiteral("SELECT ") + m_columnNames.at(COL_NAME) + QLatin1Char(',') +
                    m_columnNames.at(COL_DATETIME) + QStringLiteral(" FROM ") + m_tableName +
                    QStringLiteral(" ORDER BY ") + m_columnNames.at(COL_NAME)))
        return false;
    while (query.next()) {
        if (names)
            names->append(query.value(0).toString());
        if (dates)
            dates->append(query.value(1).toString());
    }
    return true;
}

// Returns false only when the query fails, leaving *exists untouched; exists must not be null.
bool DbManager::motorExists(const QString &name, bool *exists)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT ") + m_columnNames.at(COL_NAME) +
                  QStringLiteral(" FROM ") + m_tableName + QStringLiteral(" WHERE ") +
                  m_columnNames.at(COL_NAME) + QStringLiteral(" = :") + m_columnNames.at(COL_NAME));
    query.bindValue(QLatin1Char(':') + m_columnNames.at(COL_NAME), name);
    if (!query.exec())
        return false;
    *exists = query.next();
    return true;
}

QString DbManager::numberedName(const QString &name, int n)
{
    // "Pump" and 2 give "Pump (2)".
    return name + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
}

QString DbManager::keptAsText(const QString &askedName, const QString &libraryName)
{
    // Empty text means there is nothing to report: a name is missing, or the motor kept the name
    // it asked for.
    if (askedName.isEmpty() || libraryName.isEmpty() || askedName == libraryName)
        return QString();
    return tr("The library holds another motor named \"%1\": this motor is kept as \"%2\".")
        .arg(askedName, libraryName);
}

QString DbManager::findMotor(MOTOR_TOTAL *motorTotal, QString motorName)
{
    if (!motorTotal)
        return QString();
    // The look-up, the free name and the insert in one write transaction,
    // locked before the look-up: another process storing the same motor or
    // taking the same name waits, and then sees what this one stored.
    QSqlQuery begin(m_db);
    // Written as raw SQL so that the write lock is taken at BEGIN itself; a plain BEGIN would take
    // it only at the first write. The connection's busy timeout lets another process's writer wait
    // here.
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        zrkLog("DB_MAN:") << begin.lastError().text();
        return QString();
    }
    const QString name = findMotorInTransaction(motorTotal, motorName);
    QSqlQuery end(m_db);
    // An empty name means nothing was found or stored, so the transaction is rolled back; a failed
    // COMMIT also rolls back and returns empty.
    if (name.isEmpty() || !end.exec(QStringLiteral("COMMIT"))) {
        if (!name.isEmpty())
            zrkLog("DB_MAN:") << end.lastError().text();
        QSqlQuery rollback(m_db);
        rollback.exec(QStringLiteral("ROLLBACK"));
        return QString();
    }
    return name;
}

QString DbManager::findMotorInTransaction(MOTOR_TOTAL *motorTotal, const QString &motorName)
{
    QSqlQuery query(m_db);
    // Exact equality on the four float parameters; realValue binds them as the same doubles the
    // inserts stored.
    query.prepare(QStringLiteral("SELECT ") + m_columnNames.at(COL_NAME) +
                  QStringLiteral(" FROM ") + m_tableName + QStringLiteral(" WHERE ") +
                  m_columnNames.at(COL_RS) + QStringLiteral(" = :") + m_columnNames.at(COL_RS) +
                  QStringLiteral(" AND ") + m_columnNames.at(COL_LS_D) + QStringLiteral(" = :") +
                  m_columnNames.at(COL_LS_D) + QStringLiteral(" AND ") +
                  m_columnNames.at(COL_LS_Q) + QStringLiteral(" = :") + m_columnNames.at(COL_LS_Q) +
                  QStringLiteral(" AND ") + m_columnNames.at(COL_RATED_FLUX) +
                  QStringLiteral(" = :") + m_columnNames.at(COL_RATED_FLUX));
    query.bindValue(QLatin1Char(':') + m_columnNames.at(COL_RS), realValue(motorTotal->Rs));
    query.bindValue(QLatin1Char(':') + m_columnNames.at(COL_LS_D), realValue(motorTotal->Ls_d));
    query.bindValue(QLatin1Char(':') + m_columnNames.at(COL_LS_Q), realValue(motorTotal->Ls_q));
    query.bindValue(QLatin1Char(':') + m_columnNames.at(COL_RATED_FLUX),
                    realValue(motorTotal->Flux));
    if (!query.exec())
        return QString();

    QStringList matches;
    // Every name with the same four values, in no specified order.
    while (query.next())
        matches << query.value(0).toString();
    query.finish();
    // One timestamp for whichever row this call adds.
    const QString now = currentDateTime();

    // Without a name, an existing match is returned and nothing is written.
    if (!matches.isEmpty() && motorName.isEmpty())
        return matches.last();

    if (!motorName.isEmpty()) {
        // The asked name already holds these parameters, so it is reused without a write.
        if (matches.contains(motorName))
            return motorName;
        // A stored motor with other parameters keeps its name: the new one
        // takes the next free "NAME (n)", or the one it was given before.
        for (int n = 1; n <= 65535; ++n) {
            // n = 1 is the bare name, so the tries run "Pump", "Pump (2)", "Pump (3)"; a numbered
            // name that already holds these parameters is returned as it is.
            const QString name = n == 1 ? motorName : numberedName(motorName, n);
            if (matches.contains(name))
                return name;
            bool exists = true;
            // A failed look-up returns empty, which makes findMotor roll back.
            if (!motorExists(name, &exists))
                return QString();
            if (exists)
                continue;
            // The first free name receives the motor with the current time.
            return addMotor(name, now, motorTotal) ? name : QString();
        }
        return QString();
    }

    // Without a name and without a match, the motor takes UNKNOWN_MOTOR plus the first free number
    // from 1; a failed look-up or insert moves on to the next number.
    for (int n = 1; n <= 65534; ++n) {
        const QString name = QLatin1String(UNKNOWN_MOTOR) + QString::number(n);
        bool exists = true;
        // A failed look-up counts as taken: never overwrite a motor unseen.
        if (!motorExists(name, &exists) || exists)
            continue;
        if (addMotor(name, now, motorTotal))
            return name;
    }
    // Returned when no number from 1 to 65534 could be stored; nothing is written under this name.
    return QLatin1String(UNKNOWN_MOTOR) + QString::number(65535);
}
