/*
 * Checks that a process started under a German locale shows German texts in the window and in its
 * workers, and that an unknown language code switches to the English source texts and back again.
 * main sets the locale variables before the QApplication exists, so QLocale::system() reports
 * de_DE in every test. Window tests point AppPaths at an empty temporary directory before building
 * a MainWindow. Message tests install the built zrk_de.qm through GermanTexts and look strings up
 * by their class context. One test drives a virtual controller on a pseudo-terminal into a running
 * identification to watch the phase labels change language mid-run.
 */
#include "MainWindow.h"
#include "MotorPage.h"
#include "VirtualControllerPty.h"
#include "app/SettingsBackup.h"
#include "base/AppPaths.h"
#include "firmware/UpdateFwHelper.h"
#include "link/PortLister.h"
#include "motors/IdHelper.h"
#include "motors/IdParams.h"
#include "params/ParamsHelper.h"
#include "tuning/TestHelper.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>

namespace {

// The built German texts, installed without a window.
struct GermanTexts
{
    // Loads zrk_de.qm from the languages directory and installs it for the whole application only
    // when loading succeeded. loaded records the outcome, so a test can fail on it instead of
    // comparing German against untranslated source strings.
    GermanTexts()
    {
        loaded = translator.load(QStringLiteral("zrk_de.qm"), AppPaths::languagesDirectory());
        if (loaded)
            QCoreApplication::installTranslator(&translator);
    }
    // Removing the translator here keeps one test's German texts from reaching the next. The
    // object must therefore outlive every translate call that relies on it.
    ~GermanTexts() { QCoreApplication::removeTranslator(&translator); }
    // Installed by address, so it must stay alive until the destructor removes it.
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
    // QtTest runs the private slots in declaration order. Each _data slot fills the table that its
    // namesake then runs once per row.
    void germanSystemLocaleLoadsGerman();
    void pageTextsFollowTheLanguage_data();
    void pageTextsFollowTheLanguage();
    void operatorMessagesInGerman_data();
    void operatorMessagesInGerman();
    void countedMessageTakesGermanPlural();
    void identificationLimitReasonInGerman();
    void navigationFitsTheGermanNames();
    void runningPageFollowsTheLanguage();
    void languageCodeFromLocaleName_data();
    void languageCodeFromLocaleName();
};

void TestUiLanguage::germanSystemLocaleLoadsGerman()
{
    // Guards the premise set up in main: without a German system locale, every later check would
    // be looking at English.
    QCOMPARE(QLocale::system().name(), QStringLiteral("de_DE"));
    QTemporaryDir home;
    AppPaths::setApplicationDirectory(home.path());
    // The translations must be found from the temporary application directory, otherwise the
    // window could only come up in English.
    QVERIFY2(QFile::exists(AppPaths::languagesDirectory() + "/zrk_de.qm"),
             qPrintable(AppPaths::languagesDirectory()));

    MainWindow window;
    auto *ui = window.form();
    // No language was chosen anywhere, so the window takes the language from the system locale.
    QCOMPARE(window.currentLanguage(), QStringLiteral("de"));
    QVERIFY(window.hasAppTranslator());
    QCOMPARE(ui->comboBoxLanguage->currentText(), QStringLiteral("de"));
    QCOMPARE(ui->pushButtonStateConnection->text(), QStringLiteral("Getrennt"));
    QCOMPARE(ui->pushButtonStateDevice->text(), QStringLiteral("Kein Gerät"));
    QCOMPARE(ui->toolButtonFirmware->text(), QStringLiteral("Firmware"));
    // The newline splits the name over two lines of the tool button.
    QCOMPARE(ui->toolButtonEscParams->text(), QStringLiteral("ESC-\nEinstellungen"));
    // The framework's texts, from Qt's own German translation.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));

    // A state shown before a language change survives it.
    window.on_connectionChanged(2, DEVICE_CONNECTED, Device_FW_s{1, 2, 3});
    // On state 2 the connection button reads connected in German. The device button shows the
    // number passed first, which is checked after the switch as "Device 2".
    QCOMPARE(ui->pushButtonStateConnection->text(), QStringLiteral("Verbunden"));
    // An unknown code has no translation file. The window drops its own translator and shows the
    // source texts, and the state buttons are rebuilt from the last state rather than reset.
    window.loadLanguage("xx");
    QCOMPARE(ui->pushButtonStateConnection->text(), QStringLiteral("Connected"));
    QCOMPARE(ui->pushButtonStateDevice->text(), QStringLiteral("Device 2"));
    QVERIFY(!window.hasAppTranslator());
}

// Texts built in code by the pages, one per area; each must also come back
// in English and again in German when the language is switched.
void TestUiLanguage::pageTextsFollowTheLanguage_data()
{
    // objectName finds the widget, and property names which of its texts to read, text or toolTip,
    // so one row can cover either kind.
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("german");
    QTest::addColumn<QString>("english");
    QTest::newRow("control page") << "pushButtonStopRunning" << QByteArray("text")
                                  << "Betrieb beenden"
                                  << "Stop running";
    QTest::newRow("recording") << "checkBoxRecord" << QByteArray("text") << "Aufzeichnen"
                               << "Record";
    // fromUtf8 because both texts hold characters outside ASCII.
    QTest::newRow("open recording")
        << "pushButtonOpenRecording" << QByteArray("text")
        << QString::fromUtf8("Aufzeichnung öffnen…") << QString::fromUtf8("Open recording…");
    QTest::newRow("recording view")
        << "pushButtonWholeRecording" << QByteArray("text") << "Ganze Aufzeichnung"
        << "Whole recording";
    QTest::newRow("firmware backup")
        << "checkBoxNoBackup" << QByteArray("toolTip")
        << "Fortfahren, wenn die Sicherung der Einstellungen nicht geschrieben werden kann"
        << "Go on when the settings backup cannot be written";
    QTest::newRow("motor library")
        << "pushButtonExportMotors" << QByteArray("text") << "Exportieren"
        << "Export";
    // The newline is part of the text, matching the two-line layout of the tool button.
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
    // findChild searches the whole window tree, so a row can name a widget on any page without
    // opening that page first.
    auto *widget = window.findChild<QWidget *>(objectName);
    QVERIFY2(widget, qPrintable(objectName));
    QCOMPARE(window.currentLanguage(), QStringLiteral("de"));
    QCOMPARE(widget->property(property).toString(), german);
    window.loadLanguage("xx");
    QCOMPARE(widget->property(property).toString(), english);
    // Switching back to German checks that texts set in code are translated again in both
    // directions, not only when the page is built.
    window.loadLanguage("de");
    QCOMPARE(widget->property(property).toString(), german);
}

// Messages built by the workers in their own class's context, one per area.
void TestUiLanguage::operatorMessagesInGerman_data()
{
    // context is the class name the worker translates under; source is the English text exactly as
    // written in the code.
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("german");
    // staticMetaObject.className() gives the context, so a renamed class still matches its row.
    // The motor library file row uses a literal context instead.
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
    // The context and the source are passed as char pointers taken from temporaries that live to
    // the end of the full expression.
    QCOMPARE(
        QCoreApplication::translate(context.toLatin1().constData(), source.toUtf8().constData()),
        german);
}

void TestUiLanguage::countedMessageTakesGermanPlural()
{
    const GermanTexts de;
    QVERIFY(de.loaded);
    // %n is replaced by the count and chooses among the plural forms in the German file. A count
    // of 1 gives the singular form and 3 gives the plural.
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
    // With 12 cells, 5000 Kv and 20 pole pairs, the frequency derived from them no longer fits its
    // field. computeUserParams then returns FIELD_OVERFLOW and fills reason in the installed
    // language.
    in.maxCurrent = 30;
    in.maxLiPoCells = 12;
    in.kv = 5000;
    in.polePairs = 20;
    MOTOR_TOTAL motor{};
    QString reason;
    QCOMPARE(IdParams::computeUserParams(in, &motor, nullptr, &reason), IdParams::FIELD_OVERFLOW);
    QVERIFY2(reason.startsWith(QStringLiteral("Die maximale Frequenz ")), qPrintable(reason));
}

void TestUiLanguage::navigationFitsTheGermanNames()
{
    QTemporaryDir home;
    AppPaths::setApplicationDirectory(home.path());
    MainWindow window;
    // The window is shown and exposed so the layout has given the buttons their real widths.
    // Before that, width() says nothing about the final layout.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.currentLanguage(), QStringLiteral("de"));
    auto *ui = window.form();
    for (QToolButton *b :
         {ui->toolButtonEscParams, ui->toolButtonMotorParams, ui->toolButtonControl,
          ui->toolButtonFirmware, ui->toolButtonExportParams, ui->toolButtonImportParams}) {
        // Narrower than its text needs, a tool button elides the name.
        QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(QStringLiteral("%1: %2 < %3")
                                                                     .arg(b->text())
                                                                     .arg(b->width())
                                                                     .arg(b->sizeHint().width())));
    }
}

