/*
 * Builds the firmware update page and turns the operator's actions into signals: a path field with
 * Browse and Update buttons, verify and no-backup check boxes, a backup line with a hidden restore
 * button, a state line, a progress group and two read-only help panes. Browse opens a non-blocking
 * dialog that reports back through chooseFile, and Update emits startUpdateRequested with the
 * cleaned-up path from fileName. The updater drives the page back through on_updateFwState and
 * on_updateProgressBar, and the settings backup drives it through showBackupInfo, offerRestore and
 * restoreFinished. Texts registered with m_tr are set again by retranslate, which also rewrites
 * the help panes and, while m_showsStartText holds, the start-up state line.
 */
#include "FirmwarePage.h"

#include "base/Log.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

FirmwarePage::FirmwarePage(QWidget *parent) : QWidget(parent)
{
    // Registered with m_tr under "title", like the progress group and the no-backup tooltip below,
    // so that retranslate can apply the text again in another language.
    auto *chooser = m_tr.add(new QGroupBox, QT_TR_NOOP("Firmware image"), "title");
    auto *grid = new QGridLayout(chooser);
    m_file = new QLineEdit;
    m_file->setObjectName(QStringLiteral("lineEditFwFileAddress"));
    m_file->setClearButtonEnabled(true);
    m_browse = m_tr.add(new QPushButton, QT_TR_NOOP("Browse..."));
    m_browse->setObjectName(QStringLiteral("pushButtonBrowseFw"));
    m_update = m_tr.add(new QPushButton, QT_TR_NOOP("Update"));
    m_update->setObjectName(QStringLiteral("pushButtonUpdateFw"));
    grid->addWidget(m_file, 0, 0);
    grid->addWidget(m_browse, 0, 1);
    grid->addWidget(m_update, 0, 2);
    m_verify = m_tr.add(new QCheckBox, QT_TR_NOOP("Verify after writing"));
    m_verify->setObjectName(QStringLiteral("checkBoxVerifyFlash"));
    // The default is set before toggled is connected further down, so it emits no
    // verifyAfterWritingChanged; MainWindow later replaces it with the saved choice.
    m_verify->setChecked(true);
    grid->addWidget(m_verify, 2, 0, 1, 3);
    m_noBackup = m_tr.add(new QCheckBox, QT_TR_NOOP("Update without a settings backup"));
    m_noBackup->setObjectName(QStringLiteral("checkBoxNoBackup"));
    m_tr.add(m_noBackup, QT_TR_NOOP("Go on when the settings backup cannot be written"), "toolTip");
    grid->addWidget(m_noBackup, 3, 0, 1, 3);
    m_backup = new QLabel;
    m_backup->setObjectName(QStringLiteral("labelBackup"));
    m_backup->setWordWrap(true);
    m_backup->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The backup text spans columns 0 and 1 of row 4, leaving column 2 for the restore button
    // beside it.
    grid->addWidget(m_backup, 4, 0, 1, 2);
    m_restore = m_tr.add(new QPushButton, QT_TR_NOOP("Restore settings"));
    m_restore->setObjectName(QStringLiteral("pushButtonRestoreSettings"));
    // Hidden until offerRestore shows it; showBackupInfo and a successful restoreFinished hide it
    // again.
    m_restore->hide();
    grid->addWidget(m_restore, 4, 2);

    m_state = new QLabel;
    m_state->setObjectName(QStringLiteral("labelFwActualState"));
    m_state->setWordWrap(true);
    // The state line takes row 1, between the file row and the check boxes, across all three
    // columns.
    grid->addWidget(m_state, 1, 0, 1, 3);

    m_progressGroup = m_tr.add(new QGroupBox, QT_TR_NOOP("Progress"), "title");
    m_progressGroup->setObjectName(QStringLiteral("groupBoxUpdateProgress"));
    auto *progressLayout = new QVBoxLayout(m_progressGroup);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("progressBarUpdateFw"));
    progressLayout->addWidget(m_progress);

    // Each help pane is read-only and at most 200 px high, so the long help text scrolls inside
    // the pane rather than stretching the page.
    auto pane = [](const char *name) {
        auto *t = new QTextEdit;
        t->setObjectName(QString::fromLatin1(name));
        t->setReadOnly(true);
        t->setMaximumHeight(200);
        return t;
    };
    m_connected = pane("textEdit_UpdateConnected");
    m_bootloader = pane("textEdit_UpdateBootloader");
    auto *help = new QGridLayout;
    help->addWidget(m_connected, 0, 0);
    help->addWidget(m_bootloader, 0, 1);

    auto *page = new QVBoxLayout(this);
    page->addWidget(chooser);
    page->addWidget(m_progressGroup);
    page->addLayout(help);
    page->addStretch(1);

    connect(m_browse, &QPushButton::clicked, this, &FirmwarePage::on_pushButtonBrowseFw_clicked);
    connect(m_update, &QPushButton::clicked, this, &FirmwarePage::on_pushButtonUpdateFw_clicked);
    // The tooltip follows every edit, so a path longer than the field can still be read in full.
    connect(m_file, &QLineEdit::textChanged, m_file, &QLineEdit::setToolTip);
    connect(m_verify, &QCheckBox::toggled, this, &FirmwarePage::verifyAfterWritingChanged);
    // Disabled on the first click, so a second click cannot send a second request before
    // restoreFinished answers; restoreFinished enables it again only when the restore failed.
    connect(m_restore, &QPushButton::clicked, this, [this] {
        m_restore->setEnabled(false);
        Q_EMIT restoreSettingsRequested();
    });

    // on_updateFwState clears m_showsStartText, so the flag has to be set after this call. While
    // it holds, each retranslate rewrites "Choose FW file" in the new language, until the updater
    // reports its first state.
    on_updateFwState(tr("Choose FW file"), false, false, true);
    m_showsStartText = true;
    retranslate();
}

