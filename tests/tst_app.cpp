/*
 * Runs the coordinator through its state changes, mostly as a single AppBase with its timer
 * stopped, so its process, signals and folders change only through the calls each test makes.
 * init() points the application directory at a temporary home before every test, and AppBase
 * builds its log and database folders there. Most tests spy on the coordinator's signals and
 * compare what it emitted. The last two use AppFixture, where the real workers talk to the virtual
 * controller and the test steps the ticks, to check telemetry recording and the fixture's own
 * message-box bookkeeping.
 */
#include "AppFixture.h"
#include "app/AppBase.h"
#include "base/AppPaths.h"
#include "VirtualControllerPty.h"
#include "TestSupport.h"
#include "device/PingHelper.h"
#include "link/ComHelper.h"
#include "link/PortLister.h"
#include "motors/DbManager.h"
#include "firmware/UpdateFwHelper.h"
#include "params/ParamsHelper.h"

#include <QSettings>
#include <functional>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The coordinator on the test thread with its tick stopped: time advances only
// through handleTimeout().
class TestApp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void createsFoldersInHome();
    void changeProcess_data();
    void changeProcess();
    void pageThreeOffersToRunAnIdleController();
    void portLossRestartsSearchOnNextTick();
    void serialText_data();
    void serialText();
    void deviceStateSignals();
    void logFileStateMessages_data();
    void logFileStateMessages();
    void errorText();
    void motorLibraryWrappers();
    void logFileForFoundController();
    void virtualControllerFoundRunAndRecorded();
    void fixtureHoldsTestsToTheBoxesTheyExpect();

private:
    // Created once for the whole test object, so what one test writes here is still present in
    // later tests.
    QTemporaryDir m_home;
};

void TestApp::init()
{
    // A coordinator built afterwards takes its log and database folders from this directory.
    QVERIFY(m_home.isValid());
    AppPaths::setApplicationDirectory(m_home.path());
}

void TestApp::createsFoldersInHome()
{
    AppBase app;
    // With the timer stopped, the coordinator never ticks on its own, so a check never races a
    // timeout.
    app.stopTimer();
    QVERIFY(!app.isTimerRunning());
    QCOMPARE(app.logDirectory(), QDir(m_home.path()).absoluteFilePath("ZRK_Logs"));
    QCOMPARE(app.dataDirectory(), QDir(m_home.path()).absoluteFilePath("ZRK_Db"));
    QVERIFY(QDir(app.logDirectory()).exists());
    QVERIFY(QDir(app.dataDirectory()).exists());
    // A fresh coordinator begins by searching for a port.
    QCOMPARE(app.process(), int(AppBase::PROC_PORT_SEARCH));
}

void TestApp::changeProcess_data()
{
    QTest::addColumn<int>("deviceState");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("process");
    // Starting from the open port (process 2).
    QTest::newRow("welcome, device") << 1 << 0 << 2;
    QTest::newRow("esc settings, device") << 1 << 1 << 3;
    QTest::newRow("motor, device") << 2 << 2 << 4;
    // Pages 1 and 2 need a non-zero device state; with state 0 the process stays at 2.
    QTest::newRow("esc settings, no device keeps process") << 0 << 1 << 2;
    QTest::newRow("motor, no device keeps process") << 0 << 2 << 2;
    // Pages 3 and 4 switch the process even with state 0.
    QTest::newRow("control, no device") << 0 << 3 << 5;
    QTest::newRow("firmware, no device") << 0 << 4 << 6;
    QTest::newRow("esc settings, bootloader") << 3 << 1 << 3;
    // Page 7 maps to no process, so the process stays at 2.
    QTest::newRow("unknown page") << 1 << 7 << 2;
}

void TestApp::changeProcess()
{
    QFETCH(int, deviceState);
    QFETCH(int, page);
    QFETCH(int, process);
    AppBase app;
    app.stopTimer();
    // The port is opened and the state set before the page is chosen, because the resulting
    // process depends on both.
    app.comPortOpened();
    app.deviceStateChanged(Device_State_e(deviceState));
    app.changeProcess(uint8_t(page));
    QCOMPARE(app.process(), process);
    // No row leaves the process locked after a switch.
    QVERIFY(!app.processLocked());
}

void TestApp::pageThreeOffersToRunAnIdleController()
{
    AppBase app;
    app.stopTimer();
    QSignalSpy toRun(&app, &AppBase::on_deviceToRun);
    app.deviceStateChanged(DEVICE_CONNECTED);
    // Page 3 asks to run the controller only while it is connected and idle, so the second switch,
    // made while it is running, adds nothing.
    app.changeProcess(3);
    QCOMPARE(toRun.count(), 1);
    app.deviceStateChanged(DEVICE_RUNNING);
    app.changeProcess(3);
    QCOMPARE(toRun.count(), 1);
}

