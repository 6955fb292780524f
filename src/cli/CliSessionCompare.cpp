/*
 * Dispatches the settings subcommands and compares a settings file with the connected controller.
 * compareSettings() reads the file up to one byte past its size limit. It asks SettingsPreview
 * what an import would change, prints each change as a text line and lists all changes in the JSON
 * report. Each controller's result sits in a Comparison, and combinedExitCode() folds the results
 * into one exit code.
 */
#include "CliSession.h"

#include "app/AppBase.h"
#include "app/SettingsPreview.h"
#include "device/Device.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

struct Comparison
{
    // A comparison counts as not compared until the preview succeeds.
    int exitCode = CliOptions::EXIT_NOT_COMPARED;
    QString error;
    QVector<SettingsChange> changes;
    // The number of file values the preview moved into their allowed range.
    int clamped = 0;
};

// One controller against the file. Comparing several keeps one of these each.
Comparison compareWith(const Device *device, DbManager *db, const SettingsFile::ReadResult &file)
{
    Comparison c;
    // As the import writes: only the groups that differ, the file's motor by
    // its parameters.
    const SettingsPreview preview = SettingsPreview::make(device, db, file, {});
    switch (preview.status) {
    case SettingsPreview::Status::NotSettings:
        c.error = QCoreApplication::translate("MainWindow", "File not contain settings!");
        return c;
    case SettingsPreview::Status::NoController:
        c.exitCode = CliOptions::EXIT_NO_DEVICE;
        c.error = QCoreApplication::translate("AppBase", "Control signal lost");
        return c;
    case SettingsPreview::Status::NotRead:
        c.error = QStringLiteral(
            "Not every setting of the controller could be read: nothing is compared");
        return c;
    case SettingsPreview::Status::Compared:
        break;
    }
    c.changes = preview.changes;
    c.clamped = preview.clamped;
    // Equal means no change was found; clamped values alone do not make the result different.
    c.exitCode = c.changes.isEmpty() ? CliOptions::EXIT_DONE : CliOptions::EXIT_DIFFERENT;
    return c;
}

// Any controller not compared, else any that differs, else equal.
int combinedExitCode(const QVector<Comparison> &all)
{
    int code = CliOptions::EXIT_DONE;
    for (const Comparison &c : all) {
        // A controller that was not compared, or is missing, decides the result at once, even if
        // an earlier one differed.
        if (c.exitCode == CliOptions::EXIT_NOT_COMPARED || c.exitCode == CliOptions::EXIT_NO_DEVICE)
            return CliOptions::EXIT_NOT_COMPARED;
        if (c.exitCode == CliOptions::EXIT_DIFFERENT)
            code = CliOptions::EXIT_DIFFERENT;
    }
    return code;
}

QString withUnit(const QString &value, const QString &unit)
{
    // "12" with unit "V" gives "12 V"; an empty value stays empty rather than becoming a lone
    // unit.
    return unit.isEmpty() || value.isEmpty() ? value : value + QLatin1Char(' ') + unit;
}

QString changeLine(const SettingsChange &c)
{
    // For example "Speed: 100 rpm -> 120 rpm", with the controller's value first and the file's
    // second.
    return QStringLiteral("%1: %2 -> %3")
        .arg(c.field, withUnit(c.controller, c.unit), withUnit(c.file, c.unit));
}

QJsonArray changesJson(const QVector<SettingsChange> &changes)
{
    QJsonArray list;
    for (const SettingsChange &c : changes) {
        list.append(QJsonObject{{QStringLiteral("field"), c.field},
                                {QStringLiteral("key"), c.key},
                                {QStringLiteral("controller"), c.controller},
                                {QStringLiteral("file"), c.file},
                                {QStringLiteral("unit"), c.unit}});
    }
    return list;
}

} // namespace

void CliSession::runSettings()
{
    // Only export and diff are named; any other subcommand is an import, and with --dry-run only a
    // comparison.
    const QString sub = m_options.arguments().first();
    if (sub == QLatin1String("export"))
        exportSettings();
    else if (sub == QLatin1String("diff"))
        compareSettings(false);
    else if (m_options.dryRun())
        compareSettings(true);
    else
        importSettings();
}

void CliSession::compareSettings(bool dryRun)
{
    // A dry run fails as the import would; diff keeps 1 for "they differ".
    const int notCompared =
        dryRun ? int(CliOptions::EXIT_FAILED) : int(CliOptions::EXIT_NOT_COMPARED);
    const QString path = QFileInfo(m_options.arguments().at(1)).absoluteFilePath();
    m_out->set(QStringLiteral("file"), path);
    m_out->set(QStringLiteral("dryRun"), dryRun);
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        fail(notCompared, QCoreApplication::translate("MainWindow", "File opening failed!") +
                              QLatin1Char(' ') + path);
        return;
    }
    // One byte past the limit is enough to know the file is too large.
    const SettingsFile::ReadResult file = SettingsFile::read(in.read(SettingsFile::MAX_SIZE + 1));
    in.close();

    // A one-element list, so the same combining rule as for several controllers applies.
    const QVector<Comparison> all{compareWith(m_app->getDevice(), m_app->getDbManager(), file)};
    const Comparison &c = all.first();
    // A lost controller keeps its own code in both modes; other failures use the mode's
    // not-compared code.
    if (c.exitCode == CliOptions::EXIT_NO_DEVICE) {
        fail(CliOptions::EXIT_NO_DEVICE, c.error);
        return;
    }
    if (c.exitCode == CliOptions::EXIT_NOT_COMPARED) {
        fail(notCompared, c.error);
        return;
    }
    if (c.clamped > 0) {
        // The clamp count goes to the status stream, so the report stream holds only the change
        // lines.
        m_out->status(QCoreApplication::translate(
            "MainWindow", "%n imported value(s) out of range, set to the nearest allowed", "",
            c.clamped));
    }
    for (const SettingsChange &change : c.changes)
        m_out->line(changeLine(change));
    if (c.changes.isEmpty())
        m_out->status(QStringLiteral("The file holds the controller's settings"));
    if (dryRun)
        m_out->status(QStringLiteral("Dry run: nothing was written"));
    m_out->set(QStringLiteral("changes"), changesJson(c.changes));
    m_out->set(QStringLiteral("equal"), c.changes.isEmpty());
    m_out->set(QStringLiteral("clamped"), c.clamped);
    // A dry run that compared ends in success even when the file would change something; diff
    // returns the different code when any change was found.
    finish(dryRun ? int(CliOptions::EXIT_DONE) : combinedExitCode(all));
}
