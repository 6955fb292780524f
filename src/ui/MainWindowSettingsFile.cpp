#include "MainWindow.h"

#include "EscSettingsPage.h"
#include "FirmwarePage.h"
#include "MotorPage.h"
#include "SettingsChangesDialog.h"
#include "base/Log.h"
#include "motors/DbManager.h"

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSaveFile>
#include <QTableWidget>
#include <QToolButton>

// The settings file menu: export, import with its review, and the backup's restore.

QString MainWindow::actualMotorName()
{
    // The motor page's field: it shows the device model's name.
    if (auto *field = motorPage()->findChild<QLineEdit *>(QStringLiteral("lineEditActualMotorType")))
        return field->text();
    return m_appBase.getDevice()->motorName();
}

void MainWindow::on_toolButtonExportParams_clicked()
{
    openSettingsFileDialog(true);
}

void MainWindow::on_toolButtonImportParams_clicked()
{
    openSettingsFileDialog(false);
}

void MainWindow::openSettingsFileDialog(bool save)
{
    // Non-blocking: the tick and the link keep running while the dialog is open.
    auto *dialog = new QFileDialog(this, tr("Choose params"), m_fwDir, tr("XML Files (*.xml)"));
    dialog->setObjectName(QStringLiteral("settingsFileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    if (QSysInfo::productType() != QLatin1String("windows"))
        dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    connect(dialog, &QFileDialog::fileSelected, this, [this, save](const QString &fileName) {
        if (fileName.isEmpty())
            return;
        if (save)
            exportParamsToFile(fileName);
        else
            reviewImport(fileName);
    });
    dialog->open();
}

void MainWindow::showSettingsFileBox(int icon, const char *title, const char *text)
{
    auto *box = new QMessageBox(QMessageBox::Icon(icon), tr(title),
                                QStringLiteral("<font face=\"Ubuntu-Medium\">") + tr(text) +
                                    QStringLiteral("</font>"),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("settingsFileMessageBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool MainWindow::exportParamsToFile(const QString &fileName)
{
    // Values not read from the controller would pass for its settings.
    if (!escSettingsPage()->settingsKnown()) {
        zrkLog("MAIN_WINDOW:") << "Export refused: settings not read";
        showSettingsFileBox(QMessageBox::Warning, QT_TR_NOOP("Error"),
                            QT_TR_NOOP("The controller's settings are not read: nothing was "
                                       "exported."));
        return false;
    }
    SettingsRecord record = escSettingsPage()->settingsRecord();
    record.motorName = actualMotorName();
    record.motor = MOTOR_TOTAL{};
    if (DbManager *db = m_appBase.getDbManager())
        db->getMotorParams(record.motorName, &record.motor);
    const QByteArray text = SettingsFile::write(record);

    // Written aside and renamed over the old file only once complete.
    // Unbuffered: a short write (a full disk) shows in write()'s count, which
    // a buffered flush would lose.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered) || file.write(text) != text.size() ||
        !file.commit()) {
        zrkLog("MAIN_WINDOW:") << "Export failed:" << fileName << file.errorString();
        showSettingsFileBox(QMessageBox::Critical, QT_TR_NOOP("Error"),
                            QT_TR_NOOP("File saving failed!"));
        return false;
    }
    zrkLog("MAIN_WINDOW:") << "Exported:" << fileName;
    showSettingsFileBox(QMessageBox::Information, QT_TR_NOOP("Done"),
                        QT_TR_NOOP("Settings are exported."));
    return true;
}

bool MainWindow::importParamsFromFile(const QString &fileName)
{
    // An import writes whole words: with a controller, the fields it does not
    // set must be known.
    if (m_appBase.deviceIsAvailable() && !escSettingsPage()->settingsKnown()) {
        zrkLog("MAIN_WINDOW:") << "Import refused: settings not read";
        showSettingsFileBox(QMessageBox::Warning, QT_TR_NOOP("Error"),
                            QT_TR_NOOP("The controller's settings are not read: the file was "
                                       "not imported."));
        return false;
    }
    SettingsFile::ReadResult result;
    return readSettingsFile(fileName, &result) && applyImportedSettings(result);
}

void MainWindow::reviewImport(const QString &fileName)
{
    if (m_appBase.deviceIsAvailable() && !escSettingsPage()->settingsKnown()) {
        zrkLog("MAIN_WINDOW:") << "Import refused: settings not read";
        showSettingsFileBox(QMessageBox::Warning, QT_TR_NOOP("Error"),
                            QT_TR_NOOP("The controller's settings are not read: the file was "
                                       "not imported."));
        return;
    }
    SettingsFile::ReadResult result;
    if (!readSettingsFile(fileName, &result))
        return;
    const SettingsRecord page = escSettingsPage()->settingsRecord();
    SettingsPreview::Writer writer;
    writer.base = &page;
    writer.motorByName = true;
    const SettingsPreview preview =
        SettingsPreview::make(m_appBase.getDevice(), m_appBase.getDbManager(), result, writer);
    if (preview.status == SettingsPreview::Status::NotSettings) {
        if (result.foreignRoots == 0)
            showSettingsFileBox(QMessageBox::Warning, QT_TR_NOOP("Content"),
                                QT_TR_NOOP("File not contain settings!"));
        return;
    }
    // Without a controller only the page fills: nothing is overwritten.
    if (preview.status == SettingsPreview::Status::NoController) {
        applyImportedSettings(result);
        return;
    }
    SettingsChangesDialog::review(
        this, fileName, preview, [this, result] { applyImportedSettings(result); }, nullptr,
        [this](const QString &text) { on_showInfo(text, true); });
}

void MainWindow::reviewRestore()
{
    SettingsBackup *backup = m_appBase.getSettingsBackup();
    const QString path = backup->backupPath();
    SettingsFile::ReadResult result;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        result = SettingsFile::read(file.read(SettingsFile::MAX_SIZE + 1));
    SettingsPreview::Writer writer;
    writer.everyGroup = true; // the restore writes both words
    const SettingsPreview preview =
        SettingsPreview::make(m_appBase.getDevice(), m_appBase.getDbManager(), result, writer);
    // A backup it cannot use, the restore reports itself.
    if (preview.status == SettingsPreview::Status::NotSettings) {
        backup->restore();
        return;
    }
    FirmwarePage *fw = firmwarePage();
    const bool equal = preview.equal();
    SettingsChangesDialog::review(
        this, path, preview, [backup] { backup->restore(); },
        [fw, path] { fw->offerRestore(path); },
        [this, fw, equal](const QString &text) {
            // Equal: nothing is left to restore; not read: it may be tried again.
            fw->restoreFinished(equal, text);
            on_showInfo(text, true);
        });
}

bool MainWindow::readSettingsFile(const QString &fileName, SettingsFile::ReadResult *read)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        zrkLog("MAIN_WINDOW:") << "Import failed:" << fileName << file.errorString();
        showSettingsFileBox(QMessageBox::Critical, QT_TR_NOOP("Error"),
                            QT_TR_NOOP("File opening failed!"));
        return false;
    }
    // One byte past the limit is enough to know the file is too large.
    const SettingsFile::ReadResult result =
        SettingsFile::read(file.read(SettingsFile::MAX_SIZE + 1));
    file.close();
    if (!result.ok()) {
        zrkLog("MAIN_WINDOW:") << "Not a settings file:" << fileName << result.errorDetail;
        showSettingsFileBox(QMessageBox::Warning, QT_TR_NOOP("Content"),
                            QT_TR_NOOP("File not contain settings!"));
        return false;
    }
    for (int i = 0; i < result.foreignRoots; ++i)
        showSettingsFileBox(QMessageBox::Warning, QT_TR_NOOP("Content"),
                            QT_TR_NOOP("File not contain settings!"));
    *read = result;
    return true;
}

bool MainWindow::applyImportedSettings(const SettingsFile::ReadResult &result)
{
    EscSettingsPage *page = escSettingsPage();
    // The widgets as they stand: values the file does not set stay as read.
    SettingsRecord record = page->widgetRecord();
    int clamped = result.applyTo(record);
    clamped += page->applySettingsRecord(record);
    if (clamped > 0)
        on_showInfo(
            tr("%n imported value(s) out of range, set to the nearest allowed", "", clamped),
            false);
    importMotor(result);
    return result.present != 0 || result.hasMotorName || result.hasMotorParams;
}

void MainWindow::importMotor(const SettingsFile::ReadResult &file)
{
    for (const auto &param : file.motorParamTexts)
        zrkLog("MAIN_WINDOW:") << "Name:" << param.first << param.second;
    DbManager *db = m_appBase.getDbManager();
    if (file.hasMotorParams) {
        // A file exported without a motor holds an all-zero one: nothing to store or set.
        if (isEmptyMotor(file.motor) || !db)
            return;
        MOTOR_TOTAL motor = file.motor;
        const QString asked = file.hasMotorName ? file.motorName : QString();
        const QString name = db->findMotor(&motor, asked);
        if (name.isNull()) {
            on_showInfo(tr("Problem with database!"), true);
            return;
        }
        const QString keptAs = DbManager::keptAsText(asked, name);
        if (!keptAs.isEmpty())
            on_showInfo(keptAs, true);
        setImportedMotorOnDevice(name);
        return;
    }
    if (file.hasMotorName) {
        auto *table = findChild<QTableWidget *>(QStringLiteral("tableWidgetMotors"));
        if (table && !table->findItems(file.motorName, Qt::MatchExactly).isEmpty()) {
            zrkLog("MAIN_WINDOW:") << "Imported motor:" << file.motorName;
            setImportedMotorOnDevice(file.motorName);
        }
    }
}

void MainWindow::setImportedMotorOnDevice(const QString &name)
{
    // The motor page selects the named motor in its list, then the set button
    // is pressed where the operator sees it.
    motorPage()->refreshMotorComboBox(name);
    if (auto *setMotor = motorPage()->findChild<QToolButton *>(QStringLiteral("toolButtonSetMotor")))
        setMotor->animateClick(100);
}
