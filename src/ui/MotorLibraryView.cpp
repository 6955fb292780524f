/*
 * A group box that lists the motors stored in the database, with buttons to set, rename, remove,
 * inspect, export and import them, and read-only fields for the device's current motor and its
 * hours. attach must come before use: it supplies m_app, which the handlers and the list refresh
 * rely on, and it connects the device's name and hours signals that keep the fields current.
 * Messages go out through infoRequested. Widgets get object names so that other code can reach
 * them with findChild. Each dialog opens without blocking, deletes itself on close, and is
 * answered in a connected lambda.
 */
#include "MotorLibraryView.h"

#include "EscSettingsPage.h"
#include "app/AppBase.h"
#include "base/Log.h"
#include "motors/DbManager.h"
#include "motors/IdHelper.h"
#include "motors/MotorLibraryFile.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

namespace {

// The same prefix as the main window's log lines.
const char TAG[] = "MAIN_WINDOW:";

// Windows keeps the native file dialog, and other systems get the framework's own one, as the
// settings file dialog does.
QFileDialog::Options dialogOptions()
{
#ifdef Q_OS_WIN
    return {};
#else
    return QFileDialog::DontUseNativeDialog;
#endif
}

} // namespace

MotorLibraryView::MotorLibraryView(QWidget *parent) : QGroupBox(parent)
{
    m_tr.add(this, QT_TR_NOOP("Motor library"), "title");
    auto *lib = new QGridLayout(this);
    // Column 0 holds the motor name and column 1 the identification date; the grid layout takes
    // ownership when the table is added.
    m_table = new QTableWidget(0, 2);
    // MainWindow::importMotor finds the table by this name to check that an imported motor name is
    // listed.
    m_table->setObjectName(QStringLiteral("tableWidgetMotors"));
    // Names change only through Rename, so the table and the database stay in step.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row at a time, because currentMotorName reads a single row.
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->verticalHeader()->hide();
    setTableHeaders();
    auto tool = [this](const char *name, const char *text) {
        auto *b = new QToolButton;
        b->setObjectName(QString::fromLatin1(name));
        m_tr.add(b, text);
        return b;
    };
    auto push = [this](const char *name, const char *text) {
        auto *b = new QPushButton;
        b->setObjectName(QString::fromLatin1(name));
        m_tr.add(b, text);
        return b;
    };
    // MainWindow::setImportedMotorOnDevice finds this button by name and clicks it.
    auto *set = tool("toolButtonSetMotor", QT_TR_NOOP("Set"));
    auto *rename = tool("toolButtonRenameMotor", QT_TR_NOOP("Rename"));
    auto *remove = tool("toolButtonRemoveMotor", QT_TR_NOOP("Remove"));
    auto *infoButton = tool("toolButtonInfoMotor", QT_TR_NOOP("Info"));
    auto *exportButton = push("pushButtonExportMotors", QT_TR_NOOP("Export"));
    auto *importButton = push("pushButtonImportMotors", QT_TR_NOOP("Import"));
    connect(set, &QToolButton::clicked, this, &MotorLibraryView::on_toolButtonSetMotor_clicked);
    connect(rename, &QToolButton::clicked, this,
            &MotorLibraryView::on_toolButtonRenameMotor_clicked);
    connect(remove, &QToolButton::clicked, this,
            &MotorLibraryView::on_toolButtonRemoveMotor_clicked);
    connect(infoButton, &QToolButton::clicked, this,
            &MotorLibraryView::on_toolButtonInfoMotor_clicked);
    connect(exportButton, &QPushButton::clicked, this,
            &MotorLibraryView::on_pushButtonExportMotors_clicked);
    connect(importButton, &QPushButton::clicked, this,
            &MotorLibraryView::on_pushButtonImportMotors_clicked);
    m_actualMotor = new QLineEdit;
    // MainWindow::actualMotorName reads this field by its name.
    m_actualMotor->setObjectName(QStringLiteral("lineEditActualMotorType"));
    m_actualMotor->setReadOnly(true);
    connect(m_actualMotor, &QLineEdit::textChanged, this,
            &MotorLibraryView::on_lineEditActualMotorType_textChanged);
    m_motorHours = new QLineEdit;
    m_motorHours->setObjectName(QStringLiteral("lineEditMotorHours"));
    m_motorHours->setReadOnly(true);
    auto *buttons = new QHBoxLayout;
    for (QWidget *b : {static_cast<QWidget *>(set), static_cast<QWidget *>(rename),
                       static_cast<QWidget *>(remove), static_cast<QWidget *>(infoButton),
                       static_cast<QWidget *>(exportButton), static_cast<QWidget *>(importButton)})
        buttons->addWidget(b);
    buttons->addStretch();
    lib->addWidget(m_table, 0, 0, 1, 2);
    lib->addLayout(buttons, 1, 0, 1, 2);
    lib->addWidget(m_tr.add(new QLabel, QT_TR_NOOP("Actual motor:")), 2, 0);
    lib->addWidget(m_actualMotor, 2, 1);
    lib->addWidget(m_tr.add(new QLabel, QT_TR_NOOP("Motor hours:")), 3, 0);
    lib->addWidget(m_motorHours, 3, 1);
    lib->addWidget(
        m_tr.add(new QLabel, QT_TR_NOOP("Pick a motor from the list and set it on the controller, "
                                        "or identify a new one. Export saves motors to a file; "
                                        "import loads them on another computer.")),
        4, 0, 1, 2);
    // The long hint label added just above, fetched back from its grid cell, so that it wraps
    // instead of widening the box.
    lib->itemAtPosition(4, 0)->widget()->setProperty("wordWrap", true);
}

