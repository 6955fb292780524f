/*
 * Builds and runs the review shown before a settings file is written to the controller: a modal
 * table of the changed fields, each with the controller's current value and the file's value, plus
 * a note when some file values were clamped. review() is the entry point. It turns away previews
 * that cannot or need not be shown, reporting each through the caller's `say`. Otherwise it builds
 * the dialog, which deletes itself on close, and routes its result to the `apply` or `cancel`
 * callback. open() shows the dialog without blocking, so the caller's event loop keeps running
 * until Apply or Cancel.
 */
#include "SettingsChangesDialog.h"

#include "base/Log.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Joins a value and its unit with one space, e.g. "12" and "A" give "12 A".
QString withUnit(const QString &value, const QString &unit)
{
    // An empty value stays empty, so a blank cell never shows a lone unit.
    return unit.isEmpty() || value.isEmpty() ? value : value + QLatin1Char(' ') + unit;
}

} // namespace

SettingsChangesDialog::SettingsChangesDialog(const QString &source, const SettingsPreview &preview,
                                             QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("settingsChangesDialog"));
    setWindowTitle(tr("Changes to the controller"));
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(tr("Writing %1 changes these settings of the controller:")
                                 .arg(QFileInfo(source).fileName()));
    intro->setObjectName(QStringLiteral("labelChangesIntro"));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    // One row per entry of preview.changes, in the same order, and three columns: field, now,
    // after.
    m_table = new QTableWidget(preview.changes.size(), 3);
    m_table->setObjectName(QStringLiteral("tableWidgetChanges"));
    m_table->setHorizontalHeaderLabels({tr("Field"), tr("Now"), tr("After")});
    // The table only displays values: no editing and no selection.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < preview.changes.size(); ++row) {
        const SettingsChange &c = preview.changes.at(row);
        m_table->setItem(row, 0, new QTableWidgetItem(c.field));
        m_table->setItem(row, 1, new QTableWidgetItem(withUnit(c.controller, c.unit)));
        m_table->setItem(row, 2, new QTableWidgetItem(withUnit(c.file, c.unit)));
    }
    m_table->setMinimumWidth(420);
    layout->addWidget(m_table);

    // The note appears only when the preview counted clamped values; %n picks the plural form from
    // preview.clamped, e.g. 1 gives the singular text.
    if (preview.clamped > 0) {
        auto *clamped = new QLabel(tr("%n value(s) of the file out of range: the table shows the "
                                      "nearest allowed value, which is what would be written.",
                                      "", preview.clamped));
        clamped->setObjectName(QStringLiteral("labelChangesClamped"));
        clamped->setWordWrap(true);
        layout->addWidget(clamped);
    }

    auto *buttons = new QDialogButtonBox;
    QPushButton *apply = buttons->addButton(tr("Apply"), QDialogButtonBox::AcceptRole);
    apply->setObjectName(QStringLiteral("pushButtonApplyChanges"));
    QPushButton *cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("pushButtonCancelChanges"));
    // Cancel is the default button, so pressing Enter closes without writing anything.
    cancel->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString SettingsChangesDialog::equalText()
{
    return tr("The file holds the controller's settings: nothing to write.");
}

QString SettingsChangesDialog::notReadText()
{
    return tr("Not every setting of the controller has been read yet: nothing is compared or "
              "written. Try again in a moment.");
}

SettingsChangesDialog *SettingsChangesDialog::review(QWidget *parent, const QString &source,
                                                     const SettingsPreview &preview,
                                                     std::function<void()> apply,
                                                     std::function<void()> cancel,
                                                     std::function<void(const QString &)> say)
{
    // The checks run in a fixed order: not a settings file, no controller, not fully read, then
    // nothing changed. Each one reports through `say` and returns null without calling `apply` or
    // `cancel`.
    if (preview.status == SettingsPreview::Status::NotSettings) {
        // The text is looked up under the "MainWindow" translation context rather than this
        // class's own.
        say(QCoreApplication::translate("MainWindow", "File not contain settings!"));
        return nullptr;
    }
    if (preview.status == SettingsPreview::Status::NoController) {
        say(QCoreApplication::translate("ParamsHelper", "Device is not connected"));
        return nullptr;
    }
    if (preview.status == SettingsPreview::Status::NotRead) {
        zrkLog("MAIN_WINDOW:") << "Settings not compared, not every group read:" << source;
        say(notReadText());
        return nullptr;
    }
    // equal() is consulted only after the status checks, once a comparison was actually possible.
    if (preview.equal()) {
        zrkLog("MAIN_WINDOW:") << "Settings equal to the controller's:" << source;
        say(equalText());
        return nullptr;
    }
    auto *dialog = new SettingsChangesDialog(source, preview, parent);
    // The dialog frees itself when it is done, so the returned pointer must not be used after
    // Apply or Cancel.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The callbacks and source are captured by value. Using the dialog as the context object ends
    // the connection along with it. A null callback is skipped.
    connect(dialog, &QDialog::finished, dialog, [apply, cancel, source](int result) {
        zrkLog("MAIN_WINDOW:") << (result == QDialog::Accepted ? "Changes applied:"
                                                               : "Changes cancelled:")
                               << source;
        if (result == QDialog::Accepted) {
            if (apply)
                apply();
        } else if (cancel) {
            cancel();
        }
    });
    // open() shows the dialog modally but returns at once; the result arrives later through
    // finished.
    dialog->open();
    return dialog;
}
