#include "MainWindow.h"
#include "app/SettingsBackup.h"
#include "base/AppPaths.h"
#include "firmware/UpdateFwHelper.h"
#include "motors/IdHelper.h"
#include "motors/IdParams.h"
#include "params/ParamsHelper.h"
#include "tuning/TestHelper.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

namespace {

// The built German texts, installed without a window.
struct GermanTexts
{
    GermanTexts()
    {
        loaded = translator.load(QStringLiteral("zrk_de.qm"), AppPaths::languagesDirectory());
        if (loaded)
            QCoreApplication::installTranslator(&translator);
    }
    ~GermanTexts() { QCoreApplication::removeTranslator(&translator); }
    QTranslator translator;
    bool loaded = false;
};

} // namespace

// A German system locale brings the window up in German, from the translations
// built beside the executable, with the framework's own German texts.
class TestUiLanguage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void germanSystemLocaleLoadsGerman();
    void pageTextsFollowTheLanguage_data();
    void pageTextsFollowTheLanguage();
    void operatorMessagesInGerman_data();
    void operatorMessagesInGerman();
    void countedMessageTakesGermanPlural();
    void identificationLimitReasonInGerman();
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

// Texts built in code by the pages, one per area; each must also come back
// in English and again in German when the language is switched.
void TestUiLanguage::pageTextsFollowTheLanguage_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("german");
    QTest::addColumn<QString>("english");
    QTest::newRow("control page") << "pushButtonStopRunning" << QByteArray("text")
                                  << "Betrieb beenden"
                                  << "Stop running";
    QTest::newRow("recording") << "checkBoxRecord" << QByteArray("text") << "Aufzeichnen"
                               << "Record";
    QTest::newRow("firmware backup")
        << "checkBoxNoBackup" << QByteArray("toolTip")
        << "Fortfahren, wenn die Sicherung der Einstellungen nicht geschrieben werden kann"
        << "Go on when the settings backup cannot be written";
    QTest::newRow("motor library")
        << "pushButtonExportMotors" << QByteArray("text") << "Exportieren"
        << "Export";
    QTest::newRow("settings file")
        << "toolButtonExportParams" << QByteArray("text") << "Parameter\nexportieren"
        << "Export\nparams";
}

void TestUiLanguage::pageTextsFollowTheLanguage()
{
    QFETCH(QString, objectName);
    QFETCH(QByteArray, property);
    QFETCH(QString, german);
    QFETCH(QString, english);
    QTemporaryDir home;
    AppPaths::setApplicationDirectory(home.path());
    MainWindow window;
    auto *widget = window.findChild<QWidget *>(objectName);
    QVERIFY2(widget, qPrintable(objectName));
    QCOMPARE(window.currentLanguage(), QStringLiteral("de"));
    QCOMPARE(widget->property(property).toString(), german);
    window.loadLanguage("xx");
    QCOMPARE(widget->property(property).toString(), english);
    window.loadLanguage("de");
    QCOMPARE(widget->property(property).toString(), german);
}

// Messages built by the workers in their own class's context, one per area.
void TestUiLanguage::operatorMessagesInGerman_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("german");
    QTest::newRow("settings exchange")
        << ParamsHelper::staticMetaObject.className() << "The device refused the settings"
        << "Das Gerät hat die Einstellungen abgelehnt";
    QTest::newRow("settings backup")
        << SettingsBackup::staticMetaObject.className() << "Settings restored from %1"
        << "Einstellungen aus %1 wiederhergestellt";
    QTest::newRow("firmware update")
        << UpdateFwHelper::staticMetaObject.className()
        << "The device is running. Press \"Stop running\" on the control page, or unplug the "
           "controller, then update the firmware."
        << "Das Gerät läuft. Drücken Sie „Betrieb beenden“ auf der Seite „Steuerung“ oder trennen "
           "Sie den Regler ab; aktualisieren Sie danach die Firmware.";
    QTest::newRow("firmware not started again")
        << UpdateFwHelper::staticMetaObject.className()
        << "Nothing was written, but the controller did not answer with its firmware. Please "
           "switch it off and on again; if it still does not answer, repeat the update."
        << "Es wurde nichts geschrieben, aber der Regler hat sich nicht mit seiner Firmware "
           "gemeldet. Bitte schalten Sie ihn aus und wieder ein; meldet er sich dann noch immer "
           "nicht, wiederholen Sie die Aktualisierung.";
    QTest::newRow("identification") << IdHelper::staticMetaObject.className() << "Variable speed"
                                    << "Veränderliche Drehzahl";
    QTest::newRow("tuning") << TestHelper::staticMetaObject.className()
                            << "Controller tuning was succesful"
                            << "Die Regleroptimierung war erfolgreich";
    QTest::newRow("motor library file") << "MotorLibraryFile"
                                        << "Import failed!"
                                        << "Import fehlgeschlagen!";
    QTest::newRow("settings file")
        << MainWindow::staticMetaObject.className() << "File not contain settings!"
        << "Die Datei enthält keine Einstellungen!";
}

void TestUiLanguage::operatorMessagesInGerman()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, german);
    const GermanTexts de;
    QVERIFY(de.loaded);
    QCOMPARE(
        QCoreApplication::translate(context.toLatin1().constData(), source.toUtf8().constData()),
        german);
}

void TestUiLanguage::countedMessageTakesGermanPlural()
{
    const GermanTexts de;
    QVERIFY(de.loaded);
    const char *source = "%n imported value(s) out of range, set to the nearest allowed";
    QCOMPARE(MainWindow::tr(source, "", 1),
             QStringLiteral("1 importierter Wert lag außerhalb des Bereichs und wurde auf den "
                            "nächsten zulässigen Wert gesetzt"));
    QCOMPARE(MainWindow::tr(source, "", 3),
             QStringLiteral("3 importierte Werte lagen außerhalb des Bereichs und wurden auf den "
                            "nächsten zulässigen Wert gesetzt"));
}

// The reason is built outside the helper class but shown as the helper's text.
void TestUiLanguage::identificationLimitReasonInGerman()
{
    const GermanTexts de;
    QVERIFY(de.loaded);
    IdParams::Input in;
    in.maxCurrent = 30;
    in.maxLiPoCells = 12;
    in.kv = 5000;
    in.polePairs = 20;
    MOTOR_TOTAL motor{};
    QString reason;
    QCOMPARE(IdParams::computeUserParams(in, &motor, nullptr, &reason), IdParams::FIELD_OVERFLOW);
    QVERIFY2(reason.startsWith(QStringLiteral("Die maximale Frequenz ")), qPrintable(reason));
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
