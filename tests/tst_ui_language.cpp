#include "MainWindow.h"
#include "base/AppPaths.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// A German system locale brings the window up in German, from the translations
// built beside the executable, with the framework's own German texts.
class TestUiLanguage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void germanSystemLocaleLoadsGerman();
    void languageCodeFromLocaleName_data();
    void languageCodeFromLocaleName();
};

void TestUiLanguage::germanSystemLocaleLoadsGerman()
{
    QCOMPARE(QLocale::system().name(), QStringLiteral("de_DE"));
    QTemporaryDir home;
    AppPaths::setApplicationDirectory(home.path());
    QVERIFY2(QFile::exists(AppPaths::languagesDirectory() + "/zrk_de.qm"),
             qPrintable(AppPaths::languagesDirectory()));

    MainWindow window;
    auto *ui = window.form();
    QCOMPARE(window.currentLanguage(), QStringLiteral("de"));
    QVERIFY(window.hasAppTranslator());
    QCOMPARE(ui->comboBoxLanguage->currentText(), QStringLiteral("de"));
    QCOMPARE(ui->pushButtonStateConnection->text(), QStringLiteral("Getrennt"));
    QCOMPARE(ui->pushButtonStateDevice->text(), QStringLiteral("Kein Gerät"));
    QCOMPARE(ui->toolButtonFirmware->text(), QStringLiteral("Firmware"));
    QCOMPARE(ui->toolButtonEscParams->text(), QStringLiteral("ESC-Einstellungen"));
    // The framework's texts, from Qt's own German translation.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));

    // A state shown before a language change survives it.
    window.on_connectionChanged(2, DEVICE_CONNECTED, Device_FW_s{1, 2, 3});
    QCOMPARE(ui->pushButtonStateConnection->text(), QStringLiteral("Verbunden"));
    window.loadLanguage("xx");
    QCOMPARE(ui->pushButtonStateConnection->text(), QStringLiteral("Connected"));
    QCOMPARE(ui->pushButtonStateDevice->text(), QStringLiteral("Device 2"));
    QVERIFY(!window.hasAppTranslator());
}

void TestUiLanguage::languageCodeFromLocaleName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");
    QTest::newRow("sk_SK") << "sk_SK" << "sk";
    QTest::newRow("de") << "de" << "de";
    QTest::newRow("sr_Latn_RS") << "sr_Latn_RS" << "sr_Latn";
}

void TestUiLanguage::languageCodeFromLocaleName()
{
    QFETCH(QString, name);
    QFETCH(QString, code);
    QCOMPARE(MainWindow::languageCode(name), code);
}

int main(int argc, char *argv[])
{
    // The system locale is read when the application starts.
    qputenv("LC_ALL", "de_DE.UTF-8");
    qputenv("LANG", "de_DE.UTF-8");
    QApplication app(argc, argv);
    TestUiLanguage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ui_language.moc"