void MotorLibraryView::attach(AppBase *appBase)
{
    m_app = appBase;
    Device *device = appBase->getDevice();
    connect(device, &Device::ui_fillMotorName, this, &MotorLibraryView::on_fillMotorName);
    connect(device, &Device::ui_fillMotorHours, this, &MotorLibraryView::on_fillMotorHours);
    // An empty name fills the list without making any row current.
    refreshMotorComboBox(QString());
}

void MotorLibraryView::retranslate()
{
    m_tr.retranslate();
    // The header labels are set apart from m_tr, so they are translated again here.
    setTableHeaders();
}

void MotorLibraryView::info(const QString &text)
{
    // true asks for a message box, not a passing line, as on_showInfo's isMsgBox does in
    // MainWindow.
    Q_EMIT infoRequested(text, true);
}

void MotorLibraryView::setActualMotor(const QString &name)
{
    m_actualMotor->setText(name);
}

void MotorLibraryView::setTableHeaders()
{
    m_table->setHorizontalHeaderLabels({tr("Motor"), tr("Identified on")});
}

QString MotorLibraryView::currentMotorName() const
{
    // Column 0 of the current row, whichever cell is current: a date is no name.
    const int row = m_table->currentRow();
    // With no current row or no current item, nothing counts as picked and the name is empty.
    if (row < 0 || !m_table->currentItem())
        return QString();
    QTableWidgetItem *item = m_table->item(row, 0);
    return item ? item->text() : QString();
}

void MotorLibraryView::refreshMotorComboBox(QString selectName)
{
    // Rows and items both go, so the list is empty when there is no m_app.
    m_table->clearContents();
    m_table->setRowCount(0);
    if (!m_app)
        return;
    QStringList names;
    QStringList dates;
    m_app->getAllMotorParams(&names, &dates);
    m_table->setRowCount(names.size());
    for (int i = 0; i < names.size(); ++i) {
        auto *name = new QTableWidgetItem(names.at(i));
        name->setToolTip(names.at(i));
        m_table->setItem(i, 0, name);
        // dates.value gives an empty string when there are fewer dates than names.
        m_table->setItem(i, 1, new QTableWidgetItem(dates.value(i)));
    }
    if (selectName.isEmpty())
        return;
    // Only the first row whose name matches exactly is made current; a name that is not listed
    // leaves no row current.
    for (int i = 0; i < names.size(); ++i) {
        if (names.at(i) == selectName) {
            m_table->setCurrentCell(i, 0);
            break;
        }
    }
}

void MotorLibraryView::on_fillMotorName(QString name)
{
    // An empty name clears both fields and leaves the list as it was.
    if (name.isEmpty()) {
        m_actualMotor->clear();
        m_motorHours->clear();
        return;
    }
    m_actualMotor->setText(name);
    // Reloading lets a motor added since the last refresh, such as a newly identified one, appear
    // and be selected.
    refreshMotorComboBox(name);
}

void MotorLibraryView::on_fillMotorHours(uint32_t seconds)
{
    m_motorHours->setText(EscSettingsPage::formatMotorHours(seconds));
}

void MotorLibraryView::on_lineEditActualMotorType_textChanged(const QString &text)
{
    // The tooltip shows the whole name when the field is too narrow for it.
    m_actualMotor->setToolTip(text);
}

