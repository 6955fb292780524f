/*
 * Tests MainWindow's status buttons, info line, settings file, language box and port button while
 * offscreen. init points AppPaths at the temporary home and languages directories and builds a
 * fresh window for each test. cleanup deletes that window and removes the settings file, so the
 * next window starts without one. Data-driven tests call on_connectionChanged and
 * on_portConnectionChange directly, then compare button texts and the iconName property of the
 * status labels. The port button test replaces the window with one that connects to a
 * VirtualControllerPty registered through PortLister.
 */
#include "EscSettingsPage.h"
#include "MainWindow.h"
#include "VirtualControllerPty.h"
#include "base/AppPaths.h"
#include "link/PortLister.h"
#include "ui_MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

// The window offscreen, in a temporary home, without translations unless a
// test asks for them.
class TestUiWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void deviceDisplay_data();
    void deviceDisplay();
    void portDisplay_data();
    void portDisplay();
    void infoLineClearsTwoSecondsAfterFirstText();
    void settingsFileCreatedWithHomeAsFirmwareFolder();
    void noTranslationsGiveEmptyLanguageBox();
    void portButtonAsksOnce();

private:
    // Icons are compared by the dynamic iconName property, that is by file name, not by pixels.
    QString iconOf(QWidget *label) { return label->property("iconName").toString(); }
    // Lives as long as the test object, so every test shares this home; cleanup removes the
    // settings file between tests.
    QTemporaryDir m_home;
    // Left empty, so the window finds no translations.
    QTemporaryDir m_languages;
    // Owned here; some tests delete it and build a new one mid-test.
    MainWindow *m_window = nullptr;
};

void TestUiWindow::init()
{
    // Paths must be set before construction, because the window reads settings and languages while
    // it is built.
    AppPaths::setApplicationDirectory(m_home.path());
    AppPaths::setLanguagesDirectory(m_languages.path());
    m_window = new MainWindow;
}

void TestUiWindow::cleanup()
{
    delete m_window;
    m_window = nullptr;
    // Removing the file lets the next window create it anew, which the settings test checks.
    QFile::remove(AppPaths::settingsFile());
}

void TestUiWindow::deviceDisplay_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<uint>("address");
    QTest::addColumn<bool>("fwShown");
    QTest::addColumn<QString>("fwText");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("connectionIcon");
    QTest::addColumn<QString>("deviceIcon");

    // States are given as plain ints and cast to Device_State_e. For example, state 3 with address
    // 0 displays exactly like state 0, while state 4 with address 0 shows "Non-init device" and
    // keeps the "Boot" firmware button.
    QTest::newRow("0 none") << 0 << 0u << false << ""
                            << "No Device"
                            << "Disconnected"
                            << "ic_disconnected_white_36.png"
                            << "ic_no_device_white_36.png";
    QTest::newRow("1 connected") << 1 << 3u << true << "1.4.2"
                                 << "Device 3"
                                 << "Connected"
                                 << "ic_connected_white_36.png"
                                 << "ic_device_white_36.png";
    QTest::newRow("2 running") << 2 << 3u << true << "1.4.2"
                               << "Device 3"
                               << "Running"
                               << "ic_running_white_36.png"
                               << "ic_device_white_36.png";
    QTest::newRow("3 boot, known") << 3 << 3u << true << "Boot"
                                   << "Device 3"
                                   << "Flashing"
                                   << "ic_flashing_white_36.png"
                                   << "ic_device_white_36.png";
    QTest::newRow("3 boot, address 0 looks like none") << 3 << 0u << false << ""
                                                       << "No Device"
                                                       << "Disconnected"
                                                       << "ic_disconnected_white_36.png"
                                                       << "ic_no_device_white_36.png";
    QTest::newRow("4 boot connected") << 4 << 5u << true << "Boot"
                                      << "Device 5"
                                      << "Flashing"
                                      << "ic_flashing_white_36.png"
                                      << "ic_device_white_36.png";
    QTest::newRow("4 non-init") << 4 << 0u << true << "Boot"
                                << "Non-init device"
                                << "Flashing"
                                << "ic_flashing_white_36.png"
                                << "ic_non_init_device_white_36.png";
}

void TestUiWindow::deviceDisplay()
{
    QFETCH(int, state);
    QFETCH(uint, address);
    QFETCH(bool, fwShown);
    QFETCH(QString, fwText);
    QFETCH(QString, device);
    QFETCH(QString, connection);
    QFETCH(QString, connectionIcon);
    QFETCH(QString, deviceIcon);

    // Shown so that isVisible can report true; children of a hidden window always report false.
    m_window->show();
    auto *ui = m_window->form();
    // Start from a different state so that every field must change.
    m_window->on_connectionChanged(7, DEVICE_RUNNING, Device_FW_s{9, 9, 9});
    Device_FW_s fw{1, 4, 2};
    // States 3 and above get an empty firmware struct, so their "Boot" text comes from the state;
    // otherwise version 1, 4, 2 is shown as "1.4.2".
    if (state >= 3)
        fw = Device_FW_s{};
    m_window->on_connectionChanged(address, Device_State_e(state), fw);
    QCOMPARE(ui->pushButtonStateFirmware->isVisible(), fwShown);
    QCOMPARE(ui->pushButtonStateFirmware->text(), fwText);
    QCOMPARE(ui->pushButtonStateDevice->text(), device);
    QCOMPARE(ui->pushButtonStateConnection->text(), connection);
    QCOMPARE(iconOf(ui->labelConnectionStatusIcon), connectionIcon);
    QCOMPARE(iconOf(ui->labelDeviceStatusIcon), deviceIcon);
    auto *digital = m_window->findChild<QCheckBox *>("checkBoxDigitalControl");
    QVERIFY(digital);
    // Digital control stays disabled in every row.
    QVERIFY(!digital->isEnabled());
}