void FirmwarePage::setVerifyAfterWriting(bool on)
{
    // QCheckBox emits toggled only when the state actually changes, so verifyAfterWritingChanged
    // fires only if the new value differs from the current one.
    m_verify->setChecked(on);
}

bool FirmwarePage::verifyAfterWriting() const
{
    return m_verify->isChecked();
}

bool FirmwarePage::goOnWithoutBackup() const
{
    return m_noBackup->isChecked();
}

void FirmwarePage::showBackupInfo(QString text, bool failed)
{
    // A new backup message hides any restore button that offerRestore has shown.
    Q_UNUSED(failed)
    m_restore->hide();
    m_backup->setText(text);
}

void FirmwarePage::offerRestore(QString path)
{
    m_backup->setText(tr("The controller is back. Its settings can be restored from %1").arg(path));
    m_restore->setEnabled(true);
    m_restore->show();
}

void FirmwarePage::restoreFinished(bool ok, QString text)
{
    m_backup->setText(text);
    // A refused restore may be tried again.
    m_restore->setEnabled(!ok);
    m_restore->setVisible(!ok);
}

void FirmwarePage::retranslate()
{
    m_tr.retranslate();
    // Only the start-up text is translated again; a state line set by the updater keeps the
    // language it arrived in.
    if (m_showsStartText)
        m_state->setText(tr("Choose FW file"));
    m_connected->setHtml(
        tr("<h3>Controller connected</h3>"
           "<p>Choose the image file and press <b>Update</b>. The controller is restarted "
           "into its bootloader, the image is written and checked, and the controller "
           "starts the new firmware.</p>"
           "<p>Keep the controller powered and the cable plugged in until the update has "
           "finished. A running motor must be stopped first.</p>"));
    m_bootloader->setHtml(
        tr("<h3>Controller without firmware</h3>"
           "<p>If the controller does not answer (an earlier update was interrupted), "
           "press <b>Update</b> with the controller powered off, then switch it on within "
           "10 seconds: its bootloader is found at power-on.</p>"));
}

QString FirmwarePage::fileName() const
{
    // Pasted from a file manager, a path may come as a URL or with spaces around it.
    const QString text = m_file->text().trimmed();
    if (text.startsWith(QLatin1String("file:")))
        return QUrl(text).toLocalFile();
    return text;
}

void FirmwarePage::on_pushButtonBrowseFw_clicked()
{
    // Non-blocking: the tick and the link keep running while the dialog is open.
    auto *dialog = new QFileDialog(this, tr("Choose FW"), m_fwDir, tr("FW Files (*.bin *.BIN)"));
    // Each click makes a new dialog, and this attribute deletes it when it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
#ifndef Q_OS_WIN
    // Outside Windows, Qt's own dialog is used in place of the platform one.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
#endif
    connect(dialog, &QFileDialog::fileSelected, this, &FirmwarePage::chooseFile);
    // open() shows the dialog window-modally and returns at once; the chosen file arrives later
    // through fileSelected.
    dialog->open();
}

void FirmwarePage::chooseFile(const QString &fileName)
{
    zrkLog("MAIN_WINDOW:") << QDateTime::currentDateTime().toString(Qt::ISODateWithMs)
                           << "filename:" << fileName;
    // An empty name leaves the field and the directory as they were.
    if (fileName.isEmpty())
        return;
    m_file->setText(fileName);
    m_file->setToolTip(fileName);
    // The file's directory becomes the start of the next Browse, and it is emitted so that
    // MainWindow stores it as fw_dir.
    m_fwDir = QFileInfo(fileName).absolutePath();
    Q_EMIT firmwareDirectoryChanged(m_fwDir);
}

void FirmwarePage::on_pushButtonUpdateFw_clicked()
{
    const QString file = fileName();
    // A path that is empty after trimming is reported in a message box, and no update is
    // requested.
    if (file.isEmpty()) {
        Q_EMIT infoRequested(tr("FW File is not selected."), true);
        return;
    }
    Q_EMIT startUpdateRequested(file);
}

void FirmwarePage::on_updateFwState(QString newState, bool showProgressBar, bool showRestart,
                                    bool enableUpdateButton)
{
    Q_UNUSED(showRestart)
    m_showsStartText = false;
    m_state->setText(newState);
    m_progressGroup->setVisible(showProgressBar);
    m_update->setEnabled(enableUpdateButton);
}

void FirmwarePage::on_updateProgressBar(int value, int min, int max, QString format)
{
    m_progress->setValue(value);
    m_progress->setMinimum(min);
    m_progress->setMaximum(max);
    // Only a null format falls back to the percentage "%p%"; an empty but non-null string sets an
    // empty format.
    m_progress->setFormat(format.isNull() ? QStringLiteral("%p%") : format);
}
