/*
 * Builds the language combo box from the zrk_*.qm files in the languages directory and switches
 * the application's translators when an entry is picked. createLanguageMenu fills the box with
 * signals blocked, connects its index change to loadLanguage, and then selects the system language
 * if a file for it exists. loadLanguage swaps both translators and retranslates at once, and
 * changeEvent also retranslates on LanguageChange and reloads on a system LocaleChange.
 * retranslate replays the last port and device reports so that the status texts reset by
 * retranslateUi show the current state again.
 */
#include "MainWindow.h"

#include "ControlPage.h"
#include "EscSettingsPage.h"
#include "FirmwarePage.h"
#include "MotorPage.h"
#include "WelcomePage.h"
#include "base/AppPaths.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>

// The window's language: the menu of the translations beside the executable,
// loading one, and showing every page in it.

QString MainWindow::languageCode(const QString &localeName)
{
    const int cut = localeName.lastIndexOf(QLatin1Char('_'));
    // A name with no underscore comes back whole ("en" -> "en"), and only the last part is cut
    // ("sr_Latn_RS" -> "sr_Latn").
    return cut < 0 ? localeName : localeName.left(cut);
}

void MainWindow::createLanguageMenu()
{
    const QDir dir(AppPaths::languagesDirectory());
    const QString system = languageCode(QLocale::system().name());
    // QDir::Name sorts the files, so the menu lists the languages in file-name order.
    const QStringList files = dir.entryList({QStringLiteral("zrk_*.qm")}, QDir::Files, QDir::Name);
    // Blocked so that clearing and adding items does not load the first language added before the
    // system language is chosen.
    ui->comboBoxLanguage->blockSignals(true);
    ui->comboBoxLanguage->clear();
    for (const QString &file : files) {
        QString code = QFileInfo(file).completeBaseName();
        // completeBaseName drops only ".qm", and the code is what follows the first underscore:
        // "zrk_pt_BR.qm" -> "zrk_pt_BR" -> "pt_BR".
        code = code.mid(code.indexOf(QLatin1Char('_')) + 1);
        ui->comboBoxLanguage->addItem(code, code);
    }
    ui->comboBoxLanguage->blockSignals(false);
    connect(ui->comboBoxLanguage, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) {
                // The index is -1 when the box is cleared or empty, and there is nothing to load
                // then.
                if (index >= 0)
                    loadLanguage(ui->comboBoxLanguage->itemData(index).toString());
            },
            Qt::UniqueConnection);
    const int systemIndex = ui->comboBoxLanguage->findData(system);
    if (systemIndex >= 0) {
        // setCurrentIndex emits nothing when the index is already current, for example when the
        // system language was the first item added, so the language is loaded directly.
        if (ui->comboBoxLanguage->currentIndex() == systemIndex)
            loadLanguage(system);
        else
            ui->comboBoxLanguage->setCurrentIndex(systemIndex);
    }
}

void MainWindow::loadLanguage(const QString &code)
{
    // An unchanged code does nothing, not even retranslate, so a LocaleChange that keeps the
    // system language does not reload the files.
    if (code == m_currentLanguage)
        return;
    m_currentLanguage = code;
    QLocale::setDefault(QLocale(code));
    const QString dir = AppPaths::languagesDirectory();

    // Removed before loading, so when the load fails the old language is not left installed and
    // the source texts show.
    qApp->removeTranslator(&m_appTranslator);
    m_appTranslatorInstalled = m_appTranslator.load(QStringLiteral("zrk_%1.qm").arg(code), dir);
    if (m_appTranslatorInstalled)
        qApp->installTranslator(&m_appTranslator);

    // The framework's own texts: ours beside the executable, else the system's.
    qApp->removeTranslator(&m_qtTranslator);
    // The system's translations path is tried only when the languages directory has no qt_ file
    // for the code.
    m_qtTranslatorInstalled =
        m_qtTranslator.load(QStringLiteral("qt_%1.qm").arg(code), dir)
        || m_qtTranslator.load(QStringLiteral("qt_%1.qm").arg(code),
                               QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    if (m_qtTranslatorInstalled)
        qApp->installTranslator(&m_qtTranslator);
    // The language-change event comes later through the event loop; the
    // window shows the new language at once.
    retranslate();
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    } else if (event->type() == QEvent::LocaleChange) {
        loadLanguage(languageCode(QLocale::system().name()));
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::retranslate()
{
    // A change event that arrives while there is no form has nothing to rebuild.
    if (!ui)
        return;
    ui->retranslateUi(this);
    // retranslateUi puts the form's own texts back, so the stored reports are replayed to show the
    // port and device state again.
    on_portConnectionChange(m_lastPort.name, m_lastPort.isBrova, m_lastPort.isConnecting,
                            m_lastPort.isConnected);
    on_connectionChanged(m_lastDeviceAddress, m_lastDeviceState, m_lastDeviceFw);
    escSettingsPage()->retranslate();
    firmwarePage()->retranslate();
    motorPage()->retranslate();
    controlPage()->retranslate();
    // The welcome page is reached through the form and cast to WelcomePage, so the form's widget
    // must be one.
    static_cast<WelcomePage *>(ui->pageMainWelcome)->retranslate();
}