void TestUiWindow::portDisplay_data()
{
    // Bold text appears only in the row where isBrova and connected are both true; the port text
    // shows the port name only when connected.
    QTest::addColumn<bool>("isBrova");
    QTest::addColumn<bool>("connecting");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("icon");
    QTest::newRow("adapter connected")
        << true << false << true << "ttyUSB0" << true << "ic_disconnected_white_36.png";
    QTest::newRow("general connected")
        << false << false << true << "ttyUSB0" << false << "ic_disconnected_white_36.png";
    QTest::newRow("connecting") << true << true << false << "Connecting ..." << false
                                << "ic_no_port_white_36.png";
    QTest::newRow("none") << false << false << false << "Select Port ..." << false
                          << "ic_no_port_white_36.png";
}

void TestUiWindow::portDisplay()
{
    QFETCH(bool, isBrova);
    QFETCH(bool, connecting);
    QFETCH(bool, connected);
    QFETCH(QString, text);
    QFETCH(bool, bold);
    QFETCH(QString, icon);
    auto *ui = m_window->form();
    // The device is first shown as connected; every row then expects the port change to reset the
    // device icon to no-device.
    m_window->on_connectionChanged(1, DEVICE_CONNECTED, Device_FW_s{1, 0, 0});
    m_window->on_portConnectionChange("ttyUSB0", isBrova, connecting, connected);
    QCOMPARE(ui->pushButtonStatePort->text(), text);
    // Boldness is read from the button's style sheet text.
    QCOMPARE(ui->pushButtonStatePort->styleSheet().contains("font-weight: bold"), bold);
    QCOMPARE(iconOf(ui->labelConnectionStatusIcon), icon);
    QCOMPARE(iconOf(ui->labelDeviceStatusIcon), QStringLiteral("ic_no_device_white_36.png"));
}

void TestUiWindow::infoLineClearsTwoSecondsAfterFirstText()
{
    auto *label = m_window->form()->labelInfo;
    QElapsedTimer clock;
    clock.start();
    m_window->on_showInfo("first", false);
    QCOMPARE(label->text(), QStringLiteral("first"));
    QTest::qWait(600);
    m_window->on_showInfo("second", false);
    QCOMPARE(label->text(), QStringLiteral("second"));
    // Waits up to ten seconds for the placeholder text that replaces a cleared line.
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("..."), 10000);
    // Cleared by the first text's timer, not restarted by the second.
    QVERIFY(clock.elapsed() >= 2000);
    // Messages with the second argument false never create the message box.
    QVERIFY(!m_window->findChild<QMessageBox *>("infoMessageBox"));

    // With true, a modal QMessageBox named infoMessageBox becomes a child of the window.
    m_window->on_showInfo("boxed", true);
    auto *box = m_window->findChild<QMessageBox *>("infoMessageBox");
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("boxed"));
    QVERIFY(box->isModal());
}

void TestUiWindow::settingsFileCreatedWithHomeAsFirmwareFolder()
{
    // The settings file is zrkman.ini directly inside the application home.
    const QString ini = QDir(m_home.path()).filePath("zrkman.ini");
    QCOMPARE(m_window->settingsFilePath(), ini);
    QVERIFY(QFile::exists(ini));
    // A fresh file defaults the firmware folder to the user's home directory, not to the temporary
    // application home.
    QCOMPARE(QSettings(ini, QSettings::IniFormat).value("fw_dir").toString(), QDir::homePath());

    // A remembered folder is read back by the next window.
    m_window->saveSettings("fw_dir", m_home.path());
    // Destroying and rebuilding the window makes the next one read fw_dir back from the ini file.
    delete m_window;
    m_window = new MainWindow;
    QCOMPARE(m_window->firmwareDirectory(), m_home.path());
}

void TestUiWindow::noTranslationsGiveEmptyLanguageBox()
{
    // The languages directory is empty, so the combo box gets no entries and no translator is
    // installed.
    QCOMPARE(m_window->form()->comboBoxLanguage->count(), 0);
    QVERIFY(!m_window->hasAppTranslator());
    QVERIFY(m_window->currentLanguage().isEmpty());
}

void TestUiWindow::portButtonAsksOnce()
{
    // The port's name in the top bar, clicked while connected: one question, not two.
    delete m_window;
    // Created after the old window is deleted, so the new window sees this port when it starts.
    VirtualControllerPty pty;
    pty.setPacing(false);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    // Only the pty is listed, so the window cannot connect to a real system port instead.
    PortLister::setSystemPortsIncluded(false);
    PortLister::addExtraPort(pty.portPath(), pty.usbSerialNumber());
    m_window = new MainWindow;
    m_window->show();
    auto *ui = m_window->form();
    // Allows up to 20 seconds for the window to find the port and report the device as connected.
    QTRY_COMPARE_WITH_TIMEOUT(ui->pushButtonStateConnection->text(), QStringLiteral("Connected"),
                              20000);
    ui->pushButtonStatePort->click();
    // click() has returned, so the question is not shown through a blocking exec; processing
    // events lets any queued second question appear before counting.
    QCoreApplication::processEvents();
    const auto boxes = m_window->findChildren<QMessageBox *>(QStringLiteral("connectionChangeBox"));
    QCOMPARE(boxes.size(), 1);
    // Rejecting closes the question.
    boxes.first()->reject();
    delete m_window;
    m_window = nullptr;
    // Removes the extra port, so it does not outlive the pty that ends with this test.
    PortLister::clearExtraPorts();
}

QTEST_MAIN(TestUiWindow)
#include "tst_ui_window.moc"