void TestApp::portLossRestartsSearchOnNextTick()
{
    AppBase app;
    app.stopTimer();
    app.comPortOpened();
    app.changeProcess(4);
    QCOMPARE(app.process(), int(AppBase::PROC_FIRMWARE));
    // Losing the port takes effect at once. The return to searching waits for the next tick, and a
    // further tick without a port keeps searching.
    app.comPortClosed();
    QCOMPARE(app.process(), int(AppBase::PROC_PORT_LOST));
    app.handleTimeout();
    QCOMPARE(app.process(), int(AppBase::PROC_PORT_SEARCH));
    app.handleTimeout();
    QCOMPARE(app.process(), int(AppBase::PROC_PORT_SEARCH));
}

void TestApp::serialText_data()
{
    QTest::addColumn<uint>("serial");
    QTest::addColumn<QString>("text");
    // Base 20 uses the digits 0 to 9 and then a to j, so 19 is "j" and 20 is "10".
    QTest::newRow("0") << 0u << "0";
    QTest::newRow("19") << 19u << "j";
    QTest::newRow("20") << 20u << "10";
    // 1·20^6 + 18·20^5 + 11·20^4 + 12·20^3 + 1·20^2 + 19·20 + 9 = 123456789.
    QTest::newRow("123456789") << 123456789u << "1ibc1j9";
    // The largest serial must match Qt's own base-20 text, with the same lower-case digits.
    QTest::newRow("max") << 0xFFFFFFFFu << QString::number(0xFFFFFFFFull, 20);
}

void TestApp::serialText()
{
    QFETCH(uint, serial);
    QFETCH(QString, text);
    QCOMPARE(AppBase::serialToBase20(serial), text);
}

void TestApp::deviceStateSignals()
{
    AppBase app;
    app.stopTimer();
    QSignalSpy create(&app, &AppBase::createLogFile);
    QSignalSpy close(&app, &AppBase::closeLogFile);
    QSignalSpy reset(&app, &AppBase::resetControl);
    QSignalSpy disconnected(&app, &AppBase::on_deviceDisconnected);
    QSignalSpy update(&app, &AppBase::on_updateProcess);

    // Connecting asks for a log file in the log directory and reports the process once.
    app.deviceStateChanged(DEVICE_CONNECTED);
    QCOMPARE(create.count(), 1);
    QCOMPARE(create.first().at(0).toString(), app.logDirectory());
    QCOMPARE(update.count(), 1);
    QVERIFY(app.deviceIsAvailable());

    // Running closes the log file but leaves the device available.
    app.deviceStateChanged(DEVICE_RUNNING);
    QCOMPARE(close.count(), 1);
    QVERIFY(app.deviceIsAvailable());

    // The bootloader state closes nothing more, yet the device is no longer available.
    app.deviceStateChanged(DEVICE_BOOT_RUN);
    QCOMPARE(close.count(), 1);
    QVERIFY(!app.deviceIsAvailable());

    // Losing the device closes the log again, resets control with a reason text and the value 2,
    // and reports the disconnection.
    app.deviceStateChanged(DEVICE_NONE);
    QCOMPARE(close.count(), 2);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(reset.first().at(0).toString(), QStringLiteral("Control signal lost"));
    QCOMPARE(reset.first().at(1).value<uint8_t>(), uint8_t(2));
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(app.getDeviceConnectionState(), DEVICE_NONE);
}

void TestApp::logFileStateMessages_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("isMsgBox");
    QTest::addColumn<QString>("logLine");
    // Only state 0 writes a log line, and only states 1 and 2 show text; state 1 shows it as a
    // message box, state 2 on the info line.
    QTest::newRow("open") << 0 << QString() << false << "Connected device 0";
    QTest::newRow("not created") << 1 << "Log file is not created" << true << QString();
    QTest::newRow("not written") << 2 << "Data is not written to log file!" << false << QString();
    QTest::newRow("other") << 3 << QString() << false << QString();
}