bool MotorLibraryView::deviceReady(const QString &bootloaderText)
{
    // Without m_app the state counts as DEVICE_NONE, which reports a disconnected device.
    switch (m_app ? m_app->getDeviceConnectionState() : DEVICE_NONE) {
    case DEVICE_CONNECTED:
        return true;
    case DEVICE_RUNNING:
        info(tr("Device is running"));
        return false;
    case DEVICE_BOOT_RUN:
    case DEVICE_BOOT_CONNECTED:
        // The caller supplies the bootloader text, so each action can word that case itself.
        info(bootloaderText);
        return false;
    default:
        info(tr("Device is disconnected"));
        return false;
    }
}

void MotorLibraryView::setMotorByName(const QString &name)
{
    // The set handler reads the selection back, so a name that is not in the list ends in "No
    // motor is selected!".
    refreshMotorComboBox(name);
    on_toolButtonSetMotor_clicked();
}

void MotorLibraryView::on_toolButtonSetMotor_clicked()
{
    const QString name = currentMotorName();
    // The selection is checked before the device, so a click with no row picked reports that
    // first.
    if (name.isEmpty()) {
        info(tr("No motor is selected!"));
        return;
    }
    if (!deviceReady(tr("Bootloader mode")))
        return;
    if (!m_app->getIdHelper()->motorParamsSet(name)) {
        info(tr("Problem. Motor is not set!"));
        return;
    }
    info(tr("Motor is set"));
    // The field changes only once motorParamsSet succeeds.
    m_actualMotor->setText(name);
}

void MotorLibraryView::on_toolButtonRenameMotor_clicked()
{
    const QString oldName = currentMotorName();
    if (oldName.isEmpty()) {
        info(tr("No motor is selected!"));
        return;
    }
    auto *dialog = new QInputDialog(this);
    dialog->setObjectName(QStringLiteral("renameMotorDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Rename motor"));
    dialog->setLabelText(QStringLiteral("<font face=\"Ubuntu-Medium\">") + tr("New motor name:") +
                         QStringLiteral("</font>"));
    // The old name is captured by value, so the rename still targets it if the selection changes
    // while the dialog is open.
    dialog->setTextValue(oldName);
    connect(dialog, &QInputDialog::textValueSelected, this, [this, oldName](const QString &text) {
        // An empty answer is dropped without a message.
        if (text.isEmpty() || !m_app)
            return;
        // nameProblem returns an empty string for an acceptable name, and anything else is shown
        // as the reason.
        const QString problem = MotorLibraryFile::nameProblem(text);
        if (!problem.isEmpty()) {
            info(problem);
            return;
        }
        // When the database rename fails, the view is left as it was.
        if (!m_app->renameMotorInDatabase(oldName, text))
            return;
        refreshMotorComboBox(text);
        // The actual-motor field follows the rename only when it showed the old name.
        if (m_actualMotor->text() == oldName)
            m_actualMotor->setText(text);
    });
    dialog->open();
}

void MotorLibraryView::on_toolButtonRemoveMotor_clicked()
{
    const QString name = currentMotorName();
    if (name.isEmpty()) {
        info(tr("No motor is selected!"));
        return;
    }
    m_app->removeMotorInDatabase(name);
    // After removal, the first remaining row becomes current so that the next action has a target;
    // an empty list leaves none.
    refreshMotorComboBox(QString());
    if (m_table->rowCount() > 0)
        m_table->setCurrentCell(0, 0);
}

