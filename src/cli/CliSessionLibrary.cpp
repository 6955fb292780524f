/*
 * Runs the motor library command: it opens the motor database, chooses a subcommand from the first
 * argument (list, export, import, rename, and anything else as remove), and reports the outcome
 * both as text lines and as JSON keys on m_out before finish or fail. The steps run in a fixed
 * order: open the database, refuse a writing subcommand on a library that cannot be stored, then
 * read every motor name and date once. That single read gives the list that requireMotor and every
 * branch below check names against.
 */
#include "CliSession.h"

#include "CliFormat.h"

#include "app/AppBase.h"
#include "base/AppPaths.h"
#include "motors/DbManager.h"
#include "motors/MotorLibraryFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

using namespace CliFormat;

void CliSession::runLibrary()
{
    DbManager db(nullptr, AppPaths::subDirectory(QStringLiteral("ZRK_Db")));
    if (!db.isOpen()) {
        // The message adds whatever ownedByAnotherUser reports about the database file, so a
        // library made by another account is named as the cause.
        fail(CliOptions::EXIT_FAILED,
             QStringLiteral("The motor database cannot be opened: %1%2")
                 .arg(db.databaseFile(), ownedByAnotherUser(db.databaseFile())));
        return;
    }
    const QStringList args = m_options.arguments();
    // The first argument is taken as the subcommand; each branch then reads its own operands from
    // the positions after it.
    const QString sub = args.first();
    // A library left behind by another user (a run with sudo) is named as such
    // before a change is tried on it.
    if (sub != QLatin1String("list") && sub != QLatin1String("export") && !db.canStore()) {
        fail(CliOptions::EXIT_FAILED,
             QStringLiteral("The motor library %1 cannot be written%2")
                 .arg(db.databaseFile(), ownedByAnotherUser(db.databaseFile())));
        return;
    }
    // Parallel lists: the date at index i belongs to the motor name at index i, which the export
    // branch relies on through indexOf.
    QStringList names, dates;
    if (!db.getAllMotors(&names, &dates)) {
        fail(CliOptions::EXIT_FAILED, QStringLiteral("The motor library cannot be read"));
        return;
    }
    // Checks a name against the snapshot read just above. On a miss it reports the failure itself
    // and returns false, so each caller only has to return.
    auto requireMotor = [&](const QString &name) {
        if (names.contains(name))
            return true;
        fail(CliOptions::EXIT_FAILED, QStringLiteral("No motor named %1 in the library").arg(name));
        return false;
    };

    if (sub == QLatin1String("list")) {
        QVector<MOTOR_TOTAL> motors;
        // The parameters come back in the order of names, so motors.at(i) belongs to names.at(i).
        if (!db.getMotorsParams(names, &motors)) {
            fail(CliOptions::EXIT_FAILED, QStringLiteral("The motor library cannot be read"));
            return;
        }
        QJsonArray list;
        for (int i = 0; i < names.size(); ++i) {
            const MOTOR_TOTAL &m = motors.at(i);
            // The maximum current is divided by ten and shown with one decimal, so a stored 125
            // prints as 12.5 A; the JSON below gets the same value.
            m_out->line(QStringLiteral("%1\t%2\tRs %3 ohm, Ls_d %4 H, Ls_q %5 H, flux %6 V/Hz, "
                                       "%7 pole pairs, max current %8 A")
                            .arg(names.at(i), dates.at(i))
                            .arg(double(m.Rs), 0, 'g', 6)
                            .arg(double(m.Ls_d), 0, 'g', 6)
                            .arg(double(m.Ls_q), 0, 'g', 6)
                            .arg(double(m.Flux), 0, 'g', 6)
                            .arg(int(m.polePairs))
                            .arg(double(m.maxMotorCurrent) / 10.0, 0, 'f', 1));
            list.append(
                QJsonObject{{QStringLiteral("name"), names.at(i)},
                            {QStringLiteral("date"), dates.at(i)},
                            {QStringLiteral("rs"), double(m.Rs)},
                            {QStringLiteral("lsD"), double(m.Ls_d)},
                            {QStringLiteral("lsQ"), double(m.Ls_q)},
                            {QStringLiteral("flux"), double(m.Flux)},
                            {QStringLiteral("polePairs"), int(m.polePairs)},
                            {QStringLiteral("maxCurrentA"), double(m.maxMotorCurrent) / 10.0}});
        }
        m_out->set(QStringLiteral("motors"), list);
        finish(CliOptions::EXIT_DONE);
        return;
    }
    if (sub == QLatin1String("export")) {
        const QString file = args.at(1);
        // Operands after the file name are motor names; with none given, the whole library is
        // exported.
        QStringList chosen = args.mid(2);
        QStringList chosenDates;
        if (chosen.isEmpty())
            chosen = names;
        // The first unknown name stops the export. A name given twice is exported twice, with its
        // date looked up each time.
        for (const QString &name : chosen) {
            if (!requireMotor(name))
                return;
            chosenDates << dates.at(names.indexOf(name));
        }
        // This can only be empty when no names were given and the library itself holds none.
        if (chosen.isEmpty()) {
            fail(CliOptions::EXIT_FAILED, QStringLiteral("The motor library is empty"));
            return;
        }
        const MotorLibraryFile::Result r =
            MotorLibraryFile::exportMotors(&db, file, chosen, chosenDates);
        if (!r.ok) {
            fail(CliOptions::EXIT_FAILED, r.message);
            return;
        }
        m_out->line(QStringLiteral("%1 motors written to %2").arg(chosen.size()).arg(file));
        m_out->set(QStringLiteral("file"), QFileInfo(file).absoluteFilePath());
        m_out->set(QStringLiteral("motors"), toJson(chosen));
        finish(CliOptions::EXIT_DONE);
        return;
    }
    if (sub == QLatin1String("import")) {
        const QString file = args.at(1);
        // Whether motors already in the library are replaced is left to importMotors, driven by
        // the overwrite option.
        const MotorLibraryFile::Result r =
            MotorLibraryFile::importMotors(&db, file, m_options.overwrite());
        if (!r.ok) {
            fail(CliOptions::EXIT_FAILED, r.message);
            return;
        }
        QStringList after, afterDates;
        // The library is read again so that the reported count and list include the imported
        // motors.
        db.getAllMotors(&after, &afterDates);
        m_out->line(
            QStringLiteral("%1 imported; the library holds %2 motors").arg(file).arg(after.size()));
        m_out->set(QStringLiteral("file"), QFileInfo(file).absoluteFilePath());
        m_out->set(QStringLiteral("motors"), toJson(after));
        finish(CliOptions::EXIT_DONE);
        return;
    }
    if (sub == QLatin1String("rename")) {
        const QString from = args.at(1);
        const QString to = args.at(2);
        if (!requireMotor(from))
            return;
        // A badly formed new name is a usage error and is rejected before the database is touched.
        // A name already taken is only found out by renameMotor below.
        const QString problem = MotorLibraryFile::nameProblem(to);
        if (!problem.isEmpty()) {
            fail(CliOptions::EXIT_USAGE, problem);
            return;
        }
        if (!db.renameMotor(from, to)) {
            fail(CliOptions::EXIT_FAILED,
                 QCoreApplication::translate("AppBase", "This name exists or is not valid"));
            return;
        }
        m_out->line(QStringLiteral("%1 renamed to %2").arg(from, to));
        m_out->set(QStringLiteral("name"), to);
        finish(CliOptions::EXIT_DONE);
        return;
    }
    // remove
    const QString name = args.at(1);
    if (!requireMotor(name))
        return;
    if (!db.removeMotor(name)) {
        fail(CliOptions::EXIT_FAILED, QStringLiteral("%1 cannot be removed").arg(name));
        return;
    }
    m_out->line(QStringLiteral("%1 removed").arg(name));
    m_out->set(QStringLiteral("removed"), name);
    finish(CliOptions::EXIT_DONE);
}