void TestApp::logFileStateMessages()
{
    QFETCH(int, state);
    QFETCH(QString, info);
    QFETCH(bool, isMsgBox);
    QFETCH(QString, logLine);
    AppBase app;
    app.stopTimer();
    QSignalSpy infos(&app, &AppBase::sendTextForInfo);
    QSignalSpy lines(&app, &AppBase::writeMsgToLogFile);
    app.logFileState(uint8_t(state));
    QCOMPARE(infos.count(), info.isEmpty() ? 0 : 1);
    if (!info.isEmpty()) {
        QCOMPARE(infos.first().at(0).toString(), info);
        QCOMPARE(infos.first().at(1).toBool(), isMsgBox);
    }
    QCOMPARE(lines.count(), logLine.isEmpty() ? 0 : 1);
    if (!logLine.isEmpty())
        QCOMPARE(lines.first().at(0).toString(), logLine);
}

void TestApp::errorText()
{
    AppBase app;
    app.stopTimer();
    QSignalSpy infos(&app, &AppBase::sendTextForInfo);
    // The code is written as lower-case hex after "0x": 0x1ab gives "Error: 0x1ab", shown as a
    // box.
    app.setError(0x1ab);
    QCOMPARE(infos.count(), 1);
    QCOMPARE(infos.first().at(0).toString(), QStringLiteral("Error: 0x1ab"));
    QCOMPARE(infos.first().at(1).toBool(), true);
}

void TestApp::motorLibraryWrappers()
{
    AppBase app;
    app.stopTimer();
    QVERIFY(app.getDbManager());
    QCOMPARE(app.getDbManager()->databaseFile(),
             QDir(app.dataDirectory()).absoluteFilePath("ZRK_data.db"));
    MOTOR_TOTAL motor{};
    motor.Rs = 0.05f;
    motor.polePairs = 7;
    QVERIFY(app.getDbManager()->addMotor("A", "2026-01-01", &motor));
    QVERIFY(app.getDbManager()->addMotor("B", "2026-01-02", &motor));

    QSignalSpy infos(&app, &AppBase::sendTextForInfo);
    // Renaming onto a name that already exists fails and shows one info text; renaming to a free
    // name succeeds without adding another.
    QVERIFY(!app.renameMotorInDatabase("A", "B"));
    QCOMPARE(infos.count(), 1);
    QCOMPARE(infos.first().at(0).toString(), QStringLiteral("This name exists or is not valid"));
    QVERIFY(app.renameMotorInDatabase("A", "C"));
    QCOMPARE(infos.count(), 1);

    const QString file = QDir(m_home.path()).filePath("lib.ms");
    QStringList names, dates;
    app.getAllMotorParams(&names, &dates);
    QCOMPARE(names.size(), 2);
    // Export, removal and import make a round trip: both motors, now named B and C, come back from
    // the file.
    QVERIFY(app.exportMotors(file, names, dates));
    app.removeMotorInDatabase("B");
    app.removeMotorInDatabase("C");
    names.clear();
    dates.clear();
    app.getAllMotorParams(&names, &dates);
    QVERIFY(names.isEmpty());
    QVERIFY(app.importMotors(file, false));
    app.getAllMotorParams(&names, &dates);
    QCOMPARE(names, QStringList({"B", "C"}));
}

