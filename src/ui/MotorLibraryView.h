#pragma once

#include "TrTexts.h"

#include <QGroupBox>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class AppBase;
class QLineEdit;
class QTableWidget;

// The motor page's library: the stored motors, setting one on the controller,
// renaming, removing and showing them, moving them to and from files, and the
// motor and hours the controller reports.
class MotorLibraryView : public QGroupBox
{
    Q_OBJECT

public:
    explicit MotorLibraryView(QWidget *parent = nullptr);

    // Connects the view to the coordinator and the device model.
    void attach(AppBase *appBase);
    void retranslate();

    void refreshMotorComboBox(QString selectName);
    // Selects the named motor and sets it on the controller, as the set button does.
    void setMotorByName(const QString &name);
    // The motor of the current row (column 0), empty when no cell is current.
    QString currentMotorName() const;
    // The controller holds this motor now.
    void setActualMotor(const QString &name);
    // Device-state guard before acting on the controller; true to proceed.
    bool deviceReady(const QString &bootloaderText);
    // Replaces the file dialogs of export and import (title, save mode, and
    // what to do with the chosen file).
    using FileChooser =
        std::function<void(const QString &, bool, std::function<void(const QString &)>)>;
    void setFileChooser(FileChooser chooser) { m_fileChooser = std::move(chooser); }

Q_SIGNALS:
    void infoRequested(QString msg, bool isMsgBox);

public Q_SLOTS:
    void on_toolButtonSetMotor_clicked();
    void on_toolButtonRenameMotor_clicked();
    void on_toolButtonRemoveMotor_clicked();
    void on_toolButtonInfoMotor_clicked();
    void on_pushButtonExportMotors_clicked();
    void on_pushButtonImportMotors_clicked();
    void on_lineEditActualMotorType_textChanged(const QString &text);
    void on_fillMotorName(QString name);
    void on_fillMotorHours(uint32_t seconds);

private:
    void info(const QString &text);
    void chooseFile(const QString &title, bool save, std::function<void(const QString &)> chosen);
    void exportTo(const QStringList &names, const QStringList &dates);
    void importFrom(const QString &fileName);
    void afterImport();
    void setTableHeaders();

    QPointer<AppBase> m_app;
    QTableWidget *m_table = nullptr;
    QLineEdit *m_actualMotor = nullptr;
    QLineEdit *m_motorHours = nullptr;
    FileChooser m_fileChooser;
    TrTexts m_tr{"MotorLibraryView"};
};