// The phases are named when shown, in the window's language, and again
// after a change of language while the run goes on.
void TestUiLanguage::runningPageFollowsTheLanguage()
{
    QTemporaryDir home;
    AppPaths::setApplicationDirectory(home.path());
    // Only ports added by hand are listed, so the window can connect to nothing but the virtual
    // controller.
    PortLister::setSystemPortsIncluded(false);
    PortLister::clearExtraPorts();
    VirtualControllerPty pty; // phase 0 lasts long enough to be looked at
    pty.setPacing(false);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    // Registers the pseudo-terminal with its serial number, so the window finds it like an
    // attached controller.
    PortLister::addExtraPort(pty.portPath(), pty.usbSerialNumber());
    MainWindow window;
    window.show();
    // Connecting and the first exchange may take a while, hence the 20-second bound.
    QTRY_COMPARE_WITH_TIMEOUT(window.appBase()->getDeviceConnectionState(), DEVICE_CONNECTED,
                              20000);
    window.form()->toolButtonMotorParams->click();
    MotorPage *motor = window.motorPage();
    // Looks a widget up by object name under the motor page. The casts below assume each name
    // belongs to a widget of that type.
    auto w = [motor](const char *name) { return motor->findChild<QWidget *>(name); };
    auto *accept = static_cast<QPushButton *>(w("pushButtonAcceptIdent"));
    // Plausible motor figures: 30 A, 6 cells, 900 Kv and 7 pole pairs.
    static_cast<QDoubleSpinBox *>(w("doubleSpinBoxMaxCurrent"))->setValue(30.0);
    static_cast<QSpinBox *>(w("spinBoxMaxLiPoCells"))->setValue(6);
    static_cast<QDoubleSpinBox *>(w("doubleSpinBoxKv"))->setValue(900.0);
    static_cast<QSpinBox *>(w("spinBoxPolePairs"))->setValue(7);
    static_cast<QPushButton *>(w("pushSetIdentifyMotor"))->click();
    auto *stack = motor->wizard();
    QCOMPARE(stack->currentIndex(), int(MotorPage::PAGE_ATTENTION));
    // Three accepts lead from the attention page through the wizard to the start page, where the
    // run is only enabled once all three boxes below are ticked.
    for (int i = 0; i < 3; ++i)
        accept->click();
    for (const char *box : {"checkBoxAttention", "checkBoxMotorNoLoad", "checkBoxStepsId"})
        static_cast<QCheckBox *>(w(box))->setChecked(true);
    accept->click();
    QCOMPARE(stack->currentIndex(), int(MotorPage::PAGE_RUNNING));

    auto *actual = static_cast<QLabel *>(w("labelActualStateIdLabel"));
    auto *next = static_cast<QLabel *>(w("labelNextStateId"));
    auto *fault = static_cast<QPushButton *>(w("pushButtonStateId"));
    auto *description = static_cast<QLabel *>(w("labelFeatureAndErrorStateId"));
    // Waits for the running page to name phase 0, then checks the next phase, the help button and
    // the description that were shown with it.
    QTRY_COMPARE_WITH_TIMEOUT(actual->text(), QStringLiteral("Keine Bewegung"), 20000);
    QCOMPARE(next->text(), QStringLiteral("Beschleunigung"));
    QCOMPARE(fault->text(), QStringLiteral("Hilfe, der Motor dreht sich"));
    QVERIFY2(description->text().contains(QStringLiteral("Der Motor dreht sich nicht!")),
             qPrintable(description->text()));

    // The phase texts change language while the run goes on, without waiting for a new phase.
    window.loadLanguage("xx");
    QCOMPARE(actual->text(), QStringLiteral("No movement"));
    QCOMPARE(next->text(), QStringLiteral("Acceleration"));
    QCOMPARE(fault->text(), QStringLiteral("Help, motor spins"));
    QVERIFY(description->text().contains(QStringLiteral("The motor is not spinning!")));
    window.loadLanguage("de");
    QCOMPARE(actual->text(), QStringLiteral("Keine Bewegung"));

    // Cancelling the running identification has to end on the error page before the controller
    // goes away.
    static_cast<QPushButton *>(w("pushButtonCancelIdent"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(stack->currentIndex(), int(MotorPage::PAGE_ERROR), 20000);
    // Removes the extra port so later tests in the same process do not list it.
    PortLister::clearExtraPorts();
}

void TestUiLanguage::languageCodeFromLocaleName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");
    // The territory is dropped and the language kept: sk_SK gives sk, and a bare de stays de.
    QTest::newRow("sk_SK") << "sk_SK" << "sk";
    QTest::newRow("de") << "de" << "de";
    // A script part is kept with the language: sr_Latn_RS gives sr_Latn.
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
    // LANG is set as well as LC_ALL, so the German locale is read whichever of the two the
    // platform consults.
    qputenv("LANG", "de_DE.UTF-8");
    QApplication app(argc, argv);
    TestUiLanguage test;
    // Passing argc and argv lets the usual QtTest options pick tests or rows from the command
    // line.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ui_language.moc"