void TestApp::logFileForFoundController()
{
    // Its own home keeps the log folder free of files from earlier tests, so exactly one file is
    // expected.
    QTemporaryDir home;
    AppPaths::setApplicationDirectory(home.path());
    QString logDir;
    {
        AppBase app;
        app.stopTimer();
        logDir = app.logDirectory();
        app.deviceStateChanged(DEVICE_CONNECTED);
        // The writer answers on its own thread; the coordinator then writes the first line.
        auto content = [&] {
            const QStringList files = QDir(logDir).entryList(QDir::Files);
            QFile f(files.isEmpty() ? QString() : QDir(logDir).filePath(files.first()));
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        // QTRY_VERIFY keeps the event loop running until the writer's reply has been handled and
        // the line is on disk.
        QTRY_VERIFY(content().contains("Connected device 0"));
        app.deviceStateChanged(DEVICE_NONE);
        // Emitted after the disconnect and just before the coordinator goes out of scope, so it
        // checks that a shutdown still writes pending lines.
        Q_EMIT app.writeMsgToLogFile("last words");
    }
    // Closed in order: everything sent before the shutdown is in the file.
    const QStringList files = QDir(logDir).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    // Log files start with the serial in base 20 and an underscore, as "1ibc1j9_" for serial
    // 123456789 further down.
    QVERIFY(files.first().startsWith("0_"));
    QFile file(QDir(logDir).filePath(files.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // Header, connect line and last words, numbered N 0, N 1 and N 2 in the order they were sent.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).startsWith("N 0, T ") && lines.at(0).contains(", M Date "), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).endsWith("M Connected device 0"), qPrintable(lines.at(1)));
    // Sent just before the shutdown, still written.
    QVERIFY2(lines.at(2).startsWith("N 2, ") && lines.at(2).endsWith("M last words"), qPrintable(lines.at(2)));
}

// The coordinator with its real workers against the virtual controller, ticks
// stepped here: the controller is found and logged, run, and its telemetry
// recorded in blocks when recording is on.
void TestApp::virtualControllerFoundRunAndRecorded()
{
    VirtualControllerConfig cfg;
    cfg.serial = 123456789;
    // Unpaced, with telemetry recording switched on in the settings file before the coordinator
    // starts.
    AppFixture rig(cfg, false, {{QStringLiteral("record_telemetry"), true}});
    const QDir records(QDir(rig.home()).filePath("ZRK_Records"));
    const QString logDir = rig.app().logDirectory();
    QVERIFY(rig.connectController());
    QCOMPARE(rig.device().getSerialNumber(), 123456789u);
    // Passes once a log file named after the base-20 serial exists.
    QVERIFY(rig.tickUntil(
        [&] { return !QDir(logDir).entryList({"1ibc1j9_*"}, QDir::Files).isEmpty(); }, 100));

    // The spy is attached before the run request, so every sample is counted.
    QSignalSpy telemetry(&rig.ping(), &PingHelper::addSample);
    rig.ping().runDevice();
    QVERIFY(rig.tickUntil(
        [&] { return rig.app().getDeviceConnectionState() == DEVICE_RUNNING; }, 100));
    // Two blocks of 300 samples, then the rest is written at shutdown.
    QVERIFY(rig.tickUntil([&] { return telemetry.count() >= 650; }, 2000));
    // QTRY_VERIFY lets the event loop run until the first block reaches the records folder.
    QTRY_VERIFY(!records.entryList({"samples_*.csv"}, QDir::Files).isEmpty());
    // Taken before shutDown(), which writes the samples left over after the last full block.
    const int recorded = telemetry.count();
    rig.shutDown();

    const QStringList files = records.entryList({"samples_*.csv"}, QDir::Files);
    QCOMPARE(files.size(), 1);
    QFile csv(records.filePath(files.first()));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    QVERIFY(lines.first().startsWith("Time,Speed,Torque,Is,Vs,Power,Temp"));
    // Every sample decoded, none lost at shutdown (header and trailing newline aside).
    QCOMPARE(lines.size() - 2, recorded);
}

// An end-to-end test fails on a message box it did not declare, and on a
// declared one that never came; info-line texts are no boxes.
void TestApp::fixtureHoldsTestsToTheBoxesTheyExpect()
{
    AppFixture rig;
    QCOMPARE(rig.messageBoxFaults(), QString());
    // The false flag marks an info-line text, which is not recorded as a box.
    Q_EMIT rig.params().sendTextForMsgBox(QStringLiteral("a note"), false);
    QVERIFY(rig.messageBoxes().isEmpty());

    const QString refused = QStringLiteral("Settings were not sent to the device");
    const QString noBackup = QStringLiteral("The settings backup could not be written (full).");
    Q_EMIT rig.params().sendTextForMsgBox(refused, true);
    // Boxes raised by the settings backup are recorded as well, in the order they arrive.
    Q_EMIT rig.app().getSettingsBackup()->backupInfo(noBackup, true);
    QCOMPARE(rig.messageBoxes(), (QStringList{refused, noBackup}));
    QVERIFY2(rig.messageBoxFaults().startsWith(QStringLiteral("message box not expected")),
             qPrintable(rig.messageBoxFaults()));

    // An expectation can be declared after its box appears, either as exact text or as a pattern.
    rig.expectMessageBox(refused);
    rig.expectMessageBox(QRegularExpression(QStringLiteral("^The settings backup could not")));
    QCOMPARE(rig.messageBoxFaults(), QString());

    const QString success = QStringLiteral("Firmware update successful");
    // Until the box is raised, the declared expectation is itself reported as a fault.
    rig.expectMessageBox(success);
    QVERIFY2(rig.messageBoxFaults().startsWith(QStringLiteral("expected message box not raised")),
             qPrintable(rig.messageBoxFaults()));
    // Once every box matches an expectation, there are no faults left, so the fixture passes when
    // it ends.
    Q_EMIT rig.firmware().sendTextForMsgBox(success, true);
    QCOMPARE(rig.messageBoxFaults(), QString());
}

// Runs without a GUI application, since these tests need only the event loop.
QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
