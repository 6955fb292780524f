#pragma once

#include "app/SettingsPreview.h"

#include <QDialog>
#include <functional>

class QTableWidget;

// What writing a settings file would change on the controller, shown before
// anything is written: one row per field (field, now, after), the motor too,
// and Apply or Cancel. Opened with open(): the tick and the link go on while
// it is shown, and nothing is written until Apply.
class SettingsChangesDialog : public QDialog
{
    Q_OBJECT

public:
    SettingsChangesDialog(const QString &source, const SettingsPreview &preview,
                          QWidget *parent = nullptr);

    // Shows the changes and calls `apply` on Apply, `cancel` otherwise. A
    // preview with nothing to change, or one that could not compare, is told
    // through `say` and calls neither: nothing is written. Returns the dialog
    // shown, or null.
    static SettingsChangesDialog *review(QWidget *parent, const QString &source,
                                         const SettingsPreview &preview,
                                         std::function<void()> apply, std::function<void()> cancel,
                                         std::function<void(const QString &)> say);

    static QString equalText();
    static QString notReadText();

    QTableWidget *table() const { return m_table; }

private:
    QTableWidget *m_table = nullptr;
};