void MotorLibraryView::on_toolButtonInfoMotor_clicked()
{
    const QString name = currentMotorName();
    if (name.isEmpty()) {
        info(tr("No motor is selected!"));
        return;
    }
    // Zero-initialised, so any field that getMotorParams does not fill shows as 0.
    MOTOR_TOTAL m{};
    m_app->getDbManager()->getMotorParams(name, &m);
    zrkLog(TAG) << "Motor name: " + name;
    // Six significant digits, e.g. 0.0123456789 -> "0.0123457".
    auto g = [](float v) { return QString::number(double(v), 'g', 6); };
    const QString text =
        name + QStringLiteral("\n\nIdent") + QStringLiteral("\nRs: ") + g(m.Rs) +
        QStringLiteral("\nLs_d: ") + g(m.Ls_d) + QStringLiteral("\nLs_q: ") + g(m.Ls_q) +
        QStringLiteral("\nFlux: ") + g(m.Flux) + QStringLiteral("\n\nUser") +
        QStringLiteral("\nFlux f: ") + QString::number(m.fluxFrequency) +
        QStringLiteral("\nMax I: ") + QString::number(m.maxMotorCurrent) +
        QStringLiteral("\nMax f: ") + QString::number(m.maxFrequency) +
        QStringLiteral("\nMax U: ") + QString::number(m.voltage_scale) + QStringLiteral("\nPp: ") +
        QString::number(m.polePairs) + QStringLiteral("\nInd I: ") + QString::number(m.idCurrent) +
        QStringLiteral("\nRes I: ") + QString::number(m.indResCurrent);
    auto *box = new QMessageBox(QMessageBox::NoIcon, tr("Motor info"), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("motorInfoBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Selectable, so the values can be copied out of the box.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->open();
}

void MotorLibraryView::on_pushButtonExportMotors_clicked()
{
    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("exportChoiceBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(tr("Which motor to save to the file?"));
    QPushButton *all = box->addButton(tr("All"), QMessageBox::AcceptRole);
    QPushButton *selected = box->addButton(tr("Selected"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    all->setObjectName(QStringLiteral("exportAllButton"));
    selected->setObjectName(QStringLiteral("exportSelectedButton"));
    // Selected is offered only while a row is current.
    selected->setEnabled(m_table->currentItem() != nullptr);
    connect(box, &QMessageBox::buttonClicked, this, [this, all, selected](QAbstractButton *b) {
        QStringList names;
        QStringList dates;
        // The clicked button is compared with the two captured pointers, so Cancel returns without
        // exporting.
        if (b == all) {
            m_app->getAllMotorParams(&names, &dates);
        } else if (b == selected) {
            const int row = m_table->currentRow();
            names << currentMotorName();
            // The date comes from the current row's second column and is empty when that cell has
            // no item.
            dates << (m_table->item(row, 1) ? m_table->item(row, 1)->text() : QString());
        } else {
            return;
        }
        exportTo(names, dates);
    });
    box->open();
}

void MotorLibraryView::chooseFile(const QString &title, bool save,
                                  std::function<void(const QString &)> chosen)
{
    // A chooser set in m_fileChooser takes the request in place of the dialog and gets the same
    // callback.
    if (m_fileChooser) {
        m_fileChooser(title, save, std::move(chosen));
        return;
    }
    auto *dialog = new QFileDialog(this, title, QString(), tr("MS Files (*.ms)"));
    dialog->setObjectName(save ? QStringLiteral("exportFileDialog")
                               : QStringLiteral("importFileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Opening a file requires an existing one, while saving keeps the dialog's default mode so a
    // new name can be typed.
    if (!save)
        dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setOptions(dialogOptions());
    connect(dialog, &QFileDialog::fileSelected, this, std::move(chosen));
    dialog->open();
}

void MotorLibraryView::exportTo(const QStringList &names, const QStringList &dates)
{
    chooseFile(tr("Save motors"), true, [this, names, dates](const QString &file) {
        QString why;
        // exportMotors fills why only on failure, and a successful export shows nothing.
        if (!m_app->exportMotors(file, names, dates, &why)) {
            auto *box =
                new QMessageBox(QMessageBox::Critical, tr("Error"), why, QMessageBox::Ok, this);
            box->setObjectName(QStringLiteral("exportFailedBox"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
    });
}

void MotorLibraryView::on_pushButtonImportMotors_clicked()
{
    chooseFile(tr("Load motors"), false, [this](const QString &file) { importFrom(file); });
}

void MotorLibraryView::importFrom(const QString &fileName)
{
    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("importModeBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(tr("What operation to perform on the original motor list?"));
    QPushButton *overwrite = box->addButton(tr("Overwrite"), QMessageBox::AcceptRole);
    QPushButton *append = box->addButton(tr("Append"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    overwrite->setObjectName(QStringLiteral("importOverwriteButton"));
    append->setObjectName(QStringLiteral("importAppendButton"));
    connect(box, &QMessageBox::buttonClicked, this,
            [this, fileName, overwrite, append](QAbstractButton *b) {
                // Cancel, or closing the box, imports nothing.
                if (b != overwrite && b != append)
                    return;
                // Overwrite replaces the stored motors, while Append adds to them.
                if (!m_app->importMotors(fileName, b == overwrite)) {
                    auto *err = new QMessageBox(QMessageBox::Critical, tr("Error"),
                                                tr("Import failed!"), QMessageBox::Ok, this);
                    err->setAttribute(Qt::WA_DeleteOnClose);
                    err->open();
                }
                // Runs after a failed import too, so the view matches whatever the database now
                // holds.
                afterImport();
            });
    box->open();
}

void MotorLibraryView::afterImport()
{
    // Without a device there is no current motor to select, so the list is only reloaded; with
    // one, the device is asked to update its motor name instead.
    if (m_app->getDeviceConnectionState() == DEVICE_NONE)
        refreshMotorComboBox(QString());
    else
        m_app->getDevice()->updateMotorName();
}
